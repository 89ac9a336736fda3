// Vector views kept for the whole process of a harness, and the bound on the fonts a loaded
// object may ask for.
//
// Making a view (its window, back buffer and cursors) costs several times a load, and
// libFuzzer counts the coverage of that making again on every run. So a harness keeps one (or a
// few, by slot), and each run starts from the same objects, one box, loaded back from the stream
// saved when the view was made, at zoom 100 with the plain painter and the view's first image.
//
// A run should also end with its views back in that state (TFuzzSharedViewsRun): libFuzzer runs
// an input that ends with more allocations than it freed a second time, and then checks the
// whole heap for leaks (a thousand times, before it gives up). Objects a view kept until the
// next run's reset made a third of ievbody's runs such inputs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "imaging/core/iebitmap.h"
#include "imaging/vect/ietextformat.h"
#include "imaging/vect/ievobjects.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/streams.h"

class TFuzzSharedView
{
public:
  TVavevOdVect View{nullptr};

  TFuzzSharedView()
  {
    FWidth = View.GetIEBitmap()->GetWidth();
    FHeight = View.GetIEBitmap()->GetHeight();
    FPixelFormat = View.GetIEBitmap()->GetPixelFormat();
    const int32_t h = View.AddNewObject();
    View.SetObjKind(h, iekBOX);
    TStringStream start;
    View.SaveToStreamIEV(&start);
    FStart = start.DataString();
    Reset();
    TStringStream before;
    View.SaveToStreamIEV(&before);
    FBefore = before.DataString();
  }

  // Whether a run has used the view since its last reset.
  bool Used = false;

  // The view as every run finds it: the start objects, zoom 100, the plain painter.
  void Reset()
  {
    Used = false;
    View.SetObjGraphicRender(false);
    View.SetZoom(100);
    View.GetIEBitmap()->Allocate(FWidth, FHeight, FPixelFormat);
    TReadOnlyMemoryStream s(FStart.data(), int64_t(FStart.size()));
    if (!View.LoadFromStreamIEV(&s)) std::abort();
  }

  // The view's stream right after Reset.
  const std::string& Before() const { return FBefore; }

private:
  std::string FStart;
  std::string FBefore;
  int32_t FWidth = 0, FHeight = 0;
  TIEPixelFormat FPixelFormat{};
};

inline std::array<TFuzzSharedView*, 3>& FuzzSharedViews()
{
  static std::array<TFuzzSharedView*, 3> views{};
  return views;
}

// The shared view of a slot (0 to 2), made at its first use, reset at a call that finds it used.
// Never freed: it lives as long as the process.
inline TFuzzSharedView& FuzzSharedView(int Slot = 0)
{
  TFuzzSharedView*& v = FuzzSharedViews().at(size_t(Slot));
  if (!v)
    v = new TFuzzSharedView;
  else if (v->Used)
    v->Reset();
  v->Used = true;
  return *v;
}

// Made at the top of a run: at its end, the views the run used are reset, so that the run
// leaves no allocation of its own behind.
struct TFuzzSharedViewsRun
{
  TFuzzSharedViewsRun() = default;
  TFuzzSharedViewsRun(const TFuzzSharedViewsRun&) = delete;
  TFuzzSharedViewsRun& operator=(const TFuzzSharedViewsRun&) = delete;
  ~TFuzzSharedViewsRun()
  {
    for (TFuzzSharedView* v : FuzzSharedViews())
      if (v && v->Used) v->Reset();
  }
};

namespace fuzz_fonts {
// Each new face name goes to the font database and each new size makes a new font engine: a
// fuzzed name or height per text made every paint a search. The faces a text may name are these,
// picked by the fuzzed name (an empty one stays empty: the default face), and a height keeps its
// sign on a short ladder.
inline constexpr std::array<const char*, 3> kFaces = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"};
inline constexpr std::array<int32_t, 8> kHeights = {1, 4, 9, 13, 24, 60, 200, 1000};

inline const char* FaceFor(std::string_view Name)
{
  uint32_t sum = 0;
  for (const char c : Name)
    sum = sum * 31 + uint8_t(c);
  return kFaces[sum % kFaces.size()];
}

inline int32_t HeightFor(int32_t Height)
{
  if (Height == 0) return 0;
  const int64_t m = Height < 0 ? -int64_t(Height) : int64_t(Height);
  int32_t pick = kHeights.back();
  for (const int32_t h : kHeights)
    if (m <= h) {
      pick = h;
      break;
    }
  return Height < 0 ? -pick : pick;
}
} // namespace fuzz_fonts

// Maps the faces and heights every loaded object asks for (its font and a memo's character
// formats) onto the small fixed set above. Done by the harness before painting: the reader keeps
// what the stream said.
inline void FuzzBoundFonts(TVavevOdVect& V)
{
  using namespace fuzz_fonts;
  for (int32_t i = 0; i < V.ObjectsCount(); i++) {
    TIEVObject* o = V.GetObj(V.GetObjFromIndex(i));
    if (!o) continue;
    if (o->LogFont) {
      LOGFONTA& f = *o->LogFont;
      const size_t len = strnlen(f.lfFaceName, sizeof f.lfFaceName);
      if (len > 0) {
        const char* face = FaceFor(std::string_view(f.lfFaceName, len));
        std::memset(f.lfFaceName, 0, sizeof f.lfFaceName);
        std::strncpy(f.lfFaceName, face, sizeof f.lfFaceName - 1);
      }
      f.lfHeight = HeightFor(f.lfHeight);
      f.lfWidth = std::clamp<int32_t>(f.lfWidth, -1000, 1000);
    }
    if (o->MemoCharInfo) {
      for (TIECharInfo& r : *o->MemoCharInfo) {
        const std::string_view name = r.FontNameBytes();
        if (!name.empty()) {
          const char* face = FaceFor(name);
          std::memset(r.FontName, 0, sizeof r.FontName);
          r.FontName[0] = uint8_t(std::strlen(face));
          std::memcpy(r.FontName + 1, face, r.FontName[0]);
        }
        r.FontHeight = HeightFor(r.FontHeight);
      }
    }
  }
}

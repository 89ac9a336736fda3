// Makes vector objects from the input's bytes (any kind, coordinates up to the int32 limits,
// pens, arrows, shadows, texts, curves, polylines and angle points), then draws them at a zoom
// and scroll taken from the input, with and without the alpha renderer, into a view-sized target
// and into an image of a chosen pixel format, and takes their measures. VECTDRAW_TRACE=1 prints
// the view and each object made.
//
// The view is one kept for the process (fuzz/fuzzsharedview.h), emptied of its start box at the
// top of each run and reset at its end: making a view every run (its window, back buffer and
// cursors) took an eighth of the time, and what the making left in Qt's caches made libFuzzer
// check the whole heap for leaks after many runs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzsharedview.h"
#include "fuzz/fuzzvecttrace.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"

// fontconfig keeps its configuration cache for the life of the process once text is drawn;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {

class TBytes
{
public:
  TBytes(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  bool Empty() const { return FPos >= FSize; }
  uint8_t U8() { return FPos < FSize ? FData[FPos++] : 0; }
  int32_t I32()
  {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
      v |= uint32_t(U8()) << (8 * i);
    return int32_t(v);
  }
  // A coordinate: mostly small, sometimes a sentinel or a limit.
  int32_t Coord()
  {
    static const int32_t kEdges[] = {INT32_MIN, INT32_MAX, -1000000, 1000000, -2000000, 0, -1, 1};
    const uint8_t sel = U8();
    if (sel < 16) return kEdges[sel % 8];
    if (sel < 32) return I32();
    return int32_t(I16()) % 400;
  }
  // Little-endian, the low byte drawn first (a | between two draws leaves the order open).
  int16_t I16()
  {
    const uint8_t lo = U8();
    return int16_t(lo | U8() << 8);
  }
  double Real()
  {
    const int32_t v = I32();
    if ((v & 0xFF) == 0xFF) return std::numeric_limits<double>::quiet_NaN();
    return v / 65536.0;
  }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

void MakeObject(TVavevOdVect& v, TBytes& in)
{
  const int32_t h = v.AddNewObject();
  TIEVObject* o = v.GetObj(h);
  v.SetObjKind(h, TIEVObjectKind(1 + in.U8() % (IEVKindCount - 1)));
  o = v.GetObj(h);
  o->x1 = in.Coord(), o->y1 = in.Coord(), o->x2 = in.Coord(), o->y2 = in.Coord();
  const uint8_t flags = in.U8();
  o->PenWidth = (flags & 1) ? in.I32() : in.U8() % 8;
  o->PenStyle = TPenStyle(in.U8() % 7);
  o->PenColor = TColor(in.I32() & 0xFFFFFF);
  o->BrushStyle = TBrushStyle(in.U8() % 8);
  o->BrushColor = TColor(in.I32() & 0xFFFFFF);
  o->Transparency = (flags & 2) ? in.I32() : 255 - in.U8();
  o->BeginShape = TIEShape(in.U8() % 4);
  o->EndShape = TIEShape(in.U8() % 4);
  o->ShapeWidth = (flags & 4) ? in.I32() : in.U8();
  o->ShapeHeight = (flags & 4) ? in.I32() : in.U8();
  o->BoxHighLight = (flags & 8) != 0;
  o->ArcStartingAngle = in.Real();
  o->ArcEndingAngle = in.Real();
  o->SoftShadow.Enabled = (flags & 16) != 0;
  o->SoftShadow.Radius = in.U8() / 16.0;
  o->SoftShadow.OffsetX = int8_t(in.U8());
  o->SoftShadow.OffsetY = int8_t(in.U8());
  o->RulerType = TIEVRulerType(in.U8() % 4);
  o->RulerUnit = TIEUnits(in.U8() % 8);
  o->TextAlign = TIEAlignment(in.U8() % 4);
  o->LabelPos = TIELabelPos(in.U8() % 2);
  o->CurveCharRot = (flags & 32) ? -10 : int32_t(in.I16());
  std::string text;
  for (int n = in.U8() % 12; n > 0; n--)
    text += char(in.U8());
  o->Text = text;
  if (o->LogFont) {
    // Heights on a short ladder under 24 a unit (up to 186 points at the largest zoom), the
    // sign kept. The ruler measures a number for every tenth tick within a few text heights of
    // the target: at the painters' bound of 4 000 points that was some two thousand numbers
    // shaped a ruler, most of the harness's time. And each new size is a new font engine and
    // glyph cache, after which libFuzzer runs the input again and checks the whole heap for
    // leaks: 23 heights at 256 zooms ran 68 inputs a second where 3 heights ran 103. Any height
    // (which the painters clamp to that bound) is kept for one flagged object in sixteen.
    static constexpr int32_t kHeights[] = {0, 1, 4, 9, 16, 23};
    const int32_t height = (flags & 64) ? in.I32() : int8_t(in.U8());
    const int32_t rung = kHeights[std::abs(height % 6)];
    o->LogFont->lfHeight = (flags & 64) && (height & 0xF) == 0xF ? height : height < 0 ? -rung : rung;
    o->LogFont->lfEscapement = in.I16();
  }
  for (int n = in.U8() % 6; n > 0; n--)
    o->CurvePoints.push_back(TDPoint{in.Real(), in.Real()});
  for (TPoint& p : o->AnglePoints)
    p = TPoint{in.Coord(), in.Coord()};
  if (o->Kind == iekPOLYLINE) {
    std::vector<TPoint> pts;
    for (int n = in.U8() % 24; n > 0; n--)
      pts.push_back(TPoint{in.Coord(), in.Coord()});
    v.SetObjPolylinePoints(h, pts);
    v.GetObj(h)->PolyClosed = (flags & 128) != 0;
  }
  if (o->Kind == iekBITMAP && (flags & 128)) {
    TIEBitmap img{1 + in.U8() % 16, 1 + in.U8() % 16, ie24RGB}; // braced: the sides drawn in order
    img.Fill(TColor(in.I32() & 0xFFFFFF));
    v.SetObjBitmap(h, &img);
    v.GetObj(h)->BitmapBorder = (flags & 1) != 0;
  }
}

} // namespace

// -entropic=0: each run reaches thousands of features (a view, its painters), whose frequencies
// the entropic schedule updated after every run, a tenth of the time (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TBytes in(data, size);
  const TFuzzSharedViewsRun run; // the view back as the run found it
  TVavevOdVect& v = FuzzSharedView().View;
  // An empty view, as a new one is: the start box goes, and its record array stays for the
  // objects of this run.
  v.RemoveObject(v.GetObjFromIndex(0));
  if (v.ObjectsCount() != 0) std::abort();
  try {
    // From 64 x 48 to 191 x 175, about the 160 x 120 target both ways. Its rows stay under 128 KB:
    // past that the sanitizer maps each block afresh and unmaps it after the run (page faults,
    // and a TLB flush on every core), and the image came and went at every run (up to 319 x 303).
    const int w = 64 + in.U8() % 128, h = 48 + in.U8() % 128;
    v.GetIEBitmap()->Allocate(w, h, ie24RGB);
    v.GetIEBitmap()->Fill(0xFFFFFF);
    const double zoom = 10 + in.U8() * 3;
    const int vx = in.U8(), vy = in.U8();
    const uint8_t mode = in.U8();
    for (int n = 1 + in.U8() % 6; n > 0 && !in.Empty(); n--)
      MakeObject(v, in);
    static const bool trace = std::getenv("VECTDRAW_TRACE") != nullptr;
    if (trace) {
      std::fprintf(stderr, "image %d x %d zoom %g view %d,%d mode %d\n", v.GetIEBitmap()->GetWidth(),
                   v.GetIEBitmap()->GetHeight(), zoom, vx, vy, mode);
      for (int32_t i = 0; i < v.ObjectsCount(); i++)
        FuzzTraceObject(*v.GetObj(v.GetObjFromIndex(i)));
    }
    v.SetZoom(zoom);
    v.SetViewXY(vx, vy);
    v.SetObjGraphicRender((mode & 1) != 0);
    TBitmap target;
    target.Recreate(160, 120, pf24bit);
    v.DrawObjectAll(v.GetIEBitmap(), false, &target, (mode & 2) != 0, -1);
    static const TIEPixelFormat kFormats[] = {ie24RGB, ie8g, ie48RGB, ie8p, ie1g};
    TIEBitmap image(48, 40, kFormats[(mode >> 2) % 5]);
    v.DrawObjectsToBitmap(&image, (mode & 32) != 0);
    for (int32_t i = 0; i < v.ObjectsCount(); i++) {
      const int32_t h = v.GetObjFromIndex(i);
      v.GetAngleValue(h);
      v.GetPolylineLen(h);
      v.GetPolylineArea(h);
      v.GetPolylineCentroid(h);
      v.GetObjDiagLen(h);
    }
    v.GetObjectsExtents();
  } catch (const Exception&) {
  }
  return 0;
}

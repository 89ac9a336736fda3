// Plays a sequence of the image view's operations, taken from the bytes, on a view of a small
// image of any pixel format, under the offscreen platform: zoom (0, negative, NaN, huge), fit,
// scrolls to the ends of int, the control resized to nothing and back, paints; layers added,
// removed, moved, merged, given absurd places and sizes, streamed out and back; every kind of
// selection with points anywhere, inverted, moved, resized, copied, streamed; transitions
// started, stepped on a fake clock, overtaken or stopped while the image changes; the mouse and
// keys in every interaction mode; the processing and I/O components detached and attached again,
// and a view they work on freed between steps. Nothing may crash, overflow, hang or allocate out
// of proportion to the image, and after every step the view must be whole: a current layer in
// range that shows the view's image, a finite positive zoom, a selection box inside its mask; the
// state a run ends in must paint the same pixels twice in a row. The library's own refusals (its
// exceptions) are fine. VIEWOPS_TRACE=1 prints each step and its arguments.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzscript.h"
#include "fuzz/fuzzthreads.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/ietransitions.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

// fontconfig keeps its configuration cache for the life of the process once text is measured;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {

// Images stay at most about 300 x 200: every step paints the view twice, and a sequence of a few
// dozen steps must end well within the time limit under the sanitizers.
constexpr int64_t kMaxPixels = 300 * 200;
// The control stays within 200 x 150: its window surface (32-bit) and back buffer (24-bit) then
// come from ASan's size classes, which are reused, while every block past 128 KB is a fresh
// mapping whose pages fault in and a TLB flush when it goes (a surface of 415 x 247 and its back
// buffer, made by every run and again at each size change, took about a quarter of its time). Zoom,
// scrolling and the image sizes give every relation of image to client at this size too.

#define Check(Condition)                                                                                     \
  do {                                                                                                       \
    if (!(Condition)) {                                                                                      \
      std::fprintf(stderr, "view invariant broken at line %d: %s\n", __LINE__, #Condition);                  \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (false)

struct TView : TVavevOdView
{
  using TVavevOdView::DblClick;
  using TVavevOdView::DoMouseWheel;
  using TVavevOdView::KeyDown;
  using TVavevOdView::KeyPress;
  using TVavevOdView::KeyUp;
  using TVavevOdView::MouseDown;
  using TVavevOdView::MouseMove;
  using TVavevOdView::MouseUp;
  using TVavevOdView::Paint;
  using TVavevOdView::TVavevOdView;
};

struct TArgs : TFuzzScript
{
  int Int() { return EdgeInt(); }
  // A client coordinate: mostly on the control, sometimes anywhere.
  int Coord()
  {
    const uint8_t k = U8();
    const int v = k < 220 ? int(U16() % 400) - 50 : Int();
    if (Trace && k < 220) std::fprintf(stderr, "  coord %d\n", v);
    return v;
  }
  double Real() { return EdgeReal(1 / 8.0); }
  // A zoom in percent: mostly a usual one, otherwise any real.
  double Zoom()
  {
    const uint8_t k = U8();
    if (k < 160) {
      static const double kZooms[] = {1,   5,   10,  25,  33.3, 50,   75,   100,
                                      150, 200, 300, 400, 800,  1600, 3200, 12.5};
      const double v = kZooms[k % 16];
      if (Trace) std::fprintf(stderr, "  zoom %g\n", v);
      return v;
    }
    return Real() * 100;
  }
  TRGB Rgb() { return TRGB{U8(), U8(), U8()}; }
  TShiftState Shift() { return static_cast<TShiftState>(U8() & (ssShift | ssAlt | ssCtrl)); }
};

TIEPixelFormat Format(TArgs& A)
{
  return static_cast<TIEPixelFormat>(1 + A.U8() % (IEPixelFormatCount - 1));
}

// Gives B a size up to about 300 x 200 (sometimes 0 or a long thin one) in format F and fills
// it with a pattern that has edges for the magic wand.
void Repaint(TIEBitmap& B, TArgs& A, TIEPixelFormat F)
{
  const uint8_t k = A.U8();
  int w, h;
  if (k < 200)
    w = 1 + A.U8() % 40, h = 1 + A.U8() % 40;
  else if (k < 240)
    w = 1 + A.U16() % 300, h = 1 + A.U16() % 200;
  else
    w = k & 1 ? 0 : 1 + A.U16() % 1000, h = k & 2 ? 0 : 1;
  if (int64_t(w) * h > kMaxPixels) h = 1;
  B.Allocate(w, h, F);
  const uint8_t seed = A.U8(), step = A.U8();
  // A row depends on y only through (y / 3) & 3: the twelve first ones are made and copied down
  // (the byte loop, traced, was the harness's largest cost of its own).
  const int len = B.GetRowLen();
  std::vector<uint8_t> rows(size_t(len) * 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < len; ++x)
      rows[size_t(y) * len + x] = static_cast<uint8_t>(seed + ((x / 5 + y / 3) & 3) * step);
  for (int y = 0; len > 0 && y < B.GetHeight(); ++y)
    std::memcpy(B.GetScanLine(y), rows.data() + size_t(y % 12) * len, size_t(len));
  if (F == ie32f)
    for (int y = 0; y < B.GetHeight(); ++y) {
      auto* p = static_cast<float*>(B.GetScanLine(y));
      for (int x = 0; x < B.GetWidth(); ++x)
        p[x] = (x % 7 == 3) ? std::numeric_limits<float>::quiet_NaN() : float(x * y % 9) / 8;
    }
  if (A.U8() < 40) {
    TIEBitmap* a = B.GetAlphaChannel();
    for (int y = 0; y < a->GetHeight(); ++y) {
      auto* p = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < a->GetWidth(); ++x)
        p[x] = static_cast<uint8_t>(x * 37 + y * 11);
    }
  }
}

int64_t Pixels(TIEBitmap* B)
{
  return B ? int64_t(B->GetWidth()) * B->GetHeight() : 0;
}

// Composes the whole client again into the view's own back buffer, the way a paint of the
// window does, and gives a hash of its pixels. The back buffer is kept from frame to frame as the
// product keeps it, so what a composition leaves unpainted shows as a difference between two
// shots of one state; and no target of the harness's own is allocated (under ASan every block
// past 128 KB is a fresh mapping whose pages fault in). The rows are hashed by the C++ library,
// whose code carries no comparison tracing.
uint64_t Shot(TView& V)
{
  TBitmap* out = V.BackBuffer();
  if (out->Width() == V.ClientWidth() && out->Height() == V.ClientHeight()) {
    // Composed in place without the copy to the window, which the view's own paints make.
    V.PaintToEx(out, nullptr, nullptr);
  } else {
    const TRect client = Rect(0, 0, V.ClientWidth(), V.ClientHeight());
    V.UpdateRect(client);
    V.PaintRect(client);
  }
  const size_t rowBytes = size_t(out->Width()) * 3;
  uint64_t hash = uint64_t(out->Width()) << 32 | uint32_t(out->Height());
  for (int y = 0; y < out->Height(); ++y)
    hash = (hash ^ std::hash<std::string_view>()({static_cast<const char*>(out->ScanLine(y)), rowBytes})) *
           0x100000001b3ull;
  return hash;
}

struct TState
{
  std::unique_ptr<TCustomControl> Form;
  TView* View = nullptr;
  // Another view on the same form, which the components are attached to and which is freed
  // between steps.
  TView* Side = nullptr;
  std::unique_ptr<TIEBitmap> External; // shown by a layer without being owned
  TIEBitmap Spare;
  std::unique_ptr<TMemoryStream> LayersStream, SelectionStream;
  uint32_t Clock = 0;
};

void Layer(TState& S, TArgs& A)
{
  TView& V = *S.View;
  const int n = V.LayersCount();
  TIELayer* l = V.Layers(A.U8() % n);
  switch (A.U8() % 12) {
  case 0:
    l->PosX = A.Int(), l->PosY = A.Int();
    break;
  case 1:
    l->Width = A.Int(), l->Height = A.Int();
    break;
  case 2:
    l->Visible = A.Bool();
    break;
  case 3:
    l->Transparency = A.Int();
    break;
  case 4:
    l->Operation = static_cast<TIERenderOperation>(A.U8() % IERenderOperationCount);
    break;
  case 5:
    l->IsMask = A.Bool();
    break;
  case 6:
    l->Cropped = A.Bool(), l->VisibleBox = A.Bool(), l->DrawOuter = A.Bool();
    break;
  case 7:
    l->Magnification.Enabled = A.Bool();
    l->Magnification.Rate = A.Real();
    l->Magnification.Style = static_cast<TIEMagnifyStyle>(A.U8() & 1);
    l->Magnification.Source = static_cast<TIEMagnifySource>(A.U8() & 1);
    break;
  case 8:
    l->Selectable = A.Bool(), l->Locked = A.Bool();
    break;
  case 9:
    l->UseResampleFilter = A.Bool();
    // One of the filters, as the other enumerated fields get: a number that names none is not a
    // filter (the layers stream refuses it as damage), while the calls below that take a filter
    // still get any number.
    l->ResampleFilter = static_cast<TResampleFilter>(A.U8() % (rfProjectWB + 1));
    break;
  case 10:
    Repaint(*l->Bitmap(), A, Format(A));
    break;
  default:
    l->Bitmap()->RemoveAlphaChannel();
    break;
  }
  V.Update();
}

void Selection(TState& S, TArgs& A)
{
  TView& V = *S.View;
  V.SelectionBase = A.Bool() ? iesbBitmap : iesbClientArea;
  const TIESelOp op = A.Bool() ? iespAdd : iespReplace;
  switch (A.U8() % 16) {
  case 0: {
    const auto [x1, y1, x2, y2] = std::tuple{A.Coord(), A.Coord(), A.Coord(), A.Coord()};
    V.Select(x1, y1, x2, y2, op);
    break;
  }
  case 1: {
    const auto [x1, y1, x2, y2, b1, b2] =
        std::tuple{A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Bool(), A.Bool()};
    V.SelectEx(x1, y1, x2, y2, op, b1, b2);
    break;
  }
  case 2: {
    const auto [x, y, w, h] = std::tuple{A.Coord(), A.Coord(), A.Int(), A.Int()};
    V.SelectEllipse(x, y, w, h, op);
    break;
  }
  case 3: {
    const auto [x1, y1, x2, y2, w, h] =
        std::tuple{A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Int(), A.Int()};
    V.SelectRoundRect(x1, y1, x2, y2, w, h, op);
    break;
  }
  case 4: {
    V.MagicWandMode = static_cast<TIEMagicWandMode>(A.U8() % 3);
    V.MagicWandTolerance = A.Int();
    V.MagicWandMaxFilter = A.Bool();
    const auto [x, y] = std::tuple{A.Coord(), A.Coord()};
    V.SelectMagicWand(x, y, op);
    break;
  }
  case 5: {
    // A polygon of any number of points (none, one, all alike), with breaks.
    const int points = A.U8() % 12;
    for (int i = 0; i < points; ++i) {
      if (A.U8() < 20)
        V.AddSelBreak();
      else if (const auto [plain, x, y] = std::tuple{A.Bool(), A.Coord(), A.Coord()}; plain)
        V.AddSelPoint(x, y);
      else
        V.AddSelPointEx(x, y);
    }
    if (A.U8() < 220) V.EndSelect();
    break;
  }
  case 6:
    V.InvertSelection();
    break;
  case 7:
    V.DeSelect();
    break;
  case 8:
    V.MakeSelectionFeather(A.Real());
    break;
  case 9: {
    const auto [dx, dy] = std::tuple{A.Int(), A.Int()};
    V.MoveSelection(dx, dy);
    break;
  }
  case 10: {
    const auto [how, dx, dy] = std::tuple{A.U8() % 4, A.Int(), A.Int()};
    V.SelectMoveEx(how, dx, dy);
    break;
  }
  case 11: {
    const auto [grip, x, y, aspect] =
        std::tuple{static_cast<TIEGrip>(A.U8() % 9), A.Coord(), A.Coord(), A.Bool()};
    V.SelectResizeEx(grip, x, y, aspect);
    break;
  }
  case 12: {
    switch (A.U8() % 7) {
    case 0: {
      TIEBitmap dest;
      V.CopySelectionToIEBitmap(&dest);
      break;
    }
    case 1: {
      TBitmap dest;
      V.CopySelectionToBitmap(&dest);
      break;
    }
    case 2: {
      TBitmap dest;
      const auto [a, b] = std::tuple{A.Int(), A.Int()};
      V.CopyToBitmapWithAlpha(&dest, a, b);
      break;
    }
    case 3:
      V.SetSelectedPixelsColor(A.Rgb());
      break;
    case 4: {
      const auto [lo, hi, c] = std::tuple{A.Int(), A.Int(), A.Rgb()};
      V.SetAlphaRangePixelsColor(lo, hi, c);
      break;
    }
    case 5:
      V.SetSelectedAreaAlpha(A.Int());
      break;
    default:
      V.LayersCreateFromSelection();
      break;
    }
    break;
  }
  case 13:
    switch (A.U8() % 6) {
    case 0:
      S.SelectionStream = std::make_unique<TMemoryStream>();
      V.SaveSelectionToStream(S.SelectionStream.get());
      break;
    case 1:
    case 2:
      if (S.SelectionStream) {
        S.SelectionStream->SetPosition(0);
        if (A.Bool())
          V.LoadSelectionFromStream(S.SelectionStream.get());
        else
          V.MergeSelectionFromStream(S.SelectionStream.get());
      }
      break;
    case 3:
      if (A.Bool()) {
        V.SaveSelection();
        break;
      }
      {
        // What is written is read back as it was: the same mask and the same flag.
        V.Update();
        TIEMask* m = V.SelectionMask();
        const int before[] = {m->Width(), m->Height(),        m->X1(), m->Y1(), m->X2(),
                              m->Y2(),    V.SelectionExists()};
        TMemoryStream ms;
        V.SaveSelectionToStream(&ms);
        ms.SetPosition(0);
        try {
          V.LoadSelectionFromStream(&ms);
        } catch (const Exception& e) {
          std::fprintf(stderr, "a selection written could not be read: %s\n", e.Message().c_str());
          std::abort();
        }
        m = V.SelectionMask();
        const int after[] = {m->Width(), m->Height(),        m->X1(), m->Y1(), m->X2(),
                             m->Y2(),    V.SelectionExists()};
        if (A.Trace)
          for (const int* v : {before, after})
            std::fprintf(stderr, "  mask %d x %d box %d, %d - %d, %d exists %d (outline of %d points)\n",
                         v[0], v[1], v[2], v[3], v[4], v[5], v[6], V.GetPolySelCount());
        Check(std::equal(before, before + 7, after));
      }
      break;
    case 4:
      V.RestoreSelection();
      break;
    default:
      V.DiscardSavedSelection();
      break;
    }
    break;
  case 14:
    switch (A.U8() % 6) {
    case 0:
      V.SetSelectionMaskDepth(A.Bool() ? 8 : A.Int());
      break;
    case 1:
      V.SetSelectionIntensity(A.Int());
      break;
    case 2:
      V.SetSelectionAspectRatio(A.Real());
      break;
    case 3:
      V.FixedSelectionWidth = A.Int();
      V.FixedSelectionHeight = A.Int();
      break;
    case 4: {
      TIESelectionOptions o;
      o.Bits = A.U16() & 0xff;
      V.SetSelectionOptions(o);
      break;
    }
    default:
      V.ZoomSelection(A.Bool());
      break;
    }
    break;
  default: {
    // A custom mask: the caller writes into it and hands it over.
    TIEMask* m = V.SelectionMask();
    if (m && m->Width() > 0 && m->Height() > 0) {
      const int x = A.U8() % m->Width(), y = A.U8() % m->Height();
      m->SetPixel(x, y, 255);
    }
    V.SelectCustom();
    break;
  }
  }
}

void Transition(TState& S, TArgs& A)
{
  TView& V = *S.View;
  switch (A.U8() % 6) {
  case 0:
    V.PrepareTransition();
    break;
  case 1: {
    V.SetTransitionTiming(static_cast<TIETransitionTiming>(A.U8() % 3));
    if (A.Bool()) {
      V.SetTransitionRectMaintainAspectRatio(A.Bool());
      V.SetTransitionStartRect(TRect{A.Int(), A.Int(), A.Int(), A.Int()});
      V.SetTransitionEndRect(TRect{A.Int(), A.Int(), A.Int(), A.Int()});
    }
    V.TransitionEffects()->TickCount = [&S] { return S.Clock; };
    const auto type = static_cast<TIETransitionType>(1 + A.U8() % int(iettPanZoom));
    V.RunTransition(type, A.U8() < 30 ? A.Int() : A.U8() * 8);
    break;
  }
  case 2:
  case 3: {
    // Some steps of the timer, the clock moving on by any amount (it wraps as a tick count).
    TIETransitionEffects* t = V.TransitionEffects();
    t->TickCount = [&S] { return S.Clock; };
    for (int i = A.U8() % 4; i >= 0 && V.TransitionRunning(); --i) {
      S.Clock += A.U8() < 240 ? A.U8() * 4u : A.U32();
      t->TimerEvent(nullptr);
    }
    break;
  }
  case 4:
    V.AbortTransition();
    break;
  default: {
    TBitmap before, after, frame;
    before.SetPixelFormat(pf24bit);
    after.SetPixelFormat(pf24bit);
    const auto [bw, bh, aw, ah] =
        std::tuple{1 + A.U8() % 64, 1 + A.U8() % 64, 1 + A.U8() % 64, 1 + A.U8() % 64};
    before.SetSize(bw, bh);
    after.SetSize(aw, ah);
    V.PrepareTransitionBitmap(&before, &after, static_cast<TIETransitionType>(1 + A.U8() % int(iettPanZoom)));
    V.CreateTransitionBitmapFrame(A.Int(), &frame);
    break;
  }
  }
}

void Mouse(TState& S, TArgs& A)
{
  TView& V = *S.View;
  const int x = A.Coord(), y = A.Coord();
  const TShiftState shift = A.Shift();
  switch (A.U8() % 9) {
  case 0: {
    TIEMouseInteract mi;
    mi.Bits = A.U16() & 0x3ff;
    V.SetMouseInteract(mi);
    break;
  }
  case 1:
    V.MouseDown(mbLeft, shift | ssLeft | (A.U8() < 30 ? ssDouble : 0), x, y);
    break;
  case 2:
    V.MouseMove(shift | ssLeft, x, y);
    break;
  case 3:
    V.MouseUp(mbLeft, shift, x, y);
    break;
  case 4:
    V.MouseMove(shift, x, y);
    break;
  case 5:
    if (A.Bool()) {
      V.MouseDown(mbRight, shift | ssRight, x, y);
      V.MouseUp(mbRight, shift, x, y);
    } else {
      V.DblClick();
    }
    break;
  case 6:
    V.DoMouseWheel(shift, A.Int(), TPoint{x, y});
    break;
  case 7: {
    const auto [delta, ctrl] = std::tuple{A.Int(), A.Bool()};
    V.DoMouseWheelScroll(delta, x, y, ctrl);
    break;
  }
  default: {
    static const uint16_t kKeys[] = {16, 17, 18, 27, 33, 34, 35, 36, 37, 38, 39, 40, 46, 107, 109, 13};
    uint16_t key = kKeys[A.U8() % 16];
    if (A.Bool())
      V.KeyDown(key, shift);
    else
      V.KeyUp(key, shift);
    char c = static_cast<char>(A.U8());
    V.KeyPress(c);
    break;
  }
  }
}

void Components(TState& S, TArgs& A)
{
  TView& V = *S.View;
  switch (A.U8() % 10) {
  case 0: {
    TVavevOdProc* p = V.GetVavevOdProc();
    p->SetUndoLocation(ieMemory);
    switch (A.U8() % 6) {
    case 0:
      p->Negative();
      break;
    case 1: {
      const auto [w, h] = std::tuple{1 + A.U8() % 300, 1 + A.U8() % 200};
      p->Resample(w, h);
      break;
    }
    case 2: {
      const auto [x1, y1, x2, y2] = std::tuple{A.Int(), A.Int(), A.Int(), A.Int()};
      p->Crop(x1, y1, x2, y2);
      break;
    }
    case 3:
      p->Rotate(A.Real() * 16);
      break;
    case 4:
      p->SaveUndo();
      break;
    default:
      p->Undo();
      break;
    }
    break;
  }
  case 1: {
    // Detached and attached again, or attached to the other view, or to a loose bitmap.
    TVavevOdProc* p = V.GetVavevOdProc();
    switch (A.U8() % 4) {
    case 0:
      p->SetAttachedVavevOd(nullptr);
      break;
    case 1:
      p->SetAttachedVavevOd(&V);
      break;
    case 2:
      if (S.Side) p->SetAttachedVavevOd(S.Side);
      break;
    default:
      p->SetAttachedIEBitmap(&S.Spare);
      break;
    }
    break;
  }
  case 2: {
    TVavevOdIO* io = V.GetVavevOdIO();
    switch (A.U8() % 4) {
    case 0:
      io->SetAttachedVavevOd(nullptr);
      break;
    case 1:
      io->SetAttachedVavevOd(&V);
      break;
    case 2:
      if (S.Side) io->SetAttachedVavevOd(S.Side);
      break;
    default: {
      TMemoryStream m;
      io->SaveToStream(&m, A.Bool() ? ioBMP : ioPNG);
      m.SetPosition(0);
      io->LoadFromStream(&m);
      break;
    }
    }
    break;
  }
  case 3:
    // The other view goes (its components must let go of it), or comes back.
    if (S.Side) {
      delete S.Side;
      S.Side = nullptr;
    } else {
      S.Side = new TView(S.Form.get());
      S.Side->SetParent(S.Form.get());
      S.Side->SetBounds(0, 0, 40, 30);
      Repaint(*S.Side->GetIEBitmap(), A, Format(A));
      S.Side->Update();
    }
    break;
  case 4:
    // The current layer shows a bitmap it does not own; giving it back lets the caller free it.
    if (!S.External) {
      S.External = std::make_unique<TIEBitmap>();
      Repaint(*S.External, A, Format(A));
      V.SetExternalBitmap(S.External.get());
    } else {
      // Given back by every layer that shows it: SetExternalBitmap acts on the current layer, and
      // the one it was given to may no longer be current.
      for (int i = 0; i < V.LayersCount(); ++i)
        if (V.Layers(i)->Bitmap() == S.External.get()) {
          V.SetLayersCurrent(i);
          V.SetExternalBitmap(nullptr);
        }
      S.External.reset();
    }
    break;
  case 5:
    if (!S.Side) break;
    switch (A.U8() % 4) {
    case 0:
      V.Assign(S.Side);
      break;
    case 1:
      S.Side->Assign(&V);
      break;
    case 2:
      V.AssignSelTo(S.Side);
      break;
    default: {
      TBitmap b;
      V.AssignSelTo(&b);
      break;
    }
    }
    break;
  case 6:
    switch (A.U8() % 4) {
    case 0:
      V.GetAlphaChannel();
      break;
    case 1:
      V.RemoveAlphaChannel(A.Bool());
      break;
    case 2:
      V.SetEnableAlphaChannel(A.Bool());
      break;
    default: {
      const int dpi = A.Bool() ? A.Int() : 1 + A.U8();
      V.ChangeResolution(dpi, static_cast<TResampleFilter>(A.U8() % 16));
      break;
    }
    }
    break;
  case 7:
    switch (A.U8() % 3) {
    case 0:
      V.Clear();
      break;
    case 1:
      V.Blank();
      break;
    default:
      V.SetLegacyBitmap(A.Bool());
      break;
    }
    break;
  case 8:
    switch (A.U8() % 4) {
    case 0:
      V.LockPaint();
      break;
    case 1:
      V.UnLockPaint();
      break;
    case 2:
      V.LockUpdate();
      break;
    default:
      V.UnLockUpdate();
      break;
    }
    break;
  default:
    if (S.Side) S.Side->SetNavigator(A.Bool() ? &V : nullptr);
    break;
  }
}

// Questions and helpers that take coordinates, sizes and zooms from the caller.
void Queries(TState& S, TArgs& A)
{
  TView& V = *S.View;
  switch (A.U8() % 10) {
  case 0:
    V.XScr2Bmp(A.Int()), V.YScr2Bmp(A.Int()), V.XBmp2Scr(A.Int()), V.YBmp2Scr(A.Int());
    V.QuantizeViewX(A.Int()), V.QuantizeViewY(A.Int());
    break;
  case 1: {
    V.GetIdealComponentWidth(), V.GetIdealComponentHeight();
    V.GetFitValue(), V.GetIdealZoom();
    const auto [iw, ih, cw, ch, zoomIn, zoomOut] =
        std::tuple{A.Int(), A.Int(), A.Int(), A.Int(), A.Bool(), A.Bool()};
    V.GetOptimalZoom(iw, ih, cw, ch, zoomIn, zoomOut);
    break;
  }
  case 2: {
    V.AdjustRectToAspectRatio(TRect{A.Int(), A.Int(), A.Int(), A.Int()});
    int bx, by, bw, bh, pw, ph;
    const auto [vx, vy] = std::tuple{A.Int(), A.Int()};
    V.CalcPaintCoordsEx(bx, by, bw, bh, pw, ph, vx, vy);
    break;
  }
  case 3: {
    // Pixels copied out of and into a polygon with points anywhere.
    std::vector<TPoint> pts(A.U8() % 8);
    for (auto& p : pts)
      p = TPoint{A.Coord(), A.Coord()};
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    const auto [w, h] = std::tuple{1 + A.U8() % 64, 1 + A.U8() % 64};
    b.SetSize(w, h);
    const TPoint off{A.Int(), A.Int()};
    if (A.Bool()) {
      // The target grows to hold the polygon's box at the offset: a size the caller asks for
      // (an offset of a million is a bitmap of gigabytes), so a larger one is not asked.
      int64_t x1 = INT32_MAX, y1 = INT32_MAX, x2 = INT32_MIN, y2 = INT32_MIN;
      for (const TPoint& p : pts)
        if (p.X != 0xFFFFF) // a break between sub-polygons
          x1 = std::min<int64_t>(x1, p.X), y1 = std::min<int64_t>(y1, p.Y), x2 = std::max<int64_t>(x2, p.X),
          y2 = std::max<int64_t>(y2, p.Y);
      const int64_t right = std::max<int64_t>(b.Width(), off.X + x2 - x1);
      const int64_t bottom = std::max<int64_t>(b.Height(), off.Y + y2 - y1);
      if (pts.size() < 3 ||
          (right <= 4 * kMaxPixels && bottom <= 4 * kMaxPixels && right * bottom <= 4 * kMaxPixels))
        V.CopyFromPolygon(&b, pts.data(), int(pts.size()), off);
    } else {
      V.CopyToPolygon(&b, pts.data(), int(pts.size()), off);
    }
    break;
  }
  case 4: {
    // Outlines of the caller's own.
    const auto [ants, sel] = std::tuple{A.Bool(), A.Bool()};
    TIEAnimatedPolygon* p = V.AnimPolygonNew(0, 0xffffff, ants, sel);
    for (int i = A.U8() % 6; i > 0; --i)
      if (A.Bool()) {
        const auto [x, y] = std::tuple{A.Int(), A.Int()};
        V.AnimPolygonAddPt(p, x, y);
      } else {
        V.AnimPolygonAddBreak(p);
      }
    const auto [x1, y1, x2, y2, b] = std::tuple{A.Int(), A.Int(), A.Int(), A.Int(), A.Bool()};
    V.AnimPolygonMove(p, x1, y1, x2, y2, b);
    if (A.Bool()) V.AnimPolygonRemoveLast(p);
    if (A.Bool()) V.AnimPolygonDel(p);
    break;
  }
  case 5: {
    const auto [x1, y1, x2, y2, x3, y3, x4, y4] =
        std::tuple{A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord()};
    V.FindLayerAt(x1, y1);
    V.FindLayerGrip(x2, y2);
    V.GetGripAt(x3, y3);
    V.IsPointInsideSelection(x4, y4);
    V.GetPolySel(A.Int());
    V.SelX1(), V.SelY1(), V.SelX2(), V.SelY2();
    break;
  }
  case 6:
    V.SetDelayTimer(A.Int());
    break;
  case 7: {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    const auto [w, h] = std::tuple{1 + A.U8() % 64, 1 + A.U8() % 64};
    b.SetSize(w, h);
    V.DrawTo(b.Canvas());
    break;
  }
  case 8: {
    TBitmap* w = nullptr;
    TBitmap paper;
    if (A.Bool()) {
      paper.SetPixelFormat(pf24bit);
      const auto [pw, ph] = std::tuple{A.U8() % 16, A.U8() % 16};
      paper.SetSize(pw, ph);
      w = &paper;
    }
    V.SetWallPaper(w);
    V.SetWallPaperStyle(static_cast<TIEWallPaperStyle>(A.U8() % 3));
    break;
  }
  default: {
    const auto [size, extended] = std::tuple{A.Int(), A.Bool()};
    V.SetSelectionGripStyle(0, 0xffffff, bsSolid, size, extended);
    break;
  }
  }
}

void Run(TState& S, TArgs& A, uint8_t Op)
{
  TView& V = *S.View;
  switch (Op % 24) {
  case 0:
    V.SetZoom(A.Zoom());
    break;
  case 1:
    if (A.Bool())
      V.SetZoomX(A.Zoom());
    else
      V.SetZoomY(A.Zoom());
    break;
  case 2: {
    const auto [x, y, z, center] = std::tuple{A.Coord(), A.Coord(), A.Zoom(), A.Bool()};
    V.ZoomAt(x, y, z, center);
    break;
  }
  case 3:
    switch (A.U8() % 9) {
    case 0:
      V.Fit();
      break;
    case 1:
      V.Stretch();
      break;
    case 2:
      V.FitToWidth();
      break;
    case 3:
      V.FitToHeight();
      break;
    case 4:
      V.CenterImage();
      break;
    case 5:
      V.SetCenter(A.Bool());
      break;
    case 6:
      V.DisplayImageRect(TRect{A.Int(), A.Int(), A.Int(), A.Int()});
      break;
    case 7:
      V.AutoFit = A.Bool(), V.AutoStretch = A.Bool(), V.AutoShrink = A.Bool();
      V.Update();
      break;
    default:
      V.SetZoomFilter(static_cast<TResampleFilter>(A.U8() % 16));
      break;
    }
    break;
  case 4:
    switch (A.U8() % 4) {
    case 0: {
      const auto [x, y] = std::tuple{A.Int(), A.Int()};
      V.SetViewXY(x, y);
      break;
    }
    case 1:
      V.SetViewX(A.Int());
      break;
    case 2: {
      const auto [c, pos] = std::tuple{static_cast<TIEScrollCommand>(A.U8() % 7), A.Int()};
      V.DoHorizScroll(c, pos);
      break;
    }
    default: {
      const auto [c, pos] = std::tuple{static_cast<TIEScrollCommand>(A.U8() % 7), A.Int()};
      V.DoVertScroll(c, pos);
      break;
    }
    }
    break;
  case 5:
    // The control shrinks to nothing or grows back, within 200 x 150 (above); the scroll bars come
    // and go.
    if (A.U8() < 64)
      V.SetBounds(0, 0, 0, 0);
    else {
      const auto [x, y, w, h] = std::tuple{A.U8() % 8, A.U8() % 8, A.U16() % 200, A.U16() % 150};
      V.SetBounds(x, y, w, h);
    }
    if (A.U8() < 64) V.SetScrollBars(static_cast<TScrollStyle>(A.U8() % 4));
    break;
  case 6:
    switch (A.U8() % 5) {
    case 0:
      V.SetBackgroundStyle(static_cast<TIEBackgroundStyle>(A.U8() % 12));
      break;
    case 1: {
      const auto [size, solid] = std::tuple{A.Int(), A.Bool()};
      V.SetChessboardStyle(size, solid ? bsSolid : bsCross);
      break;
    }
    case 2:
      V.SetDisplayGrid(A.Bool());
      break;
    case 3:
      V.SetLayersDrawBox(A.Bool());
      break;
    default:
      V.Paint();
      break;
    }
    break;
  case 7:
    V.LayersAdd();
    break;
  case 8:
    V.LayersInsert(A.Int());
    break;
  case 9:
    switch (A.U8() % 4) {
    case 0:
      V.LayersRemove(V.LayersCurrent());
      break;
    case 1:
      V.LayersRemove(V.LayersCount() - 1);
      break;
    case 2:
      V.LayersRemove(A.Int());
      break;
    default:
      // All but one, from the top or from the bottom.
      if (A.Bool())
        V.LayersClear();
      else
        for (int k = V.LayersCount(); k > 1 && V.LayersCount() > 1; --k)
          V.LayersRemove(0);
      break;
    }
    break;
  case 10: {
    const int from = A.U8() % (V.LayersCount() + 1);
    V.LayersMove(from, A.Bool() ? A.Int() : A.U8() % V.LayersCount());
    break;
  }
  case 11:
    V.SetLayersCurrent(A.Bool() ? A.Int() : A.U8() % V.LayersCount());
    break;
  case 12:
    Layer(S, A);
    break;
  case 13: {
    const int n = V.LayersCount();
    const int a = A.U8() < 20 ? A.Int() : A.U8() % n, b = A.U8() < 20 ? A.Int() : A.U8() % n;
    // The merged image holds both layers where they are placed, at their display sizes: a size
    // the caller asks for (layers half a billion pixels apart are an image of gigabytes), so a
    // larger one is not asked.
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool huge = false;
    for (const int i : {a, b})
      if (i >= 0 && i < n) {
        TIELayer* l = V.Layers(i);
        const int64_t w = std::max(l->GetWidth(), 0), h = std::max(l->GetHeight(), 0);
        huge |= w * h > 4 * kMaxPixels;
        x1 = std::min<int64_t>(x1, l->PosX), y1 = std::min<int64_t>(y1, l->PosY);
        x2 = std::max<int64_t>(x2, l->PosX + w), y2 = std::max<int64_t>(y2, l->PosY + h);
      }
    // Both sides are below 2^33 here, so their product fits.
    if (huge || (x2 - x1 > 0 && y2 - y1 > 0 && (x2 - x1) * (y2 - y1) > 4 * kMaxPixels)) break;
    if (A.Bool()) {
      V.LayersMerge(a, b, A.Bool());
    } else {
      TIEBitmap dest;
      V.LayersMergeTo(a, b, &dest);
    }
    break;
  }
  case 14:
    if (A.U8() < 64) {
      // The raw form gives back every layer as it was written.
      TMemoryStream ms;
      V.LayersSaveToStream(&ms, -1);
      struct TShape
      {
        int W, H, F, X, Y, T, O;
        bool Vis, Mask;
        bool operator==(const TShape&) const = default;
      };
      auto shapes = [&V] {
        std::vector<TShape> r;
        for (int i = 0; i < V.LayersCount(); ++i) {
          TIELayer* l = V.Layers(i);
          TIEBitmap* b = l->Bitmap();
          // An empty image has no pixels whose format could matter.
          const int format = b->GetWidth() > 0 && b->GetHeight() > 0 ? int(b->GetPixelFormat()) : -1;
          // An opacity outside 0..255 paints as its nearest end and is stored so.
          r.push_back({b->GetWidth(), b->GetHeight(), format, l->PosX, l->PosY,
                       std::clamp(l->Transparency, 0, 255), int(l->Operation), l->Visible, l->IsMask});
        }
        return r;
      };
      const std::vector<TShape> before = shapes();
      ms.SetPosition(0);
      try {
        Check(V.LayersLoadFromStream(&ms));
      } catch (const Exception& e) {
        std::fprintf(stderr, "layers written could not be read: %s\n", e.Message().c_str());
        std::abort();
      }
      const std::vector<TShape> after = shapes();
      if (A.Trace && before != after)
        for (const auto* v : {&before, &after})
          for (const TShape& t : *v)
            std::fprintf(stderr, "  layer %d x %d format %d at %d, %d opacity %d op %d visible %d mask %d\n",
                         t.W, t.H, t.F, t.X, t.Y, t.T, t.O, t.Vis, t.Mask);
      Check(before == after);
    } else if (A.Bool() || !S.LayersStream) {
      S.LayersStream = std::make_unique<TMemoryStream>();
      V.LayersSaveToStream(S.LayersStream.get(), A.Bool() ? -1 : (A.Bool() ? ioPNG : ioBMP));
    } else {
      S.LayersStream->SetPosition(0);
      V.LayersLoadFromStream(S.LayersStream.get());
    }
    break;
  case 15:
    V.SetLayersSync(A.Bool());
    V.DoLayersSync();
    break;
  case 16:
  case 17:
  case 18:
    Selection(S, A);
    break;
  case 19: {
    // The image changes under the view, which is told or not.
    Repaint(*V.GetIEBitmap(), A, Format(A));
    if (A.Bool()) V.Update();
    break;
  }
  case 20:
    Transition(S, A);
    break;
  case 21:
    Mouse(S, A);
    break;
  case 22:
    A.Bool() ? Mouse(S, A) : Queries(S, A);
    break;
  default:
    Components(S, A);
    break;
  }
}

void CheckView(TView& V)
{
  Check(V.LayersCount() >= 1);
  Check(V.LayersCurrent() >= 0 && V.LayersCurrent() < V.LayersCount());
  Check(V.GetIEBitmap() != nullptr);
  Check(V.GetIEBitmap() == V.CurrentLayer()->Bitmap());
  for (int i = 0; i < V.LayersCount(); ++i)
    Check(V.Layers(i)->Bitmap() != nullptr);
  Check(std::isfinite(V.ZoomX()) && V.ZoomX() > 0);
  Check(std::isfinite(V.ZoomY()) && V.ZoomY() > 0);
  TIEMask* m = V.SelectionMask();
  Check(m != nullptr);
  if (!m->IsEmpty()) {
    Check(m->X1() >= 0 && m->Y1() >= 0 && m->X1() <= m->X2() && m->Y1() <= m->Y2());
    Check(m->X2() < m->Width() && m->Y2() < m->Height());
  }
}

} // namespace

// libFuzzer's entropic schedule weighs every feature of every run; a run here reaches thousands
// (a sequence of calls), and the weighing took a fifth to two fifths of the time (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzSetBandThreads(size);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  EnsureApplication();
  static const bool trace = std::getenv("VIEWOPS_TRACE") != nullptr;
  TArgs a;
  a.P = data;
  a.N = size;
  a.Trace = trace;
  TState s;
  s.Form = std::make_unique<TCustomControl>(nullptr);
  s.Form->SetBounds(0, 0, 420, 320);
  s.View = new TView(s.Form.get());
  TView& v = *s.View;
  v.SetParent(s.Form.get());
  v.SetBorderStyle(bsNone);
  v.SetScrollBars(static_cast<TScrollStyle>(a.U8() % 4));
  const auto [w, h] = std::tuple{80 + a.U8() / 2, 60 + a.U8() / 4};
  v.SetBounds(0, 0, w, h);
  s.Form->Show();
  // A screen bitmap as the view's image refuses some formats: mostly it is not one.
  v.SetLegacyBitmap(a.U8() < 64);
  try {
    Repaint(*v.GetIEBitmap(), a, Format(a));
  } catch (const Exception&) {
  }
  Repaint(s.Spare, a, Format(a));
  v.Update();
  bool paintable = true;
  // 24 steps at most: libFuzzer makes longer sequences of the ones its corpus holds (40 made a
  // run of the longest inputs take a fifth of a second, most of it in the view's own paints).
  for (int i = 0; i < 24 && !a.Empty(); ++i) {
    const uint8_t op = a.U8();
    if (trace)
      std::fprintf(stderr, "op %d at byte %zu: %d layers, current %d, image %d x %d format %d\n", op % 24,
                   size - a.N - 1, v.LayersCount(), v.LayersCurrent(), v.GetIEBitmap()->GetWidth(),
                   v.GetIEBitmap()->GetHeight(), int(v.GetIEBitmap()->GetPixelFormat()));
    try {
      Run(s, a, op);
    } catch (const Exception&) {
    }
    CheckView(v);
    // Every layer must stay small enough for the next paints (a resample may have been asked
    // for any size), and the layers few: each paint composes all of them, a cost that follows
    // the caller's count (under the sanitizers a paint of eight layers of 200 x 100 at 150 %
    // takes about 0.15 s).
    int64_t pixels = 0;
    bool tooLarge = false;
    for (int l = 0; l < v.LayersCount(); ++l) {
      tooLarge |= Pixels(v.Layers(l)->Bitmap()) > 4 * kMaxPixels;
      pixels += Pixels(v.Layers(l)->Bitmap());
    }
    if (tooLarge || v.LayersCount() > 6 || pixels > 4 * kMaxPixels) {
      paintable = false;
      break;
    }
    // Painted after an eighth of the steps (the step's byte says which): a paint of the whole
    // client is what a run costs most, at about 2 ms under the sanitizers whatever the step.
    if ((op & 0xE0) == 0xE0) Shot(v);
  }
  // A paint must not depend on the one before it (a running transition shows its frame, which
  // moves only with the clock). Checked once, on the state the run ends in: libFuzzer reaches
  // each state a step leaves as the end of a shorter input, and a second paint after every
  // step doubled the cost of a run.
  if (paintable) {
    const uint64_t first = Shot(v), second = Shot(v);
    Check(first == second);
  }
  // The view and the other one go with the form; the external bitmap after them.
  s.Form.reset();
  return 0;
}

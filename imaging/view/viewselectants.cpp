// Animated outlines of TVavevOdView (marching ants). The 210 ms timer advances the dash phases
// and counts down the delayed filtered repaint and the pause after a scroll; the outlines and
// their grips are drawn only inside the paint, on the window surface over the back buffer
// (the toolkit paints nowhere else), so a tick asks for a repaint and the paint copies the
// unchanged back buffer and draws the outlines again.
//
// Dashes: 8 pixels, 4 of Color1 then 4 of Color2, starting at the outline's phase (0 to 9; 8 and
// 9 draw one pixel of Color2 before the pattern restarts); a line leaves out its last pixel and
// the pattern runs on into the next line of the same outline.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "imaging/view/vavevodview.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/saturate.h"
#include "platform/ui/timer.h"

namespace {
// Writes straight into the surface's rows: the outline of a large selection is many pixels.
struct TPlotter
{
  TBitmap* B = nullptr;
  int W = 0, H = 0, Bpp = 0;
  explicit TPlotter(TCanvas* C)
  {
    B = C ? C->Bitmap() : nullptr;
    if (!B) return;
    W = B->Width();
    H = B->Height();
    Bpp = B->PixelFormat() == pf32bit ? 4 : B->PixelFormat() == pf24bit ? 3 : 0;
  }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < W && y < H; }
  void Set(int x, int y, TColor c)
  {
    if (!Inside(x, y)) return;
    if (Bpp == 0) {
      B->Canvas()->SetPixels(x, y, c);
      return;
    }
    auto* p = static_cast<uint8_t*>(B->ScanLine(y)) + static_cast<size_t>(x) * Bpp;
    p[0] = static_cast<uint8_t>(c >> 16);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c);
  }
  void Invert(int x, int y)
  {
    if (!Inside(x, y)) return;
    if (Bpp == 0) {
      B->Canvas()->SetPixels(x, y, ~B->Canvas()->Pixels(x, y) & 0xFFFFFF);
      return;
    }
    auto* p = static_cast<uint8_t*>(B->ScanLine(y)) + static_cast<size_t>(x) * Bpp;
    p[0] = static_cast<uint8_t>(~p[0]);
    p[1] = static_cast<uint8_t>(~p[1]);
    p[2] = static_cast<uint8_t>(~p[2]);
  }
};

// Walks the pixels of the line from (x1, y1) to (x2, y2), its last pixel left out, as the
// platform's line walker does; F gets each pixel.
template <class Fn> void WalkDDA(int x1, int y1, int x2, int y2, Fn&& F)
{
  const int64_t dx = std::abs(int64_t(x2) - x1), dy = std::abs(int64_t(y2) - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int64_t x = x1, y = y1;
  if (dx >= dy) {
    int64_t err = 2 * dy - dx;
    for (int64_t i = 0; i < dx; ++i, x += sx) {
      F(static_cast<int>(x), static_cast<int>(y));
      if (err > 0 || (err == 0 && sy > 0)) {
        y += sy;
        err -= 2 * dx;
      }
      err += 2 * dy;
    }
  } else {
    int64_t err = 2 * dx - dy;
    for (int64_t i = 0; i < dy; ++i, y += sy) {
      F(static_cast<int>(x), static_cast<int>(y));
      if (err > 0 || (err == 0 && sx > 0)) {
        x += sx;
        err -= 2 * dy;
      }
      err += 2 * dx;
    }
  }
}

// As WalkDDA, F getting only the pixels whose major coordinate lies inside [0, W) x [0, H) (the
// others are left out by a plotter anyway) and Skip(n) told of the n pixels passed over before and
// after them: a line from the window to the end of the int range is 2^32 pixels, of which at most
// W (or H) can show. The walk's state at the first pixel kept is computed, not walked to: after j
// pixels along x it has taken floor((2 dy j + dx - t) / (2 dx)) steps along y, t being 1 when y
// falls (its ties go the other way), and likewise along y.
template <class SkipFn, class Fn>
void WalkDDAInside(int x1, int y1, int x2, int y2, int W, int H, SkipFn&& Skip, Fn&& F)
{
  const int64_t dx = std::abs(int64_t(x2) - x1), dy = std::abs(int64_t(y2) - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  const bool alongX = dx >= dy;
  const int64_t n = alongX ? dx : dy, m = alongX ? dy : dx; // pixels, minor steps in all
  const int64_t a0 = alongX ? x1 : y1, limit = alongX ? W : H;
  const int sa = alongX ? sx : sy, sb = alongX ? sy : sx;
  // The pixels i in [lo, hi) whose major coordinate a0 + sa i lies in [0, limit).
  int64_t lo = sa > 0 ? -a0 : a0 - limit + 1, hi = sa > 0 ? limit - a0 : a0 + 1;
  lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, n);
  if (lo >= hi) {
    Skip(n);
    return;
  }
  Skip(lo);
  const int t = sb > 0 ? 0 : 1;
  const int64_t k = int64_t((__int128(2) * m * lo + n - t) / (2 * n));
  int64_t a = a0 + sa * lo, b = (alongX ? y1 : x1) + sb * k;
  int64_t err = int64_t(__int128(2) * m - n + __int128(2) * m * lo - __int128(2) * n * k);
  for (int64_t i = lo; i < hi; ++i, a += sa) {
    if (alongX)
      F(static_cast<int>(a), static_cast<int>(b));
    else
      F(static_cast<int>(b), static_cast<int>(a));
    if (err > 0 || (err == 0 && sb > 0)) {
      b += sb;
      err -= 2 * n;
    }
    err += 2 * m;
  }
  Skip(n - hi);
}

// The dash counter after N pixels.
int32_t AdvanceDash(int32_t C, int64_t N)
{
  if (N <= 0) return C;
  if (C > 7 || C < 0) {
    C = 0;
    --N;
  }
  return static_cast<int32_t>((C + N) % 8);
}
} // namespace

// ---- outline list ------------------------------------------------------------------------------

TIEAnimatedPolygon* TVavevOdView::AnimPolygonNew(TColor Color1, TColor Color2, bool Animated, bool Sizeable)
{
  auto p = std::make_unique<TIEAnimatedPolygon>();
  p->Color1 = Color1;
  p->Color2 = Color2;
  p->Animated = Animated;
  p->Sizeable = Sizeable;
  TIEAnimatedPolygon* h = p.get();
  FAnimatedPolygons.push_back(std::move(p));
  // An unparented view draws nothing, so its timer would only tick in vain.
  if (FAnimatedPolygons.size() == 1 && !(ComponentState() & csDesigning) && HasParentWindow())
    FAntsTimer->SetEnabled(true);
  return h;
}

void TVavevOdView::AnimPolygonDel(TIEAnimatedPolygon* Handle)
{
  // The selection's own outline lives as long as the view.
  if (!Handle || Handle == FSelectionPolygon) return;
  auto it = std::find_if(FAnimatedPolygons.begin(), FAnimatedPolygons.end(),
                         [&](const auto& p) { return p.get() == Handle; });
  if (it == FAnimatedPolygons.end()) return;
  FAnimatedPolygons.erase(it);
  if (FAnimatedPolygons.empty()) FAntsTimer->SetEnabled(false);
  if (FLockPaintCount == 0) Invalidate();
}

void TVavevOdView::AnimPolygonEnabled(TIEAnimatedPolygon* Handle, bool Value)
{
  if (!Handle) return;
  Handle->Visible = Value;
  AniPolyFunc(this, true);
}

void TVavevOdView::SetDelayTimer(int Value)
{
  FDelayTimer = Value;
  if (Value > 0) FAntsTimer->SetInterval(static_cast<uint32_t>(Value));
}

void TVavevOdView::DoOnDrawPolygon(int Polygon, int Point, TCanvas* Canvas, int X, int Y)
{
  Fire(OnDrawPolygon, this, Polygon, Point, Canvas, X, Y);
}

// ---- the timer routine -------------------------------------------------------------------------

void TVavevOdView::TimerEvent(TObject* Sender)
{
  AniPolyFunc(Sender, true);
}

void TVavevOdView::AniPolyFunc(TObject* Sender, bool HonourCanvasLock)
{
  if (!HasParentWindow() || !FVisibleSelection) return;
  const bool tick = Sender && Sender == FAntsTimer.get();
  const bool still = !SelectionGestureRunning() && FMovingGrip < 0;
  bool anyAnimated = false, anyShown = false;
  for (auto& p : FAnimatedPolygons) {
    if (!p->Visible) continue;
    anyAnimated |= p->Animated;
    anyShown |= p->Count() > 0 || (p.get() == FSelectionPolygon && !FSelectionMask->IsEmpty());
    if (p->Animated && tick && still) {
      if (++p->Phase == 10) p->Phase = 0;
      ++FMaskPhase;
    }
  }
  // Paint calls with HonourCanvasLock false, after copying the back buffer: draw now. Any
  // other caller asks for a repaint, which draws them.
  const auto life = Life();
  if (!HonourCanvasLock)
    DrawAnimatedPolygons();
  else if (anyShown && FLockPaintCount == 0 && !FAutoScrolling)
    Invalidate();
  if (life.expired()) return;
  const bool pending = FZoomFilterDelay != 0 || FAntsPause != 0 || anyAnimated;
  if (pending != FAntsTimer->Enabled()) FAntsTimer->SetEnabled(pending);
  if (FZoomFilterDelay > 0 && --FZoomFilterDelay == 0) Update();
  if (FAntsPause > 0) --FAntsPause;
}

// ---- drawing -----------------------------------------------------------------------------------

void TVavevOdView::DrawAnimatedPolygons()
{
  if (!HasParentWindow() || !FVisibleSelection || FLockPaintCount > 0 || FAutoScrolling) return;
  TCanvas* c = Canvas();
  const TRect clip = c->ClipRect();
  if (clip.Left == 0 && clip.Top == 0 && clip.Right == 0 && clip.Bottom == 0) return;
  const auto life = Life();
  for (size_t i = 0; i < FAnimatedPolygons.size(); ++i) {
    TIEAnimatedPolygon* P = FAnimatedPolygons[i].get();
    if (!P->Visible) continue;
    if (P->Sizeable && P->IsRectangle() && !FRectSelecting && FMovingGrip == -1) DrawGrips(P);
    const bool maskOutline =
        P == FSelectionPolygon && !FSelectionMask->IsEmpty() && !SelectionGestureRunning() && !FMaskOutdated;
    if (maskOutline) {
      if (PauseAntsWhileScrolling && FAntsPause != 0) continue;
      const auto t0 = std::chrono::steady_clock::now();
      TIELayer* L = CurrentLayer();
      FSelectionMask->DrawOutline(c, L->PaintedDst[0], L->PaintedDst[1], L->PaintedDst[2], L->PaintedDst[3],
                                  L->PaintedSrc[0], L->PaintedSrc[1], L->PaintedSrc[2], L->PaintedSrc[3],
                                  FMaskPhase, FSelColor1, FSelColor2);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
              .count();
      if (FDelayTimer < 0)
        FAntsTimer->SetInterval(
            static_cast<uint32_t>(std::max<int64_t>(210, ms * 100 / -int64_t(FDelayTimer))));
    } else {
      DrawOutline(P, static_cast<int>(i));
      if (life.expired()) return;
    }
    // A handler of the outline event may have removed outlines.
    if (i >= FAnimatedPolygons.size() || FAnimatedPolygons[i].get() != P) break;
  }
  if (FRubberLineShown && FPolySelecting && !FLassoSelecting) DrawRubberLine();
}

void TVavevOdView::DrawDashedLine(TIEAnimatedPolygon* P, int X1, int Y1, int X2, int Y2)
{
  TPlotter plot(Canvas());
  const int64_t minx = std::min(X1, X2), maxx = std::max(X1, X2), miny = std::min(Y1, Y2),
                maxy = std::max(Y1, Y2);
  if (maxx < 0 || maxy < 0 || minx >= plot.W || miny >= plot.H) {
    // Wholly off the window: only the pattern moves on.
    P->DashCounter = AdvanceDash(P->DashCounter, std::max(maxx - minx, maxy - miny));
    return;
  }
  const TColor c1 = ColorToRGB(P->Color1), c2 = ColorToRGB(P->Color2);
  // The counter after n pixels as the walk below moves it, one at a time: up to 0 from below, 0
  // after 7 or more, then round 0..7.
  auto skip = [P](int64_t n) {
    int64_t c = P->DashCounter;
    if (c < 0) {
      const int64_t up = std::min(n, -c);
      c += up, n -= up;
    }
    if (n > 0 && c > 6) c = 0, --n;
    if (n > 0) c = (c + n) % 8;
    P->DashCounter = static_cast<int32_t>(c);
  };
  WalkDDAInside(X1, Y1, X2, Y2, plot.W, plot.H, skip, [&](int x, int y) {
    const int32_t c = P->DashCounter;
    if (c > 3) {
      plot.Set(x, y, c2);
      if (c > 6) P->DashCounter = -1;
    } else {
      plot.Set(x, y, c1);
    }
    ++P->DashCounter;
  });
}

void TVavevOdView::DrawOutline(TIEAnimatedPolygon* P, int Index)
{
  P->DashCounter = P->Phase;
  TCanvas* c = Canvas();
  c->Pen()->SetMode(pmCopy);
  const int n = P->Count();
  if (n == 0) return;
  TIELayer* L = CurrentLayer();
  auto sx = [&](int k) { return L->ConvXBmp2Scr(P->Points[static_cast<size_t>(k)].X); };
  auto sy = [&](int k) { return L->ConvYBmp2Scr(P->Points[static_cast<size_t>(k)].Y); };
  const auto life = Life();
  if (P->IsRectangle()) {
    const int x0 = sx(0), y0 = sy(0), x1 = sx(2) - 1, y1 = sy(2) - 1;
    const int lines[4][4] = {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y0, x0, y1}};
    const int events[4][3] = {{1, x1, y0}, {2, x1, y1}, {3, x0, y1}, {0, x0, y0}};
    for (int k = 0; k < 4; ++k) {
      if (Index == 0) P->DashCounter = 0;
      DrawDashedLine(P, lines[k][0], lines[k][1], lines[k][2], lines[k][3]);
      DoOnDrawPolygon(Index, events[k][0], c, events[k][1], events[k][2]);
      if (life.expired()) return;
    }
    return;
  }
  // A leading break (only an outline record filled by a caller can have one) is passed over.
  int first = 0;
  while (first < n && IEIsBreak(P->Points[static_cast<size_t>(first)]))
    ++first;
  if (first >= n) return;
  int start = first;
  bool closedAtEnd = false;
  for (int k = first + 1; k < n; ++k) {
    if (IEIsBreak(P->Points[static_cast<size_t>(k)])) {
      DrawDashedLine(P, sx(k - 1), sy(k - 1), sx(start), sy(start));
      DoOnDrawPolygon(Index, k - 1, c, sx(k - 1), sy(k - 1));
      if (life.expired() || k >= P->Count()) return;
      if (k + 1 >= n) {
        closedAtEnd = true;
        break;
      }
      start = k + 1;
      k = k + 1;
      continue;
    }
    DrawDashedLine(P, sx(k - 1), sy(k - 1), sx(k), sy(k));
    DoOnDrawPolygon(Index, k - 1, c, sx(k - 1), sy(k - 1));
    if (life.expired() || k >= P->Count()) return;
  }
  const bool open = P == FSelectionPolygon && FPolySelecting;
  if (!closedAtEnd && !open) {
    DrawDashedLine(P, sx(n - 1), sy(n - 1), sx(start), sy(start));
    DoOnDrawPolygon(Index, n - 1, c, sx(n - 1), sy(n - 1));
  }
}

void TVavevOdView::DrawGrips(TIEAnimatedPolygon* P)
{
  TCanvas* c = Canvas();
  c->Brush()->SetStyle(FGripBrushStyle);
  c->Brush()->SetColor(FGripBrushColor);
  c->Pen()->SetColor(FGripPenColor);
  c->Pen()->SetStyle(psSolid);
  c->Pen()->SetMode(pmCopy);
  TIELayer* L = CurrentLayer();
  const int64_t s = FGripSize;
  // A point's place on the screen may be an end of the int range: the grips around it are held
  // to the range, and the box of the corners is kept in 64 bits.
  auto grip = [&](int64_t X, int64_t Y) {
    c->Rectangle(SatInt32(X - s), SatInt32(Y - s), SatInt32(X + s), SatInt32(Y + s));
  };
  int64_t minx = INT64_MAX, miny = INT64_MAX, maxx = INT64_MIN, maxy = INT64_MIN;
  for (const TPoint& p : P->Points) {
    if (IEIsBreak(p)) continue;
    const int64_t cx = L->ConvXBmp2Scr(p.X), cy = L->ConvYBmp2Scr(p.Y);
    grip(cx, cy);
    minx = std::min(minx, cx);
    maxx = std::max(maxx, cx);
    miny = std::min(miny, cy);
    maxy = std::max(maxy, cy);
  }
  if (FExtendedGrips && minx <= maxx) {
    const int64_t mx = (minx + maxx) / 2, my = (miny + maxy) / 2;
    grip(mx, miny);
    grip(minx, my);
    grip(maxx, my);
    grip(mx, maxy);
  }
}

void TVavevOdView::DrawRubberLine()
{
  const int n = FSelectionPolygon->Count();
  if (n == 0 || IEIsBreak(FSelectionPolygon->Points.back())) return;
  TIELayer* L = CurrentLayer();
  const TPoint& last = FSelectionPolygon->Points.back();
  TPlotter plot(Canvas());
  WalkDDA(L->ConvXBmp2Scr(last.X), L->ConvYBmp2Scr(last.Y), FLastMouseX, FLastMouseY,
          [&](int x, int y) { plot.Invert(x, y); });
}

void TVavevOdView::PaintSelection(TBitmap* Dest)
{
  if (!FVisibleSelection || !Dest || !FSelectionPolygon->Visible || FSelectionMask->IsEmpty()) return;
  TIELayer* L = CurrentLayer();
  if (FSelectionOptions.Contains(iesoFilled))
    FSelectionMask->InvertCanvas(Dest->Canvas(), L->PaintedDst[0], L->PaintedDst[1], L->PaintedDst[2],
                                 L->PaintedDst[3], L->PaintedSrc[0], L->PaintedSrc[1], L->PaintedSrc[2],
                                 L->PaintedSrc[3]);
  if (FSelectionOptions.Contains(iesoMarkOuter))
    FSelectionMask->DrawOuter(Dest, L->PaintedDst[0], L->PaintedDst[1], L->PaintedDst[2], L->PaintedDst[3],
                              L->PaintedSrc[0], L->PaintedSrc[1], L->PaintedSrc[2], L->PaintedSrc[3]);
}

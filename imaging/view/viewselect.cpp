// Selections of TVavevOdView: the outline (polygons in bitmap coordinates, breaks between them)
// and the mask, the shape builders (rectangle, ellipse, round rectangle, magic wand, points),
// inversion, feathering, moving by an offset and resizing a rectangle by its grips.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/core/iecolor.h"
#include "imaging/core/iegeom.h"
#include "imaging/core/ieutils.h"
#include "imaging/core/iewand.h"
#include "imaging/proc/ieblur.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"

namespace {
// Corner points asked of the curve routine per round corner, at most: a round size of
// thousands would otherwise ask for millions of points for the same shape.
constexpr int64_t kMaxCornerPoints = 4096;

// V arrives in 64 bits so that a sum past the int range is cut to the limit instead of wrapping.
// Lo must not exceed Hi, or std::clamp is undefined.
int32_t ClampCoord(int64_t V, int32_t Lo, int32_t Hi)
{
  return static_cast<int32_t>(std::clamp<int64_t>(V, Lo, Hi));
}

} // namespace

// ---- small helpers -----------------------------------------------------------------------------

void TVavevOdView::ClampToImage(int& X, int& Y)
{
  // The upper limit is the width itself, not width - 1: outline points lie on pixel edges, so a
  // shape reaching the right border of a 100 pixel wide image ends at X = 100.
  X = std::clamp(X, 0, FIEBitmap->GetWidth());
  Y = std::clamp(Y, 0, FIEBitmap->GetHeight());
}

// Starts a new part of the outline or a new outline. Adding to an empty outline takes the clearing
// branch, so no break is put before the first point. The mask is left alone; the callers empty it
// themselves when they replace.
void TVavevOdView::ClearOrBreak(TIESelOp Op)
{
  if (Op == iespAdd && FSelectionPolygon->Count() > 0)
    AnimPolygonAddBreak(FSelectionPolygon);
  else
    AnimPolygonClear(FSelectionPolygon);
}

void TVavevOdView::RepaintSelection()
{
  // An animation tick redraws the dashes over an unchanged back buffer. A changed selection needs
  // the buffer rebuilt as well, hence the flag before the repaint request.
  FBackBufferDirty = true;
  Invalidate();
}

// ---- animated-polygon primitives ---------------------------------------------------------------

void TVavevOdView::AnimPolygonClear(TIEAnimatedPolygon* P)
{
  if (!P) return;
  P->Clear();
  if (FLockPaintCount == 0) Invalidate();
}

// Adds a point without asking for a repaint, so that builders can add many and repaint once at the
// end. It marks the selection as existing before the mask has a pixel; EndSelect takes that back
// if the mask stays empty.
void TVavevOdView::AnimPolygonAddPtEx(TIEAnimatedPolygon* P, int X, int Y)
{
  if (!P) return;
  P->AddPoint(X, Y);
  FSelectionExists = true;
}

void TVavevOdView::AnimPolygonAddPt(TIEAnimatedPolygon* P, int X, int Y)
{
  AnimPolygonAddPtEx(P, X, Y);
  Invalidate();
}

void TVavevOdView::AnimPolygonAddBreak(TIEAnimatedPolygon* P)
{
  if (P) P->AddBreak();
}

void TVavevOdView::AnimPolygonRemoveLast(TIEAnimatedPolygon* P)
{
  if (!P || !P->RemoveLast()) return;
  // Going through AnimPolygonClear once no points are left resets the record in the same way as an
  // explicit clear, and it makes the repaint request itself.
  if (P->Count() == 0)
    AnimPolygonClear(P);
  else if (FLockPaintCount == 0)
    Invalidate();
}

void TVavevOdView::AnimPolygonRemoveLastPoint(TIEAnimatedPolygon* P)
{
  if (P) P->RemoveLastPoint();
}

// Shifts the box and the points by one common offset. Without CutBorders the offset is shortened
// so that the shape stops whole at the border. With CutBorders the part beyond the border is
// flattened onto it, and moving back does not restore it.
void TVavevOdView::AnimPolygonMove(TIEAnimatedPolygon* P, int DX0, int DY0, int MaxX, int MaxY,
                                   bool CutBorders)
{
  if (!P || (DX0 == 0 && DY0 == 0)) return;
  // 64 bits: a move may be as long as the int range, from anywhere in it.
  int64_t DX = DX0, DY = DY0;
  if (FLockPaintCount == 0) Invalidate();
  // Shortens the offset to what the box allows. With MaxX = 100 and a box from 10 to 30, a DX of
  // 90 becomes 70 and the box ends at 80 to 100.
  auto limit = [&] {
    if (P->X1 + DX < 0) DX = -int64_t(P->X1);
    if (P->X2 + DX > MaxX) DX = int64_t(MaxX) - P->X2;
    if (P->Y1 + DY < 0) DY = -int64_t(P->Y1);
    if (P->Y2 + DY > MaxY) DY = int64_t(MaxY) - P->Y2;
  };
  if (!CutBorders) {
    limit();
    // Once the offset has been limited, this mainly stops a box without width or height that rests
    // on a border, or a move inside an empty image.
    if (P->X1 + DX >= MaxX || P->Y1 + DY >= MaxY || P->X2 + DX <= 0 || P->Y2 + DY <= 0) return;
  } else if (P->X1 + DX >= MaxX || P->Y1 + DY >= MaxY || P->X2 + DX <= 0 || P->Y2 + DY <= 0) {
    // A cutting move that would take the box wholly off the image is pulled back inside, since
    // clamping would otherwise squash all its points onto one border.
    limit();
  }
  P->X1 = ClampCoord(int64_t(P->X1) + DX, 0, MaxX);
  P->X2 = ClampCoord(int64_t(P->X2) + DX, 0, MaxX);
  P->Y1 = ClampCoord(int64_t(P->Y1) + DY, 0, MaxY);
  P->Y2 = ClampCoord(int64_t(P->Y2) + DY, 0, MaxY);
  for (TPoint& p : P->Points)
    if (!IEIsBreak(p)) {
      p.X = ClampCoord(int64_t(p.X) + DX, 0, MaxX);
      p.Y = ClampCoord(int64_t(p.Y) + DY, 0, MaxY);
    }
}

// ---- properties --------------------------------------------------------------------------------

void TVavevOdView::SetSelColor1(TColor Value)
{
  // The colour is kept twice: the mask's outline is drawn with the view's field, the dashed lines
  // of the polygon with the polygon's own copy.
  FSelColor1 = Value;
  FSelectionPolygon->Color1 = Value;
}

void TVavevOdView::SetSelColor2(TColor Value)
{
  FSelColor2 = Value;
  FSelectionPolygon->Color2 = Value;
}

// The ratio is height per width. Zero takes the resize grips away and another value brings them
// back, so setting a ratio also changes the iesoSizeable option.
void TVavevOdView::SetSelectionAspectRatio(double Value)
{
  if (Value == FSelectionAspectRatio) return;
  FSelectionAspectRatio = Value;
  TIESelectionOptions o = FSelectionOptions;
  if (Value == 0)
    o.Exclude(iesoSizeable);
  else
    o.Include(iesoSizeable);
  SetSelectionOptions(o);
}

void TVavevOdView::SetSelectionOptions(TIESelectionOptions Value)
{
  FSelectionOptions = Value;
  // Drawing and grip hit tests read these two flags from the polygon, not from the options, so
  // they must be copied on each change.
  FSelectionPolygon->Animated = Value.Contains(iesoAnimated);
  FSelectionPolygon->Sizeable = Value.Contains(iesoSizeable);
  Update();
}

void TVavevOdView::SetVisibleSelection(bool Value)
{
  // The field has to be set before ShowSelectionEx, because AniPolyFunc returns at once while it
  // is false and would request nothing.
  FVisibleSelection = Value;
  if (Value)
    ShowSelectionEx(true);
  else
    HideSelectionEx(true);
  Update();
}

void TVavevOdView::ShowSelectionEx(bool Animate)
{
  FSelectionPolygon->Visible = true;
  if (Animate) AniPolyFunc(this, true);
}

void TVavevOdView::HideSelectionEx(bool Repaint)
{
  FSelectionPolygon->Visible = false;
  if (Repaint && FLockPaintCount == 0) Invalidate();
}

int TVavevOdView::GetPolySelCount() const
{
  // Breaks are counted too, as they are entries of Points. A caller looping over the outline has
  // to recognise them.
  return FSelectionPolygon->Count();
}

TPoint TVavevOdView::GetPolySel(int Index) const
{
  // One past the last point is answered like any other index outside the outline.
  if (Index < 0 || Index >= FSelectionPolygon->Count()) return Point(0, 0);
  return FSelectionPolygon->Points[static_cast<size_t>(Index)];
}

TPoint* TVavevOdView::GetPolySelArray()
{
  // The pointer goes straight into the vector, so it holds until points are next added, removed or
  // cleared.
  return FSelectionPolygon->Points.empty() ? nullptr : FSelectionPolygon->Points.data();
}

// Decides where the bounds come from. During a gesture, a grip move or a rectangle move, the mask
// lags behind the outline, so the outline's box is used instead.
bool TVavevOdView::OutlineLeads()
{
  // A selection without an outline (inverted, an exclusive wand) is its mask even mid-move.
  return FSelectionPolygon->Count() > 0 && (SelectionGestureRunning() || FMovingGrip >= 0 || FMaskOutdated);
}

int TVavevOdView::SelX1()
{
  if (OutlineLeads()) return FSelectionPolygon->X1;
  return FSelectionMask->X1();
}

int TVavevOdView::SelY1()
{
  if (OutlineLeads()) return FSelectionPolygon->Y1;
  return FSelectionMask->Y1();
}

int TVavevOdView::SelX2()
{
  // The outline's right edge is exclusive while the mask's X2 is the last selected column. An
  // outline from 10 to 30 covers columns 10 to 29, so both branches answer 29.
  if (OutlineLeads()) return FSelectionPolygon->X2 - 1;
  return FSelectionMask->X2();
}

int TVavevOdView::SelY2()
{
  if (OutlineLeads()) return FSelectionPolygon->Y2 - 1;
  return FSelectionMask->Y2();
}

// ---- shapes ------------------------------------------------------------------------------------

void TVavevOdView::Select(int X1, int Y1, int X2, int Y2, TIESelOp Op)
{
  SelectEx(X1, Y1, X2, Y2, Op, false, false);
  if (Op == iespReplace) FSelectionMask->Empty();
  EndSelect();
  RepaintSelection();
}

// Builds the rectangle's outline without drawing it into the mask, which is left to EndSelect. The
// order is conversion to bitmap coordinates, ratio, shifting inside, sorting and clamping; the
// later steps rely on bitmap coordinates.
void TVavevOdView::SelectEx(int X1, int Y1, int X2, int Y2, TIESelOp Op, bool KeepSquare, bool KeepInside)
{
  if (X1 == X2 || Y1 == Y2) return;
  if (SelectionBase == iesbClientArea) {
    TIELayer* L = CurrentLayer();
    X1 = L->ConvXScr2Bmp(X1);
    Y1 = L->ConvYScr2Bmp(Y1);
    X2 = L->ConvXScr2Bmp(X2);
    Y2 = L->ConvYScr2Bmp(Y2);
  }
  FSelectionExists = true;
  ClearOrBreak(Op);
  if (Op == iespReplace) FSelectionMask->Empty();
  const int W = FIEBitmap->GetWidth(), H = FIEBitmap->GetHeight();
  const double r = FSelectionAspectRatio;
  if (KeepSquare && r == -1) {
    // Here -1 stands for a square: the height takes the signed width, so X from 10 to 40 with Y1 =
    // 5 gives Y2 = 35.
    Y2 = SatInt32(int64_t(X2) + Y1 - X1);
  } else if (r > 0) {
    // The height follows from the width: ratio 0.5, X from 10 to 110 and Y1 = 20 give Y2 = 70.
    Y2 = SatInt32(int64_t(SatInt32((double(X2) - X1) * r, TRound::HalfEven)) + Y1);
    // When the derived height passes the bottom, the width is solved back from the room left.
    // Continuing that example with H = 60, X2 becomes (60 - 20 - 1 + 5) / 0.5 = 88.
    if (Y2 >= H) X2 = SatInt32((double(H) - Y1 - 1 + X1 * r) / r, TRound::HalfEven);
    if (Y2 < 0) X2 = SatInt32((X1 * r - Y1) / r, TRound::HalfEven);
  }
  // From here on 64 bits are used, because the shifts below add differences of two ints.
  int64_t x1 = X1, y1 = Y1, x2 = X2, y2 = Y2;
  if (KeepInside) {
    // Shifts the rectangle instead of cutting it, so its size is kept: with W = 100, 80 to 120
    // becomes 59 to 99, and -10 to 30 becomes 0 to 40.
    if (x1 < 0) x2 -= x1, x1 = 0;
    if (y1 < 0) y2 -= y1, y1 = 0;
    if (x2 >= W) x1 -= x2 - W + 1, x2 = W - 1;
    if (y2 >= H) y1 -= y2 - H + 1, y2 = H - 1;
  }
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // The left and top stop one pixel short of the far border while the right and bottom may reach
  // it. With W = 100, a rectangle from 150 to 200 thus becomes 99 to 100 and keeps a width. The
  // max keeps the range valid for an empty image.
  X1 = ClampCoord(x1, 0, std::max(W - 1, 0));
  Y1 = ClampCoord(y1, 0, std::max(H - 1, 0));
  X2 = ClampCoord(x2, 0, W);
  Y2 = ClampCoord(y2, 0, H);
  // The order top left, top right, bottom right, bottom left matters: GetGripAt adds a point's
  // index to ieTopLeft to name the grip.
  AnimPolygonAddPtEx(FSelectionPolygon, X1, Y1);
  AnimPolygonAddPtEx(FSelectionPolygon, X2, Y1);
  AnimPolygonAddPtEx(FSelectionPolygon, X2, Y2);
  AnimPolygonAddPtEx(FSelectionPolygon, X1, Y2);
  ShowSelectionEx(true);
}

void TVavevOdView::SelectEllipse(int CX, int CY, int W, int H, TIESelOp Op)
{
  if (SelectionBase == iesbClientArea) {
    CX = CurrentLayer()->ConvXScr2Bmp(CX);
    CY = CurrentLayer()->ConvYScr2Bmp(CY);
    // W and H are lengths, not positions, so they are scaled by the zoom alone, without the
    // layer's offset: 50 screen pixels at 200 percent are 25 image pixels.
    W = SatInt32(W * 100.0 / FZoomX, TRound::Trunc);
    H = SatInt32(H * 100.0 / FZoomY, TRound::Trunc);
  }
  if (W <= 0 || H <= 0) return;
  FSelectionExists = true;
  ClearOrBreak(Op);
  const int rx = W / 2, ry = H / 2;
  // The points follow the radius only up to the image's size, as for the mouse's ellipse: a
  // larger ellipse adds no shape inside the image, only points (and time).
  const double lim = 2.0 * (double(FIEBitmap->GetWidth()) + FIEBitmap->GetHeight()) + 8;
  // About one point per four pixels of the smaller radius's circumference, and at least a
  // triangle. W = H = 100 gives a radius of 50, a circumference of 314 and 78 points.
  const int n = std::max(int(2 * std::numbers::pi * std::min<double>(std::min(rx, ry), lim)) / 4, 3);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    int x = SatInt32(CX + std::cos(a) * rx, TRound::HalfEven),
        y = SatInt32(CY + std::sin(a) * ry, TRound::HalfEven);
    ClampToImage(x, y);
    AnimPolygonAddPtEx(FSelectionPolygon, x, y);
  }
  if (Op == iespReplace) FSelectionMask->Empty();
  EndSelect();
  RepaintSelection();
  ShowSelectionEx(true);
}

// Traces the outline clockwise, starting on the left side just below the top left corner. The
// straight sides need no points of their own: they arise between the end of one corner and the
// start of the next.
void TVavevOdView::SelectRoundRect(int L, int T, int R, int B, int RW, int RH, TIESelOp Op)
{
  if (SelectionBase == iesbClientArea) {
    TIELayer* layer = CurrentLayer();
    L = layer->ConvXScr2Bmp(L);
    T = layer->ConvYScr2Bmp(T);
    R = layer->ConvXScr2Bmp(R);
    B = layer->ConvYScr2Bmp(B);
    // A corner of screen pixels at a small zoom may be more image pixels than an int holds.
    auto toImage = [](int V, double Zoom) {
      const double v = V * 100.0 / Zoom;
      return SatInt32(v, TRound::Trunc);
    };
    RW = toImage(RW, FZoomX);
    RH = toImage(RH, FZoomY);
  }
  FSelectionExists = true;
  ClearOrBreak(Op);
  auto add = [&](TPoint p) {
    int x = p.X, y = p.Y;
    ClampToImage(x, y);
    AnimPolygonAddPtEx(FSelectionPolygon, x, y);
  };
  if (RW <= 0 || RH <= 0) {
    // No rounding: the corners themselves.
    add(Point(L, T));
    add(Point(R, T));
    add(Point(R, B));
    add(Point(L, B));
  } else {
    // The product is formed in 64 bits before the cap, as two large int sizes would overflow.
    // Sizes of 10 by 10 ask for 100 points per corner.
    const int n = static_cast<int>(std::min<int64_t>(int64_t(RW) * RH, kMaxCornerPoints));
    std::vector<TPoint> c(static_cast<size_t>(n));
    // Each curve is computed from a vertical side to a horizontal one. Two of the four have to be
    // added backwards to keep the path clockwise; otherwise the outline would cross itself. The
    // buffer c is reused for each corner.
    auto corner = [&](TPoint p0, TPoint p1, TPoint p2, TPoint p3, bool reverse) {
      IEBezier2D4Controls(p0, p1, p2, p3, c.data(), n);
      if (reverse)
        for (int i = n - 1; i >= 0; --i)
          add(c[static_cast<size_t>(i)]);
      else
        for (const TPoint& p : c)
          add(p);
    };
    const int64_t l = L, t = T, r = R, b = B, rw = RW, rh = RH;
    // The sums of position and round size are made in 64 bits and cut to the int range only when
    // the point is formed.
    auto P = [](int64_t x, int64_t y) { return Point(SatInt32(x), SatInt32(y)); };
    add(P(l, t + rh));
    corner(P(l, t + rh), P(l, t), P(l + rw, t), P(l + rw, t), false);
    corner(P(r, t + rh), P(r, t), P(r, t), P(r - rw, t), true);
    corner(P(r, b - rh), P(r, b), P(r, b), P(r - rw, b), false);
    corner(P(l, b - rh), P(l, b), P(l, b), P(l + rw, b), true);
  }
  if (Op == iespReplace) FSelectionMask->Empty();
  EndSelect();
  RepaintSelection();
  ShowSelectionEx(true);
}

// The inclusive mode yields outline points that EndSelect draws into the mask like other shapes.
// The other two modes write the mask directly and add no points, so their result is visible in the
// mask alone. A start point outside the image changes nothing.
void TVavevOdView::SelectMagicWand(int X, int Y, TIESelOp Op)
{
  if (SelectionBase == iesbClientArea) {
    X = CurrentLayer()->ConvXScr2Bmp(X);
    Y = CurrentLayer()->ConvYScr2Bmp(Y);
  }
  if (X < 0 || Y < 0 || X >= FIEBitmap->GetWidth() || Y >= FIEBitmap->GetHeight()) return;
  switch (MagicWandMode) {
  case iewInclusive: {
    int count = 0;
    std::unique_ptr<TPoint[]> pts =
        _MakeMagicWandPoints(FIEBitmap, X, Y, MagicWandMaxFilter, MagicWandTolerance, count);
    if (count > 0) {
      FSelectionExists = true;
      if (Op == iespAdd && FSelectionPolygon->Count() > 0) {
        AnimPolygonAddBreak(FSelectionPolygon);
      } else {
        AnimPolygonClear(FSelectionPolygon);
        FSelectionMask->Empty();
      }
      for (int i = 0; i < count; ++i) {
        int x = pts[static_cast<size_t>(i)].X, y = pts[static_cast<size_t>(i)].Y;
        ClampToImage(x, y);
        AnimPolygonAddPtEx(FSelectionPolygon, x, y);
      }
      pts.reset();
      if (Op == iespReplace) FSelectionMask->Empty();
      EndSelect();
      ShowSelectionEx(true);
    }
    break;
  }
  case iewExclusive:
  case iewGlobal:
    if (Op == iespReplace) {
      AnimPolygonClear(FSelectionPolygon);
      FSelectionMask->Empty();
    }
    if (MagicWandMode == iewExclusive)
      _MakeMagicWandPointsEx(FIEBitmap, X, Y, MagicWandMaxFilter, MagicWandTolerance, FSelectionMask.get(),
                             FSelectionIntensity);
    else
      _MakeMagicWandPointsEx2(FIEBitmap, X, Y, MagicWandTolerance, FSelectionMask.get(), FSelectionIntensity);
    // No points were added in these modes, so whether a selection exists can be told only from the
    // mask.
    FSelectionExists = !FSelectionMask->IsEmpty();
    ShowSelectionEx(true);
    break;
  }
  RepaintSelection();
}

// Adopts a mask whose pixels were set from outside the shape builders: existence is taken from the
// mask, and the outline's points are not touched.
void TVavevOdView::SelectCustom()
{
  FSelectionExists = !FSelectionMask->IsEmpty();
  FSelectionPolygon->Animated = FSelectionOptions.Contains(iesoAnimated);
  ShowSelectionEx(true);
  RepaintSelection();
}

// Extends the outline only; the mask does not know the point until EndSelect is called. Screen
// positions are clamped to the image after conversion, whereas bitmap positions are stored as
// given.
void TVavevOdView::AddSelPointEx(int X, int Y)
{
  if (SelectionBase == iesbClientArea) {
    X = CurrentLayer()->ConvXScr2Bmp(X);
    Y = CurrentLayer()->ConvYScr2Bmp(Y);
    ClampToImage(X, Y);
  }
  AnimPolygonAddPtEx(FSelectionPolygon, X, Y);
  ShowSelectionEx(true);
}

void TVavevOdView::AddSelPoint(int X, int Y)
{
  AddSelPointEx(X, Y);
  RepaintSelection();
}

void TVavevOdView::AddSelBreakEx()
{
  if (FSelectionPolygon->Count() > 0) AnimPolygonAddBreak(FSelectionPolygon);
}

void TVavevOdView::AddSelBreak()
{
  AddSelBreakEx();
}

// Turns the finished outline, with all its parts, into mask pixels. It does not empty the mask
// first, so a caller that replaces a selection must do that before. If the mask is still empty
// afterwards, for instance because the shape encloses nothing, the outline is dropped too and no
// selection remains.
void TVavevOdView::EndSelect()
{
  if (FSelectionPolygon->Count() > 0)
    FSelectionMask->DrawPolygon(FSelectionIntensity, FSelectionPolygon->Points.data(),
                                FSelectionPolygon->Count());
  if (FSelectionMask->IsEmpty()) {
    FSelectionExists = false;
    AnimPolygonClear(FSelectionPolygon);
  }
}

void TVavevOdView::DeSelect()
{
  // Hiding clears the outline's Visible flag, which is why the shape builders end with
  // ShowSelectionEx.
  if (FSelectionExists) {
    FSelectionExists = false;
    HideSelectionEx(true);
  }
  AnimPolygonClear(FSelectionPolygon);
  FSelectionMask->Empty();
  // Running gestures are ended as well, so that a later mouse move does not go on extending an
  // outline that has just been cleared.
  FSelectionExists = FPolySelecting = FLassoSelecting = FRectSelecting = FCircleSelecting = false;
  FResizingGrip = ieNone;
  FMovingGrip = -1;
  FRubberLineShown = false;
  RestoreCursor();
  Update();
}

void TVavevOdView::InvertSelection()
{
  // The full state is brought up to date first, because the next test relies on it: the inverse of
  // a full mask is no selection at all.
  FSelectionMask->SyncFull();
  if (FSelectionMask->Full()) {
    DeSelect();
    return;
  }
  // The complement cannot be described by the old outline, so from here the selection is its mask
  // alone, and OutlineLeads answers false.
  AnimPolygonClear(FSelectionPolygon);
  ShowSelectionEx(true);
  FSelectionMask->Negative(FSelectionIntensity);
  RepaintSelection();
}

bool TVavevOdView::IsPointInsideSelection(int X, int Y)
{
  if (SelectionBase == iesbClientArea) {
    X = CurrentLayer()->ConvXScr2Bmp(X);
    Y = CurrentLayer()->ConvYScr2Bmp(Y);
  }
  return FSelectionMask->IsPointInside(X, Y);
}

// ---- mask depth, intensity, feather ------------------------------------------------------------

void TVavevOdView::SetSelectionMaskDepth(int Depth)
{
  if ((Depth != 1 && Depth != 8) || Depth == FSelectionMaskDepth) return;
  // The old selection is given up before the mask is allocated again in the other depth; its
  // pixels are not converted.
  if (FSelectionExists) DeSelect();
  FSelectionMaskDepth = Depth;
  try {
    FSelectionMask->AllocateBits(FIEBitmap->GetWidth(), FIEBitmap->GetHeight(), Depth);
  } catch (const Exception&) {
    // If the allocation throws, the mask is left without bits, while the new depth and its
    // matching intensity stay set.
    FSelectionMask->FreeBits();
  }
  FSelectionIntensity = Depth == 1 ? 1 : 255;
}

// New shapes use the value from now on, and an existing 8 bit selection is rewritten at once. Each
// nonzero pixel gets the same value, so the soft edge of a feathered selection becomes hard again.
void TVavevOdView::SetSelectionIntensity(int Value)
{
  FSelectionIntensity = Value;
  TIEMask* m = FSelectionMask.get();
  if (!FSelectionExists || m->BitsPerPixel() != 8 || m->IsEmpty()) return;
  const uint8_t v = static_cast<uint8_t>(Value);
  for (int y = m->Y1(); y <= m->Y2(); ++y) {
    auto* row = static_cast<uint8_t*>(m->GetScanLine(y));
    for (int x = m->X1(); x <= m->X2(); ++x)
      if (row[x]) row[x] = v;
  }
}

void TVavevOdView::MakeSelectionFeather(double Radius)
{
  TIEMask* m = FSelectionMask.get();
  // Written as !(Radius > 0), the test also turns away NaN. The upper limit keeps Radius * 5
  // within the int range.
  if (!FSelectionExists || m->BitsPerPixel() != 8 || m->IsEmpty() || !(Radius > 0) || Radius > 1e6) return;
  AnimPolygonClear(FSelectionPolygon);
  // The mask's rows seen as a gray image without a copy.
  TIEBitmap wrap;
  // The last row is handed over as the start of the memory, which relies on the mask storing its
  // rows bottom up. The blur then works directly on the mask's pixels.
  wrap.EncapsulateMemory(m->GetScanLine(m->Height() - 1), m->Width(), m->Height(), ie8g, false);
  // The blur spreads past the selected box, so the box is widened by five radii: a radius of 2
  // turns columns 40 to 59 into 30 to 69, cut at the mask's borders.
  const int r = std::max(Trunc(Radius * 5), 1);
  const bool full = m->Full();
  _IEGBlurRect8(&wrap, std::max(m->X1() - r, 0), std::max(m->Y1() - r, 0),
                std::min(m->X2() + r, m->Width() - 1), std::min(m->Y2() + r, m->Height() - 1), Radius);
  // The pixels were changed through the wrapper without the mask's knowledge, so its bounds have
  // to be brought up to date; the full flag read before the blur is then put back.
  m->SyncRect();
  m->SetFull(full);
  ShowSelectionEx(true);
  RepaintSelection();
}

// ---- moving and resizing -----------------------------------------------------------------------

int TVavevOdView::SelectMoveEx(int State, int DX, int DY)
{
  // For a rectangle just the four points are moved and the mask is marked outdated, which spares
  // shifting the bitmap at each step. Other shapes move their mask at once. Whoever ends the move
  // must redraw an outdated mask, as MoveSelection does.
  FMaskOutdated = FSelectionPolygon->IsRectangle();
  if (!FMaskOutdated) FSelectionMask->TranslateBitmap(DX, DY, FSelectionOptions.Contains(iesoCutBorders));
  if (DX == 0 && DY == 0) return State;
  AnimPolygonMove(FSelectionPolygon, DX, DY, FIEBitmap->GetWidth(), FIEBitmap->GetHeight(),
                  FSelectionOptions.Contains(iesoCutBorders));
  AniPolyFunc(this, true);
  return State;
}

void TVavevOdView::MoveSelection(int DX, int DY)
{
  SelectMoveEx(0, DX, DY);
  if (FMaskOutdated) {
    // The mask still holds the rectangle at its old place. Without emptying it, EndSelect would
    // draw the new place beside the old one.
    FSelectionMask->Empty();
    FMaskOutdated = false;
  }
  EndSelect();
}

TIEGrip TVavevOdView::GetGripAt(int X, int Y)
{
  TIEAnimatedPolygon* P = FSelectionPolygon;
  if (!P->Visible || !P->Sizeable || !P->IsRectangle() || FRectSelecting) return ieNone;
  TIELayer* L = CurrentLayer();
  // Corners are tested before sides, since a point near a corner also lies close to two sides.
  // With FGripSize = 5 the sensitive square is 11 screen pixels wide.
  for (int i = 0; i < 4; ++i) {
    const int cx = L->ConvXBmp2Scr(P->Points[static_cast<size_t>(i)].X);
    const int cy = L->ConvYBmp2Scr(P->Points[static_cast<size_t>(i)].Y);
    if (X >= cx - FGripSize && X <= cx + FGripSize && Y >= cy - FGripSize && Y <= cy + FGripSize)
      return static_cast<TIEGrip>(ieTopLeft + i);
  }
  const int x1 = L->ConvXBmp2Scr(P->X1), y1 = L->ConvYBmp2Scr(P->Y1);
  const int x2 = L->ConvXBmp2Scr(P->X2), y2 = L->ConvYBmp2Scr(P->Y2);
  // A side is hit at less than 3 screen pixels. In a very thin rectangle several sides may match,
  // and the order left, right, top, bottom decides.
  if (_DistPoint2Seg(X, Y, x1, y1, x1, y2) < 3.0) return ieLeftSide;
  if (_DistPoint2Seg(X, Y, x2, y1, x2, y2) < 3.0) return ieRightSide;
  if (_DistPoint2Seg(X, Y, x1, y1, x2, y1) < 3.0) return ieTopSide;
  if (_DistPoint2Seg(X, Y, x1, y2, x2, y2) < 3.0) return ieBottomSide;
  return ieNone;
}

TIEGrip TVavevOdView::GetResizingGrip(int X, int Y, TShiftState Shift)
{
  if (Shift & ssShift) return ieNone;
  return GetGripAt(X, Y);
}

// Returns 0 when the point is on selected mask pixels and moving is allowed, otherwise -1, the
// value that also means no move in FMovingGrip. Testing the mask makes holes and irregular shapes
// behave as they look.
int TVavevOdView::GetMovingGrip(int X, int Y, TShiftState Shift)
{
  if ((Shift & ssShift) || FSelectionMask->IsEmpty() || FRectSelecting || FPolySelecting || FCircleSelecting)
    return -1;
  if (FSelectionMask->IsPointInside(CurrentLayer()->ConvXScr2Bmp(X), CurrentLayer()->ConvYScr2Bmp(Y)))
    return FSelectionOptions.Contains(iesoMoveable) ? 0 : -1;
  return -1;
}

void TVavevOdView::SetSelectionGripStyle(TColor PenColor, TColor BrushColor, TBrushStyle BrushStyle, int Size,
                                         bool Extended)
{
  FGripPenColor = PenColor;
  FGripBrushColor = BrushColor;
  FGripBrushStyle = BrushStyle;
  // The size is half a grip's side: drawing and hit testing both extend it to either side of the
  // point.
  FGripSize = Size;
  FExtendedGrips = Extended;
}

// Moves the edges that belong to the grip to the pointer and rebuilds the rectangle. The returned
// grip can differ from the one passed in, so the caller should use it for the next step of the
// drag. The mask is not redrawn here.
TIEGrip TVavevOdView::SelectResizeEx(TIEGrip Grip, int X, int Y, bool KeepRatio)
{
  TIEAnimatedPolygon* P = FSelectionPolygon;
  if (!P->IsRectangle()) return Grip;
  int64_t x = CurrentLayer()->ConvXScr2Bmp(X), y = CurrentLayer()->ConvYScr2Bmp(Y);
  const int Wi = FIEBitmap->GetWidth(), Hi = FIEBitmap->GetHeight();
  const int32_t* B = FGripStartBox;
  TIEGrip g = Grip;
  double q = 1;
  if (KeepRatio) {
    const double h0 = double(B[3]) - B[1] + 1;
    if (h0 == 0) return Grip;
    // q is width per height, the reciprocal of the ratio property. The start box is counted with
    // its last pixel included: 10, 20, 49, 39 is 40 by 20, so q is 2.
    q = FSelectionAspectRatio > 0 ? 1 / FSelectionAspectRatio : (double(B[2]) - B[0] + 1) / h0;
    if (!(q > 0) || !std::isfinite(q)) return Grip;
    // Each loop moves the free coordinate until the derived one is inside; bounded by the image.
    auto Y_ = [&](double v) { return static_cast<int64_t>(SatInt32(v, TRound::HalfEven)); };
    switch (Grip) {
    case ieTopLeft:
    case ieLeftSide:
      // With a fixed ratio a side cannot move alone, so it is treated as a corner and the other
      // coordinate is derived.
      g = ieTopLeft;
      // With the start box 10, 20, 49, 39 and q = 2, x = 20 gives y = 40 + (20 - 50) / 2 = 25, a
      // box of 30 by 15.
      y = Y_(B[3] + 1 + (x - B[2] - 1) / q);
      for (int guard = 0; y < 0 && guard <= Wi + Hi; ++guard)
        ++x, y = Y_(B[3] + 1 + (x - B[2] - 1) / q);
      break;
    case ieTopRight:
      y = Y_(B[3] + (B[0] - x - 1) / q);
      for (int guard = 0; y < 0 && guard <= Wi + Hi; ++guard)
        --x, y = Y_(B[3] + (B[0] - x - 1) / q);
      break;
    case ieBottomRight:
    case ieRightSide:
      g = ieBottomRight;
      y = Y_(B[1] + (x - B[0] + 1) / q - 1);
      break;
    case ieBottomLeft:
      y = Y_(B[1] + 1 + (B[2] - x + 1) / q);
      for (int guard = 0; y > Hi && guard <= Wi + Hi; ++guard)
        ++x, y = Y_(B[1] + 1 + (B[2] - x + 1) / q);
      break;
    case ieTopSide:
      g = ieTopLeft;
      x = Y_(B[2] + 1 + q * (y - B[3] - 1));
      for (int guard = 0; x < 0 && guard <= Wi + Hi; ++guard)
        ++y, x = Y_(B[2] + 1 + q * (y - B[3] - 1));
      break;
    case ieBottomSide:
      g = ieBottomRight;
      x = Y_(B[0] - 1 + q * (y - B[1] + 1));
      for (int guard = 0; x > Wi && guard <= Wi + Hi; ++guard)
        --y, x = Y_(B[0] - 1 + q * (y - B[1] + 1));
      break;
    default:
      break;
    }
  }
  // The pointer names a pixel, but right and bottom edges are exclusive: dragging to column 69
  // puts the edge at 70.
  if (g == ieTopRight || g == ieBottomRight || g == ieRightSide) ++x;
  if (g == ieBottomRight || g == ieBottomLeft || g == ieBottomSide) ++y;
  int64_t X1 = P->X1, Y1 = P->Y1, X2 = P->X2, Y2 = P->Y2;
  // Only edges belonging to the grip change. One that would land on the opposite edge is moved one
  // pixel away, so the rectangle never loses its width or height at this step.
  if (g == ieTopLeft || g == ieBottomLeft || g == ieLeftSide) X1 = x == X2 ? x - 1 : x;
  if (g == ieTopRight || g == ieBottomRight || g == ieRightSide) X2 = x == X1 ? x + 1 : x;
  if (g == ieTopLeft || g == ieTopRight || g == ieTopSide) Y1 = y == Y2 ? y - 1 : y;
  if (g == ieBottomRight || g == ieBottomLeft || g == ieBottomSide) Y2 = y == Y1 ? y + 1 : y;
  TIEGrip result = g;
  // The dragged edge has passed the opposite one, so the grip is mirrored to stay under the
  // pointer. Crossing both ways applies this and the vertical case in turn: top left becomes top
  // right, then bottom right.
  if (X2 < X1) {
    switch (result) {
    case ieTopLeft:
      result = ieTopRight;
      break;
    case ieTopRight:
      result = ieTopLeft;
      break;
    case ieBottomLeft:
      result = ieBottomRight;
      break;
    case ieBottomRight:
      result = ieBottomLeft;
      break;
    case ieLeftSide:
      result = ieRightSide;
      break;
    case ieRightSide:
      result = ieLeftSide;
      break;
    default:
      break;
    }
  }
  if (Y2 < Y1) {
    switch (result) {
    case ieTopRight:
      result = ieBottomRight;
      break;
    case ieBottomRight:
      result = ieTopRight;
      break;
    case ieTopLeft:
      result = ieBottomLeft;
      break;
    case ieBottomLeft:
      result = ieTopLeft;
      break;
    case ieTopSide:
      result = ieBottomSide;
      break;
    case ieBottomSide:
      result = ieTopSide;
      break;
    default:
      break;
    }
  }
  P->Clear();
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  // Where an edge leaves the image, the other dimension is recomputed from the room available to
  // keep the ratio. One case is handled per call, the first that matches; the clamping below deals
  // with what remains.
  if (KeepRatio) {
    const double c = 1 / q;
    if (Y2 >= Hi)
      X2 = SatInt32((c * X1 + Hi - Y1 - 1) / c, TRound::HalfEven);
    else if (Y1 < 0)
      X1 = SatInt32((c * X2 - Y2) / c, TRound::HalfEven);
    else if (X2 >= Wi)
      Y2 = SatInt32(c * (Wi - X1 - 1) + Y1, TRound::HalfEven);
    else if (X1 < 0)
      Y1 = SatInt32(Y2 - c * X2, TRound::HalfEven);
  }
  X1 = std::clamp<int64_t>(X1, 0, Wi);
  X2 = std::clamp<int64_t>(X2, 0, Wi);
  Y1 = std::clamp<int64_t>(Y1, 0, Hi);
  Y2 = std::clamp<int64_t>(Y2, 0, Hi);
  // The ratio step can push an edge past its partner, so the edges are sorted again before the
  // points are added in the corner order that GetGripAt needs.
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  AnimPolygonAddPtEx(P, int(X1), int(Y1));
  AnimPolygonAddPtEx(P, int(X2), int(Y1));
  AnimPolygonAddPtEx(P, int(X2), int(Y2));
  AnimPolygonAddPtEx(P, int(X1), int(Y2));
  ShowSelectionEx(true);
  return result;
}

// ---- zoom to the selection -------------------------------------------------------------------

void TVavevOdView::ZoomSelection(bool MaintainAspectRatio)
{
  if (!FSelectionExists) return;
  // The bounds must be read before DeSelect, which empties both the outline and the mask they come
  // from.
  const int sx1 = SelX1(), sy1 = SelY1();
  const int w = SelX2() - sx1 + 1, h = SelY2() - sy1 + 1;
  if (sx1 < 0 || sy1 < 0 || w < 2 || h < 2) return;
  DeSelect();
  // Changing the zoom may end the view's life, so the token is checked after each zoom change
  // before members are used again.
  const auto life = Life();
  if (MaintainAspectRatio) {
    // The smaller factor makes the whole selection fit: a view of 800 by 600 and a selection of
    // 200 by 100 give 400 and 600 percent, so 400 is used.
    SetZoom(std::min(Width() / (w / 100.0), Height() / (h / 100.0)));
  } else {
    SetZoomX(Width() / (w / 100.0));
    if (life.expired()) return;
    SetZoomY(Height() / (h / 100.0));
  }
  if (life.expired()) return;
  const double fx = FZoomX / 100, fy = FZoomY / 100;
  // The scroll position is the selection's scaled corner less half of the spare room, which
  // centres it: sx1 = 100, w = 200, a factor of 4 and a client width of 1000 give 400 - 100 = 300.
  SetViewXY(Trunc(sx1 * fx) - (ClientWidth() - Trunc(w * fx)) / 2,
            Trunc(sy1 * fy) - (ClientHeight() - Trunc(h * fy)) / 2);
}

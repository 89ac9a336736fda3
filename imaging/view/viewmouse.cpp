// Mouse and keys of TVavevOdView: the press starts a gesture by MouseInteract (zoom click,
// scroll drag, rectangle, ellipse, polygon, lasso, zoom rectangle, magic wand, moving or
// resizing the selection, moving or resizing a layer), each move acts in the state it finds, and
// the release ends every gesture but an open polygon, which a double click closes. Handlers see
// SelectionBase forced to client coordinates; the events show the user's value.
//
// Alt makes rectangles square, snaps polygon edges and keeps ratios, but many window managers
// take Alt+drag for themselves: Ctrl does the same here, and AltKeyAlways makes it permanent.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "imaging/core/ieutils.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/trayicon.h"

namespace {
// Percentages in rising order, which both searches in MouseUp rely on: zooming in takes the first
// step above the current zoom and zooming out the last one below it. At 30, a left click gives 33
// and a right click 25.
constexpr double kZoomSteps[] = {2, 5, 10, 25, 33, 50, 75, 100};
constexpr TCursor kCursorHand = 1782, kCursorMove = 1790, kCursorHourGlass = -11;

// Opposite grips share a cursor. The layer tools pass the plain number from FindLayerGrip, so
// those numbers have to agree with the ie constants used here.
TCursor GripCursor(int Grip)
{
  switch (Grip) {
  case ieTopLeft:
  case ieBottomRight:
    return 1786;
  case ieTopRight:
  case ieBottomLeft:
    return 1788;
  case ieLeftSide:
  case ieRightSide:
    return 1789;
  default:
    return 1787;
  }
}
} // namespace

// Puts the user's SelectionBase back when a handler ends, unless the view went with it.
struct TVavevOdView::TSelectionBaseScope
{
  TVavevOdView* View;
  std::weak_ptr<bool> Life;
  // The user's value is kept in the view, not in the scope, so scopes must not be nested: an inner
  // one would save iesbClientArea as if it were the user's choice.
  explicit TSelectionBaseScope(TVavevOdView* V) : View(V), Life(V->FLife)
  {
    View->FSavedSelectionBase = View->SelectionBase;
    View->SelectionBase = iesbClientArea;
  }
  ~TSelectionBaseScope()
  {
    if (!Life.expired()) View->SelectionBase = View->FSavedSelectionBase;
  }
};

// Brings a client position into the current layer's box, both far edges widened by one pixel so
// that a drag can take in the last column and row. With a box from 10 to 109, an X of 500 becomes
// 110 and an X of 3 becomes 10.
TPoint TVavevOdView::LimitedPoint(int X, int Y)
{
  TIELayer* L = CurrentLayer();
  TRect r = L->ClientAreaBox;
  if (r.Right <= r.Left || r.Bottom <= r.Top) {
    // Not painted yet: the layer's place from the layout.
    r = Rect(L->ConvXBmp2Scr(0), L->ConvYBmp2Scr(0), L->ConvXBmp2Scr(L->Bitmap()->GetWidth()),
             L->ConvYBmp2Scr(L->Bitmap()->GetHeight()));
  }
  // One past the far edge, which may be the end of the int range.
  auto past = [](int Edge) { return Edge == INT32_MAX ? Edge : Edge + 1; };
  // std::clamp needs its low bound not above its high one; the std::max keeps that true for a box
  // whose far edge lies before its near one.
  return Point(std::clamp(X, r.Left, std::max(r.Left, past(r.Right))),
               std::clamp(Y, r.Top, std::max(r.Top, past(r.Bottom))));
}

// Settles which tools may be on together. The first newly switched on tool in the chain below
// decides what may stay beside it, and the rest of Value is masked off. With zoom and select on,
// adding scroll leaves zoom and scroll, because select is not in the set that scroll keeps.
void TVavevOdView::SetMouseInteract(TIEMouseInteract Value)
{
  if (Value == FMouseInteract) return;
  // An open polygon outlives the release of the button, so a change of tool has to close it here
  // much as a double click would; otherwise FPolySelecting would stay set under a tool that does
  // not expect it.
  if (FPolySelecting && FMouseInteract.Contains(miSelectPolygon)) {
    AnimPolygonRemoveLastPoint(FSelectionPolygon);
    FSelectionMask->Empty();
    EndSelect();
    FPolySelecting = false;
    FRubberLineShown = false;
    Invalidate();
  }
  // Only tools that were off before count as new. A call that merely switches tools off matches
  // none of these tests and, unless a layer tool is in Value, keeps the whole of Value.
  auto isNew = [&](TIEMouseInteractItems i) { return Value.Contains(i) && !FMouseInteract.Contains(i); };
  TIEMouseInteract keep;
  if (isNew(miScroll))
    keep = {miZoom, miScroll};
  else if (isNew(miSelect))
    keep = {miZoom, miSelect};
  else if (isNew(miSelectPolygon))
    keep = {miSelectPolygon};
  else if (isNew(miSelectCircle))
    keep = {miZoom, miSelectCircle};
  else if (isNew(miSelectLasso))
    keep = {miZoom, miSelectLasso};
  else if (isNew(miSelectZoom))
    keep = {miZoom, miSelectZoom};
  else if (isNew(miZoom))
    keep = {miZoom, miScroll, miSelect, miSelectCircle, miSelectZoom, miSelectLasso};
  else if (isNew(miSelectMagicWand))
    keep = {miSelectMagicWand};
  else if (Value.Contains(miMoveLayers) || Value.Contains(miResizeLayers))
    keep = {miMoveLayers, miResizeLayers};
  else
    keep.Bits = 0xFFFF;
  FMouseInteract = Value & keep;
  // The current layer's box and grips show for the layer tools.
  FBackBufferDirty = true;
  Invalidate();
}

// ---- press ---------------------------------------------------------------------------------------

void TVavevOdView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  // Event handlers may free the view. The weak reference outlives it, so after a call that can run
  // a handler the code tests it and returns before touching a member. The same pattern runs
  // through the other handlers.
  const auto life = Life();
  TIEView::MouseDown(Button, Shift, X, Y);
  if (life.expired()) return;
  FLastShift = Shift;
  if (Parent() && Parent()->Showing() && Showing() && Enabled()) SetFocus();
  FSavedZoomFilter = FZoomFilter;
  FZoomFilterSaved = true;
  // A right press while the left button is held must not overwrite the start point and view origin
  // of the gesture already running.
  if (Button == mbRight && (Shift & ssLeft)) return;
  if (Button != mbLeft && !FMouseInteract.Contains(miZoom)) return;
  FMouseCaptured = true;
  if (!FMouseInteract.Contains(miScroll) && DelayZoomFilter) FZoomFilter = rfNone;
  TSelectionBaseScope scope(this);
  const TPoint lp = LimitedPoint(X, Y);
  // Two sets of positions are kept: the raw ones serve layer moves and resizes, which may leave
  // the current layer's box, and the limited ones serve the selection tools.
  FPrevRawMouseX = X, FPrevRawMouseY = Y;
  FPrevMouseX = FMouseDownX = FLastMouseX = lp.X;
  FPrevMouseY = FMouseDownY = FLastMouseY = lp.Y;
  FMouseDownViewX = FViewX, FMouseDownViewY = FViewY;
  // Lets a Shift drag tell its own preview from older outlines. With 5 points at the press, a
  // count above 5 at a later move means the last shape came from this drag and is to be replaced.
  FMouseDownPolyCount = FSelectionPolygon->Count();
  if (Button == mbLeft) StartLeftGesture(Shift, X, Y, lp);
  if (life.expired()) return;
  if (Button == mbLeft && FMouseInteract.Contains(miScroll) && RequiresScrollBars())
    SetTempCursor(kCursorHand);
}

// Picks one tool in a fixed order and records the gesture in flags and grips, which MoveCaptured
// and EndLeftGesture then read. Scrolling needs no flag: MoveCaptured tests that tool directly,
// from the view origin stored by MouseDown.
void TVavevOdView::StartLeftGesture(TShiftState Shift, int X, int Y, TPoint lp)
{
  const auto life = Life();
  TIEAnimatedPolygon* P = FSelectionPolygon;
  // A copy, because the handlers called below may change FMouseInteract while this press is still
  // being worked out.
  const TIEMouseInteract mi = FMouseInteract;
  if (mi.Contains(miSelectPolygon) || mi.Contains(miSelectLasso)) {
    DoBeforeSelectionChange();
    if (life.expired()) return;
    // A press on the existing selection starts a move instead of a new outline; -1 means that no
    // part of it was hit.
    FMovingGrip = GetMovingGrip(lp.X, lp.Y, Shift);
    if (FMovingGrip != -1) return;
    int x = lp.X, y = lp.Y;
    // The snap is measured from the previous point, so it needs one: a break at the end only
    // separates two outlines and has no position to measure from. Points are held in bitmap
    // coordinates and converted to client pixels for the comparison.
    if (AltHeld(Shift) && P->Count() > 0 && !IEIsBreak(P->Points.back())) {
      TIELayer* L = CurrentLayer();
      _CastPolySelCC(L->ConvXBmp2Scr(P->Points.back().X), L->ConvYBmp2Scr(P->Points.back().Y), x, y);
    }
    // Only the first press of an outline decides about the older selection: Shift keeps it and
    // adds a break, otherwise it goes. Later presses just add corners.
    if (!FPolySelecting) {
      if (ShiftAdds(Shift))
        AddSelBreak();
      else
        DeSelect();
    }
    AddSelPointEx(x, y);
    // Set for the lasso as well as the polygon. FLassoSelecting tells them apart: a lasso ends
    // with the release, while a polygon stays open between presses.
    FPolySelecting = true;
    FLassoSelecting = mi.Contains(miSelectLasso);
    FLastMouseX = x, FLastMouseY = y;
    DoSelectionChanging();
  } else if (mi.Contains(miSelect)) {
    DoBeforeSelectionChange();
    if (life.expired()) return;
    FResizingGrip = GetResizingGrip(X, Y, Shift);
    if (FResizingGrip == ieNone) FMovingGrip = GetMovingGrip(X, Y, Shift);
    if (FResizingGrip == ieNone && FMovingGrip == -1) {
      FRectSelecting = true;
      // A ratio of 0 means a fixed size, so the press alone already places a whole rectangle and
      // no drag is needed.
      if (FSelectionAspectRatio == 0) MouseSelectRectangle(lp.X, lp.Y, Shift);
      if (life.expired()) return;
      DoSelectionChanging();
    } else {
      FGripStartBox[0] = P->X1, FGripStartBox[1] = P->Y1, FGripStartBox[2] = P->X2, FGripStartBox[3] = P->Y2;
    }
  } else if (mi.Contains(miSelectZoom)) {
    FRectSelecting = true;
    DoSelectionChanging();
    if (life.expired()) return;
    // The zoom rectangle is drawn through the selection itself, so the user's selection is put
    // aside here and brought back by EndLeftGesture.
    SaveSelection();
  } else if (mi.Contains(miSelectCircle)) {
    DoBeforeSelectionChange();
    if (life.expired()) return;
    FMovingGrip = GetMovingGrip(lp.X, lp.Y, Shift);
    if (FMovingGrip != -1) return;
    FCircleSelecting = true;
    P->Visible = true;
    if (FSelectionAspectRatio == 0) MouseSelectCircle(lp.X, lp.Y, Shift);
    if (life.expired()) return;
    DoSelectionChanging();
  } else if (mi.Contains(miSelectMagicWand)) {
    DoBeforeSelectionChange();
    if (life.expired()) return;
    FMovingGrip = GetMovingGrip(lp.X, lp.Y, Shift);
  } else if (mi.Contains(miMoveLayers) || mi.Contains(miResizeLayers)) {
    // Grip 0 means none. A grip takes precedence over moving, so a press on the edge of the
    // current layer resizes it even when both layer tools are on.
    FLayerGrip = mi.Contains(miResizeLayers) ? static_cast<uint8_t>(FindLayerGrip(X, Y)) : 0;
    if (FLayerGrip) {
      FLayerStartRect = CurrentLayer()->ClientAreaBox;
    } else if (mi.Contains(miMoveLayers)) {
      FMovingLayer = FindLayerAt(X, Y);
      // The object is remembered beside its index because handlers may change the list of layers;
      // later code asks FindMovingLayer before it reaches into FLayers by that index again.
      FMovingLayerObj = FMovingLayer >= 0 ? FLayers[static_cast<size_t>(FMovingLayer)].get() : nullptr;
      if (FMovingLayer >= 0) {
        SetLayersCurrent(FMovingLayer);
        DoLayerNotify(FMovingLayer, ielSelected);
        if (life.expired()) return;
        if (FindMovingLayer() >= 0 && !FLayers[static_cast<size_t>(FMovingLayer)]->Locked)
          SetTempCursor(kCursorMove);
      }
    }
  }
}

// ---- move ----------------------------------------------------------------------------------------

void TVavevOdView::MouseMove(TShiftState Shift, int X, int Y)
{
  const auto life = Life();
  TIEView::MouseMove(Shift, X, Y);
  if (life.expired()) return;
  TSelectionBaseScope scope(this);
  TPoint lp = LimitedPoint(X, Y);
  TIELayer* L = CurrentLayer();
  bool keepLast = false;
  // Both conditions are needed: the capture flag without a button held is treated as plain
  // hovering, which only updates the cursor or an open polygon.
  if (FMouseCaptured && (Shift & (ssLeft | ssRight | ssMiddle))) {
    MoveCaptured(Shift, X, Y, lp);
  } else if (!FPolySelecting || FLassoSelecting) {
    const TIEMouseInteract mi = FMouseInteract;
    if (mi.Contains(miSelect) || mi.Contains(miSelectPolygon) || mi.Contains(miSelectCircle) ||
        mi.Contains(miSelectMagicWand) || mi.Contains(miSelectLasso)) {
      const TIEGrip g = GetResizingGrip(X, Y, Shift);
      DoMouseInResizingGrip(g);
      if (life.expired()) return;
      if (g != ieNone)
        SetTempCursor(GripCursor(g));
      else if (GetMovingGrip(X, Y, Shift) >= 0)
        SetTempCursor(kCursorMove);
      else
        RestoreCursor();
    } else if (mi.Contains(miMoveLayers) || mi.Contains(miResizeLayers)) {
      const int grip = mi.Contains(miResizeLayers) && !L->Locked ? FindLayerGrip(X, Y) : 0;
      const int layer = FindLayerAt(X, Y);
      if (grip)
        SetTempCursor(GripCursor(grip));
      else if (mi.Contains(miMoveLayers) && layer >= 0 && !FLayers[static_cast<size_t>(layer)]->Locked)
        SetTempCursor(kCursorMove);
      else
        RestoreCursor();
    }
  } else {
    // An open polygon: the rubber line follows the mouse.
    TIEAnimatedPolygon* P = FSelectionPolygon;
    // The snap changes lp itself, so the positions stored further down are those of the snapped
    // point.
    if (AltHeld(Shift) && P->Count() > 0 && !IEIsBreak(P->Points.back()))
      _CastPolySelCC(L->ConvXBmp2Scr(P->Points.back().X), L->ConvYBmp2Scr(P->Points.back().Y), lp.X, lp.Y);
    FLastMouseX = lp.X, FLastMouseY = lp.Y;
    keepLast = true;
    FRubberLineShown = true;
    Invalidate();
    DoSelectionChanging();
    if (life.expired()) return;
  }
  if (life.expired()) return;
  // Fetched again, since a handler called above may have changed the current layer.
  L = CurrentLayer();
  if (FSelectionMask->IsPointInside(L->ConvXScr2Bmp(lp.X), L->ConvYScr2Bmp(lp.Y))) {
    DoMouseInSel();
    if (life.expired()) return;
  }
  if (!keepLast) FLastMouseX = lp.X, FLastMouseY = lp.Y;
  // Stored at the end because MoveCaptured measures the step of this move from the previous
  // positions.
  FPrevMouseX = lp.X, FPrevMouseY = lp.Y;
  FPrevRawMouseX = X, FPrevRawMouseY = Y;
}

// Carries on the gesture that the press recorded. Branches that may scroll the view call
// MouseMoveScroll first; it shifts the remembered positions, so steps and shapes worked out
// afterwards still refer to the same image points.
void TVavevOdView::MoveCaptured(TShiftState Shift, int X, int Y, TPoint lp)
{
  const auto life = Life();
  TIELayer* L = CurrentLayer();
  if (FMouseInteract.Contains(miScroll)) {
    // Counted from the press and not from the last move, so rounding does not pile up. With the
    // view at 100 at the press, a rate of 1 and the pointer 30 pixels to the right, the view goes
    // to 70.
    SetViewXY(FMouseDownViewX - Trunc((X - FMouseDownX) * MouseScrollRate),
              FMouseDownViewY - Trunc((Y - FMouseDownY) * MouseScrollRate));
  } else if (FResizingGrip != ieNone) {
    MouseMoveScroll();
    // The returned grip replaces the current one, so the next move goes on with whichever grip
    // SelectResizeEx reports.
    FResizingGrip = SelectResizeEx(FResizingGrip, lp.X, lp.Y, AltHeld(Shift) || FSelectionAspectRatio > 0);
    DoSelectionChanging();
  } else if (FMovingGrip >= 0) {
    if (FSelectionOptions.Contains(iesoCanScroll)) MouseMoveScroll();
    // Both ends are converted before subtracting, so the steps of a slow drag add up to the full
    // distance. Converting the difference could round each one-pixel step to nothing at a high
    // zoom.
    const int dx = L->ConvXScr2Bmp(lp.X) - L->ConvXScr2Bmp(FPrevMouseX);
    const int dy = L->ConvYScr2Bmp(lp.Y) - L->ConvYScr2Bmp(FPrevMouseY);
    FMovingGrip = SelectMoveEx(FMovingGrip, dx, dy);
    DoSelectionChanging();
  } else if (FRectSelecting) {
    MouseSelectRectangle(lp.X, lp.Y, Shift);
  } else if (FPolySelecting) {
    MouseMoveScroll();
    AnimPolygonAddPtEx(FSelectionPolygon, L->ConvXScr2Bmp(lp.X), L->ConvYScr2Bmp(lp.Y));
    AniPolyFunc(this, true);
    DoSelectionChanging();
  } else if (FCircleSelecting) {
    MouseSelectCircle(lp.X, lp.Y, Shift);
  } else if (FMovingLayerObj && FindMovingLayer() >= 0) {
    TIELayer* M = FLayers[static_cast<size_t>(FMovingLayer)].get();
    if (M->Locked) return;
    MouseMoveScroll();
    if (FindMovingLayer() < 0) // a scroll handler removed it
      return;
    // Positions may come from a file at the ends of the range: they stop there.
    auto step = [](int32_t Pos, int64_t D) { return SatInt32(Pos + D); };
    // Raw positions are used because limited ones would stop at the edge of the current layer's
    // box. The subtraction is done in 64 bits, and the sum is then held to the int range.
    M->PosX = step(M->PosX, int64_t(XScr2Bmp(X)) - XScr2Bmp(FPrevRawMouseX));
    M->PosY = step(M->PosY, int64_t(YScr2Bmp(Y)) - YScr2Bmp(FPrevRawMouseY));
    Update();
    DoLayerNotify(FMovingLayer, ielMoving);
  } else if (FLayerGrip != 0 && !L->Locked) {
    MouseMoveScroll();
    MouseResizeLayer(X, Y, AltHeld(Shift));
    Update();
    if (!life.expired()) DoLayerNotify(FLayersCurrent, ielResizing);
  }
}

// ---- release -------------------------------------------------------------------------------------

void TVavevOdView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  const auto life = Life();
  TIEView::MouseUp(Button, Shift, X, Y);
  if (life.expired()) return;
  FMouseCaptured = false;
  TSelectionBaseScope scope(this);
  const TPoint lp = LimitedPoint(X, Y);
  bool changed = false;
  // The raw release point is compared with the limited press point, so a click outside the layer
  // does not zoom: with a right limit of 101, a click at 150 was stored as 101 and does not match.
  if (FMouseInteract.Contains(miZoom) && X == FMouseDownX && Y == FMouseDownY && !IsEmpty() &&
      (Button == mbLeft || Button == mbRight)) {
    double z;
    if (Button == mbLeft) {
      if (FMouseInteract.Contains(miScroll)) RestoreCursor();
      // From 100 up the zoom moves by whole hundreds, below that by the table: 100 goes to 200, 50
      // to 75.
      z = FZoomX + 100;
      if (FZoomX < 100)
        for (double s : kZoomSteps)
          if (s > FZoomX) {
            z = s;
            break;
          }
      if (!DoZoomIn(z)) return;
    } else {
      z = FZoomX - 100;
      // Below 200 the table takes over, as subtracting 100 would leave less than 100 or even
      // nothing: 150 goes to 100 and 30 to 25. A zoom of 2 or less gives 2, while 250 goes to 150.
      if (FZoomX < 200) {
        z = 2;
        for (double s : kZoomSteps)
          if (s < FZoomX) z = s;
      }
      if (!DoZoomOut(z)) return;
    }
    if (z != FZoomX || z != FZoomY) ZoomAt(X, Y, z, false);
    if (life.expired()) return;
    FPolySelecting = false;
    FRubberLineShown = false;
  } else if (Button == mbLeft) {
    changed = EndLeftGesture(Shift, X, Y, lp);
    if (life.expired()) return;
  }
  if (Button == mbLeft) {
    if (FMaskOutdated) {
      FSelectionMask->Empty();
      EndSelect();
      FMaskOutdated = false;
      Invalidate();
    }
    if (FMovingLayerObj && FindMovingLayer() >= 0) {
      // The index is copied and the gesture cleared before the event, so the handler of ielMoved
      // finds the move already finished.
      const int moved = FMovingLayer;
      FMovingLayer = -1;
      FMovingLayerObj = nullptr;
      RestoreCursor();
      DoLayerNotify(moved, ielMoved);
      if (life.expired()) return;
    }
    if (FLayerGrip) {
      FLayerGrip = 0;
      DoLayerNotify(FLayersCurrent, ielResized);
      if (life.expired()) return;
      Update();
    }
    FMovingGrip = -1;
    FResizingGrip = ieNone;
    // FPolySelecting is left out on purpose of this reset: an open polygon has to survive the
    // release between two of its corners.
    FRectSelecting = FCircleSelecting = FLassoSelecting = false;
    if (changed) {
      DoSelectionChange();
      if (life.expired()) return;
    }
  }
  // Only a release that ends a press puts the filter back: a stray one has nothing saved.
  if (FZoomFilterSaved) FZoomFilter = FSavedZoomFilter;
  FZoomFilterSaved = false;
}

// Finishes the gesture of the active tool and returns whether the selection changed. MouseUp
// raises the change event from that result, after it has cleared the gesture's flags, so the event
// is not raised here.
bool TVavevOdView::EndLeftGesture(TShiftState Shift, int X, int Y, TPoint lp)
{
  const auto life = Life();
  const TIEMouseInteract mi = FMouseInteract;
  // Both points are limited, so a press and release beyond the same edge count as a click: with a
  // right limit of 101, X positions 150 and 180 both become 101.
  const bool click = FMouseDownX == lp.X && FMouseDownY == lp.Y;
  bool changed = false;
  auto fillOutline = [&] {
    // With Shift the mask keeps its earlier contents, so the new outline is added to them; without
    // it the outline replaces them.
    if (!ShiftAdds(Shift)) FSelectionMask->Empty();
    EndSelect();
  };
  if (mi.Contains(miScroll) && RequiresScrollBars()) {
    SetViewXY(FMouseDownViewX - Trunc((X - FMouseDownX) * MouseScrollRate),
              FMouseDownViewY - Trunc((Y - FMouseDownY) * MouseScrollRate));
    if (life.expired()) return false;
    RestoreCursor();
  } else if (mi.Contains(miSelectZoom)) {
    // The rectangle must be used before RestoreSelection overwrites it. The user's selection comes
    // back as it was, so no change is reported.
    ZoomSelection(ZoomSelectionAspect);
    if (life.expired()) return false;
    FRectSelecting = false;
    RestoreSelection();
  } else if (mi.Contains(miSelect)) {
    // A fixed-size rectangle passes this test although the mouse did not move:
    // MouseSelectRectangle has shifted the press point to the corner, for example from 200 to 150
    // with a half width of 50, so it no longer equals the release point.
    if (click && FResizingGrip == ieNone && FMovingGrip == -1) {
      DeSelect();
    } else {
      if (FRectSelecting || FResizingGrip != ieNone) fillOutline();
      FRectSelecting = false;
      FResizingGrip = ieNone;
      FMovingGrip = -1;
      Update();
    }
    changed = true;
  } else if (mi.Contains(miSelectCircle)) {
    // The ratio has to be tested here because a fixed-size ellipse keeps the press point at the
    // pointer: press and release coincide, and without the test the ellipse just placed would be
    // removed.
    if (click && FSelectionAspectRatio != 0) {
      DeSelect();
    } else {
      if (FCircleSelecting) fillOutline();
      FCircleSelecting = false;
      FMovingGrip = -1;
      changed = true;
      Update();
    }
  } else if (mi.Contains(miSelectLasso)) {
    if (click) {
      DeSelect();
    } else {
      if (FLassoSelecting) fillOutline();
      FLassoSelecting = FPolySelecting = false;
      FMovingGrip = -1;
      changed = true;
      Update();
    }
  } else if (mi.Contains(miSelectPolygon)) {
    // The release ends only a move of the selection. An outline being drawn stays open for its
    // next corner.
    if (FMovingGrip >= 0) {
      FMovingGrip = -1;
      changed = true;
    }
    Update();
  } else if (mi.Contains(miSelectMagicWand)) {
    // The wand selects at the release, since a press on the selection may turn out to be a drag
    // that moves it.
    if (FMovingGrip >= 0) {
      FMovingGrip = -1;
    } else {
      SetTempCursor(kCursorHourGlass);
      SelectMagicWand(X, Y, ShiftAdds(Shift) ? iespAdd : iespReplace);
      if (life.expired()) return false;
      RestoreCursor();
    }
    changed = true;
    Update();
  }
  return changed;
}

// ---- double click and keys -----------------------------------------------------------------------

void TVavevOdView::DblClick()
{
  const auto life = Life();
  TIEView::DblClick();
  // A double click brings no shift state of its own, so the one stored by the last MouseDown is
  // used.
  if (!life.expired()) DoDoubleClickEx((FLastShift & ssShift) != 0);
}

void TVavevOdView::DoDoubleClickEx(bool ShiftHeld)
{
  // A lasso also sets FPolySelecting but is closed by its own release, so only an open polygon
  // goes on.
  if (!FPolySelecting || FLassoSelecting) return;
  AnimPolygonRemoveLastPoint(FSelectionPolygon);
  if (!(ShiftHeld && FShiftAddsSelection)) FSelectionMask->Empty();
  EndSelect();
  Update();
  FPolySelecting = false;
  FRubberLineShown = false;
  Invalidate();
  DoSelectionChange();
}

void TVavevOdView::KeyDown(uint16_t& Key, TShiftState Shift)
{
  const auto life = Life();
  TIEView::KeyDown(Key, Shift);
  if (life.expired()) return;
  if ((Shift & ssShift) && FShiftAddsSelection) {
    if (FCursor == 1785)
      SetTempCursor(1791);
    else if (FCursor == 1793)
      SetTempCursor(1794);
  }
}

void TVavevOdView::KeyPress(char& Key)
{
  TIEView::KeyPress(Key);
}

// ---- gesture helpers -----------------------------------------------------------------------------

void TVavevOdView::MouseSelectRectangle(int X, int Y, TShiftState Shift)
{
  const auto life = Life();
  MouseMoveScroll();
  if (life.expired()) return;
  int cx = X, cy = Y;
  if (FSelectionAspectRatio == 0) {
    // The fixed size is in image pixels and is scaled to the screen, then halved around the
    // pointer. A width of 200 at 50 percent gives a half width of 50, so with X at 300 the corners
    // are 250 and 349.
    const int w = Round(FixedSelectionWidth * FZoomX / 100) / 2,
              h = Round(FixedSelectionHeight * FZoomY / 100) / 2;
    FMouseDownX = X - w;
    FMouseDownY = Y - h;
    cx = X + w - 1;
    cy = Y + h - 1;
  }
  const bool keepInside = !FSelectionOptions.Contains(iesoSizeable);
  if (ShiftAdds(Shift)) {
    // The shape drawn by the previous move is taken off first; otherwise a Shift drag would add
    // one rectangle per move.
    if (FSelectionPolygon->Count() > FMouseDownPolyCount) AnimPolygonRemoveLast(FSelectionPolygon);
    SelectEx(FMouseDownX, FMouseDownY, cx, cy, iespAdd, AltHeld(Shift), keepInside);
  } else {
    SelectEx(FMouseDownX, FMouseDownY, cx, cy, iespReplace, AltHeld(Shift), keepInside);
  }
  DoSelectionChanging();
}

// Draws an ellipse around the press point, with the distance to the pointer giving the half axes,
// and replaces the shape of the previous move.
void TVavevOdView::MouseSelectCircle(int X, int Y, TShiftState Shift)
{
  const auto life = Life();
  MouseMoveScroll();
  if (life.expired()) return;
  int px = X, py = Y;
  if (FSelectionAspectRatio == 0) {
    const int w = Round(FixedSelectionWidth * FZoomX / 100) / 2,
              h = Round(FixedSelectionHeight * FZoomY / 100) / 2;
    // The pointer is the centre here, and px and py are set half a size away so that the distances
    // below give the fixed half axes.
    FMouseDownX = X;
    FMouseDownY = Y;
    px = X + w;
    py = Y + h;
  }
  TIEAnimatedPolygon* P = FSelectionPolygon;
  if (ShiftAdds(Shift)) {
    if (P->Count() > FMouseDownPolyCount) AnimPolygonRemoveLast(P);
    if (P->Count() > 0) AnimPolygonAddBreak(P);
  } else {
    AnimPolygonClear(P);
  }
  const int64_t ax = std::abs(int64_t(FMouseDownX) - px), ay = std::abs(int64_t(FMouseDownY) - py);
  int64_t rx = ax, ry = ay;
  if (AltHeld(Shift) && FSelectionAspectRatio == -1) {
    rx = ry = std::max(ax, ay);
  } else if (FSelectionAspectRatio > 0) {
    // The larger distance sets the horizontal half axis and the ratio the vertical one: distances
    // of 40 and 10 with a ratio of 0.5 give 40 and 20. The limit of 1e9 keeps the product within
    // what llround can return.
    rx = std::max(ax, ay);
    ry = std::llround(std::min(1e9, rx * FSelectionAspectRatio));
  }
  const double ex = Trunc64(rx * 100.0 / FZoomX), ey = Trunc64(ry * 100.0 / FZoomY);
  TIELayer* L = CurrentLayer();
  const int cx = L->ConvXScr2Bmp(FMouseDownX), cy = L->ConvYScr2Bmp(FMouseDownY);
  // Bounded by the image: a radius beyond it adds no shape, only points.
  const double lim = 2.0 * (FIEBitmap->GetWidth() + FIEBitmap->GetHeight()) + 8;
  // About one point per pixel around the smaller half axis, and at least 50 so that small shapes
  // stay round: half axes of 40 and 20 give 125 points.
  const int n = std::max(Trunc(std::min(std::min(ex, ey), lim) * 2 * std::numbers::pi), 50);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    int x = Round(std::clamp(cx + std::cos(a) * ex, -2e9, 2e9)),
        y = Round(std::clamp(cy + std::sin(a) * ey, -2e9, 2e9));
    ClampToImage(x, y);
    AnimPolygonAddPtEx(P, x, y);
  }
  AniPolyFunc(this, true);
  DoSelectionChanging();
}

// While the pointer is outside the painted area, scrolls the view towards it, and returns whether
// anything moved. The loop stays in this call until the pointer is back inside or the view can go
// no further.
bool TVavevOdView::MouseMoveScroll()
{
  if (!HasParentWindow()) return false;
  struct TFlag
  {
    TVavevOdView* V;
    std::weak_ptr<bool> Life;
    ~TFlag()
    {
      if (!Life.expired()) V->FAutoScrolling = false;
    }
  } flag{this, FLife};
  FAutoScrolling = true;
  bool result = false;
  const auto life = Life();
  for (;;) {
    // The cursor is read anew on each turn, as the position passed to the handler would not show
    // that the user has pulled the pointer back.
    const TPoint p = ScreenToClient(GetCursorPos());
    const int l = FOffX, t = FOffY, r = FOffX + FPaintWidth, b = FOffY + FPaintHeight;
    // The distance outside the area is the step: for an area from 0 to 500, a pointer at 530 gives
    // 30, one at -8 gives -8, and one inside gives 0.
    const int dx = p.X < l ? p.X - l : p.X > r ? p.X - r : 0;
    const int dy = p.Y < t ? p.Y - t : p.Y > b ? p.Y - b : 0;
    if (dx == 0 && dy == 0) break;
    const int ox = FViewX, oy = FViewY;
    SetViewXY(ox + dx, oy + dy);
    if (life.expired()) return result;
    // At the end of the view the position no longer changes; without this test the loop would not
    // end while the pointer stays outside.
    if (FViewX == ox && FViewY == oy) break;
    result = true;
    // Client positions move against the view: after a scroll of 30, the image point that was at
    // 200 is at 170, and the press point has to follow it.
    FMouseDownX -= FViewX - ox;
    FMouseDownY -= FViewY - oy;
    // By what the view scrolled, not by the step asked: the last step stops at the view's end,
    // and a larger shift would carry a moved selection or layer past the pointer.
    SubMouseMoveScroll(FViewX - ox, FViewY - oy);
  }
  return result;
}

// Shifts the remembered pointer positions by a scroll so that they stay on the same image points.
// The press point is not among them; MouseMoveScroll adjusts it itself.
void TVavevOdView::SubMouseMoveScroll(int DX, int DY)
{
  FLastMouseX -= DX, FLastMouseY -= DY;
  FPrevMouseX -= DX, FPrevMouseY -= DY;
  FPrevRawMouseX -= DX, FPrevRawMouseY -= DY;
}

// Grips 1 to 4 are the corners top left, top right, bottom right and bottom left; 5 to 8 are the
// left, right, top and bottom sides, as the cases below move them. The side opposite the grip
// stays in place.
void TVavevOdView::MouseResizeLayer(int X, int Y, bool KeepAspect)
{
  TIELayer* L = CurrentLayer();
  TIEBitmap* b = L->Bitmap();
  if (!b || b->GetWidth() < 1 || b->GetHeight() < 1) return;
  // A stored width or height of 0 stands for the bitmap's own size.
  const int w0 = L->Width ? L->Width : b->GetWidth(), h0 = L->Height ? L->Height : b->GetHeight();
  int fx = XScr2Bmp(X), fy = YScr2Bmp(Y);
  const int px = XScr2Bmp(FPrevRawMouseX), py = YScr2Bmp(FPrevRawMouseY);
  const TRect S = FLayerStartRect;
  const double q = double(b->GetHeight()) / b->GetWidth();
  int grip = FLayerGrip;
  // One pointer coordinate is derived from the other through q, and a side grip becomes a corner
  // so that both sizes change. For a 200 by 100 bitmap q is 0.5: dragging the top right corner 40
  // pixels to the right puts the top edge 20 pixels higher.
  if (KeepAspect) {
    switch (grip) {
    case 2:
      fy = YScr2Bmp(S.Top + Trunc(q * (S.Right - X)));
      break;
    case 4:
    case 5:
      fy = YScr2Bmp(S.Bottom + Trunc(q * (S.Left - X)));
      grip = 4;
      break;
    case 1:
    case 3:
    case 6:
      fy = YScr2Bmp(S.Top + Trunc(q * (X - S.Left)));
      if (grip == 6) grip = 3;
      break;
    case 7:
    case 8:
      fx = XScr2Bmp(S.Left + Trunc((Y - S.Top) / q));
      grip = grip == 7 ? 1 : 3;
      break;
    default:
      break;
    }
  }
  // The size stops at 1 because 0 would be read as the bitmap's own size, and the layer would jump
  // back to it.
  auto at1 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 1, INT32_MAX)); };
  switch (grip) {
  case 1:
    // Position and size change together to hold the right edge: from position 100 and width 50, a
    // pointer at 90 gives width 60 and position 90, so the edge stays at 150.
    L->Width = at1(int64_t(L->PosX) + w0 - fx);
    L->Height = at1(int64_t(L->PosY) + h0 - fy);
    // Once the size has reached 1 the position is left alone; otherwise the pointer would push the
    // layer along after crossing the opposite edge.
    if (L->Width > 1) L->PosX = fx;
    if (L->Height > 1) L->PosY = fy;
    break;
  case 2:
    L->Width = at1(int64_t(fx) - L->PosX);
    L->Height = at1(int64_t(L->PosY) + h0 - fy);
    if (L->Height > 1) L->PosY = fy;
    break;
  case 3:
    L->Width = at1(int64_t(fx) - XScr2Bmp(S.Left));
    L->Height = at1(int64_t(fy) - YScr2Bmp(S.Top));
    break;
  case 4:
    L->Width = at1(int64_t(L->PosX) + w0 - fx);
    L->Height = at1(int64_t(fy) - YScr2Bmp(S.Top));
    if (L->Width > 1) L->PosX = fx;
    break;
  case 5:
    // Works by the step since the last move, so the edge keeps its distance from the pointer
    // instead of jumping to it.
    L->Width = at1(int64_t(w0) + px - fx);
    if (L->Width > 1) L->PosX += fx - px;
    break;
  case 6:
    L->Width = at1(int64_t(fx) - XScr2Bmp(S.Left));
    break;
  case 7:
    L->Height = at1(int64_t(L->PosY) + h0 - fy);
    if (L->Height > 1) L->PosY = fy;
    break;
  case 8:
    L->Height = at1(int64_t(h0) + fy - py);
    break;
  default:
    break;
  }
}

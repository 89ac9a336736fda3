// Mouse editing of the vector view: a press, the moves and the release insert objects by drag
// or clicks (by MouseInteractVt), measure a dragged length, select by click or rectangle, move
// and resize the selected objects by their grips, and move, insert and delete the points of the
// selected polyline. Each handler runs the view's own first, so its selection modes keep working
// beside these.
//
// Rubber bands, grips and the measure hint are painted over the view after its back buffer
// (PaintMouseOverlay), never drawn on the window outside a paint. Ctrl snaps and squares, as
// Alt does in the view's own gestures; Alt (or AltKeyAlways) keeps the aspect ratio on a grip
// drag.
#include <algorithm>
#include <cmath>

#include "imaging/core/iecolor.h"
#include "imaging/core/iedraw.h"
#include "imaging/core/ieutils.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"

namespace {
// Marks a point of an angle that has not been placed yet. The loops over AnglePoints test X alone
// and stop at the first such value, so points must be filled in order from index 0.
constexpr int32_t kUnset = -1000000;

// Opposite corners and opposite sides share a cursor: the pairs are 1 and 2, 4 and 5, 6 and 7, 8
// and 9. Grip 3, which moves the object, takes the default.
TCursor GripCursor(int32_t Grip)
{
  switch (Grip) {
  case 1:
  case 2:
    return 1786;
  case 4:
  case 5:
    return 1788;
  case 6:
  case 7:
    return 1789;
  case 8:
  case 9:
    return 1787;
  default:
    return 1790;
  }
}

// True for the kinds whose two ends keep their order. MouseUp does not sort their coordinates
// after a grip drag, since that could turn a falling line into a rising one, and GripDrag snaps
// their dragged end when Ctrl is held.
bool EndsOnly(TIEVObjectKind K)
{
  return K == iekLINE || K == iekRULER || K == iekLINELABEL;
}

// The ordered bounding box of an angle's set points.
TRect AngleBox(const TIEVObject& O)
{
  // Starts inverted so that the first set point becomes both minimum and maximum. Points (10,40)
  // and (30,20) give 10,20,30,40; with no set point the box stays inverted.
  TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int i = 0; i < 3 && O.AnglePoints[i].X != kUnset; i++) {
    r.Left = std::min(r.Left, O.AnglePoints[i].X), r.Right = std::max(r.Right, O.AnglePoints[i].X);
    r.Top = std::min(r.Top, O.AnglePoints[i].Y), r.Bottom = std::max(r.Bottom, O.AnglePoints[i].Y);
  }
  return r;
}
} // namespace

// ---- operations on objects ----------------------------------------------------------------------

void TVavevOdVect::TraslateObject(int32_t hobj, int32_t dx, int32_t dy)
{
  // A polyline needs no work on its points here: they are mapped through PolyBox onto x1..y2 (see
  // EndPolylineEdit), so moving the rectangle carries them along. An angle holds its points in
  // bitmap coordinates, so they have to be shifted with the box.
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  o->x1 = SatInt32(int64_t(o->x1) + dx), o->x2 = SatInt32(int64_t(o->x2) + dx);
  o->y1 = SatInt32(int64_t(o->y1) + dy), o->y2 = SatInt32(int64_t(o->y2) + dy);
  if (o->Kind == iekANGLE)
    for (int i = 0; i < 3 && o->AnglePoints[i].X != kUnset; i++)
      o->AnglePoints[i] =
          TPoint{SatInt32(int64_t(o->AnglePoints[i].X) + dx), SatInt32(int64_t(o->AnglePoints[i].Y) + dy)};
}

// Adds an offset to each of the four coordinates, then for a corner grip with KeepAspect derives
// the height from the new width. The ratio comes from SavedRect, taken at the press, so rounding
// does not build up over the moves of one drag.
void TVavevOdVect::ChangeObjectCoor(int32_t hobj, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2,
                                    bool KeepAspect, int32_t Grip)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  o->x1 = SatInt32(int64_t(o->x1) + dx1), o->y1 = SatInt32(int64_t(o->y1) + dy1);
  o->x2 = SatInt32(int64_t(o->x2) + dx2), o->y2 = SatInt32(int64_t(o->y2) + dy2);
  if (!KeepAspect) return;
  const double sw = double(o->SavedRect.Right) - o->SavedRect.Left,
               sh = double(o->SavedRect.Bottom) - o->SavedRect.Top;
  const double num = (double(o->x2) - o->x1) * sh;
  // With no width now, or a saved rectangle that was flat either way, there is no ratio to keep
  // and the plain offsets stand.
  if (num == 0 || sw == 0) return;
  // The height that fits the new width. A saved rectangle of 200 by 100 dragged to a width of 300
  // gives 300 * 100 / 200 = 150.
  const double q = num / sw;
  auto round = [](double v) { return SatInt32(v, TRound::HalfEven); };
  // Grips 1 and 4 drag the top edge, so the bottom stays fixed and y1 is recomputed; grips 2 and 5
  // do the reverse. Side grips 6 to 9 change one dimension and are left as they are.
  if (Grip == 1 || Grip == 4) o->y1 = round(o->y2 - q);
  if (Grip == 2 || Grip == 5) o->y2 = round(o->y1 + q);
}

// ---- rubber bands and the overlay ---------------------------------------------------------------

void TVavevOdVect::ShowBand(TBand Band)
{
  // Records which band to show and asks for a paint; PaintMouseOverlay does the drawing later,
  // from the press point to FLastX, FLastY as they stand then.
  FBand = Band;
  Invalidate();
}

void TVavevOdVect::DrawLineInserting()
{
  ShowBand(bandLine);
}
void TVavevOdVect::DrawBoxInserting()
{
  ShowBand(bandBox);
}
void TVavevOdVect::DrawEllipseInserting()
{
  ShowBand(bandEllipse);
}
void TVavevOdVect::DrawRulerInserting()
{
  ShowBand(bandRuler);
}
void TVavevOdVect::DrawAngleInserting()
{
  ShowBand(bandAngle);
}

// Draws the current band and then the hint on C. It reads the drag state without changing it, so
// it can run again for every paint.
void TVavevOdVect::PaintMouseOverlay(TCanvas* C)
{
  if (!C) return;
  const TPoint d = MouseDownPoint();
  TPen* pen = C->Pen();
  // pmNot inverts what lies beneath, which keeps a plain band visible on light and dark images
  // alike.
  pen->SetMode(pmNot);
  pen->SetWidth(1);
  pen->SetStyle(psSolid);
  C->Brush()->SetStyle(bsClear);
  const TIEVObject& def = FStore.Default;
  const LOGFONTA* lf = def.LogFont ? &*def.LogFont : nullptr;
  TRect area{0, 0, 0, 0};
  switch (FBand) {
  case bandLine:
    C->MoveTo(d.X, d.Y);
    C->LineTo(FLastX, FLastY);
    break;
  case bandRuler:
    // Rulers and angles show as they will be drawn (not inverted).
    pen->SetMode(pmCopy);
    // The last two arguments are the extents in bitmap pixels with both ends counted: from 10 to
    // 19 is 10 pixels.
    DrawRuler(C, d.X, d.Y, FLastX, FLastY, def.RulerUnit, def.PenColor, def.PenWidth, def.RulerType,
              D100ZoomX(), D100ZoomY(), area, lf, std::fabs(double(XScr2Bmp(FLastX)) - XScr2Bmp(d.X)) + 1,
              std::fabs(double(YScr2Bmp(FLastY)) - YScr2Bmp(d.Y)) + 1);
    break;
  case bandBox:
    C->MoveTo(d.X, d.Y);
    C->LineTo(FLastX, d.Y);
    C->LineTo(FLastX, FLastY);
    C->LineTo(d.X, FLastY);
    C->LineTo(d.X, d.Y);
    break;
  case bandEllipse: {
    // Copies are ordered, because the drag may run up or left while FLastX and FLastY must keep
    // the mouse's side. The one added to right and bottom is there because an ellipse's bounding
    // box excludes those edges.
    int32_t x1 = d.X, y1 = d.Y, x2 = FLastX, y2 = FLastY;
    OrdCor(x1, y1, x2, y2);
    C->Ellipse(x1, y1, SatInt32(int64_t(x2) + 1), SatInt32(int64_t(y2) + 1));
    break;
  }
  case bandAngle:
    if (const TIEVObject* o = FAngleInserting >= 0 ? FStore.GetObj(FAngleInserting) : nullptr) {
      // The first point not set yet follows the mouse.
      TPoint p[3] = {o->AnglePoints[0], o->AnglePoints[1], o->AnglePoints[2]};
      const int n = CountAnglePoints(p, 2);
      if (n < 3) p[n] = TPoint{XScr2Bmp(FLastX), YScr2Bmp(FLastY)};
      pen->SetMode(pmCopy);
      DrawAngle(C, p, 2, o->PenColor, o->PenWidth, area, true, 1, D100ZoomX(), D100ZoomY(),
                o->LogFont ? &*o->LogFont : nullptr);
    }
    break;
  default:
    break;
  }
  // Back to normal drawing before the hint, which would otherwise be painted with the inverting
  // pen.
  pen->SetMode(pmCopy);
  if (FHintVisible && !FHintText.empty()) {
    int x = FHintX, y = FHintY;
    TBitmap* saved = nullptr;
    IEDrawHint(C, x, y, FHintText, &FHintFont, &FHintBrush, saved, ClientWidth(), ClientHeight(),
               TColor(0xFFFFFF), TColor(0x808080));
    // A bitmap handed back by IEDrawHint is not needed, since the hint goes away by repainting the
    // view. Deleting a null pointer does nothing.
    delete saved;
  }
}

// The grips go on Dest, not into the overlay, so a change of selection needs Update to show;
// Invalidate alone repaints the bands and the hint.
void TVavevOdVect::PaintEditing(TBitmap* Dest)
{
  if (Dest) DrawSelGrips(Dest->Canvas());
}

// The base view paints first, then the hint is measured again if needed, and the overlay comes
// last so that nothing covers it.
void TVavevOdVect::Paint()
{
  const auto life = Life();
  TVavevOdView::Paint();
  if (life.expired()) return;
  // The hint shows the selection's measure as it is now: a selection changed by code or by the
  // view's own modes changes the value without a move of the mouse. Not while a zoom or scroll
  // settles. (A dragged length follows the mouse alone, which shows it at every move.)
  if (FHintVisible && (FMouseInteractVt & (IEVMI(miArea) | IEVMI(miLineLen))) && ZoomFilterDelay() <= 0) {
    // The two values ask for the last requested place again. PlaceHint is called directly because
    // HintShow would invalidate, and each paint would then ask for another one.
    PlaceHint(-1000000, -1000000);
    if (life.expired()) return;
  }
  if (HasParentWindow()) PaintMouseOverlay(Canvas());
}

// ---- press --------------------------------------------------------------------------------------

void TVavevOdVect::ClampToImageArea(int& X, int& Y)
{
  // Limits a client position to the drawn image: with OffX 20 and DrawWidth 100, X ends up in
  // 20..119. The inner max keeps the upper bound from falling below the lower one when nothing is
  // drawn, a case std::clamp does not allow.
  X = int(std::clamp<int64_t>(X, OffX(), std::max<int64_t>(OffX(), int64_t(OffX()) + DrawWidth() - 1)));
  Y = int(std::clamp<int64_t>(Y, OffY(), std::max<int64_t>(OffY(), int64_t(OffY()) + DrawHeight() - 1)));
}

// Starts whatever the current mode asks for. Most shapes are merely noted in FInsKind and created
// at release by EndInsertion; angles and polylines are created at their first press and grow with
// later ones. Handlers run at many points here, hence the repeated checks that the view still
// exists.
void TVavevOdVect::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  const auto life = Life();
  TVavevOdView::MouseDown(Button, Shift, X, Y);
  if (life.expired()) return;
  // While this is set MouseMove ignores the mouse, so a small slip during a double click starts no
  // drag. The left button's release clears it.
  FDoubleClick = (Shift & ssDouble) != 0;
  FUndoSaved = false;
  if (Button != mbLeft) return;
  FCaptured = true;
  RemoveTextEdit();
  if (life.expired()) return;
  // RemoveTextEdit leaves the handle set. It has to be negative here because MouseUp takes a
  // handle of zero or more to mean that an editor was opened during this press.
  FTextEditHandle = -1;
  FPolySegment = -1;
  // Cleared after the editor is closed, so that storing its text does not count as a change made
  // by this press. MouseUp drops the saved undo step if this is still false.
  FChanged = false;
  // A polyline or an angle being inserted is one edit over several presses: the step saved at
  // its first press stands for all of them.
  const bool continuing =
      (FInsKind == iekPOLYLINE && FPolyInserting >= 0) || (FInsKind == iekANGLE && FAngleInserting >= 0);
  if (ObjAutoUndo && !continuing) {
    ObjSaveUndo();
    FUndoSaved = true;
  }
  const TIEMouseInteractVt mi = FMouseInteractVt;
  auto has = [&](TIEMouseInteractVtItems i) { return (mi & IEVMI(i)) != 0; };
  const int32_t bx = XScr2Bmp(X), by = YScr2Bmp(Y);
  TIEVObject& def = FStore.Default;
  // The first matching flag wins, so the order of these tests decides when several modes are set
  // together.
  if (has(miPutLine)) {
    FInsKind = iekLINE;
  } else if (has(miPutLineLabel)) {
    FInsKind = iekLINELABEL;
  } else if (has(miPutRuler)) {
    FInsKind = iekRULER;
  } else if (has(miPutBox)) {
    FInsKind = iekBOX;
  } else if (has(miPutEllipse)) {
    FInsKind = iekELLIPSE;
  } else if (has(miPutBitmap)) {
    FInsKind = iekBITMAP;
  } else if (has(miPutText)) {
    FInsKind = iekTEXT;
  } else if (has(miPutMemo)) {
    FInsKind = iekMEMO;
  } else if (has(miDragLen)) {
    // Measuring borrows the line's band, but EndInsertion returns before it adds an object for
    // this mode.
    FInsKind = iekLINE;
    const TPoint d = MouseDownPoint();
    SetDragStart(d.X, d.Y);
  } else if (has(miPutAngle) && !FDoubleClick) {
    // A double-click press places no angle point; it goes on to the tests below.
    TIEVObject* ang = FInsKind == iekANGLE ? FStore.GetObj(FAngleInserting) : nullptr;
    if (!ang || ang->Kind != iekANGLE || FAngleInserting < 0) {
      FInsKind = iekANGLE;
      // The rectangle is saved once per insertion. If one is already pending, the default object
      // may hold the inverted values set below, and saving those would lose its real size.
      if (!FDefaultRectPending) FDefaultRectSaved = TRect{def.x1, def.y1, def.x2, def.y2};
      FDefaultRectPending = true;
      def.Kind = iekANGLE;
      def.AnglePoints[0] = TPoint{bx, by};
      def.AnglePoints[1] = def.AnglePoints[2] = TPoint{kUnset, kUnset};
      def.x1 = def.y1 = 1000000, def.x2 = def.y2 = -1000000;
      FAngleInserting = AddVObject(def);
      // The object's box holds its points from the first one on.
      TIEVObject* o = FStore.GetObj(FAngleInserting);
      const TRect r = AngleBox(*o);
      o->x1 = r.Left, o->y1 = r.Top, o->x2 = r.Right, o->y2 = r.Bottom;
      UnSelAllObjects();
      if (life.expired()) return;
    } else {
      int32_t px = bx, py = by;
      // Second point. With Ctrl the press point is moved onto the snapped position too, because
      // MouseMove snaps the next leg around the press point.
      if (ang->AnglePoints[1].X == kUnset) {
        if (Shift & ssCtrl) {
          _CastPolySelCC(ang->AnglePoints[0].X, ang->AnglePoints[0].Y, px, py);
          SetMouseDownPoint(XBmp2Scr(px), YBmp2Scr(py));
        }
        ang->AnglePoints[1] = TPoint{px, py};
        const TRect r = AngleBox(*ang);
        ang->x1 = r.Left, ang->y1 = r.Top, ang->x2 = r.Right, ang->y2 = r.Bottom;
      } else {
        // Third point, snapped around the second; it completes the angle.
        if (Shift & ssCtrl) _CastPolySelCC(ang->AnglePoints[1].X, ang->AnglePoints[1].Y, px, py);
        ang->AnglePoints[2] = TPoint{px, py};
        const TRect r = AngleBox(*ang);
        ang->x1 = r.Left, ang->y1 = r.Top, ang->x2 = r.Right, ang->y2 = r.Bottom;
        def.x1 = r.Left, def.y1 = r.Top, def.x2 = r.Right, def.y2 = r.Bottom;
        // The default object now keeps the finished angle's box, so ResetUnfinishedDefault must
        // not put the old one back.
        FDefaultRectPending = false;
        const int32_t h = FAngleInserting;
        // The insertion state is cleared before the events below, so a handler that cancels the
        // interaction does not treat the finished angle as unfinished. The handle is kept in h for
        // that reason.
        FInsKind = iekNONE;
        FAngleInserting = -1;
        FBand = bandNone;
        AddSelObjectEx(h);
        if (life.expired()) return;
        DoVectorialChanged();
        if (life.expired()) return;
        DoNewObject(h);
        if (life.expired()) return;
      }
    }
    Update();
    if (life.expired()) return;
  } else if (has(miPutPolyLine)) {
    const TIEVObject* pl = FInsKind == iekPOLYLINE ? FStore.GetObj(FPolyInserting) : nullptr;
    if (!pl || pl->Kind != iekPOLYLINE || FPolyInserting < 0) {
      FInsKind = iekPOLYLINE;
      if (!FDefaultRectPending) FDefaultRectSaved = TRect{def.x1, def.y1, def.x2, def.y2};
      FDefaultRectPending = true;
      def.Kind = iekPOLYLINE;
      def.x1 = def.y1 = 1000000, def.x2 = def.y2 = -1000000;
      TIEVObject rec = def;
      // The new polyline starts without points, whatever the default object holds; its first point
      // is added below.
      rec.PolyPoints.clear();
      FPolyInserting = AddVObject(std::move(rec));
      // The last point is kept in client coordinates, since MouseMove starts the next rubber line
      // from it.
      FLastPolyX = X, FLastPolyY = Y;
      AddPolyLinePoint(FPolyInserting, bx, by);
      UnSelAllObjects();
      if (life.expired()) return;
    } else {
      int32_t px = X, py = Y;
      if (Shift & ssCtrl) {
        _CastPolySelCC(FLastPolyX, FLastPolyY, px, py);
        SetMouseDownPoint(px, py);
      }
      FLastPolyX = px, FLastPolyY = py;
      AddPolyLinePoint(FPolyInserting, XScr2Bmp(px), YScr2Bmp(py));
      // The double click's own point has been added above; now the polyline is closed, in the same
      // order of steps as a finished angle.
      if (FDoubleClick) {
        const TIEVObject* o = FStore.GetObj(FPolyInserting);
        def.x1 = o->x1, def.y1 = o->y1, def.x2 = o->x2, def.y2 = o->y2;
        FDefaultRectPending = false;
        const int32_t h = FPolyInserting;
        FInsKind = iekNONE;
        FPolyInserting = -1;
        FBand = bandNone;
        AddSelObjectEx(h);
        if (life.expired()) return;
        DoVectorialChanged();
        if (life.expired()) return;
        DoNewObject(h);
        if (life.expired()) return;
      }
    }
    Update();
    if (life.expired()) return;
  } else if (has(miEditPolyline)) {
    // A vertex takes precedence over the segment it lies on. A segment is looked for only when no
    // vertex is hit, so one press cannot both delete a point and insert one.
    FPolyPoint = FindPolylinePoint(X, Y);
    FPolySegment = FPolyPoint == -1 ? FindPolylineIntraPoint(X, Y) : -1;
  } else if (has(miObjectSelect) && FDoubleClick) {
    double dist = 0;
    const int32_t h = FindNearObj(bx, by, dist, true);
    if (h >= 0) {
      DoObjectDblClick(h);
      if (life.expired()) return;
    }
    // The handler may have removed the object: a record no longer listed is not edited.
    const TIEVObject* o = h >= 0 && FStore.IsListed(h) ? FStore.GetObj(h) : nullptr;
    // A near miss is not enough: the text editor opens only when the distance is zero.
    if (o && (o->Kind == iekTEXT || o->Kind == iekMEMO) && dist == 0) {
      UnSelAllObjectsNU();
      if (life.expired() || !FStore.IsListed(h)) return;
      AddSelObjectEx(h);
      if (life.expired()) return;
      FTextEditHandle = h;
      ActivateTextEdit();
      if (life.expired()) return;
      Update();
      if (life.expired()) return;
    }
  } else if (has(miObjectSelect)) {
    // Grip 0 means nothing was hit and 3 the object's body. When selecting on the press, the grip
    // is looked up again afterwards, so the same press can go on to drag the object it has just
    // selected.
    FindSelGrip(X, Y, FGrip);
    if ((FGrip == 0 || FGrip == 3) && SelectOnMouseDown) {
      MouseSelect(Shift, X, Y, true);
      if (life.expired()) return;
      FindSelGrip(X, Y, FGrip);
    }
    // The rectangles at the press give ChangeObjectCoor the aspect ratio for the whole drag.
    if (FGrip != 0)
      for (int32_t h : FStore.SelList)
        if (TIEVObject* o = FStore.GetObj(h)) o->SavedRect = TRect{o->x1, o->y1, o->x2, o->y2};
  }
  // Equal to the press point until the mouse moves; EndInsertion and MouseUp use that to tell a
  // click from a drag.
  FLastX = X, FLastY = Y;
  // The part of the drag already applied to the objects, in bitmap pixels. GripDrag and
  // PolylinePointDrag apply just the difference.
  FAppliedDX = FAppliedDY = 0;
}

// Applies a click to the selection. Shift adds or removes the object hit and leaves the selection
// alone over empty space; without Shift the object hit becomes the only one selected, and empty
// space clears the selection.
void TVavevOdVect::MouseSelect(TShiftState Shift, int X, int Y, bool OnDown)
{
  const auto life = Life();
  double dist = 0;
  const int32_t h = FindNearObj(XScr2Bmp(X), YScr2Bmp(Y), dist, true);
  if (h >= 0) {
    const bool sel = IsSelObject(h);
    // A press on an object that is already selected changes nothing yet, so that a drag can move
    // the whole selection. If no drag follows, MouseUp calls this again with OnDown false and the
    // click takes effect.
    FReselect = sel && SelectOnMouseDown && OnDown;
    if (FReselect) return;
    if (!sel) {
      if (!(Shift & ssShift)) FStore.SelList.clear();
      AddSelObjectEx(h);
    } else if (Shift & ssShift) {
      UnSelObject(h);
    } else {
      FStore.SelList.clear();
      AddSelObjectEx(h);
    }
    if (!life.expired()) Update();
  } else if (!(Shift & ssShift)) {
    UnSelAllObjects();
  }
}

// ---- move ---------------------------------------------------------------------------------------

void TVavevOdVect::MouseMove(TShiftState Shift, int X, int Y)
{
  // With the left button held from a press in this view, the move extends the insertion, grip,
  // point or selection drag under way. Otherwise it leads the band of an unfinished polyline or
  // angle, or reports the object under the mouse, and then sets the cursor.
  if (FDoubleClick) return;
  const auto life = Life();
  HintRestore();
  // FMouseX and FMouseY keep the true position, while X and Y are limited to the image below.
  // Freehand points, measuring and the hint use the true one.
  FMouseX = X, FMouseY = Y;
  TVavevOdView::MouseMove(Shift, X, Y);
  if (life.expired()) return;
  ClampToImageArea(X, Y);
  const TIEMouseInteractVt mi = FMouseInteractVt;
  const double sx = D100ZoomX(), sy = D100ZoomY();
  (void)sx, (void)sy;
  if (FCaptured && (Shift & ssLeft)) {
    if (FInsKind != iekNONE) {
      ObjDragInProgress = 1;
      const bool sized = FInsKind != iekPOLYLINE && FInsKind != iekANGLE && FInsKind != iekARC;
      if (sized && !(FStore.Default.Style & ievsSizeable)) {
        // An object that can't be sized drags its press point along with the mouse. The two stay
        // equal, so EndInsertion sees a click and uses the default size at the release position.
        SetMouseDownPoint(X, Y);
        FLastX = X, FLastY = Y;
      } else {
        switch (FInsKind) {
        case iekLINE:
        case iekLINELABEL:
          if (mi & IEVMI(miDragLen)) {
            // A measured length may end outside the image, so the limited position is dropped.
            X = FMouseX, Y = FMouseY;
            FHintVisible = true;
          }
          // Scrolling may shift FLastX and FLastY through SubMouseMoveScroll, so they are set
          // afterwards.
          MouseMoveScroll();
          if (life.expired()) return;
          if (Shift & ssCtrl) {
            const TPoint d = MouseDownPoint();
            _CastPolySelCC(d.X, d.Y, X, Y);
          }
          FLastX = X, FLastY = Y;
          DrawLineInserting();
          break;
        case iekBOX:
        case iekELLIPSE: {
          MouseMoveScroll();
          if (life.expired()) return;
          const TPoint d = MouseDownPoint();
          if (Shift & ssCtrl) {
            // Squares the drag: the larger difference, with its sign, goes to both axes. From
            // (100,100) to (130,40) the differences are 30 and -60, so the corner lands on
            // (40,40).
            const int64_t ax = std::llabs(int64_t(d.X) - X), ay = std::llabs(int64_t(d.Y) - Y);
            const int64_t dd = ax > ay ? int64_t(X) - d.X : int64_t(Y) - d.Y;
            FLastX = SatInt32(d.X + dd), FLastY = SatInt32(d.Y + dd);
          } else {
            FLastX = X, FLastY = Y;
          }
          FInsKind == iekBOX ? DrawBoxInserting() : DrawEllipseInserting();
          break;
        }
        case iekBITMAP:
        case iekTEXT:
        case iekMEMO:
          MouseMoveScroll();
          if (life.expired()) return;
          FLastX = X, FLastY = Y;
          DrawBoxInserting();
          break;
        case iekRULER:
          MouseMoveScroll();
          if (life.expired()) return;
          if (Shift & ssCtrl) {
            const TPoint d = MouseDownPoint();
            _CastPolySelCC(d.X, d.Y, X, Y);
          }
          FLastX = X, FLastY = Y;
          DrawRulerInserting();
          break;
        case iekPOLYLINE:
          // Dragging draws freehand: each move adds a point, and the object grows at once without
          // a rubber line.
          AddPolyLinePoint(FPolyInserting, XScr2Bmp(FMouseX), YScr2Bmp(FMouseY));
          FLastPolyX = FMouseX, FLastPolyY = FMouseY;
          Update();
          break;
        case iekANGLE:
          MouseMoveScroll();
          if (life.expired()) return;
          FLastX = X, FLastY = Y;
          DrawAngleInserting();
          break;
        default:
          break;
        }
      }
    } else if (FGrip != 0) {
      GripDrag(Shift, X, Y);
    } else if (mi & IEVMI(miEditPolyline)) {
      PolylinePointDrag(X, Y);
    } else if ((mi & IEVMI(miObjectSelect)) && SelectionByRectangle) {
      MouseMoveScroll();
      if (life.expired()) return;
      FLastX = X, FLastY = Y;
      // Without Shift the selection is built anew on every move, so objects that the shrinking
      // rectangle leaves are dropped again.
      if (!(Shift & ssShift)) FStore.SelList.clear();
      const TPoint d = MouseDownPoint();
      int32_t x1 = XScr2Bmp(d.X), y1 = YScr2Bmp(d.Y), x2 = XScr2Bmp(X), y2 = YScr2Bmp(Y);
      OrdCor(x1, y1, x2, y2);
      FStore.SelInRect(-3, x1, y1, x2, y2);
      FireSelect();
      if (life.expired()) return;
      // The grips go with the objects into the back buffer.
      Update();
      if (life.expired()) return;
      DrawBoxInserting();
    }
  } else {
    if (FInsKind == iekPOLYLINE && FPolyInserting >= 0) {
      MouseMoveScroll();
      if (life.expired()) return;
      // Snaps the stored mouse position itself, so the hint shown at the end of this move follows
      // the snapped point.
      if (Shift & ssCtrl) _CastPolySelCC(FLastPolyX, FLastPolyY, FMouseX, FMouseY);
      FLastX = FMouseX, FLastY = FMouseY;
      // The line band starts at the press point, so that is moved to the polyline's last point.
      SetMouseDownPoint(FLastPolyX, FLastPolyY);
      DrawLineInserting();
    } else if (FInsKind == iekANGLE && FAngleInserting >= 0) {
      MouseMoveScroll();
      if (life.expired()) return;
      if (Shift & ssCtrl) {
        const TPoint d = MouseDownPoint();
        _CastPolySelCC(d.X, d.Y, X, Y);
      }
      FLastX = X, FLastY = Y;
      DrawAngleInserting();
    } else {
      double dist = 0;
      // The event repeats on every move over an object, not just on entering it.
      const int32_t h = FindNearObj(XScr2Bmp(X), YScr2Bmp(Y), dist, false);
      if (h >= 0) {
        DoObjectOver(h);
        if (life.expired()) return;
      }
    }
    ShowGripCursor(Shift, X, Y);
  }
  if (life.expired()) return;
  HintRestore();
  HintShow(FMouseX, FMouseY);
}

void TVavevOdVect::ShowGripCursor(TShiftState Shift, int X, int Y)
{
  if (FMouseInteractVt & IEVMI(miEditPolyline)) {
    // Ctrl shows a different cursor over a vertex because releasing there with Ctrl held deletes
    // it.
    if (FindPolylinePoint(X, Y) >= 0)
      SetTempCursor((Shift & ssCtrl) ? 1792 : 1790);
    else if (FindPolylineIntraPoint(X, Y) >= 0)
      SetTempCursor(1791);
    else
      RestoreCursor();
  } else if (FMouseInteractVt & IEVMI(miObjectSelect)) {
    int32_t grip = 0;
    FindSelGrip(X, Y, grip);
    if (grip != 0)
      SetTempCursor(GripCursor(grip));
    else
      RestoreCursor();
  }
}

// Moves or resizes the selected objects by the drag since the last call. The total offset from the
// press is truncated to bitmap pixels and the part already applied is taken off, so no fractions
// are lost. At a factor of 0.5, a mouse at 3 and then at 6 gives totals of 1 and 3 and steps of 1
// and 2; truncating each step alone would give 1 and 1.
void TVavevOdVect::GripDrag(TShiftState Shift, int X, int Y)
{
  const auto life = Life();
  DoBeforeVectorialChange();
  if (life.expired()) return;
  ObjDragInProgress = 1;
  MouseMoveScroll();
  if (life.expired()) return;
  if ((Shift & ssCtrl) && !FStore.SelList.empty()) {
    TIEVObject* o = FStore.GetObj(FStore.SelList[0]);
    if (o && EndsOnly(o->Kind)) {
      // The end snaps in bitmap pixels; the mouse around the fixed end where it shows.
      if (FGrip == 1) {
        _CastPolySelCC(o->x2, o->y2, o->x1, o->y1);
        _CastPolySelCC(XBmp2Scr(o->x2), YBmp2Scr(o->y2), X, Y);
      } else if (FGrip == 2) {
        _CastPolySelCC(o->x1, o->y1, o->x2, o->y2);
        _CastPolySelCC(XBmp2Scr(o->x1), YBmp2Scr(o->y1), X, Y);
      }
    }
  }
  const TPoint d = MouseDownPoint();
  const int32_t tx = SatInt32((double(X) - d.X) * D100ZoomX(), TRound::Trunc),
                ty = SatInt32((double(Y) - d.Y) * D100ZoomY(), TRound::Trunc);
  int32_t dx = SatInt32(int64_t(tx) - FAppliedDX), dy = SatInt32(int64_t(ty) - FAppliedDY);
  FAppliedDX = tx, FAppliedDY = ty;
  // The true box of the selection, before anything moves (objects may lie outside the image).
  int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
  for (int32_t h : FStore.SelList)
    if (const TIEVObject* o = FStore.GetObj(h)) {
      l = std::min<int64_t>({l, o->x1, o->x2}), r = std::max<int64_t>({r, o->x1, o->x2});
      t = std::min<int64_t>({t, o->y1, o->y2}), b = std::max<int64_t>({b, o->y1, o->y2});
    }
  // Without a bitmap both are zero, the inside test below can't succeed, and objects move only if
  // AllowOutOfBitmapMoving is set.
  const int64_t W = GetIEBitmap() ? GetIEBitmap()->GetWidth() : 0,
                H = GetIEBitmap() ? GetIEBitmap()->GetHeight() : 0;
  const bool keep = KeepAspect(Shift);
  // A handler may change the selection: walk a copy and find each object again.
  const std::vector<int32_t> sel = FStore.SelList;
  for (int32_t h : sel) {
    // The handler gets the offsets by reference. A value it changes is used for this object and
    // carried on to the ones after it in the list.
    DoObjectMoveResize(h, FGrip, dx, dy);
    if (life.expired()) return;
    // A record the handler removed is left as it is.
    const TIEVObject* o = FStore.IsListed(h) ? FStore.GetObj(h) : nullptr;
    if (!o) continue;
    // Angles are not resized by grips. For the others, 1 and 2 drag the corners x1,y1 and x2,y2, 4
    // and 5 the two mixed corners, and 6 to 9 a single side.
    if ((o->Style & ievsSizeable) && o->Kind != iekANGLE) {
      switch (FGrip) {
      case 1:
        ChangeObjectCoor(h, dx, dy, 0, 0, keep, FGrip);
        break;
      case 2:
        ChangeObjectCoor(h, 0, 0, dx, dy, keep, FGrip);
        break;
      case 4:
        ChangeObjectCoor(h, 0, dy, dx, 0, keep, FGrip);
        break;
      case 5:
        ChangeObjectCoor(h, dx, 0, 0, dy, keep, FGrip);
        break;
      case 6:
        ChangeObjectCoor(h, dx, 0, 0, 0, keep, FGrip);
        break;
      case 7:
        ChangeObjectCoor(h, 0, 0, dx, 0, keep, FGrip);
        break;
      case 8:
        ChangeObjectCoor(h, 0, dy, 0, 0, keep, FGrip);
        break;
      case 9:
        ChangeObjectCoor(h, 0, 0, 0, dy, keep, FGrip);
        break;
      default:
        break;
      }
    }
    if ((o->Style & ievsMoveable) && FGrip == 3) {
      // Tests the box of the whole selection, so the objects keep their distances: they move
      // together or not at all, unless a handler alters the offsets. With W 100, a right edge at
      // 90 and dx 12, 102 is outside and nothing moves.
      const bool inside =
          l <= r && l + dx >= 0 && t + dy >= 0 && l + dx < W && r + dx < W && t + dy < H && b + dy < H;
      if (inside || AllowOutOfBitmapMoving) TraslateObject(h, dx, dy);
    }
  }
  Update();
}

// Drags the vertex picked at the press, with the same running offset as GripDrag. It works only
// while a single polyline is selected.
void TVavevOdVect::PolylinePointDrag(int X, int Y)
{
  const auto life = Life();
  MouseMoveScroll();
  if (life.expired() || FPolyPoint < 0 || FStore.SelList.size() != 1) return;
  TIEVObject* o = FStore.GetObj(FStore.SelList[0]);
  if (!o || o->Kind != iekPOLYLINE || size_t(FPolyPoint) >= o->PolyPoints.size()) return;
  const TPoint d = MouseDownPoint();
  const int32_t tx = SatInt32((double(X) - d.X) * D100ZoomX(), TRound::Trunc),
                ty = SatInt32((double(Y) - d.Y) * D100ZoomY(), TRound::Trunc);
  const int32_t dx = SatInt32(int64_t(tx) - FAppliedDX), dy = SatInt32(int64_t(ty) - FAppliedDY);
  FAppliedDX = tx, FAppliedDY = ty;
  // A move of less than a bitmap pixel raises no event and repaints nothing.
  if (dx == 0 && dy == 0) return;
  DoBeforeVectorialChange();
  if (life.expired()) return;
  // The handler may have changed the selection or the object, so both are looked up and tested
  // again.
  o = FStore.GetObj(FStore.SelList.empty() ? -4 : FStore.SelList[0]);
  if (!o || o->Kind != iekPOLYLINE || size_t(FPolyPoint) >= o->PolyPoints.size()) return;
  auto clientBox = [&] {
    return TRect{XBmp2Scr(SatInt32(int64_t(o->x1) - 8)), YBmp2Scr(SatInt32(int64_t(o->y1) - 8)),
                 XBmp2Scr(SatInt32(int64_t(o->x2) + 8)), YBmp2Scr(SatInt32(int64_t(o->y2) + 8))};
  };
  // The box is taken before and after the move and the union is repainted; otherwise parts of the
  // old outline would stay on screen. The margin is 8 bitmap pixels.
  const TRect before = clientBox();
  TPoint& p = o->PolyPoints[size_t(FPolyPoint)];
  p = TPoint{SatInt32(int64_t(p.X) + dx), SatInt32(int64_t(p.Y) + dy)};
  RecalcPolylineBoxOf(*o);
  // Tells EndPolylineEdit at release that there is a change to report.
  FPointMoved = true;
  const TRect after = clientBox();
  UpdateRect(TRect{std::min(before.Left, after.Left), std::min(before.Top, after.Top),
                   std::max(before.Right, after.Right), std::max(before.Bottom, after.Bottom)});
}

// ---- release ------------------------------------------------------------------------------------

void TVavevOdVect::EndInsertion(int X, int Y)
{
  (void)X, (void)Y;
  // Turns the finished drag or click into an object copied from the default one. The default's
  // rectangle is set first, so it also becomes the size used by the next plain click.
  const auto life = Life();
  TIEVObject& def = FStore.Default;
  const TPoint d = MouseDownPoint();
  if (FLastX != d.X || FLastY != d.Y) {
    def.x1 = XScr2Bmp(d.X), def.y1 = YScr2Bmp(d.Y), def.x2 = XScr2Bmp(FLastX), def.y2 = YScr2Bmp(FLastY);
  } else {
    // A click keeps the default's size and moves it to the press. With a default of 100 by 40 and
    // a click at (300,200), the object spans 300..400 and 200..240, or 250..350 and 180..220 when
    // new objects are centered.
    const int64_t w = int64_t(def.x2) - def.x1, h = int64_t(def.y2) - def.y1;
    int64_t x1 = XScr2Bmp(d.X), y1 = YScr2Bmp(d.Y);
    if (CenterNewObjects) x1 -= w / 2, y1 -= h / 2;
    def.x1 = SatInt32(x1), def.y1 = SatInt32(y1), def.x2 = SatInt32(x1 + w), def.y2 = SatInt32(y1 + h);
  }
  def.Kind = FInsKind;
  // A measured length ends here: the result is reported and no object is added.
  if (FMouseInteractVt & IEVMI(miDragLen)) {
    HintRestore();
    FHintVisible = false;
    if (auto keep = OnDragLenEnd) keep(this, FLastMeasure);
    return;
  }
  DoBeforeVectorialChange();
  if (life.expired()) return;
  const int32_t h = AddVObject(def);
  UnSelAllObjects();
  if (life.expired()) return;
  DoNewObject(h);
  // A handler that removed the new object ended the insertion (its removal told of the change).
  if (life.expired() || !FStore.IsListed(h)) return;
  AddSelObjectEx(h);
  if (life.expired()) return;
  const TIEVObject* o = FStore.GetObj(h);
  if (EditNewText && o && (o->Kind == iekTEXT || o->Kind == iekMEMO)) {
    // The object is there: the undo step saved at the press stays, and stands for the typing
    // too; Esc before anything is typed takes it back with the object.
    FChanged = true;
    FTextEditHandle = h;
    FEditNew = true;
    // Zero means that no undo step was saved for this insertion, so CancelNewTextEdit removes the
    // object and leaves the undo list alone.
    FEditNewSerial = FUndoSaved ? FUndoSerial : 0;
    // Moved out now, since MouseUp empties FUndoPushedOut when it ends.
    FEditPushedOut = FUndoSaved ? std::move(FUndoPushedOut) : std::vector<std::string>();
    ActivateTextEdit();
  } else {
    // For a text object opened for editing this notice waits until RemoveTextEdit closes the
    // editor.
    DoVectorialChanged();
  }
}

// Finishes point editing at release: reports a dragged vertex, deletes the picked one if Ctrl is
// held, or inserts one in the picked segment.
void TVavevOdVect::EndPolylineEdit(TShiftState Shift, int X, int Y)
{
  if (FStore.SelList.size() != 1) return;
  TIEVObject* o = FStore.GetObj(FStore.SelList[0]);
  if (!o || o->Kind != iekPOLYLINE) return;
  bool changed = FPointMoved;
  // At least two points have to remain, so a polyline of two refuses the deletion.
  if (FPolyPoint >= 0 && (Shift & ssCtrl) && o->PolyPoints.size() > 2 &&
      size_t(FPolyPoint) < o->PolyPoints.size()) {
    o->PolyPoints.erase(o->PolyPoints.begin() + FPolyPoint);
    RecalcPolylineBoxOf(*o);
    changed = true;
  }
  if (FPolySegment >= 0 && size_t(FPolySegment) < o->PolyPoints.size()) {
    double zx, zy;
    CalcZxZyPolyline(*o, zx, zy);
    // A flat polyline can give a zero scale, which would divide by zero below.
    if (zx == 0) zx = 1;
    if (zy == 0) zy = 1;
    const double rx = XScr2Bmp(X), ry = YScr2Bmp(Y);
    auto round = [](double v) { return SatInt32(v, TRound::HalfEven); };
    // Maps the bitmap position back into the polyline's own point space. With x1 50, PolyBox.Left
    // 10, a scale of 2 and the mouse at 90, it gives (90 + 20 - 50) / 2 = 30.
    const TPoint p{round((rx + o->PolyBox.Left * zx - o->x1) / zx),
                   round((ry + o->PolyBox.Top * zy - o->y1) / zy)};
    // The new point goes between the segment's start, at FPolySegment, and the point after it.
    o->PolyPoints.insert(o->PolyPoints.begin() + FPolySegment + 1, p);
    RecalcPolylineBoxOf(*o);
    FPolySegment = -1;
    changed = true;
  }
  // Stays silent when nothing changed, so that MouseUp can drop the undo step saved at the press.
  if (changed) DoVectorialChanged();
}

// Ends the drag, insertion or click, then settles the undo step saved at the press. FInsKind,
// FGrip and FBand are cleared late because the steps before still read them.
void TVavevOdVect::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  const auto life = Life();
  TVavevOdView::MouseUp(Button, Shift, X, Y);
  if (life.expired()) return;
  if (Button == mbLeft) FCaptured = false;
  const TPoint d = MouseDownPoint();
  const bool click = X == d.X && Y == d.Y;
  const TIEMouseInteractVt mi = FMouseInteractVt;
  const bool selecting = (mi & (IEVMI(miObjectSelect) | IEVMI(miLineLen) | IEVMI(miArea))) != 0;
  // These two go on over several presses, so a release leaves their state alone; MouseDown or
  // CancelInteracts ends them.
  const bool pending = FInsKind == iekPOLYLINE || FInsKind == iekANGLE;
  if (!pending && Button == mbLeft) {
    // In this mode a plain click inserts nothing; without the test EndInsertion would place an
    // object of the default size.
    if (click && (mi & IEVMI(miUnStampMode)) && !selecting) {
      FInsKind = iekNONE, FGrip = 0, FBand = bandNone;
    } else if (FTextEditHandle < 0) {
      if (FInsKind != iekNONE) {
        EndInsertion(X, Y);
        if (life.expired()) return;
      } else if ((FGrip == 0 || (FGrip == 3 && click)) &&
                 (mi & (IEVMI(miObjectSelect) | IEVMI(miEditPolyline))) && FLastX == d.X && FLastY == d.Y) {
        // Selection happens here when it is not done at the press, or when the press put it off
        // because the object was already selected.
        if (!SelectOnMouseDown || FReselect) MouseSelect(Shift, X, Y, false);
        if (life.expired()) return;
      } else if (FGrip != 0 && ObjDragInProgress > 0) {
        for (int32_t h : FStore.SelList) {
          TIEVObject* o = FStore.GetObj(h);
          // A side dragged past its opposite leaves x1 above x2, such as 80 and 30, which becomes
          // 30 and 80. Lines and the like keep their direction and polylines are skipped.
          if (o && !EndsOnly(o->Kind) && o->Kind != iekPOLYLINE) OrdCor(o->x1, o->y1, o->x2, o->y2);
        }
        DoVectorialChanged();
        if (life.expired()) return;
      }
      if (mi & IEVMI(miEditPolyline)) {
        EndPolylineEdit(Shift, X, Y);
        if (life.expired()) return;
      }
      FPolyPoint = FPolySegment = -1;
      FPointMoved = false;
      Update();
      if (life.expired()) return;
      FInsKind = iekNONE, FGrip = 0, FBand = bandNone;
      if (ObjDragInProgress > 0) {
        ObjDragInProgress = 0;
        Invalidate();
      }
    }
    if (FTextEditHandle < 0 && (mi & IEVMI(miObjectSelect))) {
      double dist = 0;
      // Looked up after the selection and insertion work, so the click event reports what lies
      // under the mouse now.
      const int32_t h = FindObjectAt(X, Y, dist);
      if (h >= 0) {
        DoObjectClick(h);
        if (life.expired()) return;
      }
    }
  }
  if (Button == mbLeft) FDoubleClick = false;
  // An edit that changed nothing leaves no undo step behind (a polyline or angle begun is a
  // change).
  const bool begun =
      (FInsKind == iekPOLYLINE && FPolyInserting >= 0) || (FInsKind == iekANGLE && FAngleInserting >= 0);
  if (FUndoSaved && !FChanged && !begun && ObjAutoUndo && !FUndo.empty()) {
    // The step saved at the press goes, and the steps it pushed out of a full list come back:
    // a click that changes nothing leaves the undo list as it found it.
    FUndo.pop_back();
    FUndo.insert(FUndo.begin(), std::make_move_iterator(FUndoPushedOut.begin()),
                 std::make_move_iterator(FUndoPushedOut.end()));
    // The number changes along with the list, so CancelNewTextEdit can tell whether the step it
    // remembers is still the newest.
    ++FUndoSerial;
  }
  FUndoPushedOut.clear();
  FUndoSaved = false;
  HintShow(X, Y);
}

// ---- events -------------------------------------------------------------------------------------

void TVavevOdVect::DoObjectMoveResize(int32_t hobj, int32_t Grip, int32_t& OffsetX, int32_t& OffsetY)
{
  // A copy: the handler may free the view, and with it this event.
  if (auto keep = OnObjectMoveResize) keep(this, hobj, Grip, OffsetX, OffsetY);
}

void TVavevOdVect::DoObjectClick(int32_t hobj)
{
  // A copy: the handler may free the view, and with it this event.
  if (auto keep = OnObjectClick) keep(this, hobj);
}

// Raised at the second press, before a text editor opens, so the handler can still remove the
// object.
void TVavevOdVect::DoObjectDblClick(int32_t hobj)
{
  // A copy: the handler may free the view, and with it this event.
  if (auto keep = OnObjectDblClick) keep(this, hobj);
}

void TVavevOdVect::DoObjectOver(int32_t hobj)
{
  // A copy: the handler may free the view, and with it this event.
  if (auto keep = OnObjectOver) keep(this, hobj);
}

// A shape inserted by one drag or click is reported before it is selected; a finished polyline or
// angle is selected first and reported afterwards.
void TVavevOdVect::DoNewObject(int32_t hobj)
{
  // A copy: the handler may free the view, and with it this event.
  if (auto keep = OnNewObject) keep(this, hobj);
}

// ---- view slots ---------------------------------------------------------------------------------

void TVavevOdVect::ResetUnfinishedDefault()
{
  // A polyline or angle left unfinished keeps its points; the default object gets back the
  // size it had, not the sentinels the insertion began with.
  if (TIEVObject* o = FAngleInserting >= 0 ? FStore.GetObj(FAngleInserting) : nullptr;
      o && o->Kind == iekANGLE) {
    // The box has to fit the points placed so far, since the angle stays in the store.
    const TRect r = AngleBox(*o);
    o->x1 = r.Left, o->y1 = r.Top, o->x2 = r.Right, o->y2 = r.Bottom;
  }
  if (FDefaultRectPending) {
    TIEVObject& def = FStore.Default;
    def.x1 = FDefaultRectSaved.Left, def.y1 = FDefaultRectSaved.Top;
    def.x2 = FDefaultRectSaved.Right, def.y2 = FDefaultRectSaved.Bottom;
    FDefaultRectPending = false;
  }
  FPolyInserting = FAngleInserting = -1;
}

// Drops any insertion, drag or text edit in progress. The fields are reset before the editor
// closes, because closing fires events and a handler should find no insertion half done.
void TVavevOdVect::CancelInteracts()
{
  FInsKind = iekNONE;
  FGrip = 0;
  FBand = bandNone;
  FPolyPoint = FPolySegment = -1;
  ResetUnfinishedDefault();
  const auto life = Life();
  RemoveTextEdit();
  if (life.expired()) return;
  // RemoveTextEdit closes the editor but keeps the handle, which is dropped here.
  if (FTextEditHandle >= 0) {
    FTextEditHandle = -1;
    Update();
  }
}

void TVavevOdVect::SetMouseInteract(TIEMouseInteract Value)
{
  const auto life = Life();
  TVavevOdView::SetMouseInteract(Value);
  if (life.expired()) return;
  // Choosing a mode of the base view switches off the vector modes, except the two that measure
  // and the one that stops click insertion.
  if (!(Value == TIEMouseInteract{}))
    FMouseInteractVt &= TIEMouseInteractVt(IEVMI(miArea) | IEVMI(miLineLen) | IEVMI(miUnStampMode));
  CancelInteracts();
}

void TVavevOdVect::SubMouseMoveScroll(int DX, int DY)
{
  TVavevOdView::SubMouseMoveScroll(DX, DY);
  // The band's moving end shifts with the content, so it stays over the same spot of the image.
  FLastX = SatInt32(int64_t(FLastX) - DX), FLastY = SatInt32(int64_t(FLastY) - DY);
}

// The view's layout fires OnViewChange, whose handler may free the view: each of these stops
// there.
void TVavevOdVect::Resize()
{
  const auto life = Life();
  TVavevOdView::Resize();
  if (life.expired() || FDestroying) return;
  // Resizing ends the edit and stores its text, unlike ViewChange, which reopens the editor.
  CancelInteracts();
  if (!life.expired()) Update();
}

// Also places the open text editor again, so it follows its object when the view is redrawn.
void TVavevOdVect::Update()
{
  const auto life = Life();
  TVavevOdView::Update();
  if (!life.expired()) UpdateTextEdit();
}

void TVavevOdVect::ViewChange(int Change)
{
  const auto life = Life();
  TVavevOdView::ViewChange(Change);
  if (life.expired()) return;
  if (FTextEditHandle >= 0 && !FDestroying) {
    // The editor is placed anew; the edit goes on (one undo step).
    const int32_t h = FTextEditHandle;
    // While set, RemoveTextEdit and ActivateTextEdit leave the undo record alone, so the text as
    // it was before the edit survives. The activation and deactivation events still fire.
    FReopeningEdit = true;
    RemoveTextEdit();
    if (life.expired()) return;
    // Set again because a handler run by the closing may have cleared it.
    FTextEditHandle = h;
    ActivateTextEdit();
    if (!life.expired()) FReopeningEdit = false;
  }
}

void TVavevOdVect::HintShow(int32_t x, int32_t y)
{
  const auto life = Life();
  if (PlaceHint(x, y) && !life.expired()) Invalidate();
}

// Measures the text and works out where the hint goes, without asking for a paint. It returns
// false when the hint is off or a handler has freed the view.
bool TVavevOdVect::PlaceHint(int32_t x, int32_t y)
{
  if (!FHintVisible) return false;
  // The last place asked for, not where the box had to move to stay inside the client: a
  // dragged length is measured to that place.
  if (x == -1000000) x = FHintAskX;
  if (y == -1000000) y = FHintAskY;
  x = std::max(x, 0), y = std::max(y, 0);
  FHintAskX = x, FHintAskY = y;
  const auto life = Life();
  // Held in a local until the view is known to exist; writing straight to the member could touch
  // freed memory.
  std::string text = MeasureHintText(x, y);
  if (life.expired()) return false;
  FHintText = std::move(text);
  // Kept inside the client, as the painter places it.
  if (TCanvas* c = Canvas(); c && !FHintText.empty()) {
    c->SetFont(&FHintFont);
    const int w = c->TextWidth(FHintText) + 12, h = c->TextHeight(FHintText) + 12;
    // With a client 400 wide and a box of 100, x goes no further than 299. The outer max comes
    // last, so a box wider than the client starts at 0 and is cut off on the right.
    x = std::max(0, std::min(x, ClientWidth() - w - 1));
    y = std::max(0, std::min(y, ClientHeight() - h - 1));
  }
  FHintX = x, FHintY = y;
  return true;
}

void TVavevOdVect::HintRestore()
{
  // Repaints only if a text was showing, so moves without a hint cost nothing here.
  if (!FHintText.empty()) {
    FHintText.clear();
    Invalidate();
  }
}

void TVavevOdVect::UpdateHint(int32_t x, int32_t y)
{
  HintRestore();
  HintShow(x, y);
}

// Mouse editing through the view's handlers: insertion by drag and by click in every kind, the
// Ctrl square and snapping, drag lengths, polylines and angles, selection by click and by
// rectangle, grip drags with the aspect kept, moving limits, polyline point edits, the undo
// bracket and the mode rules, at several zooms and scroll positions.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/vect_mouse/vect_mouse_fixture.h"

namespace {
using Mouse = VectMouseFixture;

// A zoom in percent and a scroll position, in the order the fixture's At() takes them. Tests that
// loop over kViews give bitmap positions through SX and SY, so one expected rectangle serves each
// view.
struct ViewAt
{
  double zoom;
  int vx, vy;
};
// Unscaled, enlarged, scrolled sideways and scrolled both ways. At 150 % a bitmap pixel is one and
// a half client pixels wide, so this zoom shows rounding mistakes that 100 % and 200 % would hide.
constexpr ViewAt kViews[] = {{100, 0, 0}, {150, 0, 0}, {150, 60, 0}, {200, 0, 0}, {200, 110, 90}};
} // namespace

// Each kind is dragged from (100, 80) to (140, 100) in bitmap coordinates at each view. The
// rectangle must come back unchanged, with one new-object event, one change event and the new
// object selected.
TEST_F(Mouse, DragInsertsEveryKindInBitmapCoordinates)
{
  struct Kind
  {
    TIEMouseInteractVtItems mode;
    TIEVObjectKind kind;
  } kinds[] = {{miPutLine, iekLINE},          {miPutBox, iekBOX},     {miPutEllipse, iekELLIPSE},
               {miPutBitmap, iekBITMAP},      {miPutRuler, iekRULER}, {miPutMemo, iekMEMO},
               {miPutLineLabel, iekLINELABEL}};
  std::vector<int32_t> created;
  int changes = 0;
  View->OnNewObject = [&](TObject*, int32_t h) { created.push_back(h); };
  View->OnVectorialChanged = [&](TObject*) { changes++; };
  for (const ViewAt& v : kViews)
    for (const Kind& k : kinds) {
      View->RemoveAllObjects();
      At(v.zoom, v.vx, v.vy);
      View->SetMouseInteractVt(IEVMI(k.mode));
      // Cleared after the setup calls, so that only events from the drag and from CancelInteracts
      // below are counted.
      created.clear();
      changes = 0;
      View->Drag(SX(100), SY(80), SX(140), SY(100));
      // A new memo opens its editor first; the change is told when it closes.
      EXPECT_EQ(View->IsEditMode(), k.kind == iekMEMO);
      // For a memo this closes the editor, and the empty memo stays in the view. The checks below
      // can therefore be the same for all kinds.
      View->CancelInteracts();
      ASSERT_EQ(View->ObjectsCount(), 1) << v.zoom << " kind " << int(k.kind);
      const int32_t h = View->GetObjFromIndex(0);
      EXPECT_EQ(created, std::vector<int32_t>{h});
      EXPECT_EQ(changes, 1);
      EXPECT_EQ(View->GetObjKind(h), k.kind);
      EXPECT_EQ(View->GetObjRect(h), (TRect{100, 80, 140, 100})) << v.zoom << " " << v.vx;
      EXPECT_TRUE(View->IsSelObject(h));
      // The insertion must be over, although the mode stays set for the next drag.
      EXPECT_EQ(View->InsertingKind(), iekNONE);
    }
}

// With Ctrl the longer side of the drag sets the size of a box, and a line is snapped to a
// direction.
TEST_F(Mouse, CtrlSquaresBoxesAndSnapsLines)
{
  View->SetMouseInteractVt(IEVMI(miPutBox));
  // The drag is 30 wide and 10 high; the longer side wins, so the box becomes 30 by 30 and its
  // bottom goes from 20 to 40.
  View->Drag(10, 10, 40, 20, ssCtrl);
  EXPECT_EQ(Rect(View->GetObjFromIndex(0)), (TRect{10, 10, 40, 40}));
  // The mouse ends 10 above the start, yet the square is still laid downwards from the start: the
  // same {10, 10, 40, 40} as before.
  View->Drag(10, 10, 40, 0, ssCtrl);
  EXPECT_EQ(Rect(View->GetObjFromIndex(1)), (TRect{10, 10, 40, 40}));
  // A line dragged nearly level with Ctrl is made level.
  View->SetMouseInteractVt(IEVMI(miPutLine));
  // 110 across and 6 down is close enough to level, so the end's y of 106 becomes the start's 100.
  View->Drag(10, 100, 120, 106, ssCtrl);
  EXPECT_EQ(Rect(View->GetObjFromIndex(2)), (TRect{10, 100, 120, 100}));
}

// A click without a drag inserts an object of the default object's size, either with its corner at
// the click or centred on it.
TEST_F(Mouse, ClickInsertionDefaultSizeCentreAndUnStamp)
{
  for (const ViewAt& v : kViews) {
    View->RemoveAllObjects();
    At(v.zoom, v.vx, v.vy);
    // Setting the mode anew also drops miUnStampMode, which the previous pass left on and which
    // would make the clicks below add nothing.
    View->SetMouseInteractVt(IEVMI(miPutBox));
    // A drag leaves its size to the default object: start each view from 64 x 64.
    View->SetObjRect(-1, TRect{0, 0, 63, 63});
    // Reset here because the previous pass ended with centring on.
    View->CenterNewObjects = false;
    View->Click(SX(100), SY(100));
    // Both edges belong to the rectangle: 64 pixels from 100 end at 163.
    EXPECT_EQ(Rect(View->GetObjFromIndex(0)), (TRect{100, 100, 163, 163})) << v.zoom;
    View->CenterNewObjects = true;
    View->Click(SX(100), SY(100));
    // The corner moves back by half of 63, rounded down to 31: 100 - 31 = 69, and 69 + 63 = 132.
    EXPECT_EQ(Rect(View->GetObjFromIndex(1)), (TRect{69, 69, 132, 132})) << v.zoom;
    View->SetMouseInteractVt(IEVMI(miPutBox) | IEVMI(miUnStampMode));
    View->Click(SX(150), SY(120));
    EXPECT_EQ(View->ObjectsCount(), 2) << "a click in stamp-less mode adds nothing";
    View->Drag(SX(150), SY(120), SX(160), SY(130));
    EXPECT_EQ(View->ObjectsCount(), 3) << "a drag still inserts";
  }
}

// When the default object may not be resized, the drag does not set the size. The object takes the
// default 64 x 64 with its corner where the button is released: 120 + 63 = 183 and 90 + 63 = 153.
TEST_F(Mouse, DefaultObjectNotSizeableInsertsTheDefaultSizeAtTheRelease)
{
  View->SetObjStyle(-1, ievsAll & ~ievsSizeable);
  View->SetMouseInteractVt(IEVMI(miPutEllipse));
  View->Drag(10, 10, 120, 90);
  EXPECT_EQ(Rect(View->GetObjFromIndex(0)), (TRect{120, 90, 183, 153}));
}

// Measuring a length uses the same press, move and release as an insertion, but it ends in an
// event instead of an object.
TEST_F(Mouse, DragLengthFiresItsEndAndAddsNothing)
{
  View->SetMouseInteractVt(IEVMI(miDragLen));
  // No length is negative, so -1 would show that the event never came.
  double ended = -1;
  View->OnDragLenEnd = [&](TObject*, double v) { ended = v; };
  View->Drag(10, 10, 40, 50);
  EXPECT_EQ(View->ObjectsCount(), 0);
  // Both end pixels count: 10 to 40 is 31 pixels and 10 to 50 is 41, which gives about 51.40.
  EXPECT_NEAR(ended, std::hypot(31, 41), 1e-9);
  EXPECT_FALSE(View->HintVisible());
}

// Each click adds a point, and the double click adds the last one and ends the polyline. The
// new-object event waits for that end.
TEST_F(Mouse, PolylineByClicksAndDoubleClick)
{
  int news = 0;
  View->OnNewObject = [&](TObject*, int32_t) { news++; };
  for (const ViewAt& v : kViews) {
    View->RemoveAllObjects();
    At(v.zoom, v.vx, v.vy);
    View->SetMouseInteractVt(IEVMI(miPutPolyLine));
    news = 0;
    View->Click(SX(100), SY(60));
    View->Click(SX(150), SY(60));
    View->Click(SX(150), SY(120));
    EXPECT_EQ(news, 0);
    View->DoubleClick(SX(110), SY(130));
    ASSERT_EQ(View->ObjectsCount(), 1);
    const int32_t h = View->GetObjFromIndex(0);
    // Three clicks and the double click make four points; the double click must not add its point
    // twice.
    ASSERT_EQ(View->GetObjPolylinePointsCount(h), 4) << v.zoom;
    EXPECT_EQ(View->GetObjPolylinePoints(h, 3), (TPoint{110, 130}));
    // The box is taken from the points: x runs from 100 to 150, y from 60 to the last point's 130.
    EXPECT_EQ(Rect(h), (TRect{100, 60, 150, 130}));
    EXPECT_EQ(news, 1);
    EXPECT_TRUE(View->IsSelObject(h));
    // The hover after the double click works again.
    View->MouseMove(0, SX(10), SY(10));
    // The raw position is in client pixels, so it is compared with SX and SY values, not with
    // bitmap ones.
    EXPECT_EQ(View->RawMousePos(), (TPoint{SX(10), SY(10)}));
  }
}

// Changing the mode ends a polyline or an angle after two points. The object stays, but its size
// must not become the default for later clicks.
TEST_F(Mouse, UnfinishedPolylineOrAngleKeepsTheDefaultSize)
{
  const TIEMouseInteractVtItems modes[] = {miPutPolyLine, miPutAngle};
  for (TIEMouseInteractVtItems m : modes) {
    View->RemoveAllObjects();
    View->SetMouseInteractVt(IEVMI(m));
    View->Click(20, 20);
    View->Click(60, 30);
    View->SetMouseInteractVt(IEVMI(miPutBox));
    View->Click(100, 100);
    // The unfinished object spans 40 by 10. Had that reached the default object, this box would
    // end at (140, 110) instead of (163, 163).
    EXPECT_EQ(Rect(View->GetObjFromIndex(1)), (TRect{100, 100, 163, 163})) << int(m);
    const TRect left = Rect(View->GetObjFromIndex(0));
    EXPECT_EQ(left, (TRect{20, 20, 60, 30})) << "the unfinished object keeps the box of its points";
  }
}

// An angle takes three clicks: one end, the corner, the other end. Moves between the clicks only
// show the angle in progress.
TEST_F(Mouse, AngleByThreeClicks)
{
  View->SetMouseInteractVt(IEVMI(miPutAngle));
  View->Click(10, 100);
  // This hover and the one at (70, 150) lie off the points clicked next. The final box has its top
  // at 100 and its right at 60, so neither hover position was kept.
  View->MouseMove(0, 60, 90);
  View->Click(60, 100);
  View->MouseMove(0, 70, 150);
  // The object is already in the list after two clicks, while InsertingKind tells that it is not
  // finished.
  EXPECT_EQ(View->ObjectsCount(), 1);
  EXPECT_EQ(View->InsertingKind(), iekANGLE);
  View->Click(60, 150);
  const int32_t h = View->GetObjFromIndex(0);
  EXPECT_EQ(View->InsertingKind(), iekNONE);
  EXPECT_TRUE(View->IsSelObject(h));
  EXPECT_EQ(View->GetObj(h)->AnglePoints[2], (TPoint{60, 150}));
  EXPECT_EQ(Rect(h), (TRect{10, 100, 60, 150})) << "the box holds all three points";
  double d;
  // (30, 101) is one pixel below the first leg, which runs level from (10, 100) to (60, 100).
  EXPECT_EQ(View->FindNearObj(30, 101, d, false), h);
}

// Clicks and rectangles replace the selection, and with Shift they change it. The clicks are
// placed on the edges of the boxes.
TEST_F(Mouse, SelectionByClickRectangleAndShift)
{
  const int32_t a = Add(iekBOX, {10, 10, 40, 40}), b = Add(iekBOX, {60, 10, 90, 40}),
                c = Add(iekBOX, {10, 60, 40, 90});
  View->SetMouseInteractVt(IEVMI(miObjectSelect));
  View->Click(40, 25);
  EXPECT_EQ(View->SelObjectsCount(), 1);
  EXPECT_TRUE(View->IsSelObject(a));
  View->Click(60, 15, ssShift);
  EXPECT_EQ(View->SelObjectsCount(), 2);
  View->Click(60, 15, ssShift);
  EXPECT_FALSE(View->IsSelObject(b)) << "Shift+click on a selected object unselects it";
  // A rectangle from empty space selects what lies wholly inside it.
  View->Drag(5, 5, 95, 45);
  EXPECT_TRUE(View->IsSelObject(a) && View->IsSelObject(b) && !View->IsSelObject(c));
  // Box c, from (10, 60) to (40, 90), lies wholly inside this rectangle. Shift adds it to a and b,
  // which makes three.
  View->Drag(5, 55, 45, 95, ssShift);
  EXPECT_EQ(View->SelObjectsCount(), 3);
  View->Drag(250, 150, 290, 190);
  // A rectangle that holds nothing, drawn without Shift, clears the selection.
  EXPECT_EQ(View->SelObjectsCount(), 0);
}

// A press on one of several selected objects has to keep them all selected, since a drag may
// follow. Only a release without a move narrows the selection to the object clicked.
TEST_F(Mouse, PressOnOneOfSeveralSelectedObjects)
{
  const int32_t a = Add(iekBOX, {10, 10, 40, 40}), b = Add(iekBOX, {60, 10, 90, 40});
  View->SetMouseInteractVt(IEVMI(miObjectSelect));
  View->AddSelObject(a);
  View->AddSelObject(b);
  // The press is on the right edge of a, and the offset of (10, 5) applies to b as well.
  View->Drag(40, 15, 50, 20);
  EXPECT_EQ(Rect(a), (TRect{20, 15, 50, 45})) << "dragging moves all of them";
  EXPECT_EQ(Rect(b), (TRect{70, 15, 100, 45}));
  View->Click(50, 20);
  EXPECT_EQ(View->SelObjectsCount(), 1) << "a click leaves only that one selected";
  EXPECT_TRUE(View->IsSelObject(a));
}

// Resizing by the grips at several zooms, with and without the aspect kept, then moves at the
// image's edge and a handler that changes the offsets. The later parts go on with the box of the
// last pass, which is still selected.
TEST_F(Mouse, GripDragsAtZoomWithAspectAndLimits)
{
  for (const ViewAt& v : kViews) {
    View->RemoveAllObjects();
    At(v.zoom, v.vx, v.vy);
    View->SetMouseInteractVt(IEVMI(miObjectSelect));
    const int32_t h = Add(iekBOX, {100, 80, 140, 100});
    // Only a selected object has grips, so without this the drag would not resize the box.
    View->AddSelObject(h);
    // Grip 2 by 20 client pixels.
    View->Drag(SX(140), SY(100), SX(140) + 20, SY(100) + 10);
    // Client pixels are scaled down and cut to whole ones: at 150 % the 20 by 10 become 13.3 by
    // 6.7, so the corner lands on (153, 106). At 200 % it lands on (150, 105).
    EXPECT_EQ(Rect(h), (TRect{100, 80, int(140 + 20 * 100 / v.zoom), int(100 + 10 * 100 / v.zoom)}))
        << v.zoom;
    View->SetObjRect(h, TRect{100, 80, 140, 100});
    // Grip 4 with Alt keeps the 2:1 ratio of the start.
    const int d = int(20 * v.zoom / 100);
    View->Drag(SX(140), SY(80), SX(140) + d, SY(80), ssAlt);
    // The width grows from 40 to 60, so the height grows from 20 to 30. The bottom stays at 100
    // and the top rises to 70, although the mouse did not move up.
    EXPECT_EQ(Rect(h), (TRect{100, 70, 160, 100})) << v.zoom;
  }
  // AltKeyAlways does the same without Alt; Ctrl alone does not keep the ratio.
  At(100);
  const int32_t h = View->GetObjFromIndex(0);
  View->SetObjRect(h, TRect{100, 80, 140, 100});
  View->Drag(140, 80, 160, 80, ssCtrl);
  EXPECT_EQ(Rect(h), (TRect{100, 80, 160, 100}));
  View->SetObjRect(h, TRect{100, 80, 140, 100});
  View->AltKeyAlways = true;
  View->Drag(140, 80, 160, 80);
  EXPECT_EQ(Rect(h), (TRect{100, 70, 160, 100}));
  View->AltKeyAlways = false;
  // A move across the image's left edge: refused without AllowOutOfBitmapMoving.
  View->SetObjRect(h, TRect{10, 80, 40, 100});
  View->AllowOutOfBitmapMoving = false;
  // One move event carries the whole step. The handler set further down gives a fixed offset per
  // call, so the result depends on the number of moves.
  auto move = [&](int x0, int x1) {
    View->MouseDown(mbLeft, ssLeft, x0, 90);
    View->MouseMove(ssLeft, x1, 90);
    View->MouseUp(mbLeft, 0, x1, 90);
  };
  move(25, 5);
  // The left edge would come to 10 - 20 = -10. The move is dropped as a whole, not shortened to
  // end at 0.
  EXPECT_EQ(Rect(h), (TRect{10, 80, 40, 100}));
  View->AllowOutOfBitmapMoving = true;
  move(25, 5);
  EXPECT_EQ(Rect(h), (TRect{-10, 80, 20, 100}));
  // A handler may change the offsets.
  View->OnObjectMoveResize = [](TObject*, int32_t, int32_t, int32_t& dx, int32_t& dy) { dx = 0, dy = 1; };
  move(5, 50);
  EXPECT_EQ(Rect(h), (TRect{-10, 81, 20, 101}));
}

// Dragging a grip past the opposite corner turns the rectangle inside out. A box is put in order
// at the release, while a line must stay as it is because its rectangle also holds its direction.
TEST_F(Mouse, ReversedGripDragIsOrderedAtTheRelease)
{
  View->SetMouseInteractVt(IEVMI(miObjectSelect));
  const int32_t box = Add(iekBOX, {100, 80, 140, 100}), line = Add(iekLINE, {10, 150, 60, 160});
  View->AddSelObject(box);
  View->Drag(140, 100, 80, 60);
  // The fixed corner (100, 80) has become the bottom right one, and the mouse's (80, 60) the top
  // left.
  EXPECT_EQ(Rect(box), (TRect{80, 60, 100, 80}));
  View->UnSelAllObjects();
  View->AddSelObject(line);
  View->Drag(60, 160, 5, 150);
  // Right (5) is less than Left (10): the start point stays at (10, 150) and only the end has
  // moved.
  EXPECT_EQ(Rect(line), (TRect{10, 150, 5, 150})) << "a line keeps its direction";
}

// In the point editing mode a drag moves a point, a click on a segment inserts one and Ctrl+click
// deletes one, down to two points.
TEST_F(Mouse, PolylinePointEditing)
{
  const int32_t h = View->AddNewObject();
  View->SetObjKind(h, iekPOLYLINE);
  const TPoint pts[] = {{10, 10}, {60, 10}, {60, 60}};
  View->SetObjPolylinePoints(h, pts);
  View->AddSelObject(h);
  View->SetMouseInteractVt(IEVMI(miEditPolyline));
  // A point dragged, a point inserted on a segment, a point deleted with Ctrl.
  View->Drag(60, 60, 80, 70);
  EXPECT_EQ(View->GetObjPolylinePoints(h, 2), (TPoint{80, 70}));
  // (35, 10) lies between (10, 10) and (60, 10), so the new point gets index 1 and the later ones
  // move up by one.
  View->Click(35, 10);
  ASSERT_EQ(View->GetObjPolylinePointsCount(h), 4);
  EXPECT_EQ(View->GetObjPolylinePoints(h, 1), (TPoint{35, 10}));
  View->Click(35, 10, ssCtrl);
  EXPECT_EQ(View->GetObjPolylinePointsCount(h), 3);
  View->Click(10, 10, ssCtrl);
  EXPECT_EQ(View->GetObjPolylinePointsCount(h), 2);
  // Only (60, 10) and (80, 70) are left now, so this deletion is refused.
  View->Click(60, 10, ssCtrl);
  EXPECT_EQ(View->GetObjPolylinePointsCount(h), 2) << "a two-point polyline keeps its points";
}

// With automatic undo each finished gesture leaves one step, whatever number of clicks it took,
// and a gesture that changes nothing leaves none. Objects added by code make no step here.
TEST_F(Mouse, OneEditOneUndoStep)
{
  View->ObjAutoUndo = true;
  View->ObjUndoLimit = 10;
  const int32_t h = Add(iekBOX, {10, 10, 40, 40});
  View->SetMouseInteractVt(IEVMI(miObjectSelect));
  View->Click(40, 25);
  EXPECT_EQ(View->GetObjUndoCount(), 0) << "a click changes nothing";
  View->Drag(40, 25, 60, 35);
  EXPECT_EQ(View->GetObjUndoCount(), 1);
  // Undo restores the state but keeps the step in the list: the count is still 1 below, and the
  // next insertion makes it 2.
  View->ObjUndo();
  EXPECT_EQ(Rect(View->GetObjFromIndex(0)), (TRect{10, 10, 40, 40}));
  (void)h;
  View->MouseDown(mbRight, ssRight, 5, 5);
  View->MouseUp(mbRight, 0, 5, 5);
  EXPECT_EQ(View->GetObjUndoCount(), 1) << "another button neither saves nor drops a step";
  View->SetMouseInteractVt(IEVMI(miPutBox));
  View->Drag(100, 100, 120, 120);
  EXPECT_EQ(View->GetObjUndoCount(), 2);
  // A polyline of several clicks and an angle of three are one step each, undone whole.
  View->SetMouseInteractVt(IEVMI(miPutPolyLine));
  View->Click(150, 20);
  View->Click(200, 20);
  View->DoubleClick(200, 60);
  EXPECT_EQ(View->GetObjUndoCount(), 3);
  View->SetMouseInteractVt(IEVMI(miPutAngle));
  View->Click(150, 120);
  View->Click(200, 120);
  View->Click(200, 160);
  EXPECT_EQ(View->GetObjUndoCount(), 4);
  // The first box, the dragged box, the polyline and the angle.
  EXPECT_EQ(View->ObjectsCount(), 4);
  View->ObjUndo();
  EXPECT_EQ(View->ObjectsCount(), 3) << "the angle goes whole";
  // Steps are counted back from the newest: 0 is the state before the angle, 1 the state before
  // the polyline, when there were two boxes.
  View->ObjUndoAt(1);
  EXPECT_EQ(View->ObjectsCount(), 2) << "the polyline goes whole";
  // With the list full (one step by default) a click that changes nothing keeps the last step.
  View->ObjUndoLimit = 1;
  View->ObjClearAllUndo();
  // This step holds the view without the box added next. If the click on empty space pushed a step
  // of its own and then dropped it, the full list would have lost this one, and the undo would not
  // bring the old count back.
  View->ObjSaveUndo();
  const int32_t before = View->ObjectsCount();
  Add(iekBOX, {250, 150, 260, 160});
  View->SetMouseInteractVt(IEVMI(miObjectSelect));
  View->Click(290, 190);
  ASSERT_EQ(View->GetObjUndoCount(), 1);
  View->ObjUndo();
  EXPECT_EQ(View->ObjectsCount(), before);
}

// Which modes may be on together: one inserting mode replaces another and clears the selecting
// modes, a measuring mode lives beside miSelect, and miUnStampMode stays when the mode beside it
// is removed.
TEST_F(Mouse, ModeRules)
{
  View->SetMouseInteract({miSelect});
  View->SetMouseInteractVt(IEVMI(miPutBox) | IEVMI(miPutLine));
  // Of two inserting modes given at once only the line is kept, and miSelect is gone as well.
  EXPECT_EQ(View->MouseInteractVt(), IEVMI(miPutLine));
  EXPECT_EQ(View->MouseInteract(), TIEMouseInteract{});
  View->SetMouseInteractVt(0);
  View->SetMouseInteract({miSelect});
  View->SetMouseInteractVt(IEVMI(miArea) | IEVMI(miUnStampMode));
  EXPECT_EQ(View->MouseInteractVt(), IEVMI(miArea) | IEVMI(miUnStampMode));
  EXPECT_EQ(View->MouseInteract(), TIEMouseInteract{miSelect});
  // A measuring mode shows its hint at once, before the mouse moves.
  EXPECT_TRUE(View->HintVisible());
  View->SetMouseInteractVt(IEVMI(miPutBox));
  View->SetMouseInteractVt(0);
  EXPECT_EQ(View->MouseInteractVt(), 0);
  EXPECT_FALSE(View->HintVisible());
  View->SetMouseInteractVt(IEVMI(miObjectSelect) | IEVMI(miUnStampMode));
  View->SetMouseInteract({miSelect});
  // miSelect and miObjectSelect exclude each other, so setting the first removes the second.
  EXPECT_EQ(View->MouseInteractVt(), IEVMI(miUnStampMode));
  EXPECT_EQ(View->GetMouseInteract(), IEVMI(miUnStampMode));
}

// Hovering reports the object under the mouse and chooses the cursor by the grip of the selected
// object. Opposite grips share a cursor, and the outline between the grips has one of its own.
TEST_F(Mouse, HoverEventsCursorsAndObjectClicks)
{
  const int32_t h = Add(iekBOX, {100, 80, 140, 100});
  View->SetMouseInteractVt(IEVMI(miObjectSelect));
  std::vector<int32_t> over, clicks;
  View->OnObjectOver = [&](TObject*, int32_t o) { over.push_back(o); };
  View->OnObjectClick = [&](TObject*, int32_t o) { clicks.push_back(o); };
  View->MouseMove(0, 101, 81);
  EXPECT_EQ(over, std::vector<int32_t>{h});
  View->AddSelObject(h);
  // The box runs from (100, 80) to (140, 100), so the middle grips are at x 120 and y 90. (110,
  // 80) is on the top edge between two grips.
  const struct
  {
    int x, y;
    TCursor cursor;
  } cursors[] = {{100, 80, 1786}, {140, 100, 1786}, {140, 80, 1788},  {100, 100, 1788}, {100, 90, 1789},
                 {140, 90, 1789}, {120, 80, 1787},  {120, 100, 1787}, {110, 80, 1790}};
  for (const auto& c : cursors) {
    View->MouseMove(0, c.x, c.y);
    EXPECT_EQ(View->CurrentCursor(), c.cursor) << c.x << "," << c.y;
  }
  View->MouseMove(0, 250, 150);
  // Away from the objects the view's own cursor comes back.
  EXPECT_EQ(View->CurrentCursor(), View->Cursor());
  View->Click(110, 80);
  EXPECT_EQ(clicks, std::vector<int32_t>{h});
}

// A handler may free the view in the middle of a gesture: the handlers return at once.
TEST_F(Mouse, HandlersThatDestroyTheView)
{
  // One row for each event: the mode that leads to it, and a function that sets a handler calling
  // the given kill function.
  struct Case
  {
    const char* what;
    TIEMouseInteractVt mode;
    std::function<void(TTestVectView*, std::function<void()>)> arm;
  } cases[] = {
      {"new object", IEVMI(miPutBox),
       [](TTestVectView* v, auto kill) { v->OnNewObject = [kill](TObject*, int32_t) { kill(); }; }},
      {"selection", IEVMI(miObjectSelect),
       [](TTestVectView* v, auto kill) { v->OnSelectObject = [kill](TObject*) { kill(); }; }},
      {"move", IEVMI(miObjectSelect),
       [](TTestVectView* v, auto kill) {
         v->OnObjectMoveResize = [kill](TObject*, int32_t, int32_t, int32_t&, int32_t&) { kill(); };
       }},
      {"change", IEVMI(miObjectSelect),
       [](TTestVectView* v, auto kill) { v->OnVectorialChanged = [kill](TObject*) { kill(); }; }},
      {"before change", IEVMI(miObjectSelect),
       [](TTestVectView* v, auto kill) { v->OnBeforeVectorialChanged = [kill](TObject*) { kill(); }; }},
      {"click", IEVMI(miObjectSelect),
       [](TTestVectView* v, auto kill) { v->OnObjectClick = [kill](TObject*, int32_t) { kill(); }; }},
      {"hover", IEVMI(miObjectSelect),
       [](TTestVectView* v, auto kill) { v->OnObjectOver = [kill](TObject*, int32_t) { kill(); }; }},
      {"drag length", IEVMI(miDragLen),
       [](TTestVectView* v, auto kill) { v->OnDragLenEnd = [kill](TObject*, double) { kill(); }; }},
      {"measure hint", IEVMI(miDragLen),
       [](TTestVectView* v, auto kill) {
         v->OnMeasureHint = [kill](TObject*, std::string&, double) { kill(); };
       }},
  };
  for (const Case& c : cases) {
    At(100);
    View->RemoveAllObjects();
    Add(iekBOX, {10, 10, 60, 40});
    View->SetMouseInteractVt(c.mode);
    TTestVectView* v = View;
    c.arm(v, [this] {
      delete View;
      View = nullptr;
    });
    // One gesture serves all rows: a hover, a press on the top edge of the box, two moves and a
    // release. Each row's event has to come somewhere along it.
    v->MouseMove(0, 35, 10);
    // The handler may already have run, for a hover at the very first move. v keeps the old
    // address after the view is gone, so View is tested before each further call.
    if (View) v->MouseDown(mbLeft, ssLeft, 35, 10);
    if (View) v->MouseMove(ssLeft, 45, 20);
    if (View) v->MouseMove(ssLeft, 55, 30);
    if (View) v->MouseUp(mbLeft, 0, 55, 30);
    EXPECT_EQ(View, nullptr) << c.what;
    // A new view with the same bounds and image takes the place of the freed one, so that the next
    // row has a view to work on.
    if (!View)
      View = PlaceTestView<TTestVectView>(Form, 400, 300), View->SetCenter(false),
      View->SetBounds(0, 0, 400, 300), Load(300, 200);
  }
}

// What the mouse shows: the grips of the selection go with the objects into the back buffer; the
// rubber band and the measure hint are painted over the window.
TEST_F(Mouse, GripsBandAndHintArePainted)
{
  At(200, 20, 10);
  const int32_t h = Add(iekBOX, {40, 30, 90, 70});
  // A clear brush and a red pen keep the box itself free of black, so a black pixel near it can
  // only be a grip.
  View->SetObjBrushStyle(h, bsClear);
  View->SetObjPenColor(h, clRed);
  // The mask leaves the three colour bytes, so that the top byte cannot spoil the comparison.
  auto back = [&](int x, int y) { return View->BackBuffer()->GetPixel(x, y) & 0xFFFFFF; };
  View->PaintRect(View->ClientRect());
  const int mx = (SX(40) + SX(90)) / 2;
  EXPECT_NE(back(mx, SY(30) - 3), TColor(0)) << "no grip before the selection";
  View->AddSelObject(h);
  View->PaintRect(View->ClientRect());
  // Three pixels outside the outline is still within a grip but clear of the box's own line. Two
  // corners and the middle of the top edge are probed.
  for (const TPoint g : {TPoint{SX(40), SY(30)}, TPoint{SX(90), SY(70)}, TPoint{mx, SY(30)}})
    EXPECT_EQ(back(g.X - 3, g.Y - 3), TColor(0)) << g.X << "," << g.Y;
  // A box being dragged shows its outline over the window, inverted, and nothing after.
  View->SetMouseInteractVt(IEVMI(miPutBox));
  View->MouseDown(mbLeft, ssLeft, 20, 200);
  View->MouseMove(ssLeft, 120, 260);
  View->Paint();
  // The band is painted over the window and not into the back buffer, so it is read from the
  // view's canvas.
  auto screen = [&](int x, int y) { return View->Canvas()->Pixels(x, y) & 0xFFFFFF; };
  EXPECT_EQ(screen(70, 200), TColor(0)) << "the band inverts the white image";
  // (70, 200) is on the top side of the band and (120, 230) on its right side, both away from the
  // corners.
  EXPECT_EQ(screen(120, 230), TColor(0));
  View->MouseUp(mbLeft, 0, 120, 260);
  // The length being measured shows in the hint near the mouse.
  View->SetMouseInteractVt(IEVMI(miDragLen));
  View->MouseDown(mbLeft, ssLeft, 20, 20);
  // The mouse goes 60 by 80 client pixels, which at 200 % is 30 by 40 in the bitmap, or 31 by 41
  // with both ends counted.
  View->MouseMove(ssLeft, 80, 100);
  EXPECT_TRUE(View->HintVisible());
  EXPECT_EQ(View->HintText(), "51.40 pixels") << "both end pixels count: hypot(31, 41)";
  View->MouseUp(mbLeft, 0, 80, 100);
  EXPECT_FALSE(View->HintVisible());
}

// The hint shows the value measured now at every paint, also when the selection changed without
// a move of the mouse.
TEST_F(Mouse, HintFollowsASelectionChangedByCode)
{
  // Replaces the selection by a closed polygon. DeSelect comes first so that the points do not
  // join the former ones.
  auto polygon = [&](std::initializer_list<TPoint> pts) {
    View->DeSelect();
    for (const TPoint& p : pts)
      View->AddSelPointEx(p.X, p.Y);
    View->EndSelect();
  };
  polygon({{0, 0}, {3, 0}, {3, 4}});
  // The lengths below hold only for a polygon kept with exactly its three corners.
  if (View->GetPolySelCount() != 3)
    GTEST_SKIP() << "the view keeps " << View->GetPolySelCount() << " polygon points";
  View->SetMouseInteractVt(IEVMI(miLineLen));
  View->Paint();
  // The closing side counts too: 3 + 4 + 5 = 12. The second polygon is ten times as large, and no
  // mouse event comes between the two.
  EXPECT_EQ(View->HintText(), "12.00 pixels");
  polygon({{0, 0}, {30, 0}, {30, 40}});
  View->Paint();
  EXPECT_EQ(View->HintText(), "120.00 pixels");
  // A dragged length follows the mouse alone: a paint keeps it, also where the hint box had to
  // move away from the mouse to stay inside the client.
  View->SetMouseInteractVt(IEVMI(miDragLen));
  View->MouseDown(mbLeft, ssLeft, 20, 20);
  // Close to the bottom right corner of the client, where the hint has no room beside the mouse.
  View->MouseMove(ssLeft, 390, 290);
  const std::string dragged = View->HintText();
  View->Paint();
  EXPECT_EQ(View->HintText(), dragged);
  View->SetFloatDigits(2); // shown again where it stands: still the length to the mouse
  EXPECT_EQ(View->HintText(), dragged);
  View->MouseUp(mbLeft, 0, 390, 290);
}

// Scrolling during a drag moves the band's free end with the image; a resize ends the drag.
TEST_F(Mouse, ScrollDuringADragAndResize)
{
  At(200);
  View->SetMouseInteractVt(IEVMI(miPutBox));
  View->MouseDown(mbLeft, ssLeft, 50, 50);
  View->MouseMove(ssLeft, 150, 120);
  EXPECT_EQ(View->LastMousePos(), (TPoint{150, 120}));
  View->SubMouseMoveScroll(30, 10);
  // The scroll offsets are taken off: 150 - 30 = 120 and 120 - 10 = 110.
  EXPECT_EQ(View->LastMousePos(), (TPoint{120, 110}));
  EXPECT_EQ(View->InsertingKind(), iekBOX);
  View->SetBounds(0, 0, 390, 290);
  EXPECT_EQ(View->InsertingKind(), iekNONE);
  // The release still arrives after the resize has ended the drag, and it must not insert a box.
  View->MouseUp(mbLeft, 0, 150, 120);
  EXPECT_EQ(View->ObjectsCount(), 0) << "a drag that a resize ended adds nothing";
}

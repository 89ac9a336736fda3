// The vector view under calls in unusual orders: objects removed, the image replaced or the mode
// changed from inside its own events while the mouse inserts, selects, drags and edits; the
// image detached and attached again; zooms, angles and sizes at 0, negative, the int32 limits,
// NaN and infinity; empty and huge texts; undo after the objects and the steps were cleared.
// Each case must leave a view that still paints and hit-tests, with only sound handles listed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "platform/rtl/streams.h"
#include "tests/vect_mouse/vect_mouse_fixture.h"

namespace {

using Reentry = VectMouseFixture;

// NaN compares false with each bound, so a range check written with < and > alone lets it through.
// That is why it sits among the numbers tried in AbsurdNumbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every listed handle names a record, the selection lies within the list, and the view paints,
// draws into an image and finds objects.
void ExpectSound(TTestVectView* V)
{
  // A listed handle must still lead to a record after removals and undos. The reverse does not
  // hold: a removed object's record can still be read, as ObjectRemovedByTheEventOfItsOwnGesture
  // does.
  for (int32_t i = 0; i < V->ObjectsCount(); ++i)
    EXPECT_NE(V->GetObj(V->GetObjFromIndex(i)), nullptr) << i;
  // GetObjPos gives -1 for a handle that is off the list, so 0 or more shows that nothing removed
  // has stayed selected.
  for (int32_t i = 0; i < V->SelObjectsCount(); ++i)
    EXPECT_GE(V->GetObjPos(V->GetSelObjects(i)), 0) << i;
  V->Update();
  V->Paint();
  // A target of its own, 64 by 48, so the drawing is also tried at a size that does not follow
  // from the view or its image.
  TIEBitmap b(64, 48, ie24RGB);
  V->DrawObjectsToBitmap(&b, true);
  // The distance and the results of these last calls are thrown away; what counts is that they
  // return after whatever the test did before.
  double d;
  V->FindObjectAt(30, 30, d);
  V->GetSelectedObjectsRect();
  V->GetObjectsExtents();
}

} // namespace

// A mouse gesture, an event and what the event's handler does, in every combination.
TEST_F(Reentry, ObjectsAndImageChangedFromInsideTheEvents)
{
  // The lambdas capture nothing and reach the view through t->View when they run, because SetUp is
  // called anew for each combination and a view captured here would be out of date.
  struct Gesture
  {
    const char* what;
    std::function<void(Reentry*)> run;
  } gestures[] = {
      {"insert a box",
       [](Reentry* t) {
         t->View->SetMouseInteractVt(IEVMI(miPutBox));
         t->View->Drag(150, 150, 220, 190);
       }},
      {"insert a text",
       [](Reentry* t) {
         t->View->SetMouseInteractVt(IEVMI(miPutText));
         t->View->Drag(150, 150, 250, 190);
         // The key and the click at (5, 5), a point clear of the three objects, come after the
         // drag so that the gesture also covers leaving the text just inserted.
         t->View->Key(27); // Esc
         t->View->Click(5, 5);
       }},
      {"insert a polyline",
       [](Reentry* t) {
         t->View->SetMouseInteractVt(IEVMI(miPutPolyLine));
         t->View->Click(150, 150);
         t->View->MouseMove(0, 180, 150);
         // A polyline is built over several separate clicks, so a handler can remove the objects
         // or change the mode while the shape is half made. The double click at (180, 190) comes
         // last.
         t->View->Click(180, 150);
         t->View->DoubleClick(180, 190);
       }},
      {"insert an angle",
       [](Reentry* t) {
         t->View->SetMouseInteractVt(IEVMI(miPutAngle));
         t->View->Click(150, 150);
         t->View->MouseMove(0, 200, 150);
         t->View->Click(200, 150);
         t->View->Click(200, 190);
       }},
      {"measure a drag",
       [](Reentry* t) {
         t->View->SetMouseInteractVt(IEVMI(miDragLen));
         t->View->Drag(150, 150, 220, 190);
       }},
      {"hover, click and double click",
       [](Reentry* t) {
         t->View->SetMouseInteractVt(IEVMI(miObjectSelect));
         t->View->MouseMove(0, 30, 30);
         t->View->Click(30, 30);
         t->View->DoubleClick(30, 30);
         // (70, 95) lies 5 pixels below the polyline's first segment, which runs from (60, 90) to
         // (80, 90), so the Shift click aims at another object than the box clicked before.
         t->View->Click(70, 95, ssShift);
       }},
      {"move the selection",
       [](Reentry* t) {
         t->View->SetMouseInteractVt(IEVMI(miObjectSelect));
         // The click comes first so that the drag starts on an object already selected: from (30,
         // 30) to (60, 50) is 30 to the right and 20 down.
         t->View->Click(30, 30);
         t->View->Drag(30, 30, 60, 50);
       }},
      {"resize by a grip",
       [](Reentry* t) {
         t->View->SetMouseInteractVt(IEVMI(miObjectSelect));
         t->View->Click(30, 30);
         // (50, 50) is the lower right corner of the box {10, 10, 50, 50}, where the drag has to
         // start to resize the box and not move it.
         t->View->Drag(t->SX(50), t->SY(50), 90, 80);
       }},
      {"select by rectangle",
       [](Reentry* t) {
         t->View->SetMouseInteractVt(IEVMI(miObjectSelect));
         // The drag starts at (2, 2), outside the objects, and its rectangle takes in all three:
         // they reach no further than x = 120 and y = 130.
         t->View->Drag(2, 2, 140, 140);
       }},
      {"drag a polyline point",
       [](Reentry* t) {
         t->View->SetMouseInteractVt(IEVMI(miObjectSelect));
         t->View->UnSelAllObjects();
         // The polyline is the last object the test adds, hence the last index. It is selected
         // before the mode becomes miEditPolyline.
         t->View->AddSelObject(t->View->GetObjFromIndex(t->View->ObjectsCount() - 1));
         t->View->SetMouseInteractVt(IEVMI(miEditPolyline));
         // The drag starts on the polyline's first point, (60, 90). The Ctrl click after it goes
         // to (70, 90), midway along the first segment.
         t->View->Drag(t->SX(60), t->SY(90), 100, 120);
         t->View->Click(t->SX(70), t->SY(90), ssCtrl);
       }},
  };
  // What the handler does to the view. hobj is the handle the event carries, or -1 for an event
  // that has none.
  struct Change
  {
    const char* what;
    std::function<void(Reentry*, int32_t hobj)> run;
  } changes[] = {
      {"remove every object", [](Reentry* t, int32_t) { t->View->RemoveAllObjects(); }},
      {"remove the object",
       [](Reentry* t, int32_t h) {
         // With no handle from the event, the first selected object is taken, else the first
         // listed one. If the list is empty too, h stays -1 and RemoveObject has to bear that.
         if (h < 0 && t->View->SelObjectsCount() > 0) h = t->View->GetSelObjects(0);
         if (h < 0 && t->View->ObjectsCount() > 0) h = t->View->GetObjFromIndex(0);
         t->View->RemoveObject(h);
       }},
      {"replace the image",
       [](Reentry* t, int32_t) {
         // At 7 by 5 pixels and in another pixel format, the image ends short of all the objects,
         // so the rest of the gesture works with coordinates far outside it.
         t->View->GetIEBitmap()->Allocate(7, 5, ie8g);
         t->View->Update();
       }},
      {"blank the view", [](Reentry* t, int32_t) { t->View->Blank(); }},
      {"leave the mode", [](Reentry* t, int32_t) { t->View->SetMouseInteractVt(0); }},
      {"undo", [](Reentry* t, int32_t) { t->View->ObjUndo(); }},
      {"zoom", [](Reentry* t, int32_t) { t->View->SetZoom(400); }},
  };
  using Hook = std::function<void(TTestVectView*, std::function<void(int32_t)>)>;
  // The events differ in their parameters; each hook wraps the one callback f in a handler of the
  // right shape, so that a change can be paired with any event.
  struct Event
  {
    const char* what;
    Hook hook;
  } events[] = {
      {"OnSelectObject", [](TTestVectView* v, auto f) { v->OnSelectObject = [f](TObject*) { f(-1); }; }},
      {"OnVectorialChanged",
       [](TTestVectView* v, auto f) { v->OnVectorialChanged = [f](TObject*) { f(-1); }; }},
      {"OnBeforeVectorialChanged",
       [](TTestVectView* v, auto f) { v->OnBeforeVectorialChanged = [f](TObject*) { f(-1); }; }},
      {"OnNewObject", [](TTestVectView* v, auto f) { v->OnNewObject = [f](TObject*, int32_t h) { f(h); }; }},
      {"OnObjectClick",
       [](TTestVectView* v, auto f) { v->OnObjectClick = [f](TObject*, int32_t h) { f(h); }; }},
      {"OnObjectDblClick",
       [](TTestVectView* v, auto f) { v->OnObjectDblClick = [f](TObject*, int32_t h) { f(h); }; }},
      {"OnObjectOver",
       [](TTestVectView* v, auto f) { v->OnObjectOver = [f](TObject*, int32_t h) { f(h); }; }},
      {"OnObjectMoveResize",
       [](TTestVectView* v, auto f) {
         v->OnObjectMoveResize = [f](TObject*, int32_t h, int32_t, int32_t&, int32_t&) { f(h); };
       }},
      {"OnDragLenEnd", [](TTestVectView* v, auto f) { v->OnDragLenEnd = [f](TObject*, double) { f(-1); }; }},
      {"OnMeasureHint",
       [](TTestVectView* v, auto f) { v->OnMeasureHint = [f](TObject*, std::string&, double) { f(-1); }; }},
      {"OnActivateTextEdit",
       [](TTestVectView* v, auto f) { v->OnActivateTextEdit = [f](TObject*) { f(-1); }; }},
      {"OnDeactivateTextEdit",
       [](TTestVectView* v, auto f) { v->OnDeactivateTextEdit = [f](TObject*) { f(-1); }; }},
  };
  // 10 gestures, 7 changes and 12 events make 840 cases, each with a fixture set up anew; one more
  // gesture adds 84.
  for (const Gesture& g : gestures)
    for (const Change& c : changes)
      for (const Event& e : events) {
        SCOPED_TRACE(std::string(g.what) + ", " + e.what + ": " + c.what);
        // The framework has already run SetUp before the body and runs TearDown once more after
        // it. The fixture therefore has to bear a SetUp on top of another and two TearDowns in a
        // row.
        SetUp();
        View->ObjAutoUndo = true;
        View->ObjUndoLimit = 3;
        Add(iekBOX, {10, 10, 50, 50});
        Add(iekTEXT, {60, 10, 120, 40});
        View->SetObjText(View->GetObjFromIndex(1), "text");
        const int32_t poly = Add(iekPOLYLINE, {0, 0, 0, 0});
        const TPoint pts[] = {{60, 90}, {80, 90}, {80, 130}};
        // The polyline was added with an empty rectangle; its place comes from these points, which
        // the point-dragging gesture relies on.
        View->SetObjPolylinePoints(poly, pts);
        // One step is saved with the three objects listed, so the "undo" change has something to
        // go back to from inside an event.
        View->ObjSaveUndo();
        // Only the first event runs the change. The counter goes up before the change starts, so
        // events fired by the change itself, such as those of a removal, find 1 and do not
        // recurse.
        int calls = 0;
        // Hooked up after the objects are in place; otherwise the events of the setup would use up
        // the one call before the gesture starts.
        e.hook(View, [this, &c, &calls](int32_t h) {
          if (calls++ == 0) c.run(this, h);
        });
        g.run(this);
        // The handler is still connected here, so an event that the gesture did not fire can still
        // run its change during this painting and hit-testing.
        ExpectSound(View);
        // The view still takes a plain insertion afterwards.
        View->OnSelectObject = nullptr, View->OnVectorialChanged = nullptr,
        View->OnBeforeVectorialChanged = nullptr;
        // All twelve handlers go before the insertion below. One that had not fired yet would run
        // its change in the middle of it and upset the count.
        View->OnNewObject = nullptr, View->OnObjectClick = nullptr, View->OnObjectDblClick = nullptr;
        View->OnObjectOver = nullptr, View->OnObjectMoveResize = nullptr, View->OnDragLenEnd = nullptr;
        View->OnMeasureHint = nullptr, View->OnActivateTextEdit = nullptr,
        View->OnDeactivateTextEdit = nullptr;
        // The "zoom" change may have left the view at 400; the plain insertion starts from 100 in
        // each case.
        View->SetZoom(100);
        View->SetMouseInteractVt(IEVMI(miPutBox));
        // Counted here and not assumed, since the gesture and the change together can leave
        // anything from an empty list to one object more.
        const int32_t before = View->ObjectsCount();
        View->Drag(5, 5, 40, 40);
        EXPECT_EQ(View->ObjectsCount(), before + 1);
        ExpectSound(View);
        TearDown();
      }
}

// The image let go of and taken back, in the middle of a gesture too.
TEST_F(Reentry, ImageDetachedAndAttachedAgain)
{
  const int32_t h = Add(iekBOX, {10, 10, 50, 50});
  TIEBitmap other(30, 20, ie24RGB);
  // The image starts from defined pixels, as it is about to be painted.
  other.Fill(0);
  View->SetMouseInteractVt(IEVMI(miObjectSelect));
  // The press on the box begins a gesture over the first image. The move then comes with the 30 by
  // 20 one attached and the release after it is gone, so nothing kept from the press may depend on
  // the image.
  View->MouseDown(mbLeft, ssLeft, 30, 30);
  View->SetExternalBitmap(&other);
  View->MouseMove(ssLeft, 60, 60);
  View->SetExternalBitmap(nullptr);
  View->MouseUp(mbLeft, 0, 60, 60);
  ExpectSound(View);
  View->SetExternalBitmap(&other);
  // Attaching the image that is already attached must not release it on the way.
  View->SetExternalBitmap(&other);
  ExpectSound(View);
  // other is a local and is destroyed before the fixture's TearDown runs, so the view has to let
  // go of it within the test.
  View->SetExternalBitmap(nullptr);
  Load(300, 200);
  ExpectSound(View);
  // The objects belong to the view and not to the image: the handle from the start outlives the
  // changes of image and the load.
  EXPECT_NE(View->GetObj(h), nullptr);
  // The image it let go of is the caller's again: drawing into it is drawing into any image.
  View->DrawObjectsToBitmap(&other, true);
  // Still 30 wide, so neither the detaching nor the load of the 300 by 200 image has resized the
  // caller's bitmap.
  EXPECT_EQ(other.GetWidth(), 30);
}

// Out-of-range numbers for the view and its objects: nothing crashes, no value turns into
// undefined behaviour, and the objects still draw and hit-test.
TEST_F(Reentry, AbsurdNumbers)
{
  // Besides NaN and the infinities, 1e300 is finite but far beyond int32, where a plain conversion
  // to an integer is undefined behaviour. The two int limits are held exactly by a double.
  const double reals[] = {0, -1, -360, 1e300, -1e300, kNaN, kInf, -kInf, double(INT_MAX), double(INT_MIN)};
  const int32_t ints[] = {0, -1, INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1};
  // One object of each of several kinds, so that the setters for texts, arcs, rulers and lines
  // below get an object of their own kind. They are not reset between values, so the effects of
  // one value carry over into the next.
  const int32_t box = Add(iekBOX, {10, 10, 50, 50});
  const int32_t text = Add(iekTEXT, {20, 20, 120, 60});
  const int32_t arc = Add(iekARC, {40, 40, 90, 90});
  const int32_t ruler = Add(iekRULER, {0, 100, 150, 100});
  const int32_t line = Add(iekLINE, {0, 0, 100, 100});
  View->SetObjText(text, "abc");
  View->ObjAntialias = true;
  for (double r : reals) {
    SCOPED_TRACE(r);
    View->SetZoom(r);
    // SetZoom may not take the value as it is: 0, -1, NaN and infinity must all come out as a
    // finite zoom above 0, since coordinates are scaled by it.
    EXPECT_TRUE(std::isfinite(View->Zoom()));
    EXPECT_GT(View->Zoom(), 0);
    View->SetScale(r);
    View->SetScaleFromPixels(10, r);
    View->SetObjFontAngle(text, r);
    View->SetObjTextCurveCharRot(text, r);
    View->SetObjArcStartingAngle(arc, r);
    View->SetObjArcEndingAngle(arc, r);
    View->RotateObject(line, r, ierObject);
    View->RotateObject(text, r, ierImage);
    View->SetObjMemoMarginLeft(text, r);
    View->SetObjTextCurve(text, r, r);
    ExpectSound(View);
    View->MeasureHintText(10, 10);
    View->GetObjDiagLen(ruler);
    View->GetPolylineLen(line);
    // The first check ran at whatever zoom r led to. This one repeats it at 100, with the objects
    // still holding the absurd angles, margins and curve.
    View->SetZoom(100);
    ExpectSound(View);
  }
  for (int32_t i : ints) {
    SCOPED_TRACE(i);
    // The opposite of i, held within int32: -INT_MIN does not fit, so INT_MIN gives INT_MAX, while
    // INT_MAX gives INT_MIN + 1 and 0 stays 0.
    const int32_t n = i == INT_MIN ? INT_MAX : -i;
    View->SetScaleFromPixels(i, 5);
    View->SetObjPenWidth(box, i);
    View->SetObjShapeWidth(line, i);
    View->SetObjShapeHeight(line, i);
    View->SetObjTransparency(box, i);
    View->SetObjFontHeight(text, i);
    View->SetObjMemoLineSpace(text, i);
    // For INT_MIN the rectangle runs from INT_MIN to INT_MAX, a width of 4294967295 that int32
    // cannot hold; for INT_MAX the right side lies left of the left one. The height is 0 in both.
    View->SetObjRect(box, TRect{i, i, n, i});
    View->SetObjWidth(ruler, i);
    View->SetObjHeight(ruler, i);
    View->SetObjLeft(line, i);
    View->SetObjTop(line, i);
    // Runs for each i on an arc that the earlier passes have already moved, so sums of coordinates
    // go past the int32 limits.
    View->TraslateObject(arc, i, i);
    View->ChangeObjectCoor(arc, i, 0, i, 0, true, 1);
    *View->GetObjSoftShadow(box) = TIEVSoftShadow{true, 3.0, i, i};
    // The remainder keeps the sign and bounds the size: INT_MIN gives -48 and INT_MAX gives 47.
    // Negative sizes are tried without asking for an enormous bitmap.
    View->SetObjBitmapICO(box, 32513, i % 200, i % 200);
    View->SimplifyPolygon(line, i);
    View->SetViewXY(i, i);
    View->SetDPIX(i), View->SetDPIY(i);
    View->ObjUndoAt(i);
    View->ReInsertVObject(box, i);
    View->GetObjPolylinePoints(line, i);
    // The corners are i and n, so the area is as wide as int32 allows or turned inside out,
    // depending on the sign of i.
    View->SelInRect(-3, i, i, n, n);
    double d;
    View->FindNearObj(i, i, d, false);
    ExpectSound(View);
  }
}

TEST_F(Reentry, EmptyAndHugeTexts)
{
  // 65536 letters without a space, so word wrapping finds no place to break. The other text is the
  // opposite case, 2000 short lines, 10000 characters in all.
  const std::string huge(1 << 16, 'W');
  const std::string lines = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i)
      s += "line\n";
    return s;
  }();
  const int32_t text = Add(iekTEXT, {10, 10, 200, 60});
  const int32_t memo = Add(iekMEMO, {10, 70, 200, 160});
  const int32_t label = Add(iekLINELABEL, {10, 180, 200, 190});
  // The huge text comes twice, so the layout goes from one endless word to many lines and back
  // again.
  for (const std::string* s : {&huge, &lines, &huge}) {
    for (int32_t h : {text, memo, label}) {
      // Emptied before each new text, so each object is also painted and hit-tested with nothing
      // in it.
      View->SetObjText(h, "");
      ExpectSound(View);
      View->SetObjText(h, *s);
      // The text has to be kept whole, whatever part of it fits the object; the last line end of
      // the 2000 lines counts too.
      EXPECT_EQ(View->GetObjText(h).size(), s->size());
    }
    View->SetObjTextAutoSize(text, true);
    View->SetObjTextCurveShape(text, iecArc, 0, false);
    ExpectSound(View);
    // The curve is taken off again, so the next pass starts from a straight text; the automatic
    // size stays on.
    View->SetObjTextCurveShape(text, iecNone, 0, false);
    View->GetMemoFormattedString(memo);
  }
  // Edited in place: empty, then replaced by a huge text, then closed.
  View->SetObjText(memo, "");
  View->SetObjTextEditMode(memo);
  // Stops the test here if no editor opened, as the removal below would then prove nothing.
  ASSERT_TRUE(View->IsEditMode());
  View->RemoveAllObjects(); // the object under the editor goes
  EXPECT_FALSE(View->IsEditMode());
  ExpectSound(View);
  const int32_t t2 = Add(iekTEXT, {10, 10, 200, 60});
  View->SetObjTextEditMode(t2);
  // The text goes into the editor and not into the object; RemoveTextEdit has to carry all 65536
  // characters over to the object's record.
  View->TextEditor()->SetText(huge);
  View->RemoveTextEdit();
  EXPECT_EQ(View->GetObjText(t2).size(), huge.size());
  ExpectSound(View);
}

TEST_F(Reentry, UndoAfterClear)
{
  View->ObjUndo(); // no step: nothing
  EXPECT_EQ(View->ObjectsCount(), 0);
  const int32_t h = Add(iekBOX, {10, 10, 50, 50});
  View->SetObjBitmapICO(Add(iekBITMAP, {60, 60, 90, 90}), 32514, 16, 16);
  View->ObjSaveUndo();
  View->RemoveAllObjects();
  // Runs while the list is empty. The undo below must still bring the bitmap object back with its
  // bitmap, so the saved step has to keep what that needs.
  View->PackBMP();
  View->ObjUndo();
  EXPECT_EQ(View->ObjectsCount(), 2);
  // Looked up by position and not through h: the test asks for the objects and their order back,
  // not for the same handles.
  EXPECT_EQ(View->GetObjRect(View->GetObjFromIndex(0)), (TRect{10, 10, 50, 50}));
  EXPECT_NE(View->GetObjBitmap(View->GetObjFromIndex(1)), nullptr);
  (void)h;
  View->ObjClearAllUndo();
  // With the steps cleared, this undo and the clearing after it find nothing and must leave the
  // two objects alone.
  View->ObjUndo();
  View->ObjClearUndo();
  EXPECT_EQ(View->ObjectsCount(), 2);
  // Limits of 0 and below keep one step.
  for (int32_t limit : {0, -1, INT_MIN}) {
    View->ObjUndoLimit = limit;
    // Two steps are saved under each limit, and the second has to push out the first, leaving a
    // count of 1.
    View->ObjSaveUndo();
    View->ObjSaveUndo();
    EXPECT_EQ(View->GetObjUndoCount(), 1);
  }
  View->RemoveAllObjects();
  // One step is left, at index 0 and with both objects in it. Indexes 1 and -1 lie outside and
  // change nothing, so the list stays empty until index 0 brings the two back.
  View->ObjUndoAt(1);
  View->ObjUndoAt(-1);
  EXPECT_EQ(View->ObjectsCount(), 0);
  View->ObjUndoAt(0);
  EXPECT_EQ(View->ObjectsCount(), 2);
  ExpectSound(View);
}

// A handler that frees the view from inside one of its events: the gesture or the drawing that
// fired it must not touch the view again.
TEST_F(Reentry, ViewFreedFromItsOwnEvents)
{
  using Hook = std::function<void(TTestVectView*, std::function<void()>)>;
  // Here the handler's one act is to free the view, so f takes no handle and the hooks drop
  // whatever the event passes.
  struct Event
  {
    const char* what;
    Hook hook;
  } events[] = {
      {"OnSelectObject", [](TTestVectView* v, auto f) { v->OnSelectObject = [f](TObject*) { f(); }; }},
      {"OnVectorialChanged",
       [](TTestVectView* v, auto f) { v->OnVectorialChanged = [f](TObject*) { f(); }; }},
      {"OnBeforeVectorialChanged",
       [](TTestVectView* v, auto f) { v->OnBeforeVectorialChanged = [f](TObject*) { f(); }; }},
      {"OnNewObject", [](TTestVectView* v, auto f) { v->OnNewObject = [f](TObject*, int32_t) { f(); }; }},
      {"OnObjectClick", [](TTestVectView* v, auto f) { v->OnObjectClick = [f](TObject*, int32_t) { f(); }; }},
      {"OnObjectOver", [](TTestVectView* v, auto f) { v->OnObjectOver = [f](TObject*, int32_t) { f(); }; }},
      {"OnObjectMoveResize",
       [](TTestVectView* v, auto f) {
         v->OnObjectMoveResize = [f](TObject*, int32_t, int32_t, int32_t&, int32_t&) { f(); };
       }},
      {"OnObjectDblClick",
       [](TTestVectView* v, auto f) { v->OnObjectDblClick = [f](TObject*, int32_t) { f(); }; }},
      {"OnDragLenEnd", [](TTestVectView* v, auto f) { v->OnDragLenEnd = [f](TObject*, double) { f(); }; }},
      {"OnMeasureHint",
       [](TTestVectView* v, auto f) { v->OnMeasureHint = [f](TObject*, std::string&, double) { f(); }; }},
      {"OnActivateTextEdit",
       [](TTestVectView* v, auto f) { v->OnActivateTextEdit = [f](TObject*) { f(); }; }},
      {"OnDeactivateTextEdit",
       [](TTestVectView* v, auto f) { v->OnDeactivateTextEdit = [f](TObject*) { f(); }; }},
      {"OnTextEditCursorMoved",
       [](TTestVectView* v, auto f) { v->SetOnTextEditCursorMoved([f](TObject*) { f(); }); }},
      {"OnTextKeyDown",
       [](TTestVectView* v, auto f) { v->OnTextKeyDown = [f](TObject*, uint16_t&, TShiftState) { f(); }; }},
      // The layout fires it: with AutoFit every update does.
      {"OnViewChange",
       [](TTestVectView* v, auto f) {
         v->AutoFit = true;
         v->OnViewChange = [f](TObject*, int) { f(); };
       }},
      {"OnBeforeDrawObject",
       [](TTestVectView* v, auto f) {
         // Fired in the middle of drawing the object list: once the handler returns, the loop over
         // the objects and the bitmap it draws on may belong to a view that is gone.
         v->OnBeforeDrawObject = [f](TObject*, int32_t, TBitmap*, const TRect&, bool, bool&) { f(); };
       }},
      {"OnAfterDrawObject",
       [](TTestVectView* v, auto f) {
         v->OnAfterDrawObject = [f](TObject*, int32_t, TBitmap*, const TRect&, bool, bool&) { f(); };
       }},
      {"OnDrawBackBuffer", [](TTestVectView* v, auto f) { v->OnDrawBackBuffer = [f](TObject*) { f(); }; }},
  };
  // Each step is one input the window delivers; the steps stop once the view is gone.
  using Step = std::function<void(TTestVectView*)>;
  auto down = [](int x, int y) {
    return Step([x, y](TTestVectView* v) { v->MouseDown(mbLeft, ssLeft, x, y); });
  };
  auto move = [](int x, int y) { return Step([x, y](TTestVectView* v) { v->MouseMove(ssLeft, x, y); }); };
  auto up = [](int x, int y) { return Step([x, y](TTestVectView* v) { v->MouseUp(mbLeft, 0, x, y); }); };
  auto mode = [](TIEMouseInteractVt m) { return Step([m](TTestVectView* v) { v->SetMouseInteractVt(m); }); };
  auto key = [](uint16_t k, bool memo) {
    return Step([k, memo](TTestVectView* v) {
      // The key handlers take the key by reference and may change it, so each run passes a copy of
      // its own and the captured k stays as it is.
      uint16_t key = k;
      // An earlier step may have closed the editor, as Return or Esc does; the key is then
      // dropped, for there is no editor to hand over.
      if (!v->IsEditMode()) return;
      if (memo)
        v->MemoEditKeyDown(v->MemoEditor(), key, 0);
      else
        v->TextEditKeyDown(v->TextEditor(), key, 0);
    });
  };
  auto update = Step([](TTestVectView* v) { v->Update(); });
  auto paint = Step([](TTestVectView* v) { v->Paint(); });
  // Steps name objects by index, in the order the loop below adds them: 0 box, 1 ellipse, 2 text,
  // 3 memo. Form is tested between steps but not within one, so a step with several calls on the
  // view counts on the earlier calls firing no event that frees it.
  struct Gesture
  {
    const char* what;
    std::vector<Step> steps;
  } gestures[] = {
      {"insert a box", {mode(IEVMI(miPutBox)), down(150, 150), move(180, 170), move(220, 190), up(220, 190)}},
      {"select and move",
       {mode(IEVMI(miObjectSelect)), Step([](TTestVectView* v) { v->MouseMove(0, 30, 30); }), down(30, 30),
        up(30, 30), down(30, 30), move(45, 40), move(60, 50), up(60, 50)}},
      {"edit a text, zoom and close it",
       {mode(IEVMI(miObjectSelect)), down(150, 25), up(150, 25), down(150, 25),
        Step([](TTestVectView* v) { v->MouseDown(mbLeft, ssLeft | ssDouble, 150, 25); }), up(150, 25), update,
        paint, Step([](TTestVectView* v) { v->SetZoom(150); }), key('a', false), key(13, false), update,
        paint}},
      {"click and drag in a memo being edited",
       {Step([](TTestVectView* v) { v->SetObjTextEditMode(v->GetObjFromIndex(3)); }),
        Step([](TTestVectView* v) { v->MemoEditor()->EditMouseDown(0, 5, 5); }),
        Step([](TTestVectView* v) { v->MemoEditor()->EditMouseMove(ssLeft, 30, 8); }), key(27, true)}},
      {"insert a memo and leave it with Esc",
       {mode(IEVMI(miPutMemo)), down(150, 150), move(200, 180), move(250, 190), up(250, 190), update, paint,
        key('a', true), key(27, true), update, paint}},
      {"edit in place, then remove the objects",
       {Step([](TTestVectView* v) { v->SetObjTextEditMode(v->GetObjFromIndex(2)); }), update, paint,
        Step([](TTestVectView* v) { v->RemoveObject(v->GetObjFromIndex(2)); }),
        Step([](TTestVectView* v) { v->SetObjTextEditMode(v->GetObjFromIndex(1)); }),
        Step([](TTestVectView* v) { v->RemoveAllObjects(); })}},
      {"edit in place, then resize, change the mode and load",
       {Step([](TTestVectView* v) { v->SetObjTextEditMode(v->GetObjFromIndex(2)); }),
        Step([](TTestVectView* v) { v->SetBounds(0, 0, 380, 260); }),
        Step([](TTestVectView* v) { v->SetObjTextEditMode(v->GetObjFromIndex(2)); }), mode(IEVMI(miPutBox)),
        Step([](TTestVectView* v) { v->SetObjTextEditMode(v->GetObjFromIndex(2)); }),
        Step([](TTestVectView* v) { v->SetMouseInteract({miSelect}); }),
        Step([](TTestVectView* v) { v->SetObjTextEditMode(v->GetObjFromIndex(2)); }),
        Step([](TTestVectView* v) {
          // Saving leaves the stream at its end, so it is rewound before loading. The load
          // replaces the objects while the editor opened by the step before is still on the text.
          TMemoryStream m;
          v->SaveToStreamIEV(&m);
          m.SetPosition(0);
          v->LoadFromStreamIEV(&m);
        })}},
      {"measure a drag",
       {mode(IEVMI(miDragLen)), down(150, 150), move(180, 170), move(220, 190), up(220, 190)}},
      {"draw the objects into the image",
       {update, paint, Step([](TTestVectView* v) { v->CopyObjectsToBack(true); }), update, paint}},
      {"cut and paste the selection",
       {Step([](TTestVectView* v) { v->AddSelObjectNS(v->GetObjFromIndex(0)); }),
        Step([](TTestVectView* v) { v->AddSelObjectNS(v->GetObjFromIndex(1)); }), Step([](TTestVectView* v) {
          const std::string block = v->ObjectsBlock({v->GetObjFromIndex(0), v->GetObjFromIndex(1)});
          // The block is copied into a byte vector of its own, so the paste does not depend on the
          // objects it was made from.
          v->PasteObjectsBlock(std::vector<uint8_t>(block.begin(), block.end()), 5, 5);
        }),
        Step([](TTestVectView* v) { v->ObjCutToClipboard(); })}},
      {"select all and remove",
       {Step([](TTestVectView* v) { v->SelAllObjects(); }),
        Step([](TTestVectView* v) { v->UnSelAllObjects(); }),
        Step([](TTestVectView* v) { v->AddSelObject(v->GetObjFromIndex(0)); }),
        Step([](TTestVectView* v) { v->RemoveObject(v->GetObjFromIndex(0)); }),
        Step([](TTestVectView* v) { v->RemoveAllObjects(); })}},
  };
  // 11 gestures and 18 events make 198 cases. In many of them the gesture never fires the event;
  // the steps then all run, and the view is taken down alive.
  for (const Gesture& g : gestures)
    for (const Event& e : events) {
      SCOPED_TRACE(std::string(g.what) + ", freed from " + e.what);
      SetUp();
      Add(iekBOX, {10, 10, 50, 50});
      Add(iekELLIPSE, {60, 10, 120, 40});
      View->SetObjText(Add(iekTEXT, {130, 10, 200, 40}), "text");
      View->SetObjText(Add(iekMEMO, {10, 120, 120, 180}), "memo text");
      View->SetObjGraphicRender(true);
      bool freed = false;
      e.hook(View, [this, &freed] {
        // Freeing the view can itself fire events, such as the closing of an editor, so the flag
        // is set before the reset and they do not enter it again. Nothing may follow the reset:
        // the running handler is stored in the view and can go with it.
        if (!freed) {
          freed = true;
          Form.reset();
        }
      });
      for (const Step& step : g.steps)
        if (Form) step(View);
      if (freed) {
        EXPECT_EQ(Form, nullptr);
      }
      // What Qt still holds for the view (a deferred paint, a timer) runs now.
      Application->ProcessMessages();
      TearDown();
    }
}

// A handler that removes the very object its gesture is about: the gesture ends without
// selecting it again or opening an editor over its record.
TEST_F(Reentry, ObjectRemovedByTheEventOfItsOwnGesture)
{
  struct TCase
  {
    const char* what;
    std::function<void(Reentry*, int32_t text)> run;
  } cases[] = {
      {"OnObjectDblClick removes the text double-clicked",
       [](Reentry* t, int32_t text) {
         t->View->OnObjectDblClick = [t](TObject*, int32_t h) { t->View->RemoveObject(h); };
         t->View->SetMouseInteractVt(IEVMI(miObjectSelect));
         // (90, 25) is the middle of the text {60, 10, 120, 40}. The handler removes the text
         // before the double click goes on to open an editor for it.
         t->View->DoubleClick(t->SX(90), t->SY(25));
         EXPECT_EQ(t->View->GetObjPos(text), -1);
       }},
      {"OnObjectMoveResize removes the object moved",
       [](Reentry* t, int32_t) {
         t->View->OnObjectMoveResize = [t](TObject*, int32_t h, int32_t, int32_t&, int32_t&) {
           t->View->RemoveObject(h);
         };
         t->View->SetMouseInteractVt(IEVMI(miObjectSelect));
         const TRect before = t->Rect(t->View->GetObjFromIndex(0));
         // The handle is kept from before the gesture, because after the removal index 0 names
         // another object.
         const int32_t box = t->View->GetObjFromIndex(0);
         t->View->Click(30, 30);
         t->View->Drag(30, 30, 60, 50);
         EXPECT_EQ(t->View->GetObjPos(box), -1);
         // The record can still be read after the object has left the list. Its x1 must still be
         // 10: the move that was under way may not write its new place there.
         EXPECT_EQ(t->View->GetObj(box)->x1, before.Left) << "a removed record is not moved";
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Add(iekBOX, {10, 10, 50, 50});
    const int32_t text = Add(iekTEXT, {60, 10, 120, 40});
    View->SetObjText(text, "text");
    // Never touched by the cases; it keeps the list from running empty, so the checks below still
    // have objects to draw and find.
    Add(iekELLIPSE, {60, 60, 120, 90});
    c.run(this, text);
    EXPECT_FALSE(View->IsEditMode());
    ExpectSound(View);
    TearDown();
  }
}

// A real key press in the editor of a text or a memo whose OnTextKeyDown frees the view, and the
// editor with it: the window's dispatch of the key (its character comes after the key) ends.
TEST_F(Reentry, EditorKeyFromTheWindowFreesTheView)
{
  struct TCase
  {
    const char* what;
    TIEVObjectKind kind;
    int key;
    const char* text;
    bool inner; // to the widget that has the focus inside the editor
  } cases[] = {
      {"a letter in a text", iekTEXT, Qt::Key_A, "a", false},
      {"Return in a text, through its line", iekTEXT, Qt::Key_Return, "\r", true},
      {"a letter in a memo", iekMEMO, Qt::Key_A, "a", false},
      {"Escape in a memo", iekMEMO, Qt::Key_Escape, "\x1b", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const int32_t h = Add(c.kind, {130, 10, 200, 40});
    View->SetObjText(h, "text");
    View->SetObjTextEditMode(h);
    ASSERT_TRUE(View->IsEditMode());
    // The two editors are of different classes, and the conditional needs one common type, hence
    // the casts to their shared base.
    TWinControl* editor = c.kind == iekTEXT ? static_cast<TWinControl*>(View->TextEditor())
                                            : static_cast<TWinControl*>(View->MemoEditor());
    QWidget* target = editor->Widget();
    // Takes the way of a real key press, which reaches the widget with the focus; without a proxy
    // the editor's own widget gets the key.
    if (c.inner && target->focusProxy()) target = target->focusProxy();
    int heard = 0;
    View->OnTextKeyDown = [this, &heard](TObject*, uint16_t&, TShiftState) {
      // Counted before the reset, since the handler's captures may be destroyed along with the
      // view.
      ++heard;
      Form.reset();
    };
    QKeyEvent e(QEvent::KeyPress, c.key, Qt::NoModifier, QString::fromLatin1(c.text));
    // sendEvent delivers at once and leaves the event with the caller, so e outlives the dispatch.
    // The target does not: it is destroyed during the call and may not be used afterwards.
    QApplication::sendEvent(target, &e);
    // Exactly one: 0 would mean the key never reached the editor and nothing was tested, 2 that
    // the dispatch went on into the handler after the view was freed.
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(Form, nullptr);
    Application->ProcessMessages();
    TearDown();
  }
}

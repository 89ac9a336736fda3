// The view's mouse and key gestures (offscreen; the handlers are called as the window calls
// them) and the outlines they leave on the window: the marching ants, their phases and the
// outline event.
#include <climits>
#include <vector>

#include "platform/graphics/canvas.h"
#include "platform/ui/timer.h"
#include "tests/selection/selection_fixture.h"

namespace {
struct SelectMouse : SelectionFixture
{
  void Tick(int n = 1)
  {
    for (int i = 0; i < n; ++i)
      View->AntsTimer()->OnTimer(View->AntsTimer());
  }
  TColor Screen(int x, int y) { return View->Canvas()->Pixels(x, y) & 0xFFFFFF; }
  const TIEAnimatedPolygon* Outline() { return View->SelectionPolygon(); }
  TRect Box() { return Rect(Outline()->X1, Outline()->Y1, Outline()->X2, Outline()->Y2); }
};
} // namespace

TEST_F(SelectMouse, MouseInteractCombinations)
{
  View->SetMouseInteract({miZoom, miSelectPolygon});
  EXPECT_EQ(View->MouseInteract(), (TIEMouseInteract{miSelectPolygon}));
  View->SetMouseInteract({miMoveLayers, miSelect});
  EXPECT_EQ(View->MouseInteract(), (TIEMouseInteract{miSelect}));
  View->SetMouseInteract({miMoveLayers, miSelect});
  EXPECT_EQ(View->MouseInteract(), (TIEMouseInteract{miMoveLayers}));
  View->SetMouseInteract({miZoom, miSelectMagicWand, miScroll});
  EXPECT_EQ(View->MouseInteract(), (TIEMouseInteract{miZoom, miScroll}));
}

TEST_F(SelectMouse, ClickZoomSteps)
{
  View->SetMouseInteract({miZoom});
  struct Case
  {
    TMouseButton b;
    double from, to;
  } cases[] = {{mbLeft, 100, 200},  {mbLeft, 40, 50},   {mbLeft, 2, 5},  {mbRight, 300, 200},
               {mbRight, 150, 100}, {mbRight, 100, 75}, {mbRight, 2, 2}, {mbRight, 1.5, 2}};
  for (const Case& c : cases) {
    View->SetZoom(c.from);
    View->Click(0, 0, 0, c.b);
    EXPECT_EQ(View->Zoom(), c.to) << c.from;
  }
  // A click that moved does not zoom, nor does one that a handler keeps at the current zoom.
  View->SetZoom(100);
  View->MouseDown(mbLeft, ssLeft, 1, 1);
  View->MouseUp(mbLeft, 0, 2, 1);
  EXPECT_EQ(View->Zoom(), 100);
  View->OnZoomIn = [&](TObject*, double& z) { z = View->Zoom(); };
  View->Click(1, 1);
  EXPECT_EQ(View->Zoom(), 100);
}

TEST_F(SelectMouse, RectangleDragEventsAndClick)
{
  View->SetMouseInteract({miSelect});
  std::vector<std::string> events;
  View->OnBeforeSelectionChange = [&](TObject*) { events.push_back("before"); };
  View->OnSelectionChanging = [&](TObject*) { events.push_back("changing"); };
  View->OnSelectionChange = [&](TObject*) { events.push_back("change"); };
  View->Drag(10, 10, 50, 30);
  EXPECT_EQ(events, (std::vector<std::string>{"before", "changing", "changing", "changing", "change"}));
  EXPECT_TRUE(MaskIsRect(10, 10, 50, 30));
  // Ctrl (for Alt, which window managers take) makes it a square.
  View->DeSelect();
  View->Drag(10, 10, 50, 30, ssCtrl);
  EXPECT_TRUE(MaskIsRect(10, 10, 50, 50));
  // Shift adds.
  View->Drag(70, 60, 90, 70, ssShift);
  EXPECT_EQ(Selected(), 40 * 40 + 20 * 10);
  // A click outside removes the selection and tells so.
  events.clear();
  View->Click(5, 75);
  EXPECT_FALSE(View->SelectionExists());
  EXPECT_EQ(events, (std::vector<std::string>{"before", "changing", "change"}));
}

TEST_F(SelectMouse, ZoomedScrolledAndFixedSize)
{
  Load(200, 200);
  View->SetMouseInteract({miSelect});
  View->SetZoom(250);
  View->SetViewXY(50, 25);
  View->Drag(0, 0, 100, 50);
  EXPECT_TRUE(MaskIsRect(20, 10, 60, 30));
  View->SetViewXY(0, 0);
  View->SetZoom(200);
  View->SetSelectionAspectRatio(0);
  View->MouseDown(mbLeft, ssLeft, 100, 100);
  EXPECT_EQ(Box(), Rect(0, 0, 99, 99));
  View->MouseUp(mbLeft, 0, 100, 100);
  // Not moveable: a drag inside starts a new selection.
  View->SetSelectionAspectRatio(-1);
  View->SetZoom(100);
  View->SelectionBase = iesbBitmap;
  View->Select(10, 10, 90, 90);
  View->SelectionBase = iesbClientArea;
  TIESelectionOptions o = View->SelectionOptions();
  o.Exclude(iesoMoveable);
  View->SetSelectionOptions(o);
  View->Drag(40, 40, 60, 70);
  EXPECT_TRUE(MaskIsRect(40, 40, 60, 70));
}

TEST_F(SelectMouse, PolygonLassoCircleAndWand)
{
  View->SetMouseInteract({miSelectPolygon});
  View->Click(10, 10);
  View->Click(60, 10);
  View->Click(60, 50);
  // The second click of a double click adds a point that the double click takes back.
  View->MouseDown(mbLeft, ssLeft | ssDouble, 60, 50);
  View->DblClick();
  View->MouseUp(mbLeft, 0, 60, 50);
  EXPECT_FALSE(View->PolySelecting());
  EXPECT_EQ(View->GetPolySelCount(), 3);
  EXPECT_TRUE(Mask()->IsPointInside(50, 20));
  EXPECT_FALSE(Mask()->IsPointInside(15, 40));

  View->SetMouseInteract({miSelectLasso});
  View->MouseDown(mbLeft, ssLeft, 20, 20);
  for (int i = 1; i <= 20; ++i)
    View->MouseMove(ssLeft, 20 + i * 2, 20);
  for (int i = 1; i <= 20; ++i)
    View->MouseMove(ssLeft, 60, 20 + i * 2);
  View->MouseUp(mbLeft, 0, 60, 60);
  EXPECT_TRUE(Mask()->IsPointInside(55, 25));
  EXPECT_FALSE(Mask()->IsPointInside(25, 55));
  bool fired = false;
  View->OnSelectionChange = [&](TObject*) { fired = true; };
  View->Click(5, 70);
  EXPECT_FALSE(View->SelectionExists());
  EXPECT_FALSE(fired);

  View->SetMouseInteract({miSelectCircle});
  View->Drag(50, 40, 70, 50);
  EXPECT_TRUE(Mask()->IsPointInside(50, 40));
  EXPECT_TRUE(Mask()->IsPointInside(68, 40));
  EXPECT_FALSE(Mask()->IsPointInside(50, 52));

  View->SetMouseInteract({miSelectMagicWand});
  View->Click(3, 3); // the gradient image: tolerance 15 around (3, 3)
  EXPECT_TRUE(Mask()->IsPointInside(0, 0));
  EXPECT_TRUE(Mask()->IsPointInside(18, 18));
  EXPECT_FALSE(Mask()->IsPointInside(40, 40));
}

TEST_F(SelectMouse, ShiftKeyCursor)
{
  View->SetMouseInteract({miSelect});
  uint16_t key = 0x10;
  View->KeyDown(key, ssShift);
  EXPECT_EQ(View->CurrentCursor(), 1791);
  View->KeyUp(key, 0);
  EXPECT_EQ(View->CurrentCursor(), 1785);
}

TEST_F(SelectMouse, AHandlerThatDestroysTheView)
{
  View->SetMouseInteract({miSelect});
  View->OnSelectionChanging = [&](TObject* Sender) { delete static_cast<TVavevOdView*>(Sender); };
  View->MouseDown(mbLeft, ssLeft, 10, 10);
  EXPECT_EQ(Form->ControlCount(), 0);
}

// ---- outlines on the window --------------------------------------------------------------------

TEST_F(SelectMouse, PhasesAdvanceOnTimerTicksOnly)
{
  View->SelectionBase = iesbBitmap;
  View->Select(10, 10, 40, 40);
  TIEAnimatedPolygon* p = View->SelectionPolygon();
  Tick(3);
  EXPECT_EQ(p->Phase, 3);
  View->ShowSelectionEx(true);
  EXPECT_EQ(p->Phase, 3);
  Tick(7);
  EXPECT_EQ(p->Phase, 0);
  EXPECT_EQ(View->MaskPhase(), 10);
  View->SetVisibleSelection(false);
  Tick(2);
  EXPECT_EQ(p->Phase, 0);
  View->SetVisibleSelection(true);
  View->SetDelayTimer(300);
  EXPECT_EQ(View->AntsTimer()->Interval(), 300u);
}

TEST_F(SelectMouse, DraggedRectangleDashesStartWithColor1OnEverySide)
{
  View->SetMouseInteract({miSelect});
  View->SetSelColor1(0x0000FF);
  View->SetSelColor2(0x00FF00);
  View->MouseDown(mbLeft, ssLeft, 10, 10);
  View->MouseMove(ssLeft, 50, 40);
  View->Paint();
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Screen(10 + k, 10), 0x0000FFu) << k; // top, from the left
    EXPECT_EQ(Screen(14 + k, 10), 0x00FF00u) << k;
    EXPECT_EQ(Screen(49, 10 + k), 0x0000FFu) << k; // right, from the top
    EXPECT_EQ(Screen(49 - k, 39), 0x0000FFu) << k; // bottom, from the right
    EXPECT_EQ(Screen(10, 10 + k), 0x0000FFu) << k; // left, from the top
  }
  View->MouseUp(mbLeft, 0, 50, 40);
  // Finished: the mask's own outline replaces the outline; inside, the image shows.
  View->Paint();
  const TColor inside = Screen(30, 25);
  EXPECT_EQ(inside, TRGB2TColor(TRGB{30, 25, 100}) & 0xFFFFFF);
  const TColor edge = Screen(10, 25);
  EXPECT_TRUE(edge == 0x0000FF || edge == 0x00FF00) << std::hex << edge;
}

// The image shown two billion rows high (a display size the caller gave): the ants are drawn
// on the window, their zoomed picture made for the window alone. It was made for the whole
// destination, 100 x 2^31 bytes: refused, and no ants at all (or, a little lower, tens of
// megabytes zeroed and walked at every change).
TEST_F(SelectMouse, AntsOfAnImageShownFarTallerThanTheWindow)
{
  View->SetSelColor1(0x0000FF);
  View->SetSelColor2(0x00FF00);
  View->SelectionBase = iesbBitmap;
  View->CurrentLayer()->Height = INT_MAX;
  View->Update();
  View->Select(0, 0, 100, 80);
  ASSERT_TRUE(View->SelectionExists());
  EXPECT_NO_THROW(View->Paint());
  // The left edge runs down the whole window; the inside shows the image.
  for (int y : {20, 150, 290}) {
    const TColor edge = Screen(0, y);
    EXPECT_TRUE(edge == 0x0000FF || edge == 0x00FF00) << y << ": " << std::hex << edge;
    EXPECT_EQ(Screen(50, y), TRGB2TColor(TRGB{50, 0, 100}) & 0xFFFFFF) << y;
  }
}

TEST_F(SelectMouse, OutlineEventsFollowOpenAndBrokenPolygons)
{
  std::vector<std::pair<int, int>> seen;
  View->OnDrawPolygon = [&](TObject*, int poly, int point, TCanvas*, int, int) {
    seen.emplace_back(poly, point);
  };
  View->SetMouseInteract({miSelectPolygon});
  View->Click(10, 10);
  View->Click(60, 10);
  View->Click(60, 50);
  View->Paint();
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
  View->SetMouseInteract({});

  View->DeSelect();
  TIEAnimatedPolygon* q = View->AnimPolygonNew(0, 0xFFFFFF, true, false);
  for (TPoint pt : {Point(5, 5), Point(20, 5), Point(20, 20)})
    View->AnimPolygonAddPtEx(q, pt.X, pt.Y);
  View->AnimPolygonAddBreak(q);
  for (TPoint pt : {Point(40, 40), Point(60, 40), Point(60, 60)})
    View->AnimPolygonAddPtEx(q, pt.X, pt.Y);
  seen.clear();
  View->Paint();
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}, {1, 4}, {1, 5}, {1, 6}}));
  View->AnimPolygonAddBreak(q);
  seen.clear();
  View->Paint();
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}, {1, 4}, {1, 5}, {1, 6}}));
  View->AnimPolygonDel(q);
  EXPECT_EQ(View->AnimPolygonCount(), 1);
}

// Hovering with the layer tools: the current layer's grips show their resize cursors, an
// unlocked layer the move cursor, and anything else (a locked layer, the background) the user's.
TEST_F(SelectMouse, LayerToolCursors)
{
  View->LayersAdd();
  TIELayer* l = View->CurrentLayer();
  l->Bitmap()->Allocate(40, 30, ie24RGB);
  l->PosX = 20, l->PosY = 10;
  View->SetMouseInteract({miMoveLayers, miResizeLayers});
  View->Paint();
  ASSERT_EQ(l->ClientAreaBox, Rect(20, 10, 60, 40));
  struct Case
  {
    int x, y;
    bool locked;
    TCursor want;
  } cases[] = {
      {20, 10, false, 1786},   {60, 40, false, 1786}, {60, 10, false, 1788}, {20, 40, false, 1788},
      {20, 25, false, 1789},   {60, 25, false, 1789}, {40, 10, false, 1787}, {40, 40, false, 1787},
      {40, 25, false, 1790},   {90, 60, false, 1785}, // layer 0 is locked from the start
      {200, 200, false, 1785},                        // the background round the image
      {20, 10, true, 1785},    {40, 25, true, 1785},
  };
  for (const Case& c : cases) {
    l->Locked = c.locked;
    View->MouseMove(0, c.x, c.y);
    EXPECT_EQ(View->CurrentCursor(), c.want) << c.x << "," << c.y << (c.locked ? " locked" : "");
  }
  // Resizing alone: the body shows no move cursor.
  l->Locked = false;
  View->SetMouseInteract({});
  View->SetMouseInteract({miResizeLayers});
  View->MouseMove(0, 40, 25);
  EXPECT_EQ(View->CurrentCursor(), 1785);
}

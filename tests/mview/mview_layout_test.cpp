// The grid: layout, hit tests, visibility, the view origin, wheel and keyboard moves.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>

#include "platform/ui/scrollbar.h"
#include "tests/mview/mview_fixture.h"

TEST_F(MViewTest, LayoutOfTheGrid)
{
  struct Case
  {
    int client, gridWidth, count;
    TIEMDisplayMode mode;
    std::vector<std::pair<int, int>> cells; // X, Y of each image
    int extentW, extentH;
  } cases[] = {
      // (350 - 4) div 104 = 3 columns
      {350,
       -1,
       7,
       mdGrid,
       {{4, 4}, {108, 4}, {212, 4}, {4, 108}, {108, 108}, {212, 108}, {4, 212}},
       316,
       316},
      // narrower than one cell: all in one row
      {90, -1, 3, mdGrid, {{4, 4}, {108, 4}, {212, 4}}, 316, 108},
      // 0: one row
      {350, 0, 4, mdGrid, {{4, 4}, {108, 4}, {212, 4}, {316, 4}}, 420, 108},
      {350, 2, 3, mdGrid, {{4, 4}, {108, 4}, {4, 108}}, 212, 212},
      {350, 3, 3, mdSingle, {{0, 0}, {0, 0}, {0, 0}}, 104, 104},
      {350, -1, 0, mdGrid, {}, 104, 104},
  };
  for (const Case& c : cases) {
    Place(c.client, 300);
    view->SetGridWidth(c.gridWidth);
    view->SetDisplayMode(c.mode);
    Fill(c.count);
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(view->GetImageX(i), c.cells[i].first) << c.client << " " << i;
      EXPECT_EQ(view->GetImageY(i), c.cells[i].second) << c.client << " " << i;
    }
    EXPECT_EQ(view->ExtentWidth(), c.extentW) << c.client;
    EXPECT_EQ(view->ExtentHeight(), c.extentH) << c.client;
  }
}

TEST_F(MViewTest, HitTests)
{
  view->SetGridWidth(3);
  Fill(7);
  struct Case
  {
    int x, y, image, inserting;
  } cases[] = {
      {4, 4, 0, 0},        {103, 103, 0, 0},  {105, 50, -1, 1}, // the gap between two cells
      {110, 110, 4, 4},    {2, 2, -1, 0},     {340, 50, -1, 3}, // right of the last column
      {340, 130, -1, 6},   {150, 250, -1, 7},                   // limited to the count
      {-500, -500, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view->ImageAtPos(c.x, c.y), c.image) << c.x << "," << c.y;
    EXPECT_EQ(view->InsertingPoint(c.x, c.y), c.inserting) << c.x << "," << c.y;
  }
  EXPECT_EQ(view->ImageAtGridPos(2, 1), 7);
}

TEST_F(MViewTest, VisibilityOfCells)
{
  Place(250, 150);
  view->SetGridWidth(2);
  Fill(6);
  EXPECT_EQ(view->GetImageVisibility(0), 2);
  EXPECT_EQ(view->GetImageVisibility(3), 1); // rows 2: cut by the bottom
  EXPECT_EQ(view->GetImageVisibility(5), 0);
  EXPECT_EQ(view->GetImageVisibility(-1), 0);
  EXPECT_TRUE(view->IsVisible(3));
  EXPECT_FALSE(view->IsVisible(4));
  // A cell larger than the client that covers it is partly visible, not invisible.
  Place(60, 60);
  Fill(1);
  view->SetViewXY(20, 20);
  EXPECT_EQ(view->GetImageVisibility(0), 1);
}

TEST_F(MViewTest, TheViewStaysInsideTheGrid)
{
  Place(300, 200);
  view->SetGridWidth(2);
  Fill(10); // 5 rows: extent 212 x 524
  EXPECT_EQ(view->GetMaximumViewY(), 324);
  EXPECT_EQ(view->GetMaximumViewX(), 0);
  view->SetViewXY(50, 1000);
  EXPECT_EQ(view->ViewX(), 0);
  EXPECT_EQ(view->ViewY(), 324);
  view->SetViewY(-20);
  EXPECT_EQ(view->ViewY(), 0);
  // The ends of the int range: to the grid's end and back to its start.
  view->SetViewXY(INT_MAX, INT_MAX);
  EXPECT_EQ(view->ViewY(), 324);
  view->SetViewXY(INT_MIN, INT_MIN);
  EXPECT_EQ(view->ViewY(), 0);
  view->SetViewY(300);
  view->SetGridWidth(5); // the grid shrinks under the view: it comes back inside
  EXPECT_EQ(view->ViewY(), 12);
}

// Settings at the ends of the int range: the layout, the hit tests, the keys, the scrolls and the
// paint stay sound (no int overflow, no frame drawn two billion times), the selection inside the
// list.
TEST_F(MViewTest, SettingsAtTheEndsOfTheIntRange)
{
  struct Case
  {
    const char* what;
    std::function<void(TTestMView*)> set;
  } cases[] = {
      {"ThumbWidth", [](TTestMView* v) { v->SetThumbWidth(INT_MAX); }},
      {"ThumbHeight", [](TTestMView* v) { v->SetThumbHeight(INT_MAX); }},
      {"thumbnail size", [](TTestMView* v) { v->SetThumbWidth(INT_MAX), v->SetThumbHeight(INT_MAX); }},
      {"soft shadow far off",
       [](TTestMView* v) {
         v->SoftShadow.Enabled = true;
         v->SoftShadow.OffsetX = INT_MAX, v->SoftShadow.OffsetY = INT_MIN, v->SoftShadow.Radius = 1e300;
       }},
      {"soft shadow of no size",
       [](TTestMView* v) {
         v->SoftShadow.Enabled = true;
         v->SoftShadow.OffsetX = INT_MIN, v->SoftShadow.OffsetY = INT_MAX;
         v->SoftShadow.Radius = std::numeric_limits<double>::quiet_NaN();
       }},
      {"HorizBorder", [](TTestMView* v) { v->SetHorizBorder(INT_MAX); }},
      {"VertBorder", [](TTestMView* v) { v->SetVertBorder(INT_MAX); }},
      {"GridWidth", [](TTestMView* v) { v->SetGridWidth(INT_MAX); }},
      {"gaps", [](TTestMView* v) { v->SetUpperGap(INT_MAX), v->SetBottomGap(INT_MAX); }},
      {"negative gaps", [](TTestMView* v) { v->SetUpperGap(INT_MIN), v->SetBottomGap(INT_MIN); }},
      {"frame widths",
       [](TTestMView* v) { v->SetThumbnailsBorderWidth(INT_MAX), v->SetSelectionWidthNoFocus(INT_MAX); }},
      {"steps",
       [](TTestMView* v) { v->VScrollBarParams.LineStep = INT_MIN, v->VScrollBarParams.PageStep = INT_MAX; }},
      {"keep counts",
       [](TTestMView* v) {
         v->OnDemandKeepCount = INT_MAX, v->LookAheadCount = INT_MAX;
         v->SetImageFileName(0, "/nonexistent.png");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Place(300, 200);
    view->SetGridWidth(3);
    Fill(12);
    c.set(view);
    EXPECT_LE(view->ThumbWidth(), 1 << 13);
    EXPECT_LE(view->ThumbHeight(), 1 << 13);
    view->SetSelectedItem(5);
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(view->ClientWidth(), view->ClientHeight());
    EXPECT_NO_THROW(view->PaintTo(&b));
    view->ImageAtPos(INT_MAX, INT_MAX);
    view->InsertingPoint(INT_MAX, INT_MIN);
    view->ImageAtGridPos(INT_MAX, INT_MAX);
    for (uint16_t key : {34, 40, 33, 38, 35}) {
      view->KeyDown(key, 0);
      EXPECT_GE(view->SelectedItem(), 0);
      EXPECT_LT(view->SelectedItem(), view->GetImageCount());
    }
    for (int code : {SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN})
      view->Perform(WM_VSCROLL, code, 0);
    view->SetViewXY(INT_MAX, INT_MAX);
    view->CenterSelected();
    view->DoMouseWheel(0, INT_MAX, TPoint{0, 0});
    view->DoMouseWheel(0, INT_MIN, TPoint{0, 0});
    view->SetMouseInteract(mmiScroll);
    view->MouseDown(mbLeft, 0, 10, 10);
    view->MouseMove(ssLeft, INT_MIN, INT_MIN);
    view->MouseUp(mbLeft, 0, INT_MAX, INT_MAX);
    EXPECT_GE(view->ViewY(), 0);
    EXPECT_LE(view->ViewY(), view->GetMaximumViewY());
    // Settled where they were set: a paint of any part of the grid draws.
    view->SetViewXY(view->ThumbWidth() / 2, view->ThumbHeight() / 2);
    EXPECT_NO_THROW(view->PaintTo(&b));
  }
}

TEST_F(MViewTest, WheelMovesOneRowPer120)
{
  Place(300, 200);
  view->SetGridWidth(2);
  Fill(10);
  int changes = 0;
  view->OnViewChange = [&](TObject*, int) { ++changes; };
  view->DoMouseWheel(0, 120, TPoint{0, 0}); // up at the top: nothing moves
  EXPECT_EQ(view->ViewY(), 0);
  view->DoMouseWheel(0, -120, TPoint{0, 0});
  EXPECT_EQ(view->ViewY(), 104);
  view->DoMouseWheel(0, -60, TPoint{0, 0}); // half a notch: not yet
  EXPECT_EQ(view->ViewY(), 104);
  view->DoMouseWheel(0, -60, TPoint{0, 0});
  EXPECT_EQ(view->ViewY(), 208);
  for (int i = 0; i < 5; ++i)
    view->DoMouseWheel(0, -120, TPoint{0, 0});
  EXPECT_EQ(view->ViewY(), view->GetMaximumViewY());
  EXPECT_EQ(changes, 8);
  view->SetViewY(0);
  EXPECT_EQ(changes, 8); // program moves fire nothing
}

TEST_F(MViewTest, ScrollBarsFollowTheGrid)
{
  Place(300, 200);
  view->SetScrollBars(ssBoth);
  view->SetGridWidth(2);
  Fill(10);
  EXPECT_TRUE(view->ScrollBarShown(SB_VERT));
  EXPECT_FALSE(view->ScrollBarShown(SB_HORZ));
  view->SetViewY(200);
  view->SetGridWidth(20); // everything fits: the bar goes, the view returns to the top
  EXPECT_FALSE(view->ScrollBarShown(SB_VERT));
  EXPECT_EQ(view->ViewY(), 0);
  view->SetScrollBarsAlwaysVisible(true);
  EXPECT_TRUE(view->ScrollBarShown(SB_VERT));
  EXPECT_FALSE(view->ScrollBarEnabled(SB_VERT));
  view->SetScrollBars(ssNone);
  EXPECT_FALSE(view->ScrollBarShown(SB_VERT));
  EXPECT_FALSE(view->ScrollBarShown(SB_HORZ));
}

TEST_F(MViewTest, ScrollMessagesMoveTheView)
{
  Place(300, 200);
  view->SetGridWidth(2);
  Fill(20);
  auto send = [&](int code, int pos = 0) { view->Perform(WM_VSCROLL, code | (pos << 16), 0); };
  send(SB_LINEDOWN);
  EXPECT_EQ(view->ViewY(), 104);
  send(SB_PAGEDOWN);
  EXPECT_EQ(view->ViewY(), 304);
  send(SB_LINEUP);
  EXPECT_EQ(view->ViewY(), 200);
  send(SB_BOTTOM);
  EXPECT_EQ(view->ViewY(), view->GetMaximumViewY());
  send(SB_TOP);
  EXPECT_EQ(view->ViewY(), 0);
  view->VScrollBarParams.Tracking = false;
  send(SB_THUMBTRACK, 30000);
  EXPECT_EQ(view->ViewY(), 0);
  view->VScrollBarParams.LineStep = 7;
  send(SB_LINEDOWN);
  EXPECT_EQ(view->ViewY(), 7);
}

TEST_F(MViewTest, KeysMoveTheSelection)
{
  Place(5 * 104 + 4, 3 * 104 + 4 + 50); // 5 columns, 3 whole rows
  view->SetGridWidth(5);
  Fill(60);
  struct Case
  {
    uint16_t key;
    int from, to;
  } cases[] = {
      {34, 0, 15},  // page down: 5 x 3
      {33, 20, 5},  // page up
      {39, 59, 59}, // right at the last image: nothing
      {37, 0, 0},   // left at the first
      {40, 57, 59}, // down: limited to the count
      {38, 3, 0},   // up: limited to 0
      {35, 4, 59},  // end
      {36, 40, 0},  // home
  };
  for (const Case& c : cases) {
    view->SetSelectedItem(c.from);
    uint16_t key = c.key;
    view->KeyDown(key, 0);
    EXPECT_EQ(view->SelectedItem(), c.to) << c.key << " from " << c.from;
    EXPECT_EQ(view->GetImageVisibility(c.to), 2) << c.key << " from " << c.from;
  }
  view->SetSelectedItem(40);
  uint16_t home = 36;
  view->KeyDown(home, 0);
  EXPECT_EQ(view->ViewX(), 0);
  EXPECT_EQ(view->ViewY(), 0);
}

TEST_F(MViewTest, MouseSelection)
{
  view->SetGridWidth(4);
  view->SetEnableMultiSelect(true);
  Fill(16);
  std::vector<int> selected, deselected;
  view->OnImageSelect = [&](TObject*, int i) { selected.push_back(i); };
  auto at = [](int idx) { return std::pair{4 + (idx % 4) * 104 + 50, 4 + (idx / 4) * 104 + 50}; };
  auto click = [&](int idx, TShiftState shift) {
    auto [x, y] = at(idx);
    view->MouseDown(mbLeft, shift, x, y);
    view->MouseUp(mbLeft, shift, x, y);
  };
  auto list = [&] {
    std::vector<int> l;
    for (int i = 0; i < view->GetMultiSelectedImagesCount(); ++i)
      l.push_back(view->GetMultiSelectedImages(i));
    std::sort(l.begin(), l.end());
    return l;
  };
  click(2, 0);
  click(5, ssCtrl);
  click(7, ssCtrl);
  EXPECT_EQ(list(), (std::vector<int>{2, 5, 7}));
  EXPECT_EQ(view->SelectedItem(), 7);
  click(5, ssCtrl); // toggles off, no selected image left
  EXPECT_EQ(list(), (std::vector<int>{2, 7}));
  EXPECT_EQ(view->SelectedItem(), -1);

  click(2, 0);
  click(6, ssShift);
  EXPECT_EQ(list(), (std::vector<int>{2, 3, 4, 5, 6}));
  view->MultiSelectionOptions = iemoRegion;
  click(2, 0);
  click(6, ssShift);
  EXPECT_EQ(list(), (std::vector<int>{2, 6}));
  view->MultiSelectionOptions = 0;

  // A drag from 1 to 9 selects the range, and shrinks as the pointer comes back to 4.
  auto [x1, y1] = at(1);
  view->MouseDown(mbLeft, 0, x1, y1);
  auto [x9, y9] = at(9);
  view->MouseMove(ssLeft, x9, y9);
  EXPECT_EQ(list(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  auto [x4, y4] = at(4);
  view->MouseMove(ssLeft, x4, y4);
  view->MouseUp(mbLeft, 0, x4, y4);
  EXPECT_EQ(list(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(selected.empty());
  view->SetSelectedItem(0);
  EXPECT_NE(selected.back(), 0); // program selections fire nothing
}

TEST_F(MViewTest, MouseScrollsInsteadOfSelecting)
{
  Place(300, 200);
  view->SetGridWidth(2);
  view->SetMouseInteract(mmiScroll);
  Fill(10);
  view->MouseDown(mbLeft, 0, 50, 150);
  view->MouseMove(ssLeft, 50, 40);
  view->MouseUp(mbLeft, 0, 50, 40);
  EXPECT_EQ(view->ViewY(), 110);
  EXPECT_EQ(view->SelectedItem(), -1);
}

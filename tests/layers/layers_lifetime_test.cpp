// Layers that go while something still uses them: a pan-zoom transition showing a layer's
// bitmap, a drag of the layer; and a resolution change whose new size rounds to nothing.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "imaging/view/ietransitions.h"
#include "imaging/view/vavevod.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "tests/selection/selection_fixture.h"

namespace {
void Fill(TIEBitmap* b, int W, int H, uint8_t V)
{
  b->Allocate(W, H, ie24RGB);
  b->Fill(V);
}
} // namespace

using LayersLifetime = SelectionFixture;

TEST_F(LayersLifetime, APanZoomForgetsALayerBitmapThatGoes)
{
  const std::vector<std::pair<const char*, std::function<void(TTestSelView*)>>> removals = {
      {"LayersRemove", [](TTestSelView* v) { v->LayersRemove(1); }},
      {"LayersMerge", [](TTestSelView* v) { v->LayersMerge(0, 1, true); }},
      {"LayersClear", [](TTestSelView* v) { v->LayersClear(); }},
      {"bitmap replaced",
       [](TTestSelView* v) { v->Layers(1)->SetBitmap(new TIEBitmap(5, 5, ie24RGB), true); }},
  };
  for (const auto& [name, remove] : removals) {
    SCOPED_TRACE(name);
    Load(100, 80);
    View->LayersAdd();
    Fill(View->Layers(1)->Bitmap(), 100, 80, 200);
    TBitmap before, after, frame;
    before.SetPixelFormat(pf24bit);
    before.SetSize(64, 48);
    after.SetPixelFormat(pf24bit);
    after.SetSize(64, 48);
    View->SetTransitionRectMaintainAspectRatio(false);
    View->SetTransitionStartRect(Rect(0, 0, 100, 80));
    View->SetTransitionEndRect(Rect(20, 20, 60, 50));
    View->PrepareTransitionBitmap(&before, &after, iettPanZoom); // shows the current layer
    View->CreateTransitionBitmapFrame(300, &frame);
    remove(View);
    // The next frames must not read the freed bitmap; they still have the frame's size.
    View->CreateTransitionBitmapFrame(600, &frame);
    View->CreateTransitionBitmapFrame(1000, &frame);
    EXPECT_EQ(frame.Width(), 64);
    EXPECT_EQ(frame.Height(), 48);
    View->LayersClear();
  }
}

TEST_F(LayersLifetime, ADragEndsWhenItsLayerGoesAndFollowsItWhenOthersGo)
{
  auto setUp = [&] {
    Load(100, 80);
    View->LayersClear();
    for (int i = 1; i <= 2; ++i) {
      View->LayersAdd();
      Fill(View->Layers(i)->Bitmap(), 20, 20, uint8_t(60 * i));
      View->Layers(i)->PosX = 10 + 30 * (i - 1);
      View->Layers(i)->PosY = 10;
    }
    View->SetMouseInteract({miMoveLayers});
    View->Paint();
  };
  // The dragged layer (2) goes mid-drag: no other layer moves.
  setUp();
  View->MouseDown(mbLeft, ssLeft, 45, 15);
  ASSERT_EQ(View->MovingLayer(), 2);
  View->MouseMove(ssLeft, 47, 16);
  View->LayersRemove(2);
  const int x1 = View->Layers(1)->PosX, y1 = View->Layers(1)->PosY;
  const int x0 = View->Layers(0)->PosX, y0 = View->Layers(0)->PosY;
  View->MouseMove(ssLeft, 60, 30);
  View->MouseUp(mbLeft, 0, 60, 30);
  EXPECT_EQ(View->Layers(1)->PosX, x1);
  EXPECT_EQ(View->Layers(1)->PosY, y1);
  EXPECT_EQ(View->Layers(0)->PosX, x0);
  EXPECT_EQ(View->Layers(0)->PosY, y0);
  // A layer under the dragged one goes: the drag keeps moving the layer it began on.
  setUp();
  TIELayer* dragged = View->Layers(2);
  View->MouseDown(mbLeft, ssLeft, 45, 15);
  View->LayersRemove(1);
  View->MouseMove(ssLeft, 50, 20);
  View->MouseUp(mbLeft, 0, 50, 20);
  EXPECT_EQ(View->Layers(1), dragged);
  EXPECT_EQ(dragged->PosX, 45);
  EXPECT_EQ(dragged->PosY, 15);
}

TEST_F(LayersLifetime, ADraggedLayerStopsAtTheEndsOfTheRange)
{
  Load(100, 80);
  View->LayersAdd();
  Fill(View->Layers(1)->Bitmap(), 100, 80, 90);
  View->SetMouseInteract({miMoveLayers});
  View->Paint();
  View->MouseDown(mbLeft, ssLeft, 50, 40);
  ASSERT_EQ(View->MovingLayer(), 1);
  TIELayer* l = View->Layers(1);
  l->PosX = INT_MIN + 2; // as a file may have placed it
  l->PosY = INT_MAX - 2;
  View->MouseMove(ssLeft, 10, 90);
  View->MouseUp(mbLeft, 0, 10, 90);
  EXPECT_EQ(l->PosX, INT_MIN);
  EXPECT_EQ(l->PosY, INT_MAX);
}

TEST(ChangeResolutionBounds, ASizeThatRoundsToNothingIsRefusedAndChangesNothing)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOd* view = PlaceTestView<TVavevOd>(form, 100, 100);
  view->GetIEBitmap()->Allocate(40, 3, ie24RGB);
  view->SetDPI(300, 300);
  for (int dpi : {1, 49}) {
    SCOPED_TRACE(dpi);
    EXPECT_THROW(view->ChangeResolution(dpi, rfNone), EInvalidOperation);
    EXPECT_EQ(view->GetIEBitmap()->GetHeight(), 3);
    EXPECT_EQ(view->GetIEBitmap()->GetWidth(), 40);
    EXPECT_EQ(view->DPIX(), 300);
    EXPECT_EQ(view->DPIY(), 300);
  }
  view->ChangeResolution(100, rfNone); // one row: still an image
  EXPECT_EQ(view->GetIEBitmap()->GetHeight(), 1);
  EXPECT_EQ(view->DPIY(), 100);
}

TEST_F(LayersLifetime, PanZoomRectanglesAtTheEndsOfTheRange)
{
  // Rectangles from callers may span the whole int range, either way round: the aspect
  // adjustment and every frame stay in range (UBSan checks the arithmetic).
  const TRect rects[] = {
      Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
      Rect(INT_MAX, INT_MAX, INT_MIN, INT_MIN),
      Rect(INT_MIN, 0, INT_MIN + 1, 10),
      Rect(INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX),
      Rect(0, 0, 100, 80),
  };
  TBitmap before, after, frame;
  before.SetPixelFormat(pf24bit);
  before.SetSize(64, 48);
  after.SetPixelFormat(pf24bit);
  after.SetSize(64, 48);
  for (bool keepAspect : {true, false})
    for (const TRect& a : rects)
      for (const TRect& b : rects) {
        View->SetTransitionRectMaintainAspectRatio(keepAspect);
        View->SetTransitionStartRect(a);
        View->SetTransitionEndRect(b);
        View->PrepareTransitionBitmap(&before, &after, iettPanZoom);
        for (int step : {0, 1, 500, 999, 1000})
          View->CreateTransitionBitmapFrame(step, &frame);
        EXPECT_EQ(frame.Width(), 64);
      }
}

// A layer whose mask is the only other layer: removing it took the mask along and left the view
// with no layer at all (and no current one). The view keeps both; with a third layer the pair
// goes as before.
TEST(LayersRemoveKeepsALayer, ALayerAndItsMaskAreNotTheLastToGo)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 200, 150);
  view->GetIEBitmap()->Allocate(20, 10, ie24RGB);
  view->Layers(0)->IsMask = true;
  view->LayersInsert(0); // the new layer 0 has the former one, a mask, above it
  ASSERT_EQ(view->LayersCount(), 2);
  ASSERT_TRUE(view->Layers(1)->IsMask);
  view->LayersRemove(0);
  EXPECT_EQ(view->LayersCount(), 2);
  ASSERT_GE(view->LayersCurrent(), 0);
  EXPECT_EQ(view->GetIEBitmap(), view->CurrentLayer()->Bitmap());
  view->LayersAdd();
  view->LayersRemove(0);
  EXPECT_EQ(view->LayersCount(), 1);
  EXPECT_EQ(view->LayersCurrent(), 0);
  EXPECT_EQ(view->GetIEBitmap(), view->CurrentLayer()->Bitmap());
}

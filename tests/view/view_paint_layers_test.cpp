// The view's composition road (event order, when the background is drawn, the paint lock, the
// grid, an empty image, huge images), its layer list operations, the event helpers and the
// shadows and frames of the core.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieshadows.h"
#include "imaging/view/iebackground.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/view/view_fixture.h"

namespace {
// Paint and the design-time state are the platform's to call; the tests act them out.
struct TDesignableView : TVavevOdView
{
  using TVavevOdView::Paint;
  using TVavevOdView::TVavevOdView;
  void Design() { SetState(csDesigning); }
};

struct PaintFixture : testing::Test
{
  void SetUp() override
  {
    View = PlaceTestView<TDesignableView>(Form, 400, 300);
    View->SetBounds(0, 0, 100, 100);
    Form->Show();
  }
  void Load(int w, int h, TRGB c)
  {
    View->GetIEBitmap()->Allocate(w, h, ie24RGB);
    View->GetIEBitmap()->Fill(static_cast<double>(TRGB2TColor(c)));
    View->Update();
  }
  // Adds a layer of w x h in colour c at (x, y) and returns it (current).
  TIELayer* AddLayer(int w, int h, TRGB c, int x = 0, int y = 0)
  {
    View->LayersAdd();
    TIELayer* l = View->CurrentLayer();
    l->Bitmap()->Allocate(w, h, ie24RGB);
    l->Bitmap()->Fill(static_cast<double>(TRGB2TColor(c)));
    l->PosX = x, l->PosY = y;
    return l;
  }
  std::unique_ptr<TCustomControl> Form;
  TDesignableView* View = nullptr;
};

uint32_t Px(TBitmap* b, int x, int y)
{
  return b->GetPixel(x, y) & 0xFFFFFF;
}
} // namespace

TEST_F(PaintFixture, EventsFireInCompositionOrderAndThePaintLockOnlyFiresOnPaint)
{
  View->SetCenter(true);
  Load(40, 40, TRGB{0, 0, 255});
  AddLayer(10, 10, TRGB{0, 255, 0}, 2, 2);
  View->SetLayersCurrent(0);
  View->SetLayersDrawBox(true);
  std::string order;
  View->OnDrawBackground = [&](TObject*, TCanvas*, TRect, bool&) { order += "G"; };
  View->OnDrawLayerBox = [&](TObject*, TBitmap*, int layer) { order += "X" + std::to_string(layer); };
  View->OnDrawBackBuffer = [&](TObject*) { order += "B"; };
  View->OnDrawCanvas = [&](TObject*, TCanvas*, TRect) { order += "C"; };
  View->OnPaint = [&](TObject*) { order += "P"; };
  View->Paint();
  EXPECT_EQ(order, "GX1BCP");
  // Nothing changed: the buffer is only copied.
  order.clear();
  View->Paint();
  EXPECT_EQ(order, "CP");
  // Locked: nothing is composed or copied, OnPaint still fires.
  View->LockPaint();
  View->Update();
  order.clear();
  View->Paint();
  EXPECT_EQ(order, "P");
  View->NPUnLockPaint();
  order.clear();
  View->Paint();
  EXPECT_EQ(order, "GX1BCP");
  // At design time only the background reaches the window.
  View->Design();
  View->Update();
  order.clear();
  View->Paint();
  EXPECT_EQ(order, "");
}

TEST_F(PaintFixture, BackgroundPassOnlyWhereTheImageDoesNotCoverOpaquely)
{
  int backgrounds = 0;
  View->OnDrawBackground = [&](TObject*, TCanvas*, TRect, bool& Handled) {
    ++backgrounds;
    Handled = true; // the handler's drawing replaces the style's
  };
  View->SetCenter(false);
  Load(100, 100, TRGB{1, 2, 3});
  View->PaintRect(View->ClientRect());
  EXPECT_EQ(backgrounds, 0);
  // Half transparent: the background shows through.
  View->CurrentLayer()->Transparency = 128;
  View->Update();
  View->PaintRect(View->ClientRect());
  EXPECT_EQ(backgrounds, 1);
  // A smaller centred image: the margins need it.
  View->CurrentLayer()->Transparency = 255;
  View->SetCenter(true);
  Load(50, 50, TRGB{1, 2, 3});
  View->SetBackGround(clRed);
  View->OnDrawBackground = nullptr;
  View->PaintRect(View->ClientRect());
  EXPECT_EQ(Px(View->BackBuffer(), 2, 2), 0x0000FFu);
  EXPECT_EQ(Px(View->BackBuffer(), 50, 50), TRGB2TColor(TRGB{1, 2, 3}) & 0xFFFFFFu);
}

// A covering layer combined by an operation reads what lies under it: the background is drawn
// under it every frame, so a frame does not depend on the one before.
TEST_F(PaintFixture, ACoveringLayerWithAnOperationIsCombinedWithTheBackground)
{
  View->SetCenter(false);
  View->SetBackGround(static_cast<TColor>(0x404040));
  Load(100, 100, TRGB{10, 20, 30});
  View->CurrentLayer()->Operation = ielAdd;
  View->Update();
  View->PaintRect(View->ClientRect());
  const uint32_t first = Px(View->BackBuffer(), 50, 50);
  EXPECT_EQ(first, TRGB2TColor(TRGB{10 + 0x40, 20 + 0x40, 30 + 0x40}) & 0xFFFFFFu);
  for (int frame = 0; frame < 2; ++frame) {
    View->Update();
    View->PaintRect(View->ClientRect());
    EXPECT_EQ(Px(View->BackBuffer(), 50, 50), first) << "frame " << frame + 2;
  }
}

// The first layer placed by a position or a display size of its own paints its own box, not the
// image's: where that leaves the client bare the background is drawn, so a paint does not show
// what the target held before (the back buffer's last frame).
TEST_F(PaintFixture, AFirstLayerPlacedByItsOwnBoxLeavesTheBackgroundWhereItDoesNotReach)
{
  View->SetCenter(false);
  View->SetBackGround(clLime);
  struct
  {
    int PosX, PosY, Width, Height, X, Y; // the layer's place and a client point it leaves bare
  } cases[] = {{50, 0, 0, 0, 25, 50},
               {0, 30, 0, 0, 50, 10},
               {0, 0, -51, -51, 50, 50},
               {0, 0, 40, 100, 70, 50},
               {-300, 0, 0, 0, 50, 50}};
  for (const auto& c : cases) {
    Load(100, 100, TRGB{0, 0, 200});
    TIELayer* l = View->Layers(0);
    l->PosX = c.PosX, l->PosY = c.PosY, l->Width = c.Width, l->Height = c.Height;
    View->Update();
    for (const TColor old : {clRed, clBlue}) {
      TBitmap dest;
      dest.SetPixelFormat(pf24bit);
      dest.SetSize(100, 100);
      dest.Canvas()->Brush()->SetColor(old);
      dest.Canvas()->FillRect(Rect(0, 0, 100, 100));
      View->PaintToEx(&dest, nullptr, nullptr);
      EXPECT_EQ(Px(&dest, c.X, c.Y), 0x00FF00u)
          << c.PosX << "," << c.PosY << " " << c.Width << "x" << c.Height;
    }
  }
}

TEST_F(PaintFixture, AnEmptyImageLeavesTheOldBufferAndAnyZoomPaints)
{
  View->SetCenter(false);
  Load(100, 100, TRGB{0, 0, 200});
  View->PaintRect(View->ClientRect());
  View->GetIEBitmap()->Allocate(0, 0, ie24RGB);
  View->SetBackGround(clLime);
  View->PaintRect(View->ClientRect());
  // Not even the background is drawn.
  EXPECT_EQ(Px(View->BackBuffer(), 50, 50), 0x0000C8u);
  Load(1, 1, TRGB{9, 9, 9});
  for (double z : {1.0, 6400.0}) {
    View->SetZoom(z);
    View->PaintRect(View->ClientRect());
    EXPECT_EQ(Px(View->BackBuffer(), 0, 0), 0x00FF00u) << z; // a layer under 2 x 2 is not drawn
  }
}

TEST_F(PaintFixture, AHugeFileImagePaintsWithinBoundedMemory)
{
  View->SetBounds(0, 0, 320, 200);
  TIEBitmap* img = View->GetIEBitmap();
  img->SetLocation(ieFile);
  img->SetMinFileSize(1 << 20);
  img->Allocate(30000, 20000, ie24RGB); // 1.8 GB of pixels, in a temporary file
  img->FillRect(29999, 19999, 29999, 19999, TRGB2TColor(TRGB{0, 0, 255}));
  View->SetCenter(false);
  View->Update();
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  for (double z : {1.0, 100.0, 6400.0}) {
    View->SetZoom(z);
    View->SetViewXY(1 << 30, 1 << 30); // clamped to the bottom-right corner
    View->PaintRect(View->ClientRect());
    EXPECT_EQ(View->BackBuffer()->Width(), 320);
  }
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(img->Location(), ieFile);
  // The last rows and columns were reached: the corner pixel's red, 64 x 64 screen pixels, ends
  // the drawn area (256 x 192, whole image pixels only).
  EXPECT_EQ(Px(View->BackBuffer(), 250, 190), 0x0000FFu);
  EXPECT_EQ(Px(View->BackBuffer(), 190, 190), 0u);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 400L * 1024); // KiB
}

TEST_F(PaintFixture, GridFromZoom400)
{
  View->SetCenter(false);
  Load(10, 10, TRGB{0, 0, 0});
  View->SetDisplayGrid(true);
  for (double z : {399.0, 400.0}) {
    View->SetZoom(z);
    View->PaintRect(View->ClientRect());
    // Row 1's line (pen mode not) turns black white.
    EXPECT_EQ(Px(View->BackBuffer(), 2, View->YBmp2Scr(1)), z == 400 ? 0xFFFFFFu : 0u) << z;
    EXPECT_EQ(Px(View->BackBuffer(), 2, View->YBmp2Scr(1) + 1), 0u) << z;
  }
}

TEST(ViewCopy, ThePathFollowsTheScreen)
{
  EXPECT_EQ(TVavevOdView::CopyPathFor(32, false), 0);
  EXPECT_EQ(TVavevOdView::CopyPathFor(24, false), 0);
  EXPECT_EQ(TVavevOdView::CopyPathFor(16, false), 1);
  EXPECT_EQ(TVavevOdView::CopyPathFor(9, false), 1);
  EXPECT_EQ(TVavevOdView::CopyPathFor(8, false), 2);
  EXPECT_EQ(TVavevOdView::CopyPathFor(8, true), 0);
  EXPECT_EQ(TVavevOdView::CopyPathFor(16, true), 0);
}

// ---- layers ---------------------------------------------------------------------------------

TEST_F(PaintFixture, AddInsertAndCurrentLayer)
{
  View->SetBackGround(TRGB2TColor(TRGB{7, 8, 9}));
  Load(100, 80, TRGB{1, 1, 1});
  EXPECT_EQ(View->LayersAdd(), 1);
  EXPECT_EQ(View->LayersCount(), 2);
  EXPECT_EQ(View->LayersCurrent(), 1);
  TIEBitmap* b = View->CurrentLayer()->Bitmap();
  EXPECT_EQ(b, View->GetIEBitmap());
  EXPECT_EQ(b->GetWidth(), 100);
  EXPECT_EQ(b->GetHeight(), 80);
  EXPECT_EQ(b->GetPixels_ie24RGB(50, 40), (TRGB{7, 8, 9}));
  EXPECT_FALSE(b->GetHasAlphaChannel());
  View->LayersAdd();
  View->LayersAdd();
  View->Layers(3)->Selectable = false;
  View->Layers(2)->Selectable = false;
  View->SetLayersCurrent(0);
  View->SetLayersCurrent(3);
  EXPECT_EQ(View->LayersCurrent(), 1);
  View->Layers(1)->Selectable = false;
  View->SetLayersCurrent(0);
  View->SetLayersCurrent(3);
  EXPECT_EQ(View->LayersCurrent(), 0);
  // Never between a layer and its mask.
  View->Layers(2)->IsMask = true;
  View->LayersInsert(2);
  EXPECT_EQ(View->LayersCurrent(), 1);
  EXPECT_EQ(View->LayersCount(), 5);
  EXPECT_TRUE(View->Layers(3)->IsMask);
  EXPECT_THROW(View->Layers(5), Exception);
  EXPECT_THROW(View->LayersMove(7, 1), Exception);
}

TEST_F(PaintFixture, RemoveKeepsTheCurrentLayerAndTakesTheMaskAlong)
{
  Load(20, 20, TRGB{1, 1, 1});
  struct Case
  {
    int layers, current, mask, remove, count;
    int expected; // index of the expected current layer before the removal (-1: by position)
    int position;
  };
  const Case cases[] = {
      {3, 2, -1, 2, 2, -1, 1}, // the current top layer goes: the one below takes over
      {3, 2, -1, 1, 2, 2, 1},  // a layer below goes: the same layer stays current
      {6, 4, 2, 1, 4, 4, 2},   // a layer and its mask below the current one go
      {4, 2, 2, 1, 2, -1, 1},  // the mask was current
      {1, 0, -1, 0, 1, 0, 0},  // the last layer stays
      {3, 1, -1, 9, 3, 1, 1},  // out of range: nothing
  };
  for (const Case& c : cases) {
    View->LayersClear();
    while (View->LayersCount() < c.layers)
      View->LayersAdd();
    if (c.mask >= 0) View->Layers(c.mask)->IsMask = true;
    View->SetLayersCurrent(c.current);
    ASSERT_EQ(View->LayersCurrent(), c.current);
    TIELayer* expected = c.expected >= 0 ? View->Layers(c.expected) : nullptr;
    View->LayersRemove(c.remove);
    EXPECT_EQ(View->LayersCount(), c.count) << c.layers << " " << c.remove;
    EXPECT_EQ(View->LayersCurrent(), c.position) << c.layers << " " << c.remove;
    if (expected) {
      EXPECT_EQ(View->CurrentLayer(), expected) << c.layers << " " << c.remove;
    }
    EXPECT_EQ(View->GetIEBitmap(), View->CurrentLayer()->Bitmap());
  }
}

TEST_F(PaintFixture, MoveKeepsTheMaskAboveItsLayer)
{
  Load(20, 20, TRGB{1, 1, 1});
  for (int i = 0; i < 5; ++i)
    View->LayersAdd();
  std::vector<TIELayer*> l;
  for (int i = 0; i < 6; ++i)
    l.push_back(View->Layers(i));
  l[2]->IsMask = true;
  View->SetLayersCurrent(3);
  View->LayersMove(1, 4);
  EXPECT_EQ(View->Layers(3), l[1]);
  EXPECT_EQ(View->Layers(4), l[2]);
  EXPECT_EQ(View->CurrentLayer(), l[3]);
  View->LayersMove(3, 1);
  EXPECT_EQ(View->Layers(1), l[1]);
  EXPECT_EQ(View->Layers(2), l[2]);
  // One step up jumps over its own mask.
  View->LayersMove(1, 2);
  EXPECT_EQ(View->Layers(2), l[1]);
  EXPECT_EQ(View->Layers(3), l[2]);
  View->LayersMove(2, 6); // out of range: nothing
  EXPECT_EQ(View->Layers(2), l[1]);
}

TEST_F(PaintFixture, FindLayerAtSkipsTransparentPixelsAndClearEmptiesTheStack)
{
  View->SetCenter(false);
  View->SetBackGround(clWhite);
  Load(100, 100, TRGB{1, 1, 1});
  TIELayer* l = AddLayer(20, 20, TRGB{0, 0, 255}, 10, 10);
  l->Bitmap()->GetAlphaChannel()->Fill(255);
  l->Bitmap()->GetAlphaChannel()->FillRect(0, 0, 9, 19, 0);
  View->Update();
  View->PaintRect(View->ClientRect());
  EXPECT_EQ(View->FindLayerAt(25, 15), 1);
  EXPECT_EQ(View->FindLayerAt(12, 15), 0);
  View->SelectTranspLayers = true;
  EXPECT_EQ(View->FindLayerAt(12, 15), 1);
  EXPECT_EQ(View->FindLayerAt(30, 30), 1); // edges inclusive
  l->Selectable = false;
  EXPECT_EQ(View->FindLayerAt(25, 15), 0);
  EXPECT_EQ(View->FindLayerAt(200, 15), -1);
  // Grips of the current layer around its box (10, 10)-(30, 30).
  View->SetLayersCurrent(1);
  EXPECT_EQ(View->FindLayerGrip(6, 6), ieTopLeft);
  EXPECT_EQ(View->FindLayerGrip(34, 20), ieRightSide);
  EXPECT_EQ(View->FindLayerGrip(20, 34), ieBottomSide);
  EXPECT_EQ(View->FindLayerGrip(20, 20), ieNone);
  View->LayersClear();
  EXPECT_EQ(View->LayersCount(), 1);
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(50, 50), (TRGB{255, 255, 255}));
}

TEST_F(PaintFixture, CreateFromSelectionWithoutOneCopiesTheCurrentLayer)
{
  Load(30, 20, TRGB{1, 2, 3});
  TIELayer* src = AddLayer(8, 6, TRGB{4, 5, 6}, 7, 9);
  src->Bitmap()->GetAlphaChannel()->Fill(77);
  const int index = View->LayersCreateFromSelection();
  EXPECT_EQ(index, 2);
  EXPECT_EQ(View->LayersCurrent(), 2);
  TIELayer* l = View->CurrentLayer();
  EXPECT_EQ(l->PosX, 7);
  EXPECT_EQ(l->PosY, 9);
  EXPECT_EQ(l->Bitmap()->GetWidth(), 8);
  EXPECT_EQ(l->Bitmap()->GetPixels_ie24RGB(3, 3), (TRGB{4, 5, 6}));
  EXPECT_EQ(l->Bitmap()->GetAlpha(3, 3), 77);
  EXPECT_NE(l->Bitmap(), src->Bitmap());
}

TEST_F(PaintFixture, SyncGrowsEveryLayerWithATransparentMargin)
{
  View->SetBackGround(TRGB2TColor(TRGB{0, 0, 9}));
  Load(30, 20, TRGB{1, 2, 3});
  TIELayer* l = AddLayer(40, 10, TRGB{4, 5, 6});
  View->SetLayersSync(true);
  TIEBitmap* base = View->Layers(0)->Bitmap();
  EXPECT_EQ(base->GetWidth(), 40);
  EXPECT_EQ(base->GetHeight(), 20);
  EXPECT_EQ(l->Bitmap()->GetHeight(), 20);
  EXPECT_EQ(base->GetPixels_ie24RGB(35, 5), (TRGB{0, 0, 9}));
  EXPECT_EQ(base->GetAlpha(35, 5), 0);
  EXPECT_EQ(base->GetAlpha(5, 5), 255);
  EXPECT_EQ(l->Bitmap()->GetAlpha(5, 15), 0);
  EXPECT_EQ(l->Bitmap()->GetAlpha(5, 5), 255);
}

TEST(ViewLayer, UserDataIsFreedOnceAndAssignSharesIt)
{
  TIEBitmap* b1 = new TIEBitmap(4, 4, ie24RGB);
  TIEBitmap* b2 = new TIEBitmap(2, 2, ie24RGB);
  {
    TIELayer a(nullptr, b1, true), c(nullptr, b2, true);
    a.UserData = std::malloc(16);
    a.UserDataLen = 16;
    c.UserData = std::malloc(8); // c's own block goes when it takes a's
    c.UserDataLen = 8;
    a.Name = "top";
    c.Assign(&a);
    EXPECT_EQ(c.UserData, a.UserData);
    EXPECT_EQ(c.UserDataLen, 0);
    EXPECT_EQ(c.Name, "top");
    EXPECT_EQ(c.Bitmap()->GetWidth(), 4);
    EXPECT_TRUE(c.FreeBitmapOnDestroy);
  } // LeakSanitizer and AddressSanitizer see a leak or a double free here
}

TEST_F(PaintFixture, EventHelpersShowTheSavedSelectionBase)
{
  View->SelectionBase = iesbBitmap; // the mouse code's saved base is the default
  std::vector<TIESelectionBase> seen;
  auto note = [&](TObject*) { seen.push_back(View->SelectionBase); };
  View->OnMouseInSel = note;
  View->OnSelectionChanging = note;
  View->OnBeforeSelectionChange = note;
  View->OnSelectionChange = note;
  View->OnMouseInResizingGrip = [&](TObject*, TIEGrip g) {
    EXPECT_EQ(g, ieTopSide);
    seen.push_back(View->SelectionBase);
  };
  View->OnLayerNotify = [&](TObject*, int, TIELayerEvent) { seen.push_back(View->SelectionBase); };
  View->DoMouseInSel();
  View->DoSelectionChanging();
  View->DoBeforeSelectionChange();
  View->DoMouseInResizingGrip(ieTopSide);
  View->DoLayerNotify(0, ielMoved);
  View->DoSelectionChange(); // without the swap
  EXPECT_EQ(seen, (std::vector<TIESelectionBase>{iesbClientArea, iesbClientArea, iesbClientArea,
                                                 iesbClientArea, iesbClientArea, iesbBitmap}));
  EXPECT_EQ(View->SelectionBase, iesbBitmap);
  View->OnZoomIn = [&](TObject*, double&) { throw Exception("handler failed"); };
  double z = 200;
  EXPECT_THROW(View->DoZoomIn(z), Exception);
  EXPECT_EQ(View->SelectionBase, iesbBitmap); // swapped back
}

TEST_F(PaintFixture, RemoveAlphaChannelMergesOverTheBackground)
{
  View->SetBackGround(clBlack);
  Load(2, 1, TRGB{255, 255, 255});
  TIEBitmap* a = View->GetAlphaChannel();
  a->SetAlpha(0, 0, 0);
  a->SetAlpha(1, 0, 255);
  View->RemoveAlphaChannel(true);
  EXPECT_FALSE(View->GetHasAlphaChannel());
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(1, 0), (TRGB{254, 254, 254}));
}

// ---- shadows, frames, backgrounds -----------------------------------------------------------

TEST(ViewShadows, BottomSolidSmooth2AndNegativeRectangles)
{
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(30, 30);
  auto clear = [&] {
    b.Canvas()->Brush()->SetColor(clBlue);
    b.Canvas()->FillRect(Rect(0, 0, 30, 30));
  };
  clear();
  // Three rows darkest near the object.
  IEBottomShadow(b.Canvas(), 0, 0, 20, 2, iestSmooth1, clWhite);
  EXPECT_EQ(Px(&b, 10, 0), 0x333333u); // 51
  EXPECT_EQ(Px(&b, 10, 1), 0x767676u); // 118
  EXPECT_EQ(Px(&b, 10, 2), 0xC3C3C3u); // 195
  EXPECT_EQ(Px(&b, 2, 1), 0xFF0000u);  // starts at X1 + H
  clear();
  b.Canvas()->Brush()->SetColor(clRed);
  IERightShadow(b.Canvas(), 10, 0, 13, 20, iestSolid, clWhite); // the current brush
  EXPECT_EQ(Px(&b, 10, 4), 0x0000FFu);
  EXPECT_EQ(Px(&b, 10, 3), 0xFF0000u);
  EXPECT_EQ(Px(&b, 13, 4), 0xFF0000u); // right edge exclusive
  clear();
  IERightShadow(b.Canvas(), 5, 5, 10, 15, iestSmooth2, clWhite);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool inside = x >= 5 && x <= 10 && y >= 5 && y <= 15;
      if (!inside) {
        EXPECT_EQ(Px(&b, x, y), 0xFF0000u) << x << "," << y;
      }
    }
  EXPECT_EQ(Px(&b, 5, 5), 0xFFFFFFu); // row 0: v = 255 x e / e
  clear();
  for (TIEShadowType t : {iestNone, iestSolid, iestSmooth1, iestSmooth2}) {
    IERightShadow(b.Canvas(), 10, 10, 8, 20, t, clWhite);
    IEBottomShadow(b.Canvas(), 10, 10, 20, 8, t, clWhite);
  }
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(Px(&b, x, y), 0xFF0000u);
}

TEST(ViewShadows, Raised3DFrameAndCropShadowNeedsAnImage)
{
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(20, 20);
  b.Canvas()->Brush()->SetColor(clBlack);
  b.Canvas()->FillRect(Rect(0, 0, 20, 20));
  IEDraw3DRect(b.Canvas(), 2, 2, 10, 10, clWhite, clGray);
  EXPECT_EQ(Px(&b, 2, 5), 0xFFFFFFu);
  EXPECT_EQ(Px(&b, 5, 2), 0xFFFFFFu);
  EXPECT_EQ(Px(&b, 10, 5), 0x808080u);
  EXPECT_EQ(Px(&b, 5, 10), 0x808080u);
  EXPECT_EQ(Px(&b, 10, 2), 0u); // the last end point is left out
  // An image rectangle 1 pixel wide gets only the fill.
  IEDrawBackground(0, b.Canvas(), &b, iebsCropShadow, clWhite, 0, 0, 20, 20, 5, 5, 6, 12, 16, bsSolid, 0,
                   nullptr, iewoNormal);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(Px(&b, x, y), 0xFFFFFFu);
  IEDrawBackground(0, b.Canvas(), &b, iebsCropShadow, clWhite, 0, 0, 20, 20, 5, 5, 10, 10, 16, bsSolid, 0,
                   nullptr, iewoNormal);
  EXPECT_EQ(Px(&b, 10, 11), 0x333333u); // the right shadow's first column, from Y1 + W
}

// Magnifier layers (what they show, how they follow a move, their shapes) and the view's
// palette routines (the palette chosen for the image, realising it on screens of every depth).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "imaging/core/iecolor.h"
#include "imaging/core/iedraw.h"
#include "imaging/core/ieglobals.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/gdi.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"
#include "tests/view/view_fixture.h"

namespace {
constexpr TColor kBlack = 0x000000, kWhite = 0xFFFFFF, kGreen = 0x00FF00;

struct MagnifierFixture : testing::Test
{
  void SetUp() override
  {
    View = PlaceTestView(Form, 400, 400);
    View->SetCenter(false);
    View->SetBounds(0, 0, 200, 200);
    Form->Show();
    // Layer 0: 100 x 100, columns 0..55 black, 56..99 white.
    TIEBitmap* b = View->GetIEBitmap();
    b->Allocate(100, 100, ie24RGB);
    b->Fill(static_cast<double>(kWhite));
    b->FillRect(0, 0, 55, 99, static_cast<double>(kBlack));
    View->Update();
  }
  // A 40 x 40 magnifier at (30, 30) whose bitmap starts green and Size x Size.
  TIELayer* AddMagnifier(TIEMagnifySource Source, TIEMagnifyStyle Style = iemRectangle, double Rate = 2.0,
                         int Size = 40)
  {
    View->LayersAdd();
    TIELayer* l = View->CurrentLayer();
    l->Bitmap()->Allocate(Size, Size, ie24RGB);
    l->Bitmap()->Fill(static_cast<double>(kGreen));
    l->Width = l->Height = 40;
    l->PosX = l->PosY = 30;
    l->Magnification.Enabled = true;
    l->Magnification.Rate = Rate;
    l->Magnification.Source = Source;
    l->Magnification.Style = Style;
    View->Update();
    return l;
  }
  // Layer 0 alone again, at 100 %.
  void OnlyLayerZero()
  {
    while (View->LayersCount() > 1)
      View->LayersRemove(View->LayersCount() - 1);
    View->Layers(0)->PosX = 0;
    View->SetZoom(100);
  }
  TColor At(int x, int y)
  {
    View->PaintRect(View->ClientRect());
    return View->BackBuffer()->GetPixel(x, y) & 0xFFFFFF;
  }
  std::unique_ptr<TCustomControl> Form;
  TVavevOdView* View = nullptr;
};
} // namespace

TEST_F(MagnifierFixture, DefaultsAndAssign)
{
  TIELayer* l = View->Layers(0);
  EXPECT_FALSE(l->Magnification.Enabled);
  EXPECT_EQ(l->Magnification.Rate, 2.0);
  EXPECT_EQ(l->Magnification.Style, iemRectangle);
  EXPECT_EQ(l->Magnification.Source, iemCanvas);
  TIELayer* m = AddMagnifier(iemBackgroundLayer, iemEllipse, 3.5);
  TIELayer copy(View, nullptr, false);
  copy.Assign(m);
  EXPECT_TRUE(copy.Magnification.Enabled);
  EXPECT_EQ(copy.Magnification.Rate, 3.5);
  EXPECT_EQ(copy.Magnification.Style, iemEllipse);
  EXPECT_EQ(copy.Magnification.Source, iemBackgroundLayer);
}

// The magnifier shows layer 0 under its centre Rate times larger: on the client, the columns
// just right of the layer's centre show the black columns left of 56, where layer 0 is white.
TEST_F(MagnifierFixture, ShowsTheZoomedContentUnderIt)
{
  struct Case
  {
    TIEMagnifySource Source;
    double Zoom;
    int LastBlackX, FirstWhiteX, OutsideX;
  };
  // Client column x of the layer shows layer-0 column 40 + (x - 30) / 2 at 100 %, and
  // 40 + (x - 60) / 4 at 200 %.
  const Case cases[] = {
      {iemCanvas, 100, 61, 62, 75},
      {iemBackgroundLayer, 100, 61, 62, 75},
      {iemCanvas, 200, 123, 124, 150},
      {iemBackgroundLayer, 200, 123, 124, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << int(c.Source) << " zoom " << c.Zoom);
    OnlyLayerZero();
    View->SetZoom(c.Zoom);
    TIELayer* l = AddMagnifier(c.Source, iemRectangle, 2.0, 3);
    const int y = c.Zoom == 100 ? 50 : 100;
    EXPECT_EQ(At(c.LastBlackX, y), kBlack); // layer 0 alone is white here
    EXPECT_EQ(At(c.FirstWhiteX, y), kWhite);
    EXPECT_EQ(At(c.OutsideX, y), kWhite);   // outside the magnifier: layer 0
    EXPECT_EQ(l->Bitmap()->GetWidth(), 40); // the bitmap took the layer's own size
    EXPECT_EQ(l->Bitmap()->GetHeight(), 40);
    EXPECT_EQ(l->Bitmap()->GetAlpha(0, 0), 255);
  }
}

TEST_F(MagnifierFixture, MovingItRefreshes)
{
  for (TIEMagnifySource src : {iemCanvas, iemBackgroundLayer}) {
    SCOPED_TRACE(int(src));
    OnlyLayerZero();
    TIELayer* l = AddMagnifier(src);
    EXPECT_EQ(At(60, 50), kBlack);
    // Over the white half only white is under it: (50, 50) shows layer-0 column 60 zoomed.
    l->PosX = 50;
    View->Update();
    EXPECT_EQ(At(55, 50), kWhite); // layer 0 alone is black here
    EXPECT_EQ(At(51, 50), kWhite);
    // Over the black half.
    l->PosX = 5;
    View->Update();
    EXPECT_EQ(At(44, 50), kBlack);
  }
}

TEST_F(MagnifierFixture, BackgroundSourceOutsideLayerZeroKeepsTheOldContent)
{
  struct Case
  {
    int PosX, X;
    TColor Expected;
  };
  // The 20-column source starts at PosX + 20 - 10 and must start before column 100 - 20.
  const Case cases[] = {{-30, 5, kGreen}, {80, 100, kGreen}, {70, 95, kGreen}, {69, 95, kWhite}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.PosX);
    OnlyLayerZero();
    TIELayer* l = AddMagnifier(iemBackgroundLayer);
    l->PosX = c.PosX;
    View->Update();
    EXPECT_EQ(At(c.X, 50), c.Expected); // green: the bitmap was never refilled
  }
}

TEST_F(MagnifierFixture, EllipseStyleShapesTheAlphaChannel)
{
  View->SetEnableAlphaChannel(true);
  TIELayer* l = AddMagnifier(iemBackgroundLayer, iemEllipse);
  EXPECT_EQ(At(61, 50), kBlack); // inside the ellipse: magnified
  EXPECT_EQ(At(31, 31), kBlack); // corner outside it: layer 0 (black) shows
  EXPECT_EQ(At(59, 31), kWhite); // near the top right corner: layer 0 (white)
  TIEBitmap* a = l->Bitmap()->GetAlphaChannel();
  EXPECT_EQ(a->GetAlpha(0, 0), 0) << "corner";
  EXPECT_EQ(l->Bitmap()->GetAlpha(0, 0), 0);
  EXPECT_EQ(l->Bitmap()->GetAlpha(20, 20), 255);
  EXPECT_EQ(l->Bitmap()->GetAlpha(20, 0), 255); // the ellipse touches the top edge
  EXPECT_FALSE(a->Full());
  // Back to a rectangle: the whole alpha channel is opaque again.
  l->Magnification.Style = iemRectangle;
  View->Update();
  EXPECT_EQ(At(31, 31), kBlack);
  EXPECT_EQ(l->Bitmap()->GetAlpha(0, 0), 255);
  EXPECT_EQ(At(59, 31), kBlack); // magnified: layer-0 column 54
}

TEST_F(MagnifierFixture, NoRefreshWhenDisabledOrBelowOneOrOnLayerZero)
{
  const double rates[] = {0.5, std::nan(""), -3};
  for (double rate : rates) {
    SCOPED_TRACE(rate);
    OnlyLayerZero();
    TIELayer* l = AddMagnifier(iemCanvas, iemRectangle, rate);
    EXPECT_EQ(At(40, 40), kGreen); // the layer's own green bitmap
    EXPECT_FALSE(l->Bitmap()->GetHasAlphaChannel());
  }
  OnlyLayerZero();
  TIELayer* l = AddMagnifier(iemCanvas);
  l->Magnification.Enabled = false;
  View->Update();
  EXPECT_EQ(At(40, 40), kGreen);
  // Layer 0 never magnifies itself.
  OnlyLayerZero();
  View->Layers(0)->Magnification.Enabled = true;
  View->Layers(0)->PosX = 1;
  View->Update();
  EXPECT_EQ(At(50, 50), kBlack);
  EXPECT_EQ(View->GetIEBitmap()->GetWidth(), 100);
}

TEST_F(MagnifierFixture, ExtremeRatesAndSizesPaintWithoutHarm)
{
  const double rates[] = {1.0, 1e9, std::numeric_limits<double>::infinity(), 1e308};
  for (TIEMagnifySource src : {iemCanvas, iemBackgroundLayer})
    for (double rate : rates) {
      SCOPED_TRACE(rate);
      OnlyLayerZero();
      TIELayer* l = AddMagnifier(src, iemEllipse, rate);
      At(50, 50);
      l->Width = 0; // the bitmap's own width, a height of its own
      l->Height = 1;
      View->Update();
      At(50, 50);
    }
  // Rate 1 shows exactly what lies under it.
  OnlyLayerZero();
  AddMagnifier(iemCanvas, iemRectangle, 1.0);
  for (int x : {30, 55, 56, 69})
    EXPECT_EQ(At(x, 50), x < 56 ? kBlack : kWhite) << x;
}

// ---- palette ---------------------------------------------------------------------------------

TEST_F(MagnifierFixture, CreatePaletteHoldsTheImageColours)
{
  const TRGB colours[] = {{10, 20, 200}, {250, 0, 7}, {1, 2, 3}}; // blue, green, red
  TIEBitmap* b = View->GetIEBitmap();
  b->Allocate(30, 10, ie24RGB);
  for (int i = 0; i < 3; ++i)
    b->FillRect(i * 10, 0, i * 10 + 9, 9, static_cast<double>(TRGB2TColor(colours[i])));
  HPALETTE p = View->_CreatePalette();
  ASSERT_NE(p, nullptr);
  PALETTEENTRY e[256];
  ASSERT_EQ(GetPaletteEntries(p, 0, 256, e), 256);
  std::set<uint32_t> got;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e[i].peFlags, 0);
    got.insert(uint32_t(e[i].peRed) << 16 | uint32_t(e[i].peGreen) << 8 | e[i].peBlue);
  }
  EXPECT_EQ(got, (std::set<uint32_t>{0xC8140A, 0x0700FA, 0x030201})); // red, green, blue order
  DeleteObject(p);
  // An empty image still gives a whole palette.
  b->Allocate(0, 0, ie24RGB);
  p = View->_CreatePalette();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GetPaletteEntries(p, 0, 256, e), 256);
  DeleteObject(p);
}

namespace {
struct CountingView : TVavevOdView
{
  using TVavevOdView::TVavevOdView;
  void Invalidate() override
  {
    ++Invalidated;
    TVavevOdView::Invalidate();
  }
  int Invalidated = 0;
};
} // namespace

TEST(ViewPalette, PaletteChangedRealisesOnPaletteScreensOnly)
{
  EnsureApplication();
  const int saved = gSystemColors;
  CountingView view(nullptr);
  auto invalidates = [&] {
    view.Invalidated = 0;
    EXPECT_TRUE(view.PaletteChanged(true));
    return view.Invalidated > 0;
  };
  ASSERT_EQ(MainForm(), nullptr);
  // Without a main form the view always invalidates.
  for (int bits : {32, 8}) {
    gSystemColors = bits;
    EXPECT_TRUE(invalidates()) << bits;
  }
  {
    TForm main(nullptr);
    ASSERT_EQ(MainForm(), &main);
    struct Case
    {
      int Bits;
      bool Invalidates;
    };
    // True colour: nothing to realise. 8 bits: the first realisation changes the screen's
    // colours, a second one finds them already there.
    const Case cases[] = {{32, false}, {24, false}, {16, false}, {8, true}, {8, false}, {4, false}};
    for (const Case& c : cases) {
      gSystemColors = c.Bits;
      EXPECT_EQ(invalidates(), c.Invalidates) << c.Bits;
    }
    // Another view realising takes the screen's palette; this one then changes it back.
    gSystemColors = 8;
    TVavevOdView other(nullptr);
    EXPECT_TRUE(other.PaletteChanged(false));
    EXPECT_TRUE(invalidates());
  }
  gSystemColors = saved;
}

TEST(DrawDibRealize, ChangesColoursOnlyOnPaletteScreens)
{
  const int saved = gSystemColors;
  TBitmap bmp;
  bmp.SetSize(2, 2);
  HDC dc = bmp.Canvas()->Handle();
  HDRAWDIB a = IEDrawDibOpen(), b = IEDrawDibOpen();
  gSystemColors = 24;
  EXPECT_EQ(IEDrawDibRealize(a, dc, false), 0);
  gSystemColors = 8;
  EXPECT_EQ(IEDrawDibRealize(a, dc, true), 0); // background: takes the colours as they are
  EXPECT_EQ(IEDrawDibRealize(a, nullptr, false), 0);
  EXPECT_EQ(IEDrawDibRealize(a + b + 1000, dc, false), 0); // unknown context
  EXPECT_EQ(IEDrawDibRealize(a, dc, false), kDrawDibPaletteSize);
  EXPECT_EQ(IEDrawDibRealize(a, dc, false), 0);
  EXPECT_EQ(IEDrawDibRealize(b, dc, false), kDrawDibPaletteSize);
  IEDrawDibClose(b); // the screen's palette belonged to b
  EXPECT_EQ(IEDrawDibRealize(a, dc, false), kDrawDibPaletteSize);
  IEDrawDibClose(a);
  gSystemColors = saved;
}

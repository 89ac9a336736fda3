// The view's layout: zoom, fit, centring, scrolling and the three coordinate systems (client,
// zoomed, bitmap) agreeing, with the roundings they use (ties to even, truncation toward zero);
// the scroll bars and the wheel; the delayed filtered repaint.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include <QScrollBar>
#include <QWidget>

#include "imaging/core/iecolor.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/timer.h"
#include "tests/view/view_fixture.h"

namespace {
struct LayoutFixture : testing::Test
{
  void SetUp() override
  {
    View = PlaceTestView(Form, 800, 600);
    Form->Show();
  }
  void Load(int w, int h, TIEPixelFormat pf = ie24RGB)
  {
    View->GetIEBitmap()->Allocate(w, h, pf);
    View->GetIEBitmap()->Fill(0);
    View->Update();
  }
  QScrollBar* Bar(Qt::Orientation o)
  {
    for (QScrollBar* b : View->Widget()->findChildren<QScrollBar*>())
      if (b->orientation() == o) return b;
    return nullptr;
  }
  std::unique_ptr<TCustomControl> Form;
  TVavevOdView* View = nullptr;
};

struct Probe
{
  int Client, Bmp; // client x (or y) and the bitmap column (or row) shown there
};
} // namespace

// One case: an image in a 200 x 100 client at a zoom, with the origin asked for after the zoom.
// The expected values follow from the layout rules by hand: extents are rounded to even on ties,
// the origin is quantised to the start of its column, client-to-bitmap truncates toward zero
// outside the drawn area and bitmap-to-client rounds to even there.
TEST_F(LayoutFixture, ClientZoomedAndBitmapCoordinatesAgree)
{
  struct Case
  {
    const char* what;
    int imgW, imgH;
    bool center;
    double zoom;
    int askX, askY;
    int viewX, viewY, offX, offY, extX, extY;
    int bmpX, bmpW, paintW;
    std::vector<Probe> scr2bmp; // along x
    std::vector<Probe> bmp2scr; // {client, bmp}: XBmp2Scr(bmp) == client
    std::vector<Probe> yscr2bmp, ybmp2scr;
  };
  const Case cases[] = {
      {"100 % scrolled",
       1000,
       1000,
       false,
       100,
       300,
       40,
       300,
       40,
       0,
       0,
       1000,
       1000,
       300,
       200,
       200,
       {{0, 300}, {57, 357}, {199, 499}},
       {{57, 357}, {-1, 299}},
       {{0, 40}, {99, 139}},
       {{10, 50}}},
      // An odd origin at 200 % is drawn from the start of its column (4, column 2).
      {"200 % odd origin",
       1000,
       1000,
       false,
       200,
       5,
       7,
       5,
       7,
       0,
       0,
       2000,
       2000,
       2,
       100,
       200,
       {{0, 2}, {1, 2}, {2, 3}, {3, 3}, {4, 4}},
       {{0, 2}, {2, 3}, {4, 4}, {-2, 1}},
       {{0, 3}, {1, 3}, {2, 4}},
       {{0, 3}, {2, 4}}},
      // 250 %: columns start at 0, 3, 5, 8; column -1 lies at Round(-2.5) = -2.
      {"250 %",
       1000,
       1000,
       false,
       250,
       0,
       0,
       0,
       0,
       0,
       0,
       2500,
       2500,
       0,
       80,
       200,
       {{0, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {7, 2}, {8, 3}, {9, 3}},
       {{0, 0}, {3, 1}, {5, 2}, {8, 3}, {-2, -1}},
       {{0, 0}, {3, 1}},
       {{5, 2}}},
      // 50 %: two columns per client pixel; before the shown part, Round(-0.5) = 0, Round(-1.5) = -2.
      {"50 % scrolled",
       1000,
       1000,
       false,
       50,
       75,
       20,
       75,
       20,
       0,
       0,
       500,
       500,
       150,
       400,
       200,
       {{0, 150}, {1, 152}, {11, 172}},
       {{0, 150}, {0, 151}, {1, 152}, {1, 153}, {0, 149}, {-2, 147}},
       {{0, 40}, {5, 50}},
       {{5, 50}, {6, 52}}},
      // A small image centred at 300 %: left of it client-to-bitmap truncates toward zero.
      {"300 % centred",
       50,
       20,
       true,
       300,
       0,
       0,
       0,
       0,
       25,
       20,
       150,
       60,
       0,
       50,
       150,
       {{25, 0}, {27, 0}, {28, 1}, {21, -1}, {24, 0}},
       {{25, 0}, {28, 1}, {22, -1}},
       {{20, 0}, {19, 0}, {16, -1}, {23, 1}},
       {{23, 1}, {17, -1}}},
      // Extents round to even: 7 x 50 % = 3.5 -> 4, 5 x 50 % = 2.5 -> 2.
      {"50 % tie, odd width",
       7,
       5,
       true,
       50,
       0,
       0,
       0,
       0,
       98,
       49,
       4,
       2,
       0,
       7,
       4,
       {{98, 0}, {99, 2}},
       {{98, 0}, {99, 2}},
       {{49, 0}, {50, 2}},
       {{49, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    View->SetBounds(0, 0, 200, 100);
    View->SetCenter(c.center);
    View->SetZoom(100);
    Load(c.imgW, c.imgH);
    View->SetViewXY(0, 0);
    View->SetZoom(c.zoom);
    View->SetViewXY(c.askX, c.askY);
    int xd, yd, wd, hd, xs, ys, ws, hs;
    View->GetRenderRectangles(xd, yd, wd, hd, xs, ys, ws, hs);
    EXPECT_EQ(View->ViewX(), c.viewX);
    EXPECT_EQ(View->ViewY(), c.viewY);
    EXPECT_EQ(View->OffX(), c.offX);
    EXPECT_EQ(View->OffY(), c.offY);
    EXPECT_EQ(View->ExtentX(), c.extX);
    EXPECT_EQ(View->ExtentY(), c.extY);
    EXPECT_EQ(xd, c.offX);
    EXPECT_EQ(yd, c.offY);
    EXPECT_EQ(xs, c.bmpX);
    EXPECT_EQ(ws, c.bmpW);
    EXPECT_EQ(wd, c.paintW);
    for (const Probe& p : c.scr2bmp)
      EXPECT_EQ(View->XScr2Bmp(p.Client), p.Bmp) << "XScr2Bmp(" << p.Client << ")";
    for (const Probe& p : c.bmp2scr)
      EXPECT_EQ(View->XBmp2Scr(p.Bmp), p.Client) << "XBmp2Scr(" << p.Bmp << ")";
    for (const Probe& p : c.yscr2bmp)
      EXPECT_EQ(View->YScr2Bmp(p.Client), p.Bmp) << "YScr2Bmp(" << p.Client << ")";
    for (const Probe& p : c.ybmp2scr)
      EXPECT_EQ(View->YBmp2Scr(p.Bmp), p.Client) << "YBmp2Scr(" << p.Bmp << ")";
    // Inside the drawn area every client pixel maps to a column drawn over it: the column starts
    // there when zoomed out, at or before it (the next one after it) when zoomed in.
    for (int x = xd; x < xd + std::min(wd, 120); ++x) {
      const int b = View->XScr2Bmp(x);
      if (c.zoom <= 100) {
        EXPECT_EQ(View->XBmp2Scr(b), x) << x;
      } else {
        EXPECT_LE(View->XBmp2Scr(b), x) << x;
        EXPECT_GT(View->XBmp2Scr(b + 1), x) << x;
      }
    }
  }
}

// The zoom setters keep the image point under the client's centre (rounded to even), ZoomAt the
// one under the mouse (or moves it to the centre), and the fitting commands and CenterImage put
// the image where they say.
TEST_F(LayoutFixture, ZoomKeepsItsPointFitAndCentre)
{
  View->SetBounds(0, 0, 200, 100);
  View->SetCenter(false);
  Load(1000, 1000);
  View->SetZoom(200);
  View->SetViewXY(301, 303);
  // (100 + 301) / 2 = 200.5 -> 200 and (50 + 303) / 2 = 176.5 -> 176: back at 100 %, 200 - 100
  // and 176 - 50.
  View->SetZoom(100);
  EXPECT_EQ(View->ViewX(), 100);
  EXPECT_EQ(View->ViewY(), 126);
  View->SetZoomX(150); // one axis: (100 + 100) x 1.5 - 100
  EXPECT_EQ(View->ViewX(), 200);
  EXPECT_EQ(View->ViewY(), 126);
  EXPECT_DOUBLE_EQ(View->ZoomY(), 100);
  EXPECT_DOUBLE_EQ(View->D100ZoomX(), 100 / 150.0);

  View->SetZoom(100);
  View->SetViewXY(0, 0);
  View->ZoomAt(40, 30, 200, false); // 40 x 2 - 40 + 2
  EXPECT_DOUBLE_EQ(View->Zoom(), 200);
  EXPECT_EQ(View->ViewX(), 42);
  EXPECT_EQ(View->ViewY(), 32);
  View->SetZoom(100);
  View->SetViewXY(0, 0);
  View->ZoomAt(40, 30, 200, true); // 40 x 2 - 100 clamps to 0; 30 x 2 - 50
  EXPECT_EQ(View->ViewX(), 0);
  EXPECT_EQ(View->ViewY(), 10);

  View->SetZoom(100);
  View->CenterImage(); // unzoomed sizes less the control's
  EXPECT_EQ(View->ViewX(), 400);
  EXPECT_EQ(View->ViewY(), 450);

  View->SetCenter(true);
  Load(400, 300);
  View->Fit();
  EXPECT_DOUBLE_EQ(View->Zoom(), 100 / 3.0);
  EXPECT_EQ(View->ExtentX(), 133);
  EXPECT_EQ(View->ExtentY(), 100);
  EXPECT_EQ(View->OffX(), 33);
  EXPECT_EQ(View->OffY(), 0);
  EXPECT_EQ(View->DrawWidth(), 133);
  View->Stretch();
  EXPECT_DOUBLE_EQ(View->ZoomX(), 50);
  EXPECT_DOUBLE_EQ(View->ZoomY(), 100 / 3.0);
  View->FitToWidth();
  EXPECT_DOUBLE_EQ(View->Zoom(), 50);
  View->FitToHeight();
  EXPECT_DOUBLE_EQ(View->Zoom(), 100 / 3.0);
}

TEST_F(LayoutFixture, AutomaticZoomRules)
{
  View->SetBounds(0, 0, 200, 200);
  View->AutoStretch = true;
  Load(50, 50);
  EXPECT_DOUBLE_EQ(View->Zoom(), 400); // stretched to the fit value
  View->AutoStretch = false;
  View->AutoShrink = true;
  View->SetZoom(100);
  Load(50, 50);
  EXPECT_DOUBLE_EQ(View->Zoom(), 100); // fits: shrinking leaves it alone
  Load(400, 800);
  EXPECT_DOUBLE_EQ(View->Zoom(), 25);
  View->AutoShrink = false;
  View->AutoFit = true;
  View->SetBounds(0, 0, 50, 50);
  Load(6000, 6000, ie1g); // fit value 0.83 %
  EXPECT_DOUBLE_EQ(View->Zoom(), 1);
  EXPECT_DOUBLE_EQ(View->ZoomY(), 1);
}

// Every change of the image's size reallocates the selection mask at that size.
TEST_F(LayoutFixture, SelectionMaskFollowsTheImageSize)
{
  Load(37, 11);
  ASSERT_NE(View->SelectionMask(), nullptr);
  EXPECT_EQ(View->SelectionMask()->Width(), 37);
  EXPECT_EQ(View->SelectionMask()->Height(), 11);
  EXPECT_EQ(View->SelectionMask()->BitsPerPixel(), 1);
  EXPECT_FALSE(View->SelectionExists());
  Load(5, 6);
  EXPECT_EQ(View->SelectionMask()->Width(), 5);
  EXPECT_EQ(View->SelectionMask()->Height(), 6);
}

// A 2000-pixel-wide image in a 500-pixel client: MaxX 1501 (the extent is taken one pixel larger
// once it exceeds the client by more than 10), a factor of 2001 / 65536 view pixels per unit.
TEST_F(LayoutFixture, ScrollBarsMapTheirUnitsToTheOrigin)
{
  View->SetBounds(0, 0, 500, 300);
  View->SetScrollBars(ssHorizontal);
  Load(2000, 100);
  int mx, my;
  View->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 1501);
  EXPECT_EQ(my, 0);
  ASSERT_TRUE(View->HScrollBarShown());
  EXPECT_FALSE(View->VScrollBarShown());
  EXPECT_TRUE(View->RequiresScrollBars());
  EXPECT_DOUBLE_EQ(View->HScrollFactor(), 2001 / 65536.0);
  QScrollBar* h = Bar(Qt::Horizontal);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->maximum(), 65535);
  EXPECT_EQ(h->pageStep(), 16375); // Trunc(500 x 65536 / 2001)
  View->Perform(WM_HSCROLL, SB_THUMBTRACK | (65535 << 16), 0);
  EXPECT_EQ(View->ViewX(), 1501); // Trunc(65535 x 2001 / 65536) = 2000, clamped
  View->SetViewX(1000);
  EXPECT_EQ(h->value(), 32751); // the thumb follows the origin: Trunc(1000 x 65536 / 2001)

  struct Step
  {
    int code;
    int expect;
  };
  const Step steps[] = {
      {SB_TOP, 0},    {SB_LINEDOWN, 1},  {SB_PAGEDOWN, 501},   {SB_LINEUP, 500},
      {SB_PAGEUP, 0}, {SB_BOTTOM, 1501}, {SB_ENDSCROLL, 1501}, {SB_THUMBPOSITION | (32768 << 16), 1000}};
  for (const Step& s : steps) {
    View->Perform(WM_HSCROLL, s.code, 0);
    EXPECT_EQ(View->ViewX(), s.expect) << s.code;
  }
  // Without tracking, dragging the thumb does not scroll; letting it go does.
  View->HScrollBarParams.Tracking = false;
  View->Perform(WM_HSCROLL, SB_THUMBTRACK | (100 << 16), 0);
  EXPECT_EQ(View->ViewX(), 1000);
  // Steps in image pixels on the screen: at 250 % a line is 2 pixels, LineStep 3 makes it 6.
  View->SetZoom(250);
  View->SetViewX(100);
  View->DoHorizScroll(iescLineDown, 0);
  EXPECT_EQ(View->ViewX(), 102);
  View->HScrollBarParams.LineStep = 3;
  View->DoHorizScroll(iescLineUp, 0);
  EXPECT_EQ(View->ViewX(), 96);
  View->HScrollBarParams.PageStep = 10;
  View->DoHorizScroll(iescPageDown, 0);
  EXPECT_EQ(View->ViewX(), 116);

  // The style decides which bars there are.
  View->SetScrollBars(ssNone);
  EXPECT_TRUE(h->isHidden());
}

TEST_F(LayoutFixture, BarsAlwaysVisibleShowDisabledArrows)
{
  View->SetBounds(0, 0, 300, 300);
  View->SetScrollBars(ssBoth);
  Load(50, 50);
  EXPECT_FALSE(View->HScrollBarShown());
  EXPECT_FALSE(View->RequiresScrollBars());
  View->SetScrollBarsAlwaysVisible(true);
  EXPECT_TRUE(View->HScrollBarShown());
  EXPECT_TRUE(View->VScrollBarShown());
  for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
    QScrollBar* b = Bar(o);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(!b->isHidden());
    EXPECT_FALSE(b->isEnabled());
  }
  View->SetScrollBarsAlwaysVisible(false);
  EXPECT_FALSE(View->HScrollBarShown());
  EXPECT_TRUE(Bar(Qt::Vertical)->isHidden());
}

TEST_F(LayoutFixture, WheelZoomsOrScrolls)
{
  View->SetBounds(0, 0, 300, 300);
  Load(1000, 1000);
  struct Notch
  {
    double from;
    int delta;
    double to;
  };
  // Away from the user (positive delta) zooms out by 8 %, at least one percent point.
  for (const Notch& n : {Notch{100, 120, 92}, Notch{100, -120, 108}, Notch{5, 120, 4}, Notch{5, -120, 6}}) {
    View->SetZoom(n.from);
    View->DoMouseWheelScroll(n.delta, 0, 0, false);
    EXPECT_DOUBLE_EQ(View->Zoom(), n.to) << n.from << " " << n.delta;
  }
  View->MouseWheelParams.InvertDirection = true;
  View->SetZoom(100);
  View->DoMouseWheelScroll(120, 0, 0, false);
  EXPECT_DOUBLE_EQ(View->Zoom(), 108);
  View->MouseWheelParams.InvertDirection = false;
  View->MouseWheelParams.Variation = iemwAbsolute;
  View->DoMouseWheelScroll(-120, 0, 0, false);
  EXPECT_DOUBLE_EQ(View->Zoom(), 116);
  // Zoom handlers may change the new zoom; at the mouse, the point under it stays.
  View->OnZoomOut = [](TObject*, double& z) { z = 50; };
  View->DoMouseWheelScroll(120, 0, 0, false);
  EXPECT_DOUBLE_EQ(View->Zoom(), 50);
  View->OnZoomOut = nullptr;
  View->MouseWheelParams.Variation = iemwPercentage;
  View->MouseWheelParams.ZoomPosition = iemwMouse;
  View->SetZoom(100);
  View->SetViewXY(0, 0);
  View->DoMouseWheelScroll(-120, 50, 60, false); // 108 %: 50 x 1.08 - 50 + 1.08
  EXPECT_EQ(View->ViewX(), 5);
  EXPECT_EQ(View->ViewY(), 5);

  // Scrolling: 8 % of a 300-pixel client is 24 pixels; Ctrl scrolls sideways.
  View->MouseWheelParams.Action = iemwVScroll;
  View->SetZoom(100);
  View->SetViewXY(100, 100);
  View->DoMouseWheelScroll(-120, 0, 0, false);
  EXPECT_EQ(View->ViewY(), 124);
  View->DoMouseWheelScroll(120, 0, 0, true);
  EXPECT_EQ(View->ViewX(), 76);
  View->MouseWheelParams.Variation = iemwAbsolute;
  View->SetZoom(300);
  View->SetViewXY(300, 300);
  View->DoMouseWheelScroll(-120, 0, 0, false); // 8 image pixels of 3 screen pixels
  EXPECT_EQ(View->ViewY(), 324);

  // With AutoFit the wheel does nothing.
  View->AutoFit = true;
  View->Update();
  const double fitted = View->Zoom();
  const int vy = View->ViewY();
  View->MouseWheelParams.Action = iemwZoom;
  View->DoMouseWheelScroll(-120, 0, 0, false);
  View->MouseWheelParams.Action = iemwVScroll;
  View->DoMouseWheelScroll(-120, 0, 0, false);
  EXPECT_DOUBLE_EQ(View->Zoom(), fitted);
  EXPECT_EQ(View->ViewY(), vy);
}

// Zooming away from 100 % with a delayed filter paints unfiltered first; the 210 ms timer's ticks
// (one already spent by the zoom's own repaint) bring the filtered repaint, then the timer stops.
TEST_F(LayoutFixture, DelayedZoomFilterPaintsFilteredAfterTheCountdown)
{
  View->SetBounds(0, 0, 100, 100);
  View->SetCenter(false);
  // Black and white columns: filtered, the zoomed edges blend into grey.
  View->GetIEBitmap()->Allocate(20, 20, ie24RGB);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      View->GetIEBitmap()->SetPixels_ie24RGB(x, y, x % 2 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
  View->Update();
  View->SetZoomFilter(rfBilinear);
  View->DelayZoomFilter = true;
  View->SetZoom(200); // from 100 %: filtered at once
  EXPECT_EQ(View->ZoomFilterDelay(), 0);
  int compositions = 0;
  View->OnDrawBackBuffer = [&](TObject*) { ++compositions; };
  View->SetZoom(300);
  EXPECT_EQ(View->ZoomFilterDelay(), 3);
  EXPECT_TRUE(View->AntsTimer()->Enabled());
  auto greys = [&] {
    View->PaintRect(View->ClientRect());
    int n = 0;
    for (int x = 0; x < 60; ++x) {
      const uint32_t p = View->BackBuffer()->GetPixel(x, 10) & 0xFF;
      n += p != 0 && p != 255;
    }
    return n;
  };
  EXPECT_EQ(greys(), 0);
  TTimer* t = View->AntsTimer();
  t->OnTimer(t);
  t->OnTimer(t);
  EXPECT_EQ(View->ZoomFilterDelay(), 1);
  EXPECT_EQ(greys(), 0);
  const int before = compositions;
  t->OnTimer(t);
  EXPECT_EQ(View->ZoomFilterDelay(), 0);
  EXPECT_GT(greys(), 10);
  EXPECT_EQ(compositions, before + 1);
  t->OnTimer(t);
  EXPECT_FALSE(t->Enabled());
  // Scrolling at a zoom other than 100 % delays the filter again.
  View->SetZoom(1000);
  for (int i = 0; i < 3; ++i)
    t->OnTimer(t);
  ASSERT_EQ(View->ZoomFilterDelay(), 0);
  View->SetViewX(7);
  EXPECT_EQ(View->ViewX(), 7);
  EXPECT_EQ(View->ZoomFilterDelay(), 3);
  EXPECT_TRUE(t->Enabled());
}

TEST(ViewShapes, RectangleTest)
{
  struct Case
  {
    std::vector<TPoint> pts;
    bool rect;
  };
  const Case cases[] = {
      {{{0, 0}, {10, 0}, {10, 5}, {0, 5}}, true},  {{{0, 0}, {0, 5}, {10, 5}, {10, 0}}, true},
      {{{3, 3}, {3, 3}, {3, 3}, {3, 3}}, false},   {{{0, 0}, {10, 0}, {10, 5}, {0, 6}}, false},
      {{{0, 0}, {10, 0}, {10, 5}}, false},         {{{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}}, false},
      {{{0, 0}, {10, 0}, {0, 0}, {10, 0}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TVavevOdView::_IsRectangle(c.pts.data(), static_cast<int>(c.pts.size())), c.rect);
}

// Derived views (the vector layer) lay themselves out through the control's own Update.
TEST_F(LayoutFixture, UpdateIsReachedThroughTheControl)
{
  struct TCounting : TVavevOdView
  {
    using TVavevOdView::TVavevOdView;
    int Calls = 0;
    void Update() override
    {
      ++Calls;
      TVavevOdView::Update();
    }
  };
  auto* v = new TCounting(Form.get());
  v->SetParent(Form.get());
  TControl* c = v;
  c->Update();
  EXPECT_EQ(v->Calls, 1);
}

// The version stamp is drawn over the painted image, in the bottom-left corner, only when asked.
TEST_F(LayoutFixture, VersionStampAtTheEndOfEachPaint)
{
  View->SetBounds(0, 0, 100, 100);
  Load(400, 400); // black
  auto whites = [&] {
    int n = 0;
    for (int y = 70; y < 100; ++y)
      for (int x = 0; x < 50; ++x)
        n += (View->Canvas()->Pixels(x, y) & 0xFFFFFF) == 0xFFFFFF;
    return n;
  };
  View->SetZoom(50); // paints
  EXPECT_EQ(whites(), 0);
  View->SetDrawVersion(true);
  View->SetZoom(25);
  EXPECT_GT(whites(), 20);
}

// The paint rectangle for an origin the caller asks about, anywhere in int: far past the image
// at a small zoom the bitmap column used to overflow an int on its way back from the scale.
TEST_F(LayoutFixture, PaintCoordinatesForAnyOrigin)
{
  View->SetBounds(0, 0, 200, 100);
  Load(100, 80);
  View->SetZoom(12.5);
  struct Case
  {
    int VX, VY, BmpX, BmpY;
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{INT_MAX, INT_MAX, 100, 80}, Case{INT_MIN, INT_MIN, 0, 0},
                        Case{1 << 30, 5, 100, 40}}) {
    int bx = -1, by = -1, bw = -1, bh = -1, pw = -1, ph = -1;
    View->CalcPaintCoordsEx(bx, by, bw, bh, pw, ph, c.VX, c.VY);
    EXPECT_EQ(bx, c.BmpX) << c.VX;
    EXPECT_EQ(by, c.BmpY) << c.VY;
    EXPECT_GE(bw, 0);
    EXPECT_GE(bh, 0);
    EXPECT_LE(bx + bw, 100);
    EXPECT_LE(by + bh, 80);
  }
}

// A rectangle to show taller than an int (from near one end of it to near the other): its height
// overflowed. The view takes the smallest zoom and keeps a finite layout.
TEST_F(LayoutFixture, DisplayImageRectTallerThanAnInt)
{
  View->SetBounds(0, 0, 200, 100);
  Load(100, 80);
  View->DisplayImageRect(TRect{-707406379, -707406379, -707406379, 1766654165});
  EXPECT_GT(View->Zoom(), 0);
  EXPECT_TRUE(std::isfinite(View->Zoom()));
  View->DisplayImageRect(TRect{10, 20, 30, 40});
  EXPECT_DOUBLE_EQ(View->Zoom(), 500);
}

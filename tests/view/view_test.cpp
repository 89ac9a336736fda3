// The view control: layout and the three coordinate systems, scrolling, the back buffer and
// its event, background styles, layers and the messages workers post.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieshadows.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/iebackground.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/cursors.h"
#include "platform/ui/screen.h"
#include "platform/ui/scrollbar.h"
#include "tests/view/view_fixture.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {
// Drives a view control through its public calls and checks the numbers, callbacks and back buffer
// pixels that come out. SetUp puts an 800 by 600 view in a form; many tests then shrink it with
// SetBounds so that the expected values can be worked out by hand, and call Load for an image of
// one colour. Pixel checks come after PaintRect, which composes the buffer, while zoom and scroll
// checks read the getters directly. The plain TEST cases need no view and draw backgrounds and
// shadows straight into bitmaps.
struct ViewFixture : testing::Test
{
  void SetUp() override
  {
    View = PlaceTestView(Form, 800, 600);
    Form->Show();
  }
  // TRGB lists blue, green, red, so TRGB{0, 0, 255} is red. The pixels change behind the view's
  // back, hence the closing Update, without which a buffer already composed would still be shown.
  void Load(int w, int h, TRGB c = TRGB{10, 20, 30})
  {
    View->GetIEBitmap()->Allocate(w, h, ie24RGB);
    View->GetIEBitmap()->Fill(static_cast<double>(TRGB2TColor(c)));
    View->Update();
  }
  std::unique_ptr<TCustomControl> Form;
  // Borrowed: the fixture deletes only Form.
  TVavevOdView* View = nullptr;
};
} // namespace

TEST_F(ViewFixture, NewViewDefaults)
{
  // A separate view without a parent, because SetUp has already resized the fixture's one.
  TVavevOdView v(nullptr);
  EXPECT_EQ(v.Zoom(), 100);
  EXPECT_EQ(v.ViewX(), 0);
  EXPECT_EQ(v.ScrollBars(), ssBoth);
  EXPECT_TRUE(v.Center());
  EXPECT_EQ(v.Width(), 105);
  EXPECT_EQ(v.DPIX(), 300);
  // The image itself counts as a layer, with index 0.
  EXPECT_EQ(v.LayersCount(), 1);
  EXPECT_TRUE(v.IsEmpty());
  v.Blank();
  EXPECT_TRUE(v.IsEmpty());
  v.GetIEBitmap()->Allocate(1, 2, ie24RGB);
  EXPECT_FALSE(v.IsEmpty());
}

TEST_F(ViewFixture, AutoFitAndZoomRules)
{
  View->SetBounds(0, 0, 150, 128);
  View->SetCenter(false);
  View->AutoFit = true;
  Load(400, 300);
  // The tighter side decides: 150 / 400 is 37.5 %, while 128 / 300 would allow about 42.7 %.
  EXPECT_DOUBLE_EQ(View->ZoomX(), 37.5);
  EXPECT_EQ(View->OffX(), 0);
  Load(1, 1);
  // Fitting shrinks but does not enlarge: a single pixel stays at 100 % in a 150 by 128 view.
  EXPECT_EQ(View->Zoom(), 100);
  View->AutoFit = false;
  Load(100, 100);
  View->SetZoom(50);
  // Zero, negative, huge and NaN zooms are ignored, not clamped, so the 50 set before must survive
  // each of them.
  for (double bad : {0.0, -5.0, 1e300, std::nan("")}) {
    View->SetZoom(bad);
    EXPECT_EQ(View->Zoom(), 50) << bad;
  }
}

TEST_F(ViewFixture, MaxViewAndClamping)
{
  View->SetBounds(0, 0, 300, 300);
  Load(1000, 1000);
  int mx, my;
  View->GetMaxViewXY(mx, my);
  // 1000 - 300 + 1: the last origin lies one pixel beyond an exact fit.
  EXPECT_EQ(mx, 701);
  EXPECT_EQ(my, 701);
  View->SetViewX(-10);
  EXPECT_EQ(View->ViewX(), 0);
  View->SetViewX(5000);
  EXPECT_EQ(View->ViewX(), 701);
}

// Client to bitmap and back at several zooms and origins.
TEST_F(ViewFixture, CoordinateTable)
{
  View->SetBounds(0, 0, 200, 200);
  View->SetCenter(false);
  Load(1000, 1000);
  struct Case
  {
    double zoom;
    int viewX;
    int client;
    int bmp;
  };
  // The bitmap column is the origin plus client / (zoom / 100), rounded down: at 200 % client 3
  // gives 1.5 and so column 1, at 275 % client 11 gives 4, at 37 % client 37 gives 100.
  const Case cases[] = {{100, 0, 0, 0},     {100, 0, 57, 57}, {200, 0, 0, 0},  {200, 0, 1, 0},
                        {200, 0, 3, 1},     {200, 0, 4, 2},   {50, 0, 10, 20}, {50, 0, 11, 22},
                        {100, 300, 0, 300}, {400, 0, 7, 1},   {275, 0, 11, 4}, {37, 0, 37, 100}};
  for (const Case& c : cases) {
    View->SetZoom(c.zoom);
    View->SetViewXY(c.viewX, 0);
    // Nothing paints in this loop, so the coordinates are worked out explicitly for the new zoom
    // and origin, before the conversion tables.
    View->CalcPaintCoords();
    View->CreateCoordConvLUT();
    EXPECT_EQ(View->XScr2Bmp(c.client), c.bmp) << c.zoom << " " << c.client;
    // Back: the column starts at or before the client position, within one zoomed pixel.
    int back = View->XBmp2Scr(c.bmp);
    EXPECT_LE(back, c.client) << c.zoom;
    // The tolerance is one zoomed pixel but at least one screen pixel, which matters below 100 %.
    // At 400 %, client 7 falls in column 1, which starts at 4, and 4 + 4 is above 6.
    EXPECT_GT(back + std::max(1.0, c.zoom / 100), c.client - 1) << c.zoom;
  }
  View->SetZoom(200);
  View->SetViewXY(0, 0);
  for (int b = 0; b < 3; ++b)
    EXPECT_EQ(View->XBmp2Scr(b), 2 * b);
}

TEST_F(ViewFixture, CenterOffsetsSmallImage)
{
  View->SetBounds(0, 0, 200, 100);
  Load(50, 20);
  // Half of the free space on each side: (200 - 50) / 2 = 75 and (100 - 20) / 2 = 40. Conversions
  // include this offset, so bitmap column 10 lands at 85.
  EXPECT_EQ(View->OffX(), 75);
  EXPECT_EQ(View->OffY(), 40);
  EXPECT_EQ(View->XScr2Bmp(75), 0);
  EXPECT_EQ(View->XBmp2Scr(10), 85);
}

TEST_F(ViewFixture, ScrollFactorsAndThumb)
{
  View->SetBounds(0, 0, 500, 300);
  View->SetScrollBars(ssHorizontal);
  Load(2000, 100);
  int mx, my;
  View->GetMaxViewXY(mx, my);
  ASSERT_TRUE(View->HScrollBarShown());
  // The thumb has a 16-bit range, so one thumb unit stands for this many view pixels.
  EXPECT_NEAR(View->HScrollFactor(), (View->GetClientWidth() + mx) / 65536.0, 1e-12);
  // The low word holds the request and the high word the thumb position. The largest position
  // times the factor comes to almost the client width plus mx, so the result has to be cut back to
  // mx.
  View->Perform(WM_HSCROLL, SB_THUMBTRACK | (65535 << 16), 0);
  EXPECT_EQ(View->ViewX(), mx);
  View->DoHorizScroll(iescTop, 0);
  EXPECT_EQ(View->ViewX(), 0);
  View->DoHorizScroll(iescLineDown, 0);
  EXPECT_EQ(View->ViewX(), 1);
}

TEST_F(ViewFixture, WheelZoomSteps)
{
  View->SetBounds(0, 0, 300, 300);
  Load(100, 100);
  View->DoMouseWheelScroll(120, 0, 0, false);
  // A positive wheel delta zooms out, a negative one zooms in, by 8 % of the current zoom.
  EXPECT_EQ(View->Zoom(), 92);
  View->SetZoom(100);
  View->DoMouseWheelScroll(-120, 0, 0, false);
  EXPECT_EQ(View->Zoom(), 108);
  View->SetZoom(5);
  View->DoMouseWheelScroll(120, 0, 0, false);
  // 8 % of 5 is only 0.4, yet the zoom falls by a whole 1, so small zooms do not get stuck.
  EXPECT_EQ(View->Zoom(), 4);
  // The handler gets the proposed zoom by reference, and what it leaves there is what the view
  // uses.
  View->OnZoomIn = [](TObject*, double& z) { z = 300; };
  View->DoMouseWheelScroll(-120, 0, 0, false);
  EXPECT_EQ(View->Zoom(), 300);
  View->AutoFit = true;
  // Read after AutoFit is switched on, so the check holds whatever zoom the fit gives: the wheel
  // must not move it.
  const double fitted = View->Zoom();
  View->DoMouseWheelScroll(-120, 0, 0, false);
  EXPECT_EQ(View->Zoom(), fitted);
}

TEST_F(ViewFixture, BackBufferComposedOncePerChange)
{
  View->SetBounds(0, 0, 100, 100);
  Load(40, 40, TRGB{0, 0, 255});
  int fired = 0;
  View->OnDrawBackBuffer = [&](TObject*) {
    ++fired;
    // Drawing here never reaches the image.
    View->BackBuffer()->Canvas()->SetPixels(50, 50, clLime);
  };
  View->PaintRect(View->ClientRect());
  View->PaintRect(View->ClientRect());
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(10, 10), (TRGB{0, 0, 255}));
  // Invalidate only asks for a repaint and the composed buffer stays valid; Update is what makes
  // the next paint compose again and raise the event.
  View->Invalidate();
  View->PaintRect(View->ClientRect());
  EXPECT_EQ(fired, 1);
  View->Update();
  View->PaintRect(View->ClientRect());
  EXPECT_EQ(fired, 2);
}

TEST_F(ViewFixture, ImageAndBackgroundInBackBuffer)
{
  View->SetBounds(0, 0, 100, 100);
  View->SetBackGround(clBlack);
  Load(40, 40, TRGB{0, 0, 255});
  View->PaintRect(View->ClientRect());
  // The centred image covers 30 to 69 in both directions, so (50, 50) lies inside it and (5, 5) in
  // the margin.
  TBitmap* bb = View->BackBuffer();
  EXPECT_EQ(bb->GetPixel(50, 50), 0x0000FFu); // red image in the centre
  EXPECT_EQ(bb->GetPixel(5, 5), 0u);          // black margin
}

TEST(ViewBackground, ChessboardPhases)
{
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(64, 40);
  // With a bitmap passed, column 16 still belongs to the white square and the colour changes at 17
  // and 33. The canvas-only call below changes at 16 instead, so the two ways of drawing differ in
  // phase and each is pinned separately.
  IEDrawBackground(0, b.Canvas(), &b, iebsChessboard, clWhite, 0, 0, 64, 40, 0, 0, 0, 0, 16, bsSolid, 0,
                   nullptr, iewoNormal);
  EXPECT_EQ(b.GetPixel(16, 0), 0xFFFFFFu);
  EXPECT_EQ(b.GetPixel(17, 0), 0u);
  EXPECT_EQ(b.GetPixel(32, 0), 0u);
  EXPECT_EQ(b.GetPixel(33, 0), 0xFFFFFFu);
  EXPECT_EQ(b.GetPixel(0, 17), 0u);
  TBitmap c;
  c.SetPixelFormat(pf32bit);
  c.SetSize(64, 40);
  IEDrawBackground(0, c.Canvas(), nullptr, iebsChessboard, clWhite, 0, 0, 64, 40, 0, 0, 0, 0, 16, bsSolid, 0,
                   nullptr, iewoNormal);
  EXPECT_EQ(c.GetPixel(15, 0), 0u);
  EXPECT_EQ(c.GetPixel(16, 0), 0xFFFFFFu);
  // A square size of 0 neither hangs nor divides by zero.
  IEDrawBackground(0, c.Canvas(), nullptr, iebsChessboard, clWhite, 0, 0, 64, 40, 0, 0, 0, 0, 0, bsSolid, 0,
                   nullptr, iewoNormal);
}

TEST(ViewBackground, GradientAndTiledWallpaper)
{
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(100, 50);
  IEDrawBackground(0, b.Canvas(), &b, iebsGradient, clBlack, 0, 0, 100, 50, 0, 0, 0, 0, 16, bsSolid, clWhite,
                   nullptr, iewoNormal);
  // The gradient runs from top to bottom, from the background colour to the second colour. The
  // bounds are loose so that the end rows need not be pure black and white.
  EXPECT_LT(b.GetPixel(10, 0) & 0xFF, 10u);
  EXPECT_GT(b.GetPixel(10, 49) & 0xFF, 240u);
  TBitmap w;
  w.SetPixelFormat(pf24bit);
  w.SetSize(40, 30);
  w.Canvas()->Brush()->SetColor(clRed);
  w.Canvas()->FillRect(Rect(0, 0, 40, 30));
  // The far corner lies in the third tile across and the second down, both cut off by the target's
  // edge, so a red pixel there proves the repetition in both directions.
  IEDrawBackground(0, b.Canvas(), &b, iebsSolid, clBlack, 0, 0, 100, 50, 0, 0, 0, 0, 16, bsSolid, 0, &w,
                   iewoTile);
  EXPECT_EQ(b.GetPixel(99, 49), 0x0000FFu);
}

TEST(ViewShadows, SmoothRightShadowColumns)
{
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(20, 20);
  IERightShadow(b.Canvas(), 0, 0, 2, 10, iestSmooth1, clWhite);
  // The shadow fades towards the white background from left to right, and the right bound is
  // inclusive: columns 0 to 2 are three steps.
  EXPECT_EQ(b.GetPixel(0, 5) & 0xFF, 51u);
  EXPECT_EQ(b.GetPixel(1, 5) & 0xFF, 118u);
  EXPECT_EQ(b.GetPixel(2, 5) & 0xFF, 195u);
}

TEST_F(ViewFixture, LayersComposedInOrderWithOpacity)
{
  View->SetBounds(0, 0, 100, 100);
  View->SetCenter(false);
  Load(100, 100, TRGB{0, 0, 0});
  // LayersAdd returns the new layer's index and makes that layer current, which is why
  // CurrentLayer below is the one to fill.
  EXPECT_EQ(View->LayersAdd(), 1);
  EXPECT_EQ(View->LayersCount(), 2);
  TIELayer* l = View->CurrentLayer();
  l->Bitmap()->Allocate(20, 20, ie24RGB);
  l->Bitmap()->Fill(static_cast<double>(TRGB2TColor(TRGB{0, 0, 255})));
  l->PosX = 10, l->PosY = 10;
  l->Transparency = 128;
  View->Update();
  View->PaintRect(View->ClientRect());
  TBitmap* bb = View->BackBuffer();
  EXPECT_EQ(bb->GetPixel(15, 15), 0x00007Fu); // half red over black: 255 x 128 / 256
  EXPECT_EQ(bb->GetPixel(5, 5), 0u);
  // The layer covers 10 to 29 in both directions; elsewhere the search falls through to the image,
  // layer 0.
  EXPECT_EQ(View->FindLayerAt(15, 15), 1);
  EXPECT_EQ(View->FindLayerAt(5, 5), 0);
  View->LayersRemove(1);
  EXPECT_EQ(View->LayersCount(), 1);
  // Removing the current layer moves the selection back to one that exists.
  EXPECT_EQ(View->LayersCurrent(), 0);
  EXPECT_THROW(View->Layers(3), Exception);
}

TEST_F(ViewFixture, WorkerMessagesArriveOnGuiThread)
{
  int progress = -1, finished = 0;
  std::thread::id seen;
  View->SetOnProgress([&](TObject*, int p) {
    progress = p;
    seen = std::this_thread::get_id();
  });
  View->SetOnFinishWork([&](TObject*) { ++finished; });
  // Fetched on the GUI thread before the worker starts, so the worker touches nothing of the view
  // but this handle.
  HWND h = View->Handle();
  std::thread t([h] {
    PostMessage(h, IEM_PROGRESS, 42, 0);
    PostMessage(h, IEM_UPDATE, 0, 0);
    PostMessage(h, IEM_FINISHWORK, 0, 0);
  });
  // Joining first guarantees that all three messages are queued before the single ProcessMessages
  // call; the handlers run inside that call, on this thread.
  t.join();
  Application->ProcessMessages();
  EXPECT_EQ(progress, 42);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(seen, std::this_thread::get_id());
}

TEST_F(ViewFixture, ExtremeSizesAndZooms)
{
  View->SetBounds(0, 0, 200, 200);
  Load(1, 1);
  // At 1 % a single pixel scales to a hundredth of a screen pixel, at 6400 % to 64 pixels.
  for (double z : {1.0, 6400.0})
    View->SetZoom(z), View->PaintRect(View->ClientRect());
  // Location and threshold are set before Allocate, as the image takes 30000 x 20000 x 3 bytes,
  // 1.8 GB, far above the 1 MiB limit given here.
  View->GetIEBitmap()->SetLocation(ieFile);
  View->GetIEBitmap()->SetMinFileSize(1 << 20);
  View->GetIEBitmap()->Allocate(30000, 20000, ie24RGB);
  View->Update();
  for (double z : {1.0, 100.0, 6400.0}) {
    View->SetZoom(z);
    // Far beyond the scaled image, which even at 6400 % is only 1,920,000 pixels wide, so painting
    // relies on the origin being clamped.
    View->SetViewXY(1 << 30, 1 << 30);
    View->PaintRect(View->ClientRect());
  }
  SUCCEED();
}

TEST_F(ViewFixture, OwnedComponentsAndTheirEvents)
{
  int progress = -1, finished = 0, changes = 0;
  View->SetOnProgress([&](TObject*, int p) { progress = p; });
  View->OnImageChange = [&](TObject*) { ++changes; };
  TVavevOdIO* io = View->GetVavevOdIO();
  EXPECT_EQ(View->GetVavevOdIO(), io);
  TVavevOdProc* proc = View->GetVavevOdProc();
  EXPECT_EQ(View->GetVavevOdProc(), proc);
  ASSERT_TRUE(io->OnProgress);
  // The view's handler was set before the component was first asked for, so creation has to pass
  // it on.
  io->OnProgress(io, 7);
  EXPECT_EQ(progress, 7);
  // Set after creation: reaches both components.
  View->SetOnFinishWork([&](TObject*) { ++finished; });
  ASSERT_TRUE(io->OnFinishWork && proc->OnFinishWork);
  io->OnFinishWork(io);
  proc->OnFinishWork(proc);
  // One call from each component.
  EXPECT_EQ(finished, 2);
  // 8024 from a worker makes the view announce the changed image.
  HWND h = View->Handle();
  std::thread t([h] { PostMessage(h, IEM_UPDATE, 0, 0); });
  t.join();
  Application->ProcessMessages();
  EXPECT_EQ(changes, 1);
}

// The owned components follow the view's image through every change of it: an external image
// taken back with nil, and a nil attachment asked of a component bound to the view (which must
// change nothing). Under ASan a component left on a freed image reads it.
TEST_F(ViewFixture, ComponentsLetGoOfAnImageTheViewDropped)
{
  TVavevOdProc* proc = View->GetVavevOdProc();
  TVavevOdIO* io = View->GetVavevOdIO();
  auto* ext = new TIEBitmap(8, 6, ie24RGB);
  View->SetExternalBitmap(ext);
  EXPECT_EQ(proc->IEBitmap(), ext);
  EXPECT_EQ(io->IEBitmap(), ext);
  // The caller keeps ownership of an external image, so it is detached first and deleted
  // afterwards; the view then has an image of its own again.
  View->SetExternalBitmap(nullptr);
  delete ext;
  EXPECT_EQ(proc->IEBitmap(), View->GetIEBitmap());
  EXPECT_EQ(io->IEBitmap(), View->GetIEBitmap());
  View->GetIEBitmap()->Allocate(4, 4, ie24RGB);
  proc->Negative();

  proc->SetAttachedIEBitmap(nullptr);
  proc->SetAttachedBitmap(nullptr);
  EXPECT_EQ(proc->AttachedVavevOd(), View);
  TIEBitmap replacement(5, 5, ie24RGB);
  View->SetExternalBitmap(&replacement); // frees the view's own image
  EXPECT_EQ(proc->IEBitmap(), &replacement);
  proc->Negative();
  // The replacement lives on this function's stack and the view outlives it, so it must be
  // detached before the function returns.
  View->SetExternalBitmap(nullptr);
}

TEST_F(ViewFixture, LayerOperationMaskAndZoomFilter)
{
  View->SetBounds(0, 0, 100, 100);
  View->SetCenter(false);
  Load(100, 100, TRGB{100, 100, 100});
  View->SetEnableAlphaChannel(true);
  View->LayersAdd();
  TIELayer* l = View->CurrentLayer();
  l->Bitmap()->Allocate(40, 40, ie24RGB);
  l->Bitmap()->Fill(static_cast<double>(TRGB2TColor(TRGB{100, 100, 100})));
  l->Operation = ielAdd;
  View->Update();
  View->PaintRect(View->ClientRect());
  // The add operation sums the channels: 100 + 100 = 200, 0xC8.
  EXPECT_EQ(View->BackBuffer()->GetPixel(20, 20), 0xC8C8C8u);
  // A mask layer above it keeps only its left half.
  View->LayersAdd();
  TIELayer* m = View->CurrentLayer();
  m->IsMask = true;
  // Hidden as a picture, but still applied as a mask.
  m->Visible = false;
  m->Bitmap()->Allocate(40, 40, ie8g);
  m->Bitmap()->Fill(0);
  // Both corners are inclusive, so columns 0 to 19 of 40 are let through.
  m->Bitmap()->FillRect(0, 0, 19, 39, 255);
  View->Update();
  View->PaintRect(View->ClientRect());
  // 100 + ((200 - 100) * 255 >> 8) = 199, one less than the plain sum of 200.
  EXPECT_EQ(View->BackBuffer()->GetPixel(10, 20), 0xC7C7C7u); // alpha 255 through the weighted road
  EXPECT_EQ(View->BackBuffer()->GetPixel(30, 20), 0x646464u);
  EXPECT_FALSE(l->Bitmap()->GetHasAlphaChannel()); // the set-aside alpha (none) is back
  // The zoom filter renders a uniform image uniform at any zoom.
  View->LayersClear();
  Load(30, 30, TRGB{10, 200, 30});
  View->SetZoomFilter(rfBilinear);
  EXPECT_EQ(View->ZoomFilter(), rfBilinear);
  View->SetZoom(275);
  View->PaintRect(View->ClientRect());
  EXPECT_EQ(View->BackBuffer()->GetPixel(50, 50), TRGB2TColor(TRGB{10, 200, 30}) & 0xFFFFFFu);
}

TEST_F(ViewFixture, DisplayImageRectFillsTheClientHeight)
{
  View->SetBounds(0, 0, 200, 100);
  Load(1000, 1000);
  // The client area is 2:1, so the square is widened about its centre from 100 to 200, giving -50
  // to 150.
  EXPECT_EQ(View->AdjustRectToAspectRatio(Rect(0, 0, 100, 100)), Rect(-50, 0, 150, 100));
  View->DisplayImageRect(Rect(100, 200, 300, 300));
  // This rectangle is exactly as large as the client area, so the zoom is 100 and its corner
  // becomes the origin.
  EXPECT_DOUBLE_EQ(View->Zoom(), 100);
  EXPECT_EQ(View->ViewX(), 100);
  EXPECT_EQ(View->ViewY(), 200);
  View->DisplayImageRect(Rect(5, 5, 5, 5)); // empty: the zoom stays
  EXPECT_DOUBLE_EQ(View->Zoom(), 100);
}

TEST_F(ViewFixture, StartUpReadsTheScreenWhenAGuiApplicationRuns)
{
  ASSERT_TRUE(IsGuiApplicationRunning());
  // Start-up is run again so that the globals are read now, with the application present.
  IEFinalize();
  IEInitialize();
  const TScreenMetrics m = GetScreenMetrics();
  EXPECT_EQ(gSystemColors, m.BitsPerPixel);
  EXPECT_EQ(gSystemDPIX, m.PixelsPerInchX);
  EXPECT_EQ(gSystemDPIY, m.PixelsPerInchY);
  EXPECT_EQ(gEdgeX, m.EdgeX);
  EXPECT_EQ(gVScrollWidth, m.HScrollHeight);
}

// Navigation keys are offered to the view before they reach it: without a handler it takes
// Page Up to the arrows and runs its key-up at once (putting the user's cursor back unless Shift
// is held); a handler that takes a key keeps the view from acting on it.
TEST_F(ViewFixture, SpecialKeysReachTheViewAndRestoreItsCursor)
{
  std::vector<std::pair<char, uint16_t>> seen;
  View->OnKeyDown = [&](TObject*, uint16_t& k, TShiftState) { seen.push_back({'d', k}); };
  View->OnKeyUp = [&](TObject*, uint16_t& k, TShiftState) { seen.push_back({'u', k}); };
  // Sends only a key press, so a 'u' entry in the list comes from the view itself. sendEvent
  // delivers before it returns, so the list is complete by then.
  auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    seen.clear();
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(View->Widget(), &e);
  };
  const TCursor user = View->Cursor();
  View->SetTempCursor(crCross);
  press(Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(View->CurrentCursor(), crCross);
  // The view's own key-up comes before the key-down handler. Shift is held, so the temporary
  // cursor stays.
  EXPECT_EQ(seen, (std::vector<std::pair<char, uint16_t>>{{'u', 37}, {'d', 37}}));
  press(Qt::Key_Down);
  EXPECT_EQ(View->CurrentCursor(), user);

  std::vector<uint16_t> offered;
  View->OnSpecialKey = [&](TObject*, uint16_t k, bool& handled) {
    offered.push_back(k);
    // Takes Tab (9) and Up (38).
    handled = k == 0x09 || k == 0x26;
  };
  View->SetTempCursor(crCross);
  press(Qt::Key_Up);
  EXPECT_EQ(View->CurrentCursor(), crCross);
  // A taken key still arrives as a key-down, but the view's early key-up and the cursor reset do
  // not happen.
  EXPECT_EQ(seen, (std::vector<std::pair<char, uint16_t>>{{'d', 38}}));
  press(Qt::Key_Tab);
  EXPECT_EQ(seen, (std::vector<std::pair<char, uint16_t>>{{'d', 9}}));
  press(Qt::Key_A);
  // Only navigation keys are offered; the letter never gets to this handler.
  EXPECT_EQ(offered, (std::vector<uint16_t>{38, 9}));
}

// A change of resolution resamples the image by the ratio of the DPIs; one that would multiply
// a small picture far past its size (a file that claims 1 DPI, asked for 200: 7 KB become
// 288 MB) is refused with the sizes, the image and its DPI left as they were.
TEST_F(ViewFixture, ChangeResolutionIsBoundedByTheImagesOwnSize)
{
  Load(30, 20);
  View->SetDPIX(72);
  View->SetDPIY(72);
  View->ChangeResolution(144, rfNone);
  // 144 / 72 doubles both sides, 30 x 20 to 60 x 40.
  EXPECT_EQ(View->GetIEBitmap()->GetWidth(), 60);
  EXPECT_EQ(View->GetIEBitmap()->GetHeight(), 40);
  EXPECT_EQ(View->DPIY(), 144);
  View->SetDPIX(1);
  View->SetDPIY(1);
  // The refusal must not depend on the filter. The second round also needs the first to have left
  // the size and the DPI alone, or its expected 12000 x 8000 would not come out.
  for (const TResampleFilter filter : {rfNone, rfFastLinear}) {
    try {
      View->ChangeResolution(200, filter);
      // Reached only when the call did not throw.
      ADD_FAILURE() << "the image became " << View->GetIEBitmap()->GetWidth() << " x "
                    << View->GetIEBitmap()->GetHeight();
    } catch (const EInvalidOperation& e) {
      EXPECT_NE(std::string(e.what()).find("12000 x 8000"), std::string::npos) << e.what();
    }
    EXPECT_EQ(View->GetIEBitmap()->GetWidth(), 60);
    EXPECT_EQ(View->DPIY(), 1);
  }
  // Past the 64 MiB floor within 2048 times the image's bytes: 8 MB of gray become 72 MB.
  View->GetIEBitmap()->Allocate(4000, 2000, ie8g);
  // The DPI is still 1 after the refusals, so the factor is 3. The result is over 64 MiB but only
  // 9 times the source bytes, well within the ratio allowed.
  View->ChangeResolution(3, rfNone);
  EXPECT_EQ(View->GetIEBitmap()->GetWidth(), 12000);
  EXPECT_EQ(View->GetIEBitmap()->GetHeight(), 6000);
}

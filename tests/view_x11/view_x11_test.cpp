// The view in a real X window: a private Xvfb server is started before Qt (on a free display
// number) and stopped at exit; the view shows a test image with a second, half-transparent layer
// over a chessboard background at 50 %, 100 % and 275 %, and a screenshot of the root window
// (ImageMagick's import) must show what the back buffer holds and, inside the image, the image
// pixels scaled as the zoom says (one screen pixel of tolerance at block edges).
#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <chrono>
#include <thread>

#include "imaging/core/iecolor.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/support/xvfb.h"
#include "tests/view/view_fixture.h"

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("1024x768x24")));

void Settle()
{
  for (int i = 0; i < 10; ++i) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

// The composed colour of bitmap pixel (bx, by): the image, with the layer (opaque blue,
// Transparency 128) at (8, 8) .. (23, 23) weighed in.
TRGB Expected(int bx, int by)
{
  TRGB c{80, static_cast<uint8_t>(by * 5), static_cast<uint8_t>(bx * 4)};
  if (bx >= 8 && bx < 24 && by >= 8 && by < 24) {
    auto w = [](int d, int s) { return static_cast<uint8_t>(d + (((s - d) * 128) >> 8)); };
    c = TRGB{w(c.b, 255), w(c.g, 0), w(c.r, 0)};
  }
  return c;
}
} // namespace

TEST(ViewX11, ZoomedImageWithLayersAndBackgroundReachesTheScreen)
{
  if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
  std::unique_ptr<TCustomControl> form;
  auto* view = PlaceTestView(form, 320, 240);
  view->SetCenter(false);
  view->SetBounds(0, 0, 320, 240);
  view->SetBackgroundStyle(iebsChessboard);
  TIEBitmap* img = view->GetIEBitmap();
  img->Allocate(64, 48, ie24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      img->SetPixels_ie24RGB(x, y, TRGB{80, static_cast<uint8_t>(y * 5), static_cast<uint8_t>(x * 4)});
  view->LayersAdd();
  TIELayer* layer = view->CurrentLayer();
  layer->Bitmap()->Allocate(16, 16, ie24RGB);
  layer->Bitmap()->Fill(static_cast<double>(TRGB2TColor(TRGB{255, 0, 0})));
  layer->PosX = 8, layer->PosY = 8;
  layer->Transparency = 128;
  view->SetLayersCurrent(0);
  form->Show();
  // A parentless control is not a window of its own until shown as one (forms do this).
  form->Widget()->move(0, 0);
  form->Widget()->show();
  Settle();

  for (double zoom : {50.0, 100.0, 275.0}) {
    view->SetZoom(zoom);
    view->Invalidate();
    Settle();
    // Screenshots until one shows the frame whole: a loaded machine may take a while to bring
    // it to the server.
    int differ = 0, wrong = 0;
    bool chessboard = true;
    const double f = zoom / 100;
    const int iw = static_cast<int>(64 * f), ih = static_cast<int>(48 * f);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
      Settle();
      const TShot shot = Grab();
      ASSERT_GT(shot.W, 0) << "no screenshot";
      const TPoint o = view->ClientToScreen(Point(0, 0));
      ASSERT_GE(o.X, 0);
      ASSERT_LE(o.X + 320, shot.W);
      ASSERT_LE(o.Y + 240, shot.H);
      // The window shows the back buffer exactly, background included.
      TBitmap* bb = view->BackBuffer();
      differ = 0;
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
          differ += (TRGB2TColor(shot.At(o.X + x, o.Y + y)) & 0xFFFFFF) != (bb->GetPixel(x, y) & 0xFFFFFF);
      // Inside the image, each screen pixel shows the bitmap pixel the zoom maps it to (or one
      // of a neighbouring screen pixel, for the rounding at block edges).
      wrong = 0;
      for (int y = 0; y < ih; ++y)
        for (int x = 0; x < iw; ++x) {
          const TRGB got = shot.At(o.X + x, o.Y + y);
          bool ok = false;
          for (int dy = -1; dy <= 1 && !ok; ++dy)
            for (int dx = -1; dx <= 1 && !ok; ++dx) {
              const int bx = std::clamp(static_cast<int>((x + dx) / f), 0, 63);
              const int by = std::clamp(static_cast<int>((y + dy) / f), 0, 47);
              ok = Expected(bx, by) == got;
            }
          wrong += !ok;
        }
      // Outside the image the chessboard shows two colours.
      chessboard = iw >= 320 || TRGB2TColor(shot.At(o.X + 300, o.Y + 230)) !=
                                    TRGB2TColor(shot.At(o.X + 300 - 16, o.Y + 230));
    } while ((differ || wrong || !chessboard) && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(differ, 0) << "zoom " << zoom;
    EXPECT_EQ(wrong, 0) << "zoom " << zoom;
    EXPECT_TRUE(chessboard) << "zoom " << zoom;
  }
}

// A view on the screen that its own paint handler destroys: the window's paint event is still
// running inside the widget when the view goes, so the widget must outlive it (ASan watches).
TEST(ViewX11, AViewDestroyedByItsOwnPaintHandler)
{
  if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
  std::unique_ptr<TCustomControl> form;
  auto* view = PlaceTestView(form, 200, 150);
  view->SetBounds(0, 0, 200, 150);
  view->GetIEBitmap()->Allocate(40, 30, ie24RGB);
  view->Update();
  int paints = 0;
  view->OnPaint = [&](TObject* Sender) {
    ++paints;
    delete static_cast<TVavevOdView*>(Sender);
  };
  form->Widget()->show();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (paints == 0 && std::chrono::steady_clock::now() < end)
    Settle();
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(form->ControlCount(), 0);
  form->Widget()->update();
  Settle();
}

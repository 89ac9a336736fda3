// A transition in a real X window: a private Xvfb server runs the view; a wipe from a red
// picture to a blue one is played on the timer, and screenshots of the root window (ImageMagick's
// import) must show its frames: part blue, part red, the edge where the engine's position puts
// it, then the blue picture whole.
#include <gtest/gtest.h>

#include <QWidget>

#include <chrono>
#include <thread>

#include "imaging/core/iecolor.h"
#include "imaging/view/ietransitions.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/support/pump.h"
#include "tests/support/xvfb.h"
#include "tests/view/view_fixture.h"

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("1024x768x24")));

bool IsRed(TRGB c)
{
  return c.r > 200 && c.b < 60;
}
bool IsBlue(TRGB c)
{
  return c.b > 200 && c.r < 60;
}
} // namespace

TEST(TransitionsX11, AWipePlaysOnTheTimerAndItsFramesReachTheScreen)
{
  if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
  std::unique_ptr<TCustomControl> form;
  auto* view = PlaceTestView(form, 320, 240);
  view->SetBounds(0, 0, 320, 240);
  view->AutoFit = true;
  TIEBitmap* img = view->GetIEBitmap();
  img->Allocate(320, 240, ie24RGB);
  img->Fill(static_cast<double>(TRGB2TColor(TRGB{0, 0, 255})));
  view->Update();
  form->Widget()->move(0, 0);
  form->Widget()->show();
  Pump(300);

  int stops = 0;
  view->SetOnTransitionStop([&](TObject*) { ++stops; });
  view->PrepareTransition();
  img->Fill(static_cast<double>(TRGB2TColor(TRGB{255, 0, 0})));
  view->RunTransition(iettLeftRight1, 3000);
  ASSERT_TRUE(view->TransitionRunning());
  // Mid-way, however long a loaded machine takes to get there (the position runs to 1024).
  ASSERT_TRUE(PumpUntil([&] { return view->TransitionEffects()->Position() >= 300; }, 20000));
  // Left of the edge the new picture, right of it the old one, and the screen shows a frame the
  // engine drew not long before the screenshot; a loaded server may still be behind with the
  // frames of the moment: a few screenshots, apart, while the wipe runs.
  int position = 0, edge = -1;
  bool blueLeft = false;
  for (int attempt = 0; attempt < 5 && view->TransitionRunning(); ++attempt) {
    if (attempt > 0) Pump(100);
    position = view->TransitionEffects()->Position();
    const TShot mid = Grab();
    ASSERT_GT(mid.W, 0) << "no screenshot";
    const TPoint o = view->ClientToScreen(Point(0, 0));
    edge = -1;
    for (int x = 0; x < 320; ++x)
      if (IsRed(mid.At(o.X + x, o.Y + 120))) {
        edge = x;
        break;
      }
    blueLeft = IsBlue(mid.At(o.X + 2, o.Y + 120));
    if (blueLeft && edge > 10 && edge < 310 && edge <= (position * 320) / 1024 + 2 &&
        edge >= (position * 320) / 1024 - 120)
      break;
  }
  EXPECT_TRUE(blueLeft);
  ASSERT_GT(edge, 10) << "no part of the new picture shown";
  ASSERT_LT(edge, 310) << "the old picture is gone mid-way";
  EXPECT_LE(edge, (position * 320) / 1024 + 2);
  EXPECT_GE(edge, (position * 320) / 1024 - 120);
  EXPECT_EQ(stops, 0);

  EXPECT_TRUE(PumpUntil([&] { return !view->TransitionRunning(); }, 20000));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(view->LockPaintCount(), 0);
  // The last frame reaches the screen.
  int notBlue = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) Pump(200);
    const TShot end = Grab();
    ASSERT_GT(end.W, 0) << "no screenshot";
    const TPoint o = view->ClientToScreen(Point(0, 0));
    notBlue = 0;
    for (int y = 0; y < 240; y += 7)
      for (int x = 0; x < 320; x += 7)
        notBlue += !IsBlue(end.At(o.X + x, o.Y + y));
    if (notBlue == 0) break;
  }
  EXPECT_EQ(notBlue, 0);
}

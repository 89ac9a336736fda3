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
#include "tests/support/xvfb.h"
#include "tests/view/view_fixture.h"

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("1024x768x24")));

void Pump(int ms)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool IsRed(TRGB c) { return c.r > 200 && c.b < 60; }
bool IsBlue(TRGB c) { return c.b > 200 && c.r < 60; }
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
  Pump(1200);
  const int position = view->TransitionEffects()->Position();
  const TShot mid = Grab();
  ASSERT_GT(mid.W, 0) << "no screenshot";
  const TPoint o = view->ClientToScreen(Point(0, 0));
  // Left of the edge the new picture, right of it the old one.
  int edge = -1;
  for (int x = 0; x < 320; ++x)
    if (IsRed(mid.At(o.X + x, o.Y + 120))) {
      edge = x;
      break;
    }
  EXPECT_TRUE(IsBlue(mid.At(o.X + 2, o.Y + 120)));
  ASSERT_GT(edge, 10) << "no part of the new picture shown";
  ASSERT_LT(edge, 310) << "the old picture is gone mid-way";
  // The screen shows a frame the engine drew not long before the screenshot.
  EXPECT_LE(edge, (position * 320) / 1024 + 2);
  EXPECT_GE(edge, (position * 320) / 1024 - 120);
  EXPECT_EQ(stops, 0);

  Pump(2600);
  EXPECT_FALSE(view->TransitionRunning());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(view->LockPaintCount(), 0);
  const TShot end = Grab();
  int notBlue = 0;
  for (int y = 0; y < 240; y += 7)
    for (int x = 0; x < 320; x += 7)
      notBlue += !IsBlue(end.At(o.X + x, o.Y + y));
  EXPECT_EQ(notBlue, 0);
}

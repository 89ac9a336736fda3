// Screen capture on a private Xvfb: a window of four known colours is read pixel-exact from the
// screen (and the whole screen equals ImageMagick's screenshot); under openbox the active
// window's client area and frame are captured; the pointer's image is drawn when asked.
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <fcntl.h>

#include "imaging/core/iebitmap.h"
#include "imaging/io/vavevodio.h"
#include "platform/ui/application.h"
#include "tests/support/dbus.h"
#include "tests/support/programs.h"
#include "tests/support/xvfb.h"

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("800x600x24")));

void Settle()
{
  for (int i = 0; i < 10; ++i) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

const TRGB kQuadrant[4] = {CreateRGB(250, 10, 20), CreateRGB(5, 240, 15), CreateRGB(30, 40, 230),
                           CreateRGB(200, 180, 0)};

// A window of four coloured quadrants.
class TQuadrants : public QWidget
{
public:
  explicit TQuadrants(Qt::WindowFlags Flags) : QWidget(nullptr, Flags) {}

protected:
  void paintEvent(QPaintEvent*) override
  {
    QPainter p(this);
    const int w = width() / 2, h = height() / 2;
    for (int q = 0; q < 4; ++q)
      p.fillRect(QRect((q % 2) * w, (q / 2) * h, q % 2 ? width() - w : w, q / 2 ? height() - h : h),
                 QColor(kQuadrant[q].r, kQuadrant[q].g, kQuadrant[q].b));
  }
};

TRGB QuadrantAt(int x, int y, int w, int h)
{
  return kQuadrant[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)];
}

struct Capture : testing::Test
{
  TVavevOdIO io{nullptr};
  int finishes = 0;
  void SetUp() override
  {
    if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
    EnsureApplication();
    io.OnFinishWork = [this](TObject*) { ++finishes; };
    io.IEBitmap()->Allocate(2, 2, ie8g);
  }
};
} // namespace

TEST_F(Capture, NoActiveWindowWithoutAWindowManager)
{
  io.CaptureFromScreen(iecsForegroundWindow, -1);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 2);
  EXPECT_EQ(finishes, 1);
}

TEST_F(Capture, TheScreenIsReadPixelExact)
{
  TQuadrants win(Qt::FramelessWindowHint);
  win.setGeometry(100, 80, 200, 120);
  win.show();
  TIEBitmap* b = io.IEBitmap();
  TestWaitUntil(
      [&] {
        io.CaptureFromScreen(iecsScreen, -1);
        return !io.Aborting && b->GetWidth() == 800 && b->GetPixels_ie24RGB(100, 80) == kQuadrant[0] &&
               b->GetPixels_ie24RGB(299, 199) == kQuadrant[3];
      },
      Settle, 30000);
  ASSERT_FALSE(io.Aborting) << io.LastErrorText();
  ASSERT_EQ(b->GetWidth(), 800);
  ASSERT_EQ(b->GetHeight(), 600);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x)
      ASSERT_EQ(b->GetPixels_ie24RGB(100 + x, 80 + y), QuadrantAt(x, y, 200, 120)) << x << "," << y;
  const TShot shot = Grab();
  ASSERT_EQ(shot.W, 800);
  int differ = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x)
      differ += b->GetPixels_ie24RGB(x, y) != shot.At(x, y);
  EXPECT_EQ(differ, 0);
}

TEST_F(Capture, ThePointerIsDrawnWhenAsked)
{
  if (!TestProgramOnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_EQ(std::system("xdotool mousemove 400 300"), 0);
  io.CaptureFromScreen(iecsScreen, -1);
  TIEBitmap plain;
  plain.Assign(io.IEBitmap());
  io.CaptureFromScreen(iecsScreen, 0);
  ASSERT_FALSE(io.Aborting);
  int near = 0, far = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x)
      if (io.IEBitmap()->GetPixels_ie24RGB(x, y) != plain.GetPixels_ie24RGB(x, y))
        (std::abs(x - 400) < 40 && std::abs(y - 300) < 40 ? near : far)++;
  EXPECT_GT(near, 10);
  EXPECT_EQ(far, 0);
}

TEST_F(Capture, TheActiveWindowAndItsClientAreaUnderAWindowManager)
{
  if (!TestProgramOnPath("openbox") || !TestProgramOnPath("xprop") || !TestProgramOnPath("xdotool"))
    GTEST_SKIP() << "openbox, xprop or xdotool is not installed";
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t wm = TestSpawn({"openbox", "--sm-disable"}, {}, null);
  close(null);
  // Generous waits: on a loaded machine openbox and the window take their time.
  ASSERT_TRUE(TestWaitUntil(
      [] {
        return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0;
      },
      {}, 30000))
      << "openbox did not come up";
  {
    TQuadrants win(Qt::Window);
    win.resize(240, 160);
    win.show();
    win.activateWindow();
    // The window is active once openbox names it (the root holds 0x0 while nothing is).
    const std::string id = std::to_string(win.winId());
    ASSERT_TRUE(TestWaitUntil(
        [&] {
          if (std::system(
                  ("xprop -root _NET_ACTIVE_WINDOW | grep -q \"$(printf '0x%x' " + id + ")$\"").c_str()) == 0)
            return true;
          // Ask the window manager as a pager would (it may hold back focus from a new window).
          const int asked = std::system(("xdotool windowactivate " + id + " 2>/dev/null").c_str());
          (void)asked;
          return false;
        },
        Settle, 30000))
        << "the window never became active";
    TIEBitmap* b = io.IEBitmap();
    // Painted once the corners show their colours.
    TestWaitUntil(
        [&] {
          io.CaptureFromScreen(iecsForegroundWindowClient, -1);
          return !io.Aborting && b->GetWidth() == 240 && b->GetHeight() == 160 &&
                 b->GetPixels_ie24RGB(0, 0) == kQuadrant[0] && b->GetPixels_ie24RGB(239, 159) == kQuadrant[3];
        },
        Settle, 30000);
    ASSERT_FALSE(io.Aborting) << io.LastErrorText();
    ASSERT_EQ(b->GetWidth(), 240);
    ASSERT_EQ(b->GetHeight(), 160);
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 240; ++x)
        ASSERT_EQ(b->GetPixels_ie24RGB(x, y), QuadrantAt(x, y, 240, 160)) << x << "," << y;
    io.CaptureFromScreen(iecsForegroundWindow, -1);
    ASSERT_FALSE(io.Aborting);
    EXPECT_GT(b->GetHeight(), 160); // the title bar comes with the frame
    EXPECT_GE(b->GetWidth(), 240);
    // The client area lies whole inside the frame.
    bool found = false;
    for (int oy = 0; oy + 160 <= b->GetHeight() && !found; ++oy)
      for (int ox = 0; ox + 240 <= b->GetWidth() && !found; ++ox) {
        bool all = true;
        for (int y = 0; y < 160 && all; y += 7)
          for (int x = 0; x < 240 && all; x += 7)
            all = b->GetPixels_ie24RGB(ox + x, oy + y) == QuadrantAt(x, y, 240, 160);
        found = all && b->GetPixels_ie24RGB(ox + 239, oy + 159) == kQuadrant[3];
      }
    EXPECT_TRUE(found);
  }
  TestKill(wm);
}

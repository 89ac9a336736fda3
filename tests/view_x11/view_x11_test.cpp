// The view in a real X window: a private Xvfb server is started before Qt (on a free display
// number) and stopped at exit; the view shows a test image with a second, half-transparent layer
// over a chessboard background at 50 %, 100 % and 275 %, and a screenshot of the root window
// (ImageMagick's import) must show what the back buffer holds and, inside the image, the image
// pixels scaled as the zoom says (one screen pixel of tolerance at block edges).
#include <gtest/gtest.h>

#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "imaging/core/iecolor.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

namespace {
bool OnPath(const char* Program)
{
  return std::system((std::string("command -v ") + Program + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts Xvfb before the tests (so before Qt reads DISPLAY; listing the tests starts none) and
// stops it after them.
struct TXvfb : testing::Environment
{
  pid_t Pid = -1;
  int Display = -1;
  void SetUp() override
  {
    if (!OnPath("Xvfb") || !OnPath("import")) return;
    for (int n = 91; n < 140 && Pid < 0; ++n) {
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n),
                        lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (std::filesystem::exists(sock) || std::filesystem::exists(lock)) continue;
      const pid_t p = fork();
      if (p == 0) {
        const std::string d = ":" + std::to_string(n);
        std::freopen("/dev/null", "w", stderr);
        execlp("Xvfb", "Xvfb", d.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
        _exit(127);
      }
      if (p < 0) return;
      for (int i = 0; i < 100 && !std::filesystem::exists(sock); ++i) {
        if (waitpid(p, nullptr, WNOHANG) == p) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (std::filesystem::exists(sock)) {
        Pid = p, Display = n;
      } else {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    }
    if (Pid < 0) return;
    setenv("DISPLAY", (":" + std::to_string(Display)).c_str(), 1);
    setenv("IE_TEST_DISPLAY", "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  void TearDown() override
  {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
      Pid = -1;
    }
  }
};
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb));

struct TShot
{
  int W = 0, H = 0;
  std::vector<uint8_t> Rgb;
  TRGB At(int x, int y) const
  {
    const uint8_t* p = &Rgb[(static_cast<size_t>(y) * W + x) * 3];
    return TRGB{p[2], p[1], p[0]};
  }
};

// The root window as a binary PPM through ImageMagick.
TShot Grab()
{
  TShot s;
  const std::string file =
      std::filesystem::temp_directory_path() / ("ie-x11-" + std::to_string(getpid()) + ".ppm");
  if (std::system(("import -window root -depth 8 ppm:" + file + " 2>/dev/null").c_str()) != 0) return s;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> s.W >> s.H >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || s.W <= 0 || s.H <= 0 || s.W > 8192 || s.H > 8192)
    s.W = s.H = 0;
  else {
    s.Rgb.resize(static_cast<size_t>(s.W) * s.H * 3);
    in.read(reinterpret_cast<char*>(s.Rgb.data()), static_cast<std::streamsize>(s.Rgb.size()));
  }
  std::filesystem::remove(file);
  return s;
}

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
  EnsureApplication();
  auto form = std::make_unique<TCustomControl>(nullptr);
  form->SetBounds(0, 0, 320, 240);
  auto* view = new TVavevOdView(form.get());
  view->SetParent(form.get());
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(ssNone);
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
    const TShot shot = Grab();
    ASSERT_GT(shot.W, 0) << "no screenshot";
    const TPoint o = view->ClientToScreen(Point(0, 0));
    ASSERT_GE(o.X, 0);
    ASSERT_LE(o.X + 320, shot.W);
    ASSERT_LE(o.Y + 240, shot.H);
    // The window shows the back buffer exactly, background included.
    TBitmap* bb = view->BackBuffer();
    int differ = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        differ += (TRGB2TColor(shot.At(o.X + x, o.Y + y)) & 0xFFFFFF) != (bb->GetPixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differ, 0) << "zoom " << zoom;
    // Inside the image, each screen pixel shows the bitmap pixel the zoom maps it to (or one of
    // a neighbouring screen pixel, for the rounding at block edges).
    const double f = zoom / 100;
    const int iw = static_cast<int>(64 * f), ih = static_cast<int>(48 * f);
    int wrong = 0;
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
    EXPECT_EQ(wrong, 0) << "zoom " << zoom;
    // Outside the image the chessboard shows two colours.
    if (iw < 320) {
      EXPECT_NE(TRGB2TColor(shot.At(o.X + 300, o.Y + 230)), TRGB2TColor(shot.At(o.X + 300 - 16, o.Y + 230)))
          << "zoom " << zoom;
    }
  }
}

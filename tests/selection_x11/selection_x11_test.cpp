// Selections made with the real mouse: a private Xvfb with openbox, a view in a window, and
// xdotool pressing, moving and releasing the pointer over it. Rectangles, polygons, lassos and
// the magic wand select what the gesture covers at 100 % and 250 % and scrolled; Shift adds,
// grips resize, a drag inside moves; the marching ants reach the screen. The clipboard goes
// both ways with xclip: what we copy is read as image/png, what xclip offers is pasted.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/ui/application.h"
#include "tests/selection/selection_fixture.h"
#include "tests/support/dbus.h"
#include "tests/support/xvfb.h"

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("1024x768x24")));

void Settle(int Rounds = 8)
{
  for (int i = 0; i < Rounds; ++i) {
    Application->ProcessMessages();
    poll(nullptr, 0, 20);
  }
}

// Waits (pumping events) until Cond holds, for at most five seconds: on a busy machine the
// server's events may still be on their way when xdotool has ended.
bool Until(const std::function<bool()>& Cond)
{
  return TestWaitUntil(Cond, [] { Settle(1); }, 5000);
}

// Runs Command through sh to its end while this program keeps answering the X server.
int Shell(const std::string& Command)
{
  pid_t p = TestSpawn({"sh", "-c", Command});
  int status = -1;
  if (!TestWaitUntil([&] { return waitpid(p, &status, WNOHANG) == p; }, [] { Settle(1); }, 20000)) {
    TestKill(p);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SelectionX11 : public testing::Test
{
protected:
  void SetUp() override
  {
    if (gXvfb->Pid < 0)
      GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
    for (const char* p : {"openbox", "xdotool", "xclip", "xprop"})
      if (!TestProgramOnPath(p))
        GTEST_SKIP() << p << " is not installed";
    char tmpl[] = "/tmp/ie-selx11-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = std::string(tmpl) + "/";
    // One window manager for the whole program (it goes with it): restarting it between tests
    // leaves the previous one's mark on the root window while the next comes up.
    static pid_t wm = -1;
    if (wm < 0) {
      const std::string rc = FDir + "rc.xml";
      std::ofstream(rc) << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                           "</openbox_config>\n";
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      wm = TestSpawn({"openbox", "--sm-disable", "--config-file", rc}, {}, null);
      close(null);
      ASSERT_TRUE(TestWaitUntil([] { return Shell("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'") == 0; }))
          << "openbox did not come up";
    }
    View = PlaceTestView<TTestSelView>(Form, 400, 300);
    View->SetCenter(false);
    View->SetBounds(0, 0, 400, 300);
    Load(160, 120);
    Form->Show();
    Form->Widget()->show();
    // The window manager maps and places the window in its own time: wait until it manages the
    // window and its place holds still, or the pointer would land where it was.
    const std::string id = std::to_string(Form->Widget()->winId());
    ASSERT_TRUE(Until([&] {
      return Shell("xprop -root _NET_CLIENT_LIST | tr ',' '\\n' | grep -qi \"$(printf '0x%x' " + id + ")\"") == 0;
    })) << "openbox does not manage the window";
    TPoint last = View->ClientToScreen(Point(0, 0));
    int still = 0;
    Until([&] {
      const TPoint now = View->ClientToScreen(Point(0, 0));
      still = now == last ? still + 1 : 0;
      last = now;
      return still >= 10;
    });
  }
  void TearDown() override
  {
    Form.reset();
    TestKill(FXclip);
    if (!FDir.empty())
      std::filesystem::remove_all(FDir);
  }
  void Load(int w, int h)
  {
    TIEBitmap* b = View->GetIEBitmap();
    b->Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        b->SetPixels_ie24RGB(x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 100});
    // A flat square for the magic wand.
    for (int y = 70; y < 100; ++y)
      for (int x = 100; x < 140; ++x)
        b->SetPixels_ie24RGB(x, y, TRGB{0, 200, 0});
    View->Update();
  }
  // Screen position of a client point of the view.
  std::string At(int x, int y)
  {
    const TPoint p = View->ClientToScreen(Point(x, y));
    return " " + std::to_string(p.X) + " " + std::to_string(p.Y) + " ";
  }
  void Drag(int x0, int y0, int x1, int y1, const std::string& Key = "")
  {
    std::string c = "xdotool mousemove" + At(x0, y0);
    if (!Key.empty())
      c += "keydown " + Key + " ";
    c += "mousedown 1 sleep 0.05 mousemove" + At((x0 + x1) / 2, (y0 + y1) / 2) + "sleep 0.05 mousemove" + At(x1, y1) +
         "sleep 0.05 mouseup 1";
    if (!Key.empty())
      c += " keyup " + Key;
    ASSERT_EQ(Shell(c), 0) << c;
    Settle(15);
  }
  void Click(int x, int y, int Repeat = 1)
  {
    ASSERT_EQ(Shell("xdotool mousemove" + At(x, y) + "click --repeat " + std::to_string(Repeat) + " --delay 80 1"), 0);
    Settle(15);
  }
  TIEMask* Mask() { return View->SelectionMask(); }
  // True when the mask holds exactly the bitmap rectangle x1..x2-1, y1..y2-1.
  bool MaskIsRect(int x1, int y1, int x2, int y2)
  {
    for (int y = 0; y < Mask()->Height(); ++y)
      for (int x = 0; x < Mask()->Width(); ++x)
        if (Mask()->IsPointInside(x, y) != (x >= x1 && x < x2 && y >= y1 && y < y2))
          return false;
    return true;
  }
  std::string Describe()
  {
    int n = 0;
    for (int y = 0; y < Mask()->Height(); ++y)
      for (int x = 0; x < Mask()->Width(); ++x)
        n += Mask()->IsPointInside(x, y) != 0;
    return "mask box " + std::to_string(Mask()->X1()) + "," + std::to_string(Mask()->Y1()) + "," +
           std::to_string(Mask()->X2()) + "," + std::to_string(Mask()->Y2()) + ", " + std::to_string(n) + " pixels";
  }
  std::unique_ptr<TCustomControl> Form;
  TTestSelView* View = nullptr;
  std::string FDir;
  pid_t FXclip = -1;
};
}  // namespace

TEST_F(SelectionX11, RectanglesAtTwoZoomsAndScrolled)
{
  View->SetMouseInteract({miSelect});
  struct Case
  {
    double zoom;
    int viewX, viewY;
  } cases[] = {{100, 0, 0}, {250, 0, 0}, {250, 60, 40}};
  for (const Case& c : cases) {
    View->DeSelect();
    View->SetZoom(c.zoom);
    View->SetViewXY(c.viewX, c.viewY);
    Settle();
    Drag(20, 30, 120, 90);
    const int x1 = View->XScr2Bmp(20), y1 = View->YScr2Bmp(30), x2 = View->XScr2Bmp(120), y2 = View->YScr2Bmp(90);
    EXPECT_TRUE(Until([&] { return MaskIsRect(x1, y1, x2, y2); })) << c.zoom << " " << c.viewX << " -> " << x1 << "," << y1 << "," << x2 << "," << y2;
  }
  // Shift adds a second rectangle; Ctrl makes a square.
  View->SetZoom(100);
  View->SetViewXY(0, 0);
  View->DeSelect();
  Drag(10, 10, 30, 30);
  Drag(50, 50, 70, 60, "shift");
  EXPECT_TRUE(Until([&] { return Mask()->IsPointInside(15, 15) != 0; }));
  EXPECT_TRUE(Until([&] { return Mask()->IsPointInside(60, 55) != 0; }));
  View->DeSelect();
  Drag(10, 10, 50, 20, "ctrl");
  EXPECT_TRUE(Until([&] { return MaskIsRect(10, 10, 50, 50); }));
}

TEST_F(SelectionX11, PolygonLassoAndMagicWand)
{
  View->SetZoom(250);
  View->SetMouseInteract({miSelectPolygon});
  Click(20, 20);
  EXPECT_TRUE(Until([&] { return View->GetPolySelCount() == 1; })) << View->GetPolySelCount();
  Click(220, 20);
  EXPECT_TRUE(Until([&] { return View->GetPolySelCount() == 2; })) << View->GetPolySelCount();
  Click(220, 220, 2);
  EXPECT_TRUE(Until([&] { return !View->PolySelecting(); }));
  EXPECT_EQ(View->GetPolySelCount(), 3);
  EXPECT_TRUE(Until([&] { return Mask()->IsPointInside(View->XScr2Bmp(200), View->YScr2Bmp(60)) != 0; }));
  EXPECT_FALSE(Mask()->IsPointInside(View->XScr2Bmp(40), View->YScr2Bmp(200)));

  View->SetZoom(100);
  View->DeSelect();  // a press inside a selection would move it
  View->SetMouseInteract({miSelectLasso});
  std::string c = "xdotool mousemove" + At(10, 10) + "mousedown 1";
  // Paced, so that a busy toolkit does not fold the moves into one.
  for (int i = 1; i <= 10; ++i)
    c += " mousemove" + At(10 + i * 8, 10) + "sleep 0.05";
  for (int i = 1; i <= 10; ++i)
    c += " mousemove" + At(90, 10 + i * 8) + "sleep 0.05";
  c += " mouseup 1";
  ASSERT_EQ(Shell(c), 0);
  Settle();
  EXPECT_TRUE(Until([&] { return Mask()->IsPointInside(80, 20) != 0; }));
  EXPECT_FALSE(Mask()->IsPointInside(20, 80));

  View->SetMouseInteract({miSelectMagicWand});
  View->MagicWandTolerance = 0;
  Click(110, 80);
  EXPECT_TRUE(Until([&] { return MaskIsRect(100, 70, 140, 100); })) << Describe();
}

TEST_F(SelectionX11, GripsResizeDragsMoveAndAntsShow)
{
  View->SetMouseInteract({miSelect});
  View->SelectionBase = iesbBitmap;
  View->Select(20, 20, 60, 50);
  View->SelectionBase = iesbClientArea;
  Settle();
  // The marching ants are on the screen along the selection's edge.
  const TShot shot = Grab();
  ASSERT_GT(shot.W, 0);
  const TPoint o = View->ClientToScreen(Point(0, 0));
  int ants = 0;
  for (int x = 25; x < 55; ++x) {
    const TRGB p = shot.At(o.X + x, o.Y + 20);
    ants += (p == TRGB{0, 0, 0} || p == TRGB{255, 255, 255});
  }
  EXPECT_GT(ants, 20);
  Drag(60, 50, 80, 70);  // the bottom-right grip
  EXPECT_TRUE(Until([&] { return MaskIsRect(20, 20, 81, 71); })) << Describe();
  Drag(40, 40, 50, 45);  // inside: a move
  EXPECT_TRUE(Until([&] { return MaskIsRect(30, 25, 91, 76); })) << Describe();
}

TEST_F(SelectionX11, ClipboardRoundTripsWithXclip)
{
  TVavevOdProc* proc = View->GetVavevOdProc();
  proc->CopyToClipboard(false);
  Settle();
  const std::string png = FDir + "out.png";
  ASSERT_EQ(Shell("xclip -selection clipboard -t image/png -o > " + png), 0);
  TIEBitmap back;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&back);
  io.LoadFromFile(png);
  ASSERT_EQ(back.GetWidth(), 160);
  EXPECT_EQ(back.GetPixels_ie24RGB(33, 44), (TRGB{33, 44, 100}));
  EXPECT_EQ(Shell("xclip -selection clipboard -t TARGETS -o | grep -q image/bmp"), 0);

  // What xclip offers lands in the selection.
  const std::string in = FDir + "in.png";
  ASSERT_EQ(Shell("convert -size 7x5 xc:'rgb(10,200,30)' " + in), 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  FXclip = TestSpawn({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", in}, {}, null);
  close(null);
  // Until the toolkit has heard that the clipboard is no longer ours.
  ASSERT_TRUE(Until([] { return !QGuiApplication::clipboard()->ownsClipboard(); }));
  ASSERT_TRUE(TestWaitUntil([&] { return Shell("xclip -selection clipboard -t TARGETS -o | grep -q image/png") == 0; },
                            [] { Settle(1); }));
  View->SelectionBase = iesbBitmap;
  View->Select(10, 10, 24, 20);
  proc->SelPasteFromClip(false);
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(15, 15), (TRGB{30, 200, 10}));
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(25, 15), (TRGB{25, 15, 100}));
  View->DeSelect();
  proc->PasteFromClipboard();
  EXPECT_EQ(View->GetIEBitmap()->GetWidth(), 7);
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(3, 2), (TRGB{30, 200, 10}));
}

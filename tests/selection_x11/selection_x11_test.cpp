// Selections made with the real mouse: a private Xvfb with openbox, a view in a window, and
// xdotool pressing, moving and releasing the pointer over it. Rectangles, polygons, lassos and
// the magic wand select what the gesture covers at 100 % and 250 % and scrolled; Shift adds,
// grips resize, a drag inside moves; the marching ants reach the screen. The clipboard goes
// both ways with xclip: what we copy is read as image/png, what xclip offers is pasted.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/application.h"
#include "tests/selection/selection_fixture.h"
#include "tests/support/dbus.h"
#include "tests/support/openbox.h"
#include "tests/support/x11pump.h"
#include "tests/support/xvfb.h"

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("1024x768x24")));

class SelectionX11 : public testing::Test
{
protected:
  void SetUp() override
  {
    if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
    if (const char* p = TestMissingProgram({"openbox", "xdotool", "xclip", "xprop"}))
      GTEST_SKIP() << p << " is not installed";
    char tmpl[] = "/tmp/ie-selx11-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = std::string(tmpl) + "/";
    ASSERT_TRUE(TestOpenboxOnce(FDir, [] { Settle(1); })) << "openbox did not come up";
    View = PlaceTestView<TTestSelView>(Form, 400, 300);
    View->SetCenter(false);
    View->SetBounds(0, 0, 400, 300);
    Load(160, 120);
    Form->Show();
    Form->Widget()->show();
    ASSERT_TRUE(WaitManagedAndStill(Form->Widget()->winId(), View)) << "openbox does not manage the window";
  }
  void TearDown() override
  {
    Form.reset();
    TestKill(FXclip);
    if (!FDir.empty()) std::filesystem::remove_all(FDir);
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
    return ' ' + std::to_string(p.X) + " " + std::to_string(p.Y) + " ";
  }
  void Drag(int x0, int y0, int x1, int y1, const std::string& Key = "")
  {
    std::string c = "xdotool mousemove" + At(x0, y0);
    if (!Key.empty()) c += "keydown " + Key + " ";
    c += "mousedown 1 sleep 0.05 mousemove" + At((x0 + x1) / 2, (y0 + y1) / 2) + "sleep 0.05 mousemove" +
         At(x1, y1) + "sleep 0.05 mouseup 1";
    if (!Key.empty()) c += " keyup " + Key;
    ASSERT_EQ(Shell(c), 0) << c;
    Settle(15);
  }
  void Click(int x, int y, int Repeat = 1)
  {
    ASSERT_EQ(
        Shell("xdotool mousemove" + At(x, y) + "click --repeat " + std::to_string(Repeat) + " --delay 80 1"),
        0);
    Settle(15);
  }
  TIEMask* Mask() { return View->SelectionMask(); }
  // True when the mask holds exactly the bitmap rectangle x1..x2-1, y1..y2-1.
  bool MaskIsRect(int x1, int y1, int x2, int y2)
  {
    for (int y = 0; y < Mask()->Height(); ++y)
      for (int x = 0; x < Mask()->Width(); ++x)
        if (Mask()->IsPointInside(x, y) != (x >= x1 && x < x2 && y >= y1 && y < y2)) return false;
    return true;
  }
  std::string Describe()
  {
    int n = 0;
    for (int y = 0; y < Mask()->Height(); ++y)
      for (int x = 0; x < Mask()->Width(); ++x)
        n += Mask()->IsPointInside(x, y) != 0;
    return "mask box " + std::to_string(Mask()->X1()) + "," + std::to_string(Mask()->Y1()) + "," +
           std::to_string(Mask()->X2()) + "," + std::to_string(Mask()->Y2()) + ", " + std::to_string(n) +
           " pixels";
  }
  std::unique_ptr<TCustomControl> Form;
  TTestSelView* View = nullptr;
  std::string FDir;
  pid_t FXclip = -1;
};
} // namespace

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
    const int x1 = View->XScr2Bmp(20), y1 = View->YScr2Bmp(30), x2 = View->XScr2Bmp(120),
              y2 = View->YScr2Bmp(90);
    EXPECT_TRUE(Until([&] { return MaskIsRect(x1, y1, x2, y2); }))
        << c.zoom << " " << c.viewX << " -> " << x1 << "," << y1 << "," << x2 << "," << y2;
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
  {
    // A double click however long a loaded machine keeps xdotool between its two clicks.
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(5000);
    Click(220, 220, 2);
    EXPECT_TRUE(Until([&] { return !View->PolySelecting(); }));
    hints->setMouseDoubleClickInterval(interval);
  }
  EXPECT_EQ(View->GetPolySelCount(), 3);
  EXPECT_TRUE(Until([&] { return Mask()->IsPointInside(View->XScr2Bmp(200), View->YScr2Bmp(60)) != 0; }));
  EXPECT_FALSE(Mask()->IsPointInside(View->XScr2Bmp(40), View->YScr2Bmp(200)));

  View->SetZoom(100);
  View->DeSelect(); // a press inside a selection would move it
  View->SetMouseInteract({miSelectLasso});
  ASSERT_EQ(Shell("xdotool mousemove" + At(10, 10) + "mousedown 1"), 0);
  ASSERT_TRUE(Until([&] { return View->PolySelecting(); }));
  // Each move taken before the next is made: a toolkit kept waiting folds the moves it finds
  // queued into one, and the lasso would cut the corner.
  for (int i = 1; i <= 20; ++i) {
    const int n = View->GetPolySelCount();
    ASSERT_EQ(Shell("xdotool mousemove" + (i <= 10 ? At(10 + i * 8, 10) : At(90, 10 + (i - 10) * 8))), 0);
    ASSERT_TRUE(Until([&] { return View->GetPolySelCount() > n; })) << i;
  }
  ASSERT_EQ(Shell("xdotool mouseup 1"), 0);
  EXPECT_TRUE(Until([&] { return !View->PolySelecting(); }));
  EXPECT_TRUE(Mask()->IsPointInside(80, 20) != 0);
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
  // The marching ants reach the screen along the selection's edge.
  int ants = 0;
  EXPECT_TRUE(Until([&] {
    const TShot shot = Grab();
    const TPoint o = View->ClientToScreen(Point(0, 0));
    ants = 0;
    for (int x = 25; x < 55 && shot.W > 0; ++x) {
      const TRGB p = shot.At(o.X + x, o.Y + 20);
      ants += (p == TRGB{0, 0, 0} || p == TRGB{255, 255, 255});
    }
    return ants > 20;
  })) << ants;
  Drag(60, 50, 80, 70); // the bottom-right grip
  EXPECT_TRUE(Until([&] { return MaskIsRect(20, 20, 81, 71); })) << Describe();
  Drag(40, 40, 50, 45); // inside: a move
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
  ASSERT_TRUE(TestWaitUntil(
      [&] { return Shell("xclip -selection clipboard -t TARGETS -o | grep -q image/png") == 0; },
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

namespace {
// Presses at the first point, moves through the others (paced, so that a busy toolkit does not
// fold the moves into one) and releases at the last, Key held throughout when given.
std::string Gesture(const std::function<std::string(int, int)>& At, std::initializer_list<TPoint> Points,
                    const std::string& Key = "")
{
  std::string c = "xdotool";
  auto p = Points.begin();
  c += " mousemove" + At(p->X, p->Y);
  if (!Key.empty()) c += "keydown " + Key + " ";
  c += "mousedown 1";
  for (++p; p != Points.end(); ++p)
    c += " sleep 0.05 mousemove" + At(p->X, p->Y);
  c += " sleep 0.05 mouseup 1";
  if (!Key.empty()) c += " keyup " + Key;
  return c;
}
} // namespace

// A layer moved by its body and resized by its grips, at 100 % and 200 % and scrolled: position
// and size follow the mouse in bitmap pixels, the events come in order, the current layer shows
// its box and grips, and a locked layer stays put.
TEST_F(SelectionX11, LayersMoveAndResizeByMouse)
{
  Load(300, 200);
  auto at = [&](int x, int y) { return At(x, y); };
  std::vector<TIELayerEvent> events;
  View->OnLayerNotify = [&](TObject*, int, TIELayerEvent e) { events.push_back(e); };
  struct Case
  {
    double zoom;
    int viewX, viewY;
  } cases[] = {{100, 0, 0}, {200, 0, 0}, {200, 30, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zoom << " % at " << c.viewX << "," << c.viewY);
    View->LayersClear();
    View->LayersAdd();
    TIELayer* l = View->CurrentLayer();
    l->Bitmap()->Allocate(40, 30, ie24RGB);
    l->Bitmap()->Fill(static_cast<double>(TRGB2TColor(TRGB{255, 0, 0})));
    l->PosX = 50, l->PosY = 40;
    View->SetMouseInteract({});
    View->SetMouseInteract({miMoveLayers, miResizeLayers});
    View->SetZoom(c.zoom);
    View->SetViewXY(c.viewX, c.viewY);
    ASSERT_EQ(View->ViewX(), c.viewX);
    const double k = 100 / c.zoom; // bitmap pixels per client pixel
    auto box = [&] { return l->ClientAreaBox; };
    ASSERT_TRUE(Until([&] { return box().Right - box().Left == Trunc(40 / k); }))
        << box().Left << ".." << box().Right;

    // The box (a dotted inversion, blue on the red layer) and the grips (white squares).
    TRect b = box();
    ASSERT_TRUE(Until([&] {
      const TShot shot = Grab();
      const TPoint o = View->ClientToScreen(Point(0, 0));
      int inverted = 0;
      for (int x = b.Left + 6; x < (b.Left + b.Right) / 2 - 6; ++x)
        inverted += shot.W > 0 && shot.At(o.X + x, o.Y + b.Top) == TRGB{0, 255, 255};
      return inverted >= 3 && shot.At(o.X + b.Left - 2, o.Y + b.Top - 2) == (TRGB{255, 255, 255}) &&
             shot.At(o.X + b.Right + 2, o.Y + b.Bottom + 2) == (TRGB{255, 255, 255});
    })) << "no box or grips round the current layer";

    // Moved by its body.
    events.clear();
    const int mx = (b.Left + b.Right) / 2, my = (b.Top + b.Bottom) / 2;
    ASSERT_EQ(Shell(Gesture(at, {{mx, my}, {mx + 12, my + 8}, {mx + 24, my + 16}})), 0);
    EXPECT_TRUE(Until([&] { return !events.empty() && events.back() == ielMoved; }));
    EXPECT_EQ(l->PosX, 50 + Trunc(24 * k));
    EXPECT_EQ(l->PosY, 40 + Trunc(16 * k));
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), ielSelected);
    EXPECT_EQ(events[1], ielMoving);

    // The bottom-right grip: the size follows, the place stays.
    ASSERT_TRUE(Until([&] { return box().Left == b.Left + 24; }));
    b = box();
    events.clear();
    ASSERT_EQ(Shell(Gesture(
                  at, {{b.Right, b.Bottom}, {b.Right + 10, b.Bottom + 5}, {b.Right + 20, b.Bottom + 10}})),
              0);
    EXPECT_TRUE(Until([&] { return !events.empty() && events.back() == ielResized; }));
    EXPECT_EQ(events.front(), ielResizing);
    EXPECT_EQ(l->Width, 40 + Trunc(20 * k));
    EXPECT_EQ(l->Height, 30 + Trunc(10 * k));
    EXPECT_EQ(l->PosX, 50 + Trunc(24 * k));

    // The left side grip: wider to the left, the right edge stays.
    ASSERT_TRUE(Until([&] { return box().Right == b.Right + 20; }));
    b = box();
    const int w = l->Width, x0 = l->PosX;
    events.clear();
    ASSERT_EQ(Shell(Gesture(at, {{b.Left, (b.Top + b.Bottom) / 2},
                                 {b.Left - 5, (b.Top + b.Bottom) / 2},
                                 {b.Left - 10, (b.Top + b.Bottom) / 2 + 3}})),
              0);
    EXPECT_TRUE(Until([&] { return !events.empty() && events.back() == ielResized; }));
    EXPECT_EQ(l->Width, w + Trunc(10 * k));
    EXPECT_EQ(l->PosX, x0 - Trunc(10 * k));
    EXPECT_EQ(l->Height, 30 + Trunc(10 * k));
  }

  // Ctrl keeps the layer's proportions on a corner grip (40 x 30: three quarters).
  View->SetZoom(100);
  View->SetViewXY(0, 0);
  TIELayer* l = View->CurrentLayer();
  l->Width = 40, l->Height = 30, l->PosX = 50, l->PosY = 40;
  View->Update();
  ASSERT_TRUE(Until([&] { return l->ClientAreaBox == Rect(50, 40, 90, 70); }));
  ASSERT_EQ(Shell(Gesture(at, {{90, 70}, {100, 75}, {110, 72}}, "ctrl")), 0);
  EXPECT_TRUE(Until([&] { return l->Width == 60; })) << l->Width;
  EXPECT_EQ(l->Height, 45);

  // A locked layer is neither moved nor resized.
  l->Locked = true;
  View->Update();
  Settle();
  ASSERT_EQ(Shell(Gesture(at, {{70, 55}, {80, 60}, {90, 65}})), 0);
  ASSERT_EQ(Shell(Gesture(at, {{110, 85}, {120, 90}, {130, 95}})), 0);
  Settle(15);
  EXPECT_EQ(l->PosX, 50);
  EXPECT_EQ(l->Width, 60);
  View->OnLayerNotify = nullptr;
}

// A drag that leaves the view scrolls it to its end while the button is held, and the gesture
// keeps its anchor in the image: a rectangle runs from the press to the image's edge, and a
// moved selection or layer stays under the pointer.
TEST_F(SelectionX11, DragPastTheEdgeScrolls)
{
  Load(800, 600);
  auto at = [&](int x, int y) { return At(x, y); };
  View->SetZoom(100);
  // Room round the window for the pointer to leave it on every side.
  const std::string id = std::to_string(Form->Widget()->winId());
  ASSERT_EQ(Shell("xdotool windowmove " + id + " 200 150"), 0);
  ASSERT_TRUE(Until([&] { return View->ClientToScreen(Point(0, 0)).X >= 100; }));
  Settle();
  struct Case
  {
    const char* what;
    int viewX, viewY;
    std::initializer_list<TPoint> path;
    int endX, endY;     // the view's position afterwards (its end is one pixel past the image)
    int x1, y1, x2, y2; // the mask afterwards (x2, y2 exclusive)
  } cases[] = {
      {"rectangle past the right edge",
       0,
       0,
       {{100, 100}, {250, 120}, {440, 150}},
       401,
       0,
       100,
       100,
       800,
       150},
      {"rectangle past the bottom edge",
       0,
       0,
       {{100, 100}, {120, 200}, {150, 340}},
       0,
       301,
       100,
       100,
       150,
       600},
      {"rectangle past the top-left corner",
       400,
       300,
       {{300, 200}, {100, 100}, {-30, -20}},
       0,
       0,
       0,
       0,
       700,
       500},
  };
  View->SetMouseInteract({miSelect});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    View->DeSelect();
    View->SetViewXY(c.viewX, c.viewY);
    Settle();
    ASSERT_EQ(Shell(Gesture(at, c.path)), 0);
    EXPECT_TRUE(Until([&] { return View->ViewX() == c.endX && View->ViewY() == c.endY; }))
        << View->ViewX() << "," << View->ViewY();
    EXPECT_TRUE(Until([&] { return MaskIsRect(c.x1, c.y1, c.x2, c.y2); })) << Describe();
  }

  // Moving a selection past the left edge (cut at the image's border): the pixel pressed stays
  // under the pointer, which ends at the image's left column.
  View->SetSelectionOptions({iesoAnimated, iesoSizeable, iesoMoveable, iesoCanScroll, iesoCutBorders});
  View->SetViewXY(400, 0);
  View->SelectionBase = iesbBitmap;
  View->Select(600, 100, 640, 140);
  View->SelectionBase = iesbClientArea;
  Settle();
  ASSERT_EQ(Shell(Gesture(at, {{220, 120}, {95, 120}, {-30, 120}})), 0);
  EXPECT_TRUE(Until([&] { return View->ViewX() == 0; })) << View->ViewX();
  // Pressed at column 620, the pointer ends over column 0: the selection spans -20..19.
  EXPECT_TRUE(Until([&] { return MaskIsRect(0, 100, 20, 140); })) << Describe();

  // A layer dragged past the right edge: the pixel pressed stays under the pointer.
  View->DeSelect();
  View->SetViewXY(0, 0);
  View->LayersAdd();
  TIELayer* l = View->CurrentLayer();
  l->Bitmap()->Allocate(40, 30, ie24RGB);
  l->PosX = 100, l->PosY = 100;
  View->SetMouseInteract({miMoveLayers});
  ASSERT_TRUE(Until([&] { return l->ClientAreaBox == Rect(100, 100, 140, 130); }));
  std::vector<TIELayerEvent> events;
  View->OnLayerNotify = [&](TObject*, int, TIELayerEvent e) { events.push_back(e); };
  ASSERT_EQ(Shell(Gesture(at, {{120, 115}, {250, 115}, {440, 118}})), 0);
  EXPECT_TRUE(Until([&] { return !events.empty() && events.back() == ielMoved; }));
  EXPECT_GT(View->ViewX(), 300);
  EXPECT_EQ(l->PosX + 20, View->XScr2Bmp(440)) << l->PosX << " at view " << View->ViewX();
  EXPECT_EQ(l->PosY, 103);
  View->OnLayerNotify = nullptr;
}

// A selection with a border of tens of thousands of runs (every pixel of one colour of a
// two-coloured noise) is drawn by two threads, each on its own rows: on the screen, at 100 %,
// exactly the selected pixels with an unselected neighbour show the dashes' black or white.
TEST_F(SelectionX11, AntsOfALongBorderReachTheScreenWhole)
{
  const int w = 700, h = 500;
  Form->SetBounds(Form->Left(), Form->Top(), w, h);
  View->SetBounds(0, 0, w, h);
  TIEBitmap* b = View->GetIEBitmap();
  b->Allocate(w, h, ie24RGB);
  uint32_t seed = 99;
  const TRGB blue{200, 90, 40}, red{40, 90, 200};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      b->SetPixels_ie24RGB(x, y, (seed >> 16) & 1 ? blue : red);
    }
  View->Update();
  ASSERT_TRUE(Until([&] { return View->ClientWidth() == w && View->ClientHeight() == h; }));
  View->SelectionBase = iesbBitmap;
  View->MagicWandMode = iewGlobal;
  View->MagicWandTolerance = 10;
  int sx = 0;
  while (b->GetPixels_ie24RGB(sx, 0) != blue)
    ++sx;
  View->SelectMagicWand(sx, 0);
  Settle(20);
  auto selected = [&](int x, int y) { return Mask()->IsPointInside(x, y) != 0; };
  int runs = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      runs += selected(x, y) && (x == 0 || !selected(x - 1, y));
  ASSERT_GE(runs, 65536) << "too few runs to take two threads";
  int wrong = 0, dashes = 0;
  std::string first;
  // Until a screenshot shows them whole: a loaded machine may take seconds to bring the frame
  // to the server, and a screenshot may catch one half drawn.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const TPoint o = View->ClientToScreen(Point(0, 0)); // the window manager may still move it
    const TShot shot = Grab();
    ASSERT_GT(shot.W, 0);
    ASSERT_LE(o.X + w, shot.W);
    ASSERT_LE(o.Y + h, shot.H);
    wrong = dashes = 0;
    first.clear();
    // The frame of the view is left out: the outline's edge rules differ there.
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        bool border = false;
        if (selected(x, y))
          for (int dy = -1; dy <= 1 && !border; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              border |= !selected(x + dx, y + dy);
        const TRGB p = shot.At(o.X + x, o.Y + y);
        const bool dash = p == TRGB{0, 0, 0} || p == TRGB{255, 255, 255};
        dashes += dash;
        if (dash != border && wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y);
      }
    if (wrong == 0 || std::chrono::steady_clock::now() > end) break;
    Settle(10);
  }
  EXPECT_EQ(wrong, 0) << "first at " << first;
  EXPECT_GT(dashes, 65536);
}

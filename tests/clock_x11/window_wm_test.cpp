// The clock's window under a real window manager: openbox runs on the private Xvfb over a
// magenta backdrop window, and screenshots of the root (ImageMagick's import) are compared with
// the reference shapes the window must take (a circle of diameter 2R + 1, the read-out's
// rectangle, or both) at 60, 100 and 200 %, pixel by pixel, a pixel of slack allowed only on the
// circle's rim, where the rasterisers may round differently. The window manager's own view is
// read with xprop (stay on top, opacity), another window is raised over the clock, and xdotool
// drags the clock with the left button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QColorDialog>
#include <QMessageBox>
#include <QPalette>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/about.h"
#include "app/alarm.h"
#include "app/calendar.h"
#include "app/options.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"
#include "tests/clock/clock_fixture.h"
#include "tests/support/dbus.h"
#include "tests/support/openbox.h"
#include "x11_fixture.h"

namespace {
std::string Output(const std::string& Command)
{
  std::string out;
  if (FILE* p = popen((Command + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p))
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string WindowProperty(TForm1* F, const char* Name)
{
  // The window's own handle: after a change of its flags the widget's remembered id may be
  // that of the window it replaced.
  QWindow* w = F->Widget()->windowHandle();
  return w ? Output("xprop -id " + std::to_string(w->winId()) + " " + Name) : std::string();
}

std::string WindowPropertyOf(const std::string& Id, const char* Name)
{
  return Output("xprop -id " + Id + " " + Name);
}

// Where the window manager stacks the window Id: 0 at the bottom, -1 when it is not there.
long StackPlace(const std::string& Id)
{
  const std::string list = Output("xprop -root -notype 32x '$0+' _NET_CLIENT_LIST_STACKING");
  long at = 0;
  for (size_t p = list.find("0x"); p != std::string::npos; p = list.find("0x", p + 2), ++at)
    if (std::stoul(list.substr(p), nullptr, 16) == std::stoul(Id)) return at;
  return -1;
}

bool Backdrop(const TRGB& c)
{
  return c.r > 200 && c.g < 60 && c.b > 200;
}

bool Covered(const TRGB& c)
{
  return c.r > 200 && c.g < 60 && c.b < 60;
}

// The shape a window of dial side Side and read-out height Readout must have for Type.
struct TReference
{
  int Type, Side, Readout;
  int Height() const { return Type == 0 ? Side : Type == 1 ? Readout : Side + Readout; }
  // Distance of the pixel's centre from the circle's rim (negative inside).
  double Rim(int x, int y) const
  {
    const double r = std::trunc(2 * (Side / 2) + 1) / 2;
    return std::hypot(x + 0.5 - r, y + 0.5 - r) - r;
  }
  bool InRect(int x, int y) const
  {
    const int top = Type == 1 ? 0 : Side;
    return Type != 0 && x >= 0 && x < Side && y >= top && y < top + Readout;
  }
  bool Inside(int x, int y) const
  {
    if (x < 0 || y < 0 || x >= Side || y >= Height()) return false;
    return InRect(x, y) || (Type != 1 && Rim(x, y) < 0);
  }
  bool Slack(int x, int y) const { return Type != 1 && !InRect(x, y) && std::abs(Rim(x, y)) < 1.5; }
};

// Pixels of the box around the window at Origin (a margin of 8 on each side) where the screen
// disagrees with the reference; the first few are described in Where.
int Mismatches(const TShot& S, TPoint Origin, const TReference& R, std::string& Where)
{
  int bad = 0;
  for (int y = -8; y < R.Height() + 8; ++y)
    for (int x = -8; x < R.Side + 8; ++x) {
      const TRGB c = S.At(Origin.X + x, Origin.Y + y);
      const bool shown = !Backdrop(c) && !Covered(c);
      if (shown == R.Inside(x, y) || R.Slack(x, y)) continue;
      if (++bad <= 5)
        Where += " (" + std::to_string(x) + "," + std::to_string(y) + (shown ? " shown)" : " cut)");
    }
  return bad;
}

// Mismatches on screenshots taken until one shows none, for fifteen seconds at the most: a
// loaded machine may take a while to bring a change of shape or place to the screen. At gives
// the window's place at each try.
int ScreenMismatches(const std::function<TPoint()>& At, const TReference& R, std::string& Where)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    Where.clear();
    const TShot shot = Grab();
    const int bad = shot.W > 0 ? Mismatches(shot, At(), R, Where) : -1;
    if (bad == 0 || std::chrono::steady_clock::now() > end) return bad;
    Settle(3);
  }
}

// A frameless window of one colour; below everything when Bottom.
std::unique_ptr<QWidget> Panel(QColor Colour, QRect Geometry, bool Bottom)
{
  auto w = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint |
                                                  (Bottom ? Qt::WindowStaysOnBottomHint : Qt::WindowFlags()));
  QPalette p = w->palette();
  p.setColor(QPalette::Window, Colour);
  w->setPalette(p);
  w->setAutoFillBackground(true);
  w->setGeometry(Geometry);
  w->show();
  return w;
}
} // namespace

class ClockWm : public ClockTest
{
protected:
  void SetUp() override
  {
    ClockTest::SetUp();
    EnsureApplication();
    if (gClockXvfb->Pid < 0) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
    if (const char* p = TestMissingProgram({"openbox", "xdotool", "xprop"}))
      GTEST_SKIP() << p << " is not installed";
    // Undecorated windows keep no border, so the frame is exactly the client's shape.
    StartWindowManager("<theme><keepBorder>no</keepBorder></theme>");
    if (HasFatalFailure()) return;
    // One row short of the screen: openbox takes an undecorated window as large as the screen
    // for a full-screen one and stacks it above everything.
    FBackdrop = Panel(QColor(255, 0, 255), QRect(0, 0, 800, 599), true);
    Settle();
  }
  void TearDown() override
  {
    FCover.reset();
    ClockTest::TearDown();
    FBackdrop.reset();
    TestKill(FProgram);
    TestKill(FWm);
  }
  // (Re)starts openbox with Settings inside its configuration (empty: its own defaults).
  void StartWindowManager(const std::string& Settings)
  {
    TestKill(FWm);
    FWm = TestStartOpenbox(FDir, Settings);
    ASSERT_GT(FWm, 0) << "openbox did not come up";
  }
  // Both parts of the clock, shown, with its alarm ringing (count mode, nothing left to count,
  // no sound).
  TForm1* ShowRinging()
  {
    TForm1* f = Show(2);
    f->FAlarmOn = true;
    f->FCountdown = true;
    FormAlarm->Alarm().StartCount(0);
    f->Timer1Timer(nullptr);
    EXPECT_TRUE(FormAlarm->Alarm().FRinging);
    return f;
  }
  // Runs an xdotool command line to its end while this program keeps answering the server.
  static void Xdotool(const std::string& Commands)
  {
    pid_t p = TestSpawn({"sh", "-c", "xdotool " + Commands});
    int status = -1;
    ASSERT_TRUE(TestWaitUntil([&] { return waitpid(p, &status, WNOHANG) == p; }, [] { Settle(1); }, 20000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Commands;
  }
  // A clock of type Type at (Left, Top) on top of other windows, shown.
  TForm1* Show(int Type)
  {
    std::ofstream(Ini()) << "[Options]\nLeft=" << kLeft << "\nTop=" << kTop << "\nType=" << Type << "\n";
    TForm1* f = Start();
    f->Show();
    Settle(15);
    return f;
  }
  TPoint Origin() { return FForm->ClientToScreen(Point(0, 0)); }

  // The clock program itself in a program folder of its own (its settings live beside it), up
  // once its window shows at At; Env is set for it besides the test's own environment.
  void StartProgram(TPoint At, const std::vector<std::pair<std::string, std::string>>& Env = {})
  {
    namespace fs = std::filesystem;
    // A link, where the file system allows one, spares copying the sanitised program each time.
    std::error_code linked;
    fs::remove(FDir + "tivorra", linked);
    fs::create_hard_link(TIVORRA_EXE, FDir + "tivorra", linked);
    if (linked) fs::copy_file(TIVORRA_EXE, FDir + "tivorra", fs::copy_options::overwrite_existing);
    for (const char* sub : {"language", "alarm"})
      if (!fs::exists(FDir + sub))
        fs::create_directory_symlink(std::string(IE_TEST_DATA) + "/../app/assets/" + sub, FDir + sub);
    // Sanitised builds: the libraries' own caches are not the program's leaks (as in this test).
    const std::string suppressions = FDir + "lsan.supp";
    std::ofstream(suppressions) << "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libQt6DBus.so\n";
    std::vector<std::pair<std::string, std::string>> env = {{"PULSE_SERVER", "unix:/nonexistent"},
                                                            {"PULSE_NO_AUTOSPAWN", "1"},
                                                            {"LSAN_OPTIONS", "suppressions=" + suppressions}};
    env.insert(env.end(), Env.begin(), Env.end());
    FProgram = TestSpawn({FDir + "tivorra"}, env);
    std::string seen;
    ASSERT_TRUE(TestWaitUntil(
        [&] {
          const TRect r = ProgramWindow(&seen);
          return r.Left == At.X && r.Top == At.Y;
        },
        [] { Settle(1); }, 20000))
        << seen;
  }
  // Ends the program as the session does; it exits cleanly, having saved its settings.
  void EndProgram()
  {
    kill(FProgram, SIGTERM);
    int status = -1;
    ASSERT_TRUE(TestWaitUntil([&] { return waitpid(FProgram, &status, WNOHANG) == FProgram; }, {}, 20000));
    FProgram = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Where the X server has the client area of window Id (left, top, right, bottom).
  static TRect ClientGeometry(const std::string& Id, std::string* Seen = nullptr)
  {
    const std::string info = Output("xwininfo -id " + Id);
    if (Seen) *Seen = info;
    auto field = [&](const std::string& Name) {
      const size_t p = info.find(Name + ":");
      return p == std::string::npos ? -1 : std::atoi(info.c_str() + p + Name.size() + 1);
    };
    const int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    return Rect(x, y, x + field("Width"), y + field("Height"));
  }
  // The program's main window (its caption is "ag"; stay on top makes a new window of it).
  TRect ProgramWindow(std::string* Seen = nullptr)
  {
    const std::string ids =
        Output("xdotool search --onlyvisible --pid " + std::to_string(FProgram) + " --name '^ag$'");
    if (ids.empty() || !std::isdigit(static_cast<unsigned char>(ids[0]))) {
      if (Seen) *Seen = ids;
      return Rect(-1, -1, -1, -1);
    }
    return ClientGeometry(ids.substr(0, ids.find('\n')), Seen);
  }
  // Whether the program's window is (still, or again after a moment) at At.
  testing::AssertionResult StaysAt(TPoint At, const char* After)
  {

    TRect r{};
    TestWaitUntil(
        [&] {
          r = ProgramWindow();
          return r.Left == At.X && r.Top == At.Y;
        },
        [] { Settle(1); }, 15000);
    if (r.Left == At.X && r.Top == At.Y) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "after " << After << " the window is at " << r.Left << "," << r.Top;
  }
  // Opens the program's menu with a right click on its window and types Keys into it.
  void Menu(const std::string& Keys)
  {
    const TRect r = ProgramWindow();
    ASSERT_GE(r.Left, 0);
    const std::string windows = "xdotool search --onlyvisible --pid " + std::to_string(FProgram);
    const auto shown = [&] {
      const std::string ids = Output(windows);
      return std::count(ids.begin(), ids.end(), '\n');
    };
    const auto before = shown();
    // (A move waited for stays waiting when the pointer is there already.)
    ASSERT_NO_FATAL_FAILURE(Xdotool("mousemove " + std::to_string(r.Left + 20) + " " +
                                    std::to_string(r.Top + 20) + " sleep 0.2 click 3"));
    // The keys go to the menu once it shows: it then holds the keyboard, and each key reaches
    // the menu open at the time (a submenu opens as its key is handled).
    ASSERT_TRUE(TestWaitUntil([&] { return shown() > before; }, [] { Settle(1); }, 15000))
        << "the menu did not open";
    Xdotool("sleep 0.1 key --delay 50 " + Keys + " sleep 0.8");
  }

  static constexpr int kLeft = 40, kTop = 30;
  pid_t FWm = -1, FProgram = -1;
  std::unique_ptr<QWidget> FBackdrop, FCover;
};

TEST_F(ClockWm, TheWindowIsCutToItsShapeAtEachZoom)
{
  // Side and read-out height (with the date line) at each zoom; 200 % comes after 60 %.
  const struct
  {
    int Zoom, Side, Readout;
  } zooms[] = {{60, 76, 42}, {100, 128, 72}, {200, 256, 144}};
  for (int type : {0, 1, 2}) {
    TForm1* f = Show(type);
    for (const auto& z : zooms) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", zoom " << z.Zoom);
      FormOptions->TrackBarZoom->SetPosition(z.Zoom);
      Settle();
      const TReference ref{type, z.Side, z.Readout};
      EXPECT_EQ(f->ClientWidth(), z.Side);
      EXPECT_EQ(f->ClientHeight(), ref.Height());
      std::string where;
      EXPECT_EQ(ScreenMismatches([&] { return Origin(); }, ref, where), 0) << where;
    }
    Stop();
    Settle();
  }
}

TEST_F(ClockWm, StaysOnTopAndCarriesTheOpacity)
{
  TForm1* f = Show(2);
  EXPECT_NE(WindowProperty(f, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  const TPoint o = Origin();
  const TReference ref{2, 128, 72};

  // Another window raised over the clock stays below it.
  FCover = Panel(QColor(255, 0, 0), QRect(o.X - 20, o.Y - 20, 200, 260), false);
  FCover->raise();
  FCover->activateWindow();
  Settle();
  std::string where;
  EXPECT_EQ(ScreenMismatches([&] { return o; }, ref, where), 0) << where;

  // Without "Stay On Top" it goes under; with it again it comes back over, still shaped.
  FormOptions->CheckBoxOnTop->SetChecked(false);
  Settle();
  EXPECT_FALSE(f->FOnTop);
  EXPECT_EQ(WindowProperty(f, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  FCover->raise();
  FCover->activateWindow();
  Settle();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  TShot under = Grab();
  while (!(Covered(under.At(o.X + 64, o.Y + 64)) && Covered(under.At(o.X + 64, o.Y + 160))) &&
         std::chrono::steady_clock::now() < end) {
    Settle(3);
    under = Grab();
  }
  EXPECT_TRUE(Covered(under.At(o.X + 64, o.Y + 64)));
  EXPECT_TRUE(Covered(under.At(o.X + 64, o.Y + 160)));
  FormOptions->CheckBoxOnTop->SetChecked(true);
  Settle(15);
  EXPECT_NE(WindowProperty(f, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  EXPECT_EQ(ScreenMismatches([&] { return Origin(); }, ref, where), 0) << where;

  // The opacity reaches the window manager as _NET_WM_WINDOW_OPACITY (0..0xFFFFFFFF; Qt sends
  // it with the next batch of requests); back at 255 through 0 the window is opaque again.
  auto opacity = [&](const std::string& Want) {
    std::string got;
    TestWaitUntil(
        [&] { return (got = WindowProperty(f, "_NET_WM_WINDOW_OPACITY")).find(Want) != std::string::npos; },
        [] { Settle(1); }, 15000);
    return got;
  };
  FormOptions->TBOpacity->SetPosition(100);
  const std::string translucent = "= " + std::to_string(std::llround(100 / 255.0 * 0xFFFFFFFFLL)) + "\n";
  EXPECT_NE(opacity(translucent).find(translucent), std::string::npos);
  EXPECT_EQ(FormOptions->EditOpacity->Text(), "100");
  FormOptions->TBOpacity->SetPosition(0);
  EXPECT_NE(opacity("= 0\n").find("= 0\n"), std::string::npos);
  FormOptions->TBOpacity->SetPosition(255);
  EXPECT_NE(opacity("= 4294967295\n").find("= 4294967295\n"), std::string::npos);
  EXPECT_EQ(f->FOpacity, 255);
}

TEST_F(ClockWm, TheLeftButtonDragsTheClockAndSilencesTheAlarm)
{
  TForm1* f = ShowRinging();
  const TPoint o = Origin();

  const std::string from = std::to_string(o.X + 64) + " " + std::to_string(o.Y + 64);
  const std::string mid = std::to_string(o.X + 104) + " " + std::to_string(o.Y + 84);
  const std::string to = std::to_string(o.X + 164) + " " + std::to_string(o.Y + 114);
  Xdotool("mousemove --sync " + from + " sleep 0.2 mousedown 1 sleep 0.3 mousemove --sync " + mid +
          " sleep 0.2 mousemove --sync " + to + " sleep 0.3 mouseup 1");
  Settle(15);
  TestWaitUntil(
      [&] { return Origin().X - o.X == 100 && Origin().Y - o.Y == 50 && !FormAlarm->Alarm().FRinging; },
      [] { Settle(1); }, 15000);

  const TPoint moved = Origin();
  EXPECT_EQ(moved.X - o.X, 100);
  EXPECT_EQ(moved.Y - o.Y, 50);
  EXPECT_FALSE(FormAlarm->Alarm().FRinging);
  // The screen agrees: the window's shape at its new place, the backdrop where it was.
  std::string where;
  EXPECT_EQ(ScreenMismatches([&] { return moved; }, TReference{2, 128, 72}, where), 0) << where;
  const TShot shot = Grab();
  ASSERT_EQ(shot.W, 800);
  EXPECT_TRUE(Backdrop(shot.At(o.X + 10, o.Y + 10)));
  // Where the window now is is written back as its position.
  EXPECT_EQ(f->Left(), moved.X);
  EXPECT_EQ(f->Top(), moved.Y);
}

// A place saved on a larger screen, and a window that grows by the zoom or the type, keep the
// whole clock on the screen (800 x 600), seen by the X server and on the screenshot.
TEST_F(ClockWm, TheClockStaysWhollyOnTheScreen)
{
  std::ofstream(Ini()) << "[Options]\nLeft=5000\nTop=-400\nType=2\n";
  TForm1* f = Start();
  f->Show();
  Settle(15);
  EXPECT_EQ(f->Left(), 800 - 128);
  EXPECT_EQ(f->Top(), 0);
  Stop();
  Settle();

  // The read-out alone, near the bottom-right corner, then zoomed and given its dial.
  std::ofstream(Ini()) << "[Options]\nLeft=660\nTop=520\nType=1\n";
  f = Start();
  f->Show();
  Settle(15);
  ASSERT_EQ(f->Left(), 660);
  ASSERT_EQ(f->Top(), 520);
  FormOptions->TrackBarZoom->SetPosition(200);
  // The grown window's move back goes through the window manager: on a loaded machine it can
  // take longer than a fixed pause, so wait for it (bounded).
  TestWaitUntil([&] { return f->Left() + 256 <= 800 && f->Top() + 144 <= 600; }, [] { Settle(1); }, 10000);
  EXPECT_LE(f->Left() + 256, 800);
  EXPECT_LE(f->Top() + 144, 600);
  f->PMTypeBothClick(nullptr);
  TestWaitUntil(
      [&] {
        const TPoint p = Origin();
        return p.X >= 0 && p.Y >= 0 && p.X + 256 <= 800 && p.Y + 400 <= 600;
      },
      [] { Settle(1); }, 10000);
  const TPoint o = Origin();
  EXPECT_GE(o.X, 0);
  EXPECT_GE(o.Y, 0);
  EXPECT_LE(o.X + 256, 800);
  EXPECT_LE(o.Y + 400, 600);
}

// The colour dialog opened from the Options dialog (which stays on top) is stacked above it,
// where the user can reach it.
TEST_F(ClockWm, TheColourDialogComesUpOverTheOptions)
{
  TForm1* f = Show(2);
  std::string options, colour;
  long optionsAt = -1, colourAt = -1;
  QTimer::singleShot(300, [&] {
    QTimer::singleShot(800, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QColorDialog*>(w); d && d->isVisible()) {
          Settle(10);
          colourAt = StackPlace(colour = std::to_string(d->winId()));
          optionsAt = StackPlace(options = std::to_string(FormOptions->Widget()->winId()));
          d->reject();
        }
    });
    FormOptions->ImageArrowsColorMouseDown(nullptr);
    FormOptions->ButtonOkClick(nullptr);
  });
  f->PMOptionsClick(nullptr);
  ASSERT_FALSE(colour.empty()) << "no colour dialog was shown";
  ASSERT_GE(optionsAt, 0);
  EXPECT_GT(colourAt, optionsAt);
}

// The clock stays on top of other windows, but not of its own dialogs: the alarm dialog opened
// over the clock is stacked above it.
TEST_F(ClockWm, TheClocksDialogsComeUpOverTheClock)
{
  std::ofstream(Ini()) << "[Options]\nLeft=300\nTop=180\nType=2\n";
  TForm1* f = Start();
  f->Show();
  Settle(15);
  for (TForm* d : std::initializer_list<TForm*>{FormAlarm, AboutBox}) {
    SCOPED_TRACE(d->Caption());
    d->Show();
    Settle(15);
    const long clockAt = StackPlace(std::to_string(f->Widget()->winId()));
    ASSERT_GE(clockAt, 0);
    EXPECT_GT(StackPlace(std::to_string(d->Widget()->winId())), clockAt);
    d->Hide();
  }
}

// The report of a sound that cannot be played, shown while the clock rings (and so comes to the
// front each tick) at the screen's centre, is stacked over the clock, about the screen's centre
// and whole (a message box sizes itself only as it is shown).
TEST_F(ClockWm, TheReportOfABrokenSoundComesUpOverTheRingingClock)
{
  std::ofstream(Ini()) << "[Options]\nLeft=336\nTop=200\nType=2\n";
  TForm1* f = Start();
  f->Show();
  Settle(15);
  f->FPlaySound = true;
  f->FSoundFile = FDir + "missing.mp3";
  f->FAlarmOn = true;
  f->FCountdown = true;
  FormAlarm->Alarm().StartCount(0);
  Application->OnException = [](TObject*, const std::exception& E) { ShowMessage(E.what()); };
  long boxAt = -2, clockAt = -2;
  QRect box;
  QTimer::singleShot(2500, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible()) {
        boxAt = StackPlace(std::to_string(m->winId()));
        clockAt = StackPlace(std::to_string(f->Widget()->winId()));
        box = m->frameGeometry();
        m->accept();
      }
  });
  TestWaitUntil([&] { return boxAt != -2; }, [] { Settle(1); }, 8000);
  Application->OnException = nullptr;
  ASSERT_NE(boxAt, -2) << "no message was shown";
  EXPECT_TRUE(FormAlarm->Alarm().FRinging);
  EXPECT_GT(boxAt, clockAt);
  EXPECT_TRUE(QRect(0, 0, 800, 600).contains(box)) << box.x() << "," << box.y();
  EXPECT_TRUE(box.contains(400, 300)) << box.x() << "," << box.y();
}

// The dialogs have fixed frames: the window manager is asked to resize each one and it keeps
// its size (a resized or maximised dialog was a large empty window with its controls in a corner).
TEST_F(ClockWm, TheDialogsKeepTheirSize)
{
  ASSERT_NO_FATAL_FAILURE(StartWindowManager(""));
  Show(2);
  for (TForm* d : std::initializer_list<TForm*>{FormOptions, FormAlarm, FormCalendar, AboutBox}) {
    SCOPED_TRACE(d->Caption());
    d->Show();
    Settle(15);
    const QSize before = d->Widget()->size();
    const std::string id = std::to_string(d->Widget()->winId());
    Output("xdotool windowsize " + id + " 900 580");
    Settle(15);
    EXPECT_EQ(d->Widget()->width(), before.width());
    EXPECT_EQ(d->Widget()->height(), before.height());
    EXPECT_NE(Output("xwininfo -id " + id).find("Width: " + std::to_string(before.width()) + "\n"),
              std::string::npos);
    EXPECT_EQ(WindowPropertyOf(id, "_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION_RESIZE"),
              std::string::npos);
    d->Hide();
  }
}

// A click as quick as a touchpad's tap, over before its press is handled, silences the alarm
// and moves nothing: the window does not follow the pointer afterwards.
TEST_F(ClockWm, AQuickClickDoesNotStartAMove)
{
  ShowRinging();
  const TPoint o = Origin();
  const std::string at = std::to_string(o.X + 64) + " " + std::to_string(o.Y + 64);
  const std::string away = std::to_string(o.X + 300) + " " + std::to_string(o.Y + 200);
  Xdotool("mousemove --sync " + at + " click 1");
  Settle(10);
  Xdotool("mousemove --sync " + away + " sleep 0.3");
  Settle(10);
  EXPECT_FALSE(FormAlarm->Alarm().FRinging);
  EXPECT_EQ(Origin().X, o.X);
  EXPECT_EQ(Origin().Y, o.Y);
}

// The program itself, under the window manager's settings as a desktop has them (frames keep
// their border): the place its settings gave is where it shows, and what it saves when the
// session ends it. The window manager tells the toolkit a wrong place while it places a newly
// mapped window; only the running program's loop meets that moment.
TEST_F(ClockWm, TheProgramSavesThePlaceItIsShownAtWhenTheSessionEndsIt)
{
  ASSERT_NO_FATAL_FAILURE(StartWindowManager(""));
  for (TPoint at : {Point(600, 380), Point(300, 200)}) {
    SCOPED_TRACE(testing::Message() << at.X << "," << at.Y);
    std::ofstream(Ini()) << "[Options]\nLeft=" << at.X << "\nTop=" << at.Y << "\nType=2\n";
    ASSERT_NO_FATAL_FAILURE(StartProgram(at));
    Settle(10);
    ASSERT_NO_FATAL_FAILURE(EndProgram());
    const std::string saved = TestReadFile(Ini());
    EXPECT_NE(saved.find("\nLeft=" + std::to_string(at.X) + "\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nTop=" + std::to_string(at.Y) + "\n"), std::string::npos) << saved;
  }
}

// The program used by hand: it stays where it was placed through each change of type, "Show
// Date", zoom and "Stay On Top" (the window jumped to the screen's corner, and that place was
// saved), and a drag takes it where the pointer goes (it leapt by its own distance from the
// corner, off the screen). Menus are worked with the keyboard, the Options dialog with the mouse;
// the X server says where the window is after each step. Like a user, the test waits a moment
// after the start: the window manager's wrong report comes after the window first shows.
TEST_F(ClockWm, TheProgramStaysWhereItWasPlacedThroughItsMenuAndOptions)
{
  ASSERT_NO_FATAL_FAILURE(StartWindowManager(""));
  // Where the Options dialog keeps its controls: the test's own copy of the clock has them.
  Start();
  const auto middleOf = [](TControl* C, int X) { return Point(C->Left() + X, C->Top() + C->Height() / 2); };
  const TPoint onTop = middleOf(FormOptions->CheckBoxOnTop, 8), ok = middleOf(FormOptions->ButtonOk, 40);
  const TControl* zoom = FormOptions->TrackBarZoom;
  const int zoomLeft = zoom->Left() + 10, zoomRight = zoom->Left() + zoom->Width() - 10;
  const int zoomY = zoom->Top() + zoom->Height() / 2;
  Stop();

  const TPoint place = Point(600, 380);
  std::ofstream(Ini()) << "[Options]\nLeft=600\nTop=380\nType=2\n";
  ASSERT_NO_FATAL_FAILURE(StartProgram(place));
  Settle(60);
  // Down opens the first item ("Clock Type"), Right its submenu at "Analog".
  const struct
  {
    const char* What;
    const char* Keys;
  } menu[] = {{"Digital", "Down Right Down Return"},
              {"Analog", "Down Right Return"},
              {"Both", "Down Right Down Down Return"},
              {"Show Date off", "Down Down Down Down Return"},
              {"Show Date on", "Down Down Down Down Return"}};
  for (const auto& m : menu) {
    ASSERT_NO_FATAL_FAILURE(Menu(m.Keys));
    EXPECT_TRUE(StaysAt(place, m.What));
  }

  ASSERT_NO_FATAL_FAILURE(Menu("Down Down Down Down Down Down Down Return")); // Options
  std::string options;
  ASSERT_TRUE(TestWaitUntil(
      [&] { return !(options = Output("xdotool search --onlyvisible --name '^Options$'")).empty(); },
      [] { Settle(1); }, 10000));
  const TRect dialog = ClientGeometry(options.substr(0, options.find('\n')));
  auto click = [&](TPoint P) {
    Xdotool("mousemove " + std::to_string(dialog.Left + P.X) + " " + std::to_string(dialog.Top + P.Y) +
            " sleep 0.2 mousedown 1 sleep 0.1 mouseup 1 sleep 0.3");
  };
  // A click on the slider's track pages the zoom towards it: up, down, and up again.
  for (int x : {zoomRight, zoomRight, zoomLeft, zoomLeft, zoomLeft, zoomRight}) {
    click(Point(x, zoomY));
    EXPECT_TRUE(StaysAt(place, "zoom"));
  }
  for (const char* what : {"Stay On Top off", "Stay On Top on"}) {
    click(onTop);
    EXPECT_TRUE(StaysAt(place, what));
  }
  click(ok);
  ASSERT_NO_FATAL_FAILURE(EndProgram());
  EXPECT_NE(TestReadFile(Ini()).find("\nLeft=600\nTop=380\n"), std::string::npos) << TestReadFile(Ini());

  // Started afresh, and dragged.
  std::ofstream(Ini()) << "[Options]\nLeft=600\nTop=380\nType=2\n";
  ASSERT_NO_FATAL_FAILURE(StartProgram(place));
  Settle(60);
  Xdotool("mousemove --sync 664 444 sleep 0.2 mousedown 1 sleep 0.3 mousemove --sync 614 414 sleep 0.2 "
          "mousemove --sync 364 264 sleep 0.3 mouseup 1");
  EXPECT_TRUE(StaysAt(Point(300, 200), "dragged"));
  ASSERT_NO_FATAL_FAILURE(EndProgram());
  EXPECT_NE(TestReadFile(Ini()).find("\nLeft=300\nTop=200\n"), std::string::npos) << TestReadFile(Ini());
}

// Ended as timeout and systemd end a program, SIGTERM and at once SIGHUP, just after its user
// chose from its menu: the choice is in the file every time, and the program ends in order.
// (Whether the second signal comes before the end begins or during it is a matter of timing;
// ApplicationEnd.ASecondSignalDuringTheEndDoesNotCutTheSavingShort holds the end to it.)
TEST_F(ClockWm, TwoEndSignalsAtOnceLoseNoSetting)
{
  ASSERT_NO_FATAL_FAILURE(StartWindowManager(""));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const bool digital = round % 2 == 0;
    std::ofstream(Ini()) << "[Options]\nLeft=300\nTop=200\nType=" << (digital ? 2 : 1) << "\n";
    ASSERT_NO_FATAL_FAILURE(StartProgram(Point(300, 200)));
    Settle(30);
    // Clock Type, then Digital (or Both).
    ASSERT_NO_FATAL_FAILURE(Menu(digital ? "Down Right Down Return" : "Down Right Down Down Return"));
    // The second signal at once, or a moment later, when the end is under way.
    kill(FProgram, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 10));
    kill(FProgram, SIGHUP);
    int status = -1;
    ASSERT_TRUE(TestWaitUntil([&] { return waitpid(FProgram, &status, WNOHANG) == FProgram; }, {}, 20000));
    FProgram = -1;
    // A second signal that comes once the end has saved ends the program as the system would.
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP))
        << status;
    const std::string saved = TestReadFile(Ini());
    EXPECT_NE(saved.find(digital ? "\nType=1\n" : "\nType=2\n"), std::string::npos) << saved;
  }
}

// Esc reaches the form before the control that has the focus: it closes each dialog of the
// clock (the calendar too), whichever of its controls has the focus, and ends the program from
// its dial.
TEST_F(ClockWm, EscClosesEachDialogAndEndsTheClock)
{
  Show(2);
  const struct
  {
    TForm* Dialog;
    TWinControl* Focus;
  } cases[] = {{FormAlarm, FormAlarm->ButtonOk},
               {FormAlarm, FormAlarm->CheckBoxAlarm},
               {AboutBox, AboutBox->OKButton},
               {FormOptions, FormOptions->CheckBoxOnTop},
               {FormCalendar, FormCalendar->MonthCalendar1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dialog->Caption());
    c.Dialog->Show();
    Settle(15);
    ASSERT_NO_FATAL_FAILURE(Xdotool("windowactivate --sync " + std::to_string(c.Dialog->Widget()->winId())));
    c.Focus->SetFocus();
    // The control, or the toolkit's widget inside it, has the focus once the window is active.
    ASSERT_TRUE(TestWaitUntil(
        [&] {
          QWidget* w = QApplication::focusWidget();
          return w && (w == c.Focus->Widget() || c.Focus->Widget()->isAncestorOf(w));
        },
        [] { Settle(1); }, 5000))
        << "active "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "none")
        << " focus "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
        << " " << Output("xdotool getactivewindow") << " dialog " << c.Dialog->Widget()->winId();
    ASSERT_NO_FATAL_FAILURE(Xdotool("key Escape"));
    EXPECT_TRUE(TestWaitUntil([&] { return !c.Dialog->Showing(); }, [] { Settle(1); }, 5000));
    c.Dialog->Hide();
  }
  Stop();

  ASSERT_NO_FATAL_FAILURE(StartWindowManager(""));
  std::ofstream(Ini()) << "[Options]\nLeft=300\nTop=200\nType=2\n";
  ASSERT_NO_FATAL_FAILURE(StartProgram(Point(300, 200)));
  Settle(30);
  const std::string ids =
      Output("xdotool search --onlyvisible --pid " + std::to_string(FProgram) + " --name '^ag$'");
  ASSERT_NO_FATAL_FAILURE(
      Xdotool("windowactivate --sync " + ids.substr(0, ids.find('\n')) + " sleep 0.3 key Escape"));
  int status = -1;
  ASSERT_TRUE(TestWaitUntil([&] { return waitpid(FProgram, &status, WNOHANG) == FProgram; },
                            [] { Settle(1); }, 20000))
      << "Esc did not end the clock";
  FProgram = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Enter in a field of a clock dialog presses its OK once the field has taken what was typed
// (the count typed into the spin box is the one applied); Enter on a button presses that button.
TEST_F(ClockWm, EnterInAFieldPressesTheDialogsOk)
{
  TForm1* f = Show(2);
  f->FAlarmOn = true; // the dialog shows its count and period enabled
  const struct
  {
    TForm* Dialog;
    TWinControl* Focus;
    const char* Keys;
  } cases[] = {{FormAlarm, FormAlarm->CheckBoxAlarm, "Return"},
               {FormAlarm, FormAlarm->CSpinEditTime, "ctrl+a 7 Return"},
               {FormAlarm, FormAlarm->ComboBoxPeriod, "KP_Enter"},
               {FormOptions, FormOptions->CheckBoxOnTop, "Return"},
               {AboutBox, AboutBox->OKButton, "Return"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dialog->Caption() + " " + c.Keys);
    c.Dialog->SetModalResult(mrNone);
    c.Dialog->Show();
    Settle(15);
    ASSERT_NO_FATAL_FAILURE(Xdotool("windowactivate --sync " + std::to_string(c.Dialog->Widget()->winId())));
    c.Focus->SetFocus();
    ASSERT_TRUE(TestWaitUntil(
        [&] {
          QWidget* w = QApplication::focusWidget();
          return w && (w == c.Focus->Widget() || c.Focus->Widget()->isAncestorOf(w));
        },
        [] { Settle(1); }, 5000));
    ASSERT_NO_FATAL_FAILURE(Xdotool(std::string("key --delay 50 ") + c.Keys));
    // OK hands the dialog its result (a modal run ends on it).
    EXPECT_TRUE(TestWaitUntil([&] { return c.Dialog->ModalResult() == mrOk; }, [] { Settle(1); }, 5000));
    c.Dialog->Hide();
  }
  // OK applied the dialog: armed, with the count typed.
  EXPECT_TRUE(f->FAlarmOn);
  EXPECT_EQ(f->FCountStart, 7);
}

// A dialog frame has no minimise, but openbox offers it on every frame: a minimised dialog
// comes straight back, rather than leave the clock held by a modal dialog nobody can see (the
// clock has no task bar entry to find it by). The dialog belongs to the clock's window.
TEST_F(ClockWm, AMinimisedDialogComesBackAndBelongsToTheClock)
{
  ASSERT_NO_FATAL_FAILURE(StartWindowManager(""));
  TForm1* f = Show(2);
  const std::string clock = "0x" + QString::number(f->Widget()->winId(), 16).toStdString();
  for (TForm* d : std::initializer_list<TForm*>{FormAlarm, FormOptions}) {
    SCOPED_TRACE(d->Caption());
    d->Show();
    Settle(15);
    const std::string id = std::to_string(d->Widget()->winId());
    EXPECT_NE(WindowPropertyOf(id, "WM_TRANSIENT_FOR").find(clock), std::string::npos);
    Output("xdotool windowminimize " + id);
    EXPECT_TRUE(TestWaitUntil(
        [&] {
          return d->Widget()->isVisible() && !d->Widget()->isMinimized() &&
                 WindowPropertyOf(id, "WM_STATE").find("Normal") != std::string::npos;
        },
        [] { Settle(1); }, 5000))
        << WindowPropertyOf(id, "WM_STATE");
    d->Hide();
  }
}

// The calendar opens centred on the clock and wholly on the screen, wherever the clock is: in
// the middle, against the bottom-right corner (its first place) and the top-left one. It is as
// large as the month needs: at its first size of 260 x 200 the first day column was cut.
TEST_F(ClockWm, TheCalendarOpensOverTheClockOnTheScreen)
{
  ASSERT_NO_FATAL_FAILURE(StartWindowManager(""));
  // Expected places for a calendar W wide and 200 high (taller, it would move up by half the
  // difference where it is not against an edge).
  const struct
  {
    int Left, Top;
    std::function<int(int)> CalendarLeft;
    int CalendarTop;
  } cases[] = {{300, 200, [](int W) { return 300 - (W - 128) / 2; }, 200},
               {660, 392, [](int W) { return 800 - W; }, 392},
               {8, 6, [](int) { return 0; }, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Left << "," << c.Top);
    std::ofstream(Ini()) << "[Options]\nLeft=" << c.Left << "\nTop=" << c.Top << "\nType=2\n";
    TForm1* f = Start();
    f->Show();
    Settle(15);
    ASSERT_GE(FormCalendar->Width(), 260);
    ASSERT_EQ(FormCalendar->ClientHeight(), 200);
    ASSERT_EQ(f->ClientHeight(), 200);
    const int calendarLeft = c.CalendarLeft(FormCalendar->ClientWidth());
    f->PMCalendar->Click();
    Settle(15);
    TRect r{};
    const std::string id = std::to_string(FormCalendar->Widget()->winId());
    TestWaitUntil(
        [&] {
          r = ClientGeometry(id);
          return r.Left == calendarLeft && r.Top == c.CalendarTop;
        },
        [] { Settle(1); }, 15000);
    EXPECT_EQ(r.Left, calendarLeft);
    EXPECT_EQ(r.Top, c.CalendarTop);
    auto* month = FormCalendar->Widget()->findChild<QCalendarWidget*>();
    ASSERT_NE(month, nullptr);
    const QSize need = month->minimumSizeHint().expandedTo(month->sizeHint());
    EXPECT_GE(month->width(), need.width());
    EXPECT_GE(month->height(), need.height());
    EXPECT_LE(r.Right, 800);
    EXPECT_LE(r.Bottom, 600);
    FormCalendar->Hide();
    Stop();
  }
}

// A second start of the program opens no second clock over the first (both drew at the same
// place, and whichever ended last wrote its settings over the other's): it rings the running
// clock, which stays where it is, says so, and ends at once.
// QT_QPA_PLATFORM names the toolkit's fallback list, Wayland first, on a session whose Wayland
// socket is dead and whose X display lives: the toolkit runs the clock on X, so the clock starts.
TEST_F(ClockWm, AFallbackListStartsOnTheFirstDisplayThatAnswers)
{
  ASSERT_NO_FATAL_FAILURE(StartWindowManager(""));
  std::ofstream(Ini()) << "[Options]\nLeft=300\nTop=200\nType=2\n";
  const std::string runtime = FDir + "dead-runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(StartProgram(Point(300, 200), {{"QT_QPA_PLATFORM", "wayland;xcb"},
                                                         {"WAYLAND_DISPLAY", "wayland-7391"},
                                                         {"XDG_RUNTIME_DIR", runtime}}));
  ASSERT_NO_FATAL_FAILURE(EndProgram());
}

TEST_F(ClockWm, ASecondStartBringsTheRunningClockForwardAndEnds)
{
  ASSERT_NO_FATAL_FAILURE(StartWindowManager(""));
  std::ofstream(Ini()) << "[Options]\nLeft=300\nTop=200\nType=2\n";
  ASSERT_NO_FATAL_FAILURE(StartProgram(Point(300, 200)));
  Settle(10);

  const std::string err = FDir + "second.err";
  const pid_t second = TestSpawn({"sh", "-c", "exec '" + FDir + "tivorra' 2>'" + err + "'"},
                                 {{"PULSE_SERVER", "unix:/nonexistent"}, {"PULSE_NO_AUTOSPAWN", "1"}});
  int status = -1;
  ASSERT_TRUE(
      TestWaitUntil([&] { return waitpid(second, &status, WNOHANG) == second; }, [] { Settle(1); }, 20000))
      << "the second start kept running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(TestReadFile(err).find("already running"), std::string::npos) << TestReadFile(err);
  EXPECT_TRUE(StaysAt(Point(300, 200), "a second start"));
  // One clock on the screen, the first one.
  const std::string all = Output("xdotool search --onlyvisible --name '^ag$'");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
  ASSERT_NO_FATAL_FAILURE(EndProgram());
}

// The clock's window: its shape at two zooms, translucency and zoom through the settings file,
// stay on top, dragging with the left button, the start-at-login entry, and the tray icon.
#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QWidget>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/alarm.h"
#include "app/sttricon.h"
#include "clock_fixture.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/inifiles.h"
#include "platform/system/autostart.h"
#include "platform/ui/menus.h"

namespace {
struct ShapeCase
{
  int Zoom, Type, Width, Height;
  std::vector<QPoint> Inside, Outside;
};

void WriteSettings(const std::string& Path, const std::string& Body)
{
  std::ofstream(Path) << "[Options]\n" << Body;
}
} // namespace

TEST_F(ClockTest, ShapesCutTheWindowAtEachZoom)
{
  // 100 %: dial 128 (circle of diameter 129), read-out 72 with the date; 150 %: 192 and 108.
  const ShapeCase cases[] = {
      {100, 0, 128, 128, {{64, 64}, {2, 64}, {64, 125}}, {{2, 2}, {125, 2}, {125, 125}}},
      {100, 1, 128, 72, {{0, 0}, {127, 0}, {127, 71}, {64, 36}}, {}},
      {100, 2, 128, 200, {{64, 64}, {0, 130}, {127, 199}}, {{2, 2}, {125, 125}}},
      {150, 0, 192, 192, {{96, 96}, {3, 96}, {96, 189}}, {{3, 3}, {188, 3}, {188, 188}}},
      {150, 1, 192, 108, {{0, 0}, {191, 107}}, {}},
      {150, 2, 192, 300, {{96, 96}, {0, 193}, {191, 299}}, {{3, 3}, {188, 188}}},
  };
  for (const ShapeCase& c : cases) {
    WriteSettings(Ini(), "Type=" + std::to_string(c.Type) + "\n");
    TForm1* f = Start();
    f->ZoomChange(c.Zoom);
    SCOPED_TRACE(testing::Message() << "zoom " << c.Zoom << ", type " << c.Type);
    EXPECT_EQ(f->ClientWidth(), c.Width);
    EXPECT_EQ(f->ClientHeight(), c.Height);
    QRegion mask = f->Widget()->mask();
    for (QPoint p : c.Inside)
      EXPECT_TRUE(mask.contains(p)) << p.x() << "," << p.y();
    for (QPoint p : c.Outside)
      EXPECT_FALSE(mask.contains(p)) << p.x() << "," << p.y();
    if (c.Type == 1) {
      EXPECT_EQ(mask, QRegion(0, 0, c.Width, c.Height));
    }
    Stop();
  }
}

TEST_F(ClockTest, ReadoutImageFollowsTheViewAcrossZoomsAndTypes)
{
  // "Both" at 60 %, then digital only at 200 %: the read-out's image must cover its view.
  TForm1* f = Start();
  f->ZoomChange(60);
  EXPECT_EQ(f->ImageDigital->GetIEBitmap()->GetHeight(), 42);
  f->PMTypeDigitalClick(nullptr);
  f->ZoomChange(200);
  EXPECT_EQ(f->ImageDigital->Height(), 144);
  EXPECT_EQ(f->ImageDigital->GetIEBitmap()->GetWidth(), 256);
  EXPECT_EQ(f->ImageDigital->GetIEBitmap()->GetHeight(), 144);
  EXPECT_EQ(f->Widget()->mask().boundingRect(), QRect(0, 0, 256, 144));
  f->ZoomChange(1000); // out of range: held at 200
  EXPECT_EQ(f->FZoom, 200);
}

TEST_F(ClockTest, OpacityAndZoomApplyAndRoundTrip)
{
  WriteSettings(Ini(), "Opacity=100\nzoom=150\nClientWidth=192\n");
  TForm1* f = Start();
  EXPECT_EQ(f->AlphaBlendValue(), 100);
  EXPECT_NEAR(f->Widget()->windowOpacity(), 100 / 255.0, 0.01);
  EXPECT_EQ(f->ClientWidth(), 192);
  EXPECT_EQ(f->ClientHeight(), 192 + 108);
  EXPECT_EQ(f->ImageAnalog->Width(), 192);

  f->ZoomChange(60);
  EXPECT_EQ(f->ClientWidth(), 76);
  EXPECT_EQ(f->ClientHeight(), 76 + 42);
  EXPECT_EQ(f->ImageAnalog->Width(), 76);
  f->FOpacity = 200;
  f->Opacity(200);
  Stop();

  TIniFile ini(Ini());
  EXPECT_EQ(ini.ReadString("Options", "zoom", ""), "60");
  EXPECT_EQ(ini.ReadString("Options", "ClientWidth", ""), "76");
  EXPECT_EQ(ini.ReadString("Options", "Opacity", ""), "200");
  f = Start();
  EXPECT_EQ(f->FZoom, 60);
  EXPECT_EQ(f->ClientWidth(), 76);
  // Start-up takes the read-out's height from its 48-pixel view, the zoom change from the
  // whole-percent base: they may differ by a pixel.
  EXPECT_NEAR(f->ClientHeight(), 76 + 42, 1);
  EXPECT_EQ(f->AlphaBlendValue(), 200);
}

TEST_F(ClockTest, StayOnTopKeepsShapeAndTranslucency)
{
  WriteSettings(Ini(), "Opacity=120\n");
  TForm1* f = Start();
  EXPECT_TRUE(f->Widget()->windowFlags() & Qt::WindowStaysOnTopHint);
  QRegion before = f->Widget()->mask();
  f->SetOnTop(false);
  EXPECT_FALSE(f->FOnTop);
  EXPECT_FALSE(f->Widget()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(f->Widget()->mask(), before);
  EXPECT_NEAR(f->Widget()->windowOpacity(), 120 / 255.0, 0.01);
  f->SetOnTop(true);
  EXPECT_TRUE(f->Widget()->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(ClockTest, LeftButtonDragsTheWindow)
{
  TForm1* f = Start();
  f->Show();
  f->SetBounds(300, 200, f->Width(), f->Height());
  auto move = [&](QPoint Global, Qt::MouseButtons Buttons, QEvent::Type T = QEvent::MouseMove) {
    QMouseEvent e(T, QPointF(5, 5), QPointF(Global), T == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  Buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(f->ImageAnalog->Widget(), &e);
  };
  // A ringing alarm: the right button neither drags nor silences it, the left one does both.
  f->FAlarmOn = true;
  FormAlarm->Alarm().StartCount(0);
  f->Timer1Timer(nullptr);
  ASSERT_TRUE(FormAlarm->Alarm().FRinging);
  QCursor::setPos(350, 250);
  f->ImageAnalogMouseDown(f->ImageAnalog, mbRight, 0, 50, 50);
  move({400, 300}, Qt::LeftButton);
  EXPECT_EQ(f->Left(), 300);
  EXPECT_TRUE(FormAlarm->Alarm().FRinging);

  QCursor::setPos(350, 250);
  f->ImageDigitalMouseDown(f->ImageDigital, mbLeft, ssLeft, 50, 10);
  move({390, 230}, Qt::LeftButton);
  EXPECT_EQ(f->Left(), 340);
  EXPECT_EQ(f->Top(), 180);
  EXPECT_FALSE(FormAlarm->Alarm().FRinging);
  move({400, 240}, Qt::NoButton, QEvent::MouseButtonRelease);
  move({500, 500}, Qt::LeftButton);
  EXPECT_EQ(f->Left(), 340); // the drag ended with the button
  Stop();
  EXPECT_EQ(TIniFile(Ini()).ReadInteger("Options", "Left", 0), 340);
}

TEST_F(ClockTest, StartAtLoginWritesAndRemovesTheEntry)
{
  TForm1* f = Start();
  const std::string path = AutostartEntryPath("ag");
  ASSERT_EQ(path, std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/ag.desktop");
  f->SetAutoStart(true);
  EXPECT_TRUE(f->FAutoStart);
  EXPECT_EQ(QueryAutostartEntry("ag"), FDir + "tivorra");
  EXPECT_EQ(std::system(("desktop-file-validate '" + path + "'").c_str()), 0);
  f->SetAutoStart(false);
  EXPECT_FALSE(f->FAutoStart);
  EXPECT_FALSE(std::filesystem::exists(path));
  f->SetAutoStart(false); // nothing to remove: no failure

  // A folder that cannot be made: the failure is raised and the choice is not stored.
  namespace fs = std::filesystem;
  const std::string folder = fs::path(path).parent_path();
  fs::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  EXPECT_THROW(f->SetAutoStart(true), EInOutError);
  EXPECT_FALSE(f->FAutoStart);
  fs::remove(folder);
}

TEST_F(ClockTest, TrayIconCarriesTheMenuAndBringsTheClockBack)
{
  TPlatformTrayIcon::OverrideAvailable(1);
  TForm1* f = Start();
  EXPECT_EQ(f->StTrayIcon1->ShellTip(), "ag");
  EXPECT_EQ(f->StTrayIcon1->PopupMenu(), f->PM1);
  f->Show();

  // Minimise hides to the icon; a left click brings the clock back; a double click does not.
  TMessage min{WM_SYSCOMMAND, SC_MINIMIZE, 0, 0};
  EXPECT_TRUE(f->StTrayIcon1->AppWndProc(min));
  EXPECT_FALSE(f->Widget()->isVisible());
  TMessage dbl{WM_TRAYICON, 2, WM_LBUTTONDBLCLK, 0};
  f->StTrayIcon1->WndProc(dbl);
  EXPECT_FALSE(f->Widget()->isVisible());
  TMessage click{WM_TRAYICON, 2, WM_LBUTTONDOWN, 0};
  f->StTrayIcon1->WndProc(click);
  EXPECT_TRUE(f->Widget()->isVisible());

  // The icon's menu is the clock's own, and it still opens on the clock afterwards.
  TMessage right{WM_TRAYICON, 2, WM_RBUTTONDOWN, 0};
  f->StTrayIcon1->WndProc(right);
  EXPECT_NE(f->PM1->ShownMenu(), nullptr);
  EXPECT_TRUE(f->PM1->AutoPopup);
}

TEST_F(ClockTest, AClockThatFirstAppearsMinimisedGoesToTheTrayAndComesBack)
{
  for (int host : {1, 0}) {
    SCOPED_TRACE(host);
    TPlatformTrayIcon::OverrideAvailable(host);
    TForm1* f = Start();
    MinimizeWindow(f);
    f->Show();
    for (int i = 0; i < 5; ++i)
      QCoreApplication::processEvents();
    // With a host it waits behind the icon; without one it stays on the screen, unminimised,
    // since the borderless clock has no task-bar entry to come back from.
    EXPECT_EQ(f->Widget()->isVisible(), host == 0);
    EXPECT_EQ(IsWindowMinimized(f), host == 1);
    TMessage click{WM_TRAYICON, 2, WM_LBUTTONDOWN, 0};
    f->StTrayIcon1->WndProc(click);
    EXPECT_TRUE(f->Widget()->isVisible());
    EXPECT_FALSE(IsWindowMinimized(f));
  }
}

TEST_F(ClockTest, WithoutATrayHostTheClockStaysOnScreen)
{
  TForm1* f = Start(); // the fixture says no tray host
  f->Show();
  for (intptr_t cmd : {SC_MINIMIZE, SC_CLOSE}) {
    TMessage m{WM_SYSCOMMAND, cmd, 0, 0};
    EXPECT_TRUE(f->StTrayIcon1->AppWndProc(m));
    EXPECT_TRUE(f->Widget()->isVisible());
    EXPECT_FALSE(f->Widget()->windowState() & Qt::WindowMinimized);
  }
}

// Both clock views draw their pictures through the bilinear zoom filter: black and white noise
// shown at 60 % comes out mostly in between, where point sampling gives only black and white
// (the dial's numerals were unreadable). The dial's noise is its background file; the
// read-out's is put into its image.
TEST_F(ClockTest, TheViewsDrawTheirPicturesFiltered)
{
  uint32_t seed = 12345;
  auto noise = [&] {
    seed = seed * 1664525 + 1013904223;
    return static_cast<uint8_t>((seed >> 31) ? 255 : 0);
  };
  // A 24-bit BMP of 304 x 304 noise (rows of 912 bytes, no padding).
  const std::string dial = FDir + "noise.bmp";
  {
    const int side = 304, row = side * 3, size = 54 + row * side;
    std::vector<uint8_t> f(static_cast<size_t>(size));
    auto put = [&](int At, uint32_t V, int N) {
      for (int i = 0; i < N; ++i)
        f[static_cast<size_t>(At + i)] = static_cast<uint8_t>(V >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put(2, size, 4), put(10, 54, 4), put(14, 40, 4), put(18, side, 4), put(22, side, 4), put(26, 1, 2);
    put(28, 24, 2), put(34, row * side, 4);
    for (int i = 54; i < size; i += 3)
      std::memset(&f[static_cast<size_t>(i)], noise(), 3);
    std::ofstream(dial, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), size);
  }
  WriteSettings(Ini(), "Background=" + dial + "\n");
  TForm1* f = Start();
  ASSERT_EQ(f->FBackground, dial);
  f->ZoomChange(60);

  TIEBitmap* b = f->ImageDigital->GetIEBitmap();
  b->Allocate(4 * f->ImageDigital->Width(), 4 * f->ImageDigital->Height(), ie24RGB);
  for (int y = 0; y < b->GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < 3 * b->GetWidth(); x += 3)
      std::memset(row + x, noise(), 3);
  }
  f->ImageDigital->Update();
  for (TVavevOdView* v : {f->ImageAnalog, f->ImageDigital}) {
    SCOPED_TRACE(v == f->ImageAnalog ? "dial" : "read-out");
    // Both pictures are four times the view's size; a zoom change paints at once.
    v->SetZoom(26);
    v->SetZoom(25);
    // Away from the hands and the rim: the top left quarter of the dial.
    int between = 0, n = 0;
    for (int y = 4; y < v->Height() / 2; ++y)
      for (int x = 4; x < v->Width() / 2; ++x, ++n) {
        const int g = v->Canvas()->Pixels(x, y) & 0xFF;
        between += g > 30 && g < 225;
      }
    EXPECT_GT(between, n * 6 / 10) << between << " of " << n;
  }
}

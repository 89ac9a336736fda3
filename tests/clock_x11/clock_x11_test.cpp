// The clock in a real X window: a private Xvfb server (800 x 600, black root) is started before
// Qt; the clock starts with a fixed time in a scratch program folder, and screenshots of the
// root window (ImageMagick's import) must show the dial inside its round shape, the three hands
// at the angles of the injected time, the read-out's digits of that time in the style's blue,
// and, a tick later, the second hand one step on.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/displays.h"
#include "imaging/core/iebitmap.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "tests/clock/clock_fixture.h"
#include "x11_fixture.h"

TXvfb* gClockXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("800x600x24")));

namespace {

bool Dark(const TRGB& c)
{
  return c.r < 90 && c.g < 90 && c.b < 90;
}

// The style "None" draws its digits in blue over a gray read-out.
bool Blue(const TRGB& c)
{
  return c.b > c.r + 80 && c.b > c.g + 60;
}

// Dark pixels among points of the segment from the centre towards End, between fractions From
// and To of its length; Near also counts a dark neighbour (lines end on truncated points).
double DarkAlong(const TShot& S, TPoint Origin, TPoint Centre, TPoint End, double From, double To, bool Near)
{
  int dark = 0, n = 0;
  for (double t = From; t <= To + 1e-9; t += 0.05, ++n) {
    const int x = Origin.X + static_cast<int>(std::lround(Centre.X + (End.X - Centre.X) * t));
    const int y = Origin.Y + static_cast<int>(std::lround(Centre.Y + (End.Y - Centre.Y) * t));
    bool d = Dark(S.At(x, y));
    for (int dy = -1; Near && dy <= 1 && !d; ++dy)
      for (int dx = -1; dx <= 1 && !d; ++dx)
        d = Dark(S.At(x + dx, y + dy));
    dark += d;
  }
  return static_cast<double>(dark) / n;
}

// The end of a line of length L x R from the centre at Angle degrees clockwise from twelve.
TPoint Towards(TPoint Centre, double Angle, double Length)
{
  const double a = Angle * M_PI / 180;
  return Point(Centre.X + static_cast<int>(std::sin(a) * Length),
               Centre.Y - static_cast<int>(std::cos(a) * Length));
}

// How well the screen's glyph at Target matches digit cell D of the strip: the share of target
// pixels where the screen and the cell agree on "blue glyph" or "background" (the key colour
// of the strip is transparent, so background shows there).
double DigitMatch(const TShot& S, TPoint Origin, TIEBitmap* Strip, const TRect& Target, int D)
{
  const int gw = Strip->GetWidth() / 12, gh = Strip->GetHeight();
  const int tw = Target.Right - Target.Left, th = Target.Bottom - Target.Top;
  int agree = 0, n = 0;
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x, ++n) {
      const TRGB src = Strip->GetPixels_ie24RGB(gw * D + x * gw / tw, y * gh / th);
      const bool glyph = !(src.r == 128 && src.g == 128 && src.b == 128);
      agree += glyph == Blue(S.At(Origin.X + Target.Left + x, Origin.Y + Target.Top + y));
    }
  return n ? static_cast<double>(agree) / n : 0;
}
} // namespace

class ClockX11 : public ClockTest
{
};

TEST_F(ClockX11, DialHandsAndReadoutReachTheScreenAndTheSecondHandMoves)
{
  if (gClockXvfb->Pid < 0) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
  // Hands far apart: hour at 72.5 degrees, minute at 150, second at 222 (then 228).
  FTime = EncodeDate(2024, 3, 5) + EncodeTime(14, 25, 37, 0);
  TForm1* f = Start();
  f->Show();
  Settle();
  f->Timer1Timer(nullptr);
  Settle();
  const TShot shot = Grab();
  ASSERT_GT(shot.W, 0) << "no screenshot";
  ASSERT_EQ(shot.W, 800);

  // The dial: 128 x 128 at the default position, cut round; inside the circle the dial picture
  // shows (the root is black), its corners show the root.
  const TPoint o = f->ImageAnalog->ClientToScreen(Point(0, 0));
  ASSERT_EQ(f->ImageAnalog->Width(), 128);
  ASSERT_TRUE(o.X >= 0 && o.Y >= 0 && o.X + 128 <= shot.W && o.Y + 200 <= shot.H) << o.X << "," << o.Y;
  const TPoint c = Point(64, 64);
  int inside = 0, lit = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x)
      if ((x - 64) * (x - 64) + (y - 64) * (y - 64) < 56 * 56) {
        ++inside;
        const TRGB p = shot.At(o.X + x, o.Y + y);
        lit += p.r > 60 || p.g > 60 || p.b > 60;
      }
  EXPECT_GT(lit, inside * 9 / 10) << lit << " of " << inside;
  for (TPoint corner : {Point(1, 1), Point(126, 1)})
    EXPECT_EQ(TRGB2TColor(shot.At(o.X + corner.X, o.Y + corner.Y)) & 0xFFFFFF, 0)
        << corner.X << "," << corner.Y;

  // The hands of 14:25:37 are dark along their lines; lines where no hand is are light.
  THandEnds e = ComputeHandEnds(14, 25, 37, 64, 64.0f);
  EXPECT_EQ(DarkAlong(shot, o, c, e.Hour, 0.3, 0.9, true), 1.0);
  EXPECT_EQ(DarkAlong(shot, o, c, e.Minute, 0.3, 0.9, true), 1.0);
  EXPECT_EQ(DarkAlong(shot, o, c, e.Second, 0.3, 0.9, true), 1.0);
  for (double empty : {0.0, 110.0, 290.0})
    EXPECT_LT(DarkAlong(shot, o, c, Towards(c, empty, 64), 0.25, 0.5, false), 0.2) << empty << " degrees";

  // The read-out below the dial shows "14", "25" and "37" in the strip's blue digits.
  const TPoint r = f->ImageDigital->ClientToScreen(Point(0, 0));
  EXPECT_EQ(r.Y, o.Y + 128);
  TIEBitmap* strip = f->FDigitStrip->GetIEBitmap();
  ASSERT_EQ(strip->GetWidth(), 480);
  const TReadoutInput in{"14", "25", "37", 14, false, false, 100, strip->GetWidth(), strip->GetHeight()};
  const int want[] = {1, 4, 2, 5, 3, 7};
  int k = 0;
  for (const TGlyphPlacement& g : ComposeReadout(in)) {
    if (g.Kind != gkDigit) continue;
    int best = -1;
    double bestScore = -1, wantScore = DigitMatch(shot, r, strip, g.Target, want[k]);
    for (int d = 0; d < 10; ++d)
      if (double s = DigitMatch(shot, r, strip, g.Target, d); s > bestScore) best = d, bestScore = s;
    EXPECT_EQ(best, want[k]) << "glyph " << k;
    EXPECT_GT(wantScore, 0.9) << "glyph " << k;
    ++k;
  }
  EXPECT_EQ(k, 6);

  // A tick later the second hand points one step on (228 degrees) and has left 222 degrees.
  FTime += EncodeTime(0, 0, 1, 0);
  f->Timer1Timer(nullptr);
  Settle();
  const TShot next = Grab();
  ASSERT_GT(next.W, 0) << "no screenshot";
  THandEnds e2 = ComputeHandEnds(14, 25, 38, 64, 64.0f);
  EXPECT_EQ(DarkAlong(next, o, c, e2.Second, 0.3, 0.9, true), 1.0);
  EXPECT_LT(DarkAlong(next, o, c, e.Second, 0.75, 1.0, false), 0.2);
  EXPECT_EQ(DarkAlong(next, o, c, e2.Hour, 0.3, 0.9, true), 1.0);
}

// QT_QPA_PLATFORM as a list is followed as the toolkit follows it: the first entry that can be
// reached (or that needs no display of ours, as offscreen) lets the clock start; only a list of
// which none can be reached is refused, each display tried named once.
TEST(ClockProgram, APlatformListIsRefusedOnlyWhenNoEntryCanBeReached)
{
  struct
  {
    std::string Platform;
    bool X, Wayland;
    std::string Expected;
  } cases[] = {
      {"wayland;xcb", true, false, ""},
      {"xcb;wayland", false, true, ""},
      {"xcb;;wayland-egl", false, true, ""},
      {"wayland;offscreen", false, false, ""},
      {"xcb:nograb", true, false, ""},
      {"wayland;xcb", false, false,
       "no display can be reached: the Wayland display \"w-0\" cannot be reached, and the display \":5\" "
       "cannot be "
       "reached (is the X server running, and may this user use it?)"},
      {"xcb;wayland;xcb", false, false,
       "no display can be reached: the display \":5\" cannot be reached (is the X server running, and may "
       "this user use "
       "it?), and the Wayland display \"w-0\" cannot be reached"},
      {"wayland", false, true, ""},
      {"wayland", true, false, "the Wayland display \"w-0\" cannot be reached"},
      // Unasked: Wayland, then X.
      {"", true, false, ""},
      {"", false, true, ""},
      {";", false, false,
       "no display can be reached: the Wayland display \"w-0\" cannot be reached, and the display \":5\" "
       "cannot be "
       "reached (is the X server running, and may this user use it?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Platform + (c.X ? " X" : "") + (c.Wayland ? " Wayland" : ""));
    std::string asked;
    const std::string why = UnreachableDisplays({c.Platform, ":5", "w-0"}, [&](TDisplayKind Kind) {
      asked += Kind == TDisplayKind::X11 ? "x" : "w";
      return Kind == TDisplayKind::X11 ? c.X : c.Wayland;
    });
    EXPECT_EQ(why, c.Expected);
    EXPECT_LE(asked.size(), 2u) << "a display asked twice: " << asked;
  }
}

// A display that cannot be reached (DISPLAY names a server that is not there, WAYLAND_DISPLAY a
// socket no compositor listens on) is reported in a line of the clock's own, and the program ends
// with status 1 instead of the toolkit's abort.
TEST(ClockProgram, AnUnreachableDisplayIsReportedAndEndsWithStatusOne)
{
  const std::string runtime = std::string(std::getenv("HOME")) + "/dead-runtime";
  std::filesystem::create_directories(runtime);
  const std::string wayland = "XDG_RUNTIME_DIR=" + runtime + " WAYLAND_DISPLAY=wayland-7391 ";
  struct
  {
    std::string Env, Expected;
  } cases[] = {
      {"-u WAYLAND_DISPLAY DISPLAY=:7391", "tivorra: the display \":7391\" cannot be reached"},
      {"-u WAYLAND_DISPLAY DISPLAY=:7391 QT_QPA_PLATFORM=xcb",
       "tivorra: the display \":7391\" cannot be reached"},
      // A Wayland session whose compositor and XWayland are both gone.
      {wayland + "XDG_SESSION_TYPE=wayland DISPLAY=:7391",
       "tivorra: no display can be reached: the Wayland display \"wayland-7391\" cannot be reached, and the "
       "display "
       "\":7391\" cannot be reached"},
      {"-u DISPLAY " + wayland + "XDG_SESSION_TYPE=wayland",
       "tivorra: the Wayland display \"wayland-7391\" cannot be reached"},
      {wayland + "DISPLAY=:7391 QT_QPA_PLATFORM=wayland",
       "tivorra: the Wayland display \"wayland-7391\" cannot be reached"},
      // The toolkit's own fallback lists: refused once no entry can be reached, naming each.
      {wayland + "DISPLAY=:7391 'QT_QPA_PLATFORM=wayland;xcb'",
       "tivorra: no display can be reached: the Wayland display \"wayland-7391\" cannot be reached, and the "
       "display "
       "\":7391\" cannot be reached"},
      {wayland + "DISPLAY=:7391 'QT_QPA_PLATFORM=xcb:nograb;wayland'",
       "tivorra: no display can be reached: the display \":7391\" cannot be reached (is the X server "
       "running, and may "
       "this user use it?), and the Wayland display \"wayland-7391\" cannot be reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Env);
    const std::string command =
        "env -u QT_QPA_PLATFORM " + c.Env + " " + TIVORRA_EXE + " 2>&1; echo \"status=$?\"";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[512];
      while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
      pclose(p);
    }
    EXPECT_NE(out.find(c.Expected), std::string::npos) << out;
    EXPECT_NE(out.find("status=1\n"), std::string::npos) << out;
  }
}

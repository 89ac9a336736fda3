// The tick: hand end points for fixed times, the read-out's glyph layout in 24-hour and
// AM/PM form at 100 % and 200 %, the tint, and hands drawn by a running clock.
#include <cstdlib>
#include <tuple>

#include "app/effects.h"
#include "clock_fixture.h"
#include "imaging/core/iesatbyte.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/menus.h"

TEST(ClockHands, EndPointsForFixedTimes)
{
  struct
  {
    uint16_t h, m, s;
    TPoint hour, minute, second;
  } cases[] = {
      {12, 0, 0, Point(64, 25), Point(64, 6), Point(64, 19)}, // all three straight up
      {0, 0, 0, Point(64, 25), Point(64, 6), Point(64, 19)},
      {15, 0, 30, Point(102, 64), Point(64, 6), Point(64, 108)}, // hour to three, second down
      {9, 45, 15, Point(28, 49), Point(6, 64), Point(108, 64)},
  };
  // End points are truncated single-precision values: a hand straight up may land one pixel
  // left of the centre line (the cosine of 90 degrees is not exactly 0).
  auto near = [](TPoint a, TPoint b) { return std::abs(a.X - b.X) <= 1 && std::abs(a.Y - b.Y) <= 1; };
  for (auto& c : cases) {
    THandEnds e = ComputeHandEnds(c.h, c.m, c.s, 64, 64.0f);
    EXPECT_TRUE(near(e.Hour, c.hour)) << c.h << ":" << c.m << " " << e.Hour.X << "," << e.Hour.Y;
    EXPECT_TRUE(near(e.Minute, c.minute)) << c.h << ":" << c.m << " " << e.Minute.X << "," << e.Minute.Y;
    EXPECT_TRUE(near(e.Second, c.second)) << c.s << " " << e.Second.X << "," << e.Second.Y;
  }
  // At 15:00 the hour hand ends at (truncate(cx + 0.6 R), cy) exactly.
  EXPECT_EQ(ComputeHandEnds(15, 0, 0, 64, 64.0f).Hour, Point(102, 64));
}

namespace {
TReadoutInput Input(const char* H, const char* M, const char* S, uint16_t Hour, int Zoom, bool AM)
{
  TReadoutInput in;
  in.HourText = H;
  in.MinuteText = M;
  in.SecondText = S;
  in.Hour = Hour;
  in.Zoom = Zoom;
  in.ShowAM = AM;
  in.StripWidth = 480;
  in.StripHeight = 56;
  return in;
}
} // namespace

TEST(ClockReadout, TwentyFourHourLayoutAt100And200Percent)
{
  auto g = ComposeReadout(Input("13", "45", "07", 13, 100, false));
  ASSERT_EQ(g.size(), 7u);
  EXPECT_EQ(g[0].Source, Rect(40, 0, 80, 56)); // "1"
  EXPECT_EQ(g[0].Target, Rect(9, 8, 29, 36));
  EXPECT_EQ(g[1].Source, Rect(120, 0, 160, 56)); // "3"
  EXPECT_EQ(g[1].Target, Rect(29, 8, 49, 36));
  EXPECT_EQ(g[2].Kind, gkColon);
  EXPECT_EQ(g[2].Target, Rect(49, 8, 59, 36));
  EXPECT_EQ(g[3].Source, Rect(160, 0, 200, 56)); // "4"
  EXPECT_EQ(g[4].Source, Rect(200, 0, 240, 56)); // "5"
  EXPECT_EQ(g[4].Target, Rect(79, 8, 99, 36));
  // Seconds at half size, lowered by (gh - 4) x 100 div 200 div 2.
  EXPECT_EQ(g[5].Source, Rect(0, 0, 40, 56)); // "0"
  EXPECT_EQ(g[5].Target, Rect(99, 21, 109, 35));
  EXPECT_EQ(g[6].Source, Rect(280, 0, 320, 56)); // "7"
  EXPECT_EQ(g[6].Target, Rect(109, 21, 119, 35));

  auto big = ComposeReadout(Input("13", "45", "07", 13, 200, false));
  ASSERT_EQ(big.size(), 7u);
  EXPECT_EQ(big[0].Target, Rect(18, 16, 58, 72));
  EXPECT_EQ(big[6].Target, Rect(218, 42, 238, 70));
}

TEST(ClockReadout, AmPmMarkAndColonPhases)
{
  auto am = ComposeReadout(Input("00", "30", "00", 0, 100, true));
  ASSERT_EQ(am.size(), 8u);
  EXPECT_EQ(am[7].Kind, gkAmPm);
  EXPECT_EQ(am[7].Source, Rect(400, 0, 440, 28));
  EXPECT_EQ(am[7].Target, Rect(100, 8, 120, 22));
  EXPECT_EQ(am[0].Source, Rect(0, 0, 40, 56)); // the digits stay 24-hour: "00"
  auto pm = ComposeReadout(Input("12", "30", "00", 12, 100, true));
  EXPECT_EQ(pm[7].Source, Rect(400, 28, 440, 56));
  EXPECT_EQ(pm[0].Source, Rect(40, 0, 80, 56));

  TReadoutInput in = Input("12", "30", "00", 12, 100, false);
  in.ColonPhase = true;
  EXPECT_EQ(ComposeReadout(in)[2].Source, Rect(440, 0, 460, 56));
  in.ColonPhase = false;
  EXPECT_EQ(ComposeReadout(in)[2].Source, Rect(460, 0, 480, 56));

  in.StripWidth = in.StripHeight = 0;
  EXPECT_TRUE(ComposeReadout(in).empty());
}

TEST(ClockTint, ExampleAndAmountZero)
{
  TVavevOdView view(nullptr);
  TIEBitmap* b = view.GetIEBitmap();
  b->Allocate(2, 1, ie24RGB);
  b->SetPixels_ie24RGB(0, 0, CreateRGB(200, 100, 0));
  b->SetPixels_ie24RGB(1, 0, CreateRGB(255, 255, 255));
  ColorMixer(&view, 64, 0x0000FF);
  TRGB p = view.GetIEBitmap()->GetPixels_ie24RGB(0, 0);
  EXPECT_EQ(p.r, 213);
  EXPECT_EQ(p.g, 74);
  EXPECT_EQ(p.b, 0);
  TRGB w = view.GetIEBitmap()->GetPixels_ie24RGB(1, 0);
  EXPECT_EQ(w.r, 255);
  EXPECT_EQ(w.g, 191);
  ColorMixer(&view, 0, 0xFF0000);
  EXPECT_EQ(view.GetIEBitmap()->GetPixels_ie24RGB(0, 0).r, 213);
  EXPECT_EQ(IESatByte(-3), 0);
  EXPECT_EQ(IESatByte(300), 255);
}

TEST_F(ClockTest, TickDrawsHandsForTheInjectedTime)
{
  FTime = EncodeDate(2024, 3, 5) + EncodeTime(15, 0, 30, 0);
  TForm1* f = Start();
  EXPECT_EQ(f->FHourText, "15");
  EXPECT_EQ(f->FMinuteText, "00");
  EXPECT_EQ(f->FSecondText, "30");
  EXPECT_EQ(f->FTimeText, "15:00");
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(128, 128);
  f->FArrowsColor = 0x0000FF;
  f->DrawHands(b.Canvas());
  // Hour hand to three, minute hand up, second hand down; not to the left.
  EXPECT_EQ(b.GetPixel(90, 64), 0x0000FF);
  EXPECT_EQ(b.GetPixel(64, 20), 0x0000FF);
  EXPECT_EQ(b.GetPixel(64, 100), 0x0000FF);
  EXPECT_EQ(b.GetPixel(30, 64), 0xFFFFFF);
}

TEST_F(ClockTest, StylesTintTheDialAndSetTheirColours)
{
  TForm1* f = Start();
  TIEBitmap* dial = f->ImageAnalog->GetIEBitmap();
  ASSERT_FALSE(dial->IsEmpty());
  TRGB before = f->FDialCopy->GetIEBitmap()->GetPixels(dial->GetWidth() / 2, dial->GetHeight() / 4);
  bool shown = f->ApplyStyle("Red");
  if (!shown) GTEST_SKIP() << "the digit strips cannot be read yet";
  EXPECT_EQ(f->FStyle, "Red");
  EXPECT_EQ(f->FArrowsColor, 0x0000FF);
  EXPECT_EQ(f->FDigitalBGColor, 0x000080);
  EXPECT_TRUE(f->PMStyleRed->Checked());
  EXPECT_FALSE(f->PMStyleNone->Checked());
  TRGB after = f->ImageAnalog->GetIEBitmap()->GetPixels(dial->GetWidth() / 2, dial->GetHeight() / 4);
  float k = 1.0f - 64 * (1.0f / 255.0f);
  EXPECT_EQ(after.r, static_cast<int>(before.r * k + 255 * (1 - k)));
  EXPECT_EQ(after.b, static_cast<int>(before.b * k));
  // The same style twice gives the same picture: the dial is restored before each tint.
  f->ApplyStyle("Red");
  EXPECT_EQ(f->ImageAnalog->GetIEBitmap()->GetPixels(dial->GetWidth() / 2, dial->GetHeight() / 4).r, after.r);
  EXPECT_FALSE(f->ApplyStyle("red"));
  EXPECT_EQ(f->FDigitGlyph->Width(), 40);

  // A background chosen under a style shows that style's tint, as the next start shows it; under
  // "None" it shows as it is.
  auto centreTop = [](TVavevOdView* V) {
    TIEBitmap* b = V->GetIEBitmap();
    return b->GetPixels(b->GetWidth() / 2, b->GetHeight() / 4);
  };
  f->PMClockBGSimple->Items(1)->Click();
  TRGB plain = centreTop(f->FDialCopy), tinted = centreTop(f->ImageAnalog);
  EXPECT_EQ(tinted.r, static_cast<int>(plain.r * k + 255 * (1 - k)));
  EXPECT_EQ(tinted.g, static_cast<int>(plain.g * k));
  ASSERT_TRUE(f->ApplyStyle("None"));
  f->PMClockBGArt->Items(2)->Click();
  plain = centreTop(f->FDialCopy);
  tinted = centreTop(f->ImageAnalog);
  EXPECT_EQ(std::make_tuple(tinted.r, tinted.g, tinted.b), std::make_tuple(plain.r, plain.g, plain.b));
}

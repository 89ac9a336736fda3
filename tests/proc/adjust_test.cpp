// Tone and channel adjustments and colour balance on small images: the numeric cases of their
// definitions, the edge cases that used to divide by zero or leave thin regions alone, and
// arguments far outside their ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "imaging/core/iebalance.h"
#include "imaging/core/iecolor.h"
#include "imaging/proc/ieadjust.h"
#include "platform/rtl/sysutils.h"
#include "procfixture.h"

namespace {

// Runs colour adjustments on images of a few pixels and compares the outcome with numbers worked
// out by hand, with a snapshot taken beforehand, or with a scalar formula recomputed per pixel.
// The first group covers tone and channel operations, the second balance, histogram matching,
// region recolouring and colorizing. TRGB literals are written blue, green, red, which the
// expected values depend on. The adjustments work in place, so a test that needs the source values
// copies or snapshots them first. MaxDiff gives the largest difference of one byte and walks a's
// length, so b must hold at least as many bytes.
int MaxDiff(const TSnapshot& a, const TSnapshot& b)
{
  int d = 0;
  for (size_t i = 0; i < a.Pixels.size(); ++i)
    d = std::max(d, std::abs(int(a.Pixels[i]) - int(b.Pixels[i])));
  return d;
}

} // namespace

TEST(Adjust, IntegerHSB)
{
  // Hue is in degrees, saturation and brightness run 0 to 255. For 200,100,50 the spread is 150,
  // so hue is 60 * 50 / 150 = 20 and saturation is 150 * 255 / 200 = 191 after the cut.
  struct
  {
    int r, g, b, h, s, br;
  } cases[] = {{255, 0, 0, 0, 255, 255},   {0, 0, 255, 240, 255, 255},   {77, 77, 77, 0, 0, 77},
               {0, 255, 0, 120, 255, 255}, {255, 0, 255, 300, 255, 255}, {200, 100, 50, 20, 191, 200}};
  for (const auto& c : cases) {
    int h, s, br;
    IERGBtoHSB(c.r, c.g, c.b, h, s, br);
    EXPECT_EQ(h, c.h) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(br, c.br);
    int r, g, b;
    IEHSBtoRGB(h, s, br, r, g, b);
    // The integer hue and saturation have already lost their fractions, so the way back may miss
    // by a few levels.
    EXPECT_NEAR(r, c.r, 3);
    EXPECT_NEAR(g, c.g, 3);
    EXPECT_NEAR(b, c.b, 3);
  }
  int r1, g1, b1, r2, g2, b2;
  // With saturation 0 the hue has no say and all three channels equal the brightness.
  IEHSBtoRGB(0, 0, 90, r1, g1, b1);
  EXPECT_TRUE(r1 == 90 && g1 == 90 && b1 == 90);
  // Whole turns in either direction must land on hue 0; a plain remainder of a negative hue is
  // where this tends to go wrong.
  for (int h : {360, 720, -360}) {
    IEHSBtoRGB(h, 200, 180, r1, g1, b1);
    IEHSBtoRGB(0, 200, 180, r2, g2, b2);
    EXPECT_TRUE(r1 == r2 && g1 == g2 && b1 == b2) << h;
  }
}

TEST(Adjust, NeutralSettingsLeaveTheImage)
{
  TIEBitmap img(17, 5, ie24RGB);
  FillRandom(img, 8, false);
  const TSnapshot before = Snap(img);
  struct
  {
    const char* what;
    std::function<void(TIEBitmap*)> run;
    // Largest change allowed in one byte: 0 where the call must leave the pixels exactly alone, 1
    // or 2 where the result may be off by rounding.
    int tolerance;
  } cases[] = {
      {"brightness, contrast, saturation 0",
       [](TIEBitmap* b) { IEAdjustBrightnessContrastSaturation(b, 256, 0, 256, nullptr, nullptr); }, 0},
      {"Contrast3 0", [](TIEBitmap* b) { IEContrast3(b, 0, 40, true, true, true, nullptr, nullptr); }, 0},
      {"saturation 100", [](TIEBitmap* b) { IEAdjustSaturation(b, 100, nullptr, nullptr); }, 1},
      {"tint 0", [](TIEBitmap* b) { IEAdjustTint(b, 0, nullptr, nullptr); }, 2},
      {"intensity low 255",
       [](TIEBitmap* b) { IEIntensity(b, 255, 256, 9, false, true, true, true, nullptr, nullptr); }, 0},
      {"intensity low >= high",
       [](TIEBitmap* b) { IEIntensity(b, 90, 90, 9, true, true, true, true, nullptr, nullptr); }, 0},
      {"intensity 0",
       [](TIEBitmap* b) { IEIntensity(b, 10, 90, 0, false, true, true, true, nullptr, nullptr); }, 0},
      {"BGR", [](TIEBitmap* b) { IEDisposeChannels(b, "bgr", nullptr, nullptr); }, 0},
      {"short order", [](TIEBitmap* b) { IEDisposeChannels(b, "RG", nullptr, nullptr); }, 0},
      {"unknown letter", [](TIEBitmap* b) { IEDisposeChannels(b, "RGX", nullptr, nullptr); }, 0},
      {"shift channel 3", [](TIEBitmap* b) { IEShift(b, 1, 1, 3, 0, nullptr, nullptr); }, 0},
      {"same luma weights",
       [](TIEBitmap* b) { IEChangeYCbCrCoefficients(b, 0.299, 0.587, 0.114, 0.299, 0.587, 0.114); }, 1},
      {"weights dividing by zero", [](TIEBitmap* b) { IEChangeYCbCrCoefficients(b, 1, 0, 0, 0.3, 0.6, 0.1); },
       0},
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy, so the rounding of one does not add to the next.
    TIEBitmap b;
    b.Assign(&img);
    c.run(&b);
    EXPECT_LE(MaxDiff(Snap(b), before), c.tolerance) << c.what;
  }
}

TEST(Adjust, DefinedResults)
{
  // Contrast3 at -100 squeezes every level to within a fifth of its distance from the pivot.
  TIEBitmap ramp(256, 1, ie24RGB);
  // Column x holds gray level x, so a pixel's position doubles as its input level in the checks
  // below.
  for (int x = 0; x < 256; ++x)
    ramp.SetPixels_ie24RGB(x, 0, Gray(x));
  IEContrast3(&ramp, -100, 20, true, true, true, nullptr, nullptr);
  // The levels gather round 120, although the argument is 20. Level 255 is 135 away and may end at
  // most 135 / 5 + 1 = 28 away; the 1 leaves room for rounding.
  for (int x = 0; x < 256; ++x)
    ASSERT_LE(std::abs(ramp.GetPixels_ie24RGB(x, 0).g - 120), std::abs(x - 120) / 5 + 1) << x;

  // Saturation 0 gives each pixel its luma.
  TIEBitmap s;
  // The weights are 59 green, 30 red and 11 blue: the first pixel gives 13710 / 100 = 137.1, so
  // 137, and the second 6645 / 100 = 66.45, so 66.
  Put(s, {{TRGB{10, 200, 60}, TRGB{255, 0, 128}}});
  IEAdjustSaturation(&s, 0, nullptr, nullptr);
  EXPECT_EQ(s.GetPixels_ie24RGB(0, 0), Gray(std::lround((200 * 59 + 60 * 30 + 10 * 11) / 100.0)));
  EXPECT_EQ(s.GetPixels_ie24RGB(1, 0), Gray(Round((0 * 59 + 128 * 30 + 255 * 11) / 100.0)));

  // Shift by (1, 0) on red with fill 0: the first column's red is 0, the rest moves right;
  // a negative fill repeats the edge.
  TIEBitmap sh;
  Put(sh, {{TRGB{1, 2, 3}, TRGB{4, 5, 6}, TRGB{7, 8, 9}}});
  TIEBitmap edge;
  // Copied before the first shift, because IEShift overwrites its image.
  edge.Assign(&sh);
  // Channel 2 is red here: the reds 3, 6, 9 become 0, 3, 6 while blue and green stay.
  IEShift(&sh, 1, 0, 2, 0, nullptr, nullptr);
  EXPECT_EQ(sh.GetPixels_ie24RGB(0, 0), (TRGB{1, 2, 0}));
  EXPECT_EQ(sh.GetPixels_ie24RGB(2, 0), (TRGB{7, 8, 6}));
  // Channel 0 is blue: 1, 4, 7 become 4, 7, 7. The image has one row, so the extreme vertical
  // shift must end on that same row instead of overflowing the row arithmetic.
  IEShift(&edge, -1, INT_MIN, 0, -1, nullptr, nullptr);
  EXPECT_EQ(edge.GetPixels_ie24RGB(0, 0), (TRGB{4, 2, 3}));
  EXPECT_EQ(edge.GetPixels_ie24RGB(2, 0), (TRGB{7, 8, 9}));

  TIEBitmap o;
  Put(o, {{TRGB{1, 2, 3}}});
  // The letters name the sources for blue, green and red in that order, which is why "bgr" is the
  // neutral order and "RGB" swaps the ends.
  IEDisposeChannels(&o, "RGB", nullptr, nullptr);
  EXPECT_EQ(o.GetPixels_ie24RGB(0, 0), (TRGB{3, 2, 1}));
  // Works on the swapped pixel 3,2,1: green goes to blue and green, and blue, now 3, goes to red.
  IEDisposeChannels(&o, "ggb", nullptr, nullptr);
  EXPECT_EQ(o.GetPixels_ie24RGB(0, 0), (TRGB{2, 2, 3}));

  // Intensity: a bump of 30 over 100..200 peaks at 150 and leaves the ends' outside alone.
  TIEBitmap in(256, 1, ie24RGB);
  for (int x = 0; x < 256; ++x)
    in.SetPixels_ie24RGB(x, 0, Gray(x));
  // Only the middle one of the last three flags is set, so green alone may change; the 150 column
  // shows red and blue kept.
  IEIntensity(&in, 100, 200, 30, false, false, true, false, nullptr, nullptr);
  EXPECT_EQ(in.GetPixels_ie24RGB(99, 0), Gray(99));
  EXPECT_EQ(in.GetPixels_ie24RGB(150, 0), (TRGB{150, 180, 150}));
  EXPECT_EQ(in.GetPixels_ie24RGB(201, 0).g, 201);
  // On the rising half the curve may be flat but must not fall from one level to the next.
  for (int x = 101; x < 150; ++x)
    ASSERT_GE(in.GetPixels_ie24RGB(x, 0).g, in.GetPixels_ie24RGB(x - 1, 0).g);

  // Arguments far outside their ranges give bytes, not traps.
  TIEBitmap wild(9, 3, ie24RGB);
  FillRandom(wild, 1, false);
  IEAdjustBrightnessContrastSaturation(&wild, INT_MAX, INT_MIN, INT_MIN, nullptr, nullptr);
  IEContrast3(&wild, INT_MIN, INT_MAX, true, true, true, nullptr, nullptr);
  IEIntensity(&wild, INT_MIN, INT_MAX, INT_MAX, true, true, true, true, nullptr, nullptr);
  IEIntensity(&wild, -3, 300, INT_MIN, false, true, true, true, nullptr, nullptr);
  IEAdjustSaturation(&wild, INT_MAX, nullptr, nullptr);
  IEAdjustTint(&wild, INT_MIN, nullptr, nullptr);
  IEContrast2(&wild, -1e30f, nullptr, nullptr);
  IEContrast2(&wild, 1e30f, nullptr, nullptr);
}

TEST(Adjust, Contrast2WithExponentZeroIsALinearRamp)
{
  // Levels run only from 0 to 127, two pixels each, so a curve that followed the histogram would
  // stretch them over the full range.
  TIEBitmap img(256, 1, ie24RGB);
  for (int x = 0; x < 256; ++x)
    img.SetPixels_ie24RGB(x, 0, Gray(x / 2));
  IEContrast2(&img, 0, nullptr, nullptr);
  // The expected value works out to the input level itself: level 50 gives 255 * 51 / 256 = 50.8,
  // cut to 50.
  for (int x = 0; x < 256; ++x)
    EXPECT_EQ(img.GetPixels_ie24RGB(x, 0), Gray(255 * (x / 2 + 1) / 256)) << x;
}

TEST(Balance, CoefficientsAndWhiteBalance)
{
  TIEBitmap c;
  Put(c, {{TRGB{200, 200, 201}}});
  // Coefficients are in blue, green, red order: 400 is held at 255, 200 stays, and 100.5 becomes
  // 100.
  IEApplyCoefficients(&c, {2, 1, 0.5}, nullptr, nullptr);
  EXPECT_EQ(c.GetPixels_ie24RGB(0, 0), (TRGB{255, 200, 100}));

  // Means 100, 120, 80 (blue, green, red): blue x 1.2, green x 1, red x 1.5.
  TIEBitmap gw;
  // The means are those of the three pixels that are not black, such as 300 / 3 for blue. Green
  // has the largest mean, so the others are raised to 120.
  Put(gw, {{TRGB{90, 110, 70}, TRGB{110, 130, 90}}, {TRGB{0, 0, 0}, TRGB{100, 120, 80}}});
  IEWhiteBalance_grayworld(&gw, nullptr, nullptr);
  EXPECT_EQ(gw.GetPixels_ie24RGB(0, 0), (TRGB{108, 110, 105}));
  EXPECT_EQ(gw.GetPixels_ie24RGB(1, 1), (TRGB{120, 120, 120}));
  // A black image has no means: nothing changes.
  TIEBitmap black(3, 3, ie24RGB);
  black.Fill(0);
  IEWhiteBalance_grayworld(&black, nullptr, nullptr);
  EXPECT_EQ(black.GetPixels_ie24RGB(1, 1), Gray(0));

  // No near-white pixel: all coefficients 1.
  TIEBitmap dark(4, 4, ie24RGB);
  FillRandom(dark, 3, false);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Halving caps each channel at 127, which keeps random data from containing a near-white
      // pixel.
      TRGB p = dark.GetPixels_ie24RGB(x, y);
      dark.SetPixels_ie24RGB(x, y, TRGB{uint8_t(p.b / 2), uint8_t(p.g / 2), uint8_t(p.r / 2)});
    }
  TSnapshot db = Snap(dark);
  IEWhiteBalance_2(&dark, nullptr, nullptr);
  EXPECT_EQ(Snap(dark), db);
  // Near-white pixels are brought to white.
  TIEBitmap nw;
  Put(nw, {{TRGB{240, 242, 244}, TRGB{10, 20, 30}}});
  IEWhiteBalance_2(&nw, nullptr, nullptr);
  const TRGB white = nw.GetPixels_ie24RGB(0, 0);
  // A factor such as 255 / 240 is not exact in floating point in general, so a product just under
  // 255 may be cut to 254.
  EXPECT_TRUE(white.r >= 254 && white.g >= 254 && white.b >= 254);
  // The same factors apply to the dark pixel: 10 * 255 / 240 = 10.6 gives 10, and 30 * 255 / 244 =
  // 31.4 gives 31.
  EXPECT_EQ(nw.GetPixels_ie24RGB(1, 0), (TRGB{10, 21, 31}));

  // White at a point with a channel 0 divides by 1.
  TIEBitmap wa;
  Put(wa, {{TRGB{0, 100, 50}, TRGB{100, 200, 200}}});
  // Green is doubled and red taken four times, so both reach 200 at the chosen point. Blue is 0
  // there and stays 0, but its large factor drives the other pixel's 100 to the limit of 255.
  IEWhiteBalance_3(&wa, 0, 0, nullptr, nullptr);
  EXPECT_EQ(wa.GetPixels_ie24RGB(0, 0), (TRGB{0, 200, 200}));
  EXPECT_EQ(wa.GetPixels_ie24RGB(1, 0), (TRGB{255, 255, 255}));
  TSnapshot wb = Snap(wa);
  IEWhiteBalance_3(&wa, 5, -1, nullptr, nullptr);
  EXPECT_EQ(Snap(wa), wb) << "a point outside";
}

TEST(Balance, GainOffsetStretchesEachChannelAndKeepsFlatOnes)
{
  // The third channel is 7 in both pixels, so its range is zero and there is nothing to divide by;
  // it must come through unchanged.
  TIEBitmap w(2, 1, ie48RGB);
  w.SetPixels_ie48RGB(0, 0, TRGB48{1000, 500, 7});
  w.SetPixels_ie48RGB(1, 0, TRGB48{3000, 600, 7});
  IEAdjustGainOffset(&w, nullptr, nullptr);
  EXPECT_EQ(w.GetPixels_ie48RGB(0, 0), (TRGB48{0, 0, 7}));
  EXPECT_EQ(w.GetPixels_ie48RGB(1, 0), (TRGB48{65535, 65535, 7}));
  TIEBitmap b;
  // Even a range of one level, 100 to 101, is stretched to 0 and 255.
  Put(b, {{TRGB{9, 50, 100}, TRGB{9, 135, 101}}});
  IEAdjustGainOffset(&b, nullptr, nullptr);
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), (TRGB{9, 0, 0}));
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 0), (TRGB{9, 255, 255}));
  int calls = 0;
  TIEBitmap g(2, 3, ie8g);
  IEAdjustGainOffset(
      &g, [&](TObject*, int) { ++calls; }, nullptr);
  // The image has three rows and one call is expected for each.
  EXPECT_EQ(calls, 3) << "progress still runs for other formats";
}

TEST(Balance, HistogramMatchingAndDifferences)
{
  TIEBitmap ref(32, 16, ie24RGB), tgt;
  FillRandom(ref, 5, false);
  tgt.Assign(&ref);
  IEAdjustColors(&ref, &tgt);
  // Matching an image to its own histogram should be close to no change.
  EXPECT_LE(MaxDiff(Snap(tgt), Snap(ref)), 5);
  TIEBitmap g8(4, 4, ie8g);
  TSnapshot tb = Snap(tgt);
  IEAdjustColors(&g8, &tgt);
  EXPECT_EQ(Snap(tgt), tb) << "an ie8g reference does nothing";
  // A dark target takes the reference's spread.
  TIEBitmap dark(32, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      dark.SetPixels_ie24RGB(x, y, Gray((x + y) % 40));
  IEAdjustColors(&ref, &dark);
  int top = 0;
  // Row 15 holds (x + 15) % 40, which reaches the target's brightest level, 39, at x = 24. That
  // level must map near the top of the reference.
  for (int x = 0; x < 32; ++x)
    top = std::max<int>(top, dark.GetPixels_ie24RGB(x, 15).r);
  EXPECT_GT(top, 200);

  int r, g, b;
  TIEBitmap a2, b2;
  Put(a2, {{TRGB{10, 20, 30}, TRGB{20, 40, 60}}});
  Put(b2, {{TRGB{0, 0, 0}, TRGB{10, 10, 10}}});
  // First mean minus second: red 45 - 5, green 30 - 5, blue 15 - 5.
  IEGetLuminosityDiff(&a2, &b2, r, g, b);
  EXPECT_EQ(r, 40);
  EXPECT_EQ(g, 25);
  EXPECT_EQ(b, 10);
  TIEBitmap empty1, empty2;
  IEGetLuminosityDiff(&empty1, &empty2, r, g, b);
  // The variables still hold 40, 25 and 10 from the call before, so zeros prove that the empty
  // case writes them.
  EXPECT_EQ(r | g | b, 0);
  double avg[3];
  IEGetAverageValues(&b2, avg);
  // The mean is 10 and not 5 because the black pixel is left out here, whereas IEGetLuminosityDiff
  // above counted it.
  EXPECT_EQ(avg[0], 10);
}

// A region of one row or one column is recoloured too; exactly the region's pixels change.
TEST(Balance, CastColorPaintsThinRegionsAndOnlyTheRegion)
{
  TIEBitmap img(6, 5, ie24RGB);
  img.Fill(0);
  for (int x = 1; x < 5; ++x)
    img.SetPixels_ie24RGB(x, 2, Gray(200)); // one row
  img.SetPixels_ie24RGB(0, 0, Gray(200));   // a single pixel, not connected
  IECastColor(&img, 2, 2, TRGB{1, 2, 3}, 10, nullptr, nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      TRGB want = y == 2 && x >= 1 && x < 5 ? TRGB{1, 2, 3} : (x == 0 && y == 0 ? Gray(200) : Gray(0));
      ASSERT_EQ(img.GetPixels_ie24RGB(x, y), want) << x << "," << y;
    }
  // Tolerance 0 must still accept the starting pixel itself.
  IECastColor(&img, 0, 0, TRGB{9, 9, 9}, 0, nullptr, nullptr);
  EXPECT_EQ(img.GetPixels_ie24RGB(0, 0), Gray(9)) << "a single pixel";
  IECastAlpha(&img, 3, 2, 40, 0, nullptr, nullptr);
  EXPECT_EQ(img.GetAlpha(3, 2), 40);
  EXPECT_EQ(img.GetAlpha(3, 3), 255);
  // Once one pixel is below 255 the alpha channel must stop reporting itself as full.
  EXPECT_FALSE(img.GetAlphaChannel()->Full());
  TSnapshot before = Snap(img);
  IECastColor(&img, 60, 2, TRGB{5, 5, 5}, 10, nullptr, nullptr);
  EXPECT_EQ(Snap(img), before) << "a point outside";
}

TEST(Balance, Colorize)
{
  TIEBitmap img;
  Put(img, {{Gray(255), Gray(0)}});
  // White gives level 99, not 100, and black level 0; the level takes the place of the HSV value.
  IEColorize(&img, 200, 60, 1.0, nullptr, nullptr);
  TRGB want;
  HSV2RGB(want, 200, 60, 99);
  EXPECT_EQ(img.GetPixels_ie24RGB(0, 0), want);
  HSV2RGB(want, 200, 60, 0);
  EXPECT_EQ(img.GetPixels_ie24RGB(1, 0), want);
  IEColorize(&img, INT_MIN, INT_MAX, 1e300, nullptr, nullptr);
}

// Every pixel of a wide image (whole blocks of 64 pixels and a tail, white pixels among them)
// against its own level's colour, under the usual gray weights, weights whose white sum is the
// largest 16-bit one (levels past 99), a weight too large for a signed byte and weights too
// large for 16-bit sums.
TEST(Balance, ColorizeGivesEachPixelItsLevelsColour)
{
  // A row of 150 is two blocks of 64 and a tail of 22.
  const int w = 150, h = 3;
  const int saved[3] = {gRedToGrayCoef, gGreenToGrayCoef, gBlueToGrayCoef};
  // The gray weights are globals shared with other tests. The destructor puts them back even when
  // an ASSERT leaves the test early, and the saved array is declared first so that it outlives
  // this object.
  struct TRestore
  {
    const int* Saved;
    ~TRestore()
    {
      gRedToGrayCoef = Saved[0];
      gGreenToGrayCoef = Saved[1];
      gBlueToGrayCoef = Saved[2];
    }
  } restore{saved};
  // 127 + 127 + 3 = 257, and 257 * 255 = 65535 just fits 16 bits; 128 passes the signed byte limit
  // of 127; 200 + 90 + 40 = 330 gives 84150, past 16 bits.
  for (const auto& k : {std::array<int, 3>{saved[0], saved[1], saved[2]}, std::array<int, 3>{127, 127, 3},
                        std::array<int, 3>{128, 100, 29}, std::array<int, 3>{200, 90, 40}}) {
    gRedToGrayCoef = k[0];
    gGreenToGrayCoef = k[1];
    gBlueToGrayCoef = k[2];
    // 1.7 brings every level from 59 up to the same colour; 1.0 keeps the levels apart.
    for (const double factor : {1.7, 1.0}) {
      TIEBitmap img(w, h, ie24RGB), before;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          img.SetPixels_ie24RGB(
              x, y,
              x % 23 == 5 ? CreateRGB(255, 255, 255)
                          : CreateRGB(uint8_t(x * 37 + y), uint8_t(x * 11 + 90 * y), uint8_t(255 - x)));
      before.Assign(&img);
      IEColorize(&img, 120, 70, factor, nullptr, nullptr);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TRGB c = before.GetPixels_ie24RGB(x, y);
          // Taken from the copy, since the image is already recoloured. White under weights
          // summing to 257 gives 65535 >> 8 = 255, which is held at 99.
          const int level = std::clamp((c.r * k[0] + c.g * k[1] + c.b * k[2]) >> 8, 0, 99);
          TRGB want;
          HSV2RGB(want, 120, 70, int(std::trunc(factor * level)));
          ASSERT_EQ(img.GetPixels_ie24RGB(x, y), want) << k[0] << " x" << factor << ": " << x << "," << y;
        }
    }
  }
}

// Pixel-format conversion: every pair of formats on chosen pixels, in memory and in temporary
// files, the dithering and threshold rules, the analyses used with conversion and conversions
// of platform-bitmap images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieprocbase.h"
#include "platform/rtl/exceptions.h"

namespace {

using Px = std::vector<double>;

// A pixel of any format as numbers: palette images give their palette colour (r, g, b).
Px Read(TIEBitmap& b, int x, int y)
{
  switch (b.GetPixelFormat()) {
  case ie1g:
    return {double(b.GetPixels_ie1g(x, y))};
  case ie8p: {
    TRGB c = b.GetPalette(b.GetPixels_ie8(x, y));
    return {double(c.r), double(c.g), double(c.b)};
  }
  case ie8g:
    return {double(b.GetPixels_ie8(x, y))};
  case ie16g:
    return {double(b.GetPixels_ie16g(x, y))};
  case ie24RGB: {
    TRGB c = b.GetPixels_ie24RGB(x, y);
    return {double(c.r), double(c.g), double(c.b)};
  }
  case ie32f:
    return {double(b.GetPixels_ie32f(x, y))};
  case ieCMYK: {
    TCMYK c = b.GetPixels_ieCMYK(x, y);
    return {double(c.c), double(c.m), double(c.y), double(c.k)};
  }
  case ie48RGB: {
    TRGB48 c = b.GetPixels_ie48RGB(x, y);
    return {double(c.r), double(c.g), double(c.b)};
  }
  case ieCIELab: {
    TCIELab c = b.GetPixels_ieCIELab(x, y);
    return {double(c.l), double(c.a), double(c.b)};
  }
  default:
    // An unknown format gives no components, so ExpectPx fails on the size as long as the expected
    // pixel has some.
    return {};
  }
}

// The rules from ie24RGB, for the pairs that go through it.
Px From24(TRGB c, TIEPixelFormat f)
{
  // The float rule works on doubles, while the gray rules below use the integer channels so that
  // their divisions truncate.
  double r = c.r, g = c.g, b = c.b;
  switch (f) {
  case ie1g:
    return {1}; // ordered, pixel (0, 0): any level above 0 is white
  case ie8p:
  case ie24RGB:
    return {r, g, b};
  case ie8g:
    // For (200, 100, 50) this is (4200 + 7100 + 400) / 100 = 117.
    return {double((c.r * 21 + c.g * 71 + c.b * 8) / 100)};
  case ie16g:
    // Channels are widened by 257 before weighting, which keeps precision: (200, 100, 50) gives
    // 30184650 / 1000 = 30184, where widening the 8-bit gray 117 would give 30069.
    return {double((c.r * 257 * 212 + c.g * 257 * 713 + c.b * 257 * 75) / 1000)};
  case ie32f:
    // The sum stays in double and is rounded to float once, at the end; rounding earlier could
    // change the last bits.
    return {double(float((r * 0.2126 + g * 0.7152 + b * 0.0722) / 255))};
  case ieCMYK: {
    TCMYK k = IERGB2CMYK(c);
    return {double(k.c), double(k.m), double(k.y), double(k.k)};
  }
  case ie48RGB:
    return {r * 257, g * 257, b * 257};
  case ieCIELab: {
    TCIELab l = IERGB2CIELAB(c);
    return {double(l.l), double(l.a), double(l.b)};
  }
  default:
    return {};
  }
}

// Three different channels, so that a swap of red and blue changes the results.
const TRGB kColour = CreateRGB(200, 100, 50);

// A 2 x 3 source: column 0 holds the chosen pixel, column 1 black.
std::unique_ptr<TIEBitmap> Source(TIEPixelFormat f, TIELocation loc)
{
  auto b = std::make_unique<TIEBitmap>();
  // Location and minimum size are set before Allocate; the minimum of 0 lets even this 2 x 3 image
  // go to a file.
  b->SetMinFileSize(loc == ieFile ? 0 : 1 << 30);
  b->SetLocation(loc);
  b->Allocate(2, 3, f);
  // Zero is black for most formats, which settles column 1; ieCMYK and ieCIELab write their black
  // explicitly below.
  b->Fill(0);
  for (int y = 0; y < 3; ++y) {
    switch (f) {
    case ie1g:
      b->SetPixels_ie1g(0, y, true);
      break;
    case ie8p:
      b->SetPalette(0, TRGB{0, 0, 0});
      b->SetPalette(1, kColour);
      b->SetPixels_ie8(0, y, 1);
      break;
    case ie8g:
      b->SetPixels_ie8(0, y, 128);
      break;
    case ie16g:
      b->SetPixels_ie16g(0, y, 40000);
      break;
    case ie24RGB:
      b->SetPixels_ie24RGB(0, y, kColour);
      break;
    case ie32f:
      b->SetPixels_ie32f(0, y, 0.5f);
      break;
    case ieCMYK:
      b->SetPixels_ieCMYK(0, y, IERGB2CMYK(kColour));
      // Black is all zeros here because K holds the brightest channel rather than an amount of
      // ink: kColour becomes (255, 127, 63, 200).
      b->SetPixels_ieCMYK(1, y, TCMYK{0, 0, 0, 0});
      break;
    case ie48RGB:
      // These are deliberately not multiples of 257. The high byte of 51500 is 201, while 51500 /
      // 257 gives 200, so the expected values tell the two ways of narrowing apart.
      b->SetPixels_ie48RGB(0, y, TRGB48{51500, 25800, 12900});
      break;
    case ieCIELab:
      b->SetPixels_ieCIELab(0, y, IERGB2CIELAB(kColour));
      b->SetPixels_ieCIELab(1, y, IERGB2CIELAB(TRGB{0, 0, 0}));
      break;
    default:
      break;
    }
  }
  return b;
}

// One pair of formats and the components that column 0 of Source must have afterwards, in the
// order and number that Read returns. The narrowing results are truncated, not rounded: 0.5 x 255
// = 127.5 gives 127, and 0.5 x 65535 gives 32767.
struct DirectCase
{
  TIEPixelFormat From, To;
  Px Want;
};

// Pairs with a rule of their own (column 0 of the source above).
const DirectCase kDirect[] = {
    {ie1g, ie8p, {255, 255, 255}},
    {ie1g, ie8g, {255}},
    {ie1g, ie16g, {65535}},
    {ie1g, ie24RGB, {255, 255, 255}},
    {ie1g, ie32f, {1}},
    {ie1g, ie48RGB, {65535, 65535, 65535}},
    {ie8p, ie1g, {1}},
    {ie8p, ie8g, {117}},
    {ie8p, ie16g, {30184}},
    {ie8p, ie24RGB, {200, 100, 50}},
    {ie8p, ie32f, {float(117.65 / 255)}},
    {ie8p, ie48RGB, {51400, 25700, 12850}},
    {ie8g, ie1g, {1}},
    {ie8g, ie8p, {128, 128, 128}},
    {ie8g, ie16g, {32896}},
    {ie8g, ie24RGB, {128, 128, 128}},
    {ie8g, ie32f, {float(128 / 255.0)}},
    {ie8g, ie48RGB, {32896, 32896, 32896}},
    {ie16g, ie1g, {1}},
    {ie16g, ie8p, {156, 156, 156}},
    {ie16g, ie8g, {156}},
    {ie16g, ie24RGB, {156, 156, 156}},
    {ie16g, ie32f, {float(40000 / 65535.0)}},
    {ie16g, ie48RGB, {40000, 40000, 40000}},
    {ie24RGB, ie1g, {1}},
    {ie24RGB, ie8p, {200, 100, 50}},
    {ie24RGB, ie8g, {117}},
    {ie24RGB, ie16g, {30184}},
    {ie24RGB, ie32f, {float(117.65 / 255)}},
    {ie24RGB, ieCMYK, {255, 127, 63, 200}},
    {ie24RGB, ie48RGB, {51400, 25700, 12850}},
    {ie32f, ie1g, {1}},
    {ie32f, ie8p, {127, 127, 127}},
    {ie32f, ie8g, {127}},
    {ie32f, ie16g, {32767}},
    {ie32f, ie24RGB, {127, 127, 127}},
    {ie32f, ie48RGB, {32767, 32767, 32767}},
    {ieCMYK, ie24RGB, {200, 99, 49}},
    {ie48RGB, ie1g, {1}},
    {ie48RGB, ie8g, {117}},
    {ie48RGB, ie16g, {30280}},
    {ie48RGB, ie24RGB, {201, 100, 50}},
    {ie48RGB, ie32f, {float(0.4646513480392157)}},
};

// The ie24RGB colour a source pixel becomes on its way through ie24RGB.
TRGB Via24(TIEPixelFormat f)
{
  // These must agree with the ie24RGB rows of kDirect, since they are the first of two steps: 156
  // is the high byte of 40000, and 127 is 127.5 truncated.
  switch (f) {
  case ie1g:
    return TRGB{255, 255, 255};
  case ie8p:
  case ie24RGB:
    return kColour;
  case ie8g:
    return TRGB{128, 128, 128};
  case ie16g:
    return TRGB{156, 156, 156};
  case ie32f:
    return TRGB{127, 127, 127};
  case ieCMYK:
    // The way back loses a little to truncation: 127 x 200 / 255 gives 99, not 100. The converted
    // colour is therefore used in place of kColour.
    return IECMYK2RGB(IERGB2CMYK(kColour));
  case ie48RGB:
    return CreateRGB(201, 100, 50);
  case ieCIELab:
    return IECIELAB2RGB(IERGB2CIELAB(kColour));
  default:
    return TRGB{0, 0, 0};
  }
}

Px Expected(TIEPixelFormat from, TIEPixelFormat to)
{
  // The table goes first because a direct rule can keep more than the way through ie24RGB: ie16g
  // to ie48RGB keeps 40000, where the 8-bit step would give 156 x 257 = 40092.
  for (const DirectCase& c : kDirect)
    if (c.From == from && c.To == to) return c.Want;
  return From24(Via24(from), to);
}

Px Black(TIEPixelFormat to)
{
  // ieCIELab and ieCMYK black comes from the library's own colour functions; the other formats
  // expect zeros, three for palette and RGB pixels and one for gray, 1-bit and float.
  return to == ieCIELab || to == ieCMYK ? From24(TRGB{0, 0, 0}, to)
                                        : Px(to == ieCMYK                                     ? 4
                                             : (to == ie8p || to == ie24RGB || to == ie48RGB) ? 3
                                                                                              : 1,
                                             0.0);
}

void ExpectPx(const Px& got, const Px& want, const std::string& what)
{
  // The sizes must match before the loop indexes both vectors. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  // The tolerance is far below one integer step, so integer components must match exactly and only
  // float ones have any slack.
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-6) << what << " component " << i;
}

// The parameter is where the pixels live, so the same pairs run once in memory and once in
// temporary files.
class EveryPair : public ::testing::TestWithParam<TIELocation>
{
};

TEST_P(EveryPair, ConvertsChosenPixelsByTheRules)
{
  // The loops follow the enum, so a format added before IEPixelFormatCount is picked up here and
  // needs its own branch in Read, From24, Source and Via24, and a look at Black.
  for (int from = ie1g; from < IEPixelFormatCount; ++from)
    for (int to = ie1g; to < IEPixelFormatCount; ++to) {
      if (from == to) continue;
      auto b = Source(TIEPixelFormat(from), GetParam());
      // Ordered dithering decides each pixel from its own level and position, so the 1-bit results
      // can be predicted without regard to neighbours.
      b->SetDitherMethod(ieOrdered);
      b->ConvertToPixelFormat(TIEPixelFormat(to));
      std::string what = std::to_string(from) + " -> " + std::to_string(to);
      ASSERT_EQ(b->GetPixelFormat(), to) << what;
      ASSERT_EQ(b->GetWidth(), 2);
      ASSERT_EQ(b->GetHeight(), 3);
      for (int y = 0; y < 3; ++y) {
        // In ie1g only row 0 meets pattern 0 (any level above 0 is white there).
        if (to != ie1g || y == 0)
          ExpectPx(Read(*b, 0, y), Expected(TIEPixelFormat(from), TIEPixelFormat(to)), what);
        // Column 1 is black; in ie1g the pattern cell (1, y) is above level 0.
        ExpectPx(Read(*b, 1, y), Black(TIEPixelFormat(to)), what + " (black)");
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Locations, EveryPair, ::testing::Values(ieMemory, ieFile));

TEST(Convert, EdgeValuesOfTheRules)
{
  TIEBitmap red(1, 1, ie24RGB);
  red.SetPixels_ie24RGB(0, 0, CreateRGB(255, 0, 0));
  red.ConvertToPixelFormat(ie8g);
  // 255 x 21 / 100 = 53.55, truncated.
  EXPECT_EQ(red.GetPixels_ie8(0, 0), 53);

  for (auto [v, want] : {std::pair{255, 65535}, std::pair{0, 0}}) {
    TIEBitmap b(1, 1, ie24RGB);
    b.Fill(v ? 0xFFFFFF : 0);
    b.SetPixelFormat(ie16g);
    EXPECT_EQ(b.GetPixels_ie16g(0, 0), want);
  }
  // Narrowing takes the high byte, so 255, which is still below 256, becomes 0.
  for (auto [v, want] : {std::pair{65535, 255}, std::pair{255, 0}}) {
    TIEBitmap b(1, 1, ie16g);
    b.SetPixels_ie16g(0, 0, uint16_t(v));
    b.SetPixelFormat(ie8g);
    EXPECT_EQ(b.GetPixels_ie8(0, 0), want);
  }
  // Floats keep the low bits of the truncated product: 1.5 x 255 = 382 -> 126.
  TIEBitmap f(2, 1, ie32f);
  f.SetPixels_ie32f(0, 0, 0.5f);
  f.SetPixels_ie32f(1, 0, 1.5f);
  f.SetPixelFormat(ie8g);
  EXPECT_EQ(f.GetPixels_ie8(0, 0), 127);
  EXPECT_EQ(f.GetPixels_ie8(1, 0), 126);

  // The full flag of the old format is not carried over: white 1-bit pixels become index 1.
  for (TIELocation loc : {ieMemory, ieTBitmap}) {
    TIEBitmap w;
    w.SetLocation(loc);
    w.Allocate(4, 2, ie1g);
    w.Fill(1);
    // The flag has to be set beforehand, or finding it clear after the conversion would prove
    // nothing.
    ASSERT_TRUE(w.Full());
    w.ConvertToPixelFormat(ie8p);
    EXPECT_FALSE(w.Full()) << loc;
  }
}

TEST(Convert, GrayOfEveryColourMatchesTheDivision)
{
  // All 2^24 colours (4096 x 4096, red and green by position, blue by block) through the
  // multiply-and-shift path, against (R*21 + G*71 + B*8) div 100; then weights beyond the
  // shift's range take the division.
  TIEBitmap b(4096, 4096, ie24RGB);
  for (int y = 0; y < 4096; ++y) {
    // The low bytes of x and y give red and green, and their upper four bits together give blue: x
    // = 0x123, y = 0x456 is red 0x23, green 0x56, blue 0x41. Each colour occurs exactly once.
    auto* r = static_cast<TRGB*>(b.GetScanLine(y));
    for (int x = 0; x < 4096; ++x)
      r[x] = CreateRGB(uint8_t(x), uint8_t(y), uint8_t((x >> 8) | (y >> 8) << 4));
  }
  b.ConvertToPixelFormat(ie8g);
  for (int y = 0; y < 4096; ++y) {
    const auto* r = static_cast<const uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < 4096; ++x) {
      int red = x & 255, green = y & 255, blue = (x >> 8) | (y >> 8) << 4;
      ASSERT_EQ(r[x], (red * 21 + green * 71 + blue * 8) / 100) << red << "," << green << "," << blue;
    }
  }
  struct TWeights
  {
    int R, G, B;
  } weights[] = {{100, 71, 0}, {150, 150, 0}, {30, 59, 11}};
  for (TWeights w : weights) {
    // The gray weights are globals shared with other conversions, so the old ones are kept to be
    // put back.
    int saved[3] = {gRedToGrayCoef, gGreenToGrayCoef, gBlueToGrayCoef};
    gRedToGrayCoef = w.R, gGreenToGrayCoef = w.G, gBlueToGrayCoef = w.B;
    TIEBitmap c(256, 1, ie24RGB);
    for (int x = 0; x < 256; ++x)
      c.SetPixels_ie24RGB(x, 0, CreateRGB(uint8_t(x), uint8_t(255 - x), 255));
    c.ConvertToPixelFormat(ie8g);
    // Restored before the checks: a failed ASSERT returns from the test at once and would leave
    // the changed weights to later tests.
    gRedToGrayCoef = saved[0], gGreenToGrayCoef = saved[1], gBlueToGrayCoef = saved[2];
    // The result is cut to a byte, not clamped: with weights 150, 150, 0 the sum is 255 x 150 /
    // 100 = 382 for each pixel, stored as 126.
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(c.GetPixels_ie8(x, 0), uint8_t((x * w.R + (255 - x) * w.G + 255 * w.B) / 100))
          << w.R << " " << x;
  }
}

TEST(Convert, OrderedDitherFollowsThePattern)
{
  TIEBitmap g(16, 16, ie8g);
  g.Fill(128);
  g.SetDitherMethod(ieOrdered);
  g.ConvertToPixelFormat(ie1g);
  EXPECT_TRUE(g.GetPixels_ie1g(0, 0));  // pattern 0 < 32
  EXPECT_FALSE(g.GetPixels_ie1g(1, 0)); // pattern 48
  int white = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      white += g.GetPixels_ie1g(x, y);
  // Level 128 of 256 corresponds to 32 of the 64 pattern steps, so half of an 8 x 8 cell turns
  // white.
  EXPECT_EQ(white, 32);

  // White stays white where the pattern holds 63, from every source kind; black stays black.
  for (TIEPixelFormat f : {ie8g, ie16g, ie24RGB, ie32f, ie48RGB}) {
    TIEBitmap b(8, 8, f);
    b.Fill(f == ie32f ? 1.0 : f == ie8g ? 255 : f == ie16g ? 65535 : f == ie24RGB ? 0xFFFFFF : 65535);
    // Written pixel by pixel so that all three channels are 65535 whatever Fill makes of a single
    // number.
    if (f == ie48RGB)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          b.SetPixels_ie48RGB(x, y, TRGB48{65535, 65535, 65535});
    b.SetDitherMethod(ieOrdered);
    b.ConvertToPixelFormat(ie1g);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_TRUE(b.GetPixels_ie1g(x, y)) << int(f) << " at " << x << "," << y;
  }
  TIEBitmap k(8, 8, ie24RGB);
  k.Fill(0);
  TProgressRec p;
  _ConvertToBWOrdered(&k, p);
  EXPECT_EQ(k.GetPixelFormat(), ie1g);
  EXPECT_TRUE(k.IsAllBlack());
}

TEST(Convert, ThresholdRules)
{
  // With equal channels and weights that add up to 100 the gray level is x itself, so the column
  // where white begins is the threshold used.
  auto gradient = [] {
    auto b = std::make_unique<TIEBitmap>(256, 2, ie24RGB);
    for (int x = 0; x < 256; ++x)
      for (int y = 0; y < 2; ++y)
        b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x), uint8_t(x), uint8_t(x)));
    return b;
  };
  struct Case
  {
    int Threshold;
    // The first white column; 256 means that none is white. A threshold of -1 stands for the gray
    // of the mean colour, here 127.5 truncated to 127.
    int FirstWhite;
  } cases[] = {{0, 0}, {256, 256}, {100, 100}, {-1, 127}};
  for (const Case& c : cases) {
    auto b = gradient();
    TProgressRec p;
    int reports = 0;
    p.fOnProgress = [&](TObject*, int per) {
      EXPECT_GE(per, 0);
      EXPECT_LE(per, 100);
      ++reports;
    };
    _ConvertToBWThreshold(b.get(), c.Threshold, p);
    ASSERT_EQ(b->GetPixelFormat(), ie1g);
    // One report for each of the two rows.
    EXPECT_EQ(reports, 2);
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(b->GetPixels_ie1g(x, 1), x >= c.FirstWhite) << c.Threshold << " at " << x;
  }
  // One colour under the automatic threshold: white.
  TIEBitmap one(5, 5, ie24RGB);
  one.Fill(0x404040);
  TProgressRec p;
  _ConvertToBWThreshold(&one, -2, p);
  for (int x = 0; x < 5; ++x)
    EXPECT_TRUE(one.GetPixels_ie1g(x, 4));
  // Two spread clusters (levels 10..19 and 200..209): the entropy threshold is the first level
  // past the dark one.
  TIEBitmap two(20, 1, ie24RGB);
  for (int x = 0; x < 20; ++x) {
    uint8_t v = uint8_t(x < 10 ? 10 + x : 190 + x);
    two.SetPixels_ie24RGB(x, 0, CreateRGB(v, v, v));
  }
  _ConvertToBWThreshold(&two, -2, p);
  // The threshold found is 20, one past the darkest cluster's top level 19; a pixel is white when
  // its level is at or above the threshold.
  for (int x = 0; x < 20; ++x)
    EXPECT_EQ(two.GetPixels_ie1g(x, 0), x >= 10) << x;
}

TEST(Convert, SixteenBitGrayToOneBitByMeanThreshold)
{
  // Half black, half white 16-bit gray: the mean-colour threshold splits it, where a mean of
  // raw 16-bit values would have made the whole image black.
  TIEBitmap b(4, 1, ie16g);
  for (int x = 0; x < 4; ++x)
    b.SetPixels_ie16g(x, 0, x < 2 ? 0 : 65535);
  b.SetDitherMethod(ieThreshold);
  b.ConvertToPixelFormat(ie1g);
  EXPECT_FALSE(b.GetPixels_ie1g(0, 0));
  EXPECT_TRUE(b.GetPixels_ie1g(3, 0));
}

TEST(Convert, AlphaChannelAndSizeChecks)
{
  TIEBitmap b(3, 2, ie24RGB);
  b.Fill(0x102030);
  // Setting one alpha value is enough to give the image an alpha channel, which the conversion
  // must carry along.
  b.SetAlpha(1, 1, 77);
  b.ConvertToPixelFormat(ie48RGB);
  ASSERT_TRUE(b.GetHasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(1, 1), 77);

  TIEBitmap small(2, 2, ie8g), src(3, 2, ie24RGB);
  small.Fill(9);
  src.Fill(0xFFFFFF);
  // The sizes differ, 3 columns against 2, so the call must leave the destination as it was.
  small.CopyAndConvertFormat(&src);
  EXPECT_EQ(small.GetPixels_ie8(0, 0), 9);
}

TEST(Convert, AnalysesUsedWithConversion)
{
  TIEBitmap g(2, 1, ie8g);
  g.SetPixels_ie8(0, 0, 10);
  g.SetPixels_ie8(1, 0, 200);
  g.AutoCalcBWValues();
  EXPECT_EQ(g.BlackValue(), 10);
  EXPECT_EQ(g.WhiteValue(), 200);
  TIEBitmap f(2, 1, ie32f);
  f.SetPixels_ie32f(0, 0, -0.25f);
  f.SetPixels_ie32f(1, 0, 0.75f);
  f.AutoCalcBWValues();
  // The range is not clamped to 0..1. Both values are exact in binary, so plain equality is good
  // enough.
  EXPECT_EQ(f.BlackValue(), -0.25);
  EXPECT_EQ(f.WhiteValue(), 0.75);

  TIEBitmap w16(1, 1, ie16g);
  EXPECT_TRUE(w16.IsGrayScale());
  TIEBitmap p(1, 1, ie8p);
  EXPECT_TRUE(p.IsGrayScale());
  // One palette entry with unequal channels is enough to stop the image counting as gray.
  p.SetPalette(3, CreateRGB(1, 2, 3));
  EXPECT_FALSE(p.IsGrayScale());

  TIEBitmap z(5, 3, ie24RGB);
  // The rows are zeroed whole, padding included, so the result does not depend on what the
  // allocation held.
  for (int y = 0; y < 3; ++y)
    std::memset(z.GetScanLine(y), 0, size_t(z.GetRowLen()));
  EXPECT_TRUE(z.IsAllBlack());
  // The last pixel with the smallest possible blue: a scan that stops early or ignores a channel
  // would miss it.
  z.SetPixels_ie24RGB(4, 2, CreateRGB(0, 0, 1));
  EXPECT_FALSE(z.IsAllBlack());
}

TEST(Convert, CIELabEnds)
{
  // Lightness runs to 255 here rather than 100, and a and b of 0 are neutral.
  EXPECT_EQ(IECIELAB2RGB(TCIELab{255, 0, 0}), CreateRGB(255, 255, 255));
  EXPECT_EQ(IERGB2CIELAB(TRGB{0, 0, 0}), (TCIELab{0, 0, 0}));
  TIEBitmap b(3, 1, ie1g);
  b.Fill(0);
  b.ConvertToPixelFormat(ieCIELab);
  EXPECT_EQ(b.GetPixelFormat(), ieCIELab);
  EXPECT_EQ(b.GetPixels_ieCIELab(2, 0), (TCIELab{0, 0, 0}));
}

TEST(Convert, PlatformBitmapImages)
{
  TIEBitmap b;
  b.SetLocation(ieTBitmap);
  b.Allocate(4, 2, ie24RGB);
  // Fill takes red from the lowest byte and blue from the third.
  b.Fill(0xFF0000); // blue
  b.ConvertToPixelFormat(ie8g);
  EXPECT_EQ(b.GetPixelFormat(), ie8g);
  // The platform bitmap underneath has to change its format along with the image, in both
  // directions.
  EXPECT_EQ(b.GetVclBitmap()->PixelFormat(), pf8bit);
  EXPECT_EQ(b.GetPixels_ie8(3, 1), 255 * 8 / 100);
  b.ConvertToPixelFormat(ie1g);
  EXPECT_EQ(b.GetVclBitmap()->PixelFormat(), pf1bit);
  b.ConvertToPixelFormat(ie24RGB);
  EXPECT_EQ(b.GetVclBitmap()->PixelFormat(), pf24bit);
  // A format a platform bitmap cannot hold is refused and the image stays.
  EXPECT_THROW(b.ConvertToPixelFormat(ie32f), Exception);
  // The refusal must come before anything is given up: format and size are still the old ones
  // after the exception.
  EXPECT_EQ(b.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetWidth(), 4);

  TIEBitmap e;
  e.SetLocation(ieTBitmap);
  // With no pixels to convert, the image still has to take on the new format.
  e.ConvertToPixelFormat(ie1g);
  EXPECT_EQ(e.GetPixelFormat(), ie1g);
}

TEST(BitKernels, CopyBitsKeepsBitsOutsideTheRun)
{
  uint8_t src[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t dst[4] = {0, 0, 0, 0};
  // The arguments after the buffers are the destination bit, the source bit, the number of bits
  // and the source length in bytes.
  _CopyBits(dst, src, 3, 5, 10, 4);
  EXPECT_EQ(dst[0], 0x1F); // bits 3..7
  EXPECT_EQ(dst[1], 0xF8); // bits 8..12
  EXPECT_EQ(dst[2], 0);
  uint8_t ones[3] = {0xFF, 0xFF, 0xFF}, zero[2] = {0, 0};
  // Clearing bits 3 to 12 must keep bits 0 to 2 of the first byte (0xE0) and bits 13 to 15 of the
  // second (0x07).
  _CopyBits(ones, zero, 3, 0, 10, 2);
  EXPECT_EQ(ones[0], 0xE0);
  EXPECT_EQ(ones[1], 0x07);
  // A source shorter than the run reads as zeros past its end (ASan proves no read beyond).
  auto one = std::make_unique<uint8_t[]>(1);
  one[0] = 0xAA;
  uint8_t d2[3] = {0xFF, 0xFF, 0xFF};
  _CopyBits(d2, one.get(), 0, 0, 16, 1);
  EXPECT_EQ(d2[0], 0xAA);
  EXPECT_EQ(d2[1], 0x00);
  // Nothing for negative offsets or an empty run.
  _CopyBits(d2, zero, -1, 0, 8, 2);
  _CopyBits(d2, zero, 0, 0, 0, 2);
  EXPECT_EQ(d2[0], 0xAA);
  // Bit by bit against _GetPixelbw on an unaligned pattern.
  uint8_t pat[5] = {0xA5, 0x3C, 0x0F, 0xF0, 0x99};
  uint8_t out[6] = {};
  // The offsets 7 and 2 differ within the byte, so the bits must be shifted and not just copied as
  // bytes.
  _CopyBits(out, pat, 7, 2, 30, 5);
  // Compared as zero or not zero, because _GetPixelbw returns the bit in its place, not 0 or 1.
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(_GetPixelbw(out, 7 + i) != 0, _GetPixelbw(pat, 2 + i) != 0) << i;
}

TEST(BitKernels, RowExpansionWritesOnlyItsPixels)
{
  uint8_t src[2] = {0x80, 0x08}; // pixel 0 and pixel 12 set
  std::vector<uint8_t> dst(40, 0x77);
  _ConvRow1To24(src, dst.data(), 13);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[3], 0);
  EXPECT_EQ(dst[36], 255);
  EXPECT_EQ(dst[38], 255);
  // Thirteen pixels take 39 bytes, so byte 39 is the first one past the row.
  EXPECT_EQ(dst[39], 0x77);
  uint8_t row = 0;
  // A nonzero value sets the pixel, not just 1; pixel 6 is the mask 0x80 >> 6 = 0x02.
  _SetPixelbw(&row, 6, 5);
  EXPECT_EQ(row, 0x02);
  EXPECT_EQ(_GetPixelbw(&row, 6), 0x02);
  _SetPixelbw(&row, 6, 0);
  EXPECT_EQ(row, 0);
}

TEST(BitKernels, OneToTwentyFourBitsOfPlatformAndLibraryBitmaps)
{
  TBitmap s, d;
  s.SetPixelFormat(pf1bit);
  s.SetSize(10, 2);
  s.SetPixel(9, 1, clWhite);
  s.SetPixel(0, 0, clBlack);
  TProgressRec p;
  _Conv1to24(&s, &d, p);
  EXPECT_EQ(d.PixelFormat(), pf24bit);
  EXPECT_EQ(d.GetPixel(9, 1), clWhite);
  EXPECT_EQ(d.GetPixel(0, 0), clBlack);

  // Nine pixels put the last one alone in the second byte, and (8, 2) is also in the last row.
  TIEBitmap a(9, 3, ie1g), b;
  a.Fill(0);
  a.SetPixels_ie1g(8, 2, true);
  _Conv1to24Ex(&a, &b, p);
  EXPECT_EQ(b.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetPixels_ie24RGB(8, 2), CreateRGB(255, 255, 255));
  EXPECT_EQ(b.GetPixels_ie24RGB(7, 2), CreateRGB(0, 0, 0));
}

TEST(BitKernels, GrayHistogramPerFormat)
{
  // Left uninitialised: the exact counts below require the histogram function to clear the bins
  // itself.
  int32_t h[256];
  TIEBitmap bw(10, 1, ie1g);
  bw.Fill(0);
  bw.SetPixels_ie1g(3, 0, true);
  _GetGrayHistogram(&bw, h);
  // A 1-bit image is counted in bins 0 and 1, not in 0 and 255.
  EXPECT_EQ(h[0], 9);
  EXPECT_EQ(h[1], 1);
  TIEBitmap g16(3, 1, ie16g);
  g16.Fill(0x1234);
  _GetGrayHistogram(&g16, h);
  // 16-bit levels are counted by their high byte.
  EXPECT_EQ(h[0x12], 3);
  TIEBitmap c(2, 2, ie24RGB);
  c.Fill(0x0000FF); // red 255
  _GetGrayHistogram(&c, h);
  EXPECT_EQ(h[53], 4);
}

TEST(BitKernels, ColourReductionKeepsAtMostTheColoursAsked)
{
  TIEBitmap b(64, 48, ie24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      b.SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 4), uint8_t(y * 5), uint8_t((x * y) & 255)));
  TRGB pal[2];
  // The palette receives the chosen colours, and the image stays ie24RGB with its pixels replaced
  // by them.
  _ConvertToEx(&b, 2, pal, nullptr, nullptr);
  EXPECT_EQ(b.GetPixelFormat(), ie24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      TRGB c = b.GetPixels_ie24RGB(x, y);
      ASSERT_TRUE(c == pal[0] || c == pal[1]);
    }
  TIEBitmap g(2, 2, ie8g);
  g.Fill(7);
  _ConvertToEx(&g, 2, nullptr, nullptr, nullptr); // other formats: nothing
  EXPECT_EQ(g.GetPixels_ie8(1, 1), 7);
}

// The threshold rule pixel by pixel, on widths of whole blocks of 16 (and of 64) and not a whole
// number of bytes, at thresholds inside and outside the levels: the bits past the width stay 0.
TEST(BitKernels, ThresholdSetsEachPixelAndLeavesThePaddingClear)
{
  // The widths must not be multiples of 8, because the padding check below relies on a partly used
  // last byte. 141 is two blocks of 64 and 13 more pixels; 37 is two of 16 and 5 more.
  for (int w : {13, 37, 141})
    for (int threshold : {0, 120, 256}) {
      const int h = 3;
      TIEBitmap src(w, h, ie24RGB), dst(w, h, ie1g);
      // The destination starts white, so black pixels have to be written and not merely left
      // alone.
      dst.Fill(1);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          src.SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 20 + y), uint8_t(x * 19), uint8_t(250 - x * 3)));
      TProgressRec progress;
      _ConvertToBWThresholdEx(&src, &dst, threshold, progress);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const TRGB c = src.GetPixels_ie24RGB(x, y);
          // Worked out from the current weights; with weights adding up to 100 gray lies in
          // 0..255, so threshold 0 makes everything white and 256 everything black.
          const int gray = (c.r * gRedToGrayCoef + c.g * gGreenToGrayCoef + c.b * gBlueToGrayCoef) / 100;
          EXPECT_EQ(dst.GetPixels_ie1g(x, y), gray >= threshold)
              << w << ", " << threshold << ": " << x << "," << y;
        }
        // For width 13 this is byte 1, of which five bits are pixels; the mask 0xFF >> 5 = 0x07
        // picks the three left over.
        const uint8_t last = static_cast<const uint8_t*>(dst.GetScanLine(y))[(w - 1) / 8];
        EXPECT_EQ(last & (0xFF >> (w % 8)), 0) << w << ", " << threshold << ": row " << y;
      }
    }
}

// The default threshold, the gray of the image's mean colour, gives the bits of that threshold
// given outright, with the same progress (rows of one block of 64 pixels and of three, with a
// tail); an empty image is left alone.
TEST(BitKernels, ThresholdAtTheMeanIsTheMeansGray)
{
  // 77 is one block of 64 and 13 more pixels, 203 is three blocks and 11 more.
  for (const int w : {77, 203}) {
    const int h = 9;
    TIEBitmap src(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        src.SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 3 + y * 20), uint8_t(x * x + y), uint8_t(200 - x)));
    int32_t r, g, b;
    _GetMediaContrastRGB(&src, r, g, b);
    // The mean colour is weighted as one pixel would be, and not as the mean of the gray levels;
    // truncation can make the two differ.
    const int threshold = (r * gRedToGrayCoef + g * gGreenToGrayCoef + b * gBlueToGrayCoef) / 100;
    TIEBitmap atMean(w, h, ie1g), given(w, h, ie1g);
    std::vector<int> seenMean, seenGiven;
    TProgressRec pm, pg;
    pm.fOnProgress = [&](TObject*, int p) { seenMean.push_back(p); };
    pg.fOnProgress = [&](TObject*, int p) { seenGiven.push_back(p); };
    _ConvertToBWThresholdEx(&src, &atMean, -1, pm);
    _ConvertToBWThresholdEx(&src, &given, threshold, pg);
    EXPECT_EQ(seenMean, seenGiven);
    // Whole rows are compared, so the padding bits have to agree as well.
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(std::memcmp(atMean.GetScanLine(y), given.GetScanLine(y), size_t(atMean.GetRowLen())), 0) << y;
  }
  TProgressRec pm;
  TIEBitmap empty(0, 0, ie24RGB), emptyOut(0, 0, ie1g);
  // Without pixels there is no mean to take, so this must return before dividing by the pixel
  // count.
  _ConvertToBWThresholdEx(&empty, &emptyOut, -1, pm);
  EXPECT_TRUE(emptyOut.IsEmpty());
}

// ie24RGB to ie48RGB on rows of whole blocks of 8 pixels and tails: each 16-bit channel is
// the byte x 257.
TEST(PixelConversion, To48BitWidensEveryChannel)
{
  // Width 1 is only a tail, 8 is exactly one block, and 37 is four blocks and a tail of 5.
  for (int w : {1, 8, 37}) {
    TIEBitmap b(w, 2, ie24RGB);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x)
        b.SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 7 + y), uint8_t(255 - x), uint8_t(x * 31 + 5 * y)));
    // The conversion replaces the image in place, so the original colours are kept in a copy.
    TIEBitmap ref;
    ref.Assign(&b);
    b.ConvertToPixelFormat(ie48RGB);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB c = ref.GetPixels_ie24RGB(x, y);
        // Multiplying by 257 repeats the byte in both halves, 0xAB to 0xABAB, so 0 stays 0 and 255
        // becomes 65535.
        EXPECT_EQ(b.GetPixels_ie48RGB(x, y),
                  (TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)}))
            << w << ": " << x << "," << y;
      }
  }
}

} // namespace

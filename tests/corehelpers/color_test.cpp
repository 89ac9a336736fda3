// Number and colour helpers: clamps, swaps, rounding, powers, bit reversal, HSV, HSL, YCbCr
// and the table-driven CIELab conversions checked against the plain formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/core/iecolor.h"

TEST(NumericHelpers, ClampsAndExtremes)
{
  EXPECT_EQ(ilimit(5, 10, 20), 10);
  EXPECT_EQ(ilimit(25, 10, 20), 20);
  EXPECT_EQ(ilimit(15, 10, 20), 15);
  EXPECT_EQ(ilimit(10, 10, 20), 10);
  EXPECT_EQ(ilimit(20, 10, 20), 20);
  EXPECT_EQ(blimit(-1), 0);
  EXPECT_EQ(blimit(256), 255);
  // The lowest int32 must clamp like any other negative value.
  EXPECT_EQ(blimit(std::numeric_limits<int32_t>::min()), 0);
  EXPECT_EQ(blimit(128), 128);
  EXPECT_EQ(imin(-3, 2), -3);
  EXPECT_EQ(imax(-3, 2), 2);
  // The first argument wins a tie.
  EXPECT_TRUE(std::signbit(dmin(-0.0, 0.0)));
  // signbit is needed because -0.0 == 0.0, so an equality check could not tell which argument came
  // back.
  EXPECT_FALSE(std::signbit(dmin(0.0, -0.0)));
  EXPECT_TRUE(std::signbit(dmax(-0.0, 0.0)));
  EXPECT_EQ(dmin(1.5, -2.0), -2.0);
  EXPECT_EQ(dmax(1.5, -2.0), 1.5);
}

TEST(NumericHelpers, SwapsAndCornerOrder)
{
  int32_t a = 1, b = 2;
  iswap(a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  uint8_t c = 7, d = 9;
  bswap(c, d);
  EXPECT_EQ(c, 9);
  double x = 1.5, y = -2.5;
  iedswap(x, y);
  EXPECT_EQ(x, -2.5);
  int32_t x1 = 10, y1 = 3, x2 = 2, y2 = 8;
  // Each axis is ordered on its own: x swaps 10 and 2, while y already runs from 3 to 8 and stays.
  OrdCor(x1, y1, x2, y2);
  EXPECT_EQ(x1, 2);
  EXPECT_EQ(x2, 10);
  EXPECT_EQ(y1, 3);
  EXPECT_EQ(y2, 8);
}

TEST(NumericHelpers, CeilAndFloor)
{
  struct Case
  {
    long double x;
    int32_t ceil, floor;
  };
  // The lowest int32 is written as -2147483647 - 1 because 2147483648 does not fit an int, so
  // negating it would give a wider type.
  const Case cases[] = {
      {-1.5L, -1, -2},
      {2.0L, 2, 2},
      {2.25L, 3, 2},
      {-3.0L, -3, -3},
      {0.0L, 0, 0},
      {-0.1L, 0, -1},
      {0.1L, 1, 0},
      // Beyond the int32 range the results saturate rather than wrap.
      {1e12L, 2147483647, 2147483647},
      {-1e12L, -2147483647 - 1, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IECeil(c.x), c.ceil) << static_cast<double>(c.x);
    EXPECT_EQ(ifloor(c.x), c.floor) << static_cast<double>(c.x);
  }
  // NaN has no integer value and converting it directly is undefined, so 0 is the fixed answer.
  EXPECT_EQ(IECeil(std::numeric_limits<long double>::quiet_NaN()), 0);
}

TEST(NumericHelpers, Trigonometry)
{
  // The x coordinate comes first, the reverse of std::atan2(y, x). Swapping the arguments would
  // give -pi / 2 here.
  EXPECT_NEAR(static_cast<double>(darctan2(-1, 0)), M_PI, 1e-15); // the point (-1, 0)
  EXPECT_NEAR(static_cast<double>(darctan2(0, -1)), -M_PI / 2, 1e-15);
  EXPECT_NEAR(static_cast<double>(darccos(0)), M_PI / 2, 1e-15);
  EXPECT_NEAR(static_cast<double>(darccos(-1)), M_PI, 1e-15);
  EXPECT_NEAR(static_cast<double>(darcsin(0.5)), M_PI / 6, 1e-15);
  EXPECT_TRUE(std::isnan(darccos(2)));
  EXPECT_NEAR(static_cast<double>(dlog10(1000)), 3, 1e-15);
  EXPECT_NEAR(static_cast<double>(dtan(M_PI / 4)), 1, 1e-15);
}

TEST(NumericHelpers, BitAndByteReversal)
{
  // The last pair is the telling one: 0x13 is 00010011, which reads backwards as 11001000, or
  // 0xC8. 0xA5 is its own mirror image.
  const uint8_t bytes[][2] = {{0x01, 0x80}, {0x80, 0x01}, {0xF0, 0x0F},
                              {0xA5, 0xA5}, {0x00, 0x00}, {0x13, 0xC8}};
  for (const auto& c : bytes) {
    uint8_t v = c[0];
    ReverseBitsB(v);
    EXPECT_EQ(v, c[1]);
  }
  // The whole word is mirrored, not each byte in place: in 0x12345678 the lowest byte 0x78 becomes
  // 0x1E and moves to the top.
  const uint32_t words[][2] = {
      {1u, 0x80000000u}, {0x80000000u, 1u}, {0x12345678u, 0x1E6A2C48u}, {0xFFFF0000u, 0x0000FFFFu}};
  for (const auto& c : words) {
    uint32_t v = c[0];
    ReverseBits(v);
    EXPECT_EQ(v, c[1]);
    ReverseBits(v);
    EXPECT_EQ(v, c[0]);
  }
  EXPECT_EQ(IESwapWord(0x1122), 0x2211);
  EXPECT_EQ(IESwapDWord(0x44332211u), 0x11223344u); // bytes 11 22 33 44, lowest first
}

TEST(NumericHelpers, Powers)
{
  struct Case
  {
    double base, exp, want;
  };
  // A zero base gives 0 even for a negative exponent, where the plain formula would divide by
  // zero; only exponent 0 gives 1. The exponent 3e9 lies beyond int32, so it must not be narrowed
  // to one.
  const Case power2[] = {
      {0, -3, 0},   {-2, 3, -8},   {0, 0, 1},      {5, 0, 1},   {3, 1, 3},   {3, 2, 9},   {2, 10, 1024},
      {2, -1, 0.5}, {2, -2, 0.25}, {2, -3, 0.125}, {0, 2.5, 0}, {4, 0.5, 2}, {0, 3e9, 0},
  };
  for (const Case& c : power2)
    EXPECT_NEAR(static_cast<double>(IEPower2(c.base, c.exp)), c.want, 1e-15) << c.base << "^" << c.exp;
  EXPECT_EQ(IEPower2(2, 3e9), INFINITY);
  EXPECT_NEAR(static_cast<double>(IEPower(2, 0.5)), std::sqrt(2.0), 1e-15);
  EXPECT_EQ(IEPower(0, 0), 1);
  EXPECT_EQ(IEPower(0, 2.5), 0);
  EXPECT_EQ(IEPower(-2, 3), -8);
  EXPECT_EQ(IEPower(2, -3), 0.125);
  EXPECT_EQ(IEPower(3, 13), 1594323);
  // A negative base has a real result only for a whole exponent: (-2)^3 is -8, but (-2)^0.5 is
  // NaN.
  EXPECT_TRUE(std::isnan(IEPower(-2, 0.5)));
}

TEST(HSV, FromRGB)
{
  struct Case
  {
    TRGB c;
    int32_t h, s, v;
  };
  // Hue is in whole degrees, while saturation and value run from 0 to 99. Grays have no hue and
  // report 0. For (255, 0, 128) the hue is 360 - 60 * 128 / 255 = 329.88, given as 330.
  const Case cases[] = {
      {CreateRGB(255, 0, 0), 0, 99, 99},     {CreateRGB(0, 0, 255), 240, 99, 99},
      {CreateRGB(0, 255, 0), 120, 99, 99},   {CreateRGB(255, 255, 255), 0, 0, 99},
      {CreateRGB(0, 0, 0), 0, 0, 0},         {CreateRGB(255, 0, 128), 330, 99, 99},
      {CreateRGB(128, 128, 64), 60, 49, 50},
  };
  for (const Case& c : cases) {
    int32_t h, s, v;
    RGB2HSV(c.c, h, s, v);
    EXPECT_EQ(h, c.h) << int(c.c.r) << "," << int(c.c.g) << "," << int(c.c.b);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(v, c.v);
  }
}

TEST(HSV, ToRGBWithHueWrapAndClamps)
{
  struct Case
  {
    int32_t h, s, v;
    TRGB want;
  };
  // Hue wraps by whole turns: -1000 + 3 * 360 = 80, a third of the way from yellow to green, so
  // red falls to 170. Saturation and value clamp to 0 to 99 instead. The trip through HSV is not
  // exact: (255, 0, 128) has hue 330, which comes back with blue 129.
  const Case cases[] = {
      {120, 99, 99, CreateRGB(0, 255, 0)},
      {360, 99, 99, CreateRGB(255, 0, 0)},
      {0, 99, 99, CreateRGB(255, 0, 0)},
      {-30, 99, 99, CreateRGB(255, 0, 129)},
      {330, 99, 99, CreateRGB(255, 0, 129)},
      {0, 150, 99, CreateRGB(255, 0, 0)},
      {200, 0, 50, CreateRGB(129, 129, 129)},
      {240, 99, 99, CreateRGB(0, 0, 255)},
      {0, 99, -5, CreateRGB(0, 0, 0)},
      // Hues more than a turn away still land in a sector.
      {720 + 120, 99, 99, CreateRGB(0, 255, 0)},
      {-1000, 99, 99, CreateRGB(170, 255, 0)},
  };
  for (const Case& c : cases) {
    TRGB got{};
    HSV2RGB(got, c.h, c.s, c.v);
    EXPECT_EQ(got, c.want) << c.h << "/" << c.s << "/" << c.v << " gave " << int(got.r) << "," << int(got.g)
                           << "," << int(got.b);
  }
}

TEST(HSL, GraysAndPrimaries)
{
  for (int g : {0, 1, 127, 128, 255}) {
    // The -1 start values lie outside the valid range, so an output left unwritten would show.
    double h = -1, s = -1, l = -1;
    RGB2HSL(CreateRGB(g, g, g), h, s, l);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_DOUBLE_EQ(l, g / 255.0);
  }
  TRGB c{};
  HSL2RGB(c, 0, 1, 0.5);
  EXPECT_EQ(c, CreateRGB(255, 0, 0));
  // Hue is a fraction of a turn here, not degrees: a third of a turn is green.
  HSL2RGB(c, 1.0 / 3.0, 1, 0.5);
  EXPECT_EQ(c, CreateRGB(0, 255, 0));
  HSL2RGB(c, -1.0 / 3.0, 1, 0.5); // one turn added
  EXPECT_EQ(c, CreateRGB(0, 0, 255));
  HSL2RGB(c, 0.2, 7, -1); // clamped to S 1, L 0
  EXPECT_EQ(c, CreateRGB(0, 0, 0));
  // With a NaN saturation the test only requires the call to return; no colour is checked.
  HSL2RGB(c, 0.5, std::nan(""), 0.5); // no undefined conversion
}

TEST(HSL, RoundTripOfEveryFourthColour)
{
  // 64 steps per channel give 262,144 colours. The doubles must carry enough precision for each to
  // come back exactly, and a hue of a full turn must be reported as 0, never 1.
  for (int r = 0; r < 256; r += 4)
    for (int g = 0; g < 256; g += 4)
      for (int b = 0; b < 256; b += 4) {
        TRGB c = CreateRGB(r, g, b), back{};
        double h, s, l;
        RGB2HSL(c, h, s, l);
        ASSERT_GE(h, 0);
        ASSERT_LT(h, 1);
        HSL2RGB(back, h, s, l);
        ASSERT_EQ(back, c) << r << "," << g << "," << b;
      }
}

TEST(YCbCr, JfifFormulasTruncateAndClamp)
{
  int32_t y, cb, cr;
  IERGB2YCbCr(CreateRGB(0, 0, 0), y, cb, cr);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(cb, 128);
  EXPECT_EQ(cr, 128);
  // For pure red, Cb is 128 - 0.1687 * 255 = 84.97, cut to 84 rather than rounded to 85; Cr is
  // 255.5, cut to 255.
  IERGB2YCbCr(CreateRGB(255, 0, 0), y, cb, cr);
  EXPECT_EQ(y, 76);
  EXPECT_EQ(cb, 84);
  EXPECT_EQ(cr, 255);
  TRGB c{};
  IEYCbCr2RGB(c, 0, 128, 128);
  EXPECT_EQ(c, CreateRGB(0, 0, 0));
  IEYCbCr2RGB(c, 0, 128, 255);
  EXPECT_EQ(c, CreateRGB(178, 0, 0));
  // Red is 255 - 1.402 * 128 = 75.5, cut to 75, and blue is 255 - 1.772 * 128 = 28.2. Green would
  // pass 255 and is clamped.
  IEYCbCr2RGB(c, 255, 0, 0);
  EXPECT_EQ(c, CreateRGB(75, 255, 28));
}

TEST(Gray, UsesTheSharedWeights)
{
  EXPECT_EQ(_RGBToGray(CreateRGB(255, 0, 0)), 53);
  EXPECT_EQ(_RGBToGray(CreateRGB(255, 255, 255)), 255);
  // A TColor keeps red in its lowest byte, so 1, 2, 3 reads as 0x030201.
  EXPECT_EQ(TRGB2TColor(CreateRGB(1, 2, 3)), 0x030201);
  EXPECT_EQ(RGB2TColor(1, 2, 3), 0x030201);
  EXPECT_EQ(TColor2TRGB(0x030201), CreateRGB(1, 2, 3));
}

namespace {
// The formulas written out plainly, as the table-driven conversions must reproduce them.
TRGB LabToRGBReference(TCIELab lab)
{
  // Undoes the Lab curve: a cube above the threshold and a straight line below it, where
  // 0.13793103448 is 16 / 116.
  auto inv = [](double f) {
    double f3 = f * f * f;
    return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
  };
  // The byte l spans 0 to 255 for a lightness of 0 to 100, hence the factor 100 / 255; a and b are
  // used in whole units.
  double fy = (lab.l * 0.39215686275 + 16.0) / 116.0, fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
  double x = inv(fx) * 0.95047, y = inv(fy), z = inv(fz) * 1.08883;
  double rgb[3] = {3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
                   0.0557 * x - 0.204 * y + 1.057 * z};
  uint8_t out[3];
  for (int i = 0; i < 3; ++i) {
    double c = rgb[i];
    // Negative channels, which out-of-gamut Lab values produce, take the linear branch, so pow
    // never sees a negative base.
    double g = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    double v = std::nearbyint(g * 255.0);
    // NaN is tested first because clamp would pass it through and its conversion to a byte is
    // undefined.
    out[i] = static_cast<uint8_t>(std::isnan(v) ? 0 : std::clamp(v, 0.0, 255.0));
  }
  return CreateRGB(out[0], out[1], out[2]);
}
} // namespace

// The forward formula: linearise the channels, go to XYZ relative to white, then to Lab packed
// into bytes.
static TCIELab RGBToLabReference(TRGB c)
{
  auto lin = [](int v) {
    double x = v / 255.0;
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  // Cuts toward zero and keeps the low 8 bits, so -3.7 becomes -3, then 253, which the int8_t cast
  // turns back into -3. Going through int64_t matters because converting a negative double
  // straight to uint8_t is undefined.
  auto low8 = [](double v) { return static_cast<uint8_t>(static_cast<int64_t>(v) & 0xFF); };
  double r = lin(c.r), g = lin(c.g), b = lin(c.b);
  double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  double l = y > 0.008856 ? 116.0 * f(y) - 16.0 : 903.3 * y;
  return TCIELab{low8(l * 255.0 / 100.0), static_cast<int8_t>(low8((f(x) - f(y)) * 500.0)),
                 static_cast<int8_t>(low8((f(y) - f(z)) * 200.0))};
}

TEST(CIELab, TableConversionMatchesTheFormula)
{
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 2)
      for (int b = 0; b < 256; b += 5)
        ASSERT_EQ(IERGB2CIELAB(CreateRGB(r, g, b)), RGBToLabReference(CreateRGB(r, g, b)))
            << r << "," << g << "," << b;
  for (int l = 0; l < 256; l += 3)
    for (int a = -128; a < 128; a += 2)
      for (int b = -128; b < 128; b += 5) {
        TCIELab lab{static_cast<uint8_t>(l), static_cast<int8_t>(a), static_cast<int8_t>(b)};
        ASSERT_EQ(IECIELAB2RGB(lab), LabToRGBReference(lab)) << l << "," << a << "," << b;
      }
}

TEST(CIELab, KnownValuesAndRows)
{
  EXPECT_EQ(IECIELAB2RGB(TCIELab{255, 0, 0}), CreateRGB(255, 255, 255));
  EXPECT_EQ(IERGB2CIELAB(CreateRGB(0, 0, 0)), (TCIELab{0, 0, 0}));
  TCIELab white = IERGB2CIELAB(CreateRGB(255, 255, 255));
  EXPECT_EQ(white.l, 255);
  EXPECT_EQ(white.a, 0);
  EXPECT_EQ(white.b, 0);
  TRGB row[64];
  TCIELab lab[64];
  TRGB back[64];
  // Red climbs, green falls and blue jumps about, so neighbouring pixels differ in every channel
  // and a row function that mixed up positions would show.
  for (int i = 0; i < 64; ++i)
    row[i] = CreateRGB(i * 4, 255 - i * 4, (i * 37) & 255);
  IERGB2CIELABRow(row, lab, 64);
  IECIELAB2RGBRow(lab, back, 64);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(lab[i], IERGB2CIELAB(row[i]));
    EXPECT_EQ(back[i], IECIELAB2RGB(lab[i]));
    // Lab bytes hold less detail than RGB, so the trip back is only close; row and single
    // conversions, however, must agree exactly.
    EXPECT_NEAR(back[i].g, row[i].g, 6);
  }
}

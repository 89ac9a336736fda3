// Colour and tone kernels and measurements on small images: the numeric cases of their
// definitions, the vector table kernel against the plain one, the remembered HSV shift against
// the pixel-by-pixel one, and the measurements of the component that never convert the image.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieprocbase.h"
#include "imaging/core/ieprockit.h"
#include "imaging/proc/iefilter3x3.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/ietone.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/sysutils.h"
#include "procfixture.h"

TEST(Tone, VectorTableKernelGivesThePlainBytes)
{
  std::mt19937 rng(2);
  TIELut3 lut;
  for (auto& t : lut.T)
    for (auto& v : t)
      v = uint8_t(rng());
  for (int w : {1, 63, 64, 65, 200, 1001}) {
    TIEBitmap a(w, 3, ie24RGB), b;
    FillRandom(a, uint32_t(w), false);
    b.Assign(&a);
    IEUseVectorLutKernel(false);
    IEMapRegion24(&a, 0, 0, w, 3, lut, nullptr, nullptr);
    IEUseVectorLutKernel(true);
    IEMapRegion24(&b, 0, 0, w, 3, lut, nullptr, nullptr);
    ASSERT_EQ(Snap(a), Snap(b)) << w;
  }
}

// The channel sums the mean colour is made of, by the vector kernel and the plain loop: widths
// around its step, and a row of 255 long enough that its 32-bit lanes are folded on the way.
TEST(Tone, RowChannelSumsMatchThePlainLoop)
{
  std::mt19937 rng(5);
  for (const int n : {0, 1, 63, 64, 65, 130, 4001, (1 << 20) + 70}) {
    std::vector<uint8_t> row(size_t(n) * 3 + 1);
    for (uint8_t& b : row)
      b = n > 5000 ? 255 : uint8_t(rng());
    EXPECT_EQ(IESumRow24(row.data(), n), IESumRow24Scalar(row.data(), n)) << n;
  }
  std::vector<uint8_t> white(size_t(1 << 20) * 3 + 30, 255);
  const std::array<int64_t, 3> all = IESumRow24(white.data(), (1 << 20) + 10);
  EXPECT_EQ(all[0], int64_t(255) * ((1 << 20) + 10));
  EXPECT_EQ(all[1], all[0]);
  EXPECT_EQ(all[2], all[0]);
}

// Without a handler the rows of an in-memory image are mapped in memory order (bottom-up); with
// one, on one thread, they are mapped top-down as before, so the handler meets the rows above
// its row done and those below untouched.
TEST(Tone, AProgressHandlerOnOneThreadMeetsTheRowsTopDown)
{
  TIEBitmap img(70, 6, ie24RGB), ref;
  FillRandom(img, 9, false);
  ref.Assign(&img);
  std::vector<int> changed;
  _ContrastRGB(
      &img, 60, 128, 128, 128, 0, 0, kAll, kAll,
      [&](TObject*, int) {
        int n = 0;
        for (int y = 0; y < 6; ++y)
          n = n * 2 + (std::memcmp(img.GetScanLine(y), ref.GetScanLine(y), 70 * 3) != 0);
        changed.push_back(n);
      },
      nullptr);
  EXPECT_EQ(changed, (std::vector<int>{0b100000, 0b110000, 0b111000, 0b111100, 0b111110, 0b111111}));
  TIEBitmap quiet;
  quiet.Assign(&ref);
  _ContrastRGB(&quiet, 60, 128, 128, 128, 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(Snap(quiet), Snap(img));
}

// One pass from a saved copy gives the bytes of the copy restored and the kernels run on it:
// the plain and vector rows (their tails too), and composed tables for two kernels in a row.
TEST(Tone, TablesRunFromACopyGiveTheKernelsBytes)
{
  for (bool vector : {false, true}) {
    IEUseVectorLutKernel(vector);
    for (int w : {1, 63, 64, 65, 1001}) {
      TIEBitmap saved(w, 5, ie24RGB), direct, mapped(w, 5, ie24RGB);
      FillRandom(saved, uint32_t(w) + 11, false);
      direct.Assign(&saved);
      _ContrastRGB(&direct, 37, 90, 140, 200, 0, 0, kAll, kAll, nullptr, nullptr);
      _IntensityRGBall(&direct, -21, -21, -21, 0, 0, kAll, kAll, nullptr, nullptr);
      ASSERT_TRUE(IEMapImage24To(
          &saved, &mapped, IEComposeLut(IEContrastLut(37, 90, 140, 200), IEIntensityLut(-21, -21, -21))));
      ASSERT_EQ(Snap(mapped), Snap(direct)) << w << (vector ? " vector" : " plain");
      direct.Assign(&saved);
      _IEGammaCorrect(&direct, TIEChannels{iecRed, iecBlue}, nullptr, nullptr, 2.3);
      ASSERT_TRUE(IEMapImage24To(&saved, &mapped, IEGammaLut(2.3, TIEChannels{iecRed, iecBlue})));
      ASSERT_EQ(Snap(mapped), Snap(direct)) << w;
    }
  }
  IEUseVectorLutKernel(true);
  // Images that cannot take it are left alone.
  TIEBitmap a(4, 4, ie24RGB), b(5, 4, ie24RGB), g(4, 4, ie8g);
  const TIELut3 lut = IEIntensityLut(1, 2, 3);
  EXPECT_FALSE(IEMapImage24To(&a, &b, lut));
  EXPECT_FALSE(IEMapImage24To(&a, &g, lut));
  EXPECT_FALSE(IEMapImage24To(&a, &a, lut));
  EXPECT_FALSE(IEMapImage24To(nullptr, &a, lut));
}

TEST(Tone, HSVShiftRemembersColoursExactly)
{
  // 300 x 300 takes the remembered path; each pixel must match the two conversions.
  TIEBitmap big(300, 300, ie24RGB), ref;
  FillRandom(big, 4, false);
  ref.Assign(&big);
  _HSVvar(&big, 77, -15, 8, 0, 0, kAll, kAll, nullptr, nullptr);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) {
      TRGB c = ref.GetPixels_ie24RGB(x, y);
      int32_t h, s, v;
      RGB2HSV(c, h, s, v);
      HSV2RGB(c, h + 77, s - 15, v + 8);
      ASSERT_EQ(big.GetPixels_ie24RGB(x, y), c) << x << "," << y;
    }
  // Offsets far outside the model's range give what their equivalents give.
  TIEBitmap a(9, 4, ie24RGB), b;
  FillRandom(a, 6, false);
  b.Assign(&a);
  _HSVvar(&a, 360 * 1000 + 20, INT32_MAX, INT32_MIN, 0, 0, kAll, kAll, nullptr, nullptr);
  _HSVvar(&b, 20, 200, -200, 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(Snap(a), Snap(b));
}

TEST(Tone, ContrastThresholdsAndEqualiseByTheirDefinitions)
{
  TIEBitmap img;
  Put(img, {{Gray(10), TRGB{200, 100, 50}}, {Gray(150), TRGB{90, 210, 120}}});
  TSnapshot before = Snap(img);
  int32_t r, g, b;
  _GetMediaContrastRGB(&img, r, g, b);
  _ContrastRGB(&img, 0, r, g, b, 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(Snap(img), before) << "Contrast 0";
  _ContrastRGB(&img, -100, r, g, b, 0, 0, kAll, kAll, nullptr, nullptr);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(img.GetPixels_ie24RGB(x, y), (TRGB{uint8_t(b), uint8_t(g), uint8_t(r)})) << "Contrast -100";
  // Huge amounts saturate instead of overflowing.
  TIEBitmap c;
  Put(c, {{Gray(10), Gray(250)}});
  _ContrastRGB(&c, INT32_MAX, 130, 130, 130, 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(c.GetPixels_ie24RGB(0, 0), Gray(0));
  EXPECT_EQ(c.GetPixels_ie24RGB(1, 0), Gray(255));

  TIEBitmap t;
  Put(t, {{Gray(150), Gray(90), Gray(210), Gray(100)}});
  _Threshold(&t, Gray(100), Gray(200), Gray(0), Gray(255), 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(t.GetPixels_ie24RGB(0, 0), Gray(150));
  EXPECT_EQ(t.GetPixels_ie24RGB(1, 0), Gray(0));
  EXPECT_EQ(t.GetPixels_ie24RGB(2, 0), Gray(255));
  EXPECT_EQ(t.GetPixels_ie24RGB(3, 0), Gray(0));
  TSnapshot tb = Snap(t);
  _Threshold(&t, Gray(0), Gray(255), Gray(7), Gray(7), 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(Snap(t), tb) << "black and white limits";

  // Threshold2 (First 51, Second 0): t[i] = (255 - i) / 5 + i, then / 255 above 51.
  TIEBitmap t2;
  Put(t2, {{Gray(0), Gray(200)}});
  _Threshold2(&t2, 51, 0, true, false, false, 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(t2.GetPixels_ie24RGB(0, 0), (TRGB{0, 0, 51}));
  EXPECT_EQ(t2.GetPixels_ie24RGB(1, 0), (TRGB{200, 200, 0}));

  // HistEqualize: equal colours change nothing; otherwise b[a[v]].
  TIEBitmap e;
  Put(e, {{Gray(50), Gray(120)}});
  TSnapshot eb = Snap(e);
  _HistEqualize(&e, Gray(1), Gray(0), 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(Snap(e), eb) << "high raised to 1 equals low";
  _HistEqualize(&e, Gray(50), Gray(200), 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(e.GetPixels_ie24RGB(0, 0), Gray(0));
  EXPECT_EQ(e.GetPixels_ie24RGB(1, 0), Gray(Round(Round(70 / 205.0 * 255) / 200.0 * 255)));
}

TEST(Tone, AutoEqualizeTakesNeighbourhoodsAndKeepsThinImages)
{
  // A one-row image is counted whole: a ramp keeps its order and is not turned black.
  TIEBitmap thin(40, 1, ie24RGB);
  for (int x = 0; x < 40; ++x)
    thin.SetPixels_ie24RGB(x, 0, Gray(x * 6));
  _HistAutoEqualize(&thin, 0, 0, kAll, kAll, nullptr, nullptr);
  int prev = -1, nonzero = 0;
  for (int x = 0; x < 40; ++x) {
    int v = thin.GetPixels_ie24RGB(x, 0).g;
    EXPECT_GE(v, prev);
    prev = v;
    nonzero += v != 0;
  }
  EXPECT_GT(nonzero, 30);
  // A flat image: its one level spreads over every output level, the neighbourhood mean sits
  // inside the spread, so every pixel keeps its value.
  TIEBitmap flat(8, 8, ie24RGB);
  flat.Fill(RGB2TColor(90, 90, 90));
  _HistAutoEqualize(&flat, 0, 0, kAll, kAll, nullptr, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(flat.GetPixels_ie24RGB(x, y), Gray(90));
}

// The equalisation row by row against the plain steps: the histogram of gray levels (all but
// the last row and column), each level's first and last output level, the 3x3 means of the
// unchanged image (a copy filtered by _ApplyFilter) and the per-pixel rule; whole images and
// regions, thin ones, and gray weights of the usual sum and of a larger one.
TEST(Tone, AutoEqualizeMatchesThePlainSteps)
{
  auto reference = [](TIEBitmap& b, int x1, int y1, int x2, int y2) {
    const int w = b.GetWidth(), h = b.GetHeight();
    const bool thin = w < 2 || h < 2;
    THistogram hist;
    _GetHistogram(&b, hist, 0, 0, thin ? w : w - 1, thin ? h : h - 1, nullptr);
    const double target = double(w) * h / 256;
    uint8_t left[256], right[256];
    double acc = 0;
    int level = 0;
    for (int k = 0; k < 256; ++k) {
      left[k] = uint8_t(std::min(level, 255));
      acc += hist[k].gray;
      while (acc > target) {
        acc -= target;
        ++level;
      }
      right[k] = uint8_t(std::min(level, 255));
    }
    TIEBitmap means;
    means.Assign(&b);
    TProgressRec quiet;
    _ApplyFilter(&means, TGraphFilter{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9}, x1, y1, x2, y2, quiet);
    for (int y = std::max(y1, 0); y < std::min(y2, h); ++y)
      for (int x = std::max(x1, 0); x < std::min(x2, w); ++x) {
        const TRGB p = b.GetPixels_ie24RGB(x, y), m = means.GetPixels_ie24RGB(x, y);
        const int g = blimit(_RGBToGray(p));
        const uint8_t* table = left;
        if (left[g] != right[g]) {
          const int s = _RGBToGray(m);
          if (s > right[g]) {
            table = right;
          } else if (s >= left[g]) {
            b.SetPixels_ie24RGB(x, y, m);
            continue;
          }
        }
        b.SetPixels_ie24RGB(x, y, TRGB{table[p.b], table[p.g], table[p.r]});
      }
  };
  struct Case
  {
    int w, h, x1, y1, x2, y2, cr, cg, cb;
  } cases[] = {{37, 23, 0, 0, 37, 23, 21, 71, 8},  {37, 23, 5, 4, 30, 20, 21, 71, 8},
               {37, 23, 0, 3, 37, 23, 60, 60, 10}, {1, 19, 0, 0, 1, 19, 21, 71, 8},
               {19, 1, 2, 0, 19, 1, 21, 71, 8},    {2, 2, 0, 0, 2, 2, 30, 59, 11},
               {64, 9, 1, 1, 63, 8, 0, 0, 100}};
  const int keep[3] = {gRedToGrayCoef, gGreenToGrayCoef, gBlueToGrayCoef};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " region " << c.x1 << "," << c.y1 << "-" << c.x2
                                      << "," << c.y2 << " weights " << c.cr << "/" << c.cg << "/" << c.cb);
    gRedToGrayCoef = c.cr, gGreenToGrayCoef = c.cg, gBlueToGrayCoef = c.cb;
    TIEBitmap ours(c.w, c.h, ie24RGB);
    std::mt19937 rng(uint32_t(c.w * 31 + c.h));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // A ramp with noise: some levels crowd (and spread), others are rare.
        const int base = (x * 5 + y * 3) % 200;
        ours.SetPixels_ie24RGB(
            x, y, TRGB{uint8_t(base + rng() % 40), uint8_t(base + rng() % 20), uint8_t(base + rng() % 50)});
      }
    TIEBitmap want;
    want.Assign(&ours);
    reference(want, c.x1, c.y1, c.x2, c.y2);
    _HistAutoEqualize(&ours, c.x1, c.y1, c.x2, c.y2, nullptr, nullptr);
    EXPECT_EQ(Snap(ours), Snap(want));
  }
  gRedToGrayCoef = keep[0], gGreenToGrayCoef = keep[1], gBlueToGrayCoef = keep[2];
}

TEST(Tone, MergeFillGammaTransparencyAndRedEyes)
{
  TIEBitmap img(6, 4, ie24RGB), src(3, 2, ie24RGB);
  FillRandom(img, 1, false);
  FillRandom(src, 2, false);
  TSnapshot before = Snap(img);
  _Merge(&img, &src, 100, 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(Snap(img), before) << "Percent 100";
  _Merge(&img, &src, 0, 0, 0, kAll, kAll, nullptr, nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      ASSERT_EQ(img.GetPixels_ie24RGB(x, y), src.GetPixels_ie24RGB(x / 2, y / 2)) << "Percent 0";

  TIEBitmap bw(10, 3, ie1g);
  bw.Fill(0);
  _Fill(&bw, 2, 0, 7, 2, TRGB{255, 255, 255}, nullptr, nullptr);
  EXPECT_TRUE(bw.GetPixels_ie1g(2, 1));
  EXPECT_FALSE(bw.GetPixels_ie1g(7, 1));
  EXPECT_FALSE(bw.GetPixels_ie1g(2, 2));
  _Fill(&bw, 0, 0, kAll, kAll, TRGB{0, 255, 0}, nullptr, nullptr);
  EXPECT_FALSE(bw.GetPixels_ie1g(2, 1)) << "pure green has no red: bits cleared";

  TIEBitmap g;
  Put(g, {{Gray(0), Gray(128), Gray(255)}});
  _IEGammaCorrect(&g, {iecGreen}, nullptr, nullptr, 2.2);
  EXPECT_EQ(g.GetPixels_ie24RGB(1, 0),
            (TRGB{128, uint8_t(Round(std::pow(128 / 255.0, 1 / 2.2) * 255)), 128}));
  EXPECT_EQ(g.GetPixels_ie24RGB(2, 0), Gray(255));
  for (double gamma : {0.0, -1.0, 1e-300, 1e300}) {
    TIEBitmap z;
    Put(z, {{Gray(0), Gray(1), Gray(255)}});
    _IEGammaCorrect(&z, {iecRed, iecGreen, iecBlue}, nullptr, nullptr, gamma); // defined bytes, no trap
  }

  TIEBitmap t;
  Put(t, {{Gray(10), Gray(100)}, {Gray(200), TRGB{5, 250, 5}}});
  _SetTransparentColors(&t, 0, 0, kAll, kAll, Gray(50), Gray(210), 30, nullptr, nullptr);
  ASSERT_TRUE(t.GetHasAlphaChannel());
  EXPECT_EQ(t.GetAlpha(0, 0), 255);
  EXPECT_EQ(t.GetAlpha(1, 0), 30);
  EXPECT_EQ(t.GetAlpha(0, 1), 30);
  EXPECT_EQ(t.GetAlpha(1, 1), 255);
  EXPECT_FALSE(t.GetAlphaChannel()->Full());
  TIEBitmap none(3, 3, ie8g);
  _SetTransparentColors(&none, 0, 0, kAll, kAll, Gray(0), Gray(255), 0, nullptr, nullptr);
  EXPECT_TRUE(none.GetHasAlphaChannel() && none.GetAlphaChannel()->Full()) << "other formats: opaque alpha";

  TIEBitmap eyes;
  Put(eyes, {{Gray(200), TRGB{40, 50, 220}}});
  _IERemoveRedEyes(&eyes, 0, 0, kAll, kAll, nullptr, nullptr);
  EXPECT_EQ(eyes.GetPixels_ie24RGB(0, 0), Gray(200));
  TRGB red = eyes.GetPixels_ie24RGB(1, 0);
  EXPECT_LT(red.r, 60);
  EXPECT_LE(red.g, 50);
  EXPECT_LE(red.b, 40);
}

TEST(Histogram, CountsColoursDominantAndDensity)
{
  THistogram h;
  TIEBitmap img;
  Put(img, {{Gray(255), Gray(0)}, {Gray(0), Gray(0)}});
  _GetHistogram(&img, h, 0, 0, kAll, kAll, nullptr);
  EXPECT_EQ(h[0].r, 3u);
  EXPECT_EQ(h[255].r, 1u);
  EXPECT_EQ(h[0].gray, 3u);
  EXPECT_EQ(h[255].gray, 1u);
  EXPECT_EQ(h[0].b, 3u);
  // The mask is tested per pixel in image coordinates.
  TIEMask mask;
  mask.AllocateBits(2, 2, 1);
  mask.SetPixel(0, 0, 1);
  _GetHistogram(&img, h, 0, 0, kAll, kAll, &mask);
  EXPECT_EQ(h[255].g, 1u);
  EXPECT_EQ(h[0].g, 0u);
  // Another format leaves the histogram as it was, not even cleared.
  TIEBitmap g8(2, 2, ie8g);
  h[7].r = 1234;
  _GetHistogram(&g8, h, 0, 0, kAll, kAll, nullptr);
  EXPECT_EQ(h[7].r, 1234u);

  TIEBitmap colours;
  Put(colours, {{TRGB{1, 2, 3}, TRGB{1, 2, 3}, TRGB{9, 9, 9}}, {TRGB{9, 9, 9}, Gray(0), TRGB{3, 2, 1}}});
  EXPECT_EQ(_GetImageNumColors(&colours, 0, 0, kAll, kAll), 4);
  EXPECT_EQ(_GetImageNumColors(&colours, 1, 0, 2, 2), 2);
  // Regions on either side of 2^14 pixels (sorted keys below, the table of every colour above)
  // count alike: 50 x 50 colours repeated, and one more at the last pixel.
  TIEBitmap tiles(130, 130, ie24RGB);
  for (int y = 0; y < 130; ++y)
    for (int x = 0; x < 130; ++x)
      tiles.SetPixels_ie24RGB(x, y,
                              TRGB{uint8_t(x % 50), uint8_t(y % 50), uint8_t(x == 129 && y == 129 ? 7 : 0)});
  EXPECT_EQ(_GetImageNumColors(&tiles, 0, 0, 128, 128), 2500);
  EXPECT_EQ(_GetImageNumColors(&tiles, 0, 0, 129, 128), 2500);
  EXPECT_EQ(_GetImageNumColors(&tiles, 2, 2, 130, 130), 2501);
  EXPECT_EQ(_GetImageNumColors(&tiles, 0, 0, 130, 130), 2501);
  TRGB c{};
  EXPECT_DOUBLE_EQ(_GetDominantColor(&colours, c), 2 / 6.0 * 100);
  EXPECT_EQ(c, (TRGB{1, 2, 3})) << "a tie goes to the colour met first";

  TIEBitmap bw(4, 1, ie1g);
  bw.Fill(0);
  bw.SetPixels_ie1g(1, 0, true);
  bw.SetPixels_ie1g(3, 0, true);
  EXPECT_DOUBLE_EQ(_GetDominantColor(&bw, c), 50);
  EXPECT_EQ(c, Gray(255));
  TRGB keep{1, 1, 1};
  EXPECT_EQ(_GetDominantColor(&g8, keep), -1);
  EXPECT_EQ(keep, (TRGB{1, 1, 1}));

  std::vector<int32_t> rows, cols;
  TIEBitmap d;
  Put(d, {{Gray(100), Gray(0)}, {Gray(200), Gray(200)}});
  _CalcDensityHistogram(&d, 0, 0, kAll, kAll, nullptr, nullptr, rows, cols, 100, 10);
  EXPECT_EQ(rows, (std::vector<int32_t>{25, 100}));
  EXPECT_EQ(cols, (std::vector<int32_t>{10, 6}));
  std::vector<int32_t> untouched{5};
  _CalcDensityHistogram(&g8, 0, 0, kAll, kAll, nullptr, nullptr, untouched, untouched, 1, 1);
  EXPECT_EQ(untouched, std::vector<int32_t>{5});
}

TEST(Histogram, ChannelsAndComparison)
{
  TIEBitmap img;
  Put(img, {{TRGB{10, 20, 30}, TRGB{255, 0, 0}}});
  auto blue = _GetRGBChannel(&img, 0, nullptr, nullptr);
  ASSERT_TRUE(blue);
  EXPECT_EQ(blue->GetPixels_ie24RGB(0, 0), Gray(10));
  EXPECT_EQ(_GetRGBChannel(&img, 7, nullptr, nullptr)->GetPixels_ie24RGB(0, 0), Gray(30));
  auto value = _GetHSVChannel(&img, 2, nullptr, nullptr);
  EXPECT_EQ(value->GetPixels_ie24RGB(1, 0), Gray(255));
  auto hue = _GetHSVChannel(&img, 5, nullptr, nullptr);
  EXPECT_EQ(hue->GetPixels_ie24RGB(1, 0), Gray(240 * 255 / 359));
  TIEBitmap r, gr, b;
  _GetRGBChannelAll(&img, &r, &gr, nullptr, nullptr, nullptr);
  EXPECT_EQ(r.GetPixels_ie24RGB(0, 0), Gray(30));
  EXPECT_EQ(gr.GetPixels_ie24RGB(0, 0), Gray(20));
  EXPECT_TRUE(b.IsEmpty());
  TIEBitmap g8(2, 1, ie8g);
  EXPECT_FALSE(_GetRGBChannel(&g8, 0, nullptr, nullptr));
  // The source may be one of the targets.
  _GetHSVChannelAll(&img, nullptr, nullptr, &img, nullptr, nullptr);
  EXPECT_EQ(img.GetPixels_ie24RGB(1, 0), Gray(255));

  TIEBitmap a(5, 3, ie1g), c(5, 3, ie1g);
  a.Fill(0);
  c.Fill(0);
  // Padding bits past the width may differ.
  static_cast<uint8_t*>(c.GetScanLine(1))[0] |= 0x01;
  EXPECT_TRUE(_BitmapCompareXEx(&a, &c));
  c.SetPixels_ie1g(4, 1, true);
  EXPECT_FALSE(_BitmapCompareXEx(&a, &c));
  TIEBitmap a8(5, 3, ie8g);
  EXPECT_FALSE(_BitmapCompareXEx(&a, &a8)) << "another format";
  TIEBitmap x(4, 4, ie24RGB), y(4, 4, ie24RGB);
  FillRandom(x, 1, true);
  y.Assign(&x);
  EXPECT_TRUE(_BitmapCompareXEx(&x, &y));
  y.SetAlpha(2, 2, uint8_t(x.GetAlpha(2, 2) + 1));
  EXPECT_FALSE(_BitmapCompareXEx(&x, &y));
  TBitmap p1, p2, p3;
  p1.SetPixelFormat(pf24bit);
  p2.SetPixelFormat(pf24bit);
  p3.SetPixelFormat(pf8bit);
  p1.SetSize(3, 2);
  p2.SetSize(3, 2);
  p3.SetSize(3, 2);
  EXPECT_TRUE(_BitmapCompareX(&p1, &p2));
  p2.SetPixel(1, 1, 0x123456);
  EXPECT_FALSE(_BitmapCompareX(&p1, &p2));
  EXPECT_FALSE(_BitmapCompareX(&p1, &p3));
}

// Measuring never converts the image: another format is measured on a converted copy.
TEST(Histogram, ComponentMeasuresWithoutConverting)
{
  TIEBitmap img(4, 3, ie8g);
  FillRandom(img, 3, false);
  TSnapshot before = Snap(img);
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(&img);
  THistogram h{};
  p.GetHistogram(h);
  uint32_t total = 0;
  for (auto& e : h)
    total += e.gray;
  EXPECT_EQ(total, 12u);
  EXPECT_TRUE(p.GetRGBChannel(1));
  EXPECT_EQ(Snap(img), before);
  EXPECT_EQ(p.GetUndoCount(), 0);
  EXPECT_EQ(p.CalcImageNumColors(), 0) << "neither ie24RGB nor ie1g";
  p.SetAutoConvertFormat(false);
  EXPECT_FALSE(p.GetHSVChannel(0));

  // The density of a masked selection covers its box only.
  TIEBitmap c(6, 5, ie24RGB);
  c.Fill(0);
  TMaskedProc m(nullptr);
  m.SetAttachedIEBitmap(&c);
  m.Mask.AllocateBits(6, 5, 1);
  m.Mask.SetPixel(1, 1, 1);
  m.Mask.SetPixel(3, 2, 1);
  std::vector<int32_t> rows, cols;
  int finished = 0;
  m.OnFinishWork = [&](TObject*) { ++finished; };
  m.CalcDensityHistogram(rows, cols, 10, 10);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(cols.size(), 3u);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(m.CalcImageNumColors(), 1);
}

// Resampling engine: every weighted filter on a small row with results worked out by hand from
// the weight formulas, the dedicated resamplers, the dispatchers with alpha and 1-bit images,
// the display stretch, and file-located images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieqresample.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iestretch.h"
#include "tests/core/tempdir.h"

namespace {

std::unique_ptr<TIEBitmap> Make(int w, int h, TIEPixelFormat f, bool inFile = false)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(inFile ? 0 : 1 << 30);
  b->SetLocation(inFile ? ieFile : ieMemory);
  b->Allocate(w, h, f);
  return b;
}

std::unique_ptr<TIEBitmap> GrayRow(const std::vector<int>& v)
{
  auto b = Make(static_cast<int>(v.size()), 1, ie24RGB);
  for (size_t x = 0; x < v.size(); ++x) {
    auto c = static_cast<uint8_t>(v[x]);
    b->SetPixels_ie24RGB(static_cast<int>(x), 0, CreateRGB(c, c, c));
  }
  return b;
}

std::vector<int> RedRow(TIEBitmap* b, int y = 0)
{
  std::vector<int> r;
  for (int x = 0; x < b->GetWidth(); ++x)
    r.push_back(b->GetPixels_ie24RGB(x, y).r);
  return r;
}

} // namespace

TEST(WeightFunctions, ValuesAtChosenPoints)
{
  struct Case
  {
    TIEFilterFunction f;
    double x, want;
  } cases[] = {
      {TriangleWeight, 0.25, 0.75},   {TriangleWeight, -1, 0},       {HermiteWeight, 0.5, 0.5},
      {BellWeight, 0.25, 0.6875},     {BellWeight, 1, 0.125},        {BSplineWeight, 0, 2.0 / 3},
      {BSplineWeight, 1.5, 1.0 / 48}, {Lanczos3Weight, 0, 1},        {Lanczos3Weight, 1, 0},
      {MitchellWeight, 0, 16.0 / 18}, {MitchellWeight, 1, 1.0 / 18}, {NearestWeight, 0.5, 1},
      {NearestWeight, -0.5, 0},       {LinearWeight, -1, 0},         {LinearWeight, -0.25, 0.75},
      {LinearWeight, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(c.f(c.x), c.want, 1e-12) << c.x;
  EXPECT_EQ(IEResampleFilters[rfLanczos3 - 1].Support, 3.0);
  EXPECT_EQ(IEResampleFilters[rfBell - 1].Support, 1.5);
}

// Row 0, 60, 255, 30, 200 enlarged to 8 and reduced to 3 pixels: weights x 256 rounded half to
// even, indexes mirrored at the edges, sums divided toward zero.
TEST(WeightedEngine, EachFilterOnAKnownRow)
{
  struct Case
  {
    TResampleFilter f;
    std::vector<int> up, down;
  } cases[] = {
      {rfTriangle, {0, 34, 88, 199, 190, 62, 103, 200}, {30, 150, 157}},
      {rfHermite, {0, 36, 70, 216, 210, 42, 97, 200}, {30, 150, 157}},
      {rfBell, {15, 34, 96, 189, 180, 87, 103, 178}, {61, 130, 150}},
      {rfBSpline, {20, 40, 101, 173, 166, 103, 112, 171}, {71, 126, 148}},
      {rfLanczos3, {0, 3, 94, 241, 206, 48, 64, 200}, {37, 140, 149}},
      {rfMitchell, {6, 25, 89, 209, 195, 64, 93, 190}, {44, 138, 153}},
      {rfNearest, {0, 60, 60, 255, 255, 30, 30, 200}, {30, 157, 115}},
      {rfLinear, {0, 34, 88, 199, 190, 62, 103, 200}, {30, 150, 157}},
  };
  for (const Case& c : cases) {
    auto src = GrayRow({0, 60, 255, 30, 200});
    auto up = Make(8, 1, ie24RGB), down = Make(3, 1, ie24RGB);
    _ResampleEx(src.get(), up.get(), c.f, nullptr, nullptr);
    _ResampleEx(src.get(), down.get(), c.f, nullptr, nullptr);
    EXPECT_EQ(RedRow(up.get()), c.up) << int(c.f);
    EXPECT_EQ(RedRow(down.get()), c.down) << int(c.f);
  }
}

TEST(WeightedEngine, TwoByTwoToThreeByThreeAndOneByOne)
{
  auto src = Make(2, 2, ie24RGB);
  src->SetPixels_ie24RGB(0, 0, CreateRGB(0, 10, 20));
  src->SetPixels_ie24RGB(1, 0, CreateRGB(100, 110, 120));
  src->SetPixels_ie24RGB(0, 1, CreateRGB(200, 210, 220));
  src->SetPixels_ie24RGB(1, 1, CreateRGB(50, 60, 70));
  auto dst = Make(3, 3, ie24RGB);
  _ResampleEx(src.get(), dst.get(), rfTriangle, nullptr, nullptr);
  EXPECT_EQ(dst->GetPixels_ie24RGB(0, 0), CreateRGB(0, 10, 20));
  EXPECT_EQ(dst->GetPixels_ie24RGB(2, 0), CreateRGB(100, 110, 120));
  EXPECT_EQ(dst->GetPixels_ie24RGB(1, 0), CreateRGB(50, 60, 70));
  EXPECT_EQ(dst->GetPixels_ie24RGB(0, 1), CreateRGB(100, 110, 120));
  EXPECT_EQ(dst->GetPixels_ie24RGB(1, 1), CreateRGB(87, 97, 107)); // (50 + 125) div 2 and so on
  EXPECT_EQ(dst->GetPixels_ie24RGB(2, 2), CreateRGB(50, 60, 70));

  // A 1 x N source is resampled (a 1 x 1 one: OnePixelSourceFillsTheDestination).
  auto col = Make(1, 3, ie24RGB);
  col->Fill(0x404040);
  _ResampleEx(col.get(), dst.get(), rfTriangle, nullptr, nullptr);
  EXPECT_EQ(dst->GetPixels_ie24RGB(2, 2), CreateRGB(64, 64, 64));
}

// A one-pixel picture resized is that pixel's colour everywhere, through every filter and kind of
// rows (the weighted engine used to return with the destination's fresh block unwritten).
TEST(WeightedEngine, OnePixelSourceFillsTheDestination)
{
  const TResampleFilter filters[] = {rfNone,     rfTriangle, rfHermite,   rfBell,     rfBSpline,
                                     rfLanczos3, rfMitchell, rfNearest,   rfLinear,   rfFastLinear,
                                     rfBilinear, rfBicubic,  rfProjectBW, rfProjectWB};
  for (TResampleFilter f : filters) {
    auto one = Make(1, 1, ie24RGB);
    one->SetPixels_ie24RGB(0, 0, CreateRGB(240, 128, 16));
    one->GetAlphaChannel()->Fill(77);
    auto dst = Make(5, 3, ie24RGB);
    dst->Fill(0x123456);
    dst->GetAlphaChannel()->Fill(1);
    _IEResampleIEBitmap(one.get(), dst.get(), f, nullptr, nullptr);
    if (f == rfProjectBW || f == rfProjectWB) continue; // a two-tone projection, not a colour
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(dst->GetPixels_ie24RGB(x, y), CreateRGB(240, 128, 16)) << int(f) << " " << x << "," << y;
        EXPECT_EQ(dst->GetAlpha(x, y), 77) << int(f) << " " << x << "," << y;
      }
  }
  // A white 1-bit pixel through the weighted engine comes out white in 24 bits.
  auto bit = Make(1, 1, ie1g);
  bit->Fill(1);
  auto dst = Make(4, 2, ie24RGB);
  dst->Fill(0x123456);
  _IEResampleIEBitmap(bit.get(), dst.get(), rfLanczos3, nullptr, nullptr);
  EXPECT_EQ(dst->GetPixels_ie24RGB(3, 1), CreateRGB(255, 255, 255));
  EXPECT_EQ(dst->GetPixels_ie24RGB(0, 0), CreateRGB(255, 255, 255));
}

TEST(WeightedEngine, HugeShrinkKeepsTheColour)
{
  // Shrinking 1200 pixels to 2 rounds every weight to 0; the result must not turn black.
  auto src = Make(1200, 2, ie24RGB);
  src->Fill(0xC8C8C8);
  auto dst = Make(2, 1, ie24RGB);
  _ResampleEx(src.get(), dst.get(), rfTriangle, nullptr, nullptr);
  EXPECT_EQ(dst->GetPixels_ie24RGB(0, 0), CreateRGB(200, 200, 200));
  EXPECT_EQ(dst->GetPixels_ie24RGB(1, 0), CreateRGB(200, 200, 200));
}

TEST(WeightedEngine, ProgressAndWrongFormat)
{
  auto src = Make(40, 30, ie24RGB);
  src->Fill(0x808080);
  auto dst = Make(17, 11, ie24RGB);
  std::vector<int> seen;
  _ResampleEx(
      src.get(), dst.get(), rfMitchell, [&](TObject*, int p) { seen.push_back(p); }, nullptr);
  ASSERT_EQ(seen.size(), 30u + 11u);
  EXPECT_EQ(seen.back(), static_cast<int>((30 + 17) * (100.0 / (30 + 17 + 0.5))));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // An ie8g Source does nothing; an ie8g Dest of the weighted engine is refused.
  auto g = Make(40, 30, ie8g);
  dst->Fill(0);
  _ResampleEx(g.get(), dst.get(), rfTriangle, nullptr, nullptr);
  EXPECT_EQ(dst->GetPixels_ie24RGB(3, 3), CreateRGB(0, 0, 0));
  auto g2 = Make(17, 11, ie8g);
  g2->Fill(7);
  _ResampleEx(src.get(), g2.get(), rfTriangle, nullptr, nullptr);
  EXPECT_EQ(g2->GetPixels_ie8(16, 10), 7);
}

TEST(FastLinear, CopyRowBlurAndEnlarge)
{
  auto src = GrayRow({0, 100, 200, 50});
  auto same = Make(4, 1, ie24RGB);
  _ResampleEx(src.get(), same.get(), rfFastLinear, nullptr, nullptr);
  EXPECT_EQ(RedRow(same.get()), (std::vector<int>{0, 100, 200, 50}));
  // Equal width, double height: each pixel averaged with its right neighbour.
  auto tall = Make(4, 2, ie24RGB);
  _ResampleEx(src.get(), tall.get(), rfFastLinear, nullptr, nullptr);
  EXPECT_EQ(RedRow(tall.get(), 0), (std::vector<int>{50, 150, 125, 50}));
  EXPECT_EQ(RedRow(tall.get(), 1), (std::vector<int>{50, 150, 125, 50}));
  // Enlarging 4 -> 8: x0 = i / 2 and a half fraction between neighbours, floored.
  auto wide = Make(8, 1, ie24RGB);
  _ResampleEx(src.get(), wide.get(), rfFastLinear, nullptr, nullptr);
  EXPECT_EQ(RedRow(wide.get()), (std::vector<int>{0, 50, 100, 150, 200, 125, 50, 50}));
}

TEST(Projection, LineArtAndMidGray)
{
  auto src = Make(8, 8, ie24RGB);
  src->Fill(0xFFFFFF);
  for (int y = 0; y < 8; ++y)
    src->SetPixels_ie24RGB(3, y, CreateRGB(0, 0, 0)); // a one-pixel line
  auto dst = Make(2, 2, ie24RGB);
  _ResampleEx(src.get(), dst.get(), rfProjectBW, nullptr, nullptr);
  ASSERT_EQ(dst->GetPixelFormat(), ie1g);
  EXPECT_TRUE(dst->GetPixels_ie1g(0, 1));
  EXPECT_FALSE(dst->GetPixels_ie1g(1, 1));

  auto gray = Make(4, 4, ie24RGB);
  gray->Fill(0x808080);
  auto bw = Make(2, 2, ie1g), wb = Make(2, 2, ie1g);
  _ResampleEx(gray.get(), bw.get(), rfProjectBW, nullptr, nullptr);
  _ResampleEx(gray.get(), wb.get(), rfProjectWB, nullptr, nullptr);
  EXPECT_TRUE(bw->GetPixels_ie1g(1, 1));
  EXPECT_FALSE(wb->GetPixels_ie1g(1, 1));
}

TEST(OneBit, WeightedLinearAndAreaAverage)
{
  auto src = Make(4, 4, ie1g);
  src->Fill(0);
  for (int y = 0; y < 4; ++y)
    for (int x = 2; x < 4; ++x)
      src->SetPixels_ie1g(x, y, true);
  auto dst = Make(2, 2, ie8g);
  _IEResampleIEBitmap(src.get(), dst.get(), rfTriangle, nullptr, nullptr);
  ASSERT_EQ(dst->GetPixelFormat(), ie24RGB);
  EXPECT_EQ(RedRow(dst.get()), (std::vector<int>{56, 227}));
  // Both axes shrink with a linear filter: area average of the covered blocks.
  auto avg = Make(2, 2, ie24RGB);
  _Resample1bitEx(src.get(), avg.get(), rfBilinear);
  EXPECT_EQ(avg->GetPixels_ie24RGB(1, 1).g, 255 * 6 / 9); // columns and rows 1..3: 6 set of 9
  // Enlarging interpolates bit values 0 / 255.
  auto up = Make(8, 4, ie24RGB);
  _Resample1bitEx(src.get(), up.get(), rfFastLinear);
  EXPECT_EQ(RedRow(up.get()), (std::vector<int>{0, 0, 0, 127, 255, 255, 255, 255}));
  auto proj = Make(2, 2, ie24RGB);
  _IEResampleIEBitmap(src.get(), proj.get(), rfProjectBW, nullptr, nullptr);
  EXPECT_EQ(proj->GetPixelFormat(), ie1g);
}

TEST(Dispatcher, AlphaChannelFollowsAndTransparentBecomesGray)
{
  TPrivateTempDir tmp;
  auto src = Make(6, 4, ie24RGB);
  src->Fill(0xFF0000);
  src->GetAlphaChannel()->Fill(255);
  src->SetAlpha(0, 0, 0);
  // A file-located alpha channel at Dest: rows must go through GetScanLine.
  auto dst = Make(12, 8, ie24RGB);
  dst->GetAlphaChannel()->SetMinFileSize(0);
  dst->GetAlphaChannel()->SetLocation(ieFile);
  for (TResampleFilter f : {rfNone, rfTriangle, rfLanczos3, rfFastLinear, rfBilinear, rfBicubic}) {
    _IEResampleIEBitmap(src.get(), dst.get(), f, nullptr, nullptr);
    // The transparent pixel is resampled as gray; the source keeps its colour.
    EXPECT_EQ(src->GetPixels_ie24RGB(0, 0), src->GetPixels_ie24RGB(1, 0));
    if (f == rfNone) {
      EXPECT_EQ(dst->GetPixels_ie24RGB(0, 0), CreateRGB(128, 128, 128));
    }
    EXPECT_EQ(dst->GetAlpha(11, 7), 255) << int(f);
    EXPECT_LT(dst->GetAlpha(0, 0), 255) << int(f);
  }
  _IEResampleIEBitmap2(src.get(), rfTriangle, 3, 2, nullptr, nullptr);
  EXPECT_EQ(src->GetWidth(), 3);
  EXPECT_EQ(src->GetAlphaChannel()->GetWidth(), 3);
}

// The filters work on 24-bit colour; an image of another format is resampled through a 24-bit
// copy and comes back in its own format, never as the block Dest happened to hold.
TEST(Dispatcher, OtherFormatsAreResampledThroughTwentyFourBits)
{
  auto rgb = Make(60, 40, ie24RGB);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const auto v = static_cast<uint8_t>(x * 4 + y);
      rgb->SetPixels_ie24RGB(x, y, CreateRGB(v, v, v));
    }
  for (TIEPixelFormat f : {ie8g, ie16g, ie48RGB, ieCMYK}) {
    auto src = Make(60, 40, ie24RGB);
    src->Assign(rgb.get());
    src->SetPixelFormat(f);
    for (TResampleFilter filter : {rfTriangle, rfLanczos3, rfBilinear, rfFastLinear}) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " filter " << int(filter));
      auto want = Make(30, 20, ie24RGB);
      _IEResampleIEBitmap(rgb.get(), want.get(), filter, nullptr, nullptr);
      auto dst = Make(30, 20, f);
      dst->Fill(0);
      _IEResampleIEBitmap(src.get(), dst.get(), filter, nullptr, nullptr);
      ASSERT_EQ(dst->GetPixelFormat(), f);
      ASSERT_EQ(dst->GetWidth(), 30);
      int worst = 0;
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
          worst =
              std::max(worst, std::abs(int(dst->GetPixels(x, y).r) - int(want->GetPixels_ie24RGB(x, y).r)));
      EXPECT_LE(worst, 2);
    }
  }
}

TEST(Dispatcher, FileLocatedImagesGiveTheSameResult)
{
  TPrivateTempDir tmp;
  auto memSrc = Make(37, 23, ie24RGB), fileSrc = Make(37, 23, ie24RGB, true);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      TRGB c = CreateRGB(uint8_t(x * 7), uint8_t(y * 11), uint8_t((x * y) & 255));
      memSrc->SetPixels_ie24RGB(x, y, c);
      fileSrc->SetPixels_ie24RGB(x, y, c);
    }
  for (TResampleFilter f : {rfNone, rfBell, rfFastLinear, rfBilinear, rfBicubic}) {
    auto a = Make(50, 9, ie24RGB), b = Make(50, 9, ie24RGB, true);
    _IEResampleIEBitmap(memSrc.get(), a.get(), f, nullptr, nullptr);
    _IEResampleIEBitmap(fileSrc.get(), b.get(), f, nullptr, nullptr);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 50; ++x)
        ASSERT_EQ(a->GetPixels_ie24RGB(x, y), b->GetPixels_ie24RGB(x, y)) << int(f) << " " << x << "," << y;
  }
}

// The same at a third, where the vector step holds several rows of each image at once: a file
// maps one row at a time, source or destination.
TEST(Dispatcher, FileLocatedImagesGiveTheSameResultAtAThird)
{
  TPrivateTempDir tmp;
  auto memSrc = Make(1000, 13, ie24RGB), fileSrc = Make(1000, 13, ie24RGB, true);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 1000; ++x) {
      TRGB c = CreateRGB(uint8_t(x * 7 + y), uint8_t(y * 11 ^ x), uint8_t((x * y) & 255));
      memSrc->SetPixels_ie24RGB(x, y, c);
      fileSrc->SetPixels_ie24RGB(x, y, c);
    }
  auto want = Make(333, 4, ie24RGB);
  _IEQResample(memSrc.get(), want.get(), 0, nullptr, nullptr);
  for (auto [src, inFile] :
       {std::pair{fileSrc.get(), false}, std::pair{memSrc.get(), true}, std::pair{fileSrc.get(), true}}) {
    auto got = Make(333, 4, ie24RGB, inFile);
    _IEQResample(src, got.get(), 0, nullptr, nullptr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 333; ++x)
        ASSERT_EQ(got->GetPixels_ie24RGB(x, y), want->GetPixels_ie24RGB(x, y))
            << inFile << " " << x << "," << y;
  }
}

TEST(QResample, SameSizeUniformAndProgress)
{
  auto src = Make(9, 7, ie24RGB);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      src->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 29), uint8_t(y * 37), 77));
  for (int mode : {0, 1}) {
    auto same = Make(9, 7, ie24RGB);
    _IEQResample(src.get(), same.get(), mode, nullptr, nullptr);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        ASSERT_EQ(same->GetPixels_ie24RGB(x, y), src->GetPixels_ie24RGB(x, y));
  }
  // A uniform image keeps its value at any scale (fragment areas need not add up exactly).
  auto uni = Make(37, 29, ie24RGB);
  uni->Fill(0xC9C9C9);
  for (auto [w, h] : {std::pair{10, 8}, std::pair{100, 71}, std::pair{20, 80}, std::pair{90, 5}})
    for (int mode : {0, 1}) {
      auto d = Make(w, h, ie24RGB);
      std::vector<int> seen;
      _IEQResample(
          uni.get(), d.get(), mode, [&](TObject*, int p) { seen.push_back(p); }, nullptr);
      EXPECT_EQ(d->GetPixels_ie24RGB(w - 1, h - 1), CreateRGB(0xC9, 0xC9, 0xC9)) << w << "x" << h;
      EXPECT_EQ(d->GetPixels_ie24RGB(w / 2, h / 3), CreateRGB(0xC9, 0xC9, 0xC9))
          << w << "x" << h << " mode " << mode;
      ASSERT_EQ(seen.size(), static_cast<size_t>(h));
      EXPECT_EQ(seen.back(), 100);
    }
  // Halving averages 2 x 2 blocks exactly.
  auto half = Make(4, 3, ie24RGB);
  auto big = Make(8, 6, ie24RGB);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      big->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 10 + y), 0, 0));
  _IEQResample(big.get(), half.get(), 0, nullptr, nullptr);
  EXPECT_EQ(half->GetPixels_ie24RGB(1, 1).r, (22 + 32 + 23 + 33) / 4);
}

// Reducing both ways is the exact area mean, truncated: checked against overlaps counted in
// whole units (1/Wd and 1/Hd of a source pixel) on random sizes and pixels, in memory and in a
// file, for both modes, with the plain kernels (0), the vector ones on column sums (1) and the
// step that reads the source bytes straight where the processor has it (2).
class QResampleKernels : public testing::TestWithParam<int>
{
protected:
  void SetUp() override
  {
    IEUseAvx2AreaKernels(GetParam() > 0);
    IEUseByteAreaKernels(GetParam() > 1);
  }
  void TearDown() override
  {
    IEUseAvx2AreaKernels(true);
    IEUseByteAreaKernels(true);
  }
};
INSTANTIATE_TEST_SUITE_P(VectorAndPlain, QResampleKernels, testing::Values(0, 1, 2));

// Src reduced to Wd x Hd in the given mode must be the exact area mean of each destination pixel.
void ExpectExactAreaMean(TIEBitmap* src, int Wd, int Hd, int Mode)
{
  const int W = src->GetWidth(), H = src->GetHeight();
  auto d = Make(Wd, Hd, ie24RGB);
  _IEQResample(src, d.get(), Mode, nullptr, nullptr);
  for (int dy = 0; dy < Hd; ++dy)
    for (int dx = 0; dx < Wd; ++dx) {
      int64_t sum[3] = {0, 0, 0};
      for (int y = static_cast<int>(int64_t(dy) * H / Hd); y < H && int64_t(y) * Hd < int64_t(dy + 1) * H;
           ++y) {
        const int64_t oy = std::min<int64_t>(int64_t(y + 1) * Hd, int64_t(dy + 1) * H) -
                           std::max<int64_t>(int64_t(y) * Hd, int64_t(dy) * H);
        for (int x = static_cast<int>(int64_t(dx) * W / Wd); x < W && int64_t(x) * Wd < int64_t(dx + 1) * W;
             ++x) {
          const int64_t ox = std::min<int64_t>(int64_t(x + 1) * Wd, int64_t(dx + 1) * W) -
                             std::max<int64_t>(int64_t(x) * Wd, int64_t(dx) * W);
          const TRGB p = src->GetPixels_ie24RGB(x, y);
          sum[0] += ox * oy * p.r, sum[1] += ox * oy * p.g, sum[2] += ox * oy * p.b;
        }
      }
      const int64_t area = int64_t(W) * H;
      const TRGB got = d->GetPixels_ie24RGB(dx, dy);
      ASSERT_EQ(got, CreateRGB(uint8_t(sum[0] / area), uint8_t(sum[1] / area), uint8_t(sum[2] / area)))
          << W << "x" << H << " -> " << Wd << "x" << Hd << " at " << dx << "," << dy;
    }
}

TEST_P(QResampleKernels, ReductionIsTheExactAreaMean)
{
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto randomImage = [&](int W, int H, bool InFile) {
    auto src = Make(W, H, ie24RGB, InFile);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        src->SetPixels_ie24RGB(
            x, y, CreateRGB(uint8_t(next() >> 24), uint8_t(next() >> 24), uint8_t(next() >> 24)));
    return src;
  };
  for (int round = 0; round < 40; ++round) {
    const int W = 1 + static_cast<int>(next() % 97), H = 1 + static_cast<int>(next() % 61);
    const int Wd = 1 + static_cast<int>(next() % W), Hd = 1 + static_cast<int>(next() % H);
    ExpectExactAreaMean(randomImage(W, H, round % 5 == 4).get(), Wd, Hd, round % 2);
  }
  // Row weights beyond 16 bits (one unit is 1/39999 of a row here), and a row wider than a few
  // vector steps with an odd tail.
  ExpectExactAreaMean(randomImage(23, 40000, false).get(), 22, 39999, 0);
  ExpectExactAreaMean(randomImage(301, 37, false).get(), 97, 12, 0);
  // Rows of several chunks of four-pixel groups ending in a short group, a reduction close to 1
  // (one or two taps a pixel), and pixels of more taps than a group step takes.
  ExpectExactAreaMean(randomImage(1903, 9, false).get(), 601, 4, 0);
  ExpectExactAreaMean(randomImage(1031, 6, false).get(), 1030, 5, 0);
  ExpectExactAreaMean(randomImage(2000, 9, false).get(), 7, 4, 0);
  // Around a third (a view at 33 %): four or five taps a pixel, groups of one and of two tap
  // quads in one row, weights past 7 bits (1000 -> 333) and within them (999 -> 333), rows whose
  // values end inside a 16-value step, target rows that share a source row and rows that do not
  // (12 -> 4), an odd row count; rows just over 128 bytes (43 pixels); 5.5x (seven taps).
  {
    auto third = randomImage(1000, 13, false);
    for (int w : {331, 333, 334, 340})
      ExpectExactAreaMean(third.get(), w, 4, 0);
    ExpectExactAreaMean(randomImage(999, 7, false).get(), 333, 2, 0);
    ExpectExactAreaMean(randomImage(999, 12, false).get(), 333, 4, 0);
    ExpectExactAreaMean(randomImage(43, 10, false).get(), 14, 3, 0);
    ExpectExactAreaMean(randomImage(130, 3, false).get(), 43, 1, 0);
    ExpectExactAreaMean(randomImage(1100, 11, false).get(), 200, 2, 0);
  }
  // Pixel sums beyond 32 bits (2999 units a side).
  auto large = randomImage(2999, 2999, false);
  ExpectExactAreaMean(large.get(), 3, 2, 0);
  ExpectExactAreaMean(large.get(), 2, 1, 1);
}

// A destination that is a window of a larger image: the pixels beside it (the bytes right after
// each of its rows) stay as they were, whatever the width's remainder in the vector steps.
TEST_P(QResampleKernels, ReductionIntoAWindowKeepsItsNeighbours)
{
  auto src = Make(1907, 11, ie24RGB);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 1907; ++x)
      src->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 7 + y), uint8_t(x ^ y), uint8_t(x * y)));
  for (int w : {5, 6, 7, 8, 601}) {
    auto plain = Make(w, 3, ie24RGB);
    _IEQResample(src.get(), plain.get(), 0, nullptr, nullptr);
    auto big = Make(w + 3, 5, ie24RGB);
    big->Fill(0x5A6B7C);
    const TRGB mark = big->GetPixels_ie24RGB(0, 0);
    TIEBitmapWindow window(big.get(), Rect(1, 1, 1 + w, 4));
    _IEQResample(src.get(), &window, 0, nullptr, nullptr);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < w + 3; ++x) {
        const bool inside = x >= 1 && x <= w && y >= 1 && y <= 3;
        ASSERT_EQ(big->GetPixels_ie24RGB(x, y), inside ? plain->GetPixels_ie24RGB(x - 1, y - 1) : mark)
            << w << " at " << x << "," << y;
      }
  }
}

// A source that is a window of a larger image (a view's visible rectangle) reads only its own
// pixels: the same bytes as the rectangle copied out, though its rows run on into bright
// neighbours.
TEST_P(QResampleKernels, ReductionOfASourceWindowReadsOnlyIt)
{
  auto big = Make(1200, 20, ie24RGB);
  big->Fill(0xFFFFFF);
  auto part = Make(1000, 13, ie24RGB);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 1000; ++x) {
      const TRGB c = CreateRGB(uint8_t(x * 13 + y), uint8_t(x ^ (y * 7)), uint8_t(x * y));
      part->SetPixels_ie24RGB(x, y, c);
      big->SetPixels_ie24RGB(x + 150, y + 3, c);
    }
  TIEBitmapWindow source(big.get(), Rect(150, 3, 1150, 16));
  for (int w : {333, 334}) {
    auto a = Make(w, 4, ie24RGB), b = Make(w, 4, ie24RGB);
    _IEQResample(part.get(), a.get(), 0, nullptr, nullptr);
    _IEQResample(&source, b.get(), 0, nullptr, nullptr);
    for (int y = 0; y < 4; ++y)
      ASSERT_EQ(std::memcmp(a->GetScanLine(y), b->GetScanLine(y), static_cast<size_t>(w) * 3), 0)
          << w << " row " << y;
  }
}

TEST(Stretch, ColumnsPaddingIndexesAndFormats)
{
  auto src = Make(10, 1, ie8p);
  for (int x = 0; x < 10; ++x)
    src->SetPixels_ie8(x, 0, uint8_t(x));
  auto dst = Make(4, 1, ie8p);
  dst->SetPalette(3, CreateRGB(1, 2, 3));
  _IEBmpStretchEx(src.get(), dst.get(), nullptr, nullptr);
  std::vector<int> got;
  for (int x = 0; x < 4; ++x)
    got.push_back(dst->GetPixels_ie8(x, 0));
  EXPECT_EQ(got, (std::vector<int>{0, 2, 5, 7}));
  EXPECT_EQ(dst->GetPalette(3), CreateRGB(1, 2, 3));

  // 1-bit into a 5-pixel row: the three padding bits of the byte stay as they were.
  auto b = Make(3, 1, ie1g);
  for (int x = 0; x < 3; ++x)
    b->SetPixels_ie1g(x, 0, true);
  auto b5 = Make(5, 2, ie1g);
  static_cast<uint8_t*>(b5->GetScanLine(0))[0] = 0x05;
  _IEBmpStretchEx(b.get(), b5.get(), nullptr, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(b5->GetScanLine(0))[0], 0xFD);

  // Every byte size copies whole pixels; a Dest of another format is left alone.
  auto s48 = Make(3, 2, ie48RGB);
  s48->SetPixels_ie48RGB(2, 1, TRGB48{1, 2, 65535});
  auto d48 = Make(7, 5, ie48RGB);
  std::vector<int> seen;
  _IEBmpStretchEx(
      s48.get(), d48.get(), [&](TObject*, int p) { seen.push_back(p); }, nullptr);
  EXPECT_EQ(d48->GetPixels_ie48RGB(6, 4), (TRGB48{1, 2, 65535}));
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), static_cast<int>(4 * 100 / 5.5));
  auto wrong = Make(7, 5, ie24RGB);
  wrong->Fill(0x010203);
  TRGB before = wrong->GetPixels_ie24RGB(6, 4);
  _IEBmpStretchEx(s48.get(), wrong.get(), nullptr, nullptr);
  EXPECT_EQ(wrong->GetPixels_ie24RGB(6, 4), before);
}

// Rows wider than a piece of the column table (2^20 columns) and enlarged rows that repeat give
// the pixels of the per-pixel mapping, and the padding bits of 1-bit rows stay as they were.
TEST(Stretch, WideRowsInPiecesAndRepeatedRows)
{
  const struct
  {
    TIEPixelFormat F;
    int SW, SH, DW, DH;
  } cases[] = {
      {ie1g, 7, 2, (1 << 20) + 77, 5},
      {ie24RGB, 5, 2, (1 << 20) + 3, 3},
      {ie8g, 300, 3, 299, 7},
      {ie1g, 13, 3, 21, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.F) + ": " + std::to_string(c.DW) + " x " + std::to_string(c.DH));
    auto src = Make(c.SW, c.SH, c.F);
    for (int y = 0; y < c.SH; ++y) {
      auto* r = static_cast<uint8_t*>(src->GetScanLine(y));
      for (int i = 0; i < src->GetRowLen(); ++i)
        r[i] = static_cast<uint8_t>(i * 37 + y * 11 + 5);
    }
    auto dst = Make(c.DW, c.DH, c.F);
    for (int y = 0; y < c.DH; ++y)
      std::memset(dst->GetScanLine(y), 0xFF, static_cast<size_t>(dst->GetRowLen()));
    _IEBmpStretchEx(src.get(), dst.get(), nullptr, nullptr);
    std::vector<int> xs;
    for (int x = 0; x<c.DW; x += c.DW> 4096 ? 997 : 1)
      xs.push_back(x);
    for (int d = -70; d < 70; ++d)
      if ((1 << 20) + d < c.DW) xs.push_back((1 << 20) + d);
    for (int x = std::max(0, c.DW - 70); x < c.DW; ++x)
      xs.push_back(x);
    for (int y = 0; y < c.DH; ++y) {
      const int sy = std::min(static_cast<int>(double(c.SH) / c.DH * y), c.SH - 1);
      for (int x : xs) {
        const int sx = std::min(static_cast<int>(double(c.SW) / c.DW * x), c.SW - 1);
        ASSERT_EQ(dst->GetPixels(x, y), src->GetPixels(sx, sy)) << x << ", " << y;
      }
      if (c.F == ie1g && c.DW % 8 != 0) {
        const uint8_t last = static_cast<const uint8_t*>(dst->GetScanLine(y))[c.DW / 8];
        const uint8_t padding = static_cast<uint8_t>(0xFF >> (c.DW % 8));
        EXPECT_EQ(last & padding, padding) << "row " << y;
      }
    }
  }
}

TEST(Resample, ExtremeSizesStayInsideRows)
{
  auto src = Make(3, 2, ie24RGB);
  src->Fill(0x646464);
  for (TResampleFilter f : {rfNone, rfTriangle, rfLanczos3, rfMitchell, rfFastLinear, rfBilinear, rfBicubic,
                            rfProjectBW, rfProjectWB}) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 500}, std::pair{700, 1}, std::pair{0, 5}}) {
      auto d = Make(w, h, ie24RGB);
      _IEResampleIEBitmap(src.get(), d.get(), f, nullptr, nullptr);
      if (w > 0 && f != rfProjectBW && f != rfProjectWB) {
        EXPECT_EQ(d->GetPixels_ie24RGB(w - 1, h - 1), CreateRGB(100, 100, 100))
            << int(f) << " " << w << "x" << h;
      }
    }
  }
  auto empty = Make(0, 0, ie24RGB);
  auto d = Make(5, 5, ie24RGB);
  _IEResampleIEBitmap(empty.get(), d.get(), rfLanczos3, nullptr, nullptr);
}

// The Fourier transform image: the square and the image's place in it, the round trip, the
// centred spectrum (high and low passes at radius 0), zones cut to the square and the
// component's bridges.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>

#include "filtersfixture.h"
#include "imaging/proc/iefft.h"

namespace {
// Each channel of the source stretched to 0..255, as the inverse gives it back.
void ExpectStretchedCopy(TIEBitmap& src, TIEBitmap& got, int tolerance)
{
  ASSERT_EQ(got.GetWidth(), src.GetWidth());
  ASSERT_EQ(got.GetHeight(), src.GetHeight());
  for (int c = 0; c < 3; ++c) {
    int lo = 255, hi = 0;
    for (int y = 0; y < src.GetHeight(); ++y)
      for (int x = 0; x < src.GetWidth(); ++x) {
        int v = reinterpret_cast<uint8_t*>(src.GetPPixels_ie24RGB(x, y))[c];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    lo = std::min(lo, 0); // the padding around the image is 0
    for (int y = 0; y < src.GetHeight(); ++y)
      for (int x = 0; x < src.GetWidth(); ++x) {
        const double want =
            (reinterpret_cast<uint8_t*>(src.GetPPixels_ie24RGB(x, y))[c] - lo) * 255.0 / (hi - lo);
        ASSERT_NEAR(reinterpret_cast<uint8_t*>(got.GetPPixels_ie24RGB(x, y))[c], want, tolerance)
            << x << "," << y << " channel " << c;
      }
  }
}
} // namespace

TEST(FourierImage, SquareRoundTripAndPasses)
{
  auto img = PhotoLike(100, 60);
  TIEFtImage ft;
  ft.BuildFT(img.get(), ieitRGB);
  EXPECT_EQ(ft.ComplexSize(), 128);
  EXPECT_EQ(ft.OffsetX(), 14);
  EXPECT_EQ(ft.OffsetY(), 34);
  TIEBitmap back;
  ft.BuildBitmap(&back);
  ExpectStretchedCopy(*img, back, 1);

  // The centre holds the mean: a high pass of radius 0 clears only it.
  TIEComplexPointers centre = ft.GetComplexImage(64, 64);
  ASSERT_NE(centre.real_Red, nullptr);
  EXPECT_GT(std::fabs(*centre.real_Red), 1.0f);
  TIEFtImage hi;
  hi.Assign(&ft);
  hi.HiPass(0);
  EXPECT_EQ(*hi.GetComplexImage(64, 64).real_Red, 0.0f);
  EXPECT_EQ(*hi.GetComplexImage(65, 64).real_Green, *ft.GetComplexImage(65, 64).real_Green);
  TIEFtImage lo;
  lo.Assign(&ft);
  lo.LoPass(0);
  EXPECT_EQ(*lo.GetComplexImage(64, 64).real_Blue, *ft.GetComplexImage(64, 64).real_Blue);
  EXPECT_EQ(*lo.GetComplexImage(64, 65).imag_Blue, 0.0f);
  // Only the mean left: a flat picture.
  lo.BuildBitmap(&back);
  EXPECT_EQ(back.GetPixels_ie24RGB(3, 3), back.GetPixels_ie24RGB(90, 50));

  // Zones: reversed corners change nothing, corners outside the square are cut to it.
  TIEFtImage z;
  z.Assign(&ft);
  z.ClearZone(10, 10, 5, 20);
  EXPECT_EQ(*z.GetComplexImage(7, 12).real_Red, *ft.GetComplexImage(7, 12).real_Red);
  z.ClearZone(-1000, 120, 100000, 100000);
  EXPECT_EQ(*z.GetComplexImage(127, 127).imag_Green, 0.0f);
  EXPECT_EQ(*z.GetComplexImage(0, 120).real_Red, 0.0f);
  EXPECT_EQ(*z.GetComplexImage(0, 119).real_Red, *ft.GetComplexImage(0, 119).real_Red);
  EXPECT_EQ(z.GetComplexImage(128, 0).real_Red, nullptr);
  EXPECT_EQ(z.GetComplexImage(-1, 0).real_gray, nullptr);
}

TEST(FourierImage, RoundTripOfSmallAndOddSizes)
{
  // Squares below and at the transform's block of 16 lines, and sides that are not powers of two.
  for (auto [w, h, n] : {std::array{3, 2, 4}, {5, 7, 8}, {9, 16, 16}, {17, 3, 32}, {33, 70, 128}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto img = PhotoLike(w, h);
    TIEFtImage ft;
    ft.BuildFT(img.get(), ieitRGB);
    EXPECT_EQ(ft.ComplexSize(), n);
    TIEBitmap back;
    ft.BuildBitmap(&back);
    ExpectStretchedCopy(*img, back, 1);
  }
}

TEST(FourierImage, TransformsOnSeveralThreadsShareTheKeptPlans)
{
  // Each thread plans sizes the others plan too; the results are the ones one thread gets.
  auto img = PhotoLike(40, 24);
  TIEFtImage alone;
  alone.BuildFT(img.get(), ieitGrayscale);
  TIEBitmap want;
  alone.BuildBitmap(&want);
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        auto mine = PhotoLike(2 + (t + i) % 5 * 7, 3 + i * 5);
        TIEFtImage ft;
        ft.BuildFT(mine.get(), ieitRGB);
        TIEBitmap back;
        ft.BuildBitmap(&back);
      }
      TIEFtImage ft;
      ft.BuildFT(img.get(), ieitGrayscale);
      TIEBitmap back;
      ft.BuildBitmap(&back);
      same += Snap(back) == Snap(want);
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(same, 4);
}

TEST(FourierImage, GrayUnknownAndSpectrumPicture)
{
  auto img = PhotoLike(40, 40);
  TIEFtImage g;
  g.BuildFT(img.get(), ieitGrayscale);
  TIEComplexPointers p = g.GetComplexImage(3, 4);
  EXPECT_EQ(p.real_Red, nullptr);
  EXPECT_EQ(p.imag_Green, nullptr);
  EXPECT_EQ(p.real_Blue, nullptr);
  EXPECT_NE(p.real_gray, nullptr);
  EXPECT_NE(p.imag_gray, nullptr);
  TIEBitmap spectrum;
  g.GetFTImage(&spectrum);
  EXPECT_EQ(spectrum.GetWidth(), 64);
  TRGB c = spectrum.GetPixels_ie24RGB(32, 32);
  EXPECT_TRUE(c.r >= 254 && c.r == c.g && c.g == c.b) << "the mean is the strongest frequency";
  TIEBitmap back;
  g.BuildBitmap(&back);
  TRGB px = back.GetPixels_ie24RGB(5, 5);
  EXPECT_TRUE(px.r == px.g && px.g == px.b);

  TIEFtImage u;
  u.BuildFT(img.get(), ieitUnknown);
  u.BuildBitmap(&back);
  EXPECT_EQ(back.GetWidth(), 40);
  EXPECT_EQ(back.GetPixels_ie24RGB(10, 10), Gray(0));
}

TEST(FourierImage, ComponentBridges)
{
  auto img = PhotoLike(50, 30);
  TProcOn on(*img);
  int finished = 0;
  on.P.OnFinishWork = [&](TObject*) { ++finished; };
  std::unique_ptr<TIEFtImage> ft = on.P.FTCreateImage(ieitRGB, -1, -1);
  ASSERT_TRUE(ft);
  EXPECT_EQ(ft->ComplexSize(), 64);
  std::unique_ptr<TIEFtImage> small = on.P.FTCreateImage(ieitGrayscale, 20, -1);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->SourceHeight(), 12);
  EXPECT_FALSE(on.P.FTCreateImage(ieitRGB, 0, 5));
  on.P.FTDisplayFrom(ft.get());
  EXPECT_EQ(img->GetWidth(), 64);
  on.P.FTConvertFrom(ft.get());
  EXPECT_EQ(img->GetWidth(), 50);
  EXPECT_EQ(on.P.GetUndoCount(), 0);
  EXPECT_EQ(finished, 4);
}

// A transform that cannot be made is refused before anything is allocated, and one that holds no
// square leaves the image alone: converting an empty transform left an empty picture in place of
// the image, and a thin stretch past the padding rule gave such a transform.
TEST(FourierImage, RefusalsKeepTheImage)
{
  auto img = PhotoLike(50, 30);
  auto pixels = [&] {
    std::vector<uint8_t> v;
    for (int y = 0; y < img->GetHeight(); ++y) {
      const auto* row = static_cast<const uint8_t*>(img->GetScanLine(y));
      v.insert(v.end(), row, row + 3 * img->GetWidth());
    }
    return v;
  };
  const std::vector<uint8_t> before = pixels();
  TProcOn on(*img);
  int finished = 0;
  on.P.OnFinishWork = [&](TObject*) { ++finished; };
  struct
  {
    const char* What;
    int W, H;
  } refused[] = {
      {"thin stretch past the padding rule", 20000, 20}, {"no height", 5, 0}, {"past 65536", 70000, -1}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.What);
    EXPECT_FALSE(on.P.FTCreateImage(ieitRGB, c.W, c.H));
  }
  TIEFtImage empty;
  on.P.FTConvertFrom(&empty);
  on.P.FTDisplayFrom(&empty);
  on.P.FTConvertFrom(nullptr);
  on.P.FTDisplayFrom(nullptr);
  EXPECT_EQ(img->GetWidth(), 50);
  EXPECT_EQ(img->GetHeight(), 30);
  EXPECT_TRUE(pixels() == before);
  EXPECT_EQ(finished, 0);
  TIEBitmap none;
  TProcOn onNone(none);
  EXPECT_FALSE(onNone.P.FTCreateImage(ieitGrayscale, -1, -1));
}

// Median-type filters and the Wallis filter: the window's median level against ImageMagick's
// -statistic Median (through the edge extraction, which compares each pixel with it), the
// vector choice on small tables, the settings that must leave a uniform image alone, and
// window sizes that once had no answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "filtersfixture.h"
#include "imaging/proc/iemedian.h"

TEST(Median, EdgeExtractionComparesWithImageMagicksMedian)
{
  ASSERT_TRUE(TestProgramOnPath(kConvert));
  TPrivateTempDir dir;
  for (int win : {3, 5}) {
    SCOPED_TRACE(win);
    const int W = 23, H = 15, N = win * win, r = win / 2;
    TIEBitmap img(W, H, ie24RGB);
    std::mt19937 rng(win);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        img.SetPixels_ie24RGB(x, y, Gray(int(rng() % 4) * 60 + 10));
    TIEBitmap src(W, H, ie24RGB);
    src.Assign(&img);
    std::vector<uint8_t> med =
        RunMagick(&img, "-statistic Median " + std::to_string(win) + "x" + std::to_string(win), dir);
    // Edge 2, Offset 90, Threshold 1: a pixel is black when (G - median) x N / (N - 1) + 204
    // passes 253, so exactly when it is brighter than the median.
    _IEMedianFilter(&img, win, win, 90, 2, 0, 1, mfEdgeExtract, nullptr, nullptr);
    int compared = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t got = img.GetPixels_ie24RGB(x, y).g;
        ASSERT_TRUE(got == 0 || got == 255);
        if (x < r || y < r || x >= W - r || y >= H - r) {
          EXPECT_EQ(got, 255) << "border " << x << "," << y;
          continue;
        }
        // The filter takes the lower middle (rank N div 2), ImageMagick the upper one; where
        // the window's two middle levels agree both are the same median.
        std::vector<int> v;
        for (int yy = y - r; yy <= y + r; ++yy)
          for (int xx = x - r; xx <= x + r; ++xx)
            v.push_back(src.GetPixels_ie24RGB(xx, yy).g);
        std::sort(v.begin(), v.end());
        if (v[N / 2 - 1] != v[N / 2]) continue;
        const int m = med[(size_t(y) * W + x) * 3];
        const double l =
            std::clamp(std::trunc((double(src.GetPixels_ie24RGB(x, y).g) * N - m * N) * (2 * 0.5 / (N - 1)) +
                                  (90 - 50) * 5.1),
                       0.0, 255.0);
        EXPECT_EQ(got, 255 - int(l) >= 2 ? 255 : 0) << x << "," << y;
        ++compared;
      }
    EXPECT_GT(compared, (W - win) * (H - win) / 2);
  }
}

TEST(Median, VectorChoiceAndUniformImages)
{
  // A lone white pixel on black becomes black; a pixel is replaced by the neighbour nearest in
  // colour to the mean of its eight neighbours.
  TIEBitmap b(5, 5, ie24RGB);
  FillGray(b, 0);
  b.SetPixels_ie24RGB(2, 2, Gray(255));
  _IEMedianFilter(&b, 3, 3, 50, 0, 0, 0, mfMedianFilter, nullptr, nullptr);
  EXPECT_EQ(b.GetPixels_ie24RGB(2, 2), Gray(0));
  TIEBitmap c;
  const TRGB k{0, 0, 0}, m{90, 90, 90}, f{200, 10, 10};
  Put(c, {{k, m, k}, {m, f, k}, {k, k, m}});
  _IEMedianFilter(&c, 3, 3, 50, 0, 0, 0, mfMedianFilter, nullptr, nullptr);
  // Mean of the eight: 33.75 -> 33 per channel; black is 99 away, gray 171: black wins.
  EXPECT_EQ(c.GetPixels_ie24RGB(1, 1), k);
  EXPECT_EQ(c.GetPixels_ie24RGB(0, 0), k) << "the border is copied";

  for (TIEMedFilType t : {mfMedianFilter, mfSharpen, mfEdgeExtract}) {
    TIEBitmap u(12, 9, ie24RGB);
    FillGray(u, 120);
    _IEMedianFilter(&u, 3, 3, 50, 5, 10, 40, t, nullptr, nullptr);
    EXPECT_EQ(u.GetPixels_ie24RGB(5, 4), t == mfEdgeExtract ? Gray(255) : Gray(120)) << int(t);
    EXPECT_EQ(u.GetPixels_ie24RGB(0, 0), t == mfEdgeExtract ? Gray(255) : Gray(120)) << int(t);
  }
}

TEST(Median, VectorKernelPicksAsThePlainScan)
{
  // Few levels make many equal distances, so the first-in-raster-order rule is exercised; windows
  // wider than one register of 8 pixels, one pixel wide or high, and even sizes.
  struct
  {
    int w, h;
  } windows[] = {{5, 5}, {3, 3}, {1, 7}, {9, 1}, {4, 6}, {11, 3}, {17, 2}};
  for (auto win : windows)
    for (TIEMedFilType t : {mfMedianFilter, mfSharpen})
      for (int levels : {2, 256}) {
        SCOPED_TRACE(std::to_string(win.w) + "x" + std::to_string(win.h) + " type " + std::to_string(int(t)) +
                     " levels " + std::to_string(levels));
        TIEBitmap src(37, 21, ie24RGB);
        std::mt19937 rng(win.w * 31 + win.h);
        for (int y = 0; y < 21; ++y)
          for (int x = 0; x < 37; ++x) {
            auto v = [&] { return uint8_t(levels == 2 ? (rng() % 2) * 200 : rng() % 256); };
            src.SetPixels_ie24RGB(x, y, TRGB{v(), v(), v()});
          }
        TIEBitmap plain(37, 21, ie24RGB), vec(37, 21, ie24RGB);
        plain.Assign(&src);
        vec.Assign(&src);
        IEUseAvx2MedianKernels(false);
        _IEMedianFilter(&plain, win.w, win.h, 60, 0, 20, 30, t, nullptr, nullptr);
        IEUseAvx2MedianKernels(true);
        _IEMedianFilter(&vec, win.w, win.h, 60, 0, 20, 30, t, nullptr, nullptr);
        for (int y = 0; y < 21; ++y)
          ASSERT_EQ(std::memcmp(plain.GetScanLine(y), vec.GetScanLine(y), 37 * 3), 0) << "row " << y;
      }
}

TEST(Median, DegenerateWindowsAndRanks)
{
  struct
  {
    int w, h, threshold;
  } cases[] = {{1, 1, 0}, {1, 3, 0},  {2, 2, 100}, {3, 3, 100},
               {0, 5, 0}, {-3, 3, 0}, {40, 3, 0},  {3, 40, 50}};
  for (auto c : cases)
    for (TIEMedFilType t : {mfMedianFilter, mfSharpen, mfEdgeExtract}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " type " + std::to_string(int(t)));
      TIEBitmap b(9, 7, ie24RGB);
      FillRandom(b, 3, false);
      _IEMedianFilter(&b, c.w, c.h, 50, 5, 10, c.threshold, t, nullptr, nullptr);
      EXPECT_EQ(b.GetWidth(), 9);
    }
}

TEST(Wallis, TargetsAndSmallImages)
{
  // MeanWeight 100 and Gain 0 set the lightness of every pixel whose window fits to Mean / 100.
  TIEBitmap b(60, 50, ie24RGB);
  FillRandom(b, 8, false);
  _IEWallisFilter(&b, 10, 10, 50, 50, 0, 100, 50, false, nullptr, nullptr);
  double h, s, l;
  RGB2HSL(b.GetPixels_ie24RGB(30, 25), h, s, l);
  EXPECT_NEAR(l, 0.5, 0.01);
  // With thresholding the result is black and white.
  TIEBitmap t(40, 40, ie24RGB);
  FillRandom(t, 9, false);
  _IEWallisFilter(&t, 20, 20, 50, 60, 2, 40, 80, true, nullptr, nullptr);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      TRGB c = t.GetPixels_ie24RGB(x, y);
      ASSERT_TRUE(c == Gray(0) || c == Gray(255));
    }
  // Tiny images: the 21-pixel window and the repeated frame still fit or leave the image as is.
  for (int side : {1, 2, 5}) {
    TIEBitmap tiny(side, side, ie24RGB);
    FillGray(tiny, 77);
    _IEWallisFilter(&tiny, 500, 500, 50, 50, 1, 50, 50, false, nullptr, nullptr);
    _IEWallisFilter(&tiny, -5, 0, 50, 50, 1, 50, 50, false, nullptr, nullptr);
    EXPECT_EQ(tiny.GetWidth(), side);
  }
}

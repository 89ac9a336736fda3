// Runs of pixels written in one call must land exactly where SetPixel, pixel by pixel and with
// the same colours, would put them: on every pixel format, under a clip of many rectangles,
// with runs that start or end off the surface and phases beyond the pattern's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"

namespace {

std::unique_ptr<TBitmap> Blank(TPixelFormat pf)
{
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf);
  b->SetSize(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      b->SetPixel(x, y, clWhite);
  return b;
}

// An ellipse with a hole and a rectangle beside it: bands with one, two and three pieces.
HRGN Clip()
{
  HRGN e = CreateEllipticRgn(2, 1, 22, 19);
  HRGN hole = CreateRectRgn(9, 7, 14, 12);
  HRGN side = CreateRectRgn(24, 3, 28, 15);
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(r, e, hole, RGN_DIFF);
  CombineRgn(r, r, side, RGN_OR);
  DeleteObject(e);
  DeleteObject(hole);
  DeleteObject(side);
  return r;
}

class PixelRuns : public ::testing::TestWithParam<TPixelFormat>
{
};

TEST_P(PixelRuns, MatchSetPixelUnderAClip)
{
  const COLORREF pattern[5] = {clRed, clBlue, clBlack, clLime, clBlack};
  std::vector<TPixelRun> runs;
  for (int y = -2; y < 23; ++y)
    runs.push_back({y, -5 + y % 3, 34 - y % 4, y * 7 - 20});
  runs.push_back({5, 10, 9, 0}); // empty
  runs.push_back({6, 3, 3, 4});  // one pixel
  runs.push_back({6, 3, 3, 5});  // drawn over, the next colour
  auto got = Blank(GetParam()), want = Blank(GetParam());
  HRGN clip = Clip();
  SelectClipRgn(got->Canvas()->Handle(), clip);
  SelectClipRgn(want->Canvas()->Handle(), clip);
  DeleteObject(clip);

  // Drawn moved by (DX, DY) with the phase shifted, as a list kept between frames is.
  const int dx = -3, dy = 2, shift = 7;
  int expected = 0;
  for (const TPixelRun& r : runs)
    for (int x = r.X1; x <= r.X2; ++x) {
      const int k = ((r.Phase + shift + x - r.X1) % 5 + 5) % 5;
      expected += ::SetPixel(want->Canvas()->Handle(), x + dx, r.Y + dy, pattern[k]) != CLR_INVALID;
    }
  EXPECT_EQ(SetPixelRuns(got->Canvas()->Handle(), runs.data(), runs.size(), pattern, 5, dx, dy, shift),
            expected);
  int drawn = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      ASSERT_EQ(got->GetPixel(x, y), want->GetPixel(x, y)) << x << "," << y;
      drawn += want->GetPixel(x, y) != clWhite;
    }
  EXPECT_GT(drawn, 100);
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelRuns,
                         ::testing::Values(pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit));

// A 32-bit surface under one clip rectangle takes the vector path, and a list this long is split
// between two cores by rows: random runs, overlapping, of every length and phase, with pattern
// lengths below, at and above the vector's 8 pixels, must still end as SetPixel in order leaves them.
TEST(PixelRunsLong, VectorAndSplitPathsMatchSetPixel)
{
  std::mt19937 rng(7);
  std::vector<TPixelRun> runs(70000);
  for (TPixelRun& r : runs) {
    r.Y = static_cast<int>(rng() % 130) - 5;
    r.X1 = static_cast<int>(rng() % 180) - 20;
    r.X2 = r.X1 + static_cast<int>(rng() % 42) - 1;
    r.Phase = static_cast<int>(rng() % 61) - 30;
  }
  std::sort(runs.begin(), runs.begin() + 50000,
            [](const TPixelRun& a, const TPixelRun& b) { return a.Y < b.Y; });
  const COLORREF colours[20] = {clRed,   clBlue,   clBlack,  clLime,   clYellow, clAqua,   clFuchsia,
                                clGray,  clNavy,   clMaroon, clOlive,  clTeal,   clPurple, clSilver,
                                clGreen, 0x123456, 0x654321, 0xABCDEF, 0x010203, 0xFEDCBA};
  for (int length : {1, 5, 8, 13, 20})
    for (bool clipped : {false, true}) {
      auto make = [] {
        auto b = std::make_unique<TBitmap>();
        b->SetPixelFormat(pf32bit);
        b->SetSize(150, 120);
        return b;
      };
      auto got = make(), want = make();
      if (clipped)
        for (TBitmap* b : {got.get(), want.get()}) {
          HRGN r = CreateRectRgn(7, 9, 131, 97);
          SelectClipRgn(b->Canvas()->Handle(), r);
          DeleteObject(r);
        }
      const int dx = -2, dy = 3, shift = 5;
      int expected = 0;
      for (const TPixelRun& r : runs)
        for (int x = r.X1; x <= r.X2; ++x) {
          const int k = ((r.Phase + shift + x - r.X1) % length + length) % length;
          expected += ::SetPixel(want->Canvas()->Handle(), x + dx, r.Y + dy, colours[k]) != CLR_INVALID;
        }
      EXPECT_EQ(
          SetPixelRuns(got->Canvas()->Handle(), runs.data(), runs.size(), colours, length, dx, dy, shift),
          expected);
      for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 150; ++x)
          ASSERT_EQ(got->GetPixel(x, y), want->GetPixel(x, y))
              << length << " " << clipped << " " << x << "," << y;
    }
}

TEST(PixelRunsArguments, NothingToDrawWritesNothing)
{
  auto b = Blank(pf24bit);
  const COLORREF c = clBlack;
  const TPixelRun run{1, 0, 29, 0};
  HDC dc = b->Canvas()->Handle();
  EXPECT_EQ(SetPixelRuns(nullptr, &run, 1, &c, 1), 0);
  EXPECT_EQ(SetPixelRuns(dc, nullptr, 1, &c, 1), 0);
  EXPECT_EQ(SetPixelRuns(dc, &run, 1, nullptr, 1), 0);
  EXPECT_EQ(SetPixelRuns(dc, &run, 1, &c, 0), 0);
  EXPECT_EQ(SetPixelRuns(dc, &run, 0, &c, 1), 0);
  HRGN none = CreateRectRgn(0, 0, 0, 0);
  SelectClipRgn(dc, none);
  DeleteObject(none);
  EXPECT_EQ(SetPixelRuns(dc, &run, 1, &c, 1), 0);
  EXPECT_EQ(b->GetPixel(5, 1), clWhite);
  SelectClipRgn(dc, nullptr);
  // Moved wholly off the surface, also by amounts that would wrap round in 32 bits.
  EXPECT_EQ(SetPixelRuns(dc, &run, 1, &c, 1, INT32_MAX, 0, 0), 0);
  EXPECT_EQ(SetPixelRuns(dc, &run, 1, &c, 1, 0, INT32_MIN, 0), 0);
  EXPECT_EQ(b->GetPixel(5, 1), clWhite);
  EXPECT_EQ(SetPixelRuns(dc, &run, 1, &c, 1), 30);
  EXPECT_EQ(b->GetPixel(5, 1), clBlack);
}

} // namespace

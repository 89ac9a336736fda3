// Pixel memory of TBitmap: size changes keep the overlap and whiten the rest, Recreate hands out
// zeroed pixels (also when it reuses a block that held others, its own or a freed one), Assign
// copies into a kept block.
// Each case runs on a small raster (heap block) and on one over 4 MiB (a mapped block).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/graphics/graphics.h"
#include "platform/graphics/pixelmemory.h"

namespace {

struct TSizeCase
{
  int W, H;
};

class BitmapMemory : public ::testing::TestWithParam<TSizeCase>
{
};

// A colour that differs per pixel, so a shifted or mirrored copy shows.
TColor Mark(int x, int y)
{
  return RGB(uint8_t(x * 7 + 1), uint8_t(y * 3 + 2), uint8_t((x ^ y) | 1));
}

void Paint(TBitmap& b)
{
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      b.SetPixel(x, y, Mark(x, y));
}

bool AllBytes(const TBitmap& b, uint8_t v)
{
  const size_t n = size_t(b.RowBytes()) * size_t(b.Height());
  for (size_t i = 0; i < n; ++i)
    if (b.Bits()[i] != v) return false;
  return true;
}

TEST_P(BitmapMemory, SizeChangesKeepTheOverlapAndWhitenTheRest)
{
  const auto [w, h] = GetParam();
  for (const auto& [nw, nh] : {TSizeCase{w + 5, h + 3}, TSizeCase{w - 3, h + 2}, TSizeCase{w + 2, h - 4}}) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    EXPECT_TRUE(AllBytes(b, 0xFF));
    Paint(b);
    b.SetSize(nw, nh);
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < nw; ++x) {
        const TColor want = x < w && y < h ? Mark(x, y) : clWhite;
        if (b.GetPixel(x, y) != want)
          FAIL() << nw << "x" << nh << " at " << x << "," << y << ": " << std::hex << b.GetPixel(x, y);
      }
    // The row padding of 24-bit rows is white too, as every new byte is.
    if (b.RowBytes() > nw * 3) {
      EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(0))[nw * 3], 0xFF);
    }
  }
}

TEST_P(BitmapMemory, RecreateGivesZeroedPixelsAlsoInAReusedBlock)
{
  const auto [w, h] = GetParam();
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  Paint(b);
  const uint64_t gen = b.Generation();
  b.Recreate(w, h, pf24bit); // same size: the block is kept and cleared
  EXPECT_TRUE(AllBytes(b, 0));
  EXPECT_GT(b.Generation(), gen);
  Paint(b);
  b.Recreate(w + 1, h, pf8bit); // a new block
  EXPECT_EQ(b.PixelFormat(), pf8bit);
  EXPECT_EQ(b.ColorTableSize(), 256);
  EXPECT_TRUE(AllBytes(b, 0));
  b.Recreate(0, 0, pf8bit);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Bits(), nullptr);
}

// A block given back is kept for the next request of its size: what it held must not show.
TEST_P(BitmapMemory, FreedBlocksComeBackZeroed)
{
  const auto [w, h] = GetParam();
  for (int round = 0; round < 2; ++round) {
    {
      TBitmap used;
      used.SetPixelFormat(pf24bit);
      used.SetSize(w, h);
      Paint(used);
    }
    TBitmap b;
    b.Recreate(w, h, pf24bit);
    EXPECT_TRUE(AllBytes(b, 0));
    TBitmap white;
    white.SetPixelFormat(pf24bit);
    white.SetSize(w, h);
    EXPECT_TRUE(AllBytes(white, 0xFF));
  }
  const size_t n = size_t(w) * size_t(h) * 3;
  uint8_t* m = AllocPixelMemory(n, false);
  ASSERT_NE(m, nullptr);
  std::memset(m, 0x77, n);
  FreePixelMemory(m, n);
  m = AllocPixelMemory(n);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::count(m, m + n, 0), std::ptrdiff_t(n));
  FreePixelMemory(m, n);
  EXPECT_EQ(AllocPixelMemory(0), nullptr);
}

TEST_P(BitmapMemory, AssignCopiesIntoAKeptBlock)
{
  const auto [w, h] = GetParam();
  TBitmap src, dst;
  src.SetPixelFormat(pf24bit);
  src.SetSize(w, h);
  Paint(src);
  dst.SetPixelFormat(pf24bit);
  dst.SetSize(w, h);
  const uint8_t* block = dst.Bits();
  dst.Assign(&src);
  EXPECT_EQ(dst.Bits(), block);
  ASSERT_EQ(dst.Width(), w);
  EXPECT_EQ(std::memcmp(dst.Bits(), src.Bits(), size_t(src.RowBytes()) * size_t(h)), 0);
  // Another size takes a new block with the source's pixels.
  TBitmap small;
  small.SetPixelFormat(pf24bit);
  small.SetSize(3, 2);
  small.SetPixel(2, 1, clRed);
  dst.Assign(&small);
  EXPECT_EQ(dst.Width(), 3);
  EXPECT_EQ(dst.GetPixel(2, 1), clRed);
  EXPECT_EQ(dst.GetPixel(0, 0), clWhite);
}

INSTANTIATE_TEST_SUITE_P(HeapAndMapped, BitmapMemory,
                         ::testing::Values(TSizeCase{13, 9}, TSizeCase{1501, 1003}));

} // namespace

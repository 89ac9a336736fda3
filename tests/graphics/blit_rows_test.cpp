// The row kernels of source copies between 24 and 32-bit rasters against the per-pixel road:
// random rectangles (partly outside either raster), stretches, mirrorings, clip regions, row
// orders and depths must leave every byte of the destination the same on both roads.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/graphics/gdi.h"
#include "platform/graphics/raster.h"
#include "platform/rtl/threadpool.h"

namespace {

struct TBuffer
{
  std::vector<uint8_t> Bytes;
  TRasterView View;
};

TBuffer RandomRaster(std::mt19937& Rng, int BitCount)
{
  TBuffer b;
  b.View.Width = std::uniform_int_distribution<int>(1, 37)(Rng);
  b.View.Height = std::uniform_int_distribution<int>(1, 23)(Rng);
  b.View.BitCount = BitCount;
  b.View.RowBytes = ((b.View.Width * BitCount + 31) / 32) * 4;
  b.View.TopDown = Rng() & 1;
  b.Bytes.resize(static_cast<size_t>(b.View.RowBytes) * static_cast<size_t>(b.View.Height));
  for (uint8_t& v : b.Bytes)
    v = static_cast<uint8_t>(Rng());
  b.View.Bits = b.Bytes.data();
  return b;
}

// A clip of the destination: none (the whole raster), one rectangle or two overlapping ones.
QRegion RandomClip(std::mt19937& Rng, const TRasterView& D)
{
  auto rect = [&] {
    std::uniform_int_distribution<int> x(-4, D.Width + 4), y(-4, D.Height + 4);
    int l = x(Rng), t = y(Rng);
    return QRect(l, t, std::uniform_int_distribution<int>(0, D.Width)(Rng),
                 std::uniform_int_distribution<int>(0, D.Height)(Rng));
  };
  switch (Rng() % 3) {
  case 0:
    return QRegion(0, 0, D.Width, D.Height);
  case 1:
    return QRegion(rect());
  default:
    return QRegion(rect()).united(rect());
  }
}

TBlit RandomBlit(std::mt19937& Rng, const TRasterView& S, const TRasterView& D)
{
  std::uniform_int_distribution<int> sx(-5, S.Width + 2), sy(-5, S.Height + 2), dx(-5, D.Width + 2),
      dy(-5, D.Height + 2);
  std::uniform_int_distribution<int> sw(1, S.Width + 6), sh(1, S.Height + 6), dw(1, D.Width + 6),
      dh(1, D.Height + 6);
  auto sign = [&] { return (Rng() % 4 == 0) ? -1 : 1; };
  TBlit b;
  b.SX = sx(Rng);
  b.SY = sy(Rng);
  b.DX = dx(Rng);
  b.DY = dy(Rng);
  b.SW = sw(Rng);
  b.SH = sh(Rng);
  if (Rng() % 2) { // 1:1, as BitBlt
    b.DW = b.SW;
    b.DH = b.SH;
  } else {
    b.DW = dw(Rng);
    b.DH = dh(Rng);
  }
  b.SW *= sign();
  b.SH *= sign();
  b.DW *= sign();
  b.DH *= sign();
  b.Rop = SRCCOPY;
  b.Halftone = Rng() % 2; // a 1:1 halftone copy takes the nearest pixels too
  return b;
}

TEST(BlitRows, SourceCopiesMatchThePixelRoad)
{
  const int depths[] = {24, 32};
  std::mt19937 rng(9);
  for (int sb : depths)
    for (int db : depths)
      for (int n = 0; n < 600; ++n) {
        TBuffer s = RandomRaster(rng, sb), fast = RandomRaster(rng, db);
        TBuffer slow = fast;
        slow.View.Bits = slow.Bytes.data();
        QRegion clip = RandomClip(rng, fast.View);
        TBlit b = RandomBlit(rng, s.View, fast.View);
        b.Src = &s.View;
        Blit(fast.View, clip, b);
        b.PixelByPixel = true;
        Blit(slow.View, clip, b);
        ASSERT_EQ(fast.Bytes, slow.Bytes)
            << sb << " -> " << db << " bits, case " << n << ": source " << b.SX << "," << b.SY << " " << b.SW
            << "x" << b.SH << ", destination " << b.DX << "," << b.DY << " " << b.DW << "x" << b.DH;
      }
}

// A window-sized frame is copied in bands over the threads: the bytes at 1, 2 and 8 threads are
// the pixel road's, for each depth pair and row order; a scroll inside one block (rows that
// overlap) still copies like the one serial pass.
TEST(BlitRows, LargeFramesMatchThePixelRoadAtEveryThreadCount)
{
  std::mt19937 rng(4);
  auto raster = [&](int W, int H, int BitCount, bool TopDown) {
    TBuffer b;
    b.View = TRasterView{nullptr, W, H, ((W * BitCount + 31) / 32) * 4, BitCount, TopDown};
    b.Bytes.resize(static_cast<size_t>(b.View.RowBytes) * H);
    for (uint8_t& v : b.Bytes)
      v = static_cast<uint8_t>(rng());
    b.View.Bits = b.Bytes.data();
    return b;
  };
  for (int sb : {24, 32})
    for (int db : {24, 32})
      for (int threads : {1, 2, 8}) {
        RtlSetThreadCount(threads);
        TBuffer s = raster(1001, 413, sb, threads != 2), fast = raster(997, 409, db, threads == 2);
        TBuffer slow = fast;
        slow.View.Bits = slow.Bytes.data();
        TBlit b;
        b.Src = &s.View;
        b.SX = 3, b.SY = 1, b.SW = 990, b.SH = 405, b.DX = 2, b.DY = 0, b.DW = 990, b.DH = 405;
        b.Rop = SRCCOPY;
        Blit(fast.View, QRegion(0, 0, 997, 409), b);
        b.PixelByPixel = true;
        Blit(slow.View, QRegion(0, 0, 997, 409), b);
        ASSERT_EQ(fast.Bytes, slow.Bytes) << sb << " -> " << db << " bits at " << threads << " threads";
      }
  for (int threads : {1, 8}) {
    RtlSetThreadCount(threads);
    TBuffer fast = raster(800, 700, 32, false);
    TBuffer slow = fast;
    slow.View.Bits = slow.Bytes.data();
    TBlit b;
    b.SX = 0, b.SY = 0, b.SW = 800, b.SH = 690, b.DX = 0, b.DY = 10, b.DW = 800, b.DH = 690;
    b.Rop = SRCCOPY;
    b.Src = &fast.View;
    Blit(fast.View, QRegion(0, 0, 800, 700), b);
    b.Src = &slow.View;
    b.PixelByPixel = true;
    Blit(slow.View, QRegion(0, 0, 800, 700), b);
    ASSERT_EQ(fast.Bytes, slow.Bytes) << "scroll at " << threads << " threads";
  }
  RtlSetThreadCount(0);
}

// Large fills are cut in bands too: solid, hatched and combined with what is there (XOR), on
// 24 and 32 bits, the same bytes at 2 and 8 threads as at 1.
TEST(BlitRows, LargeFillsAreTheSameAtEveryThreadCount)
{
  for (int bits : {24, 32})
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<uint8_t> reference;
      for (int threads : {1, 2, 8}) {
        RtlSetThreadCount(threads);
        TRasterView v{nullptr, 903, 611, ((903 * bits + 31) / 32) * 4, bits, false};
        std::vector<uint8_t> bytes(static_cast<size_t>(v.RowBytes) * v.Height);
        std::mt19937 rng(3);
        for (uint8_t& b : bytes)
          b = static_cast<uint8_t>(rng());
        v.Bits = bytes.data();
        TPaint paint;
        paint.Fore = 0x123456;
        paint.Back = 0xABCDEF;
        if (kind == 1) paint.Hatch = 3, paint.OpaqueBack = true;
        FillRegion(v, QRegion(5, 2, 890, 600), paint, kind == 2 ? R2_XORPEN : R2_COPYPEN);
        if (threads == 1)
          reference = bytes;
        else
          ASSERT_EQ(bytes, reference) << bits << " bits, fill " << kind << " at " << threads << " threads";
      }
    }
  RtlSetThreadCount(0);
}

} // namespace

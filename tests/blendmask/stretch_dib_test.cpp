// Filtered stretches between images and the copies between images and DIB-section bitmaps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedib.h"
#include "imaging/core/ieresample.h"
#include "tests/core/tempdir.h"

namespace {

// Neighbours far apart in every channel, so each filter gives pixels of its own.
std::unique_ptr<TIEBitmap> SteepGradient(int w, int h)
{
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 23), uint8_t(y * 19), uint8_t(200 - x * y)));
  return b;
}

// The resampling engine's own result for a rectangle of Source.
std::unique_ptr<TIEBitmap> Resampled(TIEBitmap* Source, int x, int y, int w, int h, int dw, int dh,
                                     TResampleFilter Filter)
{
  TIEBitmap part(w, h, ie24RGB);
  Source->CopyRectTo(&part, x, y, 0, 0, w, h);
  auto out = std::make_unique<TIEBitmap>(dw, dh, ie24RGB);
  _ResampleEx(&part, out.get(), Filter, nullptr, nullptr);
  return out;
}

void ExpectRegion(TIEBitmap& Dest, TIEBitmap& Want, int x0, int y0, const char* what)
{
  for (int y = 0; y < Want.GetHeight(); ++y)
    for (int x = 0; x < Want.GetWidth(); ++x)
      ASSERT_EQ(Dest.GetPixels_ie24RGB(x0 + x, y0 + y), Want.GetPixels_ie24RGB(x, y))
          << what << " " << x << "," << y;
}

} // namespace

TEST(StretchRectFiltered, DrawsTheEngineResultOfTheRectangle)
{
  auto src = SteepGradient(10, 10);
  for (TResampleFilter f : {rfTriangle, rfBilinear, rfBicubic, rfLanczos3}) {
    TIEBitmap dst(40, 40, ie24RGB);
    dst.Fill(0);
    src->StretchRectTo(&dst, 5, 6, 20, 15, 2, 3, 6, 4, f, 200);
    auto want = Resampled(src.get(), 2, 3, 6, 4, 20, 15, f);
    ExpectRegion(dst, *want, 5, 6, "filter");
    EXPECT_EQ(dst.GetPixels_ie24RGB(4, 6), CreateRGB(0, 0, 0));
    EXPECT_EQ(dst.GetAlpha(5, 6), 200);
    EXPECT_EQ(dst.GetAlpha(24, 20), 200);
    EXPECT_EQ(dst.GetAlpha(25, 20), 255); // outside the span
  }
  // Equal sizes take the unfiltered path: an exact copy.
  TIEBitmap same(10, 10, ie24RGB);
  src->StretchRectTo(&same, 0, 0, 10, 10, 0, 0, 10, 10, rfLanczos3, 255);
  ExpectRegion(same, *src, 0, 0, "1:1");
}

TEST(StretchRectFiltered, SourceRectanglesPastTheImageDrawOnlyTheirImagePart)
{
  auto src = SteepGradient(10, 10);
  TIEBitmap dst(40, 10, ie24RGB);
  dst.Fill(0x0000FF);
  // Columns -10..19 of a 10-wide source onto 40 columns: the image's 10 columns map to 20..39.
  src->StretchRectTo(&dst, 0, 0, 40, 10, -10, 0, 20, 10, rfBilinear, 255);
  auto want = Resampled(src.get(), 0, 0, 10, 10, 20, 10, rfBilinear);
  ExpectRegion(dst, *want, 20, 0, "clipped");
  EXPECT_EQ(dst.GetPixels_ie24RGB(19, 5), CreateRGB(255, 0, 0));
  // A zoom of which only a window shows draws unfiltered rather than making a huge temporary.
  TIEBitmap view(20, 20, ie24RGB);
  src->StretchRectTo(&view, -50000, -50000, 100000, 100000, 0, 0, 10, 10, rfLanczos3, 255);
  const int col = int((int64_t(3) + 50000) * int64_t(10.0 / 100000 * 16384) >> 14); // the unfiltered tables
  EXPECT_EQ(view.GetPixels_ie24RGB(3, 3), src->GetPixels_ie24RGB(col, col));
  // Nothing at all of the source inside the image: nothing drawn.
  view.Fill(0);
  src->StretchRectTo(&view, 0, 0, 20, 20, 30, 30, 5, 5, rfBilinear, 255);
  EXPECT_EQ(view.GetPixels_ie24RGB(10, 10), CreateRGB(0, 0, 0));
}

TEST(StretchRectFiltered, OneBitGrayAndAlphaSources)
{
  // A fine 1-bit checker reduced 4:1 averages to mid gray.
  TIEBitmap bw(40, 40, ie1g);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      bw.SetPixels_ie1g(x, y, (x + y) % 2 == 0);
  TIEBitmap dst(10, 10, ie24RGB);
  bw.StretchRectTo(&dst, 0, 0, 10, 10, 0, 0, 40, 40, rfTriangle, 255);
  TRGB c = dst.GetPixels_ie24RGB(4, 4);
  EXPECT_NEAR(c.r, 128, 5); // half the pixels set, within the engine's rounding
  EXPECT_EQ(c.r, c.g);
  // An 8-bit gray source is drawn through a 24-bit copy: a flat gray stays that gray.
  TIEBitmap gray(5, 5, ie8g);
  gray.Fill(100);
  TIEBitmap big(15, 15, ie24RGB);
  gray.StretchRectTo(&big, 0, 0, 15, 15, 0, 0, 5, 5, rfBicubic, 255);
  for (int i = 0; i < 15; ++i)
    EXPECT_NEAR(big.GetPixels_ie24RGB(i, i).g, 100, 1) << i;
  // A source alpha that is not full is resampled, then held to Transparency.
  auto src = SteepGradient(10, 10);
  TIEBitmap* a = src->GetAlphaChannel();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      a->SetPixels_ie8(x, y, x < 5 ? 0 : 255);
  a->SetFull(false);
  TIEBitmap out(20, 20, ie24RGB);
  src->StretchRectTo(&out, 0, 0, 20, 20, 0, 0, 10, 10, rfBilinear, 180);
  EXPECT_EQ(out.GetAlpha(1, 5), 0);
  EXPECT_EQ(out.GetAlpha(18, 5), 180);
}

TEST(DibBitmapCopies, FromIntoAndOutOfADib)
{
  TIEDibbitmap dib;
  dib.AllocateBits(5, 3, 24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      static_cast<TRGB*>(dib.GetScanLine(y))[x] = CreateRGB(uint8_t(x * 40), uint8_t(y * 80), 9);
  TIEBitmap b;
  b.CopyFromTDibBitmap(nullptr);
  b.CopyFromTDibBitmap(&dib);
  ASSERT_EQ(b.GetPixelFormat(), ie24RGB);
  ASSERT_EQ(b.GetWidth(), 5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      ASSERT_EQ(b.GetPixels_ie24RGB(x, y), CreateRGB(uint8_t(x * 40), uint8_t(y * 80), 9));

  // Merges with the corner inside, before and past the image: only the overlap is copied.
  struct TCase
  {
    int X, Y;
  } cases[] = {{3, 2}, {-2, -1}, {8, 8}, {10, 0}, {-5, 0}};
  for (TCase c : cases) {
    TIEBitmap img(10, 10, ie24RGB);
    img.Fill(0);
    img.MergeFromTDibBitmap(&dib, c.X, c.Y);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        int dx = x - c.X, dy = y - c.Y;
        bool in = dx >= 0 && dx < 5 && dy >= 0 && dy < 3;
        TRGB want = in ? static_cast<TRGB*>(dib.GetScanLine(dy))[dx] : CreateRGB(0, 0, 0);
        ASSERT_EQ(img.GetPixels_ie24RGB(x, y), want) << c.X << "," << c.Y << ": " << x << "," << y;
      }
  }

  // The rectangle at (4, 5) of 3 x 2 into the Dib's corner; the rest of the Dib stays.
  auto src = SteepGradient(10, 10);
  TRGB kept = static_cast<TRGB*>(dib.GetScanLine(2))[4];
  src->CopyToTDibBitmap(&dib, 4, 5, 3, 2);
  EXPECT_EQ(static_cast<TRGB*>(dib.GetScanLine(0))[0], src->GetPixels_ie24RGB(4, 5));
  EXPECT_EQ(static_cast<TRGB*>(dib.GetScanLine(1))[2], src->GetPixels_ie24RGB(6, 6));
  EXPECT_EQ(static_cast<TRGB*>(dib.GetScanLine(2))[4], kept);
  src->CopyToTDibBitmap(&dib, 8, 9, 5, 5); // past the image's corner: 2 x 1
  EXPECT_EQ(static_cast<TRGB*>(dib.GetScanLine(0))[1], src->GetPixels_ie24RGB(9, 9));
  EXPECT_EQ(static_cast<TRGB*>(dib.GetScanLine(1))[0], src->GetPixels_ie24RGB(4, 6)); // row 1 not reached
  // Depths that differ: nothing.
  TIEBitmap gray(10, 10, ie8g);
  gray.Fill(7);
  gray.MergeFromTDibBitmap(&dib, 0, 0);
  EXPECT_EQ(gray.GetPixels_ie8(0, 0), 7);
}

TEST(DibBitmapCopies, OneBitRunsAndFileLocatedImages)
{
  TPrivateTempDir dir;
  TIEDibbitmap dib;
  dib.AllocateBits(11, 2, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 11; ++x)
      if ((x * 3 + y) % 4 == 0) static_cast<uint8_t*>(dib.GetScanLine(y))[x >> 3] |= uint8_t(0x80 >> (x & 7));
  auto bit = [&](int x, int y) {
    return (static_cast<uint8_t*>(dib.GetScanLine(y))[x >> 3] >> (7 - (x & 7))) & 1;
  };
  for (TIELocation loc : {ieMemory, ieFile}) {
    TIEBitmap img;
    img.SetMinFileSize(0);
    img.SetLocation(loc);
    img.Allocate(20, 4, ie1g);
    img.Fill(0);
    img.MergeFromTDibBitmap(&dib, 3, 1);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 20; ++x) {
        int dx = x - 3, dy = y - 1;
        bool want = dx >= 0 && dx < 11 && dy >= 0 && dy < 2 && bit(dx, dy);
        ASSERT_EQ(img.GetPixels_ie1g(x, y), want) << loc << ": " << x << "," << y;
      }
    TIEDibbitmap back;
    back.AllocateBits(11, 2, 1);
    img.CopyToTDibBitmap(&back, 3, 1, 11, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 11; ++x)
        ASSERT_EQ((static_cast<uint8_t*>(back.GetScanLine(y))[x >> 3] >> (7 - (x & 7))) & 1, bit(x, y));
    TIEBitmap from;
    from.SetMinFileSize(0);
    from.SetLocation(loc);
    from.CopyFromTDibBitmap(&dib);
    EXPECT_EQ(from.GetPixelFormat(), ie1g);
    EXPECT_EQ(from.GetPixels_ie1g(4, 0), bool(bit(4, 0)));
  }
}

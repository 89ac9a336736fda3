// Packed DIBs into bitmaps, YUV pixels, swaps, row depth conversion and polygon copies.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedib.h"
#include "imaging/formats/iedibconv.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/exceptions.h"

namespace {

std::vector<uint8_t> Dib(int w, int h, int bpp, uint32_t comp, std::vector<uint8_t> tail)
{
  std::vector<uint8_t> d(40, 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      d[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put(0, 40, 4);
  put(4, uint32_t(w), 4);
  put(8, uint32_t(h), 4);
  put(12, 1, 2);
  put(14, uint32_t(bpp), 2);
  put(16, comp, 4);
  d.resize(40 + tail.size());
  std::copy(tail.begin(), tail.end(), d.begin() + 40);
  return d;
}

TEST(PackedDibIn, SixteenBitMasks)
{
  TIEBitmap b;
  auto d = Dib(1, 1, 16, 0, {0xFF, 0x7F, 0, 0});
  EXPECT_EQ(_CopyDIB2BitmapEx(d.data(), d.size(), &b), 16);
  // Widened as the BMP reader and ImageMagick widen them: the full value is 255.
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), CreateRGB(255, 255, 255));
  auto f = Dib(1, 1, 16, 3, {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0, 0x10, 0x84, 0, 0});
  _CopyDIB2BitmapEx(f.data(), f.size(), &b);
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), CreateRGB(132, 130, 132)); // 16 of 31, 32 of 63, 16 of 31
  auto holes = Dib(1, 1, 16, 3, {0x00, 0xA8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0, 0xFF, 0xFF, 0, 0});
  EXPECT_THROW(_CopyDIB2BitmapEx(holes.data(), holes.size(), &b), EReadError);
}

TEST(PackedDibIn, FourBitOddWidthAndBottomUpRows)
{
  std::vector<uint8_t> tail(64, 0);
  tail[4 * 1 + 2] = 200; // entry 1: red 200
  // Row 0 of the block is the image's last row.
  std::vector<uint8_t> rows = {0x11, 0x11, 0x10, 0, 0x00, 0x00, 0x00, 0};
  tail.insert(tail.end(), rows.begin(), rows.end());
  auto d = Dib(5, 2, 4, 0, tail);
  TIEBitmap b;
  EXPECT_EQ(_CopyDIB2BitmapEx(d.data(), d.size(), &b), 4);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(b.GetPixels_ie24RGB(x, 1), CreateRGB(200, 0, 0)) << x;
    EXPECT_EQ(b.GetPixels_ie24RGB(x, 0), CreateRGB(0, 0, 0)) << x;
  }
}

TEST(PackedDibIn, ShortOrDamagedBlocksAreRefused)
{
  TIEBitmap b(3, 3, ie8g);
  auto d = Dib(100, 100, 24, 0, {1, 2, 3});
  EXPECT_THROW(_CopyDIB2BitmapEx(d.data(), d.size(), &b), EReadError);
  EXPECT_EQ(b.GetWidth(), 3); // nothing lost
  uint8_t tiny[10] = {};
  EXPECT_THROW(_CopyDIB2BitmapEx(tiny, sizeof tiny, &b), EReadError);
  auto z = Dib(0, 5, 24, 0, {});
  EXPECT_THROW(_CopyDIB2BitmapEx(z.data(), z.size(), &b), EReadError);
  // Layouts that give no pixels are refused before anything is allocated: an unfilled picture
  // pasted over the user's would lose it.
  for (auto [bpp, comp] : {std::pair{32, 1}, {24, 3}, {8, 2}, {4, 1}, {2, 0}, {0, 0}}) {
    auto r = Dib(4, 4, bpp, uint32_t(comp), std::vector<uint8_t>(1024, 0));
    EXPECT_THROW(_CopyDIB2BitmapEx(r.data(), r.size(), &b), EReadError) << bpp << " " << comp;
    EXPECT_EQ(b.GetWidth(), 3) << bpp << " " << comp;
  }
  // Masks with holes are refused before the image is reallocated, too.
  std::vector<uint8_t> holes = {0x00, 0xA8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  holes.resize(12 + 4 * 4 * 2, 0xFF);
  auto m = Dib(4, 4, 16, 3, holes);
  EXPECT_THROW(_CopyDIB2BitmapEx(m.data(), m.size(), &b), EReadError);
  EXPECT_EQ(b.GetWidth(), 3);
  EXPECT_EQ(b.GetPixelFormat(), ie8g);
  // A YUV frame code with a bit count of 1: the copiers fill no 1-bit image.
  auto y = Dib(4, 4, 1, 0x59565955 /* UYVY */, std::vector<uint8_t>(64, 0x80));
  EXPECT_THROW(_CopyDIB2BitmapEx(y.data(), y.size(), &b), EReadError);
  EXPECT_EQ(b.GetWidth(), 3);
  EXPECT_EQ(b.GetPixelFormat(), ie8g);
}

TEST(PackedDibIn, RunLengthRowsAreDecoded)
{
  // Palette: 0 black, 1 red, 2 green, 3 blue (entries are blue, green, red, 0).
  std::vector<uint8_t> pal = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
  auto rle = [&](int w, int h, int bpp, uint32_t comp, std::vector<uint8_t> data) {
    std::vector<uint8_t> tail(size_t(4) << bpp, 0);
    std::copy(pal.begin(), pal.end(), tail.begin());
    tail.insert(tail.end(), data.begin(), data.end());
    auto d = Dib(w, h, bpp, comp, tail);
    return d;
  };
  const TRGB K = CreateRGB(0, 0, 0), R = CreateRGB(255, 0, 0), G = CreateRGB(0, 255, 0),
             B = CreateRGB(0, 0, 255);
  struct TCase
  {
    const char* Name;
    int Bpp;
    uint32_t Comp;
    int H;
    std::vector<uint8_t> Data;
    std::vector<TRGB> Rows; // 5 pixels a row, image row 0 first
  } cases[] = {
      // Stored bottom-up: a run of 2 red then an absolute run of 3 (padded to a word), end of
      // line; a delta of (1, 0) then 2 blue, end of bitmap (the last row's missing pixels stay
      // black).
      {"rle8",
       8,
       1,
       2,
       {2, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 0, 2, 3, 0, 1},
       {K, B, B, K, K, R, R, R, G, B}},
      // The same picture with two pixels a byte.
      {"rle4",
       4,
       2,
       2,
       {2, 0x11, 0, 3, 0x12, 0x30, 0, 0, 0, 2, 1, 0, 2, 0x33, 0, 1},
       {K, B, B, K, K, R, R, R, G, B}},
      // A run longer than the row is cut at its end; the end-of-bitmap is optional on the last row.
      {"long run", 8, 1, 1, {9, 2}, {G, G, G, G, G}},
  };
  for (const TCase& c : cases) {
    TIEBitmap b;
    auto d = rle(5, c.H, c.Bpp, c.Comp, c.Data);
    ASSERT_EQ(_CopyDIB2BitmapEx(d.data(), d.size(), &b), c.Bpp) << c.Name;
    ASSERT_EQ(b.GetPixelFormat(), ie24RGB) << c.Name;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(b.GetPixels_ie24RGB(x, y), c.Rows[size_t(y * 5 + x)]) << c.Name << " " << x << "," << y;
  }
  // Hostile or short data leaves the user's image as it was.
  struct TBad
  {
    const char* Name;
    int W, H;
    std::vector<uint8_t> Data;
  } bad[] = {
      {"a kilobyte claiming 40000 x 17000", 40000, 17000, std::vector<uint8_t>(1024, 0)},
      {"rows the data never reaches", 4, 3, {4, 1, 0, 0}},
      {"absolute run past the end", 4, 1, {0, 4, 1}},
      {"delta cut short", 4, 2, {0, 2, 1}},
  };
  for (const TBad& c : bad) {
    TIEBitmap b(3, 3, ie8g);
    auto d = rle(c.W, c.H, 8, 1, c.Data);
    EXPECT_THROW(_CopyDIB2BitmapEx(d.data(), d.size(), &b), EReadError) << c.Name;
    EXPECT_EQ(b.GetWidth(), 3) << c.Name;
    EXPECT_EQ(b.GetPixelFormat(), ie8g) << c.Name;
  }
}

TEST(PackedDibIn, RoundTripThroughThePackedForm)
{
  TIEBitmap src(7, 3, ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x)
      src.SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 30), uint8_t(y * 80), 9));
  std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(&src, 0, 0, 0, 0);
  TIEBitmap back;
  EXPECT_EQ(_CopyDIB2BitmapEx(dib.data(), dib.size(), &back), 24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x)
      ASSERT_EQ(back.GetPixels_ie24RGB(x, y), src.GetPixels_ie24RGB(x, y));
  TIEBitmap bw(9, 2, ie1g);
  bw.Fill(0);
  bw.SetPixels_ie1g(8, 1, true);
  dib = _CopyBitmaptoDIBEx(&bw, 0, 0, 0, 0);
  TIEDibbitmap db;
  EXPECT_EQ(_IECopyDIB2Bitmap2Ex(dib.data(), dib.size(), &db), 1);
  EXPECT_EQ(db.GetPixelFormat(), ie1g);
  EXPECT_NE(static_cast<uint8_t*>(db.GetScanLine(1))[1] & 0x80, 0);
}

TEST(DibConv, YuvSwapsAndRowDepths)
{
  TRGB c;
  YUV2RGB(16, 128, 128, c);
  EXPECT_EQ(c, CreateRGB(0, 0, 0));
  YUV2RGB(235, 128, 128, c);
  EXPECT_EQ(c, CreateRGB(255, 255, 255));
  YUV2RGB(255, 0, 255, c); // red 481.9 clamps; blue 278.2 - 258.3 rounds to 20
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.b, 20);

  TRGB row[2] = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)}, out[2];
  _CopyBGR_RGB(out, row, 2);
  EXPECT_EQ(out[1], CreateRGB(6, 5, 4));
  _BGR2RGB(row, 2);
  EXPECT_EQ(row[0], CreateRGB(3, 2, 1));
  TRGB48 w[1] = {{1, 2, 3}};
  _BGR2RGB48(w, 1);
  EXPECT_EQ(w[0], (TRGB48{3, 2, 1}));

  uint8_t src24[30] = {}, dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(_ConvertXBitsToYBits(src24, dst, 24, 1, 10, nullptr, nullptr), 2);
  EXPECT_EQ(dst[0], 0xEE); // nothing written
  uint8_t bits[1] = {0xA0}, nib[2] = {};
  EXPECT_EQ(_ConvertXBitsToYBits(bits, nib, 1, 4, 3, nullptr, nullptr), 2);
  EXPECT_EQ(nib[0], 0x10);
  EXPECT_EQ(nib[1], 0x10);
  uint8_t bytes[3] = {1, 0, 1}, packed[1] = {0xFF};
  _ConvertXBitsToYBits(bytes, packed, 8, 1, 3, nullptr, nullptr);
  EXPECT_EQ(packed[0], 0xA0);
}

TEST(DibConv, PolygonCopies)
{
  TBitmap s, d;
  s.SetPixelFormat(pf24bit);
  s.SetSize(10, 10);
  s.Canvas()->Brush()->SetColor(clRed);
  s.Canvas()->FillRect(TRect{0, 0, 10, 10});
  d.SetPixelFormat(pf24bit);
  d.SetSize(4, 4);
  TPoint two[2] = {{0, 0}, {5, 5}};
  _CopyPolygonToPoint(&s, two, 2, &d, TPoint{0, 0});
  EXPECT_EQ(d.Width(), 4); // fewer than 3 points: nothing
  TPoint square[4] = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
  _CopyPolygonToPoint(&s, square, 4, &d, TPoint{1, 1});
  EXPECT_GE(d.Width(), 7); // enlarged to reach the target rectangle
  EXPECT_EQ(d.GetPixel(3, 3), clRed);
  EXPECT_NE(d.GetPixel(0, 0), clRed);
}

// A source whose every pixel differs, and a white destination.
void Gradient(TBitmap& b, int w, int h)
{
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.Canvas()->SetPixels(x, y, RGB(uint8_t(x * 20), uint8_t(y * 20), 7));
}
void Blank(TBitmap& b, int w, int h)
{
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  b.Canvas()->Brush()->SetColor(clWhite);
  b.Canvas()->FillRect(TRect{0, 0, w, h});
}

TEST(DibConv, PointToPolygonAndPolygonBitmapFillOnlyTheSubPolygons)
{
  TBitmap s, d;
  Gradient(s, 12, 12);
  Blank(d, 12, 12);
  // The source rectangle at (1, 0) lands in the square's own place, inside it only.
  TPoint square[4] = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
  _CopyPointToPolygon(&s, square, 4, &d, TPoint{1, 0});
  for (auto [x, y] : {std::pair{2, 2}, std::pair{4, 5}, std::pair{7, 7}})
    EXPECT_EQ(d.GetPixel(x, y), s.GetPixel(x - 1, y - 2)) << x << "," << y;
  for (auto [x, y] : {std::pair{1, 1}, std::pair{9, 5}, std::pair{5, 9}})
    EXPECT_EQ(d.GetPixel(x, y), clWhite) << x << "," << y;

  // Two squares separated by a break: the whole source drawn at (0, 0) shows through both,
  // nowhere between them; the break takes no part in the box.
  const int brk = 0xFFFFF;
  TPoint two[9] = {{1, 1}, {4, 1}, {4, 4}, {1, 4}, {brk, 0}, {6, 6}, {10, 6}, {10, 10}, {6, 10}};
  TBitmap e;
  Blank(e, 12, 12);
  _CopyPolygonBitmap(&e, &s, 0, 0, two, 9);
  for (auto [x, y] : {std::pair{2, 2}, std::pair{3, 1}, std::pair{7, 7}, std::pair{9, 9}})
    EXPECT_EQ(e.GetPixel(x, y), s.GetPixel(x, y)) << x << "," << y;
  for (auto [x, y] : {std::pair{5, 5}, std::pair{5, 2}, std::pair{2, 7}, std::pair{11, 11}})
    EXPECT_EQ(e.GetPixel(x, y), clWhite) << x << "," << y;
  TBitmap f;
  Blank(f, 12, 12);
  _CopyPointToPolygon(&s, two, 9, &f, TPoint{0, 0});
  EXPECT_EQ(f.GetPixel(7, 7), s.GetPixel(6, 6)); // box (1, 1): source (0, 0) lands there
  EXPECT_EQ(f.GetPixel(5, 5), clWhite);
  _CopyPointToPolygon(&s, two, 2, &f, TPoint{0, 0}); // too few points: nothing
  EXPECT_EQ(f.GetPixel(5, 5), clWhite);
}

// Points at the ends of the int range make a box wider than an int: the copy still maps pixel to
// pixel where the polygon covers the bitmap, without its extent overflowing.
TEST(DibConv, PolygonCopiesWithABoxWiderThanAnInt)
{
  TBitmap s, d;
  Gradient(s, 12, 12);
  Blank(d, 12, 12);
  constexpr int kFar = INT_MAX - 1, kNear = -(1 << 20);
  const TPoint all[4] = {{kNear, kNear}, {kFar, kNear}, {kFar, kFar}, {kNear, kFar}};
  // The box's corner takes the source's (0, 0): every pixel lands in its own place.
  _CopyPointToPolygon(&s, all, 4, &d, TPoint{kNear, kNear});
  for (auto [x, y] : {std::pair{0, 0}, std::pair{5, 7}, std::pair{11, 11}})
    EXPECT_EQ(d.GetPixel(x, y), s.GetPixel(x, y)) << x << "," << y;

  // The box's far edge lands at (12, 12) of the destination, the source's own pixels far to the
  // left of it and above: nothing is drawn and the destination keeps its size.
  TBitmap e;
  Blank(e, 12, 12);
  const TPoint wide[4] = {{-11, -11}, {kFar, -11}, {kFar, kFar}, {-11, kFar}};
  _CopyPolygonToPoint(&s, wide, 4, &e, TPoint{2 - INT_MAX, 2 - INT_MAX});
  EXPECT_EQ(e.Width(), 12);
  EXPECT_EQ(e.GetPixel(0, 0), clWhite);
  EXPECT_EQ(e.GetPixel(11, 11), clWhite);
}

} // namespace

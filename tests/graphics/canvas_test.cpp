// GDI rules of the canvas, checked pixel by pixel: line end points, rectangle edges, copy
// modes, stretch modes, indexed rasters, clip regions and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/raster.h"
#include "tests/support/polygon_edges.h"

namespace {

std::unique_ptr<TBitmap> MakeBitmap(TPixelFormat pf, int w, int h, TColor fill = clWhite)
{
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixel(x, y, fill);
  return b;
}

// The row of pixels as '#' (Ink) and '.' (anything else).
std::string RowText(TBitmap* b, int y, TColor ink = clBlack)
{
  std::string s;
  for (int x = 0; x < b->Width(); ++x)
    s += b->GetPixel(x, y) == ink ? '#' : '.';
  return s;
}

std::string ColText(TBitmap* b, int x, TColor ink = clBlack)
{
  std::string s;
  for (int y = 0; y < b->Height(); ++y)
    s += b->GetPixel(x, y) == ink ? '#' : '.';
  return s;
}

class FormatTest : public ::testing::TestWithParam<TPixelFormat>
{
};

TEST_P(FormatTest, LineLeavesOutItsEndPoint)
{
  auto b = MakeBitmap(GetParam(), 10, 10);
  TCanvas* c = b->Canvas();
  c->MoveTo(1, 1);
  c->LineTo(5, 1);
  EXPECT_EQ(RowText(b.get(), 1), ".####.....");
  EXPECT_EQ(c->PenPos(), Point(5, 1));
  c->MoveTo(8, 8);
  c->LineTo(8, 3); // upwards: 8 down to 4
  EXPECT_EQ(ColText(b.get(), 8), "....#####.");
  c->MoveTo(0, 9);
  c->LineTo(3, 6); // diagonal: (0,9) (1,8) (2,7)
  EXPECT_EQ(b->GetPixel(0, 9), clBlack);
  EXPECT_EQ(b->GetPixel(2, 7), clBlack);
  EXPECT_EQ(b->GetPixel(3, 6), clWhite);
}

TEST_P(FormatTest, RectangleAndFillRectExcludeRightAndBottom)
{
  auto b = MakeBitmap(GetParam(), 10, 10);
  TCanvas* c = b->Canvas();
  c->Brush()->SetColor(clBlack);
  c->FillRect(Rect(2, 2, 6, 6));
  EXPECT_EQ(RowText(b.get(), 2), "..####....");
  EXPECT_EQ(ColText(b.get(), 2), "..####....");

  auto r = MakeBitmap(GetParam(), 10, 10);
  TCanvas* rc = r->Canvas();
  rc->Brush()->SetStyle(bsClear);
  rc->Rectangle(1, 1, 7, 5);
  EXPECT_EQ(RowText(r.get(), 1), ".######...");
  EXPECT_EQ(RowText(r.get(), 2), ".#....#...");
  EXPECT_EQ(RowText(r.get(), 4), ".######...");
  EXPECT_EQ(RowText(r.get(), 5), "..........");
}

TEST_P(FormatTest, XorPenTwiceRestores)
{
  auto b = MakeBitmap(GetParam(), 12, 12);
  TCanvas* c = b->Canvas();
  c->Brush()->SetColor(clBlack);
  c->FillRect(Rect(0, 0, 6, 12));
  std::vector<TColor> before;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      before.push_back(b->GetPixel(x, y));
  c->Pen()->SetMode(pmXor);
  c->Pen()->SetColor(clWhite);
  c->Brush()->SetStyle(bsClear);
  TPoint tri[] = {{1, 1}, {10, 2}, {3, 9}};
  for (int pass = 0; pass < 2; ++pass) {
    c->Polygon(tri, 3);
    c->MoveTo(0, 11);
    c->LineTo(11, 0);
  }
  size_t i = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(b->GetPixel(x, y), before[i++]) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit));

TEST(Canvas, RectangleWithoutPenFillsOnePixelLess)
{
  auto b = MakeBitmap(pf24bit, 8, 8);
  TCanvas* c = b->Canvas();
  c->Pen()->SetStyle(psClear);
  c->Brush()->SetColor(clBlack);
  c->Rectangle(1, 1, 5, 5);
  EXPECT_EQ(RowText(b.get(), 1), ".###....");
  EXPECT_EQ(RowText(b.get(), 4), "........");
}

TEST(Canvas, TwoPointPolygonPaintsBothEnds)
{
  auto b = MakeBitmap(pf24bit, 8, 3);
  TPoint pts[] = {{1, 1}, {6, 1}};
  b->Canvas()->Polygon(pts, 2);
  EXPECT_EQ(RowText(b.get(), 1), ".######.");
}

TEST(Canvas, DottedPenAndHatchBrush)
{
  auto b = MakeBitmap(pf24bit, 16, 10);
  TCanvas* c = b->Canvas();
  c->Pen()->SetStyle(psDot);
  c->Brush()->SetStyle(bsClear); // transparent background: gaps stay
  c->MoveTo(0, 0);
  c->LineTo(16, 0);
  EXPECT_EQ(RowText(b.get(), 0), "###...###...###.");

  c->Pen()->SetStyle(psClear);
  c->Brush()->SetStyle(bsCross);
  c->Brush()->SetColor(clRed);
  c->Rectangle(0, 1, 17, 11);
  int red = 0, white = 0;
  for (int y = 1; y < 10; ++y)
    for (int x = 0; x < 16; ++x)
      (b->GetPixel(x, y) == clRed ? red : white) +=
          (b->GetPixel(x, y) == clRed || b->GetPixel(x, y) == clWhite);
  EXPECT_GT(red, 0);
  EXPECT_GT(white, red); // the gaps of a hatch keep what was there
}

struct CopyModeCase
{
  TCopyMode Mode;
  TColor Expected;
};

class CopyModeTest : public ::testing::TestWithParam<CopyModeCase>
{
};

TEST_P(CopyModeTest, RasterOperationOnChosenPixel)
{
  const TColor s = 0x3C5AF0, d = 0xA5C30F, brush = 0x123456;
  auto src = MakeBitmap(pf24bit, 4, 4, s);
  auto dst = MakeBitmap(pf24bit, 4, 4, d);
  TCanvas* c = dst->Canvas();
  c->Brush()->SetColor(brush);
  c->SetCopyMode(GetParam().Mode);
  c->CopyRect(Rect(1, 1, 3, 3), src->Canvas(), Rect(0, 0, 2, 2));
  EXPECT_EQ(dst->GetPixel(1, 1), GetParam().Expected);
  EXPECT_EQ(dst->GetPixel(3, 3), d); // outside the rectangle
}

const TColor kS = 0x3C5AF0, kD = 0xA5C30F;
INSTANTIATE_TEST_SUITE_P(Modes, CopyModeTest,
                         ::testing::Values(CopyModeCase{cmSrcCopy, kS}, CopyModeCase{cmSrcInvert, kS ^ kD},
                                           CopyModeCase{cmSrcAnd, kS& kD}, CopyModeCase{cmSrcPaint, kS | kD},
                                           CopyModeCase{cmNotSrcCopy, ~kS & 0xFFFFFF},
                                           CopyModeCase{cmDstInvert, ~kD & 0xFFFFFF},
                                           CopyModeCase{cmBlackness, 0}, CopyModeCase{cmWhiteness, 0xFFFFFF},
                                           CopyModeCase{cmPatCopy, 0x123456}));

TEST(Stretch, NearestAndHalftone)
{
  // A 4 x 4 checkerboard of single pixels.
  auto src = MakeBitmap(pf24bit, 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      src->SetPixel(x, y, ((x + y) & 1) ? clWhite : clBlack);
  auto dst = MakeBitmap(pf24bit, 2, 2);
  HDC d = dst->Canvas()->Handle();
  SetStretchBltMode(d, COLORONCOLOR);
  StretchBlt(d, 0, 0, 2, 2, src->Canvas()->Handle(), 0, 0, 4, 4, SRCCOPY);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      TColor p = dst->GetPixel(x, y);
      EXPECT_TRUE(p == clBlack || p == clWhite) << std::hex << p;
    }
  SetStretchBltMode(d, HALFTONE);
  StretchBlt(d, 0, 0, 2, 2, src->Canvas()->Handle(), 0, 0, 4, 4, SRCCOPY);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(dst->GetPixel(x, y), 0x808080);

  // Enlarging 2 -> 4 by nearest doubles each pixel; a right-to-left rectangle mirrors.
  auto row = MakeBitmap(pf24bit, 2, 1);
  row->SetPixel(0, 0, clRed);
  row->SetPixel(1, 0, clBlue);
  auto big = MakeBitmap(pf24bit, 4, 1);
  big->Canvas()->CopyRect(Rect(0, 0, 4, 1), row->Canvas(), Rect(0, 0, 2, 1));
  EXPECT_EQ(RowText(big.get(), 0, clRed), "##..");
  EXPECT_EQ(RowText(big.get(), 0, clBlue), "..##");
  big->Canvas()->CopyRect(Rect(4, 0, 0, 1), row->Canvas(), Rect(0, 0, 2, 1));
  EXPECT_EQ(RowText(big.get(), 0, clBlue), "##..");
}

// The halftone stretch averages each channel on its own: a picture's stretch, channel by
// channel, is the stretch of that channel alone with the others black. Saturated channels next
// to zeros, at shrinking, enlarging and mixed ratios, from 24 and 32-bit sources, show any
// spill of one channel's sum into another.
TEST(Stretch, HalftoneKeepsChannelsApart)
{
  struct Case
  {
    TPixelFormat Pf;
    int SW, SH, DW, DH;
  } cases[] = {{pf24bit, 7, 5, 3, 2},  {pf24bit, 97, 9, 5, 9}, {pf24bit, 5, 3, 13, 11},
               {pf24bit, 9, 4, 4, 17}, {pf32bit, 11, 7, 4, 3}, {pf32bit, 3, 3, 8, 5},
               {pf24bit, 40, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.SW << "x" << c.SH << " -> " << c.DW << "x" << c.DH);
    auto full = MakeBitmap(c.Pf, c.SW, c.SH);
    std::unique_ptr<TBitmap> single[3];
    for (auto& b : single)
      b = MakeBitmap(c.Pf, c.SW, c.SH);
    for (int y = 0; y < c.SH; ++y)
      for (int x = 0; x < c.SW; ++x) {
        // Every third pixel saturated, the rest a spread of values.
        const uint32_t r = (x + y) % 3 ? (x * 37 + y * 11) & 0xFF : 255;
        const uint32_t g = (x + 2 * y) % 3 ? (x * 53 + y * 29) & 0xFF : 255;
        const uint32_t b = (2 * x + y) % 3 ? (x * 71 + y * 5) & 0xFF : 0;
        full->SetPixel(x, y, RGB(r, g, b));
        single[0]->SetPixel(x, y, RGB(r, 0, 0));
        single[1]->SetPixel(x, y, RGB(0, g, 0));
        single[2]->SetPixel(x, y, RGB(0, 0, b));
      }
    auto stretch = [&](TBitmap* src) {
      auto dst = MakeBitmap(pf24bit, c.DW, c.DH, clBlack);
      SetStretchBltMode(dst->Canvas()->Handle(), HALFTONE);
      StretchBlt(dst->Canvas()->Handle(), 0, 0, c.DW, c.DH, src->Canvas()->Handle(), 0, 0, c.SW, c.SH,
                 SRCCOPY);
      return dst;
    };
    auto whole = stretch(full.get());
    auto rs = stretch(single[0].get()), gs = stretch(single[1].get()), bs = stretch(single[2].get());
    for (int y = 0; y < c.DH; ++y)
      for (int x = 0; x < c.DW; ++x)
        ASSERT_EQ(whole->GetPixel(x, y), rs->GetPixel(x, y) | gs->GetPixel(x, y) | bs->GetPixel(x, y))
            << x << "," << y;
  }
  // All white stays white whatever the ratio (each channel's sum reaches its maximum).
  auto white = MakeBitmap(pf24bit, 1921, 3);
  auto dst = MakeBitmap(pf24bit, 7, 2, clBlack);
  SetStretchBltMode(dst->Canvas()->Handle(), HALFTONE);
  StretchBlt(dst->Canvas()->Handle(), 0, 0, 7, 2, white->Canvas()->Handle(), 0, 0, 1921, 3, SRCCOPY);
  for (int x = 0; x < 7; ++x)
    EXPECT_EQ(dst->GetPixel(x, 1), clWhite);
}

// Each channel's weights sum to one, so a flat colour stays exactly itself at any ratio, and a
// stretch that only shrinks the height keeps every column's values where they were: the rows'
// packing, vector and scalar, 24 and 32-bit, must keep channels and pixels in order.
TEST(Stretch, HalftoneKeepsFlatColoursAndColumns)
{
  struct TRestore
  {
    ~TRestore() { RasterUseVectorKernels(2); }
  } restore;
  for (int level : {2, 1, 0})
    for (TPixelFormat pf : {pf24bit, pf32bit})
      for (int sw : {1, 5, 7, 8, 9, 23, 64, 101}) {
        RasterUseVectorKernels(level);
        SCOPED_TRACE(::testing::Message() << "vector level " << level << ", " << (pf == pf24bit ? 24 : 32)
                                          << " bits, width " << sw);
        auto flat = MakeBitmap(pf, sw, 5, 0x123456);
        auto ramp = MakeBitmap(pf, sw, 6);
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < sw; ++x)
            ramp->SetPixel(x, y, RGB(x * 2, 255 - x, x * 7 % 256));
        for (int dw : {1, 3, sw, 2 * sw + 1}) {
          auto dst = MakeBitmap(pf24bit, dw, 2, clBlack);
          HDC d = dst->Canvas()->Handle();
          SetStretchBltMode(d, HALFTONE);
          StretchBlt(d, 0, 0, dw, 2, flat->Canvas()->Handle(), 0, 0, sw, 5, SRCCOPY);
          for (int x = 0; x < dw; ++x)
            ASSERT_EQ(dst->GetPixel(x, 1), 0x123456) << x;
        }
        auto dst = MakeBitmap(pf24bit, sw, 3, clBlack);
        HDC d = dst->Canvas()->Handle();
        SetStretchBltMode(d, HALFTONE);
        StretchBlt(d, 0, 0, sw, 3, ramp->Canvas()->Handle(), 0, 0, sw, 6, SRCCOPY);
        for (int x = 0; x < sw; ++x)
          ASSERT_EQ(dst->GetPixel(x, 2), RGB(x * 2, 255 - x, x * 7 % 256)) << x;
      }
}

TEST(Stretch, DIBitsCountsBottomUpRowsFromTheBottom)
{
  // A 1-bit 8 x 4 DIB whose bottom row (first in memory) is all ones.
  struct
  {
    BITMAPINFOHEADER h;
    TRGBQuad c[2];
  } info{};
  info.h.biWidth = 8;
  info.h.biHeight = 4;
  info.h.biBitCount = 1;
  info.c[0] = {0, 0, 0, 0};
  info.c[1] = {255, 255, 255, 0};
  uint8_t bits[16] = {0xFF, 0, 0, 0}; // rows of 4 bytes, bottom row first
  auto dst = MakeBitmap(pf24bit, 8, 4, clBlack);
  HDC d = dst->Canvas()->Handle();
  // Source row 0 counted from the bottom, one row high: the all-ones row.
  EXPECT_EQ(StretchDIBits(d, 0, 0, 8, 1, 0, 0, 8, 1, bits, reinterpret_cast<BITMAPINFO*>(&info),
                          DIB_RGB_COLORS, SRCINVERT),
            1);
  EXPECT_EQ(RowText(dst.get(), 0, clWhite), "########");
  EXPECT_EQ(RowText(dst.get(), 1, clWhite), "........");
}

// A 32-bit DIB 2^26 pixels wide: its row's bit count (2^31) overflowed the int it was counted
// in. Rows are 256 MiB; only the pages the copy reads are touched. A row longer than an int
// counts is refused.
TEST(Stretch, DIBitsStepsWideRowsByTheirWholeLength)
{
  constexpr int64_t kWidth = int64_t(1) << 26, kRow = kWidth * 4;
  const size_t bytes = size_t(kRow) * 2;
  void* mem =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* px = static_cast<uint8_t*>(mem);
  const int x = int(kWidth) - 1;
  px[4 * x] = 255;            // top row: blue
  px[kRow + 4 * x + 2] = 255; // second row: red
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = int32_t(kWidth);
  h.biHeight = -2; // top-down
  h.biPlanes = 1;
  h.biBitCount = 32;
  auto dst = MakeBitmap(pf24bit, 2, 1, clBlack);
  HDC d = dst->Canvas()->Handle();
  const auto* info = reinterpret_cast<const BITMAPINFO*>(&h);
  EXPECT_EQ(StretchDIBits(d, 0, 0, 1, 1, x, 1, 1, 1, px, info, DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(StretchDIBits(d, 1, 0, 1, 1, x, 0, 1, 1, px, info, DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(dst->GetPixel(0, 0), clRed);
  EXPECT_EQ(dst->GetPixel(1, 0), clBlue);
  h.biWidth = INT32_MAX;
  EXPECT_EQ(StretchDIBits(d, 0, 0, 1, 1, 0, 0, 1, 1, px, info, DIB_RGB_COLORS, SRCCOPY), 0);
  munmap(mem, bytes);
}

TEST(Indexed, DrawingMapsToTheColourTable)
{
  auto b8 = MakeBitmap(pf8bit, 20, 20);
  TCanvas* c = b8->Canvas();
  c->Brush()->SetColor(0x3399CC); // on the 6x6x6 cube
  c->Pen()->SetColor(0x123456);   // not on it
  c->Ellipse(2, 2, 18, 18);
  TRGBQuad table[256];
  int n = b8->GetColorTable(0, 256, table);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      TColor p = b8->GetPixel(x, y);
      bool inTable = false;
      for (int i = 0; i < n; ++i)
        inTable |= RGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue) == p;
      ASSERT_TRUE(inTable) << x << "," << y;
    }
  EXPECT_EQ(b8->GetPixel(10, 10), 0x3399CC);

  // 1 bit: the nearest of the two entries (dark red is nearer black, yellow nearer white).
  auto b1 = MakeBitmap(pf1bit, 8, 2);
  b1->Canvas()->Brush()->SetColor(clMaroon);
  b1->Canvas()->FillRect(Rect(0, 0, 4, 2));
  b1->Canvas()->Brush()->SetColor(clYellow);
  b1->Canvas()->FillRect(Rect(4, 0, 8, 2));
  EXPECT_EQ(RowText(b1.get(), 0), "####....");
  EXPECT_EQ(RowText(b1.get(), 0, clWhite), "....####");
}

TEST(Regions, ClipLimitsDrawing)
{
  auto b = MakeBitmap(pf24bit, 20, 20);
  HRGN a = CreateRectRgn(0, 0, 10, 10);
  HRGN e = CreateEllipticRgn(5, 5, 15, 15);
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(r, a, e, RGN_AND), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(r, 9, 9));
  EXPECT_FALSE(PtInRegion(r, 4, 4));
  EXPECT_FALSE(PtInRegion(r, 10, 10));
  EXPECT_EQ(CombineRgn(r, a, a, RGN_DIFF), NULLREGION);
  EXPECT_EQ(CombineRgn(r, a, nullptr, RGN_COPY), SIMPLEREGION);
  EXPECT_EQ(OffsetRgn(r, 5, 5), SIMPLEREGION);
  TRect box;
  GetRgnBox(r, &box);
  EXPECT_EQ(box, Rect(5, 5, 15, 15));

  TCanvas* c = b->Canvas();
  SelectClipRgn(c->Handle(), e);
  DeleteObject(e); // the context keeps its own copy
  c->Brush()->SetColor(clBlack);
  c->FillRect(Rect(0, 0, 20, 20));
  c->MoveTo(0, 10);
  c->LineTo(20, 10);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
      if (!inside) {
        ASSERT_EQ(b->GetPixel(x, y), clWhite) << x << "," << y;
      }
    }
  EXPECT_EQ(b->GetPixel(10, 10), clBlack);
  EXPECT_EQ(b->GetPixel(5, 5), clWhite); // a corner outside the ellipse
  EXPECT_EQ(c->ClipRect(), Rect(5, 5, 15, 15));
  SelectClipRgn(c->Handle(), nullptr);
  EXPECT_EQ(c->ClipRect(), Rect(0, 0, 20, 20));
  DeleteObject(a);
  DeleteObject(r);
}

// The polygon's region met with a box, from the whole region.
HRGN WholeWithin(const std::vector<TPoint>& P, int Mode, const TRect& B)
{
  HRGN whole = CreatePolygonRgn(P.data(), int(P.size()), Mode);
  HRGN box = CreateRectRgn(B.Left, B.Top, B.Right, B.Bottom);
  CombineRgn(whole, whole, box, RGN_AND);
  DeleteObject(box);
  return whole;
}

TEST(Regions, APolygonWithinABoxHasTheWholePolygonsPixelsThere)
{
  // Within the box, the region has the pixels of the whole polygon: all of them for a polygon
  // the box does not cut; where it cuts one, the rasteriser starts the cut edges at the box
  // and may settle a pixel whose centre lies on an edge the other way, and nothing else.
  const TRect box{-7, 3, 53, 41};
  struct TCase
  {
    std::vector<TPoint> Points;
    bool Uncut;
  };
  const std::vector<TCase> cases = {
      {{{0, 5}, {40, 10}, {10, 35}}, true},                            // inside
      {{{1000, 1000}, {1100, 1000}, {1000, 1100}}, true},              // wholly outside
      {{{25, 0}, {31, 44}, {-3, 14}, {52, 14}, {19, 44}}, false},      // a star: winding differs
      {{{-10, -10}, {60, -10}, {60, 50}, {-10, 50}, {25, 20}}, false}, // around the box, notched
      {{{-2000, 20}, {45, -900}, {30, 39}}, false},                    // points far off each way
      {{{-1500, 20}, {1700, 10}, {-30, 1900}, {1200, -1100}}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    for (int mode : {ALTERNATE, WINDING}) {
      SCOPED_TRACE(std::to_string(i) + (mode == WINDING ? " winding" : " alternate"));
      const std::vector<TPoint>& p = cases[i].Points;
      HRGN within = CreatePolygonRgnWithin(p.data(), int(p.size()), mode, box);
      HRGN expected = WholeWithin(p, mode, box);
      if (cases[i].Uncut) {
        EXPECT_TRUE(EqualRgn(within, expected));
      } else {
        int inside = 0;
        for (int y = box.Top; y < box.Bottom; ++y)
          for (int x = box.Left; x < box.Right; ++x) {
            inside += PtInRegion(expected, x, y);
            if (PtInRegion(within, x, y) != PtInRegion(expected, x, y)) {
              EXPECT_LE(EdgeDistance(p, x, y), 0.02) << x << "," << y;
            }
          }
        EXPECT_GT(inside, 0);
      }
      DeleteObject(within);
      DeleteObject(expected);
    }
}

TEST(Regions, APolygonAtTheEndsOfIntCostsItsBoxAndKeepsItsEdges)
{
  // Triangles whose long edge is the diagonal y = x through the box: within the box each has
  // the pixels of a small triangle on the same edge, whatever the reach of its other points
  // (the whole region of the largest would be 2^64 pixels).
  const TRect box{-20, -15, 30, 25};
  const std::vector<TPoint> small = {{-100, -100}, {100, 100}, {100, -100}};
  HRGN expected = WholeWithin(small, ALTERNATE, box);
  TRect b;
  ASSERT_EQ(GetRgnBox(expected, &b), COMPLEXREGION);
  for (int64_t reach : {int64_t(1) << 20, int64_t(1) << 30, int64_t(INT32_MAX)}) {
    SCOPED_TRACE(reach);
    const int hi = int(reach), lo = int(-reach - (reach == INT32_MAX));
    const std::vector<TPoint> far = {{lo, lo}, {hi, hi}, {hi, lo}};
    HRGN within = CreatePolygonRgnWithin(far.data(), 3, ALTERNATE, box);
    EXPECT_TRUE(EqualRgn(within, expected));
    DeleteObject(within);
  }
  DeleteObject(expected);
  // Without a box, a region no mask can hold is refused rather than made.
  const std::vector<TPoint> ends = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MIN}};
  EXPECT_EQ(CreatePolygonRgn(ends.data(), 3, ALTERNATE), nullptr);
}

TEST(Text, DrawsInsideItsExtent)
{
  auto b = MakeBitmap(pf24bit, 120, 40);
  TCanvas* c = b->Canvas();
  c->Font()->SetHeight(-16);
  c->Brush()->SetStyle(bsClear);
  TSize ext = c->TextExtent("Hello");
  EXPECT_GT(ext.cx, 10);
  EXPECT_GE(ext.cy, 16);
  EXPECT_LT(c->TextWidth("Hel"), c->TextWidth("Hello"));
  EXPECT_LT(c->TextWidth("Hello"), c->TextWidth("Hello, world"));
  c->TextOut(10, 5, "Hello");
  int inside = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x)
      if (b->GetPixel(x, y) != clWhite) {
        (x >= 10 && x < 10 + ext.cx && y >= 5 && y < 5 + ext.cy ? inside : outside)++;
      }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(c->PenPos(), Point(10 + ext.cx, 5));

  // An opaque TextRect fills its whole rectangle with the brush.
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(clYellow);
  c->TextRect(Rect(0, 30, 120, 40), 2, 30, "x");
  EXPECT_EQ(b->GetPixel(119, 39), clYellow);
}

TEST(Text, OneBitTextUsesOnlyTableColours)
{
  auto b = MakeBitmap(pf1bit, 60, 20);
  TCanvas* c = b->Canvas();
  c->Font()->SetHeight(-14);
  c->Font()->SetColor(clBlack);
  c->TextOut(2, 2, "Ag");
  int black = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 60; ++x) {
      TColor p = b->GetPixel(x, y);
      ASSERT_TRUE(p == clBlack || p == clWhite);
      black += p == clBlack;
    }
  EXPECT_GT(black, 10);
}

TEST(Text, HandSelectedFontStaysUntilTheCanvasFontChanges)
{
  auto b = MakeBitmap(pf24bit, 200, 60);
  TCanvas* c = b->Canvas();
  int normal = c->TextWidth("MMMM");
  LOGFONT lf;
  ASSERT_EQ(GetObject(GetCurrentFont(c->Handle()), sizeof(lf), &lf), 60);
  lf.lfHeight = -40;
  HFONT big = CreateFontIndirect(lf);
  HFONT old = SelectObject(c->Handle(), big);
  EXPECT_GT(c->TextWidth("MMMM"), normal * 2);
  SelectObject(c->Handle(), old);
  DeleteObject(big);
  c->Font()->SetHeight(-40);
  EXPECT_GT(c->TextWidth("MMMM"), normal * 2);
}

TEST(Gdi, LineDDAVisitsAllButTheLastPoint)
{
  std::vector<TPoint> pts;
  LineDDA(
      0, 0, 5, 2,
      [](int x, int y, LPARAM d) {
        reinterpret_cast<std::vector<TPoint>*>(d)->push_back({x, y});
      },
      reinterpret_cast<LPARAM>(&pts));
  ASSERT_EQ(pts.size(), 5u);
  EXPECT_EQ(pts.front(), Point(0, 0));
  EXPECT_EQ(pts.back().X, 4);
  pts.clear();
  LineDDA(
      3, 3, 3, 3,
      [](int x, int y, LPARAM d) {
        reinterpret_cast<std::vector<TPoint>*>(d)->push_back({x, y});
      },
      reinterpret_cast<LPARAM>(&pts));
  EXPECT_TRUE(pts.empty());
}

TEST(Gdi, MemoryContextAndDibSection)
{
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = 3;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_EQ(bits, section->Bits());
  HBITMAP old = SelectObject(dc, section);
  EXPECT_EQ(old, nullptr);
  EXPECT_FALSE(DeleteObject(section)); // selected
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 24);
  HBRUSH red = CreateSolidBrush(clRed);
  FillRect(dc, Rect(0, 0, 4, 3), red);
  DeleteObject(red);
  // The bottom row is first in memory, in blue, green, red order.
  auto* p = static_cast<uint8_t*>(bits);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2], 255);

  auto dst = MakeBitmap(pf32bit, 4, 3);
  BitBlt(dst->Canvas()->Handle(), 0, 0, 4, 3, dc, 0, 0, SRCCOPY);
  EXPECT_EQ(dst->GetPixel(3, 2), clRed);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(section));

  info.bmiHeader.biHeight = -3; // top-down sections are refused
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
}

TEST(Gdi, CanvasFollowsReallocatedPixels)
{
  auto b = MakeBitmap(pf24bit, 4, 4);
  TCanvas* c = b->Canvas();
  c->Brush()->SetColor(clBlack);
  c->FillRect(Rect(0, 0, 4, 4));
  b->SetSize(40, 30);
  c->FillRect(Rect(30, 20, 40, 30));
  EXPECT_EQ(b->GetPixel(39, 29), clBlack);
  b->SetPixelFormat(pf8bit);
  c->FillRect(Rect(0, 0, 40, 30));
  EXPECT_EQ(b->GetPixel(20, 15), clBlack);
}

TEST(Gdi, DrawEdgeRaisedOuter)
{
  auto b = MakeBitmap(pf24bit, 6, 6);
  TRect r = Rect(0, 0, 6, 6);
  DrawEdge(b->Canvas()->Handle(), r, BDR_RAISEDOUTER, BF_RECT | BF_ADJUST);
  EXPECT_EQ(r, Rect(1, 1, 5, 5));
  EXPECT_EQ(b->GetPixel(0, 3), ColorToRGB(cl3DLight));
  EXPECT_EQ(b->GetPixel(5, 3), ColorToRGB(cl3DDkShadow));
  EXPECT_EQ(b->GetPixel(3, 3), clWhite);
}

} // namespace

namespace {

TEST(Stretch, HalftoneOntoIndexedTakesTheNearestEntry)
{
  auto src = MakeBitmap(pf24bit, 2, 2);
  src->SetPixel(0, 0, clBlack);
  src->SetPixel(1, 1, clBlack);
  auto dst = MakeBitmap(pf8bit, 1, 1);
  HDC d = dst->Canvas()->Handle();
  SetStretchBltMode(d, HALFTONE);
  StretchBlt(d, 0, 0, 1, 1, src->Canvas()->Handle(), 0, 0, 2, 2, SRCCOPY);
  EXPECT_EQ(dst->GetPixel(0, 0), 0x828282); // the gray ramp's entry nearest 0x808080
}

TEST(Canvas, WidePenCoversItsWidth)
{
  auto b = MakeBitmap(pf24bit, 12, 9);
  TCanvas* c = b->Canvas();
  c->Pen()->SetWidth(3);
  c->MoveTo(3, 4);
  c->LineTo(8, 4);
  EXPECT_EQ(ColText(b.get(), 5), "...###...");
  EXPECT_EQ(b->GetPixel(5, 2), clWhite);
}

} // namespace

// Shapes far larger than the surface, up to the int range, with every pen style and widths to
// 100,000: each call draws what falls on the 64 x 48 surface and costs what that part costs,
// not what the whole outline would (no overflow, no mask of the whole box).
TEST(Canvas, HugeShapesDrawTheirVisiblePart)
{
  const TPenStyle styles[] = {psSolid, psDash, psDot, psDashDot, psClear, psInsideFrame};
  const int widths[] = {0, 1, 3, 100000};
  struct TBox
  {
    int l, t, r, b;
  };
  const TBox boxes[] = {{-1000000000, -1000000000, 1000000000, 1000000000},
                        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                        {10, 10, INT32_MAX, 40},
                        {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN},
                        {-2000000, 5, 2000000, 30}};
  auto b = MakeBitmap(pf24bit, 64, 48);
  TCanvas* c = b->Canvas();
  c->Brush()->SetColor(clRed);
  for (TPenStyle s : styles)
    for (int w : widths)
      for (const TBox& x : boxes) {
        c->Pen()->SetStyle(s);
        c->Pen()->SetWidth(w);
        c->Rectangle(x.l, x.t, x.r, x.b);
        c->Ellipse(x.l, x.t, x.r, x.b);
        c->RoundRect(x.l, x.t, x.r, x.b, 40, 40);
        c->MoveTo(x.l, x.t);
        c->LineTo(x.r, x.b);
        const TPoint pts[] = {Point(x.l, x.t), Point(x.r, x.t), Point(x.r / 2, x.b)};
        c->Polygon(pts, 2);
      }
  // Text whose box reaches past the int range, at either end and in every font size.
  for (const int size : {8, 200, 5000})
    for (const TPoint at : {Point(INT32_MAX - 3, 10), Point(INT32_MIN, INT32_MIN), Point(-5, INT32_MAX - 1),
                            Point(INT32_MAX, INT32_MAX), Point(10, 10)}) {
      c->Font()->SetSize(size);
      c->TextOut(at.X, at.Y, "Wide text, far away");
      c->Font()->SetOrientation(900);
      c->TextOut(at.X, at.Y, "turned");
      c->Font()->SetOrientation(0);
    }
  // The first box covers the surface: its fill shows in the middle.
  c->Pen()->SetStyle(psClear);
  c->Rectangle(-1000000000, -1000000000, 1000000000, 1000000000);
  EXPECT_EQ(b->GetPixel(32, 24), clRed);
}

// A font's size and height convert through doubles; at the ends of int (a hostile record's font
// height) they are held to what an int holds negated instead of overflowing.
TEST(Text, FontSizesAtTheEndsOfIntAreHeld)
{
  TFont f;
  for (const int v : {INT32_MIN, INT32_MIN + 1, INT32_MAX, -1, 0, 12}) {
    SCOPED_TRACE(v);
    f.SetHeight(v);
    const int size = f.Size();
    EXPECT_EQ(size<0, v> 0);
    f.SetSize(v);
    EXPECT_NE(f.Height(), INT32_MIN);
    EXPECT_EQ(f.Height() > 0, v < 0);
  }
}

TEST(Text, WeightsBetweenTheHundredsDrawAsTheNearest)
{
  auto b = MakeBitmap(pf24bit, 200, 60);
  TCanvas* c = b->Canvas();
  auto widthAt = [&](int32_t Weight) {
    LOGFONT lf;
    EXPECT_EQ(GetObject(GetCurrentFont(c->Handle()), sizeof(lf), &lf), 60);
    lf.lfHeight = -30;
    lf.lfWeight = Weight;
    HFONT f = CreateFontIndirect(lf);
    HFONT old = SelectObject(c->Handle(), f);
    const int w = c->TextWidth("MWMWMW");
    SelectObject(c->Handle(), old);
    DeleteObject(f);
    return w;
  };
  const int normal = widthAt(400), bold = widthAt(700);
  EXPECT_GT(bold, normal);
  for (const auto& [weight, like] :
       {std::pair{437, 400}, {449, 400}, {351, 400}, {650, 700}, {749, 700}, {0, 400}, {2000, 900}})
    EXPECT_EQ(widthAt(weight), widthAt(like)) << weight;
}

// Drawing a selection mask on offscreen bitmaps: inversion under the selection, the marching
// outline and the dimming of what lies outside.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iemask.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/graphics.h"

namespace {

// A 20 x 20 mask selecting the rectangle (5, 5) - (14, 9) inclusive.
std::unique_ptr<TIEMask> Selection(int bits = 1)
{
  auto m = std::make_unique<TIEMask>();
  m->AllocateBits(20, 20, bits);
  for (int y = 5; y <= 9; ++y)
    for (int x = 5; x <= 14; ++x)
      m->SetPixel(x, y, 255);
  m->SyncRect();
  return m;
}

std::unique_ptr<TBitmap> White(int w, int h)
{
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  b->Canvas()->Brush()->SetColor(clWhite);
  b->Canvas()->FillRect(TRect{0, 0, w, h});
  return b;
}

bool Selected(int x, int y)
{
  return x >= 5 && x <= 14 && y >= 5 && y <= 9;
}

} // namespace

TEST(MaskDrawing, InvertCanvasInvertsUnderTheSelectionAtAnyZoom)
{
  auto m = Selection();
  ASSERT_EQ(m->X1(), 5);
  for (int zoom : {1, 2}) {
    auto b = White(20 * zoom, 20 * zoom);
    m->InvertCanvas(b->Canvas(), 0, 0, 20 * zoom, 20 * zoom, 0, 0, 20, 20);
    for (int y = 0; y < 20 * zoom; ++y)
      for (int x = 0; x < 20 * zoom; ++x)
        ASSERT_EQ(b->Canvas()->Pixels(x, y), Selected(x / zoom, y / zoom) ? clBlack : clWhite)
            << zoom << ": " << x << "," << y;
  }
  // Only 1-bit masks with a box invert.
  auto b = White(20, 20);
  Selection(8)->InvertCanvas(b->Canvas(), 0, 0, 20, 20, 0, 0, 20, 20);
  TIEMask empty;
  empty.AllocateBits(20, 20, 1);
  empty.InvertCanvas(b->Canvas(), 0, 0, 20, 20, 0, 0, 20, 20);
  EXPECT_EQ(b->Canvas()->Pixels(7, 7), clWhite);
}

TEST(MaskDrawing, OutlineDrawsTheBorderInMarchingDashes)
{
  auto m = Selection();
  for (int phase : {0, 1}) {
    auto b = White(20, 20);
    m->DrawOutline(b->Canvas(), 0, 0, 20, 20, 0, 0, 20, 20, phase, clRed, clBlue);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        bool border = Selected(x, y) && (x == 5 || x == 14 || y == 5 || y == 9);
        TColor want = !border ? clWhite : (x + y + phase) % 8 < 4 ? clBlue : clRed;
        ASSERT_EQ(b->Canvas()->Pixels(x, y), want) << phase << ": " << x << "," << y;
      }
  }
  // A window that starts inside the selection (columns 8.., narrower than the mask) draws no
  // edge at its left column: the selection goes on beyond it.
  auto b = White(12, 20);
  m->DrawOutline(b->Canvas(), 0, 0, 12, 20, 8, 0, 12, 20, 0, clRed, clRed);
  EXPECT_EQ(b->Canvas()->Pixels(0, 7), clWhite);
  EXPECT_EQ(b->Canvas()->Pixels(1, 5), clRed);   // the top edge still shows
  EXPECT_EQ(b->Canvas()->Pixels(6, 9), clRed);   // and the bottom one
  EXPECT_EQ(b->Canvas()->Pixels(6, 7), clRed);   // the right edge (column 14)
  EXPECT_EQ(b->Canvas()->Pixels(3, 7), clWhite); // the interior never
  // Doubled: the border is the outermost ring of the zoomed selection.
  auto z = White(40, 40);
  m->DrawOutline(z->Canvas(), 0, 0, 40, 40, 0, 0, 20, 20, 0, clRed, clRed);
  EXPECT_EQ(z->Canvas()->Pixels(10, 15), clRed);
  EXPECT_EQ(z->Canvas()->Pixels(12, 15), clWhite);
  EXPECT_EQ(z->Canvas()->Pixels(29, 15), clRed);
  EXPECT_EQ(z->Canvas()->Pixels(9, 15), clWhite);
}

TEST(MaskDrawing, OuterDimsUnselectedPixelsInACheckerAndStaysInside)
{
  auto m = Selection();
  const TColor gray = TColor(0x616161);
  auto b = White(20, 20);
  m->DrawOuter(b.get(), 0, 0, 20, 20, 0, 0, 20, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(b->Canvas()->Pixels(x, y), !Selected(x, y) && (x + y) % 2 == 0 ? gray : clWhite)
          << x << "," << y;
  // A window larger than the bitmap and placed at (2, 1): drawing stops at the bitmap's edges
  // and keeps the checker of the window.
  auto s = White(7, 5);
  m->DrawOuter(s.get(), 2, 1, 20, 20, 0, 0, 20, 20);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      bool dim = x >= 2 && y >= 1 && (x - 2 + y - 1) % 2 == 0;
      ASSERT_EQ(s->Canvas()->Pixels(x, y), dim ? gray : clWhite) << x << "," << y;
    }
  // Other bitmap depths and empty windows: nothing.
  auto e = White(20, 20);
  m->DrawOuter(e.get(), 0, 0, 0, 20, 0, 0, 20, 20);
  EXPECT_EQ(e->Canvas()->Pixels(0, 0), clWhite);
}

namespace {

// The outline drawn the slow way, pixel by pixel from the mask: the window's zoomed copy of the
// mask, then every selected pixel of it that lies on the window's edge (where the selection
// stops there) or touches an unselected pixel, in dashes of 4 along x + y.
struct TWindow
{
  int XDst, YDst, DstW, DstH, XSrc, YSrc, SrcW, SrcH;
};

void ReferenceOutline(TIEMask& m, TCanvas* Canvas, const TWindow& w, int Phase, TColor C1, TColor C2)
{
  if (w.DstW < 1 || w.DstH < 1 || w.SrcW < 1 || w.SrcH < 1 || m.IsEmpty()) return;
  std::vector<uint8_t> o(size_t(w.DstW) * w.DstH, 0);
  auto at = [&](int64_t c, int64_t r) -> uint8_t& { return o[size_t(r) * w.DstW + size_t(c)]; };
  int64_t sy = std::max<int64_t>(int64_t(double(w.SrcH) / w.DstH * 16384), 1);
  int64_t sx = std::max<int64_t>(int64_t(double(w.SrcW) / w.DstW * 16384), 1);
  int64_t r1 = std::max<int64_t>(int64_t(double(int64_t(m.Y1()) - w.YSrc) * w.DstH / w.SrcH), 0);
  int64_t r2 =
      std::min<int64_t>(int64_t(double(w.DstH) / w.SrcH * (int64_t(m.Y2()) - w.YSrc + 1)), w.DstH - 1);
  int64_t c1 = std::max<int64_t>(int64_t(double(int64_t(m.X1()) - w.XSrc) * w.DstW / w.SrcW), 0);
  int64_t c2 =
      std::min<int64_t>(int64_t(double(w.DstW) / w.SrcW * (int64_t(m.X2()) - w.XSrc + 1)), w.DstW - 1);
  for (int64_t r = r1; r <= r2; ++r)
    for (int64_t c = c1; c <= c2; ++c)
      at(c, r) = m.GetPixel(int(w.XSrc + ((sx * c) >> 14)), int(w.YSrc + ((sy * r) >> 14))) != 0;
  r1 = std::max<int64_t>(((int64_t(m.Y1()) - w.YSrc) << 14) / sy, 0);
  r2 = std::min<int64_t>(((int64_t(m.Y2()) - w.YSrc + 1) << 14) / sy + 1, w.DstH - 1);
  c1 = std::max<int64_t>(((int64_t(m.X1()) - w.XSrc) << 14) / sx, 0);
  c2 = std::min<int64_t>(((int64_t(m.X2()) - w.XSrc + 1) << 14) / sx + 1, w.DstW - 1);
  for (int64_t r = r1; r <= r2; ++r)
    for (int64_t c = c1; c <= c2; ++c) {
      if (!at(c, r)) continue;
      bool border = false;
      if (c == 0)
        border = m.X1() >= w.XSrc;
      else if (c == c2)
        border = !(w.XSrc + ((sx * c) >> 14) < m.X2() && w.SrcW != m.Width());
      else if (r == 0)
        border = m.Y1() >= w.YSrc;
      else if (r == r2)
        border = !(w.YSrc + ((sy * r) >> 14) < m.Y2() && w.SrcH != m.Height());
      else
        for (int64_t rr = std::max<int64_t>(r - 1, 0); rr <= std::min<int64_t>(r + 1, w.DstH - 1); ++rr)
          for (int64_t cc = std::max<int64_t>(c - 1, 0); cc <= std::min<int64_t>(c + 1, w.DstW - 1); ++cc)
            border = border || !at(cc, rr);
      if (border) {
        int64_t x = w.XDst + c, y = w.YDst + r;
        Canvas->SetPixels(int(x), int(y), ((x + y + Phase) % 8 + 8) % 8 < 4 ? C2 : C1);
      }
    }
}

// A 300 x 200 mask: a star with a hole (even-odd), a block on the mask's left and top edges and
// a single pixel.
std::unique_ptr<TIEMask> StarMask(int bits)
{
  auto m = std::make_unique<TIEMask>();
  m->AllocateBits(300, 200, bits);
  std::vector<TPoint> p;
  for (int i = 0; i < 22; ++i) {
    double a = i * 3.14159265358979 / 11, rad = i % 2 ? 40 : 90;
    p.push_back(TPoint{int(160 + rad * std::cos(a)), int(100 + rad * std::sin(a))});
  }
  p.push_back(TPoint{IEPolygonSeparator, 0});
  for (TPoint q : {TPoint{150, 90}, TPoint{175, 92}, TPoint{168, 115}})
    p.push_back(q);
  p.push_back(TPoint{IEPolygonSeparator, 0});
  for (TPoint q : {TPoint{0, 0}, TPoint{30, 0}, TPoint{30, 20}, TPoint{0, 20}})
    p.push_back(q);
  m->DrawPolygon(bits == 1 ? 1 : 200, p.data(), int(p.size()));
  m->SetPixel(280, 180, 255);
  m->SyncRect();
  return m;
}

void ExpectSameOutline(TIEMask& m, const TWindow& w, int Phase, const std::string& what)
{
  auto got = White(220, 170), want = White(220, 170);
  m.DrawOutline(got->Canvas(), w.XDst, w.YDst, w.DstW, w.DstH, w.XSrc, w.YSrc, w.SrcW, w.SrcH, Phase, clRed,
                clBlue);
  ReferenceOutline(m, want->Canvas(), w, Phase, clRed, clBlue);
  int drawn = 0;
  for (int y = 0; y < 170; ++y)
    for (int x = 0; x < 220; ++x) {
      ASSERT_EQ(got->Canvas()->Pixels(x, y), want->Canvas()->Pixels(x, y)) << what << " at " << x << "," << y;
      drawn += want->Canvas()->Pixels(x, y) != clWhite;
    }
  EXPECT_GT(drawn, 0) << what;
}

} // namespace

// Frames are drawn from border runs kept between frames: each must match the pixel-by-pixel
// outline, whatever changed since the last one (window, zoom, scroll, phase or the mask).
TEST(MaskDrawing, KeptOutlineMatchesTheSlowOutlineFrameAfterFrame)
{
  const TWindow windows[] = {
      {0, 0, 300, 200, 0, 0, 300, 200},    // 100 %, clipped by the canvas
      {10, 5, 200, 150, 60, 20, 200, 150}, // 100 %, scrolled into the star
      {-7, -3, 220, 170, 90, 50, 88, 68},  // 250 %, scrolled, starting off the canvas
      {3, 4, 111, 74, 0, 0, 300, 200},     // 37 %
      {0, 0, 150, 100, 100, 50, 200, 150}, // 75 %, cutting the star at every window edge
  };
  for (int bits : {1, 8}) {
    auto m = StarMask(bits);
    for (size_t i = 0; i < std::size(windows); ++i)
      for (int phase : {0, 3, 6, 13})
        ExpectSameOutline(*m, windows[i], phase, std::to_string(bits) + " bit, window " + std::to_string(i));
    // Every kind of change to the mask shows in the next frame of the same window.
    const TWindow& w = windows[1];
    ExpectSameOutline(*m, w, 1, "before the changes");
    m->SetPixel(160, 100, 0);
    ExpectSameOutline(*m, w, 1, "after SetPixel");
    m->DrawHorizontalLine(bits == 1 ? 1 : 90, 100, 140, 60);
    ExpectSameOutline(*m, w, 1, "after DrawHorizontalLine");
    int dx = 7, dy = -5;
    m->TranslateBitmap(dx, dy, true);
    ExpectSameOutline(*m, w, 1, "after TranslateBitmap");
    std::memset(m->GetScanLine(120), 0, size_t(m->RowLen()));
    ExpectSameOutline(*m, w, 1, "after a write through GetScanLine");
    auto b = White(300, 200);
    m->DrawOuter(b.get(), 0, 0, 150, 100, 0, 0, 300, 200); // another window through the shared cache
    ExpectSameOutline(*m, w, 1, "after DrawOuter");
    m->Negative(bits == 1 ? 1 : 255);
    ExpectSameOutline(*m, w, 1, "after Negative");
    auto other = StarMask(bits);
    int ddx = 20, ddy = 0;
    other->TranslateBitmap(ddx, ddy, false);
    m->Assign(other.get());
    ExpectSameOutline(*m, w, 1, "after Assign");
  }
}

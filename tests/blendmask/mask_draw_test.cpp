// Drawing a selection mask on offscreen bitmaps: inversion under the selection, the marching
// outline and the dimming of what lies outside.
#include <gtest/gtest.h>

#include <memory>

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

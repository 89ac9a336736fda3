// Rendering into 24-bit images: clipping with scale, update rectangles, weights, display
// effects, the per-format renderers, the filtered road and drawing onto a canvas.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/graphics.h"

namespace {
std::unique_ptr<TIEBitmap> Solid(int w, int h, TIEPixelFormat f, TRGB c)
{
  auto b = std::make_unique<TIEBitmap>(w, h, f);
  b->SetLocation(ieMemory);
  b->Allocate(w, h, f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (f == ie24RGB) b->SetPixels_ie24RGB(x, y, c);
  return b;
}

// A source whose pixel (x, y) has red x and green y, to tell which source pixel was drawn.
std::unique_ptr<TIEBitmap> Ramp(int w, int h)
{
  auto b = Solid(w, h, ie24RGB, TRGB{0, 0, 0});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixels_ie24RGB(x, y, TRGB{7, static_cast<uint8_t>(y), static_cast<uint8_t>(x)});
  return b;
}

void Render(TIEBitmap* S, TIEBitmap* D, const TRect* U, int x, int y, int w, int h, int sx, int sy, int sw,
            int sh, int Transparency = 255, TResampleFilter F = rfNone, TIERenderOperation Op = ielNormal,
            bool Solid = false)
{
  TIERenderTables t;
  S->RenderToTIEBitmap(D, t, U, x, y, w, h, sx, sy, sw, sh, true, Solid, Transparency, F, true, Op);
}
} // namespace

TEST(Render, ClippingAtTheEdgesKeepsTheScale)
{
  auto src = Ramp(100, 10);
  auto dst = Solid(100, 10, ie24RGB, TRGB{1, 1, 1});
  // A negative origin skips the first source columns.
  Render(src.get(), dst.get(), nullptr, -10, 0, 100, 10, 0, 0, 100, 10);
  EXPECT_EQ(dst->GetPixels_ie24RGB(0, 0).r, 10);
  EXPECT_EQ(dst->GetPixels_ie24RGB(89, 3).r, 99);
  EXPECT_EQ(dst->GetPixels_ie24RGB(90, 3), (TRGB{1, 1, 1}));
  // A rectangle past the right edge draws to the last column at the same scale (2:1).
  auto wide = Solid(50, 10, ie24RGB, TRGB{1, 1, 1});
  Render(src.get(), wide.get(), nullptr, 30, 0, 50, 10, 0, 0, 100, 10);
  EXPECT_EQ(wide->GetPixels_ie24RGB(30, 0).r, 0);
  EXPECT_EQ(wide->GetPixels_ie24RGB(49, 0).r, 38);
  // Entirely outside: nothing.
  auto before = Solid(50, 10, ie24RGB, TRGB{1, 1, 1});
  Render(src.get(), before.get(), nullptr, 50, 0, 10, 10, 0, 0, 10, 10);
  Render(src.get(), before.get(), nullptr, 0, -20, 10, 10, 0, 0, 10, 10);
  EXPECT_EQ(before->GetPixels_ie24RGB(0, 0), (TRGB{1, 1, 1}));
}

TEST(Render, UpdateRectangleBoundsEveryChangeAlsoWithRepeatedRows)
{
  // Zoomed 4x over a solid background, so rows repeat and are copied from the row above.
  auto src = Ramp(16, 16);
  for (TIERenderOperation op : {ielNormal, ielAdd}) {
    auto dst = Solid(64, 64, ie24RGB, TRGB{0, 0, 0});
    // Old content that differs row by row outside the update rectangle.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        dst->SetPixels_ie24RGB(x, y, TRGB{static_cast<uint8_t>(y), 1, 2});
    auto ref = Solid(64, 64, ie24RGB, TRGB{0, 0, 0});
    ref->Assign(dst.get());
    TRect u = Rect(20, 20, 29, 29);
    Render(src.get(), dst.get(), &u, 0, 0, 64, 64, 0, 0, 16, 16, 255, rfNone, op, true);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        bool inside = x >= 20 && x <= 29 && y >= 20 && y <= 29;
        TRGB p = dst->GetPixels_ie24RGB(x, y);
        if (inside && op == ielNormal) {
          EXPECT_EQ(p.r, x / 4) << x << "," << y;
        } else if (!inside) {
          ASSERT_EQ(p, ref->GetPixels_ie24RGB(x, y)) << x << "," << y;
        }
      }
  }
}

TEST(Render, WeightsOfTransparencyAndAlpha)
{
  auto src = Solid(4, 1, ie24RGB, TRGB{255, 255, 255});
  auto dst = Solid(4, 1, ie24RGB, TRGB{0, 0, 0});
  Render(src.get(), dst.get(), nullptr, 0, 0, 4, 1, 0, 0, 4, 1, 128);
  EXPECT_EQ(dst->GetPixels_ie24RGB(0, 0).r, 127);
  // A fully opaque alpha channel and Transparency 255: an exact copy.
  src->GetAlphaChannel()->SyncFull();
  ASSERT_TRUE(src->GetAlphaChannel()->Full());
  auto d2 = Solid(4, 1, ie24RGB, TRGB{0, 0, 0});
  Render(src.get(), d2.get(), nullptr, 0, 0, 4, 1, 0, 0, 4, 1);
  EXPECT_EQ(d2->GetPixels_ie24RGB(0, 0).r, 255);
  // Through the alpha path, weight 255 gives 254; weight 0 leaves the destination.
  src->SetAlpha(1, 0, 0);
  src->GetAlphaChannel()->SetFull(false);
  auto d3 = Solid(4, 1, ie24RGB, TRGB{0, 0, 0});
  Render(src.get(), d3.get(), nullptr, 0, 0, 4, 1, 0, 0, 4, 1);
  EXPECT_EQ(d3->GetPixels_ie24RGB(0, 0).r, 254);
  EXPECT_EQ(d3->GetPixels_ie24RGB(1, 0).r, 0);
}

TEST(Render, ContrastOffsetsAndOperations)
{
  struct Case
  {
    int Contrast, Offset0;
    uint8_t In, OutRed, OutGreen;
  } cases[] = {
      {10, 0, 100, 72, 72},   {10, 0, 200, 255, 255}, {-100, 0, 37, 128, 128},
      {0, 20, 250, 255, 250}, {0, 20, 100, 120, 100},
  };
  for (const Case& c : cases) {
    auto src = Solid(2, 2, ie24RGB, TRGB{c.In, c.In, c.In});
    src->SetContrast(c.Contrast);
    src->SetChannelOffset(0, c.Offset0);
    auto dst = Solid(2, 2, ie24RGB, TRGB{0, 0, 0});
    Render(src.get(), dst.get(), nullptr, 0, 0, 2, 2, 0, 0, 2, 2);
    EXPECT_EQ(dst->GetPixels_ie24RGB(1, 1).r, c.OutRed) << c.Contrast << " " << c.Offset0 << " " << int(c.In);
    EXPECT_EQ(dst->GetPixels_ie24RGB(1, 1).g, c.OutGreen);
  }
  // Multiply blends a 24-bit source; a palette source is drawn as with ielNormal.
  auto src = Solid(2, 2, ie24RGB, TRGB{128, 128, 128});
  auto dst = Solid(2, 2, ie24RGB, TRGB{100, 100, 100});
  Render(src.get(), dst.get(), nullptr, 0, 0, 2, 2, 0, 0, 2, 2, 255, rfNone, ielMul);
  EXPECT_LT(dst->GetPixels_ie24RGB(0, 0).r, 100);
  TIEBitmap pal(2, 2, ie8p);
  pal.SetPalette(0, TRGB{128, 128, 128});
  pal.Fill(0);
  auto d2 = Solid(2, 2, ie24RGB, TRGB{100, 100, 100});
  Render(&pal, d2.get(), nullptr, 0, 0, 2, 2, 0, 0, 2, 2, 255, rfNone, ielMul);
  EXPECT_EQ(d2->GetPixels_ie24RGB(0, 0), (TRGB{128, 128, 128}));
}

TEST(Render, EachSourceFormatAsColour)
{
  auto dst = Solid(1, 1, ie24RGB, TRGB{9, 9, 9});
  auto one = [&](TIEBitmap& s) {
    dst->SetPixels_ie24RGB(0, 0, TRGB{9, 9, 9});
    Render(&s, dst.get(), nullptr, 0, 0, 1, 1, 0, 0, 1, 1);
    return dst->GetPixels_ie24RGB(0, 0);
  };
  TIEBitmap g1(1, 1, ie1g);
  g1.SetPixels_ie1g(0, 0, true);
  EXPECT_EQ(one(g1), (TRGB{255, 255, 255}));
  TIEBitmap g8(1, 1, ie8g);
  g8.SetPixels_ie8(0, 0, 150);
  EXPECT_EQ(one(g8).r, 150);
  g8.SetBlackValue(100), g8.SetWhiteValue(200); // window: (150 - 100) / 100 * 255
  EXPECT_EQ(one(g8).r, 127);
  // The white end of every window draws white (25, 29, 50: widths whose 255 / d rounds down).
  for (int d : {25, 29, 50, 53, 100}) {
    g8.SetBlackValue(10), g8.SetWhiteValue(10 + d);
    g8.SetPixels_ie8(0, 0, static_cast<uint8_t>(10 + d));
    EXPECT_EQ(one(g8).r, 255) << d;
    TIEBitmap f(1, 1, ie32f);
    f.SetBlackValue(0), f.SetWhiteValue(d);
    f.SetPixels_ie32f(0, 0, static_cast<float>(d));
    EXPECT_EQ(one(f).r, 255) << d;
  }
  TIEBitmap g16(1, 1, ie16g);
  g16.SetPixels_ie16g(0, 0, 0x8000);
  EXPECT_EQ(one(g16).r, 128);
  TIEBitmap f32(1, 1, ie32f);
  f32.SetPixels_ie32f(0, 0, 0.5f);
  EXPECT_EQ(one(f32).r, 127);
  TIEBitmap c48(1, 1, ie48RGB);
  c48.SetPixels_ie48RGB(0, 0, TRGB48{0xFF00, 0x1000, 0});
  EXPECT_EQ(one(c48), (TRGB{0, 0x10, 0xFF}));
  TIEBitmap cmyk(1, 1, ieCMYK);
  cmyk.SetPixels_ieCMYK(0, 0, TCMYK{0, 0, 0, 0});
  EXPECT_EQ(one(cmyk), IECMYK2RGB(TCMYK{0, 0, 0, 0}));
  TIEBitmap pal(1, 1, ie8p); // no palette entries set beyond the defaults: drawn from the table
  pal.SetPalette(3, TRGB{1, 2, 3});
  pal.SetPixels_ie8(0, 0, 3);
  EXPECT_EQ(one(pal), (TRGB{1, 2, 3}));
}

TEST(Render, TablesHandedBackAndReusedDrawTheSame)
{
  auto src = Ramp(30, 20);
  auto a = Solid(70, 50, ie24RGB, TRGB{0, 0, 0});
  auto b = Solid(70, 50, ie24RGB, TRGB{0, 0, 0});
  TIERenderTables t;
  // Built under an update rectangle that cuts the left edge, then reused without one.
  TRect u = Rect(30, 10, 60, 40);
  src->RenderToTIEBitmap(a.get(), t, &u, 5, 5, 60, 40, 0, 0, 30, 20, false, false, 255, rfNone, false,
                         ielNormal);
  ASSERT_NE(t.XTable, nullptr);
  ASSERT_NE(t.YTable, nullptr);
  src->RenderToTIEBitmap(a.get(), t, nullptr, 5, 5, 60, 40, 0, 0, 30, 20, false, false, 255, rfNone, false,
                         ielNormal);
  Render(src.get(), b.get(), nullptr, 5, 5, 60, 40, 0, 0, 30, 20);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 70; ++x)
      ASSERT_EQ(a->GetPixels_ie24RGB(x, y), b->GetPixels_ie24RGB(x, y)) << x << "," << y;
}

TEST(Render, FilteredRoadResamplesTheVisibleRectangle)
{
  // A uniform image stays uniform through every filter, up and down, with alpha too.
  auto src = Solid(40, 30, ie24RGB, TRGB{50, 100, 150});
  for (TResampleFilter f : {rfBilinear, rfBicubic, rfTriangle, rfLanczos3, rfFastLinear}) {
    for (int size : {13, 97}) {
      auto dst = Solid(100, 100, ie24RGB, TRGB{0, 0, 0});
      Render(src.get(), dst.get(), nullptr, -3, 2, size, size, 5, 5, 30, 20, 255, f);
      EXPECT_EQ(dst->GetPixels_ie24RGB(0, 2), (TRGB{50, 100, 150})) << int(f) << " " << size;
      EXPECT_EQ(dst->GetPixels_ie24RGB(size - 4, size + 1), (TRGB{50, 100, 150}));
      EXPECT_EQ(dst->GetPixels_ie24RGB(size - 3, 2), (TRGB{0, 0, 0}));
    }
  }
  // A black and white checker reduced 2:1 turns grey; unfiltered it stays black or white.
  TIEBitmap bw(64, 64, ie1g);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      bw.SetPixels_ie1g(x, y, (x + y) % 2 == 0);
  auto d = Solid(32, 32, ie24RGB, TRGB{0, 0, 0});
  Render(&bw, d.get(), nullptr, 0, 0, 32, 32, 0, 0, 64, 64, 255, rfBilinear);
  EXPECT_GT(d->GetPixels_ie24RGB(10, 10).r, 64);
  EXPECT_LT(d->GetPixels_ie24RGB(10, 10).r, 192);
  Render(&bw, d.get(), nullptr, 0, 0, 32, 32, 0, 0, 64, 64, 255, rfNone);
  EXPECT_TRUE(d->GetPixels_ie24RGB(10, 10).r == 0 || d->GetPixels_ie24RGB(10, 10).r == 255);
}

TEST(Render, IntoPlatformBitmapsAndCanvases)
{
  auto src = Solid(8, 8, ie24RGB, TRGB{128, 128, 128});
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(20, 20);
  bmp.Canvas()->Brush()->SetColor(0);
  bmp.Canvas()->FillRect(Rect(0, 0, 20, 20));
  src->RenderToTBitmapEx(&bmp, 2, 2, 16, 16, 0, 0, 8, 8, 255, rfNone, ielNormal);
  EXPECT_EQ(bmp.Canvas()->Pixels(10, 10), TColor(0x808080));
  EXPECT_EQ(bmp.Canvas()->Pixels(1, 1), TColor(0));
  // Gamma 2 maps 128 to 181; drawn in strips smaller than the image.
  src->SetMinFileSize(64);
  src->RenderToCanvas(bmp.Canvas(), 0, 0, 20, 20, rfBilinear, 2);
  EXPECT_EQ(bmp.Canvas()->Pixels(0, 0), TColor(0xB5B5B5));
  EXPECT_EQ(bmp.Canvas()->Pixels(19, 19), TColor(0xB5B5B5));
  // A gamma whose inverse is no number draws uncorrected instead of a table of NaN.
  src->RenderToCanvas(bmp.Canvas(), 0, 0, 20, 20, rfBilinear, 5e-324);
  EXPECT_EQ(bmp.Canvas()->Pixels(10, 10), TColor(0x808080));
  src->RenderToCanvas(bmp.Canvas(), 0, 0, 20, 20, rfBilinear, 2);
  // A destination of 1.5 million pixels a side on a 20 x 20 canvas is not resampled whole (it
  // was a 5 TB picture): the canvas shows its corner, drawn plain.
  src->RenderToCanvas(bmp.Canvas(), -5, -5, 1500000, 1100000, rfBilinear, 2);
  EXPECT_EQ(bmp.Canvas()->Pixels(10, 10), TColor(0x808080));
  src->RenderToCanvas(bmp.Canvas(), 0, 0, 20, 20, rfBilinear, 2);
  src->DrawToCanvas(bmp.Canvas(), 12, 12);
  EXPECT_EQ(bmp.Canvas()->Pixels(12, 12), TColor(0x808080));
  EXPECT_EQ(bmp.Canvas()->Pixels(11, 11), TColor(0xB5B5B5));
  // Destinations that cannot be drawn into are left alone.
  TBitmap b32;
  b32.SetPixelFormat(pf32bit);
  b32.SetSize(4, 4);
  src->RenderToTBitmapEx(&b32, 0, 0, 4, 4, 0, 0, 8, 8, 255, rfNone, ielNormal);
  TIEBitmap g8(4, 4, ie8g);
  g8.Fill(3);
  src->RenderToTIEBitmapEx(&g8, 0, 0, 4, 4, 0, 0, 8, 8, 255, rfNone, ielNormal);
  EXPECT_EQ(g8.GetPixels_ie8(0, 0), 3);
}

// The shape fast paths (rectangles as spans, path masks taken again from the memo) against the
// general mask road, pixel for pixel, over pen styles and widths, brushes, raster operations,
// clip regions and 1, 8, 24 and 32-bit targets.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/gdiprivate.h"

namespace {

struct TFastPathsOff
{
  TFastPathsOff() { GdiUseShapeFastPaths(false); }
  ~TFastPathsOff() { GdiUseShapeFastPaths(true); }
};

std::unique_ptr<TBitmap> MakePatterned(TPixelFormat pf, int w, int h)
{
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf);
  b->SetSize(w, h);
  // A pattern under the shapes, so that raster operations meet varied pixels.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixel(x, y, TColor(((x * 37 + y * 11) & 0xFF) * 0x010203 & 0xFFFFFF));
  return b;
}

struct TConfig
{
  int PenStyle, PenWidth;
  TBrushStyle Brush;
  TPenMode Mode;
  bool Clip;
};

// Rectangles of every shape the corner rules care about, and curves drawn twice (the second
// time from the memo), once more under another clip, so the memo's box must match.
void DrawScene(TBitmap* b, const TConfig& c)
{
  TCanvas* cv = b->Canvas();
  static const TPenStyle kStyles[] = {psSolid,      psDash,  psDot,        psDashDot,
                                      psDashDotDot, psClear, psInsideFrame};
  cv->Pen()->SetStyle(kStyles[c.PenStyle]);
  cv->Pen()->SetWidth(c.PenWidth);
  cv->Pen()->SetColor(0x2080F0);
  cv->Pen()->SetMode(c.Mode);
  cv->Brush()->SetStyle(c.Brush);
  cv->Brush()->SetColor(0x40C020);
  HRGN clip = c.Clip ? CreateEllipticRgn(3, 2, 37, 27) : nullptr;
  SelectClipRgn(cv->Handle(), clip);
  static const int kRects[][4] = {{2, 2, 12, 9},         {12, 9, 2, 2},
                                  {5, 5, 6, 20},         {5, 5, 7, 7},
                                  {5, 5, 5, 9},          {20, 3, 23, 4},
                                  {-5, -5, 8, 8},        {30, 20, 60, 45},
                                  {-20, 10, 50, 12},     {1, 1, 39, 29},
                                  {0, 0, 2, 2},          {17, 11, 17, 11},
                                  {-16384, 5, 16384, 9}, {33, -100000, 36, 100000}};
  for (const auto& r : kRects)
    cv->Rectangle(r[0], r[1], r[2], r[3]);
  // Lines along rows and columns each way, into and past the edges, and one that is neither.
  static const int kLines[][4] = {{3, 4, 30, 4},
                                  {30, 6, 3, 6},
                                  {7, 1, 7, 25},
                                  {9, 25, 9, 1},
                                  {-50, 12, 100, 12},
                                  {20, -100000, 20, 100000},
                                  {INT_MIN, 14, INT_MAX, 14},
                                  {36, INT_MAX, 36, INT_MIN},
                                  {5, 5, 5, 5},
                                  {39, 0, 39, 30},
                                  {2, 3, 20, 17}};
  for (const auto& l : kLines) {
    cv->MoveTo(l[0], l[1]);
    cv->LineTo(l[2], l[3]);
  }
  for (int k = 0; k < 2; ++k) {
    cv->Ellipse(4, 3, 30, 24);
    const TPoint tri[3] = {{25, 2}, {38, 20}, {10, 27}};
    cv->Polygon(tri, 3);
  }
  SelectClipRgn(cv->Handle(), nullptr);
  if (clip) DeleteObject(clip);
  HRGN band = CreateRectRgn(0, 10, 40, 16);
  SelectClipRgn(cv->Handle(), band);
  DeleteObject(band);
  cv->Ellipse(4, 3, 30, 24);
  SelectClipRgn(cv->Handle(), nullptr);
  cv->Ellipse(4, 3, 30, 24);
}

std::string Diff(TBitmap* a, TBitmap* b)
{
  for (int y = 0; y < a->Height(); ++y)
    for (int x = 0; x < a->Width(); ++x)
      if (a->GetPixel(x, y) != b->GetPixel(x, y))
        return "differs at " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

TEST(ShapeFastPaths, MatchTheGeneralRoad)
{
  static const TPixelFormat kFormats[] = {pf1bit, pf8bit, pf24bit, pf32bit};
  static const int kPens[][2] = {{0, 1}, {0, 0}, {2, 1}, {4, 1}, {5, 1}, {6, 1}, {0, 2}, {0, 3}};
  static const TBrushStyle kBrushes[] = {bsSolid, bsClear, bsDiagCross};
  struct TModeClip
  {
    TPenMode Mode;
    bool Clip;
  };
  static const TModeClip kModes[] = {{pmCopy, false}, {pmXor, true}, {pmMask, false}, {pmNotCopy, true}};
  for (TPixelFormat pf : kFormats)
    for (const auto& pen : kPens)
      for (TBrushStyle brush : kBrushes)
        for (const TModeClip& mc : kModes) {
          const TConfig c{pen[0], pen[1], brush, mc.Mode, mc.Clip};
          auto fast = MakePatterned(pf, 40, 30), general = MakePatterned(pf, 40, 30);
          DrawScene(fast.get(), c);
          {
            TFastPathsOff off;
            DrawScene(general.get(), c);
          }
          ASSERT_EQ(Diff(fast.get(), general.get()), "")
              << "format " << int(pf) << " pen " << pen[0] << "/" << pen[1] << " brush " << int(brush)
              << " mode " << int(mc.Mode) << " clip " << mc.Clip;
        }
}

// A colour bitmap and its 8-bit twin drawn with the same shapes in a row: the twin takes the
// colour drawing's masks, and must come out as drawn on its own.
TEST(ShapeFastPaths, TwinDrawnAfterItsColourPartIsUnchanged)
{
  const TConfig c{0, 2, bsSolid, pmCopy, false};
  auto colour = MakePatterned(pf24bit, 40, 30), twin = MakePatterned(pf8bit, 40, 30),
       alone = MakePatterned(pf8bit, 40, 30);
  DrawScene(colour.get(), c);
  DrawScene(twin.get(), c);
  {
    TFastPathsOff off;
    DrawScene(alone.get(), c);
  }
  EXPECT_EQ(Diff(twin.get(), alone.get()), "");
  // A smaller target clips the same shapes to another mask box.
  auto small = MakePatterned(pf8bit, 20, 14), smallAlone = MakePatterned(pf8bit, 20, 14);
  DrawScene(small.get(), c);
  {
    TFastPathsOff off;
    DrawScene(smallAlone.get(), c);
  }
  EXPECT_EQ(Diff(small.get(), smallAlone.get()), "");
}

// Wide pens around boxes from just under to well over the size their frame pattern needs,
// inside the target, near its edges and under a clip, with a brush and raster operations.
TEST(ShapeFastPaths, WideFramesMatchTheGeneralRoad)
{
  struct TCase
  {
    int Width;
    TPenMode Mode;
    bool Clip;
  };
  static const TCase kCases[] = {{2, pmCopy, false},   {3, pmCopy, false}, {4, pmXor, false},
                                 {5, pmCopy, true},    {6, pmMask, false}, {7, pmCopy, false},
                                 {8, pmNotCopy, true}, {13, pmCopy, false}};
  auto draw = [](TBitmap* b, const TCase& k) {
    TCanvas* c = b->Canvas();
    c->Pen()->SetWidth(k.Width);
    c->Pen()->SetColor(0x3050D0);
    c->Pen()->SetMode(k.Mode);
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(0x10A0E0);
    HRGN clip = k.Clip ? CreateEllipticRgn(10, 8, 150, 110) : nullptr;
    SelectClipRgn(c->Handle(), clip);
    if (clip) DeleteObject(clip);
    const int s = 2 * k.Width + 8;
    int x = 20, y = 20;
    for (int w : {s - 1, s, s + 1, s + 7, 3 * s}) {
      c->Rectangle(x, y, x + w, y + s + 3);
      c->Rectangle(x + 3, y + 40, x + 3 + s + 2, y + 40 + w);
      x += w / 2 + 5;
      y += 3;
    }
    c->Rectangle(1, 1, 1 + s + 4, 1 + s + 4);         // near the corner
    c->Rectangle(159 - s - 9, 119 - s - 6, 159, 119); // near the far edge
    c->Rectangle(150, 100, 150 + 4 * s, 100 + 4 * s); // cut by the edge
  };
  for (TPixelFormat pf : {pf8bit, pf24bit})
    for (const TCase& k : kCases) {
      auto fast = MakePatterned(pf, 160, 120), general = MakePatterned(pf, 160, 120);
      draw(fast.get(), k);
      {
        TFastPathsOff off;
        draw(general.get(), k);
      }
      ASSERT_EQ(Diff(fast.get(), general.get()), "") << "format " << int(pf) << " width " << k.Width;
    }
}

// Curves and polygons tall enough to be painted in bands, inside the target and cut by its
// edges, with thin and wide pens.
TEST(ShapeFastPaths, TallShapesMatchTheGeneralRoad)
{
  auto draw = [](TBitmap* b, int pen) {
    TCanvas* c = b->Canvas();
    c->Pen()->SetWidth(pen);
    c->Pen()->SetColor(0x1020E0);
    c->Brush()->SetColor(0xE08010);
    c->Brush()->SetStyle(bsSolid);
    c->Ellipse(10, 7, 171, 190);
    c->Ellipse(150, -40, 330, 120);
    c->RoundRect(20, 30, 250, 180, 60, 90);
    c->Pie(30, 20, 200, 195, 190, 20, 15, 150);
    c->Chord(60, 5, 290, 170, 60, 170, 290, 5);
    c->Arc(5, 5, 290, 195, 290, 100, 5, 100);
    const TPoint star[5] = {{150, 3}, {250, 190}, {12, 70}, {288, 70}, {50, 196}};
    c->Polygon(star, 5);
    const TPoint off[4] = {{-30, 20}, {120, -15}, {330, 260}, {40, 150}};
    c->Polygon(off, 4);
    c->Polyline(star, 5);
  };
  for (TPixelFormat pf : {pf8bit, pf24bit})
    for (int pen : {1, 2, 5, 12}) {
      auto fast = MakePatterned(pf, 300, 200), general = MakePatterned(pf, 300, 200);
      draw(fast.get(), pen);
      {
        TFastPathsOff off;
        draw(general.get(), pen);
      }
      ASSERT_EQ(Diff(fast.get(), general.get()), "") << "format " << int(pf) << " pen " << pen;
    }
}

} // namespace

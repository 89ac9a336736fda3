// The alpha renderer's antialiased lines, ellipses and arcs against cairo drawing the same
// geometry antialiased: GDI's conventions put a shape's outline through pixel centres, so each
// shape is given to cairo half a pixel in.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>

#include "tests/vect_draw/draw_fixture.h"

namespace {

constexpr int W = 240, H = 180;

// Supersampling and exact coverage spread an edge differently over its pixels, so the drawings
// are compared as ink (total darkness, the shape's covered area) and after a 3 x 3 box blur
// (where they lie), besides the plain mean difference over the touched pixels.
struct TDiff
{
  double Mean = 0;
  double InkRatio = 0;
  int BlurredMax = 0;
  int Touched = 0;
};

TDiff Compare(TIEBitmap& ours, cairo_surface_t* s)
{
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::vector<int> a(size_t(W) * H), b(size_t(W) * H);
  for (int y = 0; y < H; y++) {
    const auto* c = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < W; x++) {
      a[size_t(y) * W + x] = 255 - ours.GetPixels(x, y).r;
      b[size_t(y) * W + x] = 255 - int((c[x] >> 16) & 0xFF);
    }
  }
  TDiff d;
  double sum = 0, inkA = 0, inkB = 0;
  for (size_t i = 0; i < a.size(); i++) {
    inkA += a[i], inkB += b[i];
    if (a[i] == 0 && b[i] == 0) continue;
    d.Touched++;
    sum += std::abs(a[i] - b[i]);
  }
  d.Mean = d.Touched ? sum / d.Touched : 0;
  d.InkRatio = inkB > 0 ? inkA / inkB : 0;
  for (int y = 1; y < H - 1; y++)
    for (int x = 1; x < W - 1; x++) {
      int sa = 0, sb = 0;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
          sa += a[size_t(y + dy) * W + x + dx], sb += b[size_t(y + dy) * W + x + dx];
      d.BlurredMax = std::max(d.BlurredMax, std::abs(sa - sb) / 9);
    }
  return d;
}

using CairoPeer = VectDrawFixture;

TEST_F(CairoPeer, AntialiasedShapesMatchCairo)
{
  struct Case
  {
    const char* name;
    TIEVObjectKind kind;
    int width;
  };
  for (const Case c :
       {Case{"thin line", iekLINE, 1}, Case{"wide line", iekLINE, 5}, Case{"ellipse", iekELLIPSE, 1},
        Case{"wide ellipse", iekELLIPSE, 4}, Case{"arc", iekARC, 3}}) {
    SCOPED_TRACE(c.name);
    View->RemoveAllObjects();
    const int x1 = 23, y1 = 31, x2 = 211, y2 = 142;
    const int32_t h = Add(c.kind, x1, y1, x2, y2, clBlack, c.width);
    View->SetObjArcStartingAngle(h, 0.3);
    View->SetObjArcEndingAngle(h, 3.9);
    TIEBitmap ours(W, H, ie24RGB);
    ours.Fill(0xFFFFFF);
    View->DrawObjectsToBitmap(&ours, true);

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, c.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const double cx = (x1 + x2) / 2.0 + 0.5, cy = (y1 + y2) / 2.0 + 0.5, rx = (x2 - x1) / 2.0,
                 ry = (y2 - y1) / 2.0;
    if (c.kind == iekLINE) {
      cairo_move_to(cr, x1 + 0.5, y1 + 0.5);
      cairo_line_to(cr, x2 + 0.5, y2 + 0.5);
    } else {
      // GDI's arc runs counter-clockwise on the screen from the start radial to the end radial.
      double a0 = 0, a1 = 2 * M_PI;
      if (c.kind == iekARC) {
        const double sx = x1 + std::trunc(rx + std::cos(0.3) * rx),
                     sy = y1 + std::trunc(ry + std::sin(0.3) * ry);
        const double ex = x1 + std::trunc(rx + std::cos(3.9) * rx),
                     ey = y1 + std::trunc(ry + std::sin(3.9) * ry);
        a0 = std::atan2((sy + 0.5 - cy) / ry, (sx + 0.5 - cx) / rx);
        a1 = std::atan2((ey + 0.5 - cy) / ry, (ex + 0.5 - cx) / rx);
      }
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      cairo_scale(cr, rx, ry);
      if (c.kind == iekARC)
        cairo_arc_negative(cr, 0, 0, 1, a0, a1);
      else
        cairo_arc(cr, 0, 0, 1, a0, a1);
      cairo_restore(cr);
    }
    cairo_stroke(cr);
    const TDiff d = Compare(ours, s);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    EXPECT_GT(d.Touched, 100);
    EXPECT_LT(d.Mean, 50.0);
    EXPECT_NEAR(d.InkRatio, 1.0, 0.05);
    EXPECT_LE(d.BlurredMax, 80);
  }
}

} // namespace

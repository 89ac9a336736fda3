// Polygon geometry: traced outlines, thinning polylines and images made from the selection.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/vect/vavevodvect.h"

namespace {

int32_t Poly(TVavevOdVect& V, const std::vector<TPoint>& Pts)
{
  const int32_t h = V.AddNewObject();
  V.SetObjKind(h, iekPOLYLINE);
  V.SetObjPolylinePoints(h, Pts);
  return h;
}

TEST(VectPolygon, SimplifyPolygon)
{
  TVavevOdVect v(nullptr);
  // One pass at 0.1 when the count is already low enough: only points within 0.1 pixel of the
  // segment that replaces them go.
  const int32_t a = Poly(v, {{0, 0}, {5, 0}, {10, 0}, {10, 10}});
  v.SimplifyPolygon(a, 10);
  EXPECT_EQ(v.GetObjPolylinePointsCount(a), 3);
  EXPECT_EQ(v.GetObjPolylinePoints(a, 1), (TPoint{10, 0}));
  // A circle of 400 points thinned to 20 keeps its shape.
  std::vector<TPoint> circle;
  for (int i = 0; i < 400; i++) {
    const double t = 2 * std::numbers::pi * i / 400;
    circle.push_back(
        TPoint{int32_t(std::lround(500 + 300 * std::cos(t))), int32_t(std::lround(500 + 300 * std::sin(t)))});
  }
  const int32_t c = Poly(v, circle);
  v.SimplifyPolygon(c, 20);
  const int32_t n = v.GetObjPolylinePointsCount(c);
  EXPECT_LE(n, 20);
  EXPECT_GE(n, 8);
  for (int32_t i = 0; i < n; i++) {
    const TPoint p = v.GetObjPolylinePoints(c, i);
    EXPECT_NEAR(std::hypot(p.X - 500.0, p.Y - 500.0), 300, 2) << i;
  }
  // Targets below two points end at two; points far apart do not take billions of passes.
  for (int32_t target : {1, 0, -5, INT32_MIN}) {
    const int32_t far = Poly(v, {{-1000000000, 0}, {0, 1000000000}, {1000000000, 0}, {0, -1000000000}});
    v.SimplifyPolygon(far, target);
    EXPECT_EQ(v.GetObjPolylinePointsCount(far), 2) << target;
  }
  // Other kinds are left alone.
  const int32_t box = v.AddNewObject();
  v.SetObjKind(box, iekBOX);
  v.SimplifyPolygon(box, 2);
  v.SimplifyPolygon(999, 2);
}

TEST(VectPolygon, RecalcPolylineBox)
{
  TVavevOdVect v(nullptr);
  const int32_t p = Poly(v, {{0, 0}, {10, 0}, {10, 10}});
  v.SetObjRect(p, TRect{100, 100, 120, 120});
  v.RecalcPolylineBox(p);
  EXPECT_EQ(v.GetObjRect(p).Right, 120);
  EXPECT_EQ(v.GetObj(p)->PolyBox.Right, 10);
  const int32_t e = v.AddNewObject();
  v.SetObjKind(e, iekPOLYLINE);
  v.RecalcPolylineBox(e);
  EXPECT_EQ(v.GetObjRect(e).Left, 1000000);
  EXPECT_EQ(v.GetObjRect(e).Right, -1000000);
}

TEST(VectPolygon, TracedOutlineAndSelectionImage)
{
  TVavevOdVect v(nullptr);
  v.GetIEBitmap()->Allocate(40, 30, ie24RGB);
  v.GetIEBitmap()->Fill(0x808080);
  v.Update();
  const int32_t h = v.CreatePolygonFromEdge(v.XBmp2Scr(5), v.YBmp2Scr(5), false, 0); // client coordinates
  ASSERT_GE(h, 0);
  const int32_t n = v.GetObjPolylinePointsCount(h);
  ASSERT_GE(n, 4);
  EXPECT_EQ(v.GetObjPolylinePoints(h, 0), v.GetObjPolylinePoints(h, n - 1));
  const TRect r = v.GetObjRect(h);
  // The outline runs along the pixels' outer edges: it encloses the whole 40 x 30 image.
  EXPECT_EQ(r.Right - r.Left, 40);
  EXPECT_EQ(r.Bottom - r.Top, 30);
  EXPECT_EQ(v.CreatePolygonFromEdge(v.XBmp2Scr(-100), v.YBmp2Scr(500), false, 0), -1);

  // A wide rectangular selection faded over 4 pixels: 64, 128, 192, 255 inside the left border.
  TVavevOdVect s(nullptr);
  s.GetIEBitmap()->Allocate(100, 60, ie24RGB);
  s.GetIEBitmap()->Fill(0x00FF00);
  s.Update();
  s.Select(10, 10, 90, 50);
  ASSERT_GT(s.SelX2(), s.SelX1()) << s.SelX1() << " " << s.SelX2();
  struct Case
  {
    int feather;
    std::vector<int> row;
  } cases[] = {{4, {64, 128, 192, 255, 255}}, {0, {255, 255, 255, 255, 255}}, {1000, {1, 2, 3, 4, 5}}};
  for (const Case& c : cases) {
    const int32_t img = s.CreateImageFromSelectedArea(c.feather, false);
    ASSERT_GE(img, 0);
    TIEBitmap* alpha = s.GetObjBitmapAlpha(img);
    ASSERT_NE(alpha, nullptr);
    const int mid = alpha->GetHeight() / 2;
    for (size_t x = 0; x < c.row.size(); x++)
      EXPECT_EQ(alpha->GetPixels_ie8(int(x), mid), c.row[x]) << "feather " << c.feather << " x " << x;
    EXPECT_EQ(s.GetObjRect(img).Left, s.SelX1());
    EXPECT_EQ(s.GetObjBitmap(img)->GetPixels(3, 3), (TRGB{0, 0xFF, 0}));
  }
  // The cut in a temporary file (rows mapped one at a time): the same fade, across rows too.
  const int32_t keep = IEDefMinFileSize;
  IEDefMinFileSize = 0;
  const int32_t filed = s.CreateImageFromSelectedArea(4, false);
  IEDefMinFileSize = keep;
  ASSERT_GE(filed, 0);
  TIEBitmap* fade = s.GetObjBitmapAlpha(filed);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(fade->GetPixels_ie8(i, fade->GetHeight() / 2), cases[0].row[size_t(i)])
        << "file-located, x " << i;
    EXPECT_EQ(fade->GetPixels_ie8(fade->GetWidth() / 2, i), cases[0].row[size_t(i)])
        << "file-located, y " << i;
  }
  // Smoothing (in place, so its effect spreads a little from the top left) lowers the border
  // pixels well below the middle.
  const int32_t sm = s.CreateImageFromSelectedArea(0, true);
  TIEBitmap* alpha = s.GetObjBitmapAlpha(sm);
  const int mid = alpha->GetHeight() / 2;
  EXPECT_LE(alpha->GetPixels_ie8(0, mid), 200);
  EXPECT_GE(alpha->GetPixels_ie8(alpha->GetWidth() / 2, mid), 250);
  // Smoothed and feathered in a temporary file: every pixel as in memory.
  for (const int feather : {0, 7}) {
    const int32_t inMemory = s.CreateImageFromSelectedArea(feather, true);
    IEDefMinFileSize = 0;
    const int32_t inFile = s.CreateImageFromSelectedArea(feather, true);
    IEDefMinFileSize = keep;
    TIEBitmap *a = s.GetObjBitmapAlpha(inMemory), *b = s.GetObjBitmapAlpha(inFile);
    ASSERT_EQ(a->GetWidth(), b->GetWidth());
    for (int y = 0; y < a->GetHeight(); y++)
      for (int x = 0; x < a->GetWidth(); x++)
        ASSERT_EQ(a->GetPixels_ie8(x, y), b->GetPixels_ie8(x, y))
            << "feather " << feather << " at " << x << ", " << y;
  }
}

} // namespace

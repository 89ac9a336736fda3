// The exact-area coverage rasteriser: areas of squares at fractional offsets, the two fill rules
// on a polygon with a hole, strokes of the widths asked, far-away and broken coordinates, shapes
// of no area, and the blend of a coverage onto a 24-bit raster.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/graphics/coverage.h"

namespace {

// The coverage of every pixel (0..255), checking that each pixel comes once and rows and runs in
// order.
std::vector<int> Render(TCoverage& c, TFillRule rule, int* runs = nullptr)
{
  std::vector<int> out(size_t(c.Width()) * c.Height(), 0);
  int lastY = -1, lastEnd = 0, count = 0;
  c.Sweep(rule, [&](int y, int x, int n, uint8_t a) {
    EXPECT_GE(y, 0);
    EXPECT_LT(y, c.Height());
    EXPECT_GE(x, 0);
    EXPECT_LE(x + n, c.Width());
    EXPECT_GT(n, 0);
    EXPECT_GT(a, 0);
    EXPECT_GE(y, lastY);
    if (y == lastY) {
      EXPECT_GE(x, lastEnd);
    }
    lastY = y, lastEnd = x + n;
    count++;
    for (int i = 0; i < n; i++) {
      int& v = out[size_t(y) * c.Width() + x + i];
      EXPECT_EQ(v, 0) << "pixel " << x + i << ", " << y << " twice";
      v = a;
    }
  });
  if (runs) *runs = count;
  return out;
}

double Sum(const std::vector<int>& v)
{
  double s = 0;
  for (int a : v)
    s += a / 255.0;
  return s;
}

double Overlap(double a0, double a1, double b0, double b1)
{
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

TEST(Coverage, SquaresAtFractionalOffsetsCoverTheirExactArea)
{
  struct TCase
  {
    double X, Y, Size;
  } cases[] = {{2, 3, 1}, {2.5, 3, 1}, {2.25, 3.75, 1}, {2.3, 3.6, 1}, {1.9, 1.1, 2.7}, {0.01, 0.99, 0.5}};
  for (const TCase& k : cases) {
    // Both orientations: the winding's sign does not matter to either rule.
    for (int reverse = 0; reverse < 2; reverse++) {
      TCoverage c;
      c.Reset(8, 8);
      std::vector<TCoverPoint> sq = {
          {k.X, k.Y}, {k.X + k.Size, k.Y}, {k.X + k.Size, k.Y + k.Size}, {k.X, k.Y + k.Size}};
      if (reverse) std::reverse(sq.begin(), sq.end());
      c.AddPolygon(sq.data(), 4);
      for (TFillRule rule : {TFillRule::NonZero, TFillRule::EvenOdd}) {
        const std::vector<int> got = Render(c, rule);
        for (int y = 0; y < 8; y++)
          for (int x = 0; x < 8; x++) {
            const double area = Overlap(x, x + 1, k.X, k.X + k.Size) * Overlap(y, y + 1, k.Y, k.Y + k.Size);
            EXPECT_NEAR(got[size_t(y) * 8 + x], area * 255, 0.51)
                << "square at " << k.X << ", " << k.Y << " pixel " << x << ", " << y;
          }
      }
    }
  }
}

TEST(Coverage, SlantedEdgeCoversTheTrapezoidsUnderIt)
{
  // The triangle (0,0) (4,0) (0,4): each pixel's share under the line x + y = 4.
  TCoverage c;
  c.Reset(4, 4);
  const TCoverPoint tri[3] = {{0, 0}, {4, 0}, {0, 4}};
  c.AddPolygon(tri, 3);
  const std::vector<int> got = Render(c, TFillRule::NonZero);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      const int expected = x + y < 3 ? 255 : x + y == 3 ? 128 : 0;
      EXPECT_NEAR(got[size_t(y) * 4 + x], expected, 1) << x << ", " << y;
    }
}

TEST(Coverage, HoleUnderNonZeroAndEvenOdd)
{
  // An outer square and an inner one: drawn the same way round, non-zero fills the hole and
  // even-odd leaves it; drawn the other way round, both leave it.
  for (bool sameWay : {true, false}) {
    TCoverage c;
    c.Reset(20, 20);
    const TCoverPoint outer[4] = {{2, 2}, {18, 2}, {18, 18}, {2, 18}};
    TCoverPoint inner[4] = {{6.5, 6.5}, {13.5, 6.5}, {13.5, 13.5}, {6.5, 13.5}};
    if (!sameWay) std::reverse(inner, inner + 4);
    c.AddPolygon(outer, 4);
    c.AddPolygon(inner, 4);
    const std::vector<int> nz = Render(c, TFillRule::NonZero), eo = Render(c, TFillRule::EvenOdd);
    auto at = [](const std::vector<int>& v, int x, int y) { return v[size_t(y) * 20 + x]; };
    EXPECT_EQ(at(nz, 10, 10), sameWay ? 255 : 0);
    EXPECT_EQ(at(eo, 10, 10), 0);
    EXPECT_EQ(at(nz, 4, 4), 255);
    EXPECT_EQ(at(eo, 4, 4), 255);
    // The hole's border pixels are half covered under even-odd either way.
    EXPECT_NEAR(at(eo, 6, 10), 128, 1);
    EXPECT_NEAR(at(nz, 6, 10), sameWay ? 255 : 128, 1);
    EXPECT_EQ(at(nz, 0, 0), 0);
  }
}

TEST(Coverage, StrokesCoverTheirWidthTimesTheirLength)
{
  const double pi = std::numbers::pi;
  struct TCase
  {
    const char* Name;
    double Area;
    std::function<void(TCoverage&)> Add;
  } cases[] = {
      {"ring of a circle", 2 * pi * 30 * 1.0, [](TCoverage& c) { c.AddEllipseStroke(50, 50, 30, 30, 1); }},
      {"ring of 3 px", 2 * pi * 30 * 3.0, [](TCoverage& c) { c.AddEllipseStroke(50, 50, 30, 30, 3); }},
      {"quarter arc with round caps", 2 * pi * 30 / 4 * 2 + pi,
       [](TCoverage& c) { c.AddArcStroke(50, 50, 30, 30, 0, 90, 2); }},
      {"capsule", 40 * 1.0 + pi / 4,
       [](TCoverage& c) {
         const TCoverPoint p[2] = {{10.5, 20.5}, {50.5, 20.5}};
         c.AddPolylineStroke(p, 2, false, 1);
       }},
      {"rectangle frame, round corners", (40 + 1) * (30 + 1) - (40 - 1) * (30 - 1) - (4 - pi) / 4,
       [](TCoverage& c) {
         const TCoverPoint p[4] = {{10.5, 10.5}, {50.5, 10.5}, {50.5, 40.5}, {10.5, 40.5}};
         c.AddPolylineStroke(p, 4, true, 1);
       }},
      // Two pieces overlapping in a quarter square at the inner corner, a quarter disc round the
      // outer one, a half disc at each end.
      {"open polyline with a turn", 30 + 30 - 0.25 + pi / 16 + pi / 4,
       [](TCoverage& c) {
         const TCoverPoint p[3] = {{10, 10}, {40, 10}, {40, 40}};
         c.AddPolylineStroke(p, 3, false, 1);
       }},
  };
  for (const TCase& k : cases) {
    TCoverage c;
    c.Reset(100, 100);
    k.Add(c);
    EXPECT_NEAR(Sum(Render(c, TFillRule::NonZero)), k.Area, k.Area * 0.01 + 0.3) << k.Name;
  }
  // A one-pixel pen along a pixel row fills that row's pixels between the ends; the end pixels
  // hold half a pixel of the line and the half disc of the cap.
  TCoverage c;
  c.Reset(60, 40);
  const TCoverPoint p[2] = {{10.5, 20.5}, {50.5, 20.5}};
  c.AddPolylineStroke(p, 2, false, 1);
  const std::vector<int> v = Render(c, TFillRule::NonZero);
  for (int x = 11; x <= 49; x++)
    EXPECT_EQ(v[size_t(20) * 60 + x], 255) << x;
  EXPECT_NEAR(v[size_t(20) * 60 + 10], (0.5 + std::numbers::pi / 8) * 255, 2);
  EXPECT_NEAR(v[size_t(20) * 60 + 50], (0.5 + std::numbers::pi / 8) * 255, 2);
  EXPECT_EQ(v[size_t(19) * 60 + 30], 0);
  EXPECT_EQ(v[size_t(21) * 60 + 30], 0);
}

TEST(Coverage, FarAwayAndBrokenCoordinatesAreClippedOrRefused)
{
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const auto start = std::chrono::steady_clock::now();
  {
    // A square far larger than the device covers all of it, in one run a row.
    TCoverage c;
    c.Reset(64, 48);
    const TCoverPoint sq[4] = {{-1e300, -1e300}, {1e300, -1e300}, {1e300, 1e300}, {-1e300, 1e300}};
    c.AddPolygon(sq, 4);
    int runs = 0;
    const std::vector<int> v = Render(c, TFillRule::NonZero, &runs);
    for (int a : v)
      EXPECT_EQ(a, 255);
    EXPECT_LE(runs, 48 * 3);
  }
  {
    // A triangle with a point far left still covers the half-plane right of its edges.
    TCoverage c;
    c.Reset(64, 48);
    const TCoverPoint tri[3] = {{-1e30, 24}, {32, 0}, {32, 48}};
    c.AddPolygon(tri, 3);
    const std::vector<int> v = Render(c, TFillRule::NonZero);
    EXPECT_EQ(v[size_t(24) * 64 + 0], 255);
    EXPECT_EQ(v[size_t(24) * 64 + 31], 255);
    EXPECT_EQ(v[size_t(24) * 64 + 32], 0);
  }
  for (double bad : {nan, inf, -inf}) {
    // A path with a point of no place draws nothing at all (not a fill to the border).
    TCoverage c;
    c.Reset(64, 48);
    const TCoverPoint tri[3] = {{10, 10}, {bad, 20}, {10, 30}};
    c.AddPolygon(tri, 3);
    EXPECT_TRUE(c.Empty());
    EXPECT_EQ(Sum(Render(c, TFillRule::NonZero)), 0);
    TCoverage s;
    s.Reset(64, 48);
    s.AddEllipseStroke(20, 20, bad, 10, 1);
    s.AddArcStroke(20, 20, 10, 10, bad, 90, 1);
    s.AddPolylineStroke(tri, 3, false, 2);
    EXPECT_EQ(Sum(Render(s, TFillRule::NonZero)), 0);
  }
  {
    // Huge figures: an ellipse and a stroke around the device, a pen wider than everything.
    TCoverage c;
    c.Reset(64, 48);
    c.AddEllipseStroke(32, 24, 4e6, 4e6, 3);
    c.AddEllipse(1e9, 1e9, 1e8, 1e8);
    const TCoverPoint line[2] = {{-1e12, -1e12}, {1e12, 1e12}};
    c.AddPolylineStroke(line, 2, false, 1e7);
    const std::vector<int> v = Render(c, TFillRule::NonZero);
    EXPECT_EQ(v[size_t(24) * 64 + 32], 255);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Coverage, ShapesOfNoAreaDrawNothing)
{
  TCoverage c;
  c.Reset(32, 32);
  const TCoverPoint collinear[3] = {{2, 2}, {10, 10}, {20, 20}};
  c.AddPolygon(collinear, 3);
  const TCoverPoint two[2] = {{3, 5}, {25, 7}};
  c.AddPolygon(two, 2);
  c.AddEllipse(16, 16, 0, 10);
  c.AddEllipseStroke(16, 16, 10, 10, 0);
  c.AddPolylineStroke(two, 2, false, 0);
  c.MoveTo(5, 5);
  c.LineTo(5, 5);
  EXPECT_EQ(Sum(Render(c, TFillRule::NonZero)), 0);
  EXPECT_EQ(Sum(Render(c, TFillRule::EvenOdd)), 0);
  // An empty device takes any path and draws nothing.
  TCoverage e;
  e.Reset(0, 0);
  e.AddEllipse(0, 0, 5, 5);
  EXPECT_TRUE(e.Empty());
}

TEST(Coverage, BlendMovesPixelsTowardsTheColourByCoverageTimesAlpha)
{
  TBitmap b;
  b.Recreate(4, 2, pf24bit);
  for (int y = 0; y < 2; y++) {
    auto* row = static_cast<uint8_t*>(b.ScanLine(y));
    for (int i = 0; i < 12; i++)
      row[i] = 100;
  }
  TCoverage c;
  c.Reset(4, 2);
  const TCoverPoint sq[4] = {{0, 0}, {2.5, 0}, {2.5, 1}, {0, 1}}; // row 0: 255, 255, 128, 0
  c.AddPolygon(sq, 4);
  const TColor colour = RGB(200, 50, 0); // blue 0, green 50, red 200 in the raster's B, G, R
  BlendCoverage(&b, c, TFillRule::NonZero, colour, 255);
  const auto* r0 = static_cast<const uint8_t*>(b.ScanLine(0));
  EXPECT_EQ(r0[0], 0);
  EXPECT_EQ(r0[1], 50);
  EXPECT_EQ(r0[2], 200);
  EXPECT_EQ(r0[6], 50); // half: (100 * 127 + 0 * 128) / 255
  EXPECT_EQ(r0[8], 150);
  EXPECT_EQ(r0[9], 100);
  EXPECT_EQ(static_cast<const uint8_t*>(b.ScanLine(1))[0], 100);
  // Half opacity over the fully covered pixels.
  for (int i = 0; i < 12; i++)
    static_cast<uint8_t*>(b.ScanLine(0))[i] = 100;
  BlendCoverage(&b, c, TFillRule::NonZero, colour, 128);
  EXPECT_EQ(r0[0], 50);
  EXPECT_EQ(r0[2], 150);
}

} // namespace

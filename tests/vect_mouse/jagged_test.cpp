// Straightening traced outlines: clockwise and counter-clockwise chains of 8-connected pixels
// around rectangles, triangles and a shallow diagonal.
#include <algorithm>
#include <vector>

#include "tests/vect_mouse/vect_mouse_fixture.h"

namespace {
using Jagged = VectMouseFixture;

// The clockwise 8-connected outline of a convex region given by its corners in order, walked
// pixel by pixel (Bresenham steps between corners).
std::vector<TPoint> Outline(const std::vector<TPoint>& Corners)
{
  std::vector<TPoint> out;
  for (size_t c = 0; c < Corners.size(); c++) {
    const TPoint a = Corners[c], b = Corners[(c + 1) % Corners.size()];
    const int dx = std::abs(b.X - a.X), dy = std::abs(b.Y - a.Y), sx = a.X < b.X ? 1 : -1,
              sy = a.Y < b.Y ? 1 : -1;
    int x = a.X, y = a.Y, err = dx - dy;
    while (x != b.X || y != b.Y) {
      out.push_back(TPoint{x, y});
      const int e2 = 2 * err;
      if (e2 > -dy) err -= dy, x += sx;
      if (e2 < dx) err += dx, y += sy;
    }
  }
  return out;
}

// The region under the line from (0, 0) to (20, 10): the top row, the right column, then back
// along the diagonal one row up every two columns.
std::vector<TPoint> ShallowDiagonal()
{
  std::vector<TPoint> out;
  for (int x = 0; x < 20; x++)
    out.push_back(TPoint{x, 0});
  for (int y = 0; y < 10; y++)
    out.push_back(TPoint{20, y});
  for (int x = 20; x >= 1; x--)
    out.push_back(TPoint{x, x / 2});
  return out;
}

std::vector<TPoint> Points(TVavevOdVect* V, int32_t h)
{
  std::vector<TPoint> p;
  for (int i = 0; i < V->GetObjPolylinePointsCount(h); i++)
    p.push_back(V->GetObjPolylinePoints(h, i));
  return p;
}
} // namespace

TEST_F(Jagged, StraightensStaircases)
{
  struct Case
  {
    const char* what;
    std::vector<TPoint> chain, want;
  } cases[] = {
      {"triangle", Outline({{0, 0}, {15, 0}, {15, 15}}), {{0, 0}, {15, 0}, {15, 15}, {1, 1}}},
      {"rectangle", Outline({{0, 0}, {8, 0}, {8, 4}, {0, 4}}), {{0, 0}, {8, 0}, {8, 4}, {0, 4}, {0, 1}}},
      {"shallow diagonal", ShallowDiagonal(), {{0, 0}, {20, 0}, {20, 10}, {1, 0}}},
  };
  for (Case& c : cases) {
    const int32_t h = View->AddNewObject();
    View->SetObjKind(h, iekPOLYLINE);
    View->SetObjPolylinePoints(h, c.chain);
    EXPECT_TRUE(View->RemovePolygonJaggedEdges(h)) << c.what;
    EXPECT_EQ(Points(View, h), c.want) << c.what;
  }
  // The rectangle given counter-clockwise.
  std::vector<TPoint> ccw = Outline({{0, 0}, {8, 0}, {8, 4}, {0, 4}});
  std::reverse(ccw.begin(), ccw.end());
  const int32_t h = View->AddNewObject();
  View->SetObjKind(h, iekPOLYLINE);
  View->SetObjPolylinePoints(h, ccw);
  ASSERT_EQ(ccw.size(), 24u);
  EXPECT_TRUE(View->RemovePolygonJaggedEdges(h));
  EXPECT_EQ(Points(View, h), (std::vector<TPoint>{{0, 1}, {0, 4}, {8, 4}, {8, 0}, {0, 0}}));
  // The triangle counter-clockwise: its diagonal is straightened too.
  std::vector<TPoint> tri = Outline({{0, 0}, {15, 0}, {15, 15}});
  std::reverse(tri.begin(), tri.end());
  View->SetObjPolylinePoints(h, tri);
  EXPECT_TRUE(View->RemovePolygonJaggedEdges(h));
  EXPECT_EQ(Points(View, h), (std::vector<TPoint>{{0, 1}, {15, 15}, {15, 0}, {1, 0}, {0, 0}}));
}

TEST_F(Jagged, WhatItLeavesAlone)
{
  const int32_t box = Add(iekBOX, {0, 0, 10, 10});
  EXPECT_FALSE(View->RemovePolygonJaggedEdges(box));
  EXPECT_FALSE(View->RemovePolygonJaggedEdges(-1));
  EXPECT_FALSE(View->RemovePolygonJaggedEdges(12345));
  const int32_t h = View->AddNewObject();
  View->SetObjKind(h, iekPOLYLINE);
  const std::vector<TPoint> two = {{0, 0}, {5, 5}};
  View->SetObjPolylinePoints(h, two);
  EXPECT_FALSE(View->RemovePolygonJaggedEdges(h));
  EXPECT_EQ(Points(View, h), two);
  // Points far apart (not a pixel chain) and huge coordinates: an answer, no overflow.
  const std::vector<TPoint> far = {{-2000000000, 5}, {2000000000, -7}, {0, 2000000000}, {3, 3}};
  View->SetObjPolylinePoints(h, far);
  View->RemovePolygonJaggedEdges(h);
}

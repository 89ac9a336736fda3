// Rounded-rectangle and ellipse regions, the clip shapes of the curved and circular wipes (and of
// the clock's dial): which pixels are inside, from 1 x 1 up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/graphics/gdi.h"

namespace {
// The region's pixels over the box (l, t) to (r, b) as rows of '#' and '.'.
std::vector<std::string> Picture(HRGN g, int l, int t, int r, int b)
{
  std::vector<std::string> rows;
  for (int y = t; y < b; ++y) {
    std::string s;
    for (int x = l; x < r; ++x)
      s += PtInRegion(g, x, y) ? '#' : '.';
    rows.push_back(s);
  }
  return rows;
}

struct TShapeCase
{
  const char* What;
  int L, T, R, B, EW, EH; // EW < 0: an ellipse of the box
  std::vector<std::string> Rows;
};

HRGN Make(const TShapeCase& c)
{
  return c.EW < 0 ? CreateEllipticRgn(c.L, c.T, c.R, c.B)
                  : CreateRoundRectRgn(c.L, c.T, c.R, c.B, c.EW, c.EH);
}
} // namespace

TEST(RegionShapes, SmallAndOddSizes)
{
  const TShapeCase cases[] = {
      {"ellipse 1 x 1", 0, 0, 1, 1, -1, 0, {"#"}},
      {"ellipse 2 x 2", 0, 0, 2, 2, -1, 0, {"##", "##"}},
      {"ellipse 3 x 3: the corners' centres lie inside", 0, 0, 3, 3, -1, 0, {"###", "###", "###"}},
      {"ellipse 4 x 4", 0, 0, 4, 4, -1, 0, {".##.", "####", "####", ".##."}},
      {"ellipse 5 x 5", 0, 0, 5, 5, -1, 0, {".###.", "#####", "#####", "#####", ".###."}},
      {"ellipse 7 x 7",
       0,
       0,
       7,
       7,
       -1,
       0,
       {"..###..", ".#####.", "#######", "#######", "#######", ".#####.", "..###.."}},
      {"ellipse 1 x 5 is a column", 0, 0, 1, 5, -1, 0, {"#", "#", "#", "#", "#"}},
      {"ellipse 6 x 1 is a row", 0, 0, 6, 1, -1, 0, {"######"}},
      {"ellipse 9 x 2 is a rectangle", 0, 0, 9, 2, -1, 0, {"#########", "#########"}},
      {"ellipse 3 x 7", 0, 0, 3, 7, -1, 0, {".#.", "###", "###", "###", "###", "###", ".#."}},
      {"ellipse with the corners given the other way round",
       5,
       4,
       0,
       0,
       -1,
       0,
       {".###.", "#####", "#####", ".###."}},
      {"ellipse at negative coordinates", -3, -2, 1, 2, -1, 0, {".##.", "####", "####", ".##."}},
      {"round rectangle 8 x 6, corners 4 x 4",
       0,
       0,
       8,
       6,
       4,
       4,
       {".######.", "########", "########", "########", "########", ".######."}},
      {"round rectangle 9 x 7, corners 7 x 5",
       0,
       0,
       9,
       7,
       7,
       5,
       {".#######.", "#########", "#########", "#########", "#########", "#########", ".#######."}},
      {"round rectangle, corners larger than the box: the ellipse",
       0,
       0,
       5,
       5,
       50,
       90,
       {".###.", "#####", "#####", "#####", ".###."}},
      {"round rectangle, corners of 2: the rectangle", 0, 0, 4, 3, 2, 2, {"####", "####", "####"}},
      {"round rectangle, negative corner sizes count as their size",
       0,
       0,
       4,
       4,
       -4,
       -4,
       {".##.", "####", "####", ".##."}},
      {"empty box", 3, 3, 3, 9, -1, 0, {}},
  };
  for (const TShapeCase& c : cases) {
    HRGN g = Make(c);
    const int l = std::min(c.L, c.R), t = std::min(c.T, c.B), r = std::max(c.L, c.R), b = std::max(c.T, c.B);
    // The picture covers one pixel round the box, which must stay outside.
    std::vector<std::string> want;
    want.emplace_back(static_cast<size_t>(r - l + 2), '.');
    for (const std::string& row : c.Rows)
      want.push_back("." + row + ".");
    for (int y = static_cast<int>(c.Rows.size()); y < b - t; ++y)
      want.emplace_back(static_cast<size_t>(r - l + 2), '.');
    want.emplace_back(static_cast<size_t>(r - l + 2), '.');
    EXPECT_EQ(Picture(g, l - 1, t - 1, r + 1, b + 1), want) << c.What;
    DeleteObject(g);
  }
}

TEST(RegionShapes, EveryEllipseAndRoundRectangleUpTo40ReachesItsBoxAndIsSymmetric)
{
  // For every size: the bounding box is the box (right and bottom exclusive), every row is one
  // span centred in the box, spans never shrink toward the middle row, and the pixel count is
  // within the ellipse's perimeter of its area.
  for (int kind = 0; kind < 2; ++kind)
    for (int w = 1; w <= 40; ++w)
      for (int h = 1; h <= 40; ++h) {
        const int l = -7, t = 3;
        HRGN g = kind == 0 ? CreateEllipticRgn(l, t, l + w, t + h)
                           : CreateRoundRectRgn(l, t, l + w, t + h, w / 2 + 1, h);
        SCOPED_TRACE(testing::Message() << (kind == 0 ? "ellipse " : "round rectangle ") << w << " x " << h);
        TRect box;
        GetRgnBox(g, &box);
        ASSERT_EQ(box, Rect(l, t, l + w, t + h));
        int count = 0, prevWidth = -1;
        for (int y = 0; y < h; ++y) {
          int first = -1, last = -1, n = 0;
          for (int x = 0; x < w; ++x)
            if (PtInRegion(g, l + x, t + y)) {
              first = first < 0 ? x : first;
              last = x;
              ++n;
            }
          ASSERT_GT(n, 0) << "row " << y;
          ASSERT_EQ(n, last - first + 1) << "row " << y << " is not one span";
          ASSERT_EQ(first, w - 1 - last) << "row " << y << " is not centred";
          if (y < (h + 1) / 2) {
            ASSERT_GE(n, prevWidth) << "row " << y;
            prevWidth = n;
          }
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(PtInRegion(g, l + x, t + y), PtInRegion(g, l + x, t + h - 1 - y)) << x << "," << y;
          count += n;
        }
        if (kind == 0 && w > 2 && h > 2) {
          const double area = 3.14159265358979 * w * h / 4, rim = 3.14159265358979 * (w + h) / 2;
          EXPECT_NEAR(count, area, rim);
        }
        DeleteObject(g);
      }
}

TEST(RegionShapes, LargeAndHostileSizes)
{
  // A circle of diameter 129 is 129 pixels across, like the clock's dial region.
  HRGN dial = CreateEllipticRgn(0, 0, 129, 129);
  TRect box;
  GetRgnBox(dial, &box);
  EXPECT_EQ(box, Rect(0, 0, 129, 129));
  EXPECT_TRUE(PtInRegion(dial, 0, 64));
  EXPECT_TRUE(PtInRegion(dial, 128, 64));
  EXPECT_FALSE(PtInRegion(dial, 2, 2));
  DeleteObject(dial);
  // The wipes' boxes reach far outside the frame; absurd sizes cost no memory of their size.
  HRGN wide = CreateRoundRectRgn(-3840, -5, 1000, 1085, 3840, 3840);
  EXPECT_TRUE(PtInRegion(wide, 999, 540));
  EXPECT_FALSE(PtInRegion(wide, 1000, 540));
  DeleteObject(wide);
  HRGN huge = CreateEllipticRgn(-2000000000, -2000000000, 2000000000, 2000000000);
  EXPECT_TRUE(PtInRegion(huge, 0, 0));
  DeleteObject(huge);
  HRGN flat = CreateRoundRectRgn(0, 0, 2000000000, 1, 2000000000, 2000000000);
  EXPECT_TRUE(PtInRegion(flat, 5, 0));
  DeleteObject(flat);
}

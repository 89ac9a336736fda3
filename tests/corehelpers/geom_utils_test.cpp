// Distances, rectangle tests, angles, snapping, Bezier points, folders, file sizes, GUID and
// base64 text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "imaging/core/iegeom.h"
#include "imaging/core/ieutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

TEST(Geometry, FloorAndPointDistances)
{
  EXPECT_EQ(IEFloor(2.5L), 2);
  EXPECT_EQ(IEFloor(-2.5L), -3);
  EXPECT_EQ(IEFloor(-3.0L), -3);
  EXPECT_EQ(IEFloor(1e20L), 2147483647);
  EXPECT_DOUBLE_EQ(_DistPoint2Point(0, 0, 3, 4), 5);
  // Far-apart points: the squares no longer fit 32 bits but the distance stays right.
  EXPECT_DOUBLE_EQ(_DistPoint2Point(-2000000000, 0, 2000000000, 0), 4e9);
}

TEST(Geometry, SegmentAndLineDistances)
{
  struct Case
  {
    int x, y, x1, y1, x2, y2;
    double want;
  };
  const Case cases[] = {
      {0, 0, 10, 0, 20, 0, 10},        {-5, 3, 0, 0, 10, 0, std::sqrt(34.0)},
      {5, 7, 0, 0, 10, 0, 7},          {0, 0, 50000, 0, 60000, 0, 1000000},
      {25, 0, 10, 0, 20, 0, 5},        {3, 4, 0, 0, 0, 0, 5},
      {100000, 5, 0, 0, 200000, 0, 5}, {5, 0, 0, 0, 0, 10, 5},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(_DistPoint2Seg(c.x, c.y, c.x1, c.y1, c.x2, c.y2), c.want, 1e-9)
        << c.x << "," << c.y << " to " << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
  EXPECT_NEAR(_DistPoint2Line(0, 5, -1000, 0, 1000, 0), 5, 1e-12);
  // Products beyond 32 bits (coordinates of a strongly zoomed view) stay exact.
  EXPECT_NEAR(_DistPoint2Line(0, 100, -2000000000, 0, 2000000000, 0), 100, 1e-9);
  EXPECT_NEAR(_DistPoint2Line(3, 4, 0, 0, 0, 0), 5, 1e-12); // coincident points: the point
}

TEST(Geometry, PolylineMapsPointsToTheView)
{
  TPoint pts[] = {{0, 0}, {10, 0}, {10, 10}};
  EXPECT_EQ(_DistPoint2Polyline(5, 5, pts, 1, 0, 0, 0, 0, 1, 1), 1000000);
  EXPECT_EQ(_DistPoint2Polyline(5, 5, pts, 0, 0, 0, 0, 0, 1, 1), 1000000);
  EXPECT_NEAR(_DistPoint2Polyline(5, 3, pts, 3, 0, 0, 0, 0, 1, 1), 3, 1e-12);
  // Zoom 2 and offset 100: segment (100,100)-(120,100)-(120,120).
  EXPECT_NEAR(_DistPoint2Polyline(125, 110, pts, 3, 0, 0, 100, 100, 2, 2), 5, 1e-12);
  // Mapping rounds halves to even: 0.25 x 2 = 0.5 -> 0, 0.75 x 2 = 1.5 -> 2.
  TPoint half[] = {{1, 0}, {3, 0}};
  EXPECT_NEAR(_DistPoint2Polyline(0, 0, half, 2, 0, 0, 0, 0, 0.5, 1), 0, 1e-12);
  EXPECT_NEAR(_DistPoint2Polyline(3, 0, half, 2, 0, 0, 0, 0, 0.5, 1), 1, 1e-12);
}

TEST(Geometry, SettingsDefaultsAndMMX)
{
  TIEMouseWheelParams w;
  EXPECT_EQ(w.Action, iemwZoom);
  EXPECT_EQ(w.Variation, iemwPercentage);
  EXPECT_EQ(w.Value, 8);
  EXPECT_EQ(w.ZoomPosition, iemwCenter);
  EXPECT_FALSE(w.InvertDirection);
  TIEScrollBarParams s;
  EXPECT_EQ(s.LineStep, -1);
  EXPECT_EQ(s.PageStep, -1);
  EXPECT_TRUE(s.Tracking);
#if defined(__x86_64__)
  EXPECT_TRUE(IEMMXSupported()); // every x86-64 processor has it
#endif
}

TEST(Utilities, RectangleTests)
{
  EXPECT_TRUE(_InRect(5, 5, 0, 0, 5, 5));
  EXPECT_FALSE(_InRect(5, 5, 5, 5, 0, 0));
  EXPECT_TRUE(_InRectO(5, 5, 5, 5, 0, 0));
  EXPECT_TRUE(_RectXRect(10, 10, 0, 0, 10, 10, 20, 20)); // borders touch
  EXPECT_FALSE(_RectXRect(10, 10, 0, 0, 11, 0, 20, 20));
  EXPECT_EQ(_RectPRect(0, 0, 10, 10, 2, 2, 5, 5), 2);
  EXPECT_EQ(_RectPRect(0, 0, 10, 10, 5, 5, 20, 20), 1);
  EXPECT_EQ(_RectPRect(0, 0, 10, 10, 20, 20, 30, 30), 0);
  TRect r{5, 5, 6, 6};
  IESetplim(r, 2, 9);
  EXPECT_EQ(r, (TRect{2, 5, 6, 9}));
}

TEST(Utilities, FitResample)
{
  struct Case
  {
    int sw, sh, mw, mh, w, h;
  };
  const Case cases[] = {{400, 200, 100, 100, 100, 50}, {50, 10, 100, 100, 100, 20}, {1000, 1, 10, 10, 10, 1}};
  for (const Case& c : cases) {
    int32_t w = -1, h = -1;
    IEFitResample(c.sw, c.sh, c.mw, c.mh, w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  int32_t w = 7, h = 8;
  IEFitResample(0, 10, 100, 100, w, h); // nothing to fit: untouched
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 8);
}

TEST(Utilities, AnglesAndSnapping)
{
  EXPECT_NEAR(static_cast<double>(IEArcCos(0)), M_PI / 2, 1e-15);
  EXPECT_EQ(IEArcCos(1), 0);
  EXPECT_EQ(IEArcCos(-1), 0);
  EXPECT_EQ(IEAngle(0, 0, 5, 0, 10, 0), 0); // straight on
  EXPECT_EQ(IEAngle(0, 0, 5, 0, 0, 0), 0);  // turning back
  EXPECT_EQ(IEAngle(0, 0, 0, 0, 10, 0), 0); // a zero-length leg
  EXPECT_NEAR(static_cast<double>(IEAngle(0, 0, 5, 0, 5, 5)), M_PI / 2, 1e-15);

  struct Case
  {
    int x, y, wx, wy;
  };
  const Case cases[] = {
      {5, 100, 0, 100},     {100, 5, 100, 0},     {50, 40, 50, 50},   {40, 50, 50, 50},
      {-50, -40, -40, -40}, {-40, -50, -40, -40}, {-50, 40, -50, 50}, {-40, 50, -50, 50},
      {50, -40, 50, -50},   {40, -50, 50, -50},   {0, 10, 0, 10},
  };
  for (const Case& c : cases) {
    int32_t x = c.x, y = c.y;
    _CastPolySelCC(0, 0, x, y);
    EXPECT_EQ(x, c.wx) << c.x << "," << c.y;
    EXPECT_EQ(y, c.wy) << c.x << "," << c.y;
  }
}

TEST(Utilities, BezierPointsEndAtTheLastControl)
{
  TPoint pts[4];
  IEBezier2D4Controls({0, 0}, {0, 10}, {10, 10}, {10, 0}, pts, 4);
  EXPECT_EQ(pts[3], (TPoint{10, 0}));
  EXPECT_EQ(pts[1], (TPoint{5, 8})); // t = 0.5: (5, 7.5) with 7.5 rounded to even
  EXPECT_EQ(pts[0], (TPoint{2, 6})); // t = 0.25: (1.5625, 5.625)
}

TEST(Utilities, ForceDirectories)
{
  std::string base = GetTempFolder() + "corehelpers-dirs-" + IntToStr(::getpid()) + "/";
  std::string inner = base + "outer/inner/";
  IEForceDirectories(inner);
  EXPECT_TRUE(IEDirectoryExists(base + "outer"));
  EXPECT_TRUE(IEDirectoryExists(base + "outer/inner"));
  IEForceDirectories(inner); // exists: nothing to do
  EXPECT_THROW(
      {
        try {
          IEForceDirectories("");
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "Cannot Create Directory");
          throw;
        }
      },
      Exception);
  // A bare relative name walks up to an empty parent.
  EXPECT_THROW(IEForceDirectories("corehelpers-bare-name-that-does-not-exist"), Exception);
  EXPECT_EQ(_getfilesize(base + "missing"), -1);
  EXPECT_EQ(_getfilesize(base + "outer"), -1); // a folder has no file size
  {
    TFileStream f(base + "five", fmCreate);
    f.WriteBuffer("12345", 5);
  }
  EXPECT_EQ(_getfilesize(base + "five"), 5);
  std::filesystem::remove_all(base);
}

// A 64-bit count: more than 2 GiB free is reported as it is. The figure may be up to 50 ms old
// (and other tests run beside this one), so the machine's own reading is taken with some slack.
TEST(Utilities, FreeMemoryStaysInRange)
{
  const int64_t m = IEGetFreeMemory();
  EXPECT_GT(m, 0);
  EXPECT_LE(uint64_t(m), FreeMachineMemory() + (uint64_t(1) << 30));
}

TEST(Utilities, GuidText)
{
  GUID g{0x0123ABCDu, 0x4567, 0x89EF, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}};
  std::string s = IEConvertGUIDToString(&g);
  EXPECT_EQ(s, "{0123abcd-4567-89ef-a1b2-c3d4e5f60718}");
  GUID back{};
  IEConvertStringToGUID("{0123ABCD-4567-89EF-A1B2-C3D4E5F60718}", &back);
  EXPECT_EQ(back, g);
  EXPECT_EQ(IEConvertGUIDToString(&back), s); // lower case whatever the input
  EXPECT_THROW(IEConvertStringToGUID("{0123ABCD-4567}", &back), EConvertError);
  EXPECT_THROW(IEConvertStringToGUID("{0123ABCG-4567-89EF-A1B2-C3D4E5F60718}", &back), EConvertError);
}

TEST(Utilities, Base64Lines)
{
  struct Case
  {
    const char* in;
    int line;
    const char* out;
  };
  const Case cases[] = {
      {"abc", 76, "YWJj\n"},
      {"", 76, ""},
      {"a", 76, "YQ==\n"},
      {"ab", 76, "YWI=\n"},
      {"abcdefghi", 8, "YWJjZGVm\nZ2hp\n"},
      {"abcdef", 8, "YWJjZGVm\n"},
      {"abcdef", 2, "YWJj\nZGVm\n"}, // under one group per line: a line per group
  };
  for (const Case& c : cases) {
    TMemoryStream m;
    m.WriteBuffer(c.in, static_cast<int64_t>(std::strlen(c.in)));
    m.SetPosition(0);
    std::ostringstream out;
    IEencode64(&m, out, c.line);
    EXPECT_EQ(out.str(), c.out) << c.in << " / " << c.line;
  }
  // Starts at the stream's position; long input crosses the read blocks unchanged.
  TMemoryStream m;
  std::string big(20000, 'x');
  m.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  m.SetPosition(2);
  std::ostringstream out;
  IEencode64(&m, out, 76);
  std::string text = out.str();
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(lines, (19998 / 3 + 18) / 19);
  EXPECT_EQ(text.substr(0, 8), "eHh4eHh4");
}

// Skew and orientation of synthetic pages, image comparison and pattern search.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ierotate.h"
#include "imaging/proc/iecompare.h"
#include "imaging/proc/ieskew.h"
#include "imaging/proc/vavevodproc.h"
#include "tests/proc/procfixture.h"

namespace {

// A white ie1g page with lines of black "words" every 28 rows, turned by Angle degrees
// (counter-clockwise as displayed) about its centre by exact inverse mapping.
std::unique_ptr<TIEBitmap> Page(int w, int h, double Angle)
{
  TIEBitmap upright(w, h, ie1g);
  upright.Fill(1);
  std::mt19937 rng(42);
  for (int top = 60; top + 10 < h - 60; top += 28) {
    int x = 60;
    while (x < w - 100) {
      int len = 12 + int(rng() % 40);
      for (int y = top; y < top + 10; ++y)
        for (int i = x; i < x + len; ++i)
          upright.SetPixels_ie1g(i, y, false);
      x += len + 8 + int(rng() % 10);
    }
  }
  auto b = std::make_unique<TIEBitmap>(w, h, ie1g);
  double t = Angle * M_PI / 180, c = std::cos(t), s = std::sin(t), cx = w / 2.0, cy = h / 2.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int u = int(std::lround(cx + (x - cx) * c - (y - cy) * s));
      int v = int(std::lround(cy + (x - cx) * s + (y - cy) * c));
      b->SetPixels_ie1g(x, y, u < 0 || v < 0 || u >= w || v >= h || upright.GetPixels_ie1g(u, v));
    }
  return b;
}

} // namespace

TEST(GeomSkew, FindsTheKnownAngle)
{
  // The answer is the turn that straightens the page.
  for (double a : {0.0, 3.7, -6.2}) {
    auto page = Page(700, 900, a);
    TSnapshot before = Snap(*page);
    auto p = ProcOn(*page);
    // Edge detection makes the words' top and bottom edges thin lines: the vote then has one
    // sharp peak, where the filled bands of words tie over a spread of angles.
    double skew = p->SkewDetection(0, 20, 0.1, true);
    EXPECT_NEAR(skew, -a, 0.1) << a;
    EXPECT_TRUE(Snap(*page) == before) << "measuring changes nothing";
    EXPECT_EQ(p->GetUndoCount(), 0);
    // Resampled and edge-detected, and as a colour page.
    EXPECT_NEAR(p->SkewDetection(350, 20, 0.1, true), -a, 0.3) << a;
    TIEBitmap colour;
    colour.Assign(page.get());
    colour.SetPixelFormat(ie24RGB);
    EXPECT_NEAR(_IESkewDetection(&colour, 350, 20, 0.2, false, nullptr, nullptr), -a, 0.5) << a;
    // The fine search from the coarse answer, and from nothing.
    EXPECT_NEAR(p->SkewDetectionFine(skew, 0.1, 1, false), -a, 0.2) << a;
    EXPECT_NEAR(p->SkewDetectionFine(0, 0.5, 16, false), -a, 0.5) << a;
  }
}

TEST(GeomSkew, RefusalsAndBlankPages)
{
  auto page = Page(300, 300, 2);
  TProgressRec r;
  for (double precision : {0.05, 1.5, double(NAN)})
    EXPECT_EQ(_iehough(page.get(), r, 20, precision), 0) << precision;
  EXPECT_EQ(_iehough(page.get(), r, 200, 0.1), 0);
  EXPECT_EQ(_iehough(page.get(), r, -1, 0.1), 0);
  TIEBitmap gray(50, 50, ie8g);
  EXPECT_EQ(_iehough(&gray, r, 20, 0.1), 0);
  // A blank page has no skew to correct (not the edge of the range).
  TIEBitmap blank(200, 100, ie1g);
  blank.Fill(1);
  EXPECT_EQ(_iehough(&blank, r, 20, 0.1), 0);
  EXPECT_EQ(ProcOn(blank)->SkewDetection(0, 20, 0.1, false), 0);
  // A step above half the range tries only the start angle; a step of 0 does not loop.
  EXPECT_EQ(_IESkewDetectionFine(page.get(), 1.5, 6, 10, false), 1.5);
  EXPECT_EQ(_IESkewDetectionFine(page.get(), 1.5, 0, 10, false), 1.5);
  EXPECT_EQ(_IESkewDetectionFine(page.get(), 1.5, -1, 10, false), 1.5);
}

TEST(GeomSkew, Orientation)
{
  auto page = Page(400, 500, 0);
  EXPECT_EQ(ProcOn(*page)->CalcOrientation(), 0);
  TProgressRec r;
  _rotate1bitEx(page.get(), 90, 1, r);
  EXPECT_EQ(ProcOn(*page)->CalcOrientation(), 90);
  TIEBitmap none;
  TVavevOdProc p(nullptr);
  EXPECT_EQ(p.CalcOrientation(), 0);
}

TEST(GeomCompare, StatisticsAndSimilarity)
{
  TIEBitmap a(16, 8, ie24RGB), b(16, 8, ie24RGB);
  FillRandom(a, 1, false);
  b.Assign(&a);
  auto p = ProcOn(a);
  double s[10];
  EXPECT_TRUE(p->ComputeImageEquality(&b, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9]));
  for (double v : s)
    EXPECT_EQ(v, 0); // PSNR 0 for identical images, every error 0
  EXPECT_EQ(p->CompareWith(&b), 1.0);
  // B darker than A by 10 in red only.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      TRGB c = a.GetPixels_ie24RGB(x, y);
      c.r = uint8_t(std::max(0, c.r - 10));
      b.SetPixels_ie24RGB(x, y, c);
    }
  EXPECT_FALSE(p->ComputeImageEquality(&b, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9]));
  EXPECT_EQ(s[6], 0);  // PAE min: blue and green
  EXPECT_EQ(s[7], 10); // PAE max: red (a red byte below 10 differs by less)
  EXPECT_EQ(s[0], 0);
  EXPECT_GT(s[1], 20);
  // Sizes or formats apart: false without computing.
  TIEBitmap small(4, 4, ie24RGB), gray(16, 8, ie8g);
  EXPECT_FALSE(p->ComputeImageEquality(&small, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9]));
  EXPECT_FALSE(p->ComputeImageEquality(&gray, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9]));
  EXPECT_FALSE(p->ComputeImageEquality(nullptr, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9]));

  // Different sizes compare the common top-left area; the map holds the gray differences.
  TIEBitmap big(20, 10, ie24RGB);
  big.Fill(0);
  a.CopyRectTo(&big, 0, 0, 0, 0, 16, 8);
  TIEBitmap map;
  map.Allocate(1, 1, ie1g); // too short for a byte a pixel: made 8-bit
  EXPECT_EQ(IECompareImages(&a, &big, &map), 1.0);
  EXPECT_EQ(map.GetPixelFormat(), ie8g);
  EXPECT_EQ(map.GetWidth(), 16);
  EXPECT_EQ(map.GetPixels_ie8(3, 3), 0);
  TIEBitmap white(16, 8, ie24RGB), black(16, 8, ie24RGB);
  white.Fill(0xFFFFFF);
  black.Fill(0);
  EXPECT_EQ(IECompareImages(&white, &black, nullptr), 0.0);
  EXPECT_EQ(IECompareImages(&white, &gray, nullptr), 0.0);
  TIEBitmap empty;
  EXPECT_EQ(IECompareImages(&white, &empty, nullptr), 0.0);
}

TEST(GeomCompare, PatternSearchFindsThePastedPatch)
{
  TIEBitmap scene(120, 90, ie24RGB);
  FillRandom(scene, 9, false);
  TIEBitmap patch(20, 14, ie24RGB);
  FillRandom(patch, 10, false);
  patch.CopyRectTo(&scene, 0, 0, 37, 51, 20, 14);
  TRect r;
  ASSERT_TRUE(IEPatternSearch(&scene, &patch, r, 0.95, 0));
  EXPECT_EQ(r.Left, 37);
  EXPECT_EQ(r.Top, 51);
  EXPECT_EQ(r.Right, 57);
  EXPECT_EQ(r.Bottom, 65);
  // The match is outlined in red on the image.
  EXPECT_EQ(scene.GetPixels_ie24RGB(37, 51), CreateRGB(255, 0, 0));
  EXPECT_EQ(scene.GetPixels_ie24RGB(56, 64), CreateRGB(255, 0, 0));

  // Exact matches only with similarity 1; growth steps beyond the room still end.
  TIEBitmap scene2(80, 60, ie8g);
  FillRandom(scene2, 3, false);
  TIEBitmap pat8(10, 10, ie8g);
  scene2.CopyRectTo(&pat8, 30, 20, 0, 0, 10, 10);
  ASSERT_TRUE(IEPatternSearch(&scene2, &pat8, r, 1.0, 1000));
  EXPECT_EQ(r.Left, 30);
  EXPECT_EQ(r.Top, 20);
  // Nothing found: false, an empty rectangle, nothing drawn.
  TIEBitmap scene3(40, 40, ie24RGB), other(8, 8, ie24RGB);
  scene3.Fill(0);
  other.Fill(0xFFFFFF);
  TSnapshot before = Snap(scene3);
  EXPECT_FALSE(IEPatternSearch(&scene3, &other, r, 0.9, 3));
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_TRUE(Snap(scene3) == before);
  // A pattern as large as the image finds nothing.
  TIEBitmap same;
  same.Assign(&scene3);
  EXPECT_FALSE(IEPatternSearch(&scene3, &same, r, 0.5, 0));
  EXPECT_FALSE(IEPatternSearch(&scene3, nullptr, r, 0.5, 0));
}

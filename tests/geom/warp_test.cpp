// Lens, wave, radial stretch, bump mapping and the field-morphing warp.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/proc/iewarp.h"
#include "imaging/proc/vavevodproc.h"
#include "tests/proc/procfixture.h"

namespace {

// A 24-bit image whose pixel (x, y) encodes its own position: red x, green y, blue x ^ y.
std::unique_ptr<TIEBitmap> Coordinates(int w, int h)
{
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x), uint8_t(y), uint8_t(x ^ y)));
  return b;
}

} // namespace

TEST(GeomWarp, LensRefractsInsideTheEllipseOnly)
{
  auto b = Coordinates(60, 40);
  TSnapshot orig = Snap(*b);
  auto p = ProcOn(*b);
  p->Lens(30, 20, 40, 30, 1.0); // no refraction
  EXPECT_TRUE(Snap(*b) == orig);
  EXPECT_EQ(p->GetUndoCaptions(0), "Lens");
  p->Lens(30, 20, 0, 30, 2.0); // no width: nothing, and no division by zero
  p->Lens(0, 0, 1, 1, 2.0);
  EXPECT_TRUE(Snap(*b) == orig);
  p->Lens(30, 20, 40, 30, 2.5);
  // The centre magnifies (it comes from near the centre), the corners of the box and
  // everything outside it stay.
  TRGB c = b->GetPixels_ie24RGB(30, 20);
  EXPECT_NEAR(c.r, 30, 1);
  EXPECT_NEAR(c.g, 20, 1);
  EXPECT_NE(b->GetPixels_ie24RGB(22, 20), CreateRGB(22, 20, 22 ^ 20));
  EXPECT_EQ(b->GetPixels_ie24RGB(10, 5), CreateRGB(10, 5, 10 ^ 5));
  EXPECT_EQ(b->GetPixels_ie24RGB(55, 38), CreateRGB(55, 38, 55 ^ 38));
  // A lens reaching past the edges is cut to the image.
  p->Lens(2, 2, 50, 50, 3);
  p->Lens(58, 38, 50, 50, 3);
}

TEST(GeomWarp, WaveAndRadialStretch)
{
  auto b = Coordinates(41, 31);
  TSnapshot orig = Snap(*b);
  auto p = ProcOn(*b);
  p->Wave(0, 10, 0, false);
  EXPECT_TRUE(Snap(*b) == orig);
  EXPECT_EQ(p->GetUndoCaptions(0), "Wave") << "the bracket still records the entry";
  p->Wave(3, 0, 0, true);
  EXPECT_TRUE(Snap(*b) == orig);
  p->Wave(3, 8, 30, false);
  EXPECT_FALSE(Snap(*b) == orig);
  p->Undo();

  p->RadialStretch(0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1);
  EXPECT_TRUE(Snap(*b) == orig);
  // D 0.9: each pixel comes from nearer the centre, so the content grows outwards.
  p->RadialStretch(0, 0, 0, 0.9, 0, 0, 0, 0.9, 0, 0, 0, 0.9);
  TRGB edge = b->GetPixels_ie24RGB(40, 15); // dx 20 -> source dx 18
  EXPECT_EQ(edge.r, 38);
  EXPECT_EQ(b->GetPixels_ie24RGB(20, 15), CreateRGB(20, 15, 20 ^ 15));
  // Channels are separate: only red moved outwards.
  p->Undo();
  p->RadialStretch(0, 0, 0, 0.5, 0, 0, 0, 1, 0, 0, 0, 1);
  TRGB m = b->GetPixels_ie24RGB(40, 15);
  EXPECT_EQ(m.r, 30);
  EXPECT_EQ(m.g, 15);
  // Coefficients far out of range send every source outside: black, no overflow.
  p->RadialStretch(1e300, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1);
}

TEST(GeomWarp, BumpMapping)
{
  auto b = Coordinates(20, 20);
  TSnapshot orig = Snap(*b);
  auto p = ProcOn(*b);
  p->BumpMapping(10, 10, 20, 20, 100, TRGB{255, 255, 255});
  EXPECT_TRUE(Snap(*b) == orig);
  p->BumpMapping(10, 10, 0, 20, 0, TRGB{255, 255, 255});
  EXPECT_TRUE(Snap(*b) == orig);
  // Level 0 on a flat image: pure light, brightest under the light and falling off.
  TIEBitmap flat(40, 40, ie24RGB);
  flat.Fill(0x808080);
  auto q = ProcOn(flat);
  q->BumpMapping(20, 20, 40, 40, 0, TRGB{0, 0, 255});
  TRGB centre = flat.GetPixels_ie24RGB(20, 20), corner = flat.GetPixels_ie24RGB(0, 0);
  EXPECT_EQ(centre.r, 255);
  EXPECT_EQ(centre.g, 0);
  EXPECT_EQ(centre.b, 0);
  EXPECT_LT(corner.r, centre.r);
}

TEST(GeomWarp, FieldWarp)
{
  auto src = Coordinates(30, 20);
  std::vector<std::unique_ptr<TIEBitmap>> frames;
  TIELine same[2] = {{5, 5, 20, 5}, {5, 15, 5, 3}};
  IEFields_warp(src.get(), same, same, 2, 4, frames);
  ASSERT_EQ(frames.size(), 3u);
  for (auto& f : frames)
    EXPECT_TRUE(Snap(*f) == Snap(*src));
  frames.clear();
  IEFields_warp(src.get(), same, same, 2, 1, frames);
  EXPECT_TRUE(frames.empty());
  // One line moved by (6, 4): the middle frame (t 0.5) is the source shifted by (3, 2), the
  // edges repeating where the sample leaves the image.
  TIELine from[1] = {{5, 5, 20, 5}}, to[1] = {{11, 9, 26, 9}};
  IEFields_warp(src.get(), from, to, 1, 2, frames);
  ASSERT_EQ(frames.size(), 1u);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      TRGB c = frames[0]->GetPixels_ie24RGB(x, y);
      ASSERT_EQ(c.r, std::max(x - 3, 0)) << x << "," << y;
      ASSERT_EQ(c.g, std::max(y - 2, 0));
    }
  // Any number of pairs, zero-length lines among them.
  frames.clear();
  std::vector<TIELine> many(150, TIELine{3, 3, 3, 3});
  many[7] = TIELine{1, 1, 10, 1};
  IEFields_warp(src.get(), many.data(), many.data(), 150, 2, frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(Snap(*frames[0]) == Snap(*src));
}

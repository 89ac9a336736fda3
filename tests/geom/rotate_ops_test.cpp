// Rotation through the processing component: exact quarter turns of every pixel format with
// the alpha channel, the engine choice, undo, the shear sizes, and the quality engine checked
// against ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieqrotate.h"
#include "imaging/formats/ieexif.h"
#include "imaging/proc/ierotation.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "tests/core/tempdir.h"
#include "tests/proc/procfixture.h"
#include "tests/support/magick.h"

namespace {

// The bytes of pixel (x, y) (1-bit: 0 or 1).
std::vector<uint8_t> PixelBytes(TIEBitmap& b, int x, int y)
{
  if (b.GetPixelFormat() == ie1g) return {uint8_t(b.GetPixels_ie1g(x, y))};
  int n = b.GetBitCount() / 8;
  auto* r = static_cast<uint8_t*>(b.GetScanLine(y)) + size_t(x) * n;
  return std::vector<uint8_t>(r, r + n);
}

TVavevOdProc* MakeProc(TIEBitmap& b)
{
  auto* p = new TVavevOdProc(nullptr);
  p->SetUndoLocation(ieMemory);
  p->SetAttachedIEBitmap(&b);
  return p;
}

} // namespace

TEST(GeomRotate, QuarterTurnsAreExactInEveryFormat)
{
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab};
  // (source x, y) that lands at destination (i, j) of a W x H source turned by the angle.
  struct Turn
  {
    double angle;
    bool swap;
  } turns[] = {{90, true}, {180, false}, {270, true}, {-90, true}, {-450, true}};
  for (TIEPixelFormat f : formats)
    for (const Turn& t : turns) {
      TIEBitmap b(13, 5, f);
      FillRandom(b, 7 + f, true);
      TIEBitmap orig;
      orig.Assign(&b);
      std::unique_ptr<TVavevOdProc> p(MakeProc(b));
      p->Rotate(t.angle, true, ierBicubic, -1);
      ASSERT_EQ(b.GetWidth(), t.swap ? 5 : 13) << int(f) << " " << t.angle;
      ASSERT_EQ(b.GetHeight(), t.swap ? 13 : 5);
      ASSERT_EQ(b.GetPixelFormat(), f);
      ASSERT_TRUE(b.GetHasAlphaChannel());
      ASSERT_EQ(b.GetAlphaChannel()->GetWidth(), b.GetWidth());
      int q = ((int(std::lround(t.angle)) / 90) % 4 + 4) % 4; // counter-clockwise quarters
      for (int j = 0; j < b.GetHeight(); ++j)
        for (int i = 0; i < b.GetWidth(); ++i) {
          int sx = i, sy = j;
          if (q == 1) { // destination row W-1-x, column y = source (x, y)
            sx = 12 - j;
            sy = i;
          } else if (q == 2) {
            sx = 12 - i;
            sy = 4 - j;
          } else if (q == 3) {
            sx = j;
            sy = 4 - i;
          }
          ASSERT_EQ(PixelBytes(b, i, j), PixelBytes(orig, sx, sy))
              << int(f) << " " << t.angle << " " << i << "," << j;
          ASSERT_EQ(b.GetAlpha(i, j), orig.GetAlpha(sx, sy));
        }
      EXPECT_EQ(p->GetUndoCaptions(0).rfind("Rotate ", 0), 0u);
      p->Undo();
      EXPECT_TRUE(Snap(b) == Snap(orig)) << int(f);
    }
}

TEST(GeomRotate, AngleZeroAndThousandthsDoNothing)
{
  TIEBitmap b(6, 4, ie24RGB);
  FillRandom(b, 3, false);
  TSnapshot before = Snap(b);
  std::unique_ptr<TVavevOdProc> p(MakeProc(b));
  int finished = 0;
  p->OnFinishWork = [&](TObject*) { ++finished; };
  p->Rotate(0);
  EXPECT_EQ(p->GetUndoCount(), 0);
  EXPECT_EQ(finished, 0);
  p->Rotate(360.0004, false); // cut to 360.000, which is no turn at all
  EXPECT_TRUE(Snap(b) == before);
  EXPECT_EQ(finished, 1);
  EXPECT_THROW(p->Rotate(NAN), EInvalidOperation);
}

TEST(GeomRotate, ShearSizesAndEngineChoice)
{
  // The shear engine's sizes for 30 degrees of 100 x 50: W1 114, V 7, Hfull 108, U 14.
  TIEBitmap b(100, 50, ie24RGB);
  b.Fill(0x00FFFFFF);
  _RotateEx(&b, 30, true, TRGB{0, 0, 0}, nullptr, nullptr);
  EXPECT_EQ(b.GetWidth(), 112);
  EXPECT_EQ(b.GetHeight(), 94);

  // The component: bilinear and bicubic at 10 degrees take the quality engine (framed size),
  // ierFast and right angles the shear engine.
  struct Case
  {
    TIEAntialiasMode mode;
    double angle;
    int w, h;
  } cases[] = {{ierFast, 10, 108, 67},
               {ierBilinear, 10, 107, 66},
               {ierBicubic, 10, 107, 66},
               {ierBicubic, 90, 50, 100}};
  for (const Case& c : cases) {
    TIEBitmap x(100, 50, ie24RGB);
    x.Fill(0x00FFFFFF);
    x.GetAlphaChannel(); // an opaque alpha channel turns along with the image
    std::unique_ptr<TVavevOdProc> p(MakeProc(x));
    p->SetAutoUndo(false);
    p->Rotate(c.angle, true, c.mode, 0);
    EXPECT_EQ(x.GetWidth(), c.w) << int(c.mode) << " " << c.angle;
    EXPECT_EQ(x.GetHeight(), c.h);
    EXPECT_EQ(x.GetAlphaChannel()->GetWidth(), c.w);
    EXPECT_EQ(x.GetAlphaChannel()->GetHeight(), c.h);
    if (c.angle == 10) {
      EXPECT_EQ(x.GetAlpha(0, 0), 0) << "new corners are transparent";
      EXPECT_EQ(x.GetAlpha(c.w / 2, c.h / 2), 255);
      EXPECT_EQ(x.GetPixels_ie24RGB(0, 0), (TRGB{0, 0, 0}));
      EXPECT_EQ(x.GetPixels_ie24RGB(c.w / 2, c.h / 2), (TRGB{255, 255, 255}));
    }
  }
}

TEST(GeomRotate, EveryFormatTurnsByAnyAngleSafely)
{
  // The shear engine takes 1, 8 and 24 bits; the others turn in their own format.
  for (TIEPixelFormat f : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab})
    for (bool aa : {false, true})
      for (TIEAntialiasMode m : {ierFast, ierBilinear, ierBicubic}) {
        TIEBitmap b(17, 9, f);
        FillRandom(b, 11, true);
        std::unique_ptr<TVavevOdProc> p(MakeProc(b));
        p->Rotate(-33.3, aa, m, -1);
        EXPECT_EQ(b.GetPixelFormat(), f);
        EXPECT_GT(b.GetWidth(), 17);
        EXPECT_GT(b.GetHeight(), 9);
        EXPECT_EQ(b.GetAlphaChannel()->GetWidth(), b.GetWidth());
        EXPECT_EQ(b.GetAlphaChannel()->GetHeight(), b.GetHeight());
      }
  // A uniform 16-bit image keeps its value inside after a bilinear turn.
  TIEBitmap g(40, 30, ie16g);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      g.SetPixels_ie16g(x, y, 40000);
  IERotateAnyFormat(&g, 20, 0, ierBilinear, nullptr, nullptr);
  EXPECT_EQ(g.GetPixels_ie16g(g.GetWidth() / 2, g.GetHeight() / 2), 40000);
  EXPECT_EQ(g.GetPixels_ie16g(0, 0), 0);
}

TEST(GeomRotate, BicubicKeepsUniformAreas)
{
  TIEBitmap b(30, 20, ie8g);
  b.Fill(77);
  _IEQRotate8(&b, 17, 0, ierBicubic);
  EXPECT_EQ(b.GetPixels_ie8(b.GetWidth() / 2, b.GetHeight() / 2), 77);
}

TEST(GeomRotate, ExifOrientationTurnsThroughQuarterTurns)
{
  // 2 x 1 (A, B): 5 gives A above B, 7 gives B above A; 6 and 8 turn a 3 x 2 image upright.
  for (int o : {5, 7}) {
    TIEBitmap b(2, 1, ie24RGB);
    b.SetPixels_ie24RGB(0, 0, TRGB{1, 1, 1});
    b.SetPixels_ie24RGB(1, 0, TRGB{2, 2, 2});
    IEAdjustEXIFOrientation(&b, o);
    ASSERT_EQ(b.GetWidth(), 1);
    ASSERT_EQ(b.GetHeight(), 2);
    EXPECT_EQ(b.GetPixels_ie24RGB(0, 0).r, o == 5 ? 1 : 2);
  }
  TIEBitmap c(3, 2, ie8g);
  for (int i = 0; i < 6; ++i)
    c.SetPixels_ie8(i % 3, i / 3, uint8_t(i));
  IEAdjustEXIFOrientation(&c, 6); // a quarter turn clockwise: bottom-left comes to the top-left
  ASSERT_EQ(c.GetWidth(), 2);
  EXPECT_EQ(c.GetPixels_ie8(0, 0), 3);
  EXPECT_EQ(c.GetPixels_ie8(1, 0), 0);
  IEAdjustEXIFOrientation(&c, 8);
  EXPECT_EQ(c.GetPixels_ie8(0, 0), 0);
  EXPECT_EQ(c.GetPixels_ie8(2, 1), 5);
}

// Our rotations against `convert -background black -rotate 13` (a three-shear rotation) and
// against `+distort SRT` with the matching interpolation, compared on the common centred area
// (the engines size their canvases differently by a pixel or two, and the distort's grid sits
// a fraction of a pixel off ours, which shows on the hard edges).
TEST(GeomRotate, AgreesWithImageMagick)
{
  TPrivateTempDir tmp;
  auto src = PhotoLike(240, 180);
  std::string in = tmp.Path + "in.ppm";
  WritePPM(src.get(), in);
  struct Case
  {
    const char* im;
    int engine; // 0 shear with antialias, 1 bilinear, 2 bicubic
    double mean;
    int p99;
  } cases[] = {
      {"-background black -rotate -13", 0, 1.5, 30},
      {"-background black -virtual-pixel background -interpolate bilinear +distort SRT -13", 1, 1.5, 35},
      {"-background black -virtual-pixel background -interpolate catrom +distort SRT -13", 2, 1.5, 40},
  };
  for (const Case& c : cases) {
    std::string out = tmp.Path + "out.ppm";
    std::ostringstream cmd;
    cmd << kConvert << " " << in << " " << c.im << " " << out;
    ASSERT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
    int tw = 0, th = 0;
    std::vector<uint8_t> theirs = ReadPPM(out, tw, th);
    ASSERT_FALSE(theirs.empty());
    TIEBitmap ours;
    ours.Assign(src.get());
    if (c.engine == 0)
      _RotateEx(&ours, 13, true, TRGB{0, 0, 0}, nullptr, nullptr);
    else
      _IEQRotate(&ours, 13, 0, c.engine == 1 ? ierBilinear : ierBicubic, nullptr, nullptr);
    // The centred area, 80 % of the smaller canvas; the canvases' centres may differ by a
    // pixel, so the best of the offsets within one pixel counts.
    int w = std::min(ours.GetWidth(), tw) * 8 / 10, h = std::min(ours.GetHeight(), th) * 8 / 10;
    Diff d;
    d.Mean = 1e9;
    for (int sy = -1; sy <= 1; ++sy)
      for (int sx = -1; sx <= 1; ++sx) {
        int ox = (ours.GetWidth() - w) / 2 + sx, oy = (ours.GetHeight() - h) / 2 + sy;
        int tx = (tw - w) / 2, ty = (th - h) / 2;
        TIEBitmap a(w, h, ie24RGB);
        std::vector<uint8_t> b(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            a.SetPixels_ie24RGB(x, y, ours.GetPixels_ie24RGB(ox + x, oy + y));
            std::memcpy(&b[(size_t(y) * w + x) * 3], &theirs[(size_t(ty + y) * tw + tx + x) * 3], 3);
          }
        Diff e = Compare(&a, b);
        if (e.Mean < d.Mean) d = e;
      }
    std::printf("%s: ours %dx%d theirs %dx%d mean %.3f p99 %d max %d\n", c.im, ours.GetWidth(),
                ours.GetHeight(), tw, th, d.Mean, d.P99, d.Max);
    EXPECT_LE(d.Mean, c.mean) << c.im;
    EXPECT_LE(d.P99, c.p99) << c.im;
  }
}

// Hashes of the bicubic rotation's bytes taken before its inner loop was vectorised: noise (so
// every tap weight counts) at angles that put many samples on the image's edges, a colour
// background, 24-bit and gray, sizes from one row up.
TEST(GeomRotate, BicubicResultsAreUnchanged)
{
  auto hash = [](TIEBitmap& b) {
    uint64_t h = 1469598103934665603ull;
    const int n = b.GetWidth() * b.GetBitCount() / 8;
    for (int y = 0; y < b.GetHeight(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanLine(y));
      for (int x = 0; x < n; ++x)
        h = (h ^ row[x]) * 1099511628211ull;
    }
    return h;
  };
  struct Case
  {
    int w, h;
    TIEPixelFormat f;
    double angle;
    uint64_t want;
  } cases[] = {
      {97, 61, ie24RGB, 13, 9757463840419896857ull},    {97, 61, ie24RGB, -17.5, 5982923819593707926ull},
      {64, 64, ie24RGB, 100.3, 2804238360419473479ull}, {301, 7, ie24RGB, 3.25, 3699820826251398972ull},
      {5, 1, ie24RGB, 30, 11919705872463408470ull},     {97, 61, ie8g, 13, 5689516958469988465ull},
  };
  for (const Case& c : cases) {
    TIEBitmap b(c.w, c.h, c.f);
    uint32_t seed = 7;
    for (int y = 0; y < c.h; ++y) {
      auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
      for (int x = 0; x < c.w * b.GetBitCount() / 8; ++x)
        row[x] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    }
    _IEQRotate(&b, c.angle, 0x3060C0, ierBicubic, nullptr, nullptr);
    EXPECT_EQ(hash(b), c.want) << c.w << "x" << c.h << " format " << int(c.f) << " angle " << c.angle
                               << " -> " << b.GetWidth() << "x" << b.GetHeight();
  }
}

// Colour and tone operations against ImageMagick on a photo-like image, where both compute the
// same formula (tolerances in 8-bit levels, from the two roundings each side makes):
//   GammaCorrect 2.2         -gamma 2.2                       at most 1
//   HistEqualize low, high   -level black%,white%             at most 2 (our two tables round twice)
//   High Pass 1 (3x3)        -convolve, edges repeated        equal wherever the sum is not negative
//                                                              (ImageMagick clamps it to 0, we take |sum|)
//   Contrast3 +25, pivot 128 -brightness-contrast 0xC, slope C at most 1 (pivot 127.5 there,
//                                                              truncation here)
//   brightness +20, gray     -modulate 120,100,100            at most 1 (x 307/256 - 51/256 here)
//   HSLvar saturation -100   -modulate 100,0,100              at most 1 (both the HSL lightness)
//   HistAutoEqualize, gray   -equalize                        mean 3, 99 % within 10 (the
//                                                              neighbourhood decides ties here)
// and the histogram against `-format %c histogram:info:-`: every channel count, the number of
// colours and the dominant colour equal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "imaging/proc/ieadjust.h"
#include "imaging/proc/iefilter3x3.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/ietone.h"
#include "tests/core/tempdir.h"
#include "tests/proc/procfixture.h"
#include "tests/support/magick.h"

namespace {

// Runs convert on our image with the options; the result as RGB triples.
std::vector<uint8_t> Magick(TIEBitmap* b, const std::string& options, const TPrivateTempDir& dir)
{
  const std::string in = dir.Path + "in.ppm", out = dir.Path + "out.ppm";
  WritePPM(b, in);
  const std::string cmd = std::string(kConvert) + " " + in + " " + options + " -depth 8 " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  int w = 0, h = 0;
  std::vector<uint8_t> px = ReadPPM(out, w, h);
  EXPECT_TRUE(w == b->GetWidth() && h == b->GetHeight()) << cmd;
  return px;
}

void MakeGray(TIEBitmap* b)
{
  for (int y = 0; y < b->GetHeight(); ++y)
    for (int x = 0; x < b->GetWidth(); ++x) {
      TRGB c = b->GetPixels_ie24RGB(x, y);
      uint8_t g = uint8_t((c.r + c.g + c.b) / 3);
      b->SetPixels_ie24RGB(x, y, TRGB{g, g, g});
    }
}

std::string Pct(double v)
{
  std::ostringstream s;
  s.precision(10);
  s << v << "%";
  return s.str();
}

} // namespace

class MagickTone : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(TestProgramOnPath(kConvert)) << "ImageMagick is installed by scripts/deps";
  }
  TPrivateTempDir Dir;
};

TEST_F(MagickTone, PointOperationsWithTheSameFormula)
{
  struct
  {
    const char* what;
    bool gray;
    std::function<void(TIEBitmap*)> ours;
    std::string theirs;
    int tolerance;
  } cases[] = {
      {"gamma", false,
       [](TIEBitmap* b) {
         _IEGammaCorrect(b, {iecRed, iecGreen, iecBlue}, nullptr, nullptr, 2.2);
       },
       "-gamma 2.2", 1},
      {"levels", false,
       [](TIEBitmap* b) {
         _HistEqualize(b, TRGB{30, 30, 30}, TRGB{200, 200, 200}, 0, 0, kAll, kAll, nullptr, nullptr);
       },
       "-level " + Pct(30 / 2.55) + "," + Pct((30 + 200 * 225 / 255.0) / 2.55), 2},
      {"contrast", false, [](TIEBitmap* b) { IEContrast3(b, 25, 28, true, true, true, nullptr, nullptr); },
       "-brightness-contrast 0x" + std::to_string((4 * std::atan(1.5) / M_PI - 1) * 100), 1},
      {"brightness", true,
       [](TIEBitmap* b) { IEAdjustBrightnessContrastSaturation(b, 307, 0, 256, nullptr, nullptr); },
       "-modulate 120,100,100", 1},
      {"desaturation", false,
       [](TIEBitmap* b) { _HSLvar(b, 0, -100, 0, 0, 0, kAll, kAll, nullptr, nullptr); },
       "-modulate 100,0,100", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto img = PhotoLike(320, 200);
    if (c.gray) MakeGray(img.get());
    std::vector<uint8_t> theirs = Magick(img.get(), c.theirs, Dir);
    ASSERT_FALSE(theirs.empty());
    c.ours(img.get());
    Diff d = Compare(img.get(), theirs);
    EXPECT_LE(d.Max, c.tolerance) << "mean " << d.Mean;
  }
}

TEST_F(MagickTone, SharpenAgreesWhereverTheSumIsNotNegative)
{
  auto img = PhotoLike(320, 200);
  std::vector<uint8_t> theirs =
      Magick(img.get(), "-define convolve:scale=1 -morphology Convolve '3x3: 0,-1,0 -1,5,-1 0,-1,0'", Dir);
  ASSERT_FALSE(theirs.empty());
  TProgressRec r;
  _ApplyFilter(img.get(), *IEGetFilter(4), 0, 0, kAll, kAll, r);
  int equal = 0, clampedThere = 0, other = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      TRGB c = img->GetPixels_ie24RGB(x, y);
      const uint8_t ours[3] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k) {
        const uint8_t t = theirs[(size_t(y) * 320 + size_t(x)) * 3 + size_t(k)];
        if (t == ours[k])
          ++equal;
        else if (t == 0)
          ++clampedThere;
        else
          ++other;
      }
    }
  EXPECT_EQ(other, 0);
  EXPECT_GT(equal, 320 * 200 * 3 * 9 / 10);
}

TEST_F(MagickTone, EqualisationOfAGrayImage)
{
  auto img = PhotoLike(320, 200);
  MakeGray(img.get());
  std::vector<uint8_t> theirs = Magick(img.get(), "-equalize", Dir);
  ASSERT_FALSE(theirs.empty());
  _HistAutoEqualize(img.get(), 0, 0, kAll, kAll, nullptr, nullptr);
  Diff d = Compare(img.get(), theirs);
  EXPECT_LE(d.Mean, 3) << "p99 " << d.P99 << " max " << d.Max;
  EXPECT_LE(d.P99, 10) << "mean " << d.Mean << " max " << d.Max;
}

TEST_F(MagickTone, HistogramCountsAreImageMagicksColourCounts)
{
  auto img = PhotoLike(200, 150);
  const std::string in = Dir.Path + "h.ppm", out = Dir.Path + "h.txt";
  WritePPM(img.get(), in);
  const std::string cmd = std::string(kConvert) + " " + in + " -format %c histogram:info:" + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Lines "   count: (  r,  g,  b) #RRGGBB name".
  FILE* f = std::fopen(out.c_str(), "r");
  ASSERT_TRUE(f);
  uint32_t perChannel[3][256] = {};
  int colours = 0;
  unsigned best = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned n, r, g, b;
    if (std::sscanf(line, " %u: ( %u, %u, %u)", &n, &r, &g, &b) != 4) continue;
    ++colours;
    best = std::max(best, n);
    perChannel[0][r] += n;
    perChannel[1][g] += n;
    perChannel[2][b] += n;
  }
  std::fclose(f);
  THistogram h;
  _GetHistogram(img.get(), h, 0, 0, kAll, kAll, nullptr);
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(h[v].r, perChannel[0][v]) << v;
    ASSERT_EQ(h[v].g, perChannel[1][v]) << v;
    ASSERT_EQ(h[v].b, perChannel[2][v]) << v;
  }
  EXPECT_EQ(_GetImageNumColors(img.get(), 0, 0, kAll, kAll), colours);
  TRGB c;
  EXPECT_DOUBLE_EQ(_GetDominantColor(img.get(), c), best / (200.0 * 150) * 100);
}

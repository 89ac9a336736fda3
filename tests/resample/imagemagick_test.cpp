// Cross-check against ImageMagick: a photo-like image (smooth gradients, a soft texture and
// hard edges) resampled down and up by our bilinear, bicubic and Lanczos3 filters and by
// `convert -filter Triangle|Catrom|Lanczos -resize WxH!`. The filters are our own (area
// coverage for bilinear and bicubic, corner-aligned centres for Lanczos3), so the images are
// compared within a stated mean, 99th percentile and maximum absolute difference per channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieresample.h"
#include "tests/core/tempdir.h"
#include "tests/support/magick.h"

TEST(ImageMagick, BilinearBicubicLanczos3WithinTolerance)
{
  if (std::system((std::string(kConvert) + " -version > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  TPrivateTempDir tmp;
  auto src = PhotoLike(240, 180);
  std::string in = tmp.Path + "in.ppm";
  WritePPM(src.get(), in);
  // Allowed mean, 99th percentile and maximum absolute difference per channel. Our bilinear
  // and bicubic are area averages when shrinking and, when enlarging, sample each fragment at
  // its end, which moves hard edges by a fraction of a pixel: their few edge samples differ
  // widely while the 99 % around them agree closely.
  struct Case
  {
    TResampleFilter filter;
    const char* im;
    int w, h;
    double mean;
    int p99, max;
  } cases[] = {
      {rfBilinear, "Triangle", 100, 75, 1.0, 10, 40}, {rfBilinear, "Triangle", 400, 300, 2.0, 30, 200},
      {rfBicubic, "Catrom", 100, 75, 1.0, 10, 40},    {rfBicubic, "Catrom", 400, 300, 2.0, 30, 200},
      {rfLanczos3, "Lanczos", 100, 75, 1.5, 20, 60},  {rfLanczos3, "Lanczos", 400, 300, 1.5, 8, 50},
  };
  for (const Case& c : cases) {
    std::string out = tmp.Path + "out.ppm";
    std::ostringstream cmd;
    cmd << kConvert << " " << in << " -filter " << c.im << " -resize " << c.w << "x" << c.h << "! " << out;
    ASSERT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
    int w = 0, h = 0;
    std::vector<uint8_t> theirs = ReadPPM(out, w, h);
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    TIEBitmap ours(c.w, c.h, ie24RGB);
    _IEResampleIEBitmap(src.get(), &ours, c.filter, nullptr, nullptr);
    Diff d = Compare(&ours, theirs);
    std::printf("%-8s %3dx%-3d mean %.3f p99 %d max %d\n", c.im, c.w, c.h, d.Mean, d.P99, d.Max);
    EXPECT_LE(d.Mean, c.mean) << c.im << " " << c.w;
    EXPECT_LE(d.P99, c.p99) << c.im << " " << c.w;
    EXPECT_LE(d.Max, c.max) << c.im << " " << c.w;
  }
}

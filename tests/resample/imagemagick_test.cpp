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

namespace {

const char* kConvert = "/usr/bin/convert";

std::unique_ptr<TIEBitmap> PhotoLike(int w, int h)
{
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double fx = double(x) / w, fy = double(y) / h;
      double r = 40 + 170 * fx + 25 * std::sin(fy * 9);
      double g = 60 + 120 * fy + 30 * std::cos(fx * 7 + fy * 3);
      double bl = 200 - 150 * fx * fy;
      double dx = x - w * 0.35, dy = y - h * 0.5;
      if (dx * dx + dy * dy < (h * 0.25) * (h * 0.25)) {  // a hard-edged disc
        r = 230;
        g = 40;
        bl = 30;
      }
      if (x > w * 0.7 && y > h * 0.2 && y < h * 0.8) bl = 20;  // a hard-edged bar
      b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(r), uint8_t(g), uint8_t(bl)));
    }
  return b;
}

void WritePPM(TIEBitmap* b, const std::string& path)
{
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << b->GetWidth() << " " << b->GetHeight() << "\n255\n";
  for (int y = 0; y < b->GetHeight(); ++y)
    for (int x = 0; x < b->GetWidth(); ++x) {
      TRGB c = b->GetPixels_ie24RGB(x, y);
      char px[3] = {char(c.r), char(c.g), char(c.b)};
      f.write(px, 3);
    }
}

// Reads a binary PPM of 8-bit samples into RGB triples; empty on any surprise.
std::vector<uint8_t> ReadPPM(const std::string& path, int& w, int& h)
{
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> w >> h >> maxval;
  f.get();
  if (!f || magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return {};
  std::vector<uint8_t> px(size_t(w) * h * 3);
  f.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
  return f ? px : std::vector<uint8_t>{};
}

struct Diff
{
  double Mean = 0;
  int P99 = 0;  // 99 % of the samples differ by at most this
  int Max = 0;
};

Diff Compare(TIEBitmap* ours, const std::vector<uint8_t>& theirs)
{
  Diff d;
  long sum = 0;
  std::vector<int> all;
  int w = ours->GetWidth(), h = ours->GetHeight();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TRGB c = ours->GetPixels_ie24RGB(x, y);
      const uint8_t* t = &theirs[(size_t(y) * w + x) * 3];
      int e[3] = {std::abs(c.r - t[0]), std::abs(c.g - t[1]), std::abs(c.b - t[2])};
      for (int v : e) {
        sum += v;
        all.push_back(v);
        d.Max = std::max(d.Max, v);
      }
    }
  d.Mean = double(sum) / (double(w) * h * 3);
  std::sort(all.begin(), all.end());
  d.P99 = all.empty() ? 0 : all[all.size() * 99 / 100];
  return d;
}

} // namespace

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

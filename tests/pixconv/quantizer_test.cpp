// The colour quantizer's ways and palettes, and cross-checks against ImageMagick: conversion
// to gray and reduction to 256 colours of a photo-like image exchanged as PPM/PGM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprocbase.h"
#include "imaging/core/iequantizer.h"
#include "platform/rtl/sysutils.h"

namespace {

// Colour i of a test set; distinct for i below 512.
TRGB Colour(int i)
{
  return CreateRGB(uint8_t(i % 256), uint8_t(i / 256 * 100 + i % 5), uint8_t(i % 7 * 30));
}

std::unique_ptr<TIEBitmap> Colours(int w, int h, int distinct)
{
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int i = (y * w + x) % distinct;
      b->SetPixels_ie24RGB(x, y, Colour(i));
    }
  return b;
}

TEST(Quantizer, ExactColoursInOrderOfFirstAppearance)
{
  auto b = Colours(10, 4, 16);
  TRGB map[16];
  TIEQuantizer q(b.get(), map, 15, 16, -1, 0);
  EXPECT_EQ(q.Way(), 2);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(map[i], Colour(i));
    EXPECT_EQ(q.GetRGBIndex(map[i]), i);
  }
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(1, 1, 1)), -1);
}

TEST(Quantizer, GrayRamp)
{
  TIEBitmap g(4, 4, ie8g);
  TRGB map[16];
  TIEQuantizer q(&g, map, 15, 16, -1, 0);
  EXPECT_EQ(q.Way(), 3);
  // Even from black to white, the levels a 4-bit gray sample stands for.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(map[i], CreateRGB(uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i)));
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(200, 200, 200)), 12);
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(8, 8, 8)), 0);
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(9, 9, 9)), 1);
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(255, 255, 255)), 15);
}

TEST(Quantizer, PaletteImageUsesItsPalette)
{
  // A gray two-entry palette that is no ramp: white must map to its own entry.
  TIEBitmap p(2, 1, ie8p);
  for (int i = 0; i < 256; ++i)
    p.SetPalette(i, TRGB{0, 0, 0});
  p.SetPalette(1, CreateRGB(255, 255, 255));
  TRGB map[256];
  TIEQuantizer q(&p, map, 255, 256, -1, 0);
  EXPECT_EQ(map[1], CreateRGB(255, 255, 255));
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(255, 255, 255)), 1);
}

TEST(Quantizer, WayBySizeOfPalette)
{
  auto b = Colours(30, 10, 300);
  std::vector<TRGB> map(256, TRGB{1, 2, 3});
  {
    TIEQuantizer q(b.get(), map.data(), 255, 64, -1, 0);
    EXPECT_EQ(q.Way(), 1);
    for (int i = 0; i < 300; ++i) {
      TRGB c = b->GetPixels_ie24RGB(i % 30, i / 30);
      int k = q.GetRGBIndex(c);
      ASSERT_GE(k, 0);
      ASSERT_LT(k, 64);
    }
  }
  {
    TIEQuantizer q(b.get(), map.data(), 255, 256, -1, 0);
    EXPECT_EQ(q.Way(), 0);
    EXPECT_EQ(q.SampleFactor(), 1);
    for (int i = 0; i < 300; ++i) {
      int k = q.GetRGBIndex(b->GetPixels_ie24RGB(i % 30, i / 30));
      ASSERT_GE(k, 0);
      ASSERT_LT(k, 256);
    }
  }
  EXPECT_EQ(IEQuantizerSampleFactor(1000, -1), 1);
  EXPECT_EQ(IEQuantizerSampleFactor(150000, -1), 15);
  EXPECT_EQ(IEQuantizerSampleFactor(100000000, -1), 30);
}

TEST(Quantizer, MedianCutStopsAtOccupiedCells)
{
  // 200 colours in only 3 cells of 8 x 8 x 8 levels: at most 3 boxes, later entries untouched.
  TIEBitmap b(200, 1, ie24RGB);
  for (int x = 0; x < 200; ++x) {
    int cell = x % 3;
    b.SetPixels_ie24RGB(x, 0, CreateRGB(uint8_t(cell * 64 + (x & 7)), uint8_t(x / 25), uint8_t(cell * 8)));
  }
  std::vector<TRGB> map(64, TRGB{9, 9, 9});
  TIEQuantizer q(&b, map.data(), 63, 64, -1, 0);
  EXPECT_EQ(q.Way(), 1);
  for (int i = 3; i < 64; ++i)
    EXPECT_EQ(map[size_t(i)], (TRGB{9, 9, 9}));
}

TEST(Quantizer, TinyImageWithManyColoursStaysInside)
{
  // 150 pixels, 150 colours, 128 asked: NeuQuant's 499-pixel step wraps more than once.
  auto b = Colours(15, 10, 150);
  std::vector<TRGB> map(128);
  TIEQuantizer q(b.get(), map.data(), 127, 128, -1, 0);
  EXPECT_EQ(q.Way(), 0);
}

// The mean of wide rows (more blocks than the row sums fold at, and a tail), white ones
// included, against the sum of each row's truncated mean worked out here.
TEST(Quantizer, MeanColourOfWideRows)
{
  const int w = 4133, h = 3;
  TIEBitmap b(w, h, ie24RGB);
  int64_t sum[3] = {};
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    int64_t rs[3] = {};
    for (int i = 0; i < w * 3; ++i) {
      row[i] = y == 0 ? 255 : uint8_t((i * 37 + y * 11) ^ (i >> 5));
      rs[i % 3] += row[i];
    }
    for (int c = 0; c < 3; ++c)
      sum[c] += rs[c] / w;
  }
  int32_t r, g, bl;
  _GetMediaContrastRGB(&b, r, g, bl);
  EXPECT_EQ(bl, sum[0] / h);
  EXPECT_EQ(g, sum[1] / h);
  EXPECT_EQ(r, sum[2] / h);
}

TEST(Quantizer, MeanColourAndExpansionTable)
{
  TIEBitmap b(2, 2, ie24RGB);
  b.SetPixels_ie24RGB(0, 0, CreateRGB(10, 0, 0));
  b.SetPixels_ie24RGB(1, 0, CreateRGB(11, 0, 0));
  b.SetPixels_ie24RGB(0, 1, CreateRGB(0, 100, 7));
  b.SetPixels_ie24RGB(1, 1, CreateRGB(0, 100, 8));
  int32_t r, g, bl;
  _GetMediaContrastRGB(&b, r, g, bl);
  EXPECT_EQ(r, 5); // row means 10 and 0
  EXPECT_EQ(g, 50);
  EXPECT_EQ(bl, 3); // row means 0 and 7
  TIEBitmap w(3, 1, ie48RGB);
  for (int x = 0; x < 3; ++x)
    w.SetPixels_ie48RGB(x, 0, TRGB48{65535, 0, 32768});
  _GetMediaContrastRGB(&w, r, g, bl);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(bl, 127);
  EXPECT_EQ(C1TO24[0x80][0], 255);
  EXPECT_EQ(C1TO24[0x80][3], 0);
  EXPECT_EQ(C1TO24[0x01][23], 255);
  EXPECT_EQ(C1TO24[0x01][20], 0);
}

// ---- ImageMagick cross-checks ----

class TScratch
{
public:
  TScratch()
  {
    std::string t = GetTempFolder() + "pixconv-XXXXXX";
    Dir = ::mkdtemp(t.data()) ? t + "/" : GetTempFolder();
  }
  ~TScratch() { std::system(("rm -rf '" + Dir + "'").c_str()); }
  std::string Dir;
};

// A photo-like image: smooth gradients, a few soft discs and a little noise.
std::unique_ptr<TIEBitmap> Photo(int w, int h)
{
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int n = int(seed >> 28) - 8;
      double d = std::hypot(x - w * 0.3, y - h * 0.6) / w;
      double e = std::hypot(x - w * 0.7, y - h * 0.3) / w;
      int r = int(255 * x / double(w) * (1 - d) + 60 * std::exp(-e * 8)) + n;
      int g = int(200 * y / double(h) + 40 * std::sin(x * 0.05)) + n;
      int bl = int(120 + 100 * std::cos(d * 9) - 50 * e) + n;
      b->SetPixels_ie24RGB(x, y,
                           CreateRGB(uint8_t(std::clamp(r, 0, 255)), uint8_t(std::clamp(g, 0, 255)),
                                     uint8_t(std::clamp(bl, 0, 255))));
    }
  return b;
}

void WritePPM(TIEBitmap& b, const std::string& path)
{
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << b.GetWidth() << " " << b.GetHeight() << "\n255\n";
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      TRGB c = b.GetPixels(x, y);
      char px[3] = {char(c.r), char(c.g), char(c.b)};
      f.write(px, 3);
    }
}

// The samples of a binary PGM (P5) or PPM (P6) of 8 bits; empty when the file is not one.
std::vector<uint8_t> ReadPNM(const std::string& path, int& w, int& h, int& channels)
{
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> w >> h >> maxval;
  f.get();
  channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  if (!f || !channels || maxval != 255) return {};
  std::vector<uint8_t> v(size_t(w) * size_t(h) * size_t(channels));
  f.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size()));
  return f ? v : std::vector<uint8_t>{};
}

bool HaveConvert()
{
  return std::system("/usr/bin/convert -version >/dev/null 2>&1") == 0;
}

TEST(ImageMagick, GrayMatchesTheWeightedSumWithinOneLevel)
{
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert not installed";
  TScratch s;
  auto b = Photo(160, 120);
  WritePPM(*b, s.Dir + "in.ppm");
  // ImageMagick rounds the weighted sum; the conversion takes its integer part (div 100), so
  // the two differ by at most one level and never in the other direction.
  std::string cmd = "/usr/bin/convert '" + s.Dir + "in.ppm' -fx '0.21*r+0.71*g+0.08*b' -depth 8 pgm:'" +
                    s.Dir + "gray.pgm'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int w, h, ch;
  std::vector<uint8_t> im = ReadPNM(s.Dir + "gray.pgm", w, h, ch);
  ASSERT_EQ(ch, 1);
  ASSERT_EQ(w, 160);
  b->ConvertToPixelFormat(ie8g);
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int d = int(im[size_t(y * w + x)]) - b->GetPixels_ie8(x, y);
      EXPECT_GE(d, 0);
      worst = std::max(worst, d);
    }
  EXPECT_LE(worst, 1);
}

TEST(ImageMagick, PaletteReductionErrorCloseToIts)
{
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert not installed";
  TScratch s;
  auto b = Photo(320, 240);
  WritePPM(*b, s.Dir + "in.ppm");
  std::string cmd = "/usr/bin/convert '" + s.Dir + "in.ppm' +dither -colors 256 ppm:'" + s.Dir + "q.ppm'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int w, h, ch;
  std::vector<uint8_t> im = ReadPNM(s.Dir + "q.ppm", w, h, ch);
  ASSERT_EQ(ch, 3);
  TIEBitmap q;
  q.Assign(b.get());
  q.ConvertToPixelFormat(ie8p);
  std::set<int> used;
  double ours = 0, theirs = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TRGB o = b->GetPixels_ie24RGB(x, y);
      TRGB m = q.GetPixels(x, y);
      used.insert(q.GetPixels_ie8(x, y));
      const uint8_t* t = &im[size_t(y * w + x) * 3];
      ours += std::abs(o.r - m.r) + std::abs(o.g - m.g) + std::abs(o.b - m.b);
      theirs += std::abs(o.r - t[0]) + std::abs(o.g - t[1]) + std::abs(o.b - t[2]);
    }
  ours /= 3.0 * w * h;
  theirs /= 3.0 * w * h;
  std::printf("mean error per channel: ours %.3f, ImageMagick %.3f\n", ours, theirs);
  // Bound: our mean absolute error per channel within 1.5 x ImageMagick's plus one level.
  EXPECT_LE(ours, theirs * 1.5 + 1.0) << "ours " << ours << ", ImageMagick " << theirs;
  EXPECT_LE(used.size(), 256u);
  EXPECT_GT(used.size(), 128u);
}

} // namespace

// The ImageMagick cross-checks' common ground: a photo-like test image (smooth gradients, a soft
// texture, a hard-edged disc and bar), binary PPM files to hand it over and read the answer
// back, and the differences between our image and ImageMagick's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "tests/support/programs.h"

inline const char* kConvert = "/usr/bin/convert";

inline std::unique_ptr<TIEBitmap> PhotoLike(int w, int h)
{
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double fx = double(x) / w, fy = double(y) / h;
      double r = 40 + 170 * fx + 25 * std::sin(fy * 9);
      double g = 60 + 120 * fy + 30 * std::cos(fx * 7 + fy * 3);
      double bl = 200 - 150 * fx * fy;
      double dx = x - w * 0.35, dy = y - h * 0.5;
      if (dx * dx + dy * dy < (h * 0.25) * (h * 0.25)) { // a hard-edged disc
        r = 230;
        g = 40;
        bl = 30;
      }
      if (x > w * 0.7 && y > h * 0.2 && y < h * 0.8) bl = 20; // a hard-edged bar
      b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(r), uint8_t(g), uint8_t(bl)));
    }
  return b;
}

inline void WritePPM(TIEBitmap* b, const std::string& path)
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
inline std::vector<uint8_t> ReadPPM(const std::string& path, int& w, int& h)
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
  int P99 = 0; // 99 % of the samples differ by at most this
  int Max = 0;
};

inline Diff Compare(TIEBitmap* ours, const std::vector<uint8_t>& theirs)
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

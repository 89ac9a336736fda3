// Helpers of the codec tests: a scratch folder, running the third-party tools, and images as
// plain RGB bytes (through binary PPM/PGM, which every tool writes and reads).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "platform/rtl/streams.h"

struct TRgbImage
{
  int W = 0, H = 0;
  std::vector<uint8_t> Rgb; // r, g, b per pixel, top row first
};

inline std::string ScratchDir()
{
  static std::string dir = [] {
    // Inside the run's scratch home, which the test main removes at the end.
    std::string t = (getenv("HOME") ? getenv("HOME") : "/tmp") + std::string("/iecodecsXXXXXX");
    char* p = mkdtemp(t.data());
    return std::string(p ? p : "/tmp");
  }();
  return dir;
}
inline std::string Scratch(const std::string& name)
{
  return ScratchDir() + "/" + name;
}

inline int RunTool(const std::string& cmd)
{
  return std::system((cmd + " 2>/dev/null").c_str());
}

inline std::vector<uint8_t> FileBytes(const std::string& path)
{
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0)
    out.insert(out.end(), b, b + n);
  fclose(f);
  return out;
}
// A command's standard output.
inline std::string ToolOutput(const std::string& cmd)
{
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}
inline std::string FileText(const std::string& path)
{
  const std::vector<uint8_t> b = FileBytes(path);
  return std::string(b.begin(), b.end());
}
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& data)
{
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

// Binary PPM (P6) or PGM (P5), maxval 255.
inline TRgbImage ReadPNM(const std::string& path)
{
  TRgbImage im;
  std::vector<uint8_t> d = FileBytes(path);
  if (d.size() < 3 || d[0] != 'P' || (d[1] != '6' && d[1] != '5')) return im;
  bool gray = d[1] == '5';
  size_t p = 2;
  int v[3], k = 0;
  while (k < 3 && p < d.size()) {
    while (p < d.size() && (isspace(d[p]) || d[p] == '#')) {
      if (d[p] == '#')
        while (p < d.size() && d[p] != '\n')
          p++;
      else
        p++;
    }
    int x = 0;
    while (p < d.size() && isdigit(d[p]))
      x = x * 10 + (d[p++] - '0');
    v[k++] = x;
  }
  p++;
  im.W = v[0], im.H = v[1];
  size_t n = size_t(im.W) * im.H;
  im.Rgb.resize(n * 3);
  for (size_t i = 0; i < n && p + (gray ? 1 : 3) <= d.size(); i++) {
    for (int c = 0; c < 3; c++)
      im.Rgb[3 * i + c] = d[p + (gray ? 0 : c)];
    p += gray ? 1 : 3;
  }
  return im;
}

inline TRgbImage FromBitmap(TIEBitmap& b)
{
  TRgbImage im;
  im.W = b.GetWidth(), im.H = b.GetHeight();
  im.Rgb.resize(size_t(im.W) * im.H * 3);
  for (int y = 0; y < im.H; y++)
    for (int x = 0; x < im.W; x++) {
      TRGB c = b.GetPixels(x, y);
      uint8_t* o = &im.Rgb[(size_t(y) * im.W + x) * 3];
      o[0] = c.r, o[1] = c.g, o[2] = c.b;
    }
  return im;
}

// Largest difference of one sample; -1 when the sizes differ.
inline int MaxDiff(const TRgbImage& a, const TRgbImage& b)
{
  if (a.W != b.W || a.H != b.H || a.Rgb.size() != b.Rgb.size()) return -1;
  int m = 0;
  for (size_t i = 0; i < a.Rgb.size(); i++)
    m = std::max(m, std::abs(int(a.Rgb[i]) - int(b.Rgb[i])));
  return m;
}

// A photo-like test picture: gradients and a few hard edges.
inline void MakePicture(TIEBitmap& b, int W, int H)
{
  b.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; y++) {
    TRGB* row = static_cast<TRGB*>(b.GetScanLine(y));
    for (int x = 0; x < W; x++)
      row[x] = CreateRGB(uint8_t(x * 255 / std::max(1, W - 1)), uint8_t(y * 255 / std::max(1, H - 1)),
                         uint8_t(((x / 7) ^ (y / 5)) & 1 ? 200 : 40));
  }
}

#define CONVERT "/usr/bin/convert"

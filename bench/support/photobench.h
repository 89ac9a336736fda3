// The photo-like 4000 x 3000 test image shared by the benchmarks that compare against
// ImageMagick, its PPM copy for the peer, and the timing of a peer command on one thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "platform/rtl/sysutils.h"

constexpr int kW = 4000, kH = 3000;

inline double Seconds(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline std::unique_ptr<TIEBitmap> Photo()
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(INT32_MAX);
  b->SetLocation(ieMemory);
  b->Allocate(kW, kH, ie24RGB);
  uint32_t seed = 1;
  for (int y = 0; y < kH; ++y) {
    auto* r = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < kW; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int n = int(seed >> 29);
      r[3 * x] = uint8_t(120 + 100 * std::cos(x * 0.003 + y * 0.001) + n);
      r[3 * x + 1] = uint8_t(200.0 * y / kH + n);
      r[3 * x + 2] = uint8_t(255.0 * x / kW * 0.9 + n);
    }
  }
  return b;
}

inline const std::string& PPMPath()
{
  static std::string path = [] {
    std::string p = GetTempFolder() + "bench_photo.ppm";
    auto b = Photo();
    std::ofstream f(p, std::ios::binary);
    f << "P6\n" << kW << " " << kH << "\n255\n";
    std::vector<char> row(size_t(kW) * 3);
    for (int y = 0; y < kH; ++y) {
      auto* s = static_cast<const uint8_t*>(b->GetScanLine(y));
      for (int x = 0; x < kW; ++x) {
        row[size_t(3 * x)] = char(s[3 * x + 2]);
        row[size_t(3 * x + 1)] = char(s[3 * x + 1]);
        row[size_t(3 * x + 2)] = char(s[3 * x]);
      }
      f.write(row.data(), std::streamsize(row.size()));
    }
    return p;
  }();
  return path;
}

// Best of three runs of an ImageMagick command on the PPM (0 when convert is missing).
inline double ImageMagickSeconds(const std::string& op)
{
  std::string cmd = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert '" + PPMPath() + "' " + op + " null: 2>/dev/null";
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return 0;
    best = std::min(best, Seconds(t0));
  }
  return best;
}

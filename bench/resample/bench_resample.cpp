// Resampling speed on a photo-like ie24RGB image: 4000 x 3000 -> 1000 x 750 and back up, with
// rfBilinear, rfBicubic, rfMitchell and rfLanczos3. Prints megapixels (of the output) per
// second, the ratio to memcpy of the output bytes ("x_memcpy") and the ratio to ImageMagick's
// `convert -resize` on the same job with one thread ("x_convert": its time with the resize
// minus its time reading and discarding the same file; above 1 means we are faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieresample.h"
#include "platform/rtl/sysutils.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Builds the picture from formulas alone, so each run sees identical pixels. The channels stay
// inside a byte before conversion: red within 15 to 235, green within 30 to 210, blue within 50 to
// 200.
std::unique_ptr<TIEBitmap> PhotoLike(int w, int h)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(INT32_MAX);
  b->SetLocation(ieMemory);
  b->Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* row = static_cast<TRGB*>(b->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      double fx = double(x) / w, fy = double(y) / h;
      uint8_t r = uint8_t(40 + 170 * fx + 25 * std::sin(fy * 9));
      uint8_t g = uint8_t(60 + 120 * fy + 30 * std::cos(fx * 7 + fy * 3));
      uint8_t bl = uint8_t(200 - 150 * fx * fy);
      // One in seven of the 97 x 61 blocks, along diagonals, becomes a one-pixel checkerboard: (0,
      // 0) is 0 and (1, 0) is 255.
      if (((x / 97) + (y / 61)) % 7 == 0) r = g = bl = uint8_t(((x ^ y) & 1) * 255); // hard edges
      row[x] = CreateRGB(r, g, bl);
    }
  }
  return b;
}

TIEBitmap* Source(bool big)
{
  // Both pictures are built on the first call, whichever is asked for, and the statics own them,
  // so callers must not delete the pointer.
  static std::unique_ptr<TIEBitmap> large = PhotoLike(4000, 3000), small = PhotoLike(1000, 750);
  return big ? large.get() : small.get();
}

double MemcpySeconds(size_t bytes)
{
  // Filling the vectors makes their pages resident before the clock starts.
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  double t = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    t = std::min(t, Seconds(t0));
  }
  return t;
}

std::string WritePPM(TIEBitmap* b)
{
  // The process id keeps concurrent runs apart, and the width keeps the large and small pictures
  // in separate files.
  std::string path = GetTempFolder() + "bench_resample_" + std::to_string(getpid()) + "_" +
                     std::to_string(b->GetWidth()) + ".ppm";
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << b->GetWidth() << " " << b->GetHeight() << "\n255\n";
  std::vector<char> row(size_t(b->GetWidth()) * 3);
  for (int y = 0; y < b->GetHeight(); ++y) {
    const TRGB* p = static_cast<const TRGB*>(b->GetScanLine(y));
    for (int x = 0; x < b->GetWidth(); ++x) {
      // PPM wants tightly packed red, green, blue bytes, so each field is copied by name rather
      // than relying on the layout of TRGB or the row length.
      row[3 * x] = char(p[x].r);
      row[3 * x + 1] = char(p[x].g);
      row[3 * x + 2] = char(p[x].b);
    }
    f.write(row.data(), std::streamsize(row.size()));
  }
  return path;
}

// One failing run makes the whole result -1, so a partial timing is never reported. The time
// includes starting the shell and the process.
double BestOf(const std::string& cmd, int runs)
{
  double t = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    t = std::min(t, Seconds(t0));
  }
  return t;
}

// Seconds ImageMagick spends on the resize alone (one thread); -1 when convert is missing.
double ConvertSeconds(bool big, const char* filter, int w, int h)
{
  static std::map<std::string, double> cache;
  // Width and height can stay out of the key because the direction fixes them. A failure is cached
  // as -1 too, so a missing program is not tried again for that key.
  std::string key = std::string(filter) + (big ? "d" : "u");
  if (cache.count(key)) return cache[key];
  static std::string inBig, inSmall;
  std::string& in = big ? inBig : inSmall;
  if (in.empty()) in = WritePPM(Source(big));
  std::string base = "/usr/bin/convert -limit thread 1 " + in;
  double read = BestOf(base + " null: 2>/dev/null", 3);
  // The exclamation mark forces the exact size, whatever the aspect ratio. The null: output
  // discards the result, so no encoding is timed.
  double full = BestOf(base + " -filter " + filter + " -resize " + std::to_string(w) + "x" +
                           std::to_string(h) + "! null: 2>/dev/null",
                       3);
  // With 0.50 s in full and 0.20 s reading, 0.30 s remains. The floor of 1e-6 keeps timing noise
  // from giving zero or less, which the caller would take as failure.
  double r = (read < 0 || full < 0) ? -1 : std::max(full - read, 1e-6);
  cache[key] = r;
  return r;
}

// The direction picks both the source and the output size. The destination is allocated once,
// outside the timed region, and the fastest iteration is reported.
void Resample(benchmark::State& state, bool down, TResampleFilter filter, const char* im)
{
  TIEBitmap* src = Source(down);
  int w = down ? 1000 : 4000, h = down ? 750 : 3000;
  auto dst = std::make_unique<TIEBitmap>();
  dst->SetMinFileSize(INT32_MAX);
  dst->SetLocation(ieMemory);
  dst->Allocate(w, h, ie24RGB);
  double best = 1e9;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    _IEResampleIEBitmap(src, dst.get(), filter, nullptr, nullptr);
    best = std::min(best, Seconds(t0));
    benchmark::DoNotOptimize(dst->GetScanLine(0));
  }
  double mp = double(w) * h / 1e6;
  // Output pixels count, not input: enlarging makes 12 megapixels, so a best time of 0.024 s gives
  // 500.
  state.counters["MP_per_s"] = mp / best;
  state.counters["x_memcpy"] = best / MemcpySeconds(size_t(dst->GetRowLen()) * h);
  double im_s = ConvertSeconds(down, im, w, h);
  // This ratio is the peer's time over ours, the reverse of x_memcpy, and is left out when convert
  // failed.
  if (im_s > 0) state.counters["x_convert"] = im_s / best;
}

} // namespace

// The last argument is ImageMagick's name for the matching filter, so both sides do comparable
// work. True shrinks the large picture.
BENCHMARK_CAPTURE(Resample, down_bilinear, true, rfBilinear, "Triangle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Resample, down_bicubic, true, rfBicubic, "Catrom")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Resample, down_mitchell, true, rfMitchell, "Mitchell")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Resample, down_lanczos3, true, rfLanczos3, "Lanczos")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// False enlarges the small picture, so these rows write sixteen times as many pixels as the ones
// above.
BENCHMARK_CAPTURE(Resample, up_bilinear, false, rfBilinear, "Triangle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Resample, up_bicubic, false, rfBicubic, "Catrom")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Resample, up_mitchell, false, rfMitchell, "Mitchell")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Resample, up_lanczos3, false, rfLanczos3, "Lanczos")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Operations of the processing component on a 4000 x 3000 photo-like image in memory: the
// quantizer (ConvertTo 256 colours) and Floyd-Steinberg black and white against ImageMagick's
// `convert +dither -colors 256` and `convert -dither FloydSteinberg -monochrome` on the same
// pixels (timed here on one thread, file exchange included in ImageMagick's time), and one undo
// step kept in memory against memcpy of the image's bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/sysutils.h"

namespace {
constexpr int kW = 4000, kH = 3000;

double Seconds(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::unique_ptr<TIEBitmap> Photo()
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

const std::string& PPMPath()
{
  static std::string path = [] {
    std::string p = GetTempFolder() + "bench_proc.ppm";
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
double ImageMagickSeconds(const std::string& op)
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

double MemcpySeconds()
{
  size_t bytes = size_t(IEBitmapRowLen(kW, 24, 32)) * kH;
  std::vector<uint8_t> a(bytes, 1), c(bytes, 2);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(c.data(), a.data(), bytes);
    benchmark::DoNotOptimize(c.data());
    best = std::min(best, Seconds(t0));
  }
  return best;
}

// Op on a fresh copy of the photo each time, only the operation timed.
template <class Fn> void Run(benchmark::State& state, const std::string& peerOp, Fn op)
{
  auto src = Photo();
  double total = 0;
  for (auto _ : state) {
    TIEBitmap b;
    b.SetMinFileSize(INT32_MAX);
    b.SetLocation(ieMemory);
    b.Assign(src.get());
    TVavevOdProc proc(nullptr);
    proc.SetAutoUndo(false);
    proc.SetAttachedIEBitmap(&b);
    auto t0 = std::chrono::steady_clock::now();
    op(proc);
    total += Seconds(t0);
    benchmark::DoNotOptimize(b.GetScanLine(0));
  }
  double per = total / double(state.iterations());
  state.counters["MP/s"] = double(kW) * kH / per / 1e6;
  double im = ImageMagickSeconds(peerOp);
  if (im > 0) state.counters["x_imagemagick"] = per / im;
}

void BM_Quantize256(benchmark::State& state)
{
  Run(state, "+dither -colors 256", [](TVavevOdProc& p) { p.ConvertTo(256); });
}

void BM_FloydSteinbergBW(benchmark::State& state)
{
  Run(state, "-dither FloydSteinberg -monochrome", [](TVavevOdProc& p) { p.ConvertToBW_FloydSteinberg(); });
}

// One undo step of the whole image kept in memory.
void BM_UndoStepInMemory(benchmark::State& state)
{
  auto b = Photo();
  TVavevOdProc proc(nullptr);
  proc.SetUndoLocation(ieMemory);
  proc.SetUndoLimit(1);
  proc.SetAttachedIEBitmap(b.get());
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    proc.SaveUndo();
    total += Seconds(t0);
    state.PauseTiming();
    proc.ClearAllUndo();
    state.ResumeTiming();
  }
  double per = total / double(state.iterations());
  state.counters["x_memcpy"] = per / MemcpySeconds();
}

} // namespace

BENCHMARK(BM_Quantize256)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FloydSteinbergBW)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UndoStepInMemory)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

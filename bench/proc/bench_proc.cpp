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

#include "bench/support/photobench.h"
#include "imaging/core/iebitmap.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/sysutils.h"

namespace {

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

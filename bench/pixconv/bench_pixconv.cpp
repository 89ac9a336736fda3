// ie24RGB -> ie8g, -> ie32f and -> ie8p (quantizer) of a 4000 x 3000 photo-like image in
// memory, in megapixels per second, with ratios against memcpy of the source bytes (between
// buffers already written) and against ImageMagick's `convert -colorspace gray` / `-colors 256`
// on the same pixels (timed here, file exchange included in ImageMagick's time, one thread).
// The best of the iterations counts: the first one writes fresh memory, the later ones take
// their blocks back from the pixel-block store, as repeated conversions in a program do.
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

void Run(benchmark::State& state, TIEPixelFormat to, const std::string& peerOp, bool vsMemcpy)
{
  auto src = Photo();
  double per = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    TIEBitmap b;
    b.SetMinFileSize(INT32_MAX);
    b.SetLocation(ieMemory);
    b.Assign(src.get());
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    b.ConvertToPixelFormat(to);
    per = std::min(per, Seconds(t0));
    benchmark::DoNotOptimize(b.GetScanLine(0));
  }
  state.counters["ms"] = per * 1e3;
  state.counters["MP/s"] = double(kW) * kH / per / 1e6;
  if (vsMemcpy) state.counters["x_memcpy"] = per / MemcpySeconds();
  double im = peerOp.empty() ? 0 : ImageMagickSeconds(peerOp);
  if (im > 0) state.counters["x_imagemagick"] = per / im;
}

void BM_24RGB_to_8g(benchmark::State& state)
{
  Run(state, ie8g, "-colorspace gray", true);
}
void BM_24RGB_to_32f(benchmark::State& state)
{
  Run(state, ie32f, "", true); // no peer that stops at float pixels in memory
}
void BM_24RGB_to_8p(benchmark::State& state)
{
  Run(state, ie8p, "+dither -colors 256", false);
}

} // namespace

BENCHMARK(BM_24RGB_to_8g)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_24RGB_to_32f)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_24RGB_to_8p)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Blending a 4000 x 3000 24-bit image with an alpha plane onto another: the normal blend and
// the overlay, each row blended and then weighted by alpha (a plain per-pixel loop, then the
// library's IEBlendRowAlpha), in megapixels per second beside a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/core/ieblend.h"
#include "imaging/core/iestartup.h"

namespace {
// Every benchmark draws on one lazily built set of random images and works row by row on the
// calling thread, writing its result back into Dst. Dst is not reset between iterations or
// benchmarks, so each pass starts from the pixels the last one left. The plain rows measure the
// blend alone, the alpha rows add the weighting, and the whole-image copy is the yardstick.
constexpr int W = 4000, H = 3000;

struct TImages
{
  // Row is scratch for a single scanline of W pixels; Src and Dst hold whole images without row
  // padding, so row y starts at y * W.
  std::vector<TRGB> Src, Dst, Row;
  std::vector<uint8_t> Alpha;
  TImages() : Src(size_t(W) * H), Dst(size_t(W) * H), Row(W), Alpha(size_t(W) * H)
  {
    // The fixed seed gives the same pixels on each run, so timings compare like with like.
    std::mt19937 rng(1);
    for (size_t i = 0; i < Src.size(); ++i) {
      Src[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      Dst[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      Alpha[i] = uint8_t(rng());
    }
  }
};

// Built on first call; callers fetch it before their timed loop, which keeps the random fill out
// of the measurement.
TImages& Images()
{
  static TImages im;
  return im;
}

void BlendWithAlpha(benchmark::State& state, TIERenderOperation Op)
{
  IEEnsureInitialized();
  TImages& im = Images();
  for (auto _ : state) {
    for (int y = 0; y < H; ++y) {
      TRGB* d = im.Dst.data() + size_t(y) * W;
      const uint8_t* a = im.Alpha.data() + size_t(y) * W;
      // IEBlendRow overwrites its second argument, so it gets a copy: the weighting below still
      // needs the old destination pixels.
      std::memcpy(im.Row.data(), d, sizeof(TRGB) * W);
      IEBlendRow(im.Src.data() + size_t(y) * W, im.Row.data(), W, Op);
      uint8_t* db = reinterpret_cast<uint8_t*>(d);
      const uint8_t* rb = reinterpret_cast<const uint8_t*>(im.Row.data());
      // Runs over bytes, so TRGB must be three packed bytes; i / 3 gives bytes 3, 4 and 5 the
      // alpha of pixel 1. For example, old 100, blended 200 and alpha 128 give 100 + (12800 >> 8)
      // = 150.
      for (int i = 0; i < 3 * W; ++i)
        db[i] = uint8_t(db[i] + (((rb[i] - db[i]) * a[i / 3]) >> 8));
    }
    benchmark::DoNotOptimize(im.Dst.data());
  }
  // Pixels per iteration, which the library turns into a rate: 12,000,000 pixels in 10 ms give
  // 1.2e9 per second.
  state.counters["MP/s"] = benchmark::Counter(double(W) * H, benchmark::Counter::kIsIterationInvariantRate);
}

// The same through the library's weighted row (one call per row, vectorised weighting).
void BlendRowAlpha(benchmark::State& state, TIERenderOperation Op)
{
  IEEnsureInitialized();
  TImages& im = Images();
  for (auto _ : state) {
    for (int y = 0; y < H; ++y)
      IEBlendRowAlpha(im.Src.data() + size_t(y) * W, im.Dst.data() + size_t(y) * W,
                      im.Alpha.data() + size_t(y) * W, W, Op);
    benchmark::DoNotOptimize(im.Dst.data());
  }
  state.counters["MP/s"] = benchmark::Counter(double(W) * H, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BlendNormalAlpha(benchmark::State& s)
{
  BlendWithAlpha(s, ielNormal);
}
void BM_BlendRowAlphaNormal(benchmark::State& s)
{
  BlendRowAlpha(s, ielNormal);
}
void BM_BlendRowAlphaOverlay(benchmark::State& s)
{
  BlendRowAlpha(s, ielOverlay);
}
void BM_BlendOverlayAlpha(benchmark::State& s)
{
  BlendWithAlpha(s, ielOverlay);
}
// Blends straight into Dst with neither row copy nor alpha, so the gap to BM_BlendNormalAlpha is
// the cost of those two steps.
void BM_BlendRowNormal(benchmark::State& state)
{
  TImages& im = Images();
  for (auto _ : state) {
    for (int y = 0; y < H; ++y)
      IEBlendRow(im.Src.data() + size_t(y) * W, im.Dst.data() + size_t(y) * W, W, ielNormal);
    benchmark::DoNotOptimize(im.Dst.data());
  }
  state.counters["MP/s"] = benchmark::Counter(double(W) * H, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_BlendRowOverlay(benchmark::State& state)
{
  TImages& im = Images();
  for (auto _ : state) {
    for (int y = 0; y < H; ++y)
      IEBlendRow(im.Src.data() + size_t(y) * W, im.Dst.data() + size_t(y) * W, W, ielOverlay);
    benchmark::DoNotOptimize(im.Dst.data());
  }
  state.counters["MP/s"] = benchmark::Counter(double(W) * H, benchmark::Counter::kIsIterationInvariantRate);
}
// The bytes a blend reads and writes once: one 24-bit image copied.
void BM_MemcpyImage(benchmark::State& state)
{
  TImages& im = Images();
  for (auto _ : state) {
    std::memcpy(im.Dst.data(), im.Src.data(), im.Src.size() * sizeof(TRGB));
    benchmark::DoNotOptimize(im.Dst.data());
  }
  state.counters["MP/s"] = benchmark::Counter(double(W) * H, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

// Registered first, so in a full run the next benchmark starts with Dst equal to Src.
BENCHMARK(BM_MemcpyImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendRowNormal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendRowOverlay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendNormalAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendOverlayAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendRowAlphaNormal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendRowAlphaOverlay)->Unit(benchmark::kMillisecond);

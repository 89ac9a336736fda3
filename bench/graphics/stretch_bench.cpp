// StretchBlt of a 24-bit 4000 x 3000 bitmap to 1000 x 750 and back, nearest (COLORONCOLOR) and
// area-averaging (HALFTONE). Each figure is also printed as a ratio against memcpy of the
// destination's bytes (counter "x_memcpy": how many memcpys of the result one stretch costs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"

namespace {

std::unique_ptr<TBitmap> Noise(int w, int h)
{
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  uint32_t s = 12345;
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->ScanLine(y));
    for (int i = 0; i < w * 3; ++i) {
      s = s * 1664525u + 1013904223u;
      row[i] = static_cast<uint8_t>(s >> 24);
    }
  }
  return b;
}

// Seconds for one memcpy of Bytes (the best of several, caches warm).
double MemcpySeconds(size_t Bytes)
{
  std::vector<uint8_t> a(Bytes, 1), b(Bytes);
  double best = 1e9;
  for (int i = 0; i < 20; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(b.data(), a.data(), Bytes);
    benchmark::DoNotOptimize(b.data());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void Stretch(benchmark::State& state, int sw, int sh, int dw, int dh, int mode)
{
  auto src = Noise(sw, sh);
  auto dst = Noise(dw, dh);
  HDC d = dst->Canvas()->Handle();
  HDC s = src->Canvas()->Handle();
  SetStretchBltMode(d, mode);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    StretchBlt(d, 0, 0, dw, dh, s, 0, 0, sw, sh, SRCCOPY);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(dst->Bits());
  }
  size_t bytes = static_cast<size_t>(dst->RowBytes()) * static_cast<size_t>(dh);
  state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / MemcpySeconds(bytes);
  state.counters["Mpix/s"] =
      benchmark::Counter(static_cast<double>(dw) * dh / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StretchDownNearest(benchmark::State& s)
{
  Stretch(s, 4000, 3000, 1000, 750, COLORONCOLOR);
}
void BM_StretchDownHalftone(benchmark::State& s)
{
  Stretch(s, 4000, 3000, 1000, 750, HALFTONE);
}
void BM_StretchUpNearest(benchmark::State& s)
{
  Stretch(s, 1000, 750, 4000, 3000, COLORONCOLOR);
}
void BM_StretchUpHalftone(benchmark::State& s)
{
  Stretch(s, 1000, 750, 4000, 3000, HALFTONE);
}

BENCHMARK(BM_StretchDownNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchDownHalftone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchUpNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchUpHalftone)->Unit(benchmark::kMillisecond);

} // namespace

// Rendering a 4000 x 3000 photo-like image into a 1280 x 800 back buffer at 37 %, 100 % and
// 275 %, unfiltered and bilinear: frames per second, and memcpy of the back buffer's bytes as
// the floor (the "ratio" counter is render time / memcpy time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"

namespace {
TIEBitmap* Photo()
{
  static TIEBitmap* b = [] {
    auto* p = new TIEBitmap();
    p->SetLocation(ieMemory);
    p->Allocate(4000, 3000, ie24RGB);
    for (int y = 0; y < 3000; ++y) {
      auto* row = static_cast<TRGB*>(p->GetScanLine(y));
      for (int x = 0; x < 4000; ++x)
        row[x] =
            TRGB{static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01)), static_cast<uint8_t>((x ^ y) & 0xFF),
                 static_cast<uint8_t>(128 + 100 * std::cos(y * 0.013))};
    }
    return p;
  }();
  return b;
}

double MemcpySeconds(size_t Bytes)
{
  static std::vector<uint8_t> a(Bytes, 1), b(Bytes);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    std::memcpy(b.data(), a.data(), Bytes);
    benchmark::DoNotOptimize(b.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 20;
}

void BM_Render(benchmark::State& State)
{
  const double zoom = State.range(0) / 100.0;
  const auto filter = static_cast<TResampleFilter>(State.range(1));
  TIEBitmap* src = Photo();
  TIEBitmap buf;
  buf.SetLocation(ieMemory);
  buf.Allocate(1280, 800, ie24RGB);
  // The source rectangle that fills the buffer at this zoom, from the image's middle.
  const int sw = std::min(4000, static_cast<int>(1280 / zoom)),
            sh = std::min(3000, static_cast<int>(800 / zoom));
  const int dw = static_cast<int>(sw * zoom), dh = static_cast<int>(sh * zoom);
  const int sx = (4000 - sw) / 2, sy = (3000 - sh) / 2;
  TIERenderTables tables;
  for (auto _ : State) {
    src->RenderToTIEBitmap(&buf, tables, nullptr, 0, 0, dw, dh, sx, sy, sw, sh, false, true, 255, filter,
                           false, ielNormal);
    benchmark::DoNotOptimize(buf.GetScanLine(0));
  }
  State.counters["fps"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["memcpy_s"] = MemcpySeconds(static_cast<size_t>(buf.GetRowLen()) * 800);
}
} // namespace

BENCHMARK(BM_Render)
    ->ArgNames({"zoom", "filter"})
    ->Args({37, rfNone})
    ->Args({100, rfNone})
    ->Args({275, rfNone})
    ->Args({37, rfBilinear})
    ->Args({100, rfBilinear})
    ->Args({275, rfBilinear})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

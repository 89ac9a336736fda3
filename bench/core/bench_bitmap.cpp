// Fill and row-by-row copy of an 8000 x 8000 ie24RGB image (192 MB), in memory and in a
// temporary file, each printed as a ratio against memcpy of the same bytes ("x_memcpy").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieblockcache.h"

namespace {
constexpr int kSize = 8000;

double Seconds(const std::chrono::steady_clock::time_point& t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of five copies of the image's bytes between two buffers already touched, taken from the
// pixel-block allocator so that both sides run on the same kind of pages.
double MemcpySeconds()
{
  static double best = [] {
    size_t bytes = static_cast<size_t>(IEBitmapRowLen(kSize, 24, 32)) * kSize, capA = 0, capB = 0;
    auto* a = static_cast<uint8_t*>(IEPixelBlockAlloc(bytes, iemaVCL, capA));
    auto* b = static_cast<uint8_t*>(IEPixelBlockAlloc(bytes, iemaVCL, capB));
    std::memset(a, 1, bytes);
    std::memset(b, 2, bytes);
    double t = 1e9;
    for (int i = 0; i < 5; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      std::memcpy(b, a, bytes);
      benchmark::DoNotOptimize(b);
      t = std::min(t, Seconds(t0));
    }
    IEPixelBlockFree(a, capA, iemaVCL);
    IEPixelBlockFree(b, capB, iemaVCL);
    return t;
  }();
  return best;
}

std::unique_ptr<TIEBitmap> Image(bool inFile)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(inFile ? 0 : INT32_MAX);
  b->SetLocation(inFile ? ieFile : ieMemory);
  b->Allocate(kSize, kSize, ie24RGB);
  b->Fill(0x123456);
  return b;
}

void Report(benchmark::State& state, double total)
{
  double per = total / static_cast<double>(state.iterations());
  state.counters["x_memcpy"] = per / MemcpySeconds();
  state.counters["MB/s"] = static_cast<double>(kSize) * kSize * 3 / per / 1e6;
}

void BM_Fill(benchmark::State& state)
{
  auto b = Image(state.range(0) != 0);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    b->Fill(0x654321);
    double s = Seconds(t0);
    state.SetIterationTime(s);
    total += s;
  }
  Report(state, total);
}

void BM_RowCopy(benchmark::State& state)
{
  bool inFile = state.range(0) != 0;
  auto src = Image(inFile), dst = Image(inFile);
  src->SetDataAccess(iedRead);
  dst->SetDataAccess(iedWrite);
  int len = src->GetRowLen();
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int y = 0; y < kSize; ++y)
      std::memcpy(dst->GetScanLine(y), src->GetScanLine(y), static_cast<size_t>(len));
    dst->FreeAllMaps();
    double s = Seconds(t0);
    state.SetIterationTime(s);
    total += s;
  }
  Report(state, total);
}

void BM_Assign(benchmark::State& state)
{
  bool inFile = state.range(0) != 0;
  auto src = Image(inFile);
  TIEBitmap dst;
  dst.SetMinFileSize(inFile ? 0 : INT32_MAX);
  dst.Assign(src.get());
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    dst.Assign(src.get());
    double s = Seconds(t0);
    state.SetIterationTime(s);
    total += s;
  }
  Report(state, total);
}
} // namespace

// Argument: 0 = in memory, 1 = in a temporary file.
BENCHMARK(BM_Fill)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowCopy)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Assign)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

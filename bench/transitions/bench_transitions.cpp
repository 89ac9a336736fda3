// One transition frame of 1920 x 1080 (goal: under 4 ms, smooth at 120 Hz) for the
// cross-dissolve, a rectangle-copy effect ("Expand from Right") and a region effect ("Bars in
// from Right", "Circular Wipe from Center"); and merging two of ten 4000 x 3000 layers with alpha
// (goal: within 3x of memcpy of the bytes read and written). memcpy of a frame's bytes as floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/view/ielayermerge.h"
#include "imaging/view/ietransitions.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/raster.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

namespace {
void Fill(TBitmap* b, int W, int H, int seed)
{
  b->SetPixelFormat(pf24bit);
  b->SetSize(W, H);
  for (int y = 0; y < H; ++y) {
    auto* p = static_cast<uint8_t*>(b->ScanLine(y));
    for (int x = 0; x < W * 3; ++x)
      p[x] = static_cast<uint8_t>(x * seed + y);
  }
}

struct TFrames
{
  std::unique_ptr<TCustomControl> Form;
  TVavevOdView* View;
  TBitmap A, B, Out;
  TFrames()
  {
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    View = new TVavevOdView(Form.get());
    Fill(&A, 1920, 1080, 3);
    Fill(&B, 1920, 1080, 7);
  }
};

TFrames& Frames()
{
  static TFrames f;
  return f;
}

void RunFrame(benchmark::State& state, int VectorLevel)
{
  RasterUseVectorKernels(VectorLevel);
  TFrames& f = Frames();
  const auto type = static_cast<TIETransitionType>(state.range(0));
  f.View->PrepareTransitionBitmap(&f.A, &f.B, type);
  int step = 1;
  for (auto _ : state) {
    // Region and rectangle effects draw only what grows: each frame a new position.
    f.View->TransitionEffects()->CreateBitmapFrame(step, &f.Out);
    step = step % 999 + 1;
  }
  state.counters["ms/frame"] = benchmark::Counter(1e-3 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  RasterUseVectorKernels(2);
}

void Frame(benchmark::State& state)
{
  RunFrame(state, 2);
}

// The same with the vector kernels capped (second argument; 1: AVX2, 0: none), for processors
// without AVX-512.
void FrameCapped(benchmark::State& state)
{
  RunFrame(state, static_cast<int>(state.range(1)));
}
BENCHMARK(Frame)->Arg(iettCrossDissolve)->ArgName("cross")->Unit(benchmark::kMillisecond);
BENCHMARK(Frame)->Arg(iettExpandFromRight)->ArgName("expand")->Unit(benchmark::kMillisecond);
BENCHMARK(FrameCapped)
    ->Args({iettExpandFromRight, 1})
    ->Args({iettExpandFromRight, 0})
    ->ArgNames({"expand", "vector"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Frame)->Arg(iettBarsInFromRight)->ArgName("bars")->Unit(benchmark::kMillisecond);
BENCHMARK(Frame)->Arg(iettCircularWipeFromCenter)->ArgName("circle")->Unit(benchmark::kMillisecond);

void MemcpyFrame(benchmark::State& state)
{
  std::vector<uint8_t> a(1920 * 1080 * 3, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(MemcpyFrame)->Unit(benchmark::kMillisecond);

// Ten layers of 4000 x 3000 with alpha merged pairwise down to one, as a view's flatten does.
void MergeTen(benchmark::State& state)
{
  std::vector<std::unique_ptr<TIELayer>> layers;
  for (int i = 0; i < 10; ++i) {
    auto l = std::make_unique<TIELayer>(nullptr, nullptr, false);
    TIEBitmap* b = l->Bitmap();
    b->SetLocation(ieMemory);
    b->Allocate(4000, 3000, ie24RGB);
    // Pictures and alphas that vary from pixel to pixel, transparent and opaque ones included.
    TIEBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < 3000; ++y) {
      auto* p = static_cast<uint8_t*>(b->GetScanLine(y));
      for (int x = 0; x < 4000 * 3; ++x)
        p[x] = static_cast<uint8_t>(x * (i + 3) + y);
      auto* q = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < 4000; ++x)
        q[x] = static_cast<uint8_t>(x / 16 + y * (i + 1));
    }
    a->SetFull(false);
    layers.push_back(std::move(l));
  }
  // The result of one merge is the lower layer of the next; the two bitmaps take turns, so
  // after the first round no merge allocates (fresh pages would be cleared by the kernel).
  TIELayer acc(nullptr, nullptr, false);
  acc.Bitmap()->SetLocation(ieMemory);
  auto spare = std::make_unique<TIEBitmap>();
  spare->SetLocation(ieMemory);
  for (auto _ : state) {
    for (int i = 1; i < 10; ++i) {
      // The first merge reads layer 0 itself, as the view's merge of layers 0 and 1 does.
      TIELayer* lower = i == 1 ? layers[0].get() : &acc;
      IELayersMerge(lower, layers[static_cast<size_t>(i)].get(), nullptr, spare.get(), rfNone, 0, false);
      TIEBitmap* merged = spare.release();
      spare.reset(acc.ReleaseBitmap());
      acc.SetBitmap(merged, true);
    }
  }
}
BENCHMARK(MergeTen)->Unit(benchmark::kMillisecond)->Iterations(2);

// The over-blend row alone on 4000 pixels that stay in cache: the arithmetic without the memory
// traffic (per pixel: a counter).
void MergeRowInCache(benchmark::State& state)
{
  const int n = 4000;
  std::vector<uint8_t> u(3 * n), l(3 * n), ua(n), la(n), d(3 * n), da(n);
  for (int i = 0; i < 3 * n; ++i) {
    u[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
    l[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13);
  }
  for (int i = 0; i < n; ++i) {
    ua[static_cast<size_t>(i)] = static_cast<uint8_t>(64 + i % 100);
    la[static_cast<size_t>(i)] = static_cast<uint8_t>(200 - i % 50);
  }
  for (auto _ : state) {
    IEMergeOverRow(u.data(), ua.data(), 255, l.data(), la.data(), 230, d.data(), da.data(), n);
    benchmark::DoNotOptimize(d.data());
  }
  state.counters["ns/pixel"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(MergeRowInCache);

// The floor: memcpy of the bytes the nine merges read and write (two 4-byte pixels in, one out).
void MemcpyMergeBytes(benchmark::State& state)
{
  const size_t n = size_t(4000) * 3000 * 4;
  std::vector<uint8_t> a(n, 1), b(n);
  for (auto _ : state)
    for (int i = 0; i < 9 * 3; ++i) {
      std::memcpy(b.data(), a.data(), n);
      benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(MemcpyMergeBytes)->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace

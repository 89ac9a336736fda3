// Rendering a photo-like image into a back buffer: a 4000 x 3000 image into 1280 x 800 at 37 %,
// 100 % and 275 %, unfiltered and bilinear, and the repaint goal's case, a 6000 x 4000 image in a
// 1920 x 1080 viewport at 33 % bilinear and 400 % unfiltered. Frames per second, and memcpy of
// the back buffer's bytes as the floor; for the whole view also a multi-threaded read of the source
// rectangle it shows, the floor of a frame that reads every source byte.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieresample.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/threadpool.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

namespace {
TIEBitmap* MakePhoto(int W, int H)
{
  auto* p = new TIEBitmap();
  p->SetLocation(ieMemory);
  p->Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    auto* row = static_cast<TRGB*>(p->GetScanLine(y));
    for (int x = 0; x < W; ++x)
      row[x] =
          TRGB{static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01)), static_cast<uint8_t>((x ^ y) & 0xFF),
               static_cast<uint8_t>(128 + 100 * std::cos(y * 0.013))};
  }
  return p;
}

TIEBitmap* Photo(int W)
{
  static TIEBitmap* small = MakePhoto(4000, 3000);
  if (W == 4000) return small;
  static TIEBitmap* large = MakePhoto(6000, 4000);
  return large;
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

// The floor of a frame that reads its whole source rectangle: every byte of rows Y .. Y + H,
// bytes X x 3 .. (X + W) x 3, read once on the pool's threads in 512-bit (or 64-bit) loads.
// Seconds a read, the mean of 20 after one to warm up.
#if defined(__x86_64__) && defined(__GNUC__)
// (GCC 12 takes the undefined vectors inside its intrinsics for uninitialised values.)
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f"))) uint64_t ReadBytes512(const uint8_t* P, size_t N)
{
  __m512i acc = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 256 <= N; i += 256) {
    const __m512i a = _mm512_loadu_si512(P + i), b = _mm512_loadu_si512(P + i + 64),
                  c = _mm512_loadu_si512(P + i + 128), d = _mm512_loadu_si512(P + i + 192);
    acc = _mm512_xor_si512(acc, _mm512_xor_si512(_mm512_xor_si512(a, b), _mm512_xor_si512(c, d)));
  }
  uint64_t r = static_cast<uint64_t>(_mm512_reduce_add_epi64(acc));
  for (; i < N; ++i)
    r += P[i];
  return r;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

uint64_t ReadBytes(const uint8_t* P, size_t N)
{
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  if (avx512) return ReadBytes512(P, N);
#endif
  uint64_t r = 0;
  size_t i = 0;
  for (; i + 8 <= N; i += 8) {
    uint64_t v;
    std::memcpy(&v, P + i, 8);
    r ^= v;
  }
  for (; i < N; ++i)
    r += P[i];
  return r;
}

double SourceReadSeconds(TIEBitmap* Src, int X, int Y, int W, int H)
{
  const int bands = std::min(H, RtlThreadCount() * 4);
  std::atomic<uint64_t> seen{0};
  std::atomic<bool> stop{false};
  auto once = [&] {
    RtlRunBands(
        bands,
        [&](int b) {
          uint64_t r = 0;
          for (int y = Y + H * b / bands; y < Y + H * (b + 1) / bands; ++y)
            r += ReadBytes(static_cast<const uint8_t*>(Src->GetScanLine(y)) + static_cast<size_t>(X) * 3,
                           static_cast<size_t>(W) * 3);
          seen.fetch_add(r, std::memory_order_relaxed);
        },
        nullptr, stop);
  };
  once();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i)
    once();
  benchmark::DoNotOptimize(seen.load());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 20;
}

void Render(benchmark::State& State, int ImageW, int ImageH, int BufW, int BufH)
{
  const double zoom = State.range(0) / 100.0;
  const auto filter = static_cast<TResampleFilter>(State.range(1));
  TIEBitmap* src = Photo(ImageW);
  TIEBitmap buf;
  buf.SetLocation(ieMemory);
  buf.Allocate(BufW, BufH, ie24RGB);
  // The source rectangle that fills the buffer at this zoom, from the image's middle.
  const int sw = std::min(ImageW, static_cast<int>(BufW / zoom)),
            sh = std::min(ImageH, static_cast<int>(BufH / zoom));
  const int dw = static_cast<int>(sw * zoom), dh = static_cast<int>(sh * zoom);
  const int sx = (ImageW - sw) / 2, sy = (ImageH - sh) / 2;
  TIERenderTables tables;
  for (auto _ : State) {
    src->RenderToTIEBitmap(&buf, tables, nullptr, 0, 0, dw, dh, sx, sy, sw, sh, false, true, 255, filter,
                           false, ielNormal);
    benchmark::DoNotOptimize(buf.GetScanLine(0));
  }
  State.counters["fps"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["memcpy_s"] =
      MemcpySeconds(static_cast<size_t>(buf.GetRowLen()) * static_cast<size_t>(BufH));
}

void BM_Render(benchmark::State& State)
{
  Render(State, 4000, 3000, 1280, 800);
}

void BM_RenderViewport1080(benchmark::State& State)
{
  Render(State, 6000, 4000, 1920, 1080);
}
// The whole view: a 1920 x 1080 TVavevOdView (offscreen) showing the 6000 x 4000 image, centred;
// each frame is a layout change followed by the composition of the back buffer (background,
// layer, OnDrawBackBuffer), what the window shows next.
void BM_ViewRepaint1080(benchmark::State& State)
{
  EnsureApplication();
  TCustomControl form(nullptr);
  form.SetBounds(0, 0, 1920, 1080);
  auto* view = new TVavevOdView(&form);
  view->SetParent(&form);
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(ssNone);
  view->SetBounds(0, 0, 1920, 1080);
  view->GetIEBitmap()->Assign(Photo(6000));
  view->SetZoomFilter(static_cast<TResampleFilter>(State.range(1)));
  view->SetZoom(static_cast<double>(State.range(0)));
  // Threads of the library's pool (0: every processor the process may use).
  RtlSetThreadCount(static_cast<int>(State.range(2)));
  int composed = 0;
  view->OnDrawBackBuffer = [&](TObject*) { ++composed; };
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : State) {
    view->Update();
    view->PaintRect(view->ClientRect());
    benchmark::DoNotOptimize(view->BackBuffer()->ScanLine(0));
  }
  const double frame = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                       static_cast<double>(std::max<int64_t>(1, State.iterations()));
  if (composed < State.iterations()) State.SkipWithError("the back buffer was not composed every frame");
  State.counters["fps"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
  const double copy = MemcpySeconds(static_cast<size_t>(1920) * 3 * 1080);
  State.counters["memcpy_s"] = copy;
  // The source rectangle the centred view shows at this zoom, read on the same threads: the
  // floor a frame that must read every source byte cannot beat.
  const double zoom = static_cast<double>(State.range(0)) / 100.0;
  const int sw = std::min(6000, static_cast<int>(1920 / zoom)),
            sh = std::min(4000, static_cast<int>(1080 / zoom));
  const double read = SourceReadSeconds(Photo(6000), (6000 - sw) / 2, (4000 - sh) / 2, sw, sh);
  State.counters["read_s"] = read;
  State.counters["x_memcpy"] = frame / copy;
  State.counters["x_read"] = frame / read;
  State.counters["threads"] = RtlThreadCount();
  RtlSetThreadCount(0);
}
// The reduction inside the 33 % frame alone (the visible 5818 x 3272 source rectangle to the
// 1920 x 1080 viewport) on the threads given (0: every processor).
void BM_AreaReduce1080(benchmark::State& State)
{
  TIEBitmap* src = Photo(6000);
  TIEBitmap dst;
  dst.SetLocation(ieMemory);
  dst.Allocate(1920, 1080, ie24RGB);
  RtlSetThreadCount(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    _ResampleEx(src, Rect(91, 364, 5909, 3636), &dst, rfBilinear, nullptr, nullptr);
    benchmark::DoNotOptimize(dst.GetScanLine(0));
  }
  RtlSetThreadCount(0);
  State.counters["memcpy_s"] = MemcpySeconds(static_cast<size_t>(1920) * 3 * 1080);
}
} // namespace

BENCHMARK(BM_AreaReduce1080)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK(BM_ViewRepaint1080)
    ->ArgNames({"zoom", "filter", "threads"})
    ->Args({33, rfBilinear, 1})
    ->Args({33, rfBilinear, 0})
    ->Args({400, rfNone, 1})
    ->Args({400, rfNone, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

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

BENCHMARK(BM_RenderViewport1080)
    ->ArgNames({"zoom", "filter"})
    ->Args({33, rfBilinear})
    ->Args({50, rfBilinear})
    ->Args({400, rfNone})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

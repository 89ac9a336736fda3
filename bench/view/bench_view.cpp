// Rendering a photo-like image into a back buffer: a 4000 x 3000 image into 1280 x 800 at 37 %,
// 100 % and 275 %, unfiltered and bilinear, and the repaint goal's case, a 6000 x 4000 image in a
// 1920 x 1080 viewport at 33 % bilinear and 400 % unfiltered. Frames per second, and memcpy of
// the back buffer's bytes as the floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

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
      row[x] = TRGB{static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01)), static_cast<uint8_t>((x ^ y) & 0xFF),
                    static_cast<uint8_t>(128 + 100 * std::cos(y * 0.013))};
  }
  return p;
}

TIEBitmap* Photo(int W)
{
  static TIEBitmap* small = MakePhoto(4000, 3000);
  if (W == 4000)
    return small;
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
  State.counters["memcpy_s"] = MemcpySeconds(static_cast<size_t>(buf.GetRowLen()) * static_cast<size_t>(BufH));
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
  for (auto _ : State) {
    view->Update();
    view->PaintRect(view->ClientRect());
    benchmark::DoNotOptimize(view->BackBuffer()->ScanLine(0));
  }
  if (composed < State.iterations()) State.SkipWithError("the back buffer was not composed every frame");
  State.counters["fps"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["memcpy_s"] = MemcpySeconds(static_cast<size_t>(1920) * 3 * 1080);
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

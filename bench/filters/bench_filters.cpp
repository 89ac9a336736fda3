// Filters on a 4000 x 3000 photo-like image in memory, one thread on every side, against libvips
// and ImageMagick (Magick++) doing the nearest job:
//   Blur sigma S        vips_gaussblur, integer precision   Magick++ blur(0, S) (separable)
//   MedianFilter 5x5    vips_rank 5 x 5, index 12            Magick++ medianFilter(2)
//   Minimum 1 (3x3)     vips_morph, 3 x 3 erode              Magick++ morphology(Erode, Square:1)
// Ours run through the component (no undo entry), each on a fresh copy of the photo; only the
// operation is timed (best of 3). x_faster_peer = our time / the faster peer's; the goal is at
// most 0.5. Blur/3..20 show how the time follows sigma. Internal timings with no peer: Wallis,
// kFill, Shen-Castan, Fourier round trip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/support/photobench.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iemedian.h"
#include "imaging/proc/vavevodproc.h"

// After our headers: ImageMagick defines a macro named like one of the component's operations.
#include <Magick++.h>
#include <vips/vips.h>

namespace {

constexpr int kRuns = 3;

double Best(int Runs, const std::function<void()>& Setup, const std::function<void()>& Job)
{
  double best = 1e9;
  for (int i = 0; i < Runs; ++i) {
    Setup();
    auto t0 = std::chrono::steady_clock::now();
    Job();
    best = std::min(best, Seconds(t0));
  }
  return best;
}

TIEBitmap& Source()
{
  static std::unique_ptr<TIEBitmap> p = Photo();
  return *p;
}

const std::vector<uint8_t>& Packed()
{
  static std::vector<uint8_t> v = [] {
    std::vector<uint8_t> p(size_t(kW) * 3 * kH);
    for (int y = 0; y < kH; ++y)
      std::memcpy(p.data() + size_t(y) * kW * 3, Source().GetScanLine(y), size_t(kW) * 3);
    return p;
  }();
  return v;
}

void InitPeers()
{
  static bool done = [] {
    IEEnsureInitialized();
    if (VIPS_INIT("bench_filters")) vips_error_exit(nullptr);
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
    return true;
  }();
  (void)done;
}

double Ours(const std::function<void(TVavevOdProc&)>& Op, TIEBitmap* From = nullptr)
{
  TIEBitmap b;
  b.SetMinFileSize(INT32_MAX);
  b.SetLocation(ieMemory);
  TVavevOdProc proc(nullptr);
  proc.SetAutoUndo(false);
  proc.SetAttachedIEBitmap(&b);
  return Best(
      kRuns, [&] { b.Assign(From ? From : &Source()); }, [&] { Op(proc); });
}

double Vips(const std::function<VipsImage*(VipsImage*)>& Build)
{
  VipsImage* in = vips_image_new_from_memory(Packed().data(), Packed().size(), kW, kH, 3, VIPS_FORMAT_UCHAR);
  double t = Best(
      kRuns, [] {},
      [&] {
        VipsImage* out = Build(in);
        if (!out) vips_error_exit(nullptr);
        size_t n = 0;
        g_free(vips_image_write_to_memory(out, &n));
        g_object_unref(out);
      });
  g_object_unref(in);
  return t;
}

double Magick(const std::function<void(Magick::Image&)>& Op)
{
  Magick::Image src(kW, kH, "BGR", Magick::CharPixel, Packed().data()), im;
  return Best(
      kRuns,
      [&] {
        im = src;
        im.modifyImage();
      },
      [&] { Op(im); });
}

void Report(benchmark::State& state, double ours, double vips, double magick)
{
  state.counters["ms"] = ours * 1e3;
  state.counters["vips_ms"] = vips * 1e3;
  state.counters["magick_ms"] = magick * 1e3;
  state.counters["x_faster_peer"] = ours / std::min(vips, magick);
}

void BmBlur(benchmark::State& state)
{
  InitPeers();
  const double sigma = double(state.range(0));
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([&](TVavevOdProc& p) { p.Blur(sigma); }));
    vips = Vips([&](VipsImage* in) {
      VipsImage* out = nullptr;
      vips_gaussblur(in, &out, sigma, "precision", VIPS_PRECISION_INTEGER, nullptr);
      return out;
    });
    magick = state.range(1) ? Magick([&](Magick::Image& im) { im.blur(0, sigma); }) : 1e9;
  }
  if (state.range(1))
    Report(state, ours, vips, magick);
  else
    state.counters["ms"] = ours * 1e3, state.counters["vips_ms"] = vips * 1e3;
}

void BmMedian(benchmark::State& state)
{
  InitPeers();
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([](TVavevOdProc& p) { p.MedianFilter(5, 5, 50, 0, 0, 0, mfMedianFilter); }));
    vips = Vips([](VipsImage* in) {
      VipsImage* out = nullptr;
      vips_rank(in, &out, 5, 5, 12, nullptr);
      return out;
    });
    magick = Magick([](Magick::Image& im) { im.medianFilter(2); });
  }
  Report(state, ours, vips, magick);
}

void BmErode(benchmark::State& state)
{
  InitPeers();
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([](TVavevOdProc& p) { p.Minimum(1); }));
    vips = Vips([](VipsImage* in) {
      VipsImage* mask = vips_image_new_matrixv(3, 3, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0);
      VipsImage* out = nullptr;
      vips_morph(in, &out, mask, VIPS_OPERATION_MORPHOLOGY_ERODE, nullptr);
      g_object_unref(mask);
      return out;
    });
    magick = Magick([](Magick::Image& im) { im.morphology(Magick::ErodeMorphology, "Square:1"); });
  }
  Report(state, ours, vips, magick);
}

void BmInternal(benchmark::State& state)
{
  InitPeers();
  const int which = int(state.range(0));
  double ours = 1e9;
  static std::unique_ptr<TIEBitmap> page = [] {
    auto b = std::make_unique<TIEBitmap>();
    b->Assign(&Source());
    b->SetPixelFormat(ie1g);
    return b;
  }();
  for (auto _ : state) {
    switch (which) {
    case 0: ours = Ours([](TVavevOdProc& p) { p.WallisFilter(20, 20, 50, 50, 2, 40, 80, false); }); break;
    case 1: ours = Ours([](TVavevOdProc& p) { p.RemoveNoise(4, false); }, page.get()); break;
    case 2: ours = Ours([](TVavevOdProc& p) { p.EdgeDetect_ShenCastan(); }); break;
    case 3:
      ours = Ours([](TVavevOdProc& p) {
        auto ft = p.FTCreateImage(ieitRGB, -1, -1);
        p.FTConvertFrom(ft.get());
      });
      break;
    }
  }
  state.counters["ms"] = ours * 1e3;
}

} // namespace

BENCHMARK(BmBlur)->Name("Blur")->Args({2, 1})->Args({10, 1})->Args({3, 0})->Args({5, 0})->Args({20, 0})
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmMedian)->Name("MedianFilter/5x5")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmErode)->Name("Minimum/1")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmInternal)->Name("Internal")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);

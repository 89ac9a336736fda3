// Colour and tone operations on a 4000 x 3000 photo-like image in memory, one thread on every
// side, against libvips and ImageMagick (Magick++) doing the nearest job:
//   Contrast 30        vips_linear1 to uchar        Magick++ brightnessContrast(0, 30)
//   HSVvar hue +30     sRGB2HSV, linear, HSV2sRGB    Magick++ modulate(100, 100, 116.7)
//   HistAutoEqualize   vips_hist_equal              Magick++ equalize()
//   3x3 sharpen        vips_conv, integer precision Magick++ convolve(3, High Pass 1)
// Ours run through the component (no undo entry), each on a fresh copy of the photo; only the
// operation is timed (best of 5), the peers' output included where it lands in memory.
// x_vips = our time / libvips's, x_magick = our time / ImageMagick's; the goal is at most 0.5 for
// the faster of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/support/photobench.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/iefilter3x3.h"
#include "imaging/proc/vavevodproc.h"

// After our headers: ImageMagick defines a macro named like one of the component's operations.
#include <Magick++.h>
#include <vips/vips.h>

namespace {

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
    if (VIPS_INIT("bench_tone")) vips_error_exit(nullptr);
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
    return true;
  }();
  (void)done;
}

double Ours(const std::function<void(TVavevOdProc&)>& Op)
{
  TIEBitmap b;
  b.SetMinFileSize(INT32_MAX);
  b.SetLocation(ieMemory);
  TVavevOdProc proc(nullptr);
  proc.SetAutoUndo(false);
  proc.SetAttachedIEBitmap(&b);
  return Best(
      5, [&] { b.Assign(&Source()); }, [&] { Op(proc); });
}

// A vips pipeline from the photo in memory, evaluated into memory.
double Vips(const std::function<VipsImage*(VipsImage*)>& Build)
{
  VipsImage* in = vips_image_new_from_memory(Packed().data(), Packed().size(), kW, kH, 3, VIPS_FORMAT_UCHAR);
  double t = Best(
      5, [] {},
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
      5,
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
  state.counters["x_vips"] = ours / vips;
  state.counters["x_magick"] = ours / magick;
  state.counters["x_faster_peer"] = ours / std::min(vips, magick);
}

void BmContrast(benchmark::State& state)
{
  InitPeers();
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([](TVavevOdProc& p) { p.Contrast(30); }));
    vips = Vips([](VipsImage* in) {
      VipsImage* out = nullptr;
      vips_linear1(in, &out, 4.0, -3.0 * 128, "uchar", TRUE, nullptr);
      return out;
    });
    magick = Magick([](Magick::Image& im) { im.brightnessContrast(0, 30); });
  }
  Report(state, ours, vips, magick);
}

void BmHueShift(benchmark::State& state)
{
  InitPeers();
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([](TVavevOdProc& p) { p.HSVvar(30, 0, 0); }));
    vips = Vips([](VipsImage* in) {
      VipsImage *hsv = nullptr, *turned = nullptr, *out = nullptr;
      const double a[3] = {1, 1, 1}, b[3] = {30 * 256.0 / 360, 0, 0};
      vips_sRGB2HSV(in, &hsv, nullptr);
      vips_linear(hsv, &turned, a, b, 3, "uchar", TRUE, nullptr);
      vips_HSV2sRGB(turned, &out, nullptr);
      g_object_unref(hsv);
      g_object_unref(turned);
      return out;
    });
    magick = Magick([](Magick::Image& im) { im.modulate(100, 100, 100 + 30 * 100.0 / 180); });
  }
  Report(state, ours, vips, magick);
}

void BmEqualize(benchmark::State& state)
{
  InitPeers();
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([](TVavevOdProc& p) { p.HistAutoEqualize(); }));
    vips = Vips([](VipsImage* in) {
      VipsImage* out = nullptr;
      vips_hist_equal(in, &out, nullptr);
      return out;
    });
    magick = Magick([](Magick::Image& im) { im.equalize(); });
  }
  Report(state, ours, vips, magick);
}

void BmSharpen3x3(benchmark::State& state)
{
  InitPeers();
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([](TVavevOdProc& p) { p.ApplyFilterPreset(4); }));
    vips = Vips([](VipsImage* in) {
      VipsImage* mask = vips_image_new_matrixv(3, 3, 0.0, -1.0, 0.0, -1.0, 5.0, -1.0, 0.0, -1.0, 0.0);
      VipsImage* out = nullptr;
      vips_conv(in, &out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
      g_object_unref(mask);
      return out;
    });
    const double k[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    magick = Magick([&](Magick::Image& im) { im.convolve(3, k); });
  }
  Report(state, ours, vips, magick);
}

} // namespace

BENCHMARK(BmContrast)->Name("Contrast/30")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmHueShift)->Name("HSVvar/hue30")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmEqualize)->Name("HistAutoEqualize")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmSharpen3x3)->Name("ApplyFilter/HighPass1")->Unit(benchmark::kMillisecond)->Iterations(1);

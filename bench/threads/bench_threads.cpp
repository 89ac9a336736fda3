// The split operations on the 4000 x 3000 photo-like image at 1 thread and at the core count
// (argument "threads": 0 = every processor the process may use), each side at the same count:
// ours through the worker pool (RtlSetThreadCount), libvips through vips_concurrency_set and
// ImageMagick through its OpenMP thread limit.
//   Resize Lanczos3 /4   vips_resize, lanczos3 kernel         Magick++ resize, Lanczos filter
//   Resize bilinear /3   vips_resize, linear kernel           Magick++ resize, triangle filter
//   Blur sigma S         vips_gaussblur, integer precision    Magick++ blur(0, S)
//   MedianFilter 5x5     vips_rank 5 x 5, index 12            Magick++ medianFilter(2)
//   Minimum 1 (3x3)      vips_morph, 3 x 3 erode              Magick++ morphology(Erode, Square:1)
//   Rotate 13 bicubic    vips_rotate, bicubic interpolator    Magick++ SRT distort, bicubic
//   Contrast 30          vips_linear                          Magick++ sigmoidalContrast
// x_faster_peer = our time / the faster peer's (goal: below 1 at the core count); scaling = our
// time at one thread / our time at this count (recorded from the two rows). The resize rows also
// give cpu_ms, the CPU time of all our threads for one resize.
#include <time.h>

#include "bench/support/peerbench.h"
#include "imaging/proc/iemedian.h"
#include "platform/rtl/threadpool.h"

using namespace peerbench;

namespace {

int Threads(benchmark::State& state)
{
  RtlSetThreadCount(0);
  return state.range(0) > 0 ? int(state.range(0)) : RtlThreadCount();
}

// Ours, vips and Magick at Count threads.
void UseThreads(int Count)
{
  InitPeers();
  RtlSetThreadCount(Count);
  vips_concurrency_set(Count);
  Magick::ResourceLimits::thread(Count);
}

void Finish(benchmark::State& state, int Count, double ours, double vips, double magick)
{
  Report(state, ours, vips, magick);
  state.counters["threads"] = Count;
  RtlSetThreadCount(0);
  vips_concurrency_set(1);
  Magick::ResourceLimits::thread(1);
}

// CPU time of all our threads for one run of Op, the mean of five on fresh copies.
double OursCpu(const std::function<void(TVavevOdProc&)>& Op)
{
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  TOursProc o;
  double total = 0;
  for (int i = 0; i < 5; ++i) {
    o.Image.Assign(&Source());
    const double t0 = now();
    Op(o.Proc);
    total += now() - t0;
  }
  return total / 5;
}

void BmResize(benchmark::State& state, TResampleFilter Filter, int Divisor)
{
  const int n = Threads(state);
  UseThreads(n);
  const int w = kW / Divisor, h = kH / Divisor;
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([&](TVavevOdProc& p) { p.Resample(w, h, Filter); }));
    vips = Vips([&](VipsImage* in) {
      VipsImage* out = nullptr;
      vips_resize(in, &out, 1.0 / Divisor, "kernel",
                  Filter == rfLanczos3 ? VIPS_KERNEL_LANCZOS3 : VIPS_KERNEL_LINEAR, nullptr);
      return out;
    });
    magick = MagickTime([&](Magick::Image& im) {
      im.filterType(Filter == rfLanczos3 ? MagickCore::LanczosFilter : MagickCore::TriangleFilter);
      Magick::Geometry g{size_t(w), size_t(h)};
      g.aspect(true);
      im.resize(g);
    });
  }
  state.counters["cpu_ms"] = OursCpu([&](TVavevOdProc& p) { p.Resample(w, h, Filter); }) * 1e3;
  Finish(state, n, ours, vips, magick);
}

void BmResizeLanczos3(benchmark::State& state)
{
  BmResize(state, rfLanczos3, 4);
}
void BmResizeBilinear(benchmark::State& state)
{
  BmResize(state, rfBilinear, 3);
}

void BmBlur(benchmark::State& state)
{
  const int n = Threads(state);
  UseThreads(n);
  const double sigma = double(state.range(1));
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([&](TVavevOdProc& p) { p.Blur(sigma); }));
    vips = Vips([&](VipsImage* in) {
      VipsImage* out = nullptr;
      vips_gaussblur(in, &out, sigma, "precision", VIPS_PRECISION_INTEGER, nullptr);
      return out;
    });
    magick = MagickTime([&](Magick::Image& im) { im.blur(0, sigma); });
  }
  Finish(state, n, ours, vips, magick);
}

void BmMedian(benchmark::State& state)
{
  const int n = Threads(state);
  UseThreads(n);
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([](TVavevOdProc& p) { p.MedianFilter(5, 5, 50, 0, 0, 0, mfMedianFilter); }));
    vips = Vips([](VipsImage* in) {
      VipsImage* out = nullptr;
      vips_rank(in, &out, 5, 5, 12, nullptr);
      return out;
    });
    magick = MagickTime([](Magick::Image& im) { im.medianFilter(2); });
  }
  Finish(state, n, ours, vips, magick);
}

void BmErode(benchmark::State& state)
{
  const int n = Threads(state);
  UseThreads(n);
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([](TVavevOdProc& p) { p.Minimum(1); }));
    vips = Vips([](VipsImage* in) {
      VipsImage* mask =
          vips_image_new_matrixv(3, 3, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0);
      VipsImage* out = nullptr;
      vips_morph(in, &out, mask, VIPS_OPERATION_MORPHOLOGY_ERODE, nullptr);
      g_object_unref(mask);
      return out;
    });
    magick = MagickTime([](Magick::Image& im) { im.morphology(Magick::ErodeMorphology, "Square:1"); });
  }
  Finish(state, n, ours, vips, magick);
}

void BmRotate(benchmark::State& state)
{
  const int n = Threads(state);
  UseThreads(n);
  constexpr double kAngle = 13;
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([&](TVavevOdProc& p) { p.Rotate(kAngle, true, ierBicubic, clBlack); }));
    vips = Vips([&](VipsImage* in) {
      VipsInterpolate* interp = vips_interpolate_new("bicubic");
      VipsImage* out = nullptr;
      vips_rotate(in, &out, kAngle, "interpolate", interp, nullptr);
      g_object_unref(interp);
      return out;
    });
    magick = MagickTime([&](Magick::Image& im) {
      im.filterType(Magick::PointFilter);
      im.interpolate(MagickCore::BicubicInterpolatePixel);
      const double args[1] = {-kAngle};
      im.distort(Magick::ScaleRotateTranslateDistortion, 1, args, true);
    });
  }
  Finish(state, n, ours, vips, magick);
}

void BmContrast(benchmark::State& state)
{
  const int n = Threads(state);
  UseThreads(n);
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([](TVavevOdProc& p) { p.Contrast(30); }));
    vips = Vips([](VipsImage* in) {
      VipsImage *lin = nullptr, *out = nullptr;
      vips_linear1(in, &lin, 1.3, -38.4, nullptr);
      vips_cast(lin, &out, VIPS_FORMAT_UCHAR, nullptr);
      g_object_unref(lin);
      return out;
    });
    magick = MagickTime([](Magick::Image& im) { im.sigmoidalContrast(true, 3.0); });
  }
  Finish(state, n, ours, vips, magick);
}

} // namespace

BENCHMARK(BmResizeLanczos3)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BmResizeBilinear)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BmBlur)
    ->ArgNames({"threads", "sigma"})
    ->Args({1, 3})
    ->Args({0, 3})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BmMedian)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BmErode)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BmRotate)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BmContrast)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

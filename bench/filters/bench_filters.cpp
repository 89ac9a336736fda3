// Filters on a 4000 x 3000 photo-like image in memory, one thread on every side, against libvips
// and ImageMagick (Magick++) doing the nearest job:
//   Blur sigma S        vips_gaussblur, integer precision   Magick++ blur(0, S) (separable)
//   MedianFilter 5x5    vips_rank 5 x 5, index 12            Magick++ medianFilter(2)
//   Minimum 1 (3x3)     vips_morph, 3 x 3 erode              Magick++ morphology(Erode, Square:1)
// Ours run through the component (no undo entry), each on a fresh copy of the photo; only the
// operation is timed (best of 5). x_faster_peer = our time / the faster peer's; the goal is at
// most 0.5. Blur/2..20 show how the time follows sigma (arg 2: the taps where the recursion
// would run). BlurWide: a 60,000-pixel-wide image at the core count, with the memory the blur
// adds. Internal timings with no peer: Wallis,
// kFill, Shen-Castan, Fourier round trip.
// Fourier: the RGB photo's transform (N = 4096, three planes) and back through the component,
// each half timed on its own (and the spectrum picture, FTDisplayFrom, apart), against the floor of FFTW
// alone: six in-place 4096 x 4096 complex transforms of an interleaved array with a kept plan (x_fftw = ours
// / that floor).
#include <fftw3.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "bench/support/peerbench.h"
#include "imaging/proc/ieblur.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iemedian.h"
#include "platform/rtl/threadpool.h"

using namespace peerbench;

namespace {

double ProcessCpuSeconds()
{
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BmBlur(benchmark::State& state)
{
  InitPeers();
  const double sigma = double(state.range(0));
  double ours = 1e9, vips = 0, magick = 0;
  // Arg 2: the taps forced where the recursion would run (its speed against theirs, to place
  // the switch between them).
  const bool taps = state.range(1) == 2;
  // Process CPU time beside the wall time, the best of the five runs on each side: on a shared
  // machine it is the steadier figure.
  double oursCpu = 1e9, vipsCpu = 1e9;
  for (auto _ : state) {
    gIEBlurRecursive = !taps;
    ours = std::min(ours, Ours([&](TVavevOdProc& p) {
                      const double c0 = ProcessCpuSeconds();
                      p.Blur(sigma);
                      oursCpu = std::min(oursCpu, ProcessCpuSeconds() - c0);
                    }));
    gIEBlurRecursive = true;
    VipsImage* in =
        vips_image_new_from_memory(Packed().data(), Packed().size(), kW, kH, 3, VIPS_FORMAT_UCHAR);
    vips = Best(
        5, [] {},
        [&] {
          const double c0 = ProcessCpuSeconds();
          VipsImage* out = nullptr;
          if (vips_gaussblur(in, &out, sigma, "precision", VIPS_PRECISION_INTEGER, nullptr))
            vips_error_exit(nullptr);
          size_t n = 0;
          g_free(vips_image_write_to_memory(out, &n));
          g_object_unref(out);
          vipsCpu = std::min(vipsCpu, ProcessCpuSeconds() - c0);
        });
    g_object_unref(in);
    magick =
        state.range(1) == 1 ? peerbench::MagickTime([&](::Magick::Image& im) { im.blur(0, sigma); }) : 1e9;
  }
  if (state.range(1) == 1)
    Report(state, ours, vips, magick);
  else
    state.counters["ms"] = ours * 1e3, state.counters["vips_ms"] = vips * 1e3;
  state.counters["cpu_ms"] = oursCpu * 1e3;
  state.counters["vips_cpu_ms"] = vipsCpu * 1e3;
  state.counters["x_vips_cpu"] = oursCpu / vipsCpu;
}

// Ours alone at 1 thread and at the core count (arg 0), wall and process CPU time, best of five:
// on a loaded machine the wall time's scaling says little, the CPU time says what the split
// costs (cpu_ms at N threads against 1 thread's) and the wall time at 1 thread over N what the
// free cores gave.
void BmBlurThreads(benchmark::State& state)
{
  InitPeers();
  RtlSetThreadCount(int(state.range(0)));
  const double sigma = double(state.range(1));
  double wall = 1e9, cpu = 1e9;
  for (auto _ : state)
    wall = std::min(wall, Ours([&](TVavevOdProc& p) {
                      const double c0 = ProcessCpuSeconds();
                      p.Blur(sigma);
                      cpu = std::min(cpu, ProcessCpuSeconds() - c0);
                    }));
  state.counters["threads"] = RtlThreadCount();
  state.counters["ms"] = wall * 1e3;
  state.counters["cpu_ms"] = cpu * 1e3;
  RtlSetThreadCount(0);
}

// Resident memory now and at its peak, in MiB.
double ResidentMiB()
{
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double PeakResidentMiB()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024;
}

// A very wide image (60,000 x 1,200 RGB, 206 MiB) at the core count, sigma 10: the time and what
// the blur adds to the process's peak memory over the image itself (its buffers: a ring a thread,
// the rows shared at band edges). Run on its own (the peak is the process's).
void BmBlurWide(benchmark::State& state)
{
  InitPeers();
  RtlSetThreadCount(0);
  constexpr int kWide = 60000, kTall = 1200;
  TOursProc o;
  o.Image.Allocate(kWide, kTall, ie24RGB);
  for (int y = 0; y < kTall; ++y) {
    auto* row = static_cast<uint8_t*>(o.Image.GetScanLine(y));
    const auto* from = static_cast<const uint8_t*>(Source().GetScanLine(y % kH));
    for (int x = 0; x < kWide; x += kW)
      std::memcpy(row + size_t(x) * 3, from, size_t(std::min(kW, kWide - x)) * 3);
  }
  double wall = 1e9, cpu = 1e9, added = 0;
  const double before = ResidentMiB();
  for (auto _ : state)
    for (int run = 0; run < 3; ++run) { // the best of three, each on the last one's result
      const double c0 = ProcessCpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      o.Proc.Blur(10);
      wall = std::min(wall, Seconds(t0));
      cpu = std::min(cpu, ProcessCpuSeconds() - c0);
      added = PeakResidentMiB() - before;
    }
  state.counters["threads"] = RtlThreadCount();
  state.counters["ms"] = wall * 1e3;
  state.counters["cpu_ms"] = cpu * 1e3;
  state.counters["peak_added_mib"] = added;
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
    magick = peerbench::MagickTime([](::Magick::Image& im) { im.medianFilter(2); });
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
      VipsImage* mask =
          vips_image_new_matrixv(3, 3, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0);
      VipsImage* out = nullptr;
      vips_morph(in, &out, mask, VIPS_OPERATION_MORPHOLOGY_ERODE, nullptr);
      g_object_unref(mask);
      return out;
    });
    magick = peerbench::MagickTime(
        [](::Magick::Image& im) { im.morphology(::Magick::ErodeMorphology, "Square:1"); });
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
    case 0:
      ours = Ours([](TVavevOdProc& p) { p.WallisFilter(20, 20, 50, 50, 2, 40, 80, false); });
      break;
    case 1:
      ours = OursOn(page.get(), 3, [](TVavevOdProc& p) { p.RemoveNoise(4, false); });
      break;
    case 2:
      ours = Ours([](TVavevOdProc& p) { p.EdgeDetect_ShenCastan(); });
      break;
    }
  }
  state.counters["ms"] = ours * 1e3;
}

void BmFourier(benchmark::State& state)
{
  InitPeers();
  double forward = 1e9, inverse = 1e9, display = 1e9, floor = 1e9;
  const int N = 4096;
  fftwf_complex* a = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * N * N));
  fftwf_plan fw = fftwf_plan_dft_2d(N, N, a, a, FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_plan bw = fftwf_plan_dft_2d(N, N, a, a, FFTW_BACKWARD, FFTW_ESTIMATE);
  for (size_t i = 0; i < size_t(N) * N; ++i)
    a[i][0] = float(i % 251), a[i][1] = 0;
  TOursProc o;
  TIEBitmap& b = o.Image;
  TVavevOdProc& proc = o.Proc;
  for (auto _ : state)
    for (int run = 0; run < 3; ++run) {
      b.Assign(&Source());
      auto t0 = std::chrono::steady_clock::now();
      std::unique_ptr<TIEFtImage> ft = proc.FTCreateImage(ieitRGB, -1, -1);
      forward = std::min(forward, Seconds(t0));
      t0 = std::chrono::steady_clock::now();
      proc.FTConvertFrom(ft.get());
      inverse = std::min(inverse, Seconds(t0));
      t0 = std::chrono::steady_clock::now();
      proc.FTDisplayFrom(ft.get());
      display = std::min(display, Seconds(t0));
      t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 3; ++i) {
        fftwf_execute(fw);
        fftwf_execute(bw);
      }
      floor = std::min(floor, Seconds(t0));
    }
  fftwf_destroy_plan(fw);
  fftwf_destroy_plan(bw);
  fftwf_free(a);
  state.counters["forward_ms"] = forward * 1e3;
  state.counters["inverse_ms"] = inverse * 1e3;
  state.counters["display_ms"] = display * 1e3;
  state.counters["ms"] = (forward + inverse) * 1e3;
  state.counters["fftw_ms"] = floor * 1e3;
  state.counters["x_fftw"] = (forward + inverse) / floor;
}

} // namespace

BENCHMARK(BmBlur)
    ->Name("Blur")
    ->Args({2, 1})
    ->Args({10, 1})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({4, 0})
    ->Args({5, 0})
    ->Args({6, 0})
    ->Args({8, 0})
    ->Args({10, 0})
    ->Args({12, 0})
    ->Args({15, 0})
    ->Args({17, 0})
    ->Args({20, 0})
    ->Args({8, 2})
    ->Args({10, 2})
    ->Args({12, 2})
    ->Args({15, 2})
    ->Args({17, 2})
    ->Args({20, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BmBlurThreads)
    ->Name("BlurThreads")
    ->ArgNames({"threads", "sigma"})
    ->Args({1, 3})
    ->Args({0, 3})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Args({1, 18})
    ->Args({0, 18})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BmBlurWide)->Name("BlurWide")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmMedian)->Name("MedianFilter/5x5")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmErode)->Name("Minimum/1")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmFourier)->Name("Fourier/4096")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmInternal)->Name("Internal")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

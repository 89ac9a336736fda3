// The library against its peers on one 4000 x 3000 photo-like ie24RGB image in memory, every
// side on one thread, all ratios from one run (best time of each side):
//   ie24RGB -> ie8g / ie32f over memcpy of the source bytes (goal: within 2x), repeated
//   conversions against memcpy between buffers already written, and a first conversion into
//   fresh memory against memcpy into a fresh mapping;
//   bilinear and Lanczos3 downscale by 2 and 3.7 over vips_resize with the matching kernel and
//   Magick++ resize with the matching filter (goal: below 1 against both);
//   ielNormal / ielMul (multiply) weighted blends, a plain per-pixel loop over ours (goal: above 1);
//   ConvertTo(256) and ConvertToBW_FloydSteinberg over Magick++ quantize (256 colours, no
//   dither) and Floyd-Steinberg to two gray levels (goal: below 1);
//   one undo step in memory over memcpy of the image's bytes (goal: within 2x).
// x_<peer> = our time / the peer's time; x_memcpy = our time / memcpy time.
#include <benchmark/benchmark.h>

// Ours before Magick++: its deprecated macros (Intensity, ...) would rewrite our declarations.
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieblend.h"
#include "imaging/core/ieblockcache.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/vavevodproc.h"

#include <Magick++.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {
constexpr int kW = 4000, kH = 3000;

double Best(int runs, const std::function<void()>& setup, const std::function<void()>& job)
{
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    setup();
    auto t0 = std::chrono::steady_clock::now();
    job();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Smooth gradients and waves with a little noise, as a photo.
std::unique_ptr<TIEBitmap> MakePhoto()
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(INT32_MAX);
  b->SetLocation(ieMemory);
  b->Allocate(kW, kH, ie24RGB);
  uint32_t seed = 1;
  for (int y = 0; y < kH; ++y) {
    auto* r = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < kW; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int n = int(seed >> 29);
      r[3 * x] = uint8_t(120 + 100 * std::cos(x * 0.003 + y * 0.001) + n);
      r[3 * x + 1] = uint8_t(200.0 * y / kH + n);
      r[3 * x + 2] = uint8_t(255.0 * x / kW * 0.9 + n);
    }
  }
  return b;
}

TIEBitmap& Photo()
{
  static std::unique_ptr<TIEBitmap> p = MakePhoto();
  return *p;
}

// The photo's pixels without row padding (BGR), for the peers.
const std::vector<uint8_t>& Packed()
{
  static std::vector<uint8_t> v = [] {
    std::vector<uint8_t> p(size_t(kW) * 3 * kH);
    for (int y = 0; y < kH; ++y)
      std::memcpy(p.data() + size_t(y) * kW * 3, Photo().GetScanLine(y), size_t(kW) * 3);
    return p;
  }();
  return v;
}

double MemcpySeconds(size_t bytes)
{
  std::vector<uint8_t> a(bytes, 1), c(bytes, 2);
  return Best(
      5, [] {},
      [&] {
        std::memcpy(c.data(), a.data(), bytes);
        benchmark::DoNotOptimize(c.data());
      });
}

void InitPeers()
{
  static bool done = [] {
    IEEnsureInitialized();
    if (VIPS_INIT("bench_peers")) vips_error_exit(nullptr);
    vips_concurrency_set(1);
    vips_cache_set_max(0); // every resize is computed, none served from the cache
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
    return true;
  }();
  (void)done;
}

Magick::Image MagickPhoto()
{
  return Magick::Image(kW, kH, "BGR", Magick::CharPixel, Packed().data());
}

// ---- conversions ------------------------------------------------------------------------------

// memcpy of the bytes into a mapping made for it, every page written for the first time.
double MemcpyFreshSeconds(size_t bytes)
{
  std::vector<uint8_t> a(bytes, 1);
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return 0;
    std::memcpy(m, a.data(), bytes);
    benchmark::DoNotOptimize(m);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    munmap(m, bytes);
  }
  return best;
}

long MinorFaults()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Repeated conversions, as a viewer converting image after image pays them: the new block comes
// back from the pixel-block store, no page is written for the first time, and the floor is
// memcpy between two buffers already written (ms, x_memcpy). A first conversion, the store
// emptied before it, also pays the page faults of its new block (fresh_ms, fresh_faults); its
// floor is memcpy of the source bytes into a fresh mapping (x_memcpy_fresh).
void BmConvert(benchmark::State& state, TIEPixelFormat to)
{
  InitPeers();
  TIEBitmap b;
  b.SetMinFileSize(INT32_MAX);
  b.SetLocation(ieMemory);
  double best = 1e9, fresh = 1e9;
  long faults = 0;
  for (auto _ : state) {
    best = std::min(best, Best(
                              5, [&] { b.Assign(&Photo()); }, [&] { b.ConvertToPixelFormat(to); }));
    for (int i = 0; i < 3; ++i) {
      b.Assign(&Photo());
      IEPixelBlockCacheClear();
      long f0 = MinorFaults();
      auto t0 = std::chrono::steady_clock::now();
      b.ConvertToPixelFormat(to);
      fresh = std::min(fresh, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      faults = MinorFaults() - f0;
    }
  }
  const size_t bytes = size_t(Photo().GetRowLen()) * kH;
  const double floor = MemcpySeconds(bytes), floorFresh = MemcpyFreshSeconds(bytes);
  state.counters["MP/s"] = kW * double(kH) / best / 1e6;
  state.counters["ms"] = best * 1e3;
  state.counters["memcpy_ms"] = floor * 1e3;
  state.counters["x_memcpy"] = best / floor;
  state.counters["fresh_ms"] = fresh * 1e3;
  state.counters["fresh_faults"] = double(faults);
  state.counters["memcpy_fresh_ms"] = floorFresh * 1e3;
  state.counters["x_memcpy_fresh"] = fresh / floorFresh;
}

// ---- downscale --------------------------------------------------------------------------------

void BmDownscale(benchmark::State& state, TResampleFilter filter, double factor)
{
  InitPeers();
  int w = int(std::lround(kW / factor)), h = int(std::lround(kH / factor));
  TIEBitmap dst;
  dst.SetMinFileSize(INT32_MAX);
  dst.SetLocation(ieMemory);
  dst.Allocate(w, h, ie24RGB);
  double ours = 1e9;
  for (auto _ : state)
    ours =
        std::min(ours, Best(
                           3, [] {}, [&] { _IEResampleIEBitmap(&Photo(), &dst, filter, nullptr, nullptr); }));

  VipsKernel kernel = filter == rfLanczos3 ? VIPS_KERNEL_LANCZOS3 : VIPS_KERNEL_LINEAR;
  VipsImage* in = vips_image_new_from_memory(Packed().data(), Packed().size(), kW, kH, 3, VIPS_FORMAT_UCHAR);
  double vips = Best(
      3, [] {},
      [&] {
        VipsImage* r = nullptr;
        if (vips_resize(in, &r, double(w) / kW, "vscale", double(h) / kH, "kernel", kernel, nullptr))
          vips_error_exit(nullptr);
        size_t n = 0;
        void* mem = vips_image_write_to_memory(r, &n);
        g_free(mem);
        g_object_unref(r);
      });
  g_object_unref(in);

  Magick::Image src = MagickPhoto();
  Magick::Geometry g{size_t(w), size_t(h)};
  g.aspect(true);
  Magick::Image im;
  double magick = Best(
      3,
      [&] {
        im = src;
        im.filterType(filter == rfLanczos3 ? MagickCore::LanczosFilter : MagickCore::TriangleFilter);
      },
      [&] { im.resize(g); });

  state.counters["ms"] = ours * 1e3;
  state.counters["x_vips"] = ours / vips;
  state.counters["x_magick"] = ours / magick;
}

// ---- blends -----------------------------------------------------------------------------------

struct TBlendImages
{
  std::vector<TRGB> Src, Dst;
  std::vector<uint8_t> Alpha;
  TBlendImages() : Src(size_t(kW) * kH), Dst(size_t(kW) * kH), Alpha(size_t(kW) * kH)
  {
    std::mt19937 rng(1);
    for (size_t i = 0; i < Src.size(); ++i) {
      Src[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      Dst[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      Alpha[i] = uint8_t(rng());
    }
  }
};

void BmBlend(benchmark::State& state, TIERenderOperation op)
{
  IEEnsureInitialized();
  static TBlendImages im;
  double ours = 1e9;
  for (auto _ : state)
    ours = std::min(ours, Best(
                              3, [] {},
                              [&] {
                                for (int y = 0; y < kH; ++y) {
                                  size_t o = size_t(y) * kW;
                                  IEBlendRowAlpha(im.Src.data() + o, im.Dst.data() + o, im.Alpha.data() + o,
                                                  kW, op);
                                }
                                benchmark::DoNotOptimize(im.Dst.data());
                              }));
  // The same result pixel by pixel: the combined colour, then the weight.
  double plain = Best(
      3, [] {},
      [&] {
        for (size_t i = 0; i < im.Src.size(); ++i) {
          TRGB& d = im.Dst[i];
          TRGB c = d;
          IEBlend(im.Src[i], c, op);
          int a = im.Alpha[i];
          d.r = uint8_t(d.r + (((c.r - d.r) * a) >> 8));
          d.g = uint8_t(d.g + (((c.g - d.g) * a) >> 8));
          d.b = uint8_t(d.b + (((c.b - d.b) * a) >> 8));
        }
        benchmark::DoNotOptimize(im.Dst.data());
      });
  state.counters["ms"] = ours * 1e3;
  state.counters["x_memcpy"] = ours / MemcpySeconds(im.Src.size() * sizeof(TRGB));
  state.counters["plain_over_ours"] = plain / ours;
}

// ---- quantize, dither, undo -------------------------------------------------------------------

void BmQuantize(benchmark::State& state, bool floydSteinberg)
{
  InitPeers();
  TIEBitmap b;
  b.SetMinFileSize(INT32_MAX);
  b.SetLocation(ieMemory);
  double ours = 1e9;
  for (auto _ : state)
    ours = std::min(ours, Best(
                              2, [&] { b.Assign(&Photo()); },
                              [&] {
                                TVavevOdProc proc(nullptr);
                                proc.SetAutoUndo(false);
                                proc.SetAttachedIEBitmap(&b);
                                if (floydSteinberg)
                                  proc.ConvertToBW_FloydSteinberg();
                                else
                                  proc.ConvertTo(256);
                              }));
  Magick::Image src = MagickPhoto();
  Magick::Image im;
  double magick = Best(
      2,
      [&] {
        im = src;
        if (floydSteinberg) {
          // What -dither FloydSteinberg -monochrome does: two gray levels, dithered.
          im.quantizeColorSpace(MagickCore::GRAYColorspace);
          im.quantizeColors(2);
          im.quantizeDitherMethod(MagickCore::FloydSteinbergDitherMethod);
          im.quantizeDither(true);
        } else {
          im.quantizeColors(256);
          im.quantizeDither(false);
        }
      },
      [&] { im.quantize(); });
  state.counters["ms"] = ours * 1e3;
  state.counters["x_magick"] = ours / magick;
}

void BmUndoStep(benchmark::State& state)
{
  IEEnsureInitialized();
  TVavevOdProc proc(nullptr);
  proc.SetUndoLocation(ieMemory);
  proc.SetUndoLimit(1);
  proc.SetAttachedIEBitmap(&Photo());
  double best = 1e9;
  for (auto _ : state)
    best = std::min(best, Best(
                              5, [&] { proc.ClearAllUndo(); }, [&] { proc.SaveUndo(); }));
  proc.ClearAllUndo();
  state.counters["ms"] = best * 1e3;
  state.counters["x_memcpy"] = best / MemcpySeconds(size_t(Photo().GetRowLen()) * kH);
}

} // namespace

BENCHMARK_CAPTURE(BmConvert, to_ie8g, ie8g)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmConvert, to_ie32f, ie32f)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmDownscale, bilinear_2, rfBilinear, 2.0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmDownscale, bilinear_3_7, rfBilinear, 3.7)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmDownscale, lanczos3_2, rfLanczos3, 2.0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmDownscale, lanczos3_3_7, rfLanczos3, 3.7)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmBlend, normal, ielNormal)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmBlend, multiply, ielMul)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmQuantize, colors_256, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmQuantize, floyd_steinberg_bw, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BmUndoStep)->Iterations(1)->Unit(benchmark::kMillisecond);

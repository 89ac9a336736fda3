// Rotation by 13 degrees (bilinear and bicubic, the canvas grown to hold the whole turned image)
// and the quality resampler to 0.37 of the size, on the 4000 x 3000 photo-like image, one thread
// on every side, against libvips and ImageMagick doing the same job:
//   Rotate 13 bilinear   vips_rotate, bilinear interpolator   Magick++ SRT distort, bilinear
//   Rotate 13 bicubic    vips_rotate, bicubic interpolator    Magick++ SRT distort, bicubic
//   Resample 0.37        vips_resize, linear kernel           Magick++ resize, triangle filter
// x_faster_peer = our time / the faster peer's; the goal is at most 0.5.
// FieldsWarp: one in-between frame of a line-pair morph (4 line pairs, 1024 x 768), which has
// no peer: at one thread and at the pool's size, the counter x_one_thread being the pool's time
// over one thread's.
#include "bench/support/peerbench.h"
#include "imaging/proc/iewarp.h"
#include "platform/rtl/threadpool.h"

using namespace peerbench;

namespace {

constexpr double kAngle = 13;

double VipsRotate(const char* Interpolator)
{
  return Vips([&](VipsImage* in) {
    VipsInterpolate* interp = vips_interpolate_new(Interpolator);
    VipsImage* out = nullptr;
    vips_rotate(in, &out, kAngle, "interpolate", interp, nullptr);
    g_object_unref(interp);
    return out;
  });
}

double MagickRotate(MagickCore::InterpolatePixelMethod Method)
{
  return MagickTime([&](Magick::Image& im) {
    // A point filter makes the distortion sample through the interpolator alone, as we do.
    im.filterType(Magick::PointFilter);
    im.interpolate(Method);
    const double args[1] = {-kAngle};
    im.distort(Magick::ScaleRotateTranslateDistortion, 1, args, true);
  });
}

void BmRotate(benchmark::State& state, TIEAntialiasMode Mode)
{
  InitPeers();
  const bool bicubic = Mode == ierBicubic;
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([&](TVavevOdProc& p) { p.Rotate(kAngle, true, Mode, clBlack); }));
    vips = VipsRotate(bicubic ? "bicubic" : "bilinear");
    magick =
        MagickRotate(bicubic ? MagickCore::BicubicInterpolatePixel : MagickCore::BilinearInterpolatePixel);
  }
  Report(state, ours, vips, magick);
}

void BmRotateBilinear(benchmark::State& state)
{
  BmRotate(state, ierBilinear);
}
void BmRotateBicubic(benchmark::State& state)
{
  BmRotate(state, ierBicubic);
}

void BmQualityResample(benchmark::State& state)
{
  InitPeers();
  const int w = int(kW * 0.37), h = int(kH * 0.37);
  double ours = 1e9, vips = 0, magick = 0;
  for (auto _ : state) {
    ours = std::min(ours, Ours([&](TVavevOdProc& p) { p.Resample(w, h, rfBilinear); }));
    vips = Vips([](VipsImage* in) {
      VipsImage* out = nullptr;
      vips_resize(in, &out, 0.37, "kernel", VIPS_KERNEL_LINEAR, nullptr);
      return out;
    });
    magick = MagickTime([&](Magick::Image& im) {
      im.filterType(Magick::TriangleFilter);
      im.resize(Magick::Geometry(size_t(w), size_t(h)));
    });
  }
  Report(state, ours, vips, magick);
}

void BmFieldsWarp(benchmark::State& state)
{
  TIEBitmap source(1024, 768, ie24RGB);
  source.SetLocation(ieMemory);
  for (int y = 0; y < 768; y++) {
    auto* row = static_cast<uint8_t*>(source.GetScanLine(y));
    for (int x = 0; x < 1024 * 3; x++)
      row[x] = uint8_t(x ^ y);
  }
  const TIELine from[4] = {
      {100, 100, 400, 120}, {600, 80, 900, 300}, {200, 500, 350, 700}, {700, 600, 950, 650}};
  const TIELine to[4] = {
      {140, 90, 420, 180}, {560, 120, 880, 340}, {230, 460, 300, 720}, {650, 560, 990, 700}};
  auto timed = [&](int Threads) {
    RtlSetThreadCount(Threads);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TIEBitmap> frame = IEFields_warpFrame(&source, from, to, 4, 1, 2);
    benchmark::DoNotOptimize(frame.get());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  double one = 1e9, pool = 1e9;
  for (auto _ : state) {
    one = std::min(one, timed(1));
    pool = std::min(pool, timed(0));
  }
  RtlSetThreadCount(0);
  state.counters["one_thread_ms"] = one;
  state.counters["pool_ms"] = pool;
  state.counters["x_one_thread"] = pool / one;
}

} // namespace

BENCHMARK(BmRotateBilinear)->Name("Rotate/13/bilinear")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmRotateBicubic)->Name("Rotate/13/bicubic")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmQualityResample)->Name("Resample/0.37/bilinear")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmFieldsWarp)->Name("FieldsWarp/1024x768/4 lines")->Unit(benchmark::kMillisecond)->Iterations(3);

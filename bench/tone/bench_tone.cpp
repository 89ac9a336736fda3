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
#include "bench/support/peerbench.h"
#include "imaging/proc/iefilter3x3.h"

using namespace peerbench;

namespace {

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
    magick = MagickTime([](Magick::Image& im) { im.brightnessContrast(0, 30); });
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
    magick = MagickTime([](Magick::Image& im) { im.modulate(100, 100, 100 + 30 * 100.0 / 180); });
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
    magick = MagickTime([](Magick::Image& im) { im.equalize(); });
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
    magick = MagickTime([&](Magick::Image& im) { im.convolve(3, k); });
  }
  Report(state, ours, vips, magick);
}

} // namespace

BENCHMARK(BmContrast)->Name("Contrast/30")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmHueShift)->Name("HSVvar/hue30")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmEqualize)->Name("HistAutoEqualize")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BmSharpen3x3)->Name("ApplyFilter/HighPass1")->Unit(benchmark::kMillisecond)->Iterations(1);

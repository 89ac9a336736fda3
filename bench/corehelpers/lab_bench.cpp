// RGB <-> CIELab over a 4000 x 4000 image, row by row, in megapixels per second, with the
// ratio against LittleCMS's own sRGB <-> Lab transforms on the same rows when it is present.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "imaging/core/iecolor.h"

#ifdef IE_BENCH_LCMS2
#include <lcms2.h>
#endif

namespace {
// Times the project's row converters between 24-bit RGB and Lab, and LittleCMS when built in, on
// one shared set of pixel buffers. Each benchmark fetches the buffers before its timed loop,
// converts the image a row at a time and reports throughput through Finish. The reporter records
// the times as runs complete, so main can print the ratios only after all the benchmarks have run.
constexpr int W = 4000, H = 4000;

struct TImages
{
  std::vector<TRGB> rgb;
  std::vector<TCIELab> lab;
  std::vector<TRGB> back;
  TImages() : rgb(size_t(W) * H), lab(size_t(W) * H), back(size_t(W) * H)
  {
    uint32_t seed = 12345;
    for (size_t i = 0; i < rgb.size(); ++i) {
      // The fixed seed gives the same pixels on every run; the channels come from the upper 24
      // bits because the low bits of such a generator repeat quickly.
      seed = seed * 1664525u + 1013904223u;
      rgb[i] = CreateRGB(uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8));
    }
    // Fills the Lab buffer here so that the Lab to RGB benchmarks have real input even when a
    // filter runs them alone.
    IERGB2CIELABRow(rgb.data(), lab.data(), static_cast<int>(rgb.size()));
  }
};

TImages& Images()
{
  static TImages im;
  return im;
}

void Finish(benchmark::State& state)
{
  // kIsRate divides by the elapsed time: 10 iterations of 16 MPix in 2 s show as 80.
  state.counters["MPix/s"] =
      benchmark::Counter(double(W) * H / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RGB2CIELAB(benchmark::State& state)
{
  TImages& im = Images();
  for (auto _ : state)
    for (int y = 0; y < H; ++y)
      IERGB2CIELABRow(&im.rgb[size_t(y) * W], &im.lab[size_t(y) * W], W);
  Finish(state);
}

void BM_CIELAB2RGB(benchmark::State& state)
{
  TImages& im = Images();
  for (auto _ : state)
    for (int y = 0; y < H; ++y)
      IECIELAB2RGBRow(&im.lab[size_t(y) * W], &im.back[size_t(y) * W], W);
  Finish(state);
}

#ifdef IE_BENCH_LCMS2
void RunLcms(benchmark::State& state, bool toLab)
{
  TImages& im = Images();
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = toLab ? cmsCreateTransform(srgb, TYPE_BGR_8, lab, TYPE_Lab_8, INTENT_PERCEPTUAL, 0)
                          : cmsCreateTransform(lab, TYPE_Lab_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  // One row, overwritten for each y, whereas the project's own benchmarks write a full-size image.
  std::vector<uint8_t> out(size_t(W) * 3);
  for (auto _ : state)
    for (int y = 0; y < H; ++y) {
      const void* src = toLab ? static_cast<const void*>(&im.rgb[size_t(y) * W]) : &im.lab[size_t(y) * W];
      cmsDoTransform(t, src, out.data(), W);
      benchmark::DoNotOptimize(out.data());
    }
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  Finish(state);
}
void BM_LittleCMS_RGB2Lab(benchmark::State& state)
{
  RunLcms(state, true);
}
void BM_LittleCMS_Lab2RGB(benchmark::State& state)
{
  RunLcms(state, false);
}
#endif

// Keeps each benchmark's time per iteration so that the ratios can be printed at the end.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
  std::map<std::string, double> Seconds;
  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const Run& r : runs)
      Seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};
} // namespace

BENCHMARK(BM_RGB2CIELAB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CIELAB2RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef IE_BENCH_LCMS2
BENCHMARK(BM_LittleCMS_RGB2Lab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LittleCMS_Lab2RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* peer) {
    // UseRealTime appends this suffix to the reported name; without it the lookup finds nothing
    // and no ratio is printed, as when a benchmark is filtered out.
    auto a = reporter.Seconds.find(std::string(ours) + "/real_time");
    auto b = reporter.Seconds.find(std::string(peer) + "/real_time");
    if (a != reporter.Seconds.end() && b != reporter.Seconds.end() && a->second > 0)
      std::printf("%s: %.2fx the speed of %s\n", ours, b->second / a->second, peer);
  };
  ratio("BM_RGB2CIELAB", "BM_LittleCMS_RGB2Lab");
  ratio("BM_CIELAB2RGB", "BM_LittleCMS_Lab2RGB");
  benchmark::Shutdown();
  return 0;
}

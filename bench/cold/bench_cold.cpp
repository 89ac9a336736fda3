// The whole job, cold: the README's resize program (a 4000 x 3000 photo to 1000 x 750, Lanczos3,
// saved as JPEG) run as a fresh process, against `vips resize --gap 0`, `vipsthumbnail` and
// ImageMagick's `convert -resize` on the same file, at one thread and at the core count. Each
// row is a whole process: start-up, page faults of fresh memory and the library's set-up are
// in the time, as a user's program pays them. Reports wall time (manual time; the minimum and
// median of five runs) and the peak resident set of the child ("rss_MB"). A second, untimed run
// of each repetition samples the child's memory map while it works and splits its largest
// resident set by owner: the program's own file ("exe_MB"), the shared libraries' pages with
// their relocated data ("libs_MB"), and anonymous memory, pixels, heap and stacks ("anon_MB").
//
//   bench_cold [--benchmark_filter=...]     inputs are made once in $TMPDIR/tivorra-cold
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/spawn.h"

namespace {

using benchspawn::Exists;
using benchspawn::Spawn;
using benchspawn::TRun;
using benchspawn::TSplit;

std::string Dir()
{
  return benchspawn::Dir("tivorra-cold");
}

// Inputs: one photo-like 4000 x 3000 picture (ImageMagick's plasma, smoothed, so the JPEG has
// a photo's entropy), as JPEG quality 90, uncompressed TIFF and PNG.
bool MakeInputs()
{
  const std::string d = Dir();
  if (Exists(d + "/in.jpg") && Exists(d + "/in.tif") && Exists(d + "/in.png")) return true;
  const std::string cmd = "mkdir -p '" + d + "' && cd '" + d +
                          "' && convert -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -quality 90 in.jpg"
                          " && convert in.jpg -compress none in.tif && convert in.jpg -quality 10 in.png";
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

enum TTool
{
  tOurs,
  tVipsResize,
  tVipsThumbnail,
  tConvert
};
const char* const kToolNames[] = {"ours", "vips_resize", "vipsthumbnail", "convert"};
const char* const kInputs[] = {"jpg", "tif", "png"};

std::vector<std::string> Command(TTool Tool, const std::string& In, const std::string& Out)
{
  switch (Tool) {
  case tOurs:
    return {COLD_RESIZE, In, Out, "1000", "750"};
  case tVipsResize:
    return {"vips", "resize", In, Out, "0.25", "--gap", "0"};
  case tVipsThumbnail:
    return {"vipsthumbnail", In, "--size", "1000x750", "-o", Out};
  case tConvert:
    return {"convert", In, "-filter", "Lanczos", "-resize", "1000x750", Out};
  }
  return {};
}

void BM_Cold(benchmark::State& State, TTool Tool, int Input, int Threads)
{
  if (!MakeInputs()) {
    State.SkipWithError("ImageMagick could not make the inputs");
    return;
  }
  const std::string in = Dir() + "/in." + kInputs[Input];
  const std::string out = Dir() + "/out_" + kToolNames[Tool] + ".jpg";
  const std::string n = std::to_string(Threads);
  const std::vector<std::string> env = {"TIVORRA_THREADS=" + n, "VIPS_CONCURRENCY=" + n,
                                        "MAGICK_THREAD_LIMIT=" + n, "OMP_NUM_THREADS=" + n,
                                        "QT_QPA_PLATFORM=offscreen"};
  long rss = 0;
  for (auto _ : State) {
    const TRun r = Spawn(Command(Tool, in, out), {env});
    if (r.Seconds < 0) {
      State.SkipWithError("the command failed");
      return;
    }
    State.SetIterationTime(r.Seconds);
    rss = std::max(rss, r.RssKB);
  }
  TSplit split;
  if (Spawn(Command(Tool, in, out), {env, true, false, &split}).Seconds < 0) {
    State.SkipWithError("the sampled run failed");
    return;
  }
  State.counters["rss_MB"] = double(rss) / 1024.0;
  State.counters["exe_MB"] = double(split.Exe) / 1024.0;
  State.counters["libs_MB"] = double(split.Libs) / 1024.0;
  State.counters["anon_MB"] = double(split.Anon) / 1024.0;
}

const int kCores = int(std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1);

int Register()
{
  for (int input = 0; input < 3; ++input)
    for (int threads : {1, kCores})
      for (int tool = tOurs; tool <= tConvert; ++tool) {
        const std::string name = std::string("Cold/") + kInputs[input] + "/" + kToolNames[tool] +
                                 "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), BM_Cold, TTool(tool), input, threads)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->ComputeStatistics(
                "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
            ->ReportAggregatesOnly(true);
      }
  return 0;
}
const int kRegistered = Register();

} // namespace

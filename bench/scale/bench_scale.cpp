// Scale: a 30000 x 30000 RGB JPEG (2.7 GB of pixels) loaded whole, resized to a quarter of each
// side (Lanczos3), blurred at sigma 2 and saved as JPEG, as a whole process: ours (scale_job)
// against `vips resize --gap 0` then `vips gaussblur` through a .v file, at the same thread
// count. Reports wall time (manual time) and the peak resident set of the process ("rss_MB",
// for vips the larger of its two), and for ours "x_image", that peak over the image's bytes
// (the goal: at most 1.10). Machine's load at the start is in "load1". The ratio to vips is
// ours / vips of the rows at one thread count. "cpu_s" is the process's user + system time.
//
// The floor row ("touch") only makes the picture's 2.7 GB of fresh memory resident, as the
// image's block is, and exits: on this project's virtual machines, whose freed memory goes back
// to the host within seconds, that alone costs several seconds, and varies with the host's load.
// Ours minus the floor is what the job costs beyond holding the picture.
//
// The "warm" rows run the floor program (untimed) right before each side's job, so the host
// still backs the memory it has just freed, as a machine without that hand-back (a desktop on
// bare metal) always does: they compare the two jobs without the host's price for fresh memory.
//
//   bench_scale [--benchmark_filter=...]     the input is made once in $TMPDIR/tivorra-scale
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/spawn.h"

namespace {

using benchspawn::Exists;
using benchspawn::Load1;
using benchspawn::Spawn;
using benchspawn::TRun;

constexpr int kSide = 30000;

std::string Dir()
{
  return benchspawn::Dir("tivorra-scale");
}

// A photo-like picture (ImageMagick's plasma, smoothed) enlarged to 30000 x 30000 by vips, as
// JPEG quality 90 (about 60 MB).
bool MakeInput()
{
  const std::string d = Dir();
  if (Exists(d + "/in.jpg")) return true;
  const std::string cmd =
      "mkdir -p '" + d + "' && cd '" + d +
      "' && convert -size 4000x4000 -seed 7 plasma:fractal -blur 0x1 -quality 95 small.jpg"
      " && vips resize small.jpg 'in.jpg[Q=90]' 7.5 && rm small.jpg";
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

const std::vector<std::string>& TouchCommand()
{
  static const std::vector<std::string> cmd = {TOUCH_JOB, std::to_string(int64_t(kSide) * kSide * 3)};
  return cmd;
}

void BM_Scale(benchmark::State& State, bool Ours, int Threads, bool Warm)
{
  if (!MakeInput()) {
    State.SkipWithError("ImageMagick and vips could not make the input");
    return;
  }
  const std::string in = Dir() + "/in.jpg", out = Dir() + (Ours ? "/out_ours.jpg" : "/out_vips.jpg");
  const std::string n = std::to_string(Threads);
  const std::vector<std::string> env = {"TIVORRA_THREADS=" + n, "VIPS_CONCURRENCY=" + n};
  const std::vector<std::string> cmd =
      Ours ? std::vector<std::string>{SCALE_JOB, in, out}
           : std::vector<std::string>{
                 "sh", "-c",
                 "vips resize \"$0\" \"$1.v\" 0.25 --gap 0 && vips gaussblur \"$1.v\" \"$1\" 2 "
                 "&& rm -f \"$1.v\"",
                 in, out};
  long rss = 0;
  double cpu = 0;
  State.counters["load1"] = Load1();
  for (auto _ : State) {
    if (Warm && Spawn(TouchCommand()).Seconds < 0) {
      State.SkipWithError("the floor program failed");
      return;
    }
    // ru_maxrss: the peak of the process or of the commands its shell ran.
    const TRun r = Spawn(cmd, {env, false});
    if (r.Seconds < 0) {
      State.SkipWithError("the command failed");
      return;
    }
    State.SetIterationTime(r.Seconds);
    rss = std::max(rss, r.RssKB);
    cpu = r.CpuSeconds;
  }
  State.counters["rss_MB"] = double(rss) / 1024.0;
  State.counters["cpu_s"] = cpu;
  if (Ours) State.counters["x_image"] = double(rss) * 1024.0 / (double(kSide) * kSide * 3);
}

void BM_Touch(benchmark::State& State)
{
  State.counters["load1"] = Load1();
  for (auto _ : State) {
    const TRun r = Spawn(TouchCommand());
    if (r.Seconds < 0) {
      State.SkipWithError("the command failed");
      return;
    }
    State.SetIterationTime(r.Seconds);
    State.counters["cpu_s"] = r.CpuSeconds;
  }
  // Memory freed a moment ago is still backed by the host: a job started now would find its
  // pages cheap. The next run starts once the host has taken them back (about 2 s here).
  std::this_thread::sleep_for(std::chrono::seconds(10));
}

} // namespace

BENCHMARK_CAPTURE(BM_Scale, ours_t1, true, 1, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Scale, vips_t1, false, 1, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Scale, ours_t3, true, 3, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Scale, vips_t3, false, 3, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Touch)->Name("BM_Scale/touch")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Scale, ours_t1_warm, true, 1, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Scale, vips_t1_warm, false, 1, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Scale, ours_t3_warm, true, 3, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Scale, vips_t3_warm, false, 3, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

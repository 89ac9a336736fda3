// Start-up: the README's resize program converting a one-pixel JPEG to BMP, as a whole process,
// against `cjpeg` converting the same pixel (PPM to JPEG), and two floors in cjpeg's place of
// comparison: an empty program linked to Qt Widgets, and an empty C++ program. Each row runs
// its program and cjpeg in turn, 31 times each, and reports the least CPU time (user + system)
// and wall time of either, the peak resident set of each program itself (read at its exit, see
// bench/support/spawn.h; ru_maxrss would report the benchmark's own size for a small program),
// and the ratios "x_cpu" and "x_rss" (the row's program over cjpeg). The goal for ours: within
// 2x cjpeg on both. Load average beside the figures ("load1").
//
//   bench_startup [--benchmark_filter=...]     the input is made once in $TMPDIR/tivorra-startup
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/spawn.h"

namespace {

using benchspawn::Spawn;
using benchspawn::TRun;

std::string Dir()
{
  return benchspawn::Dir("tivorra-startup");
}

// One pixel as PPM (cjpeg's input) and as JPEG made from it by cjpeg (ours).
bool MakeInputs()
{
  const std::string d = Dir();
  if (std::system(("mkdir -p '" + d + "'").c_str()) != 0) return false;
  std::ofstream(d + "/px.ppm", std::ios::binary) << "P6\n1 1\n255\n\x10\x80\xF0";
  return Spawn({"cjpeg", "-outfile", d + "/px.jpg", d + "/px.ppm"}).Seconds >= 0 &&
         benchspawn::Exists(d + "/px.jpg");
}

struct TBest
{
  double Cpu = 1e9, Wall = 1e9;
  long RssKB = 0;
  bool Take(const TRun& R)
  {
    if (R.Seconds < 0) return false;
    Cpu = std::min(Cpu, R.CpuSeconds);
    Wall = std::min(Wall, R.Seconds);
    RssKB = RssKB ? std::min(RssKB, R.RssKB) : R.RssKB;
    return true;
  }
};

void BM_Startup(benchmark::State& State, std::vector<std::string> Program)
{
  if (!MakeInputs()) {
    State.SkipWithError("cjpeg could not make the input");
    return;
  }
  const std::string d = Dir();
  const std::vector<std::string> cjpeg = {"cjpeg", "-outfile", d + "/out.jpg", d + "/px.ppm"};
  benchspawn::TSpawnOptions options;
  options.Env = {"QT_QPA_PLATFORM=offscreen"};
  options.OwnPeak = true;
  State.counters["load1"] = benchspawn::Load1();
  TBest ours, peer;
  for (auto _ : State) {
    for (int i = 0; i < 31; ++i) {
      if (!ours.Take(Spawn(Program, options)) || !peer.Take(Spawn(cjpeg, options))) {
        State.SkipWithError("a program failed");
        return;
      }
    }
    State.SetIterationTime(ours.Wall);
  }
  State.counters["cpu_ms"] = ours.Cpu * 1e3;
  State.counters["rss_MB"] = double(ours.RssKB) / 1024.0;
  State.counters["cjpeg_cpu_ms"] = peer.Cpu * 1e3;
  State.counters["cjpeg_rss_MB"] = double(peer.RssKB) / 1024.0;
  State.counters["x_cpu"] = ours.Cpu / std::max(peer.Cpu, 1e-6);
  State.counters["x_rss"] = double(ours.RssKB) / double(std::max(peer.RssKB, 1L));
}

const std::string kIn = Dir() + "/px.jpg", kOut = Dir() + "/out.bmp";

} // namespace

BENCHMARK_CAPTURE(BM_Startup, ours, std::vector<std::string>{COLD_RESIZE, kIn, kOut, "1", "1"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Startup, qt_widgets_floor, std::vector<std::string>{QT_FLOOR})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Startup, bare_floor, std::vector<std::string>{BARE_FLOOR})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Startup, cxx_jpeg_floor, std::vector<std::string>{CXX_JPEG_FLOOR})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A 200 x 200 mm scan from SANE's test backend ("Color pattern") into a TIEBitmap by
// IETW_Acquire (no dialog, memory transfer) and by TIEWia, against scanimage on the same options
// writing to /dev/null (counter "x_scanimage": our best wall time over its best, process start
// included on its side, SANE's start-up included on ours; "x_scanimage_cpu" the same in CPU time,
// every thread of ours against the scanimage process) and writing a PNM file ("x_scanimage_pnm").
// Configuration: a scratch SANE_CONFIG_DIR whose dll.conf names only the test backend.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/ietwainparams.h"
#include "imaging/acquire/iewia.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0)
{
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU seconds of this process (every thread: SANE's reader runs in it), and of the children
// waited for (scanimage).
double SelfCpu()
{
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}
double ChildrenCpu()
{
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Best wall and CPU seconds over some runs.
struct TBest
{
  double Wall = 1e9, Cpu = 1e9;
  void Add(double W, double C)
  {
    Wall = std::min(Wall, W);
    Cpu = std::min(Cpu, C);
  }
};

std::string gDir;

void Configure(const char* Mode, int Depth)
{
  if (gDir.empty()) {
    char tmpl[] = "/tmp/ie-bench-sane-XXXXXX";
    gDir = mkdtemp(tmpl);
    std::ofstream(gDir + "/dll.conf") << "test\n";
    setenv("SANE_CONFIG_DIR", gDir.c_str(), 1);
  }
  std::ofstream(gDir + "/test.conf") << "number_of_devices 1\nresolution_min 1.0\nresolution_max 1200.0\n"
                                        "resolution_quant 1.0\ngeometry_min 0.0\ngeometry_max 200.0\n"
                                        "geometry_quant 1.0\ntl_x 0.0\ntl_y 0.0\nbr_x 200.0\nbr_y 200.0\n"
                                     << "mode " << Mode << "\ndepth " << Depth
                                     << "\ntest-picture \"Color pattern\"\n";
}

// scanimage's best of Runs (whole process: wall and CPU).
TBest Scanimage(int Dpi, const std::string& Out, int Runs)
{
  TBest best;
  const std::string cmd = "SANE_CONFIG_DIR=" + gDir + " scanimage -d test:0 --format=pnm --resolution " +
                          std::to_string(Dpi) + " > " + Out + " 2>/dev/null";
  for (int i = 0; i < Runs; ++i) {
    const auto t0 = Clock::now();
    const double c0 = ChildrenCpu();
    if (std::system(cmd.c_str()) != 0) return TBest{0, 0};
    best.Add(Since(t0), ChildrenCpu() - c0);
  }
  return best;
}

void Report(benchmark::State& State, const TBest& Ours, int Dpi, bool Pnm)
{
  const TBest peer = Scanimage(Dpi, "/dev/null", 3);
  State.counters["wall_ms"] = Ours.Wall * 1e3;
  State.counters["cpu_ms"] = Ours.Cpu * 1e3;
  State.counters["peer_wall_ms"] = peer.Wall * 1e3;
  State.counters["peer_cpu_ms"] = peer.Cpu * 1e3;
  if (peer.Wall > 0) State.counters["x_scanimage"] = Ours.Wall / peer.Wall;
  if (peer.Cpu > 0) State.counters["x_scanimage_cpu"] = Ours.Cpu / peer.Cpu;
  if (!Pnm) return;
  const std::string pnm = gDir + "/out.pnm";
  const TBest peerPnm = Scanimage(Dpi, pnm, 1);
  std::filesystem::remove(pnm);
  if (peerPnm.Wall > 0) State.counters["x_scanimage_pnm"] = Ours.Wall / peerPnm.Wall;
}

void Twain(benchmark::State& State, const char* Mode, int Depth, int Dpi)
{
  IEEnsureInitialized();
  IEDefMinFileSize = INT32_MAX;
  Configure(Mode, Depth);
  TBest best;
  for (auto _ : State) {
    const auto t0 = Clock::now();
    const double c0 = SelfCpu();
    TIETWainParams params(nullptr);
    params.ShowSourceDialog = false;
    params.Capabilities().XResolution.SetCurrentValue(Dpi);
    TIEBitmap b;
    if (!IETW_Acquire(&b, false, nullptr, &params, nullptr, nullptr, params.Shared(), 0, Depth == 16))
      State.SkipWithError("no scan");
    best.Add(Since(t0), SelfCpu() - c0);
    State.counters["MPix"] = double(b.GetWidth()) * b.GetHeight() / 1e6;
  }
  Report(State, best, Dpi, true);
}

void Wia(benchmark::State& State, int Dpi)
{
  IEEnsureInitialized();
  IEDefMinFileSize = INT32_MAX;
  Configure("Color", 8);
  TBest best;
  for (auto _ : State) {
    const auto t0 = Clock::now();
    const double c0 = SelfCpu();
    TIEWia wia(nullptr);
    TIEBitmap b;
    wia.TargetBitmap = &b;
    if (!wia.ConnectTo(0) || !wia.SetItemProperty(WIA_IPS_XRES, Dpi, nullptr) ||
        !wia.Transfer(nullptr, false))
      State.SkipWithError("no scan");
    best.Add(Since(t0), SelfCpu() - c0);
  }
  Report(State, best, Dpi, false);
}

} // namespace

BENCHMARK_CAPTURE(Twain, color8_600dpi, "Color", 8, 600)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Twain, color8_1200dpi, "Color", 8, 1200)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Twain, gray16_600dpi, "Gray", 16, 600)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Wia, color8_600dpi, 600)->Unit(benchmark::kMillisecond)->Iterations(3);

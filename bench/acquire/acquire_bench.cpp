// A 200 x 200 mm scan from SANE's test backend ("Color pattern") into a TIEBitmap by
// IETW_Acquire (no dialog, memory transfer) and by TIEWia, against scanimage on the same options
// writing to /dev/null (counter "x_scanimage": our time over its time, process start included on
// its side, SANE's start-up included on ours) and writing a PNM file ("x_scanimage_pnm").
// Configuration: a scratch SANE_CONFIG_DIR whose dll.conf names only the test backend.
#include <benchmark/benchmark.h>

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

double Scanimage(int Dpi, const std::string& Out)
{
  const auto t0 = Clock::now();
  const std::string cmd = "SANE_CONFIG_DIR=" + gDir + " scanimage -d test:0 --format=pnm --resolution " +
                          std::to_string(Dpi) + " > " + Out + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return 0;
  return Since(t0);
}

void Twain(benchmark::State& State, const char* Mode, int Depth, int Dpi)
{
  IEEnsureInitialized();
  IEDefMinFileSize = INT32_MAX;
  Configure(Mode, Depth);
  double best = 1e9;
  for (auto _ : State) {
    const auto t0 = Clock::now();
    TIETWainParams params(nullptr);
    params.ShowSourceDialog = false;
    params.Capabilities().XResolution.SetCurrentValue(Dpi);
    TIEBitmap b;
    if (!IETW_Acquire(&b, false, nullptr, &params, nullptr, nullptr, params.Shared(), 0, Depth == 16))
      State.SkipWithError("no scan");
    best = std::min(best, Since(t0));
    State.counters["MPix"] = double(b.GetWidth()) * b.GetHeight() / 1e6;
  }
  const double peer = Scanimage(Dpi, "/dev/null");
  const std::string pnm = gDir + "/out.pnm";
  const double peerPnm = Scanimage(Dpi, pnm);
  std::filesystem::remove(pnm);
  if (peer > 0) State.counters["x_scanimage"] = best / peer;
  if (peerPnm > 0) State.counters["x_scanimage_pnm"] = best / peerPnm;
}

void Wia(benchmark::State& State, int Dpi)
{
  IEEnsureInitialized();
  IEDefMinFileSize = INT32_MAX;
  Configure("Color", 8);
  double best = 1e9;
  for (auto _ : State) {
    const auto t0 = Clock::now();
    TIEWia wia(nullptr);
    TIEBitmap b;
    wia.TargetBitmap = &b;
    if (!wia.ConnectTo(0) || !wia.SetItemProperty(WIA_IPS_XRES, Dpi, nullptr) ||
        !wia.Transfer(nullptr, false))
      State.SkipWithError("no scan");
    best = std::min(best, Since(t0));
  }
  const double peer = Scanimage(Dpi, "/dev/null");
  if (peer > 0) State.counters["x_scanimage"] = best / peer;
}

} // namespace

BENCHMARK_CAPTURE(Twain, color8_600dpi, "Color", 8, 600)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Twain, color8_1200dpi, "Color", 8, 1200)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Twain, gray16_600dpi, "Gray", 16, 600)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Wia, color8_600dpi, 600)->Unit(benchmark::kMillisecond)->Iterations(2);

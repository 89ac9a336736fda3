// One tick of the clock (time snapshot, hands on the dial's back buffer, the read-out rebuilt
// from its untinted copy, tinted and given its glyphs and date) at 100 % and 200 % zoom, with
// and without the repaint of the shown window (offscreen platform), in microseconds. The
// "x_memcpy" counter is one tick / one memcpy of the window's 32-bit pixels. Then the read of a
// settings file of 12 MB of other sections with the clock's own at its end (a file grown by
// hand or by damage): one pass, in milliseconds, with its rate in MB/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/clocksettings.h"
#include "app/tivorra1.h"
#include "platform/ui/application.h"
#include "platform/ui/timer.h"
#include "platform/ui/trayicon.h"

namespace {
// A scratch home and program folder (the pictures linked in), so the settings file written at
// the end goes nowhere real; Qt runs offscreen.
std::string ProgramFolder()
{
  static std::string dir = [] {
    char tmpl[] = "/tmp/ie-bench-clock-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    std::string d = tmpl;
    setenv("HOME", d.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (d + "/.config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::filesystem::create_directory_symlink(std::string(IE_SOURCE_DIR) + "/app/assets/images",
                                              d + "/images");
    std::atexit([] { std::filesystem::remove_all(dir); });
    return d + "/";
  }();
  return dir;
}

std::unique_ptr<TForm1> StartClock(int Zoom)
{
  const std::string dir = ProgramFolder();
  std::ofstream(dir + "tivorra.ini") << "[Options]\nzoom=" << Zoom << "\nClientWidth=" << 128 * Zoom / 100
                                     << "\nStyle=Blue\n";
  gClockEnvironment.ProgramPath = dir + "tivorra";
  // Each tick sees the next second, so the second hand moves and the colon changes phase.
  static TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(13, 45, 7, 0);
  gClockEnvironment.TimeSource = [] { return t += EncodeTime(0, 0, 1, 0); };
  TPlatformTrayIcon::OverrideAvailable(0);
  auto f = std::make_unique<TForm1>(nullptr);
  f->Timer1->SetEnabled(false);
  return f;
}

double MemcpySeconds(size_t Bytes)
{
  std::vector<uint8_t> a(Bytes, 1), b(Bytes);
  double best = 1e9;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
      std::memcpy(b.data(), a.data(), Bytes);
      benchmark::DoNotOptimize(b.data());
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 200);
  }
  return best;
}

void BM_Tick(benchmark::State& State)
{
  const int zoom = static_cast<int>(State.range(0));
  const bool repaint = State.range(1) != 0;
  auto f = StartClock(zoom);
  if (repaint) {
    f->Show();
    Application->ProcessMessages();
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : State) {
    f->Timer1Timer(nullptr);
    if (repaint) Application->ProcessMessages();
  }
  const double tick = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                      static_cast<double>(std::max<int64_t>(1, State.iterations()));
  const size_t bytes = static_cast<size_t>(f->ClientWidth()) * f->ClientHeight() * 4;
  const double copy = MemcpySeconds(bytes);
  State.counters["width"] = f->ClientWidth();
  State.counters["height"] = f->ClientHeight();
  State.counters["memcpy_us"] = copy * 1e6;
  State.counters["x_memcpy"] = tick / copy;
  f.reset();
  gClockEnvironment = {};
}

void BM_ReadGrownSettings(benchmark::State& State)
{
  const std::string path = ProgramFolder() + "grown.ini";
  size_t size = 0;
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; size < (12u << 20); ++i) {
      const std::string part = "[s" + std::to_string(i) + "]\nkey=" + std::to_string(i) + "\n";
      out << part;
      size += part.size();
    }
    const std::string ours = "[Options]\nzoom=150\nStyle=Blue\n";
    out << ours;
    size += ours.size();
  }
  TClockSettingsBase base;
  base.Program = ProgramFolder() + "tivorra";
  base.DataFolder = ProgramFolder();
  for (auto _ : State) {
    const TClockSettings s = ReadClockSettings(path, base);
    if (s.Zoom != 150) State.SkipWithError("the clock's section was not found");
  }
  State.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(size) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove(path);
}
} // namespace

BENCHMARK(BM_ReadGrownSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Tick)
    ->ArgNames({"zoom", "repaint"})
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({100, 1})
    ->Args({200, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// SANE without a scanner: a configuration folder whose dll.conf names only the "test" backend,
// and whose test.conf sets that backend's options. scanimage reads the same folder, so the
// same page can be scanned through it and through the library and compared.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/programs.h"

// Ends the test program when a scan hangs (a backend's thread cancelled inside the allocator
// takes its lock along, and every thread waits for it): it prints which test hung and exits
// after Seconds, so CI sees a failure at once instead of waiting for ctest's own limit.
class TSaneWatchdog
{
public:
  explicit TSaneWatchdog(int Seconds)
  {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    FName = info ? std::string(info->test_suite_name()) + "." + info->name() : "a SANE test";
    FThread = std::thread([this, Seconds] {
      std::unique_lock lock(FLock);
      if (FDone.wait_for(lock, std::chrono::seconds(Seconds), [this] { return FOver; })) return;
      std::fprintf(stderr, "%s still scanning after %d s: a scan or its cancel hung\n", FName.c_str(),
                   Seconds);
      std::fflush(stderr);
      std::_Exit(3);
    });
  }
  ~TSaneWatchdog()
  {
    {
      std::lock_guard lock(FLock);
      FOver = true;
    }
    FDone.notify_all();
    FThread.join();
  }
  TSaneWatchdog(const TSaneWatchdog&) = delete;
  TSaneWatchdog& operator=(const TSaneWatchdog&) = delete;

private:
  std::string FName;
  std::mutex FLock;
  std::condition_variable FDone;
  bool FOver = false;
  std::thread FThread;
};

// Every test that meets the real backend keeps one of these for its length, watched.
class TSaneConfig
{
public:
  TSaneConfig()
  {
    char tmpl[] = "/tmp/ie-sane-XXXXXX";
    Dir = mkdtemp(tmpl);
    std::ofstream(Dir + "/dll.conf") << "test\n";
    setenv("SANE_CONFIG_DIR", Dir.c_str(), 1);
  }
  ~TSaneConfig()
  {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  // The test backend's options, one "name value" line each, over a small default page.
  void Options(const std::vector<std::string>& Lines)
  {
    std::ofstream f(Dir + "/test.conf");
    f << "number_of_devices 2\nresolution_min 1.0\nresolution_max 1200.0\nresolution_quant 1.0\n"
         "geometry_min 0.0\ngeometry_max 200.0\ngeometry_quant 1.0\ntl_x 0.0\ntl_y 0.0\n";
    for (const std::string& l : Lines)
      f << l << "\n";
  }
  std::string Dir;

private:
  TSaneWatchdog FWatchdog{180};
};

// A PNM image as scanimage writes it: samples as read (16-bit ones from their big-endian form),
// bits of P4 one per pixel (1 = black).
struct TPnm
{
  char Kind = 0;
  int Width = 0, Height = 0, Max = 0;
  std::vector<uint16_t> Samples; // Width x Height x channels
  std::string Raw;               // everything after the header
  int Channels() const { return Kind == '6' ? 3 : 1; }
};

inline bool ReadPnm(const std::string& Data, size_t& At, TPnm& P)
{
  auto skip = [&] {
    while (At < Data.size() && (isspace(static_cast<unsigned char>(Data[At])) || Data[At] == '#')) {
      if (Data[At] == '#')
        while (At < Data.size() && Data[At] != '\n')
          ++At;
      else
        ++At;
    }
  };
  auto number = [&] {
    skip();
    int v = 0;
    while (At < Data.size() && isdigit(static_cast<unsigned char>(Data[At])))
      v = v * 10 + (Data[At++] - '0');
    return v;
  };
  if (At + 2 > Data.size() || Data[At] != 'P') return false;
  P.Kind = Data[At + 1];
  At += 2;
  P.Width = number();
  P.Height = number();
  P.Max = P.Kind == '4' ? 1 : number();
  ++At;
  P.Raw = Data.substr(std::min(At, Data.size()));
  const size_t n = size_t(P.Width) * P.Height * P.Channels();
  P.Samples.assign(n, 0);
  if (P.Kind == '4') {
    const size_t row = (P.Width + 7) / 8;
    if (At + row * P.Height > Data.size()) return false;
    for (int y = 0; y < P.Height; ++y)
      for (int x = 0; x < P.Width; ++x)
        P.Samples[size_t(y) * P.Width + x] = (Data[At + y * row + x / 8] >> (7 - x % 8)) & 1;
    At += row * P.Height;
    return true;
  }
  const size_t bytes = P.Max > 255 ? 2 : 1;
  if (At + n * bytes > Data.size()) return false;
  for (size_t i = 0; i < n; ++i)
    P.Samples[i] = bytes == 2 ? uint16_t(uint8_t(Data[At + 2 * i]) << 8 | uint8_t(Data[At + 2 * i + 1]))
                              : uint8_t(Data[At + i]);
  At += n * bytes;
  return true;
}

// scanimage's pages for the configuration in Dir (Extra: its own options, e.g. "--batch").
// scanimage itself can hang at a page's end on a busy machine (the test backend cancels its
// reader thread asynchronously, also inside free), so each run is bounded and tried again.
inline std::vector<TPnm> ScanimagePages(const TSaneConfig& C, const std::string& Extra = "")
{
  const bool batch = Extra.find("--batch") != std::string::npos;
  const std::string dir = C.Dir + "/scan";
  std::vector<TPnm> pages;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    const std::string rc = TestCommandOutput("cd " + dir + " && SANE_CONFIG_DIR=" + C.Dir +
                                             " timeout -s KILL 20 scanimage -d test:0 --format=pnm " + Extra +
                                             (batch ? "" : " >out1.pnm") + " 2>/dev/null; echo $?");
    if (rc != "0\n") continue;
    pages.clear();
    for (int i = 1;; ++i) {
      std::ifstream f(dir + "/out" + std::to_string(i) + ".pnm", std::ios::binary);
      if (!f) break;
      std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      size_t at = 0;
      TPnm p;
      if (!ReadPnm(data, at, p)) break;
      pages.push_back(p);
    }
    break;
  }
  return pages;
}

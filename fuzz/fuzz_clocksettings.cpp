// Feeds arbitrary bytes to the clock's settings reader: the bytes as the settings file of a clock
// started in a scratch folder (HOME and XDG_* there, the time fixed, no session service that
// could end the session), started and ended again. What the clock took from the file is within
// the ranges the reader keeps, however the file is written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/tivorra1.h"
#include "fuzz/fuzzlimits.h"
#include "imaging/core/iestartup.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"
#include "platform/system/session.h"
#include "platform/ui/application.h"
#include "platform/ui/trayicon.h"

namespace {
void Check(bool Ok)
{
  if (!Ok) std::abort();
}

// Refuses every request: no input may end the session.
class TNoSession : public TSessionService
{
public:
  bool Request(TSessionAction) override { return false; }
};

// The scratch folder of this process; the settings file the clock reads there.
std::string Prepare()
{
  const std::string dir = "/tmp/fuzz-clocksettings-" + std::to_string(getpid());
  ForceDirectories(dir + "/config/tivorra");
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  SetSessionService(std::make_unique<TNoSession>());
  TPlatformTrayIcon::OverrideAvailable(0);
  // A program in a folder without the clock's files keeps its settings under XDG_CONFIG_HOME.
  gClockEnvironment.ProgramPath = dir + "/tivorra";
  gClockEnvironment.TimeSource = [] { return EncodeDate(2024, 3, 5) + EncodeTime(13, 45, 7, 0); };
  return dir + "/config/tivorra/tivorra.ini";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  static const std::string ini = Prepare();
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  EnsureApplication();
  FILE* f = std::fopen(ini.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(Data, 1, Size, f);
  std::fclose(f);
  {
    TForm1 clock(nullptr);
    Check(clock.FSettingsPath == ini);
    Check(clock.FZoom >= 60 && clock.FZoom <= 200);
    Check(clock.FOpacity >= kLeastVisibleOpacity && clock.FOpacity <= 255);
    Check(clock.FClockType >= 0 && clock.FClockType <= 2);
    Check(clock.FDateFormat >= 0 && clock.FDateFormat <= 7);
    Check(clock.FPeriod >= 0 && clock.FPeriod <= 4);
    Check(clock.FShutdownType >= 0 && clock.FShutdownType <= 4);
    bool known = false;
    for (const TClockStyle& s : kClockStyles) known = known || clock.FStyle == s.Name;
    Check(known);
  }
  std::remove(ini.c_str());
  return 0;
}

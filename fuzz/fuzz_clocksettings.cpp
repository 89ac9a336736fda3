// Feeds arbitrary bytes to the clock's settings reader as its settings file (in a scratch folder:
// HOME and XDG_* there). What the record takes from the file is within the ranges the reader
// keeps, however the file is written. Then one clock, made once (the time fixed, no session
// service that could end the session), takes the record as start-up applies it: the window's
// client width follows the zoom.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/clocksettings.h"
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

struct TScratch
{
  std::string Ini;
  TClockSettingsBase Base;
};

// The scratch folder of this process, removed at its exit.
const std::string& ScratchDir()
{
  static const std::string dir = "/tmp/fuzz-clocksettings-" + std::to_string(getpid());
  return dir;
}

// The scratch folder, the settings file written there and the reader's base.
TScratch Prepare()
{
  const std::string& dir = ScratchDir();
  ForceDirectories(dir + "/config/tivorra");
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(ScratchDir(), ec);
  });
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
  TScratch s;
  s.Ini = dir + "/config/tivorra/tivorra.ini";
  s.Base.ScreenWidth = 1920;
  s.Base.ScreenHeight = 1080;
  s.Base.Program = gClockEnvironment.ProgramPath;
  s.Base.DataFolder = dir + "/";
  s.Base.DefaultSound = s.Base.DataFolder + "alarm/clock1.mp3";
  return s;
}

// The clock the records are applied to: made once, on the first run (about a second), and kept
// for the process's life.
TForm1& Clock()
{
  static TForm1* clock = [] {
    IEEnsureInitialized();
    FuzzKeepImagesInMemory();
    EnsureApplication();
    return new TForm1(nullptr);
  }();
  return *clock;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  static const TScratch scratch = Prepare();
  FILE* f = std::fopen(scratch.Ini.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(Data, 1, Size, f);
  std::fclose(f);
  const TClockSettings s = ReadClockSettings(scratch.Ini, scratch.Base);
  std::remove(scratch.Ini.c_str());
  Check(s.Zoom >= 60 && s.Zoom <= 200);
  Check(s.Opacity >= kLeastVisibleOpacity && s.Opacity <= 255);
  Check(s.ClockType >= 0 && s.ClockType <= 2);
  Check(s.DateFormat >= 0 && s.DateFormat <= 7);
  Check(s.Period >= 0 && s.Period <= 4);
  Check(s.ShutdownType >= 0 && s.ShutdownType <= 4);
  for (TColor c : {s.ArrowsColor, s.DigitalBGColor, s.DateColor})
    Check(c >= 0 && c <= 0xFFFFFF);
  bool known = false;
  for (const TClockStyle& row : kClockStyles)
    known = known || s.Style == row.Name;
  Check(known);

  TForm1& clock = Clock();
  clock.ApplySettings(s);
  Check(clock.FZoom == s.Zoom && clock.ClientWidth() == ClockDialSide(s.Zoom));
  return 0;
}

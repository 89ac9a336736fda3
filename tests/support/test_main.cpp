// The main of every test program: before any test runs, HOME and XDG_* point at a fresh
// scratch folder (so no test touches the real home, config or autostart folders), the session
// bus is the one of that scratch runtime folder (none runs there unless a test starts its
// own, so nothing reaches the real session bus), and Qt runs offscreen unless a display is
// asked for explicitly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// Leaks of system libraries that keep caches for the life of the process (fontconfig once text
// is measured, D-Bus and PulseAudio once a connection was made) are not ours. A test program
// with leaks of its own to accept adds them through IETestLsanExtraSuppressions.
extern "C" __attribute__((weak)) const char* IETestLsanExtraSuppressions();

extern "C" const char* __lsan_default_suppressions()
{
  static const std::string all = [] {
    std::string s = "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libQt6DBus.so\nleak:libpulse\n";
    if (IETestLsanExtraSuppressions != nullptr)
      s += IETestLsanExtraSuppressions();
    return s;
  }();
  return all.c_str();
}

namespace {
std::string gScratch;

void PrepareEnvironment()
{
  char tmpl[] = "/tmp/ie-test-home-XXXXXX";
  if (!mkdtemp(tmpl))
    std::abort();
  gScratch = tmpl;
  setenv("HOME", gScratch.c_str(), 1);
  for (auto [var, sub] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, {"XDG_DATA_HOME", "/.local/share"},
                          {"XDG_CACHE_HOME", "/.cache"}, {"XDG_RUNTIME_DIR", "/run"}}) {
    std::string p = gScratch + sub;
    std::filesystem::create_directories(p);
    setenv(var, p.c_str(), 1);
  }
  // Temporary files of the tests go with the scratch folder when the program ends.
  std::filesystem::create_directories(gScratch + "/tmp");
  setenv("TMPDIR", (gScratch + "/tmp").c_str(), 1);
  std::filesystem::permissions(gScratch + "/run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + gScratch + "/run/bus").c_str(), 1);
  // Scanner backends from a configuration of our own, which names none: no test probes the
  // machine's USB and network scanners (tests of the SANE path set a configuration of theirs).
  if (!getenv("SANE_CONFIG_DIR")) {
    std::filesystem::create_directories(gScratch + "/sane");
    std::ofstream(gScratch + "/sane/dll.conf") << "";
    setenv("SANE_CONFIG_DIR", (gScratch + "/sane").c_str(), 1);
  }
  if (!getenv("IE_TEST_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
}  // namespace

int main(int argc, char** argv)
{
  PrepareEnvironment();
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(gScratch, ec);
  return rc;
}

// The main of every test program: before any test runs, HOME and XDG_* point at a fresh
// scratch folder (so no test touches the real home, config or autostart folders), the session
// bus is the one of that scratch runtime folder (none runs there unless a test starts its
// own, so nothing reaches the real session bus), and Qt runs offscreen unless a display is
// asked for explicitly.
//
// A scratch folder goes when its program ends; one whose program was killed (ctest's timeout, a
// signal, a sanitizer's abort) goes when the next test program starts: it holds its owner's
// pid and start time (.ie-test-owner), and each program at start removes the scratch folders of
// this user whose owner no longer runs. The folder's name keeps its length: sockets are made in
// folders deep inside it, and a socket's path is short.
#include <gtest/gtest.h>

#ifndef IE_TEST_WITHOUT_QT
#include <QCoreApplication>
#include <fontconfig/fontconfig.h>
#endif
#include <sanitizer/lsan_interface.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Leaks of system libraries that keep caches for the life of the process (fontconfig once text
// is measured, D-Bus and PulseAudio once a connection was made) are not ours. A test program
// with leaks of its own to accept adds them through IETestLsanExtraSuppressions.
extern "C" __attribute__((weak)) const char* IETestLsanExtraSuppressions();

extern "C" const char* __lsan_default_suppressions()
{
  static const std::string all = [] {
    std::string s = "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libQt6DBus.so\nleak:libpulse\n";
    if (IETestLsanExtraSuppressions != nullptr) s += IETestLsanExtraSuppressions();
    return s;
  }();
  return all.c_str();
}

namespace {
// Fontconfig loses a few bytes while it parses its configuration, the first time anything asks
// for fonts (Qt's font database does). Matching that leak against the suppression above made the
// leak check symbolize a stack at exit, which loads the debug information of every library in
// the process: about 0.4 s of CPU in each test program that drew text, more than most tests
// take. The configuration is loaded here instead, with leak detection off for this thread, as
// the application object of a test is made (programs that never make one never pay for it).
#ifndef IE_TEST_WITHOUT_QT
void LoadFontConfigurationUnchecked()
{
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
  FcInit();
  __lsan_enable();
#else
  FcInit();
#endif
}
#endif

std::string gScratch;
const std::string kScratchPrefix = "ie-test-home-";

// The start time of process Pid in clock ticks since boot, from /proc (0 when unknown): with
// the pid it names one process for good, where a pid alone is reused.
unsigned long long StartTime(long Pid)
{
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The fields after the name, which may hold spaces and parentheses, from the state on.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long start = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
  return start;
}

const char* const kOwnerFile = "/.ie-test-owner";

// Whether the program that made the scratch folder Dir is gone. A folder that names no owner
// (one of an older program, or one whose owner is writing it this moment) counts as gone a day
// after it was last changed, far beyond any test program's run.
bool OwnerGone(const std::string& Dir, const struct stat& St)
{
  std::ifstream in(Dir + kOwnerFile);
  long pid = 0;
  unsigned long long start = 0;
  if (in >> pid >> start && pid > 0) {
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    // A live process with that pid that started at another time took the pid over.
    const unsigned long long now = StartTime(pid);
    return start != 0 && now != 0 && now != start;
  }
  return St.st_mtime < std::time(nullptr) - 24 * 3600;
}

// Removes the scratch folders of this user's test programs that no longer run: only real
// folders (no links) named as ours and owned by this user, in /tmp, and never this program's.
void RemoveOrphanedScratch()
{
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/tmp", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st
    {
    };
    if (name.rfind(kScratchPrefix, 0) != 0 || lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != getuid() || it->path() == gScratch || !OwnerGone(it->path().string(), st))
      continue;
    // Another program starting at the same moment may be removing it too.
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

void PrepareEnvironment()
{
  std::string tmpl = "/tmp/" + kScratchPrefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  gScratch = tmpl;
  std::ofstream(gScratch + kOwnerFile) << getpid() << " " << StartTime(getpid()) << "\n";
  RemoveOrphanedScratch();
  setenv("HOME", gScratch.c_str(), 1);
  for (auto [var, sub] : {std::pair{"XDG_CONFIG_HOME", "/.config"},
                          {"XDG_DATA_HOME", "/.local/share"},
                          {"XDG_CACHE_HOME", "/.cache"},
                          {"XDG_RUNTIME_DIR", "/run"}}) {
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
  if (!getenv("IE_TEST_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // ImageMagick, the peer most tests decode with, on one thread: its answer must not depend on
  // the machine. With two threads (a two-processor CI machine) its alpha extraction of a TGA
  // without alpha gave one transparent pixel, and the TGA tests failed there alone.
  setenv("MAGICK_THREAD_LIMIT", "1", 1);
#ifndef IE_TEST_WITHOUT_QT
  qAddPreRoutine(LoadFontConfigurationUnchecked);
#endif
}
} // namespace

int main(int argc, char** argv)
{
  PrepareEnvironment();
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(gScratch, ec);
  return rc;
}

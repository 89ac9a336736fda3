// A private X server for the tests that need a real window: a global test environment starts
// Xvfb on a free display number before any test runs (so before Qt reads DISPLAY; listing the
// tests starts none), points DISPLAY, IE_TEST_DISPLAY and Qt's platform at it, and stops it
// after the tests; its root window is black. Without Xvfb, or without ImageMagick's import
// where screenshots are wanted, it starts nothing (Pid stays -1) and the tests skip. Grab()
// reads the root window through import.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "imaging/core/iecolor.h"
#include "tests/support/programs.h"

struct TXvfb : testing::Environment
{
  explicit TXvfb(std::string Screen, bool Screenshots = true)
      : FScreen(std::move(Screen)), FScreenshots(Screenshots)
  {
  }
  pid_t Pid = -1;
  int Display = -1;
  void SetUp() override
  {
    if (!TestProgramOnPath("Xvfb") || (FScreenshots && !TestProgramOnPath("import"))) return;
    // First the numbers nothing holds; only when none is left those a killed server left
    // behind, one test program at a time (Xvfb's own clearing of a stale lock is not safe
    // against a second server clearing it at the same moment).
    int reclaiming = -1;
    for (int pass = 0; pass < 2 && Pid < 0; ++pass) {
      for (int n = 91; n < 140 && Pid < 0; ++n) {
        const std::string num = std::to_string(n);
        std::string sock = "/tmp/.X11-unix/X", lock = "/tmp/.X";
        sock += num;
        lock += num;
        lock += "-lock";
        if (pass == 0 ? std::filesystem::exists(sock) || std::filesystem::exists(lock) : Taken(sock, lock))
          continue;
        if (pass == 1 && reclaiming < 0) {
          reclaiming = open("/tmp/.ie-test-xvfb-reclaim", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
          if (reclaiming < 0 || flock(reclaiming, LOCK_EX) != 0) break;
          if (Taken(sock, lock)) // cleared and taken while we waited
            continue;
        }
        // Made before the fork: the child of a program that has threads (earlier tests of the
        // same process leave some) may only make calls that take no lock until it execs.
        const std::string d = ':' + std::to_string(n);
        const pid_t p = fork();
        if (p == 0) {
          // Neither output stream stays with ctest's pipe (an orphaned server holding it would
          // keep ctest waiting for the test's end), and the server dies with its test program.
          prctl(PR_SET_PDEATHSIG, SIGTERM);
          const int null = open("/dev/null", O_WRONLY);
          if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) _exit(126);
          // -noreset: a server resets when its last client goes, and a client connecting then
          // is refused; the probe below, or an xprop run before the program's own connection,
          // would be that last client.
          execlp("Xvfb", "Xvfb", d.c_str(), "-screen", "0", FScreen.c_str(), "-br", "-nolisten", "tcp",
                 "-noreset", nullptr);
          _exit(127);
        }
        if (p < 0) break;
        // Another test program may take the same number at the same moment: the server is ours
        // when its lock file holds our child's pid; the one that lost exits, and the next number
        // is tried.
        // ... and it accepts connections (under load the socket can show before it listens).
        auto ours = [&] { return LockPid(lock) == p && Listening(sock); };
        // A minute at the most: a loaded machine may take long to start it (it compiles its
        // keymap with another program first).
        bool exited = false, mine = false;
        for (int i = 0; i < 1200 && !exited && !mine; ++i) {
          exited = waitpid(p, nullptr, WNOHANG) == p;
          mine = !exited && ours();
          if (!exited && !mine) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (mine) {
          Pid = p, Display = n;
        } else if (!exited) {
          kill(p, SIGTERM);
          waitpid(p, nullptr, 0);
        }
      }
    }
    if (reclaiming >= 0) close(reclaiming);
    if (Pid < 0) return;
    std::string display = ":";
    display += std::to_string(Display);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("IE_TEST_DISPLAY", "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  void TearDown() override
  {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
      Pid = -1;
    }
  }

private:
  std::string FScreen;
  bool FScreenshots;

  static long LockPid(const std::string& Lock)
  {
    std::ifstream in(Lock);
    long pid = 0;
    return (in >> pid) ? pid : 0;
  }
  static bool Listening(const std::string& Socket)
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", Socket.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }
  // Whether a server holds the display: its lock names a running process, or something listens
  // on its socket. What a server killed outright leaves behind (a lock naming no process, a
  // socket nobody listens on) does not hold it: Xvfb clears both when it starts, so the
  // numbers are not used up one by one over the runs.
  static bool Taken(const std::string& Socket, const std::string& Lock)
  {
    if (std::filesystem::exists(Lock)) {
      const long pid = LockPid(Lock);
      // A lock still being written, or one we may not read, counts as taken.
      if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return true;
    }
    return std::filesystem::exists(Socket) && Listening(Socket);
  }
};

// One screenshot of the root window, 8 bits per channel.
struct TShot
{
  int W = 0, H = 0;
  std::vector<uint8_t> Rgb;
  TRGB At(int x, int y) const
  {
    const uint8_t* p = &Rgb[(static_cast<size_t>(y) * W + x) * 3];
    return TRGB{p[2], p[1], p[0]};
  }
};

// The root window as a binary PPM through ImageMagick; empty (W = 0) when that failed.
inline TShot Grab()
{
  // Read straight from import's output: no temporary file for someone else to plant.
  TShot s;
  FILE* pipe = popen("import -window root -depth 8 ppm:- 2>/dev/null", "r");
  if (!pipe) return s;
  std::string bytes;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
    bytes.append(buf, n);
  if (pclose(pipe) != 0) return s;
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> s.W >> s.H >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || s.W <= 0 || s.H <= 0 || s.W > 8192 || s.H > 8192)
    s.W = s.H = 0;
  else {
    s.Rgb.resize(static_cast<size_t>(s.W) * s.H * 3);
    in.read(reinterpret_cast<char*>(s.Rgb.data()), static_cast<std::streamsize>(s.Rgb.size()));
    if (!in) s.W = s.H = 0;
  }
  return s;
}

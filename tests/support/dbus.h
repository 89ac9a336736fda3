// A private D-Bus for the tests: a dbus-daemon of our own on a socket in a scratch folder (its
// configuration names no service folders, so nothing real is ever started on it),
// python3-dbusmock objects on it, and calls through gdbus (GLib's command-line client). A call
// may come back into this process (to an object the program under test exports), so the
// callers pass a Pump that keeps the message loop running while they wait. Every wait is a
// bounded poll of the condition itself. The children die with the test program.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace test_spawn_detail {
struct TChild
{
  char** Argv;
  char** Envp;
  int OutFd;
  pid_t Parent;
  sigset_t Mask;
};

// The child until its exec: on a stack of its own, in the parent's memory (the parent waits), so
// it allocates nothing and the address sanitizer keeps no books on it.
__attribute__((no_sanitize_address)) inline int ChildMain(void* Arg)
{
  const auto* c = static_cast<const TChild*>(Arg);
  // The parent's handlers are not to run here: every caught signal goes back to its default.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old
    {
    };
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL)
      signal(sig, SIG_DFL);
  }
  sigprocmask(SIG_SETMASK, &c->Mask, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != c->Parent) _exit(126);
  if (c->OutFd >= 0) {
    dup2(c->OutFd, 1);
    dup2(c->OutFd, 2);
  }
  execvpe(c->Argv[0], c->Argv, c->Envp);
  _exit(127);
}
} // namespace test_spawn_detail

// Starts Args (searched on PATH) with the variables Env set; its output goes to OutFd (both
// streams), or stays ours when OutFd is -1. The child shares our memory until its exec, as
// posix_spawn does: a fork copied the sanitised test program's page tables, about 50 ms a
// child, which the X11 tests paid for each xdotool and xprop they ran.
inline pid_t TestSpawn(const std::vector<std::string>& Args,
                       const std::vector<std::pair<std::string, std::string>>& Env = {}, int OutFd = -1)
{
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& kv : Env)
      replaced = replaced || entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : Env)
    env.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (const auto& a : Args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  test_spawn_detail::TChild child{argv.data(), envp.data(), OutFd, getpid(), {}};
  constexpr size_t kStack = 256 * 1024;
  void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  // No signal is taken while the child runs on our memory; it restores the mask before exec.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &child.Mask);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps its books on the calling thread's state, which a child sharing our
  // memory would write over (each interceptor it calls): it gets a copy of its own.
  pid_t pid = fork();
  if (pid == 0) test_spawn_detail::ChildMain(&child);
#else
  const pid_t pid = clone(test_spawn_detail::ChildMain, static_cast<char*>(stack) + kStack,
                          CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
#endif
  pthread_sigmask(SIG_SETMASK, &child.Mask, nullptr);
  munmap(stack, kStack);
  return pid;
}

inline void TestKill(pid_t& Pid)
{
  if (Pid > 0) {
    kill(Pid, SIGTERM);
    waitpid(Pid, nullptr, 0);
  }
  Pid = -1;
}

inline std::string TestReadFile(const std::string& File)
{
  std::ifstream in(File);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls Done every few milliseconds, running Pump between, for at most TimeoutMs.
inline bool TestWaitUntil(const std::function<bool()>& Done, const std::function<void()>& Pump = {},
                          int TimeoutMs = 10000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    if (Done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    if (Pump) Pump();
    poll(nullptr, 0, 5);
  }
}

struct TGdbusResult
{
  int Status = -1; // the exit status; -1 when it did not end in time
  std::string Out; // standard output and error
};

// gdbus call --address Address Args..., answered while Pump runs.
inline TGdbusResult GdbusCall(const std::string& Address, const std::vector<std::string>& Args,
                              const std::function<void()>& Pump = {}, int TimeoutMs = 20000)
{
  TGdbusResult r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  std::vector<std::string> argv = {"gdbus", "call", "--address", Address};
  argv.insert(argv.end(), Args.begin(), Args.end());
  pid_t pid = TestSpawn(argv, {}, fds[1]);
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  bool eof = false;
  int status = 0;
  const bool ended = TestWaitUntil(
      [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
          r.Out.append(buf, static_cast<size_t>(n));
        eof = eof || n == 0;
        return eof && waitpid(pid, &status, WNOHANG) == pid;
      },
      Pump, TimeoutMs);
  close(fds[0]);
  if (!ended)
    TestKill(pid);
  else if (WIFEXITED(status))
    r.Status = WEXITSTATUS(status);
  return r;
}

inline bool BusNameHasOwner(const std::string& Address, const std::string& Name,
                            const std::function<void()>& Pump = {})
{
  TGdbusResult r = GdbusCall(Address,
                             {"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                              "--method", "org.freedesktop.DBus.NameHasOwner", Name},
                             Pump);
  return r.Status == 0 && r.Out.find("true") != std::string::npos;
}

// A dbus-daemon of the given type ("session" or "system") listening in Dir.
struct TPrivateBus
{
  std::string Address;
  pid_t Pid = -1;
  bool Start(const std::string& Dir, const std::string& Type)
  {
    std::filesystem::create_directories(Dir);
    const std::string socket = Dir + "/socket";
    std::filesystem::remove(socket);
    std::ofstream(Dir + "/bus.conf")
        << "<busconfig><type>" << Type << "</type><listen>unix:path=" << socket
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>";
    Pid = TestSpawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + Dir + "/bus.conf"});
    Address = "unix:path=" + socket;
    if (Pid > 0 && TestWaitUntil([&] { return BusNameHasOwner(Address, "org.freedesktop.DBus"); }))
      return true;
    Stop();
    return false;
  }
  void Stop() { TestKill(Pid); }
  ~TPrivateBus() { Stop(); }
};

// python3-dbusmock on Bus with a template (a name it knows or a file), its calls logged to
// Log; ready once it owns Name. Pid -1 when it did not come up.
inline pid_t StartDbusMock(const TPrivateBus& Bus, bool System, const std::string& Template,
                           const std::string& Log, const std::string& Name)
{
  // Debian's python3 with its dbusmock, whatever python3 comes first on PATH.
  pid_t pid = TestSpawn({"/usr/bin/python3", "-m", "dbusmock", System ? "--system" : "--session",
                         "--template", Template, "-l", Log},
                        {{System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", Bus.Address}});
  if (pid > 0 && TestWaitUntil([&] { return BusNameHasOwner(Bus.Address, Name); })) return pid;
  TestKill(pid);
  return -1;
}

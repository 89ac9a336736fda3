// Whole-process runs for the benchmarks that time a program as a user runs it (bench_cold,
// bench_scale, bench_startup): spawn it with extra environment entries, wait, and report its wall
// time, CPU time and peak resident set; optionally sample its memory map by owner while it runs.
//
// The peak resident set: wait4's ru_maxrss is the largest of the process and the children it
// waited for, but Linux also counts the memory the process had before its exec, which for a
// spawned child is the spawning benchmark's own (posix_spawn shares the parent's memory until the
// exec): a program smaller than the benchmark reports the benchmark's size. With OwnPeak the child
// is traced up to its exit, where its own high-water mark (VmHWM) is read while its memory still
// exists; use it for small programs, and ru_maxrss where a shell's commands are measured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace benchspawn {

// $TMPDIR/<Name> (or /tmp/<Name>): where a benchmark keeps the inputs it makes once.
inline std::string Dir(const std::string& Name)
{
  const char* t = std::getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/" + Name;
}

// The file exists and is not empty.
inline bool Exists(const std::string& File)
{
  struct stat st;
  return stat(File.c_str(), &st) == 0 && st.st_size > 0;
}

// The machine's load average over the last minute (-1 when unknown).
inline double Load1()
{
  double l = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1;
    std::fclose(f);
  }
  return l;
}

struct TRun
{
  double Seconds = -1;   // wall time; -1 when the program could not run or failed
  double CpuSeconds = 0; // user + system time of the process and the children it waited for
  long RssKB = 0;        // peak resident set (see the top of this file)
};

// The resident set of a process by owner, in KiB.
struct TSplit
{
  long Exe = 0, Libs = 0, Anon = 0;
  long Total() const { return Exe + Libs + Anon; }
};

// Resident KiB of Pid from /proc/<pid>/statm (0 once it is gone).
inline long ResidentKB(pid_t Pid)
{
  std::FILE* f = std::fopen(("/proc/" + std::to_string(Pid) + "/statm").c_str(), "r");
  if (!f) return 0;
  long size = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// A "Key: value kB" line of /proc/<pid>/status (0 when absent).
inline long StatusKB(pid_t Pid, const char* Key)
{
  std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
  std::string line;
  const std::string key = std::string(Key) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

// Splits Pid's mappings: those of its executable's file, other files, the rest.
inline TSplit ReadSplit(pid_t Pid)
{
  TSplit s;
  const std::string proc = "/proc/" + std::to_string(Pid);
  char exe[4096];
  const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return s;
  const std::string Exe(exe, size_t(n));
  std::ifstream in(proc + "/smaps");
  std::string line;
  long* owner = &s.Anon;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
      // "start-end perms offset dev inode [path]": the path begins at the first '/' or '['.
      const size_t at = line.find_first_of("/[");
      const std::string path = at == std::string::npos ? "" : line.substr(at);
      owner = path.empty() || path[0] == '[' ? &s.Anon : path == Exe ? &s.Exe : &s.Libs;
    } else if (line.compare(0, 4, "Rss:") == 0) {
      *owner += std::atol(line.c_str() + 4);
    }
  }
  return s;
}

struct TSpawnOptions
{
  std::vector<std::string> Env; // entries added to the benchmark's own environment
  bool QuietStderr = true;      // standard error to /dev/null too (standard output always is)
  bool OwnPeak = false;         // RssKB: the program's own peak, read at its exit
  // Sampled as the program runs (which slows it: such a run is not for timing): the sample with
  // the largest resident set.
  TSplit* Split = nullptr;
};

namespace detail {
// Starts Args traced: stopped at its exec, to be stopped again at its exit.
inline pid_t StartTraced(char* const* Argv, char* const* Envp, bool QuietStderr)
{
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  if (QuietStderr) dup2(null, 2);
  ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  execvpe(Argv[0], Argv, Envp);
  _exit(127);
}

// Runs a traced child from its exec stop to its end; its VmHWM at the exit stop.
inline long RunTraced(pid_t Pid)
{
  int status = 0;
  if (waitpid(Pid, &status, 0) != Pid || !WIFSTOPPED(status)) return 0;
  ptrace(PTRACE_SETOPTIONS, Pid, nullptr,
         reinterpret_cast<void*>(long(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)));
  long peak = 0;
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_CONT, Pid, nullptr, reinterpret_cast<void*>(long(signal)));
    signal = 0;
    siginfo_t info{};
    if (waitid(P_PID, id_t(Pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 || info.si_code != CLD_TRAPPED)
      break;
    if (waitpid(Pid, &status, 0) != Pid) break;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = StatusKB(Pid, "VmHWM");
    } else if (WSTOPSIG(status) != SIGTRAP) {
      signal = WSTOPSIG(status); // the program's own signal goes on to it
    }
  }
  return peak;
}
} // namespace detail

// Runs Args (found on PATH) to its end. A run whose program fails (or does not exit with 0)
// reports Seconds -1.
inline TRun Spawn(const std::vector<std::string>& Args, const TSpawnOptions& Options = {})
{
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e)
    envs.emplace_back(*e);
  for (const auto& e : Options.Env)
    envs.push_back(e);
  std::vector<char*> argv, envp;
  for (const auto& a : Args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  TRun r;
  pid_t pid;
  long ownPeak = 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (Options.OwnPeak) {
    pid = detail::StartTraced(argv.data(), envp.data(), Options.QuietStderr);
    if (pid < 0) return r;
    ownPeak = detail::RunTraced(pid);
  } else {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (Options.QuietStderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
  }
  if (Options.Split) {
    // statm is cheap to poll; the map is read only when the resident set has grown past the
    // last sample by a quarter megabyte, so the sampling itself stays light. WNOWAIT leaves the
    // child to wait4 below, which takes its usage.
    long sampled = 0;
    for (;;) {
      siginfo_t info{};
      if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) break;
      const long now = ResidentKB(pid);
      if (now > sampled + 256) {
        const TSplit s = ReadSplit(pid);
        if (s.Total() > Options.Split->Total()) *Options.Split = s;
        sampled = std::max(now, s.Total());
      }
      usleep(200);
    }
  }
  int status = 0;
  struct rusage ru
  {
  };
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.CpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  r.RssKB = Options.OwnPeak ? ownPeak : ru.ru_maxrss;
  return r;
}

} // namespace benchspawn

// Measures what each input costs a harness, to find inputs whose memory or time is out of
// proportion to their size. Each input runs in a child of its own (a crash, a hang or a runaway
// allocation ends that child only), after one empty run so that start-up is not counted. Per
// input: its bytes, the peak bytes held (every malloc-family block and anonymous mapping, over
// what was held before), the peak resident growth, the bytes allocated in all, and the process's
// CPU time (every thread). An input is flagged when its peak passes the larger of a floor and a
// multiple of its bytes, or its CPU time the larger of a floor and a time per byte.
//   cost_<harness> [-j N] [-timeout S] [-limit_mb M] [-floor_mb F] [-ratio R]
//                  [-cpu_floor_ms C] [-cpu_us_per_byte U] [-top N] [-o table.tsv] <dir|file>...
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fuzz/cost_alloc.h"
#include "platform/rtl/textnumbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct TOptions
{
  int Jobs = 1;
  double Timeout = 20;
  size_t LimitMb = 4096;
  size_t FloorMb = 64;
  double Ratio = 2048;
  double CpuFloorMs = 250;
  double CpuUsPerByte = 20;
  size_t Top = 8;
  std::string Table;
};

// What a child reports through its pipe.
struct TMeasure
{
  uint64_t Peak = 0, Total = 0, Refused = 0, RssGrowthKb = 0;
  double CpuMs = 0, WallMs = 0;
};

struct TResult
{
  std::string Path;
  uint64_t Bytes = 0;
  TMeasure M;
  double WallMs = 0;
  std::string Status; // ok, refused (past the limit), timeout, signal N, exit N
  bool Flagged = false;
};

double Now(clockid_t clock)
{
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The high-water mark of the resident set, which "5" in clear_refs resets to the current size.
uint64_t HighWaterKb()
{
  std::ifstream in("/proc/self/status");
  std::string line;
  uint64_t kb = 0;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return TryLeadingInt(std::string_view(line).substr(6), kb) ? kb : 0;
  return 0;
}

uint64_t ResidentKb()
{
  std::ifstream in("/proc/self/status");
  std::string line;
  uint64_t kb = 0;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return TryLeadingInt(std::string_view(line).substr(6), kb) ? kb : 0;
  return 0;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

[[noreturn]] void RunChild(const std::vector<uint8_t>& bytes, const TOptions& o, int out)
{
  static const uint8_t kNothing = 0;
  rlimit cpu{static_cast<rlim_t>(o.Timeout) + 2, static_cast<rlim_t>(o.Timeout) + 3};
  setrlimit(RLIMIT_CPU, &cpu);
  LLVMFuzzerTestOneInput(&kNothing, 0); // start-up: library tables, caches, toolkit
  // The input sits in its own block, held before the reset: it is not counted.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes.size(), 1)));
  std::memcpy(data, bytes.data(), bytes.size());
  if (int fd = open("/proc/self/clear_refs", O_WRONLY); fd >= 0) {
    (void)!write(fd, "5", 1);
    close(fd);
  }
  const uint64_t rss = ResidentKb();
  CostReset(o.LimitMb << 20);
  const TCostCounts before = CostCounts();
  const double t0 = Now(CLOCK_PROCESS_CPUTIME_ID), w0 = Now(CLOCK_MONOTONIC);
  LLVMFuzzerTestOneInput(data, bytes.size());
  TMeasure m;
  m.CpuMs = Now(CLOCK_PROCESS_CPUTIME_ID) - t0;
  m.WallMs = Now(CLOCK_MONOTONIC) - w0;
  const TCostCounts after = CostCounts();
  m.Peak = after.Peak - before.Live;
  m.Total = after.Total;
  m.Refused = after.Refused;
  const uint64_t hwm = HighWaterKb();
  m.RssGrowthKb = hwm > rss ? hwm - rss : 0;
  (void)!write(out, &m, sizeof m);
  _exit(0);
}

struct TRunning
{
  pid_t Pid;
  int Fd;
  size_t Index;
  double Start;
};

void Finish(TRunning& r, TResult& res, bool timedOut)
{
  if (timedOut) kill(r.Pid, SIGKILL);
  TMeasure m;
  const bool got = read(r.Fd, &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  close(r.Fd);
  int status = 0;
  waitpid(r.Pid, &status, 0);
  res.WallMs = Now(CLOCK_MONOTONIC) - r.Start;
  if (got) {
    res.M = m;
    res.WallMs = m.WallMs;
  }
  if (timedOut)
    res.Status = "timeout";
  else if (WIFSIGNALED(status))
    res.Status = WTERMSIG(status) == SIGXCPU ? "timeout" : "signal " + std::to_string(WTERMSIG(status));
  else if (!got || WEXITSTATUS(status) != 0)
    res.Status = "exit " + std::to_string(WEXITSTATUS(status));
  else
    res.Status = m.Refused ? "refused" : "ok";
  if (!got && res.Status == "timeout") res.M.CpuMs = res.WallMs;
}

void RunAll(std::vector<TResult>& results, const TOptions& o)
{
  std::vector<TRunning> running;
  size_t next = 0;
  while (next < results.size() || !running.empty()) {
    while (next < results.size() && static_cast<int>(running.size()) < o.Jobs) {
      const std::vector<uint8_t> bytes = ReadAll(results[next].Path);
      results[next].Bytes = bytes.size();
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
      }
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        RunChild(bytes, o, fds[1]);
      }
      close(fds[1]);
      running.push_back({pid, fds[0], next, Now(CLOCK_MONOTONIC)});
      ++next;
    }
    std::vector<pollfd> fds;
    for (const TRunning& r : running)
      fds.push_back({r.Fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 100);
    const double now = Now(CLOCK_MONOTONIC);
    for (size_t i = running.size(); i-- > 0;) {
      const bool done = fds[i].revents != 0;
      const bool late = now - running[i].Start > o.Timeout * 1e3;
      if (done || late) {
        Finish(running[i], results[running[i].Index], !done);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

double MemRatio(const TResult& r)
{
  return static_cast<double>(r.M.Peak) / static_cast<double>(std::max<uint64_t>(r.Bytes, 1));
}

double CpuPerByte(const TResult& r)
{
  return r.M.CpuMs * 1e3 / static_cast<double>(std::max<uint64_t>(r.Bytes, 1));
}

void PrintRow(FILE* f, const TResult& r)
{
  std::fprintf(f, "%10" PRIu64 " %12" PRIu64 " %10.0f %10" PRIu64 " %9.1f %9.1f %9.2f %-9s%s %s\n", r.Bytes,
               r.M.Peak, MemRatio(r), r.M.RssGrowthKb, r.M.CpuMs, r.WallMs, CpuPerByte(r), r.Status.c_str(),
               r.Flagged ? " *" : "  ", r.Path.c_str());
}

void PrintHeader(FILE* f)
{
  std::fprintf(f, "%10s %12s %10s %10s %9s %9s %9s %-9s   %s\n", "bytes", "peak", "peak/byte", "rss+ KB",
               "cpu ms", "wall ms", "cpu us/B", "status", "input");
}

void Usage()
{
  std::fprintf(stderr,
               "usage: cost_<harness> [-j N] [-timeout S] [-limit_mb M] [-floor_mb F] [-ratio R]\n"
               "       [-cpu_floor_ms C] [-cpu_us_per_byte U] [-top N] [-o table.tsv] <dir|file>...\n");
  std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
  TOptions o;
  std::vector<TResult> results;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    // A value that is no number is a usage error, not 0.
    auto count = [&]<typename T>(T& Into) {
      if (!TryTextToInt(value(), Into)) Usage();
    };
    auto real = [&](double& Into) {
      if (!TryTextToFloat(value(), Into)) Usage();
    };
    if (a == "-j") {
      count(o.Jobs);
      o.Jobs = std::max(1, o.Jobs);
    } else if (a == "-timeout")
      real(o.Timeout);
    else if (a == "-limit_mb")
      count(o.LimitMb);
    else if (a == "-floor_mb")
      count(o.FloorMb);
    else if (a == "-ratio")
      real(o.Ratio);
    else if (a == "-cpu_floor_ms")
      real(o.CpuFloorMs);
    else if (a == "-cpu_us_per_byte")
      real(o.CpuUsPerByte);
    else if (a == "-top")
      count(o.Top);
    else if (a == "-o")
      o.Table = value();
    else if (!a.empty() && a[0] == '-')
      Usage();
    else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(a))
        if (e.is_regular_file()) results.push_back(TResult{e.path().string(), 0, {}, 0, {}, false});
    } else if (std::filesystem::exists(a))
      results.push_back(TResult{a, 0, {}, 0, {}, false});
  }
  if (results.empty()) Usage();
  std::sort(results.begin(), results.end(),
            [](const TResult& a, const TResult& b) { return a.Path < b.Path; });
  RunAll(results, o);

  size_t flagged = 0;
  for (TResult& r : results) {
    const double memBound =
        std::max(static_cast<double>(o.FloorMb << 20), o.Ratio * static_cast<double>(r.Bytes));
    const double cpuBound = std::max(o.CpuFloorMs, o.CpuUsPerByte * static_cast<double>(r.Bytes) / 1e3);
    r.Flagged = static_cast<double>(r.M.Peak) > memBound || r.M.CpuMs > cpuBound || r.Status != "ok";
    flagged += r.Flagged;
  }
  if (!o.Table.empty()) {
    FILE* f = std::fopen(o.Table.c_str(), "w");
    if (!f) {
      std::perror(o.Table.c_str());
      return 1;
    }
    std::fprintf(
        f,
        "input\tbytes\tpeak_bytes\tpeak_per_byte\trss_growth_kb\ttotal_allocated\tcpu_ms\tcpu_us_per_byte\t"
        "wall_ms\tstatus\tflagged\n");
    for (const TResult& r : results)
      std::fprintf(f,
                   "%s\t%" PRIu64 "\t%" PRIu64 "\t%.1f\t%" PRIu64 "\t%" PRIu64 "\t%.2f\t%.3f\t%.1f\t%s\t%d\n",
                   r.Path.c_str(), r.Bytes, r.M.Peak, MemRatio(r), r.M.RssGrowthKb, r.M.Total, r.M.CpuMs,
                   CpuPerByte(r), r.WallMs, r.Status.c_str(), r.Flagged ? 1 : 0);
    std::fclose(f);
  }

  std::vector<const TResult*> order;
  for (const TResult& r : results)
    order.push_back(&r);
  const size_t top = std::min(o.Top, order.size());
  std::printf(
      "%zu inputs, %zu flagged (*: peak over max(%zu MiB, %.0f x bytes), CPU over max(%.0f ms, %.1f us a "
      "byte), or not ok)\n",
      results.size(), flagged, o.FloorMb, o.Ratio, o.CpuFloorMs, o.CpuUsPerByte);
  // Below a MiB or 10 ms, a ratio says nothing: the harness's own start costs that much.
  auto worst = [&](const char* title, auto counts, auto key) {
    std::vector<const TResult*> some;
    for (const TResult* r : order)
      if (counts(*r)) some.push_back(r);
    const size_t n = std::min(top, some.size());
    std::printf("\n%s (%zu inputs count)\n", title, some.size());
    PrintHeader(stdout);
    std::partial_sort(some.begin(), some.begin() + n, some.end(),
                      [&](const TResult* a, const TResult* b) { return key(*a) > key(*b); });
    for (size_t i = 0; i < n; ++i)
      PrintRow(stdout, *some[i]);
  };
  worst(
      "worst peak bytes / input byte, of peaks over 1 MiB",
      [](const TResult& r) { return r.M.Peak > (1u << 20); }, MemRatio);
  worst(
      "worst CPU time / input byte, of times over 10 ms", [](const TResult& r) { return r.M.CpuMs > 10; },
      CpuPerByte);
  std::printf("\nmost peak bytes and most CPU time:\n");
  PrintHeader(stdout);
  std::partial_sort(order.begin(), order.begin() + top, order.end(),
                    [](const TResult* a, const TResult* b) { return a->M.Peak > b->M.Peak; });
  for (size_t i = 0; i < std::min<size_t>(top, 3); ++i)
    PrintRow(stdout, *order[i]);
  std::partial_sort(order.begin(), order.begin() + top, order.end(),
                    [](const TResult* a, const TResult* b) { return a->M.CpuMs > b->M.CpuMs; });
  for (size_t i = 0; i < std::min<size_t>(top, 3); ++i)
    PrintRow(stdout, *order[i]);
  if (flagged) {
    std::printf("\nflagged:\n");
    PrintHeader(stdout);
    for (const TResult& r : results)
      if (r.Flagged) PrintRow(stdout, r);
  }
  return 0;
}

// The whole job, cold: the README's resize program (a 4000 x 3000 photo to 1000 x 750, Lanczos3,
// saved as JPEG) run as a fresh process, against `vips resize --gap 0`, `vipsthumbnail` and
// ImageMagick's `convert -resize` on the same file, at one thread and at the core count. Each
// row is a whole process: start-up, page faults of fresh memory and the library's set-up are
// in the time, as a user's program pays them. Reports wall time (manual time; the minimum and
// median of five runs) and the peak resident set of the child ("rss_MB"). A second, untimed run
// of each repetition samples the child's memory map while it works and splits its largest
// resident set by owner: the program's own file ("exe_MB"), the shared libraries' pages with
// their relocated data ("libs_MB"), and anonymous memory, pixels, heap and stacks ("anon_MB").
//
//   bench_cold [--benchmark_filter=...]     inputs are made once in $TMPDIR/tivorra-cold
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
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
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string Dir()
{
  const char* t = std::getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/tivorra-cold";
}

bool Exists(const std::string& f)
{
  struct stat st;
  return stat(f.c_str(), &st) == 0 && st.st_size > 0;
}

// Inputs: one photo-like 4000 x 3000 picture (ImageMagick's plasma, smoothed, so the JPEG has
// a photo's entropy), as JPEG quality 90, uncompressed TIFF and PNG.
bool MakeInputs()
{
  const std::string d = Dir();
  if (Exists(d + "/in.jpg") && Exists(d + "/in.tif") && Exists(d + "/in.png")) return true;
  const std::string cmd = "mkdir -p '" + d + "' && cd '" + d +
                          "' && convert -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -quality 90 in.jpg"
                          " && convert in.jpg -compress none in.tif && convert in.jpg -quality 10 in.png";
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

struct TRun {
  double Seconds = -1;
  long RssKB = 0;
};

// The resident set of a process by owner, in KiB.
struct TSplit {
  long Exe = 0, Libs = 0, Anon = 0;
  long Total() const { return Exe + Libs + Anon; }
};

// Resident KiB of Pid from /proc/<pid>/statm (0 once it is gone).
long ResidentKB(pid_t Pid)
{
  std::FILE* f = std::fopen(("/proc/" + std::to_string(Pid) + "/statm").c_str(), "r");
  if (!f) return 0;
  long size = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Splits Pid's mappings: those of its executable's file, other files, the rest.
TSplit ReadSplit(pid_t Pid)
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
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find(' ')) {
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

// Runs argv with extra environment entries; wall time and the child's peak RSS. With Split, the
// child's memory is sampled as it runs (which slows it: such a run is not timed) and Split gets
// the sample with the largest resident set.
TRun Spawn(const std::vector<std::string>& Args, const std::vector<std::string>& Env, TSplit* Split = nullptr)
{
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& e : Env) envs.push_back(e);
  std::vector<char*> argv, envp;
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  TRun r;
  pid_t pid;
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  struct rusage ru {};
  if (Split) {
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
        if (s.Total() > Split->Total()) *Split = s;
        sampled = std::max(now, s.Total());
      }
      usleep(200);
    }
  }
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.RssKB = ru.ru_maxrss;
  return r;
}

enum TTool { tOurs, tVipsResize, tVipsThumbnail, tConvert };
const char* const kToolNames[] = {"ours", "vips_resize", "vipsthumbnail", "convert"};
const char* const kInputs[] = {"jpg", "tif", "png"};

std::vector<std::string> Command(TTool Tool, const std::string& In, const std::string& Out)
{
  switch (Tool) {
  case tOurs: return {COLD_RESIZE, In, Out, "1000", "750"};
  case tVipsResize: return {"vips", "resize", In, Out, "0.25", "--gap", "0"};
  case tVipsThumbnail: return {"vipsthumbnail", In, "--size", "1000x750", "-o", Out};
  case tConvert: return {"convert", In, "-filter", "Lanczos", "-resize", "1000x750", Out};
  }
  return {};
}

void BM_Cold(benchmark::State& State, TTool Tool, int Input, int Threads)
{
  if (!MakeInputs()) {
    State.SkipWithError("ImageMagick could not make the inputs");
    return;
  }
  const std::string in = Dir() + "/in." + kInputs[Input];
  const std::string out = Dir() + "/out_" + kToolNames[Tool] + ".jpg";
  const std::string n = std::to_string(Threads);
  const std::vector<std::string> env = {"TIVORRA_THREADS=" + n, "VIPS_CONCURRENCY=" + n, "MAGICK_THREAD_LIMIT=" + n,
                                        "OMP_NUM_THREADS=" + n, "QT_QPA_PLATFORM=offscreen"};
  long rss = 0;
  for (auto _ : State) {
    const TRun r = Spawn(Command(Tool, in, out), env);
    if (r.Seconds < 0) {
      State.SkipWithError("the command failed");
      return;
    }
    State.SetIterationTime(r.Seconds);
    rss = std::max(rss, r.RssKB);
  }
  TSplit split;
  if (Spawn(Command(Tool, in, out), env, &split).Seconds < 0) {
    State.SkipWithError("the sampled run failed");
    return;
  }
  State.counters["rss_MB"] = double(rss) / 1024.0;
  State.counters["exe_MB"] = double(split.Exe) / 1024.0;
  State.counters["libs_MB"] = double(split.Libs) / 1024.0;
  State.counters["anon_MB"] = double(split.Anon) / 1024.0;
}

const int kCores = int(std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1);

int Register()
{
  for (int input = 0; input < 3; ++input)
    for (int threads : {1, kCores})
      for (int tool = tOurs; tool <= tConvert; ++tool) {
        const std::string name = std::string("Cold/") + kInputs[input] + "/" + kToolNames[tool] + "/threads:" +
                                 std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), BM_Cold, TTool(tool), input, threads)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
            ->ReportAggregatesOnly(true);
      }
  return 0;
}
const int kRegistered = Register();

} // namespace

// The pool's hand-off and the Lanczos3 quarter resize alone (no peers, so runs are short and can
// be repeated and alternated):
//   BmPoolHandOff      a job of one band per thread, each waiting until all have started; reach
//                      is the time from the call until the last band starts (median, 90th
//                      percentile). Gap microseconds of the caller's own work between jobs
//                      (0: a chain of jobs; 2000: longer than the workers wait awake, so each
//                      job wakes them from sleep)
//   BmLanczos3Quarter  the 4000 x 3000 photo resized with Lanczos3 to 1000 x 750 into a kept
//                      target (no page faults), best and mean; cpu_ms is all threads' CPU time
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/support/photobench.h"
#include "imaging/core/ieresample.h"
#include "platform/rtl/threadpool.h"

namespace {

int Count(benchmark::State& state)
{
  RtlSetThreadCount(0);
  const int n = state.range(0) > 0 ? int(state.range(0)) : RtlThreadCount();
  RtlSetThreadCount(n);
  return n;
}

double ProcessCpu()
{
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BusyFor(std::chrono::microseconds Gap)
{
  const auto end = std::chrono::steady_clock::now() + Gap;
  while (std::chrono::steady_clock::now() < end) {
  }
}

void BmPoolHandOff(benchmark::State& state)
{
  const int n = Count(state);
  const auto gap = std::chrono::microseconds(state.range(1));
  std::vector<double> reach;
  for (auto _ : state) {
    state.PauseTiming();
    BusyFor(gap);
    state.ResumeTiming();
    // Each band waits (5 ms at most) until every band has started: the time that takes is the
    // hand-off to the last thread.
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<int64_t> all{0};
    RtlRunBands(
        n,
        [&](int) {
          if (started.fetch_add(1) + 1 == n)
            all = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                      .count();
          const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
          while (started.load() < n && std::chrono::steady_clock::now() < end) {
          }
        },
        {}, stop);
    reach.push_back(double(all.load()) * 1e-3);
  }
  std::sort(reach.begin(), reach.end());
  state.counters["reach_us_median"] = reach.empty() ? 0 : reach[reach.size() / 2];
  state.counters["reach_us_p90"] = reach.empty() ? 0 : reach[reach.size() * 9 / 10];
  state.counters["threads"] = n;
  RtlSetThreadCount(0);
}

void BmLanczos3Quarter(benchmark::State& state)
{
  const int n = Count(state);
  static std::unique_ptr<TIEBitmap> photo = Photo();
  TIEBitmap& source = *photo;
  TIEBitmap target(kW / 4, kH / 4, ie24RGB);
  _IEResampleIEBitmap(&source, &target, rfLanczos3, {}, nullptr); // the plan, built once
  double best = 1e9, total = 0, cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    const double c0 = ProcessCpu();
    const auto t0 = std::chrono::steady_clock::now();
    _IEResampleIEBitmap(&source, &target, rfLanczos3, {}, nullptr);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += ProcessCpu() - c0;
    best = std::min(best, t), total += t, ++runs;
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["mean_ms"] = total / std::max(runs, 1) * 1e3;
  state.counters["cpu_ms"] = cpu / std::max(runs, 1) * 1e3;
  state.counters["threads"] = n;
  RtlSetThreadCount(0);
}

} // namespace

BENCHMARK(BmPoolHandOff)
    ->ArgNames({"threads", "gap_us"})
    ->Args({0, 0})
    ->Args({0, 50})
    ->Args({0, 2000})
    ->Args({4, 0})
    ->Args({4, 2000})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BmLanczos3Quarter)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

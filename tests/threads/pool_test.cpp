// The worker pool and the band helper: every band runs once, a nested loop runs inline, two user
// threads share the pool, failures reach the caller, and progress keeps the one-thread sequence.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/core/ieparallel.h"
#include "platform/rtl/threadpool.h"
#include "threads_fixture.h"

namespace {

TEST(ThreadPool, EveryBandRunsOnceAndNestedLoopsRunInline)
{
  for (const int threads : ThreadCounts()) {
    TThreadCountScope scope(threads);
    for (const int bands : {1, 2, 3, 7, 64}) {
      std::vector<std::atomic<int>> runs(bands);
      std::atomic<bool> stop{false}, nestedOnWorker{false};
      std::atomic<int> inner{0};
      RtlRunBands(
          bands,
          [&](int b) {
            runs[b]++;
            EXPECT_TRUE(RtlInParallelBand() || bands == 1 || threads == 1);
            // A loop started inside a band must not wait on the pool it runs in.
            std::atomic<bool> innerStop{false};
            RtlRunBands(
                3, [&](int) { inner++; }, {}, innerStop);
            if (RtlInParallelBand() && IEParallelBands(1 << 20, 1 << 20) != 1) nestedOnWorker = true;
          },
          {}, stop);
      for (auto& r : runs)
        EXPECT_EQ(r.load(), 1) << threads << " threads, " << bands << " bands";
      EXPECT_EQ(inner.load(), 3 * bands);
      EXPECT_FALSE(nestedOnWorker.load());
    }
  }
}

// Counts out of range: none or less is the process's own, and an absurd one is capped (every
// worker is started for good: INT_MAX must not start one per band).
TEST(ThreadPool, ThreadCountComesFromTheEnvironmentOrTheProcessors)
{
  RtlSetThreadCount(0);
  const int own = RtlThreadCount();
  EXPECT_GE(own, 1);
  const std::pair<int, int> cases[] = {{3, 3},         {1, 1},       {-1, own},
                                       {INT_MIN, own}, {1024, 1024}, {INT_MAX, 1024}};
  for (const auto& [set, expect] : cases) {
    RtlSetThreadCount(set);
    EXPECT_EQ(RtlThreadCount(), expect) << set;
  }
  // A loop still runs every band once at the cap.
  RtlSetThreadCount(INT_MAX);
  std::vector<std::atomic<int>> runs(5);
  std::atomic<bool> stop{false};
  RtlRunBands(
      5, [&](int b) { runs[size_t(b)]++; }, {}, stop);
  for (auto& r : runs)
    EXPECT_EQ(r.load(), 1);
  RtlSetThreadCount(0);
}

// Run in a child program by the test below: the count the pool took from the environment.
TEST(ThreadPool, ChildReportsItsCount)
{
  const char* expect = std::getenv("IE_TEST_EXPECT_THREADS");
  if (!expect) GTEST_SKIP() << "run by TivorraThreadsSetsTheCount";
  EXPECT_EQ(RtlThreadCount(), std::atoi(expect));
}

// TIVORRA_THREADS is read when the pool starts: a whole number from 1 to 1024 is the count, 1
// keeps every loop on the calling thread; anything else leaves the processors allowed.
TEST(ThreadPool, TivorraThreadsSetsTheCount)
{
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  const std::string allowed = std::to_string(CPU_COUNT(&set));
  const std::pair<const char*, std::string> cases[] = {
      {"1", "1"},      {"3", "3"},          {"1024", "1024"},     {"0", allowed},
      {"-2", allowed}, {"4x", allowed},     {"", allowed},        {"5000", allowed},
      {"-1", allowed}, {"100000", allowed}, {"garbage", allowed}, {"99999999999999999999", allowed}};
  for (const auto& [value, expect] : cases) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("TIVORRA_THREADS", value, 1);
      setenv("IE_TEST_EXPECT_THREADS", expect.c_str(), 1);
      const char* args[] = {"test_threads", "--gtest_filter=ThreadPool.ChildReportsItsCount", nullptr};
      ::execv("/proc/self/exe", const_cast<char**>(args));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "TIVORRA_THREADS=\"" << value << "\"";
  }
}

TEST(ThreadPool, BandFailureStopsTheOthersAndReachesTheCaller)
{
  for (const int threads : ThreadCounts()) {
    TThreadCountScope scope(threads);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    EXPECT_THROW(RtlRunBands(
                     16,
                     [&](int b) {
                       started++;
                       if (b == 0) throw std::runtime_error("band 0");
                     },
                     {}, stop),
                 std::runtime_error);
    EXPECT_TRUE(stop.load());
    // The pool is still usable.
    std::atomic<bool> stop2{false};
    std::atomic<int> n{0};
    RtlRunBands(
        8, [&](int) { n++; }, {}, stop2);
    EXPECT_EQ(n.load(), 8);
  }
}

TEST(ThreadPool, TwoUserThreadsShareThePool)
{
  TThreadCountScope scope(MaxThreads());
  std::atomic<long> sums[2] = {0, 0};
  auto user = [&](int k) {
    for (int rep = 0; rep < 50; ++rep) {
      std::atomic<bool> stop{false};
      RtlRunBands(
          9,
          [&](int b) {
            sums[k] += b + 1;
            std::this_thread::yield();
          },
          {}, stop);
    }
  };
  std::thread a(user, 0), b(user, 1);
  a.join();
  b.join();
  EXPECT_EQ(sums[0].load(), 50 * 45);
  EXPECT_EQ(sums[1].load(), 50 * 45);
}

// A forked child (the pool's workers stay in the parent) runs its loops and exits, destructors
// and all, without waiting on threads it does not have.
TEST(ThreadPool, AForkedChildUsesAPoolOfItsOwn)
{
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not start threads after a multi-threaded fork";
#elif defined(__SANITIZE_ADDRESS__)
  // This AddressSanitizer runtime takes no allocator locks around fork: a parent worker that is
  // allocating as the fork happens leaves the lock held for ever in the child (glibc's malloc
  // does take its locks, so the product is not affected).
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe in a multi-threaded parent";
#endif
  TThreadCountScope scope(4);
  std::atomic<bool> stop{false};
  std::atomic<int> parent{0};
  RtlRunBands(
      8, [&](int) { parent++; }, {}, stop);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atomic<bool> childStop{false};
    std::atomic<int> child{0};
    RtlRunBands(
        8, [&](int) { child++; }, {}, childStop);
    std::exit(child == 8 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(parent.load(), 8);
}

// The rows' progress: After sees 0 .. Rows - 1 in order on the calling thread; returning false
// stops every band at its next row, with the same events as one thread.
TEST(ParallelRows, ProgressInOrderOnTheCallingThreadAndStopAtTheNextRow)
{
  TMinCostScope cost(1);
  const int rows = 1001;
  for (const int stopAt : {-1, 0, 500, 1000}) {
    std::vector<int> reference;
    for (const int threads : ThreadCounts()) {
      TThreadCountScope scope(threads);
      // How promptly the bands stop depends on the calling thread being scheduled between its
      // progress answer and the stop it sets; a loaded machine can hold it there for a while, so
      // the promptness bound must hold in one of a few runs, everything else in each.
      bool prompt = false;
      for (int attempt = 0; attempt < 5 && !prompt; ++attempt) {
        const auto caller = std::this_thread::get_id();
        std::vector<int> seen;
        std::vector<std::atomic<int>> touched(rows);
        std::atomic<int> done{0};
        int doneAtStop = -1;
        const int bands = IEParallelBands(rows, 1);
        IEParallelRows(
            bands, rows,
            [&](int y) {
              touched[y]++;
              done++;
            },
            [&](int i) {
              EXPECT_EQ(std::this_thread::get_id(), caller);
              seen.push_back(i);
              if (i == stopAt) doneAtStop = done.load();
              return i != stopAt;
            });
        for (auto& t : touched)
          EXPECT_LE(t.load(), 1);
        if (stopAt < 0) {
          EXPECT_EQ(done.load(), rows);
        }
        // after the stop, each band finishes at most the row it was in
        prompt = stopAt < 0 || done.load() <= doneAtStop + bands;
        if (threads == 1) reference = seen;
        EXPECT_EQ(seen, reference) << threads << " threads, stop at " << stopAt;
      }
      EXPECT_TRUE(prompt) << threads << " threads, stop at " << stopAt;
    }
  }
}

// A progress handler that runs a loop of its own (another component's operation) while the
// first loop's bands are out: both finish, each row once, the handler's loop on the pool too.
TEST(ParallelRows, AProgressHandlerRunsALoopOfItsOwn)
{
  TMinCostScope cost(1);
  for (const int threads : ThreadCounts()) {
    TThreadCountScope scope(threads);
    std::vector<std::atomic<int>> outer(300), inner(300 * 50);
    std::vector<int> seen;
    IEParallelRows(
        IEParallelBands(300, 1), 300, [&](int y) { outer[size_t(y)]++; },
        [&](int i) {
          seen.push_back(i);
          if (i % 6 == 0) {
            const int base = i / 6 * 300;
            IEParallelRows(IEParallelBands(300, 1), 300, [&](int y) { inner[size_t(base + y)]++; });
          }
        });
    ASSERT_EQ(seen.size(), 300u);
    for (int i = 0; i < 300; ++i)
      EXPECT_EQ(seen[size_t(i)], i);
    for (auto& r : outer)
      EXPECT_EQ(r.load(), 1);
    for (auto& r : inner)
      EXPECT_EQ(r.load(), 1);
  }
}

TEST(ParallelRows, AnExceptionFromProgressReachesTheCallerAfterTheBandsStop)
{
  TMinCostScope cost(1);
  for (const int threads : ThreadCounts()) {
    TThreadCountScope scope(threads);
    std::vector<int> seen;
    std::atomic<int> done{0};
    int doneAtThrow = 0;
    const int bands = IEParallelBands(400, 1);
    EXPECT_THROW(IEParallelRows(
                     bands, 400,
                     [&](int) {
                       // Rows that take a while, beside which throwing the exception is short.
                       std::this_thread::sleep_for(std::chrono::microseconds(200));
                       done++;
                     },
                     [&](int i) {
                       seen.push_back(i);
                       if (i == 99) {
                         doneAtThrow = done.load();
                         throw std::runtime_error("stop");
                       }
                     }),
                 std::runtime_error);
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_EQ(seen.back(), 99);
    // Each band ends the row it is in, and at most one more begun while the exception was thrown.
    EXPECT_LE(done.load(), doneAtThrow + 2 * bands);
  }
}

// Workers stay awake only briefly after a job: a process that ran jobs and then waits uses
// next to no processor time while it waits.
TEST(ThreadPool, AnIdleProcessSleeps)
{
  TThreadCountScope scope(MaxThreads());
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  for (int job = 0; job < 20; ++job) {
    std::atomic<bool> stop{false};
    RtlRunBands(
        MaxThreads(), [](int) { std::this_thread::sleep_for(std::chrono::microseconds(100)); }, {}, stop);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50)); // past any worker's spin
  const double before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Spinning workers would use about 500 ms each; sleeping ones (and the sanitizers' own
  // threads) next to nothing.
  EXPECT_LT(cpu() - before, 0.05);
}

// Ranges of rows split by idle bands: every row is handed out once, runs keep MinRun rows, a
// band that starts late (or stalls) has its rows taken by the others, and one band on the
// calling thread takes the rows in order.
TEST(ParallelRows, RowRangesHandOutEveryRowOnceAndIdleBandsTakeFromTheFullest)
{
  TMinCostScope cost(1);
  for (const int threads : ThreadCounts())
    for (const int rows : {1, 2, 17, 1001}) {
      TThreadCountScope scope(threads);
      const int bands = std::min(threads, rows), minRun = 4;
      std::vector<std::atomic<int>> taken(static_cast<size_t>(rows));
      std::vector<std::vector<int>> byBand(static_cast<size_t>(bands));
      std::vector<int> seen;
      IEParallelRowRangesRun(
          rows, bands, minRun,
          [&](TIERowRanges& ranges, int band, TIEBandRows& done) {
            // Band 0 starts late: its range is the others' to split.
            if (band == 0 && bands > 1) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            for (int y; ranges.Next(band, y);) {
              taken[size_t(y)]++;
              byBand[size_t(band)].push_back(y);
              if (!done.Done()) return;
            }
          },
          [&](int i) { seen.push_back(i); });
      for (int y = 0; y < rows; ++y)
        EXPECT_EQ(taken[size_t(y)].load(), 1) << threads << " threads, " << rows << " rows, row " << y;
      ASSERT_EQ(int(seen.size()), rows);
      EXPECT_EQ(seen.back(), rows - 1);
      if (bands == 1 || threads == 1) {
        for (const auto& rowsOfBand : byBand)
          for (size_t k = 0; k < rowsOfBand.size(); ++k)
            EXPECT_EQ(rowsOfBand[k], int(k)) << "one band takes the rows in order";
        continue;
      }
      // Runs of consecutive rows a band took: a split leaves both halves MinRun rows at least
      // (fewer only when the first ranges are that short).
      for (size_t b = 0; b < byBand.size(); ++b) {
        const auto& r = byBand[b];
        size_t start = 0;
        for (size_t k = 1; k <= r.size(); ++k)
          if (k == r.size() || r[k] != r[k - 1] + 1) {
            EXPECT_GE(int(k - start), std::min(minRun, rows / bands))
                << "band " << b << " run at " << r[start];
            start = k;
          }
      }
      if (rows >= 1001) {
        EXPECT_LT(byBand[0].size(), size_t(rows / bands)) << threads << " threads";
      }
    }
}

// Rows and costs at the ends of their ranges give a band count from 1 to the rows, without
// overflow in the arithmetic.
TEST(ParallelRows, BandCountsForSizesAtTheEndsOfTheRange)
{
  TThreadCountScope scope(MaxThreads() < 2 ? 2 : MaxThreads());
  const struct
  {
    int Rows;
    int64_t Cost;
  } cases[] = {{INT_MAX, INT64_MAX}, {INT_MAX, INT64_MIN}, {2, INT64_MAX}, {0, INT64_MAX}, {-1, 100},
               {INT_MIN, INT64_MAX}, {1000, -1},           {1000, 0}};
  for (const auto& c : cases) {
    const int bands = IEParallelBands(c.Rows, c.Cost);
    EXPECT_GE(bands, 1) << c.Rows << " x " << c.Cost;
    EXPECT_LE(bands, std::max(c.Rows, 1)) << c.Rows << " x " << c.Cost;
  }
  EXPECT_GT(IEParallelBands(INT_MAX, INT64_MAX), 1);
}

TEST(ParallelRows, SmallJobsAndFileRowsStayOnTheCallingThread)
{
  TThreadCountScope scope(MaxThreads() < 2 ? 2 : MaxThreads());
  EXPECT_EQ(IEParallelBands(1000, 16), 1);       // 16 KB in all
  EXPECT_GT(IEParallelBands(4000, 4 * 6000), 1); // a 24-megapixel RGBA image
  TIEBitmap memory, file;
  file.SetMinFileSize(0); // forces a temporary file
  file.SetLocation(ieFile);
  memory.Allocate(64, 64, ie24RGB);
  file.Allocate(64, 64, ie24RGB);
  ASSERT_EQ(file.Location(), ieFile);
  EXPECT_TRUE(IERowsShareable(&memory));
  EXPECT_FALSE(IERowsShareable(&memory, &file));
}

} // namespace

namespace {

// What a run of two passes did, for the invariants every run keeps.
struct TTwoPassRun
{
  std::vector<std::atomic<int>> first, second;
  std::atomic<int> firstDone{0}, betweens{0};
  int firstAtBetween = -1;
  std::atomic<bool> secondBeforeBetween{false};
  std::vector<int> progress;
  bool slow = false;
  explicit TTwoPassRun(int Rows) : first(size_t(Rows)), second(size_t(Rows)) {}

  void Run(int Pieces, bool Upward, bool TopDown, int StopAt = -1)
  {
    const int rows = int(first.size());
    IEParallelTwoPasses(
        rows, Pieces, Upward, TopDown,
        [&](int y) {
          first[size_t(y)]++;
          firstDone++;
        },
        [&] {
          betweens++;
          firstAtBetween = firstDone.load();
        },
        [&](int y) {
          if (betweens.load() == 0) secondBeforeBetween = true;
          if (slow) std::this_thread::sleep_for(std::chrono::microseconds(20));
          second[size_t(y)]++;
        },
        [&](int i) {
          progress.push_back(i);
          return i != StopAt;
        });
  }
};

// Every row through the first pass once, the step between once after all of them, every row
// through the second once after it, progress in row order on the calling thread; at 1, 2 and
// the core count, with more and fewer pieces than threads, in both walking orders. An abort from
// progress ends the second pass within a piece per thread.
TEST(TwoPasses, EachRowOnceInEachPassWithTheStepBetween)
{
  for (const int threads : ThreadCounts()) {
    TThreadCountScope scope(threads);
    for (const int rows : {1, 2, 17, 1001})
      for (const int pieces : {1, 2, 7, 64})
        for (const bool upward : {false, true}) {
          const std::string what = std::to_string(rows) + " rows, " + std::to_string(pieces) + " pieces, " +
                                   std::to_string(threads) + " threads" + (upward ? ", upward" : "");
          TTwoPassRun run(rows);
          run.Run(pieces, upward, threads == 1);
          EXPECT_EQ(run.betweens.load(), 1) << what;
          EXPECT_EQ(run.firstAtBetween, rows) << what;
          EXPECT_FALSE(run.secondBeforeBetween.load()) << what;
          for (int y = 0; y < rows; ++y)
            ASSERT_TRUE(run.first[size_t(y)] == 1 && run.second[size_t(y)] == 1) << what << ", row " << y;
          ASSERT_EQ(run.progress.size(), size_t(rows)) << what;
          for (int i = 0; i < rows; ++i)
            ASSERT_EQ(run.progress[size_t(i)], i) << what;
        }
    // Rows that take a while, so the stop can overtake the other threads; a loaded machine may
    // hold the calling thread between the answer and the stop, so the bound must hold in one of
    // a few runs.
    bool prompt = false;
    for (int attempt = 0; attempt < 5 && !prompt; ++attempt) {
      TTwoPassRun stopped(1001);
      stopped.slow = true;
      stopped.Run(64, true, false, 300);
      int seconds = 0;
      for (auto& s : stopped.second)
        seconds += s.load();
      EXPECT_EQ(stopped.progress.size(), 301u);
      prompt = seconds <= 301 + std::min(threads, 64) * (1001 / 64 + 1);
    }
    EXPECT_TRUE(prompt) << threads << " threads";
  }
}

// A failure in either pass's first half or between the passes reaches the caller, and nothing
// waits for pieces that will never be read.
TEST(TwoPasses, AFailureBeforeTheSecondPassReachesTheCaller)
{
  for (const int threads : ThreadCounts()) {
    TThreadCountScope scope(threads);
    for (const int failAt : {0, 500, 1000, -1}) {
      std::atomic<int> seconds{0};
      EXPECT_THROW(IEParallelTwoPasses(
                       1001, 32, true, false,
                       [&](int y) {
                         if (y == failAt) throw std::runtime_error("first pass");
                       },
                       [&] {
                         if (failAt < 0) throw std::runtime_error("between");
                       },
                       [&](int) { seconds++; }, [](int) {}),
                   std::runtime_error)
          << threads << " threads, fail at " << failAt;
      EXPECT_EQ(seconds.load(), 0);
    }
  }
}

// The pool lends no worker (another user thread's job holds them all): the caller reads every
// piece itself and the job ends. Should it wait for a piece nobody runs, the watchdog frees the
// workers so the test fails instead of hanging.
TEST(TwoPasses, TheCallerAloneFinishesWhenEveryWorkerIsBusy)
{
  TThreadCountScope scope(MaxThreads());
  const int threads = RtlThreadCount();
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::thread other([&] {
    std::atomic<bool> stop{false};
    RtlRunBands(
        threads,
        [&](int) {
          holding++;
          while (!release.load())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        },
        {}, stop);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (holding.load() < threads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_EQ(holding.load(), threads);
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 3000 && !finished.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    release = true;
  });
  TTwoPassRun run(1001);
  run.Run(64, true, false);
  const bool beforeRelease = !release.load();
  finished = true;
  watchdog.join();
  release = true;
  other.join();
  EXPECT_TRUE(beforeRelease);
  EXPECT_EQ(run.firstAtBetween, 1001);
  EXPECT_EQ(run.progress.size(), 1001u);
}

} // namespace

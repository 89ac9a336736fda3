// Worker pool: one queue of jobs under one lock. A job is claimed band by band (bands are coarse,
// so one lock per band costs nothing measurable); a worker joins a job only while the job has
// fewer helpers than its thread count allows, so a loop asked to run on 2 threads runs on 2.
//
// Hand-off: a sleeping worker takes a tenth of a millisecond or more to wake from the condition
// variable in a virtual machine, the length of a small job. So a worker that has just finished a
// job stays awake for a short while (kWorkerSpin), watching a counter of posted jobs, and a
// caller wakes only the sleeping workers its job still needs: back-to-back jobs (a chain of
// operations, a view's layers then its composition) start without a wake-up. Workers only spin
// after a job, so an idle process sleeps. A caller whose bands are all out waits for the others
// the same way (kCallerSpin, longer: its job is running on the others) before it sleeps.
#include "platform/rtl/threadpool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/rtl/textnumbers.h"

namespace {

thread_local bool tInBand = false;

// How long a worker stays awake after a job, and a caller waits awake for its job's last bands.
constexpr auto kWorkerSpin = std::chrono::microseconds(200);
constexpr auto kCallerSpin = std::chrono::microseconds(1000);

// A spin-wait step: tells the processor (and a hypervisor) that this is a wait loop.
inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins on Done, reading the clock every few dozen steps, until it is true or For has passed.
template <class DoneFn> bool SpinUntil(DoneFn&& Done, std::chrono::microseconds For)
{
  const auto end = std::chrono::steady_clock::now() + For;
  for (unsigned i = 1;; ++i) {
    if (Done()) return true;
    Pause();
    if (i % 32 == 0 && std::chrono::steady_clock::now() >= end) return Done();
  }
}

// Takes the lock, spinning briefly first: it is held for a few hundred cycles at a time, and a
// thread that blocks on it sleeps as long as one waiting for a job.
void LockSpinning(std::unique_lock<std::mutex>& Lock)
{
  for (int i = 0; i < 256; ++i) {
    if (Lock.try_lock()) return;
    Pause();
  }
  Lock.lock();
}

// The most threads a loop may be given: each worker is started for good, so an absurd count
// (INT_MAX from a caller, a typo in the environment) must not start one per band.
constexpr int kMaxThreads = 1024;

int ProcessorsAllowed()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::clamp(CPU_COUNT(&set), 1, kMaxThreads);
  return std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxThreads);
}

// TIVORRA_THREADS when it is a whole number from 1 to 1024; otherwise the processors allowed.
int DefaultThreads()
{
  if (const char* env = std::getenv("TIVORRA_THREADS")) {
    const int n = TextToIntDef(env, 0);
    if (n >= 1 && n <= kMaxThreads) return n;
  }
  return ProcessorsAllowed();
}

struct TJob
{
  const std::function<void(int)>* Band = nullptr;
  std::atomic<bool>* Stop = nullptr;
  int Count = 0;
  int MaxHelpers = 0;
  int Next = 0;                 // first band not yet claimed
  std::atomic<int> Finished{0}; // bands returned (written under the lock, watched without it)
  int Helpers = 0;              // workers on the job now
  std::atomic<bool> Failed{false};
  std::exception_ptr Error;
};

class TPool
{
public:
  static TPool& Instance()
  {
    static TPool pool;
    return pool;
  }

  ~TPool()
  {
    {
      std::lock_guard lk(FLock);
      FQuit = true;
    }
    FWork.notify_all();
    for (auto& t : FWorkers)
      t.join();
  }

  int Threads()
  {
    const int n = FThreads.load(std::memory_order_relaxed);
    return n > 0 ? n : FDefault;
  }
  void SetThreads(int n) { FThreads.store(std::clamp(n, 0, kMaxThreads), std::memory_order_relaxed); }

  void Run(int Bands, const std::function<void(int)>& Band, const std::function<void()>& Pump,
           std::atomic<bool>& Stop)
  {
    TJob job;
    job.Band = &Band;
    job.Stop = &Stop;
    job.Count = Bands;
    job.MaxHelpers = std::min(Threads(), Bands) - 1;
    std::unique_lock lk(FLock);
    EnsureWorkers(job.MaxHelpers);
    int wake = 0;
    if (FWorkers.empty())
      job.MaxHelpers = 0;
    else {
      FQueue.push_back(&job);
      FPosted.fetch_add(1, std::memory_order_release);
      // The spinning workers see the job by themselves; the sleeping ones are woken, only as
      // many as the job can take (a worker busy elsewhere picks the job up when it next looks).
      wake = std::min(std::max(job.MaxHelpers - FSpinning, 0), FSleeping);
    }
    std::exception_ptr pumpError;
    auto spinLeft = std::chrono::duration_cast<std::chrono::microseconds>(kCallerSpin);
    for (;;) {
      if (job.Next < job.Count) {
        const int b = Claim(job);
        lk.unlock();
        // Woken once the lock is free.
        for (; wake > 0; --wake)
          FWork.notify_one();
        RunBand(job, b);
        LockSpinning(lk);
        Finish(job);
      } else if (job.Finished.load(std::memory_order_relaxed) == job.Count) {
        break;
      } else {
        // The other bands are running: watched awake for a while in all (a band's end is the
        // pump's cue, as is a millisecond), then on the condition variable.
        const int seen = job.Finished.load(std::memory_order_relaxed);
        if (spinLeft.count() > 0) {
          const auto t0 = std::chrono::steady_clock::now();
          lk.unlock();
          SpinUntil([&] { return job.Finished.load(std::memory_order_relaxed) != seen; },
                    std::min(spinLeft, std::chrono::microseconds(1000)));
          spinLeft -=
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
          LockSpinning(lk);
        } else if (Pump && !pumpError) {
          FDone.wait_for(lk, std::chrono::milliseconds(1));
        } else {
          FDone.wait(lk, [&] { return job.Finished.load(std::memory_order_relaxed) == job.Count; });
        }
      }
      if (Pump && !pumpError) {
        lk.unlock();
        try {
          Pump();
        } catch (...) {
          pumpError = std::current_exception();
          Stop.store(true);
        }
        lk.lock();
      }
    }
    lk.unlock();
    if (job.Error) std::rethrow_exception(job.Error);
    if (pumpError) std::rethrow_exception(pumpError);
  }

private:
  TPool() : FDefault(DefaultThreads())
  {
    // A forked child has none of the workers and none of the other threads' jobs: it forgets
    // them (without joining threads that do not exist there) and starts its own when needed.
    // The lock is held across fork, so the child's copy is never taken in mid-update.
    pthread_atfork([] { Instance().FLock.lock(); }, [] { Instance().FLock.unlock(); },
                   [] {
                     TPool& p = Instance();
                     p.FQueue.clear();
                     static auto* orphans = new std::vector<std::thread>;
                     for (auto& t : p.FWorkers)
                       orphans->push_back(std::move(t));
                     p.FWorkers.clear();
                     p.FSpinning = p.FSleeping = 0;
                     // The parent's waiters are counted in the condition variables' state.
                     new (&p.FWork) std::condition_variable;
                     new (&p.FDone) std::condition_variable;
                     p.FLock.unlock();
                   });
  }

  // With the lock held.
  void EnsureWorkers(int Wanted)
  {
    while (int(FWorkers.size()) < Wanted && !FStartFailed) {
      try {
        FWorkers.emplace_back([this] { WorkerLoop(); });
      } catch (const std::system_error&) {
        FStartFailed = true; // the threads already started carry on; the caller does the rest
      } catch (const std::bad_alloc&) {
        FStartFailed = true;
      }
    }
  }

  int Claim(TJob& Job)
  {
    const int b = Job.Next++;
    if (Job.Next == Job.Count) FQueue.erase(std::find(FQueue.begin(), FQueue.end(), &Job));
    return b;
  }

  void Finish(TJob& Job)
  {
    // Notified under the lock, as the caller may free the job as soon as it sees the count; every
    // band's end wakes it, so it reports progress as bands finish.
    Job.Finished.fetch_add(1, std::memory_order_relaxed);
    FDone.notify_all();
  }

  static void RunBand(TJob& Job, int b)
  {
    const bool was = tInBand;
    tInBand = true;
    try {
      if (!Job.Stop->load(std::memory_order_relaxed)) (*Job.Band)(b);
    } catch (...) {
      // Only the first failure is kept (Stop may already be set by the code that threw); the
      // other bands stop at their next row.
      if (!Job.Failed.exchange(true)) Job.Error = std::current_exception();
      Job.Stop->store(true);
    }
    tInBand = was;
  }

  TJob* Pick()
  {
    for (TJob* j : FQueue)
      if (j->Helpers < j->MaxHelpers) return j;
    return nullptr;
  }

  // With the lock held: after a job, watches the posted jobs' count for a while and returns the
  // first job it may join, or none (the lock is held again on return either way).
  TJob* SpinForJob(std::unique_lock<std::mutex>& Lock)
  {
    const auto end = std::chrono::steady_clock::now() + kWorkerSpin;
    TJob* job = nullptr;
    ++FSpinning;
    while (!job && !FQuit) {
      const uint64_t seen = FPosted.load(std::memory_order_relaxed);
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      Lock.unlock();
      const bool posted = SpinUntil([&] { return FPosted.load(std::memory_order_acquire) != seen; }, left);
      LockSpinning(Lock);
      if (!posted) break;
      job = Pick(); // none when the new job already has all the helpers it may have
    }
    --FSpinning;
    return job ? job : Pick();
  }

  void WorkerLoop()
  {
    tInBand = true;
    std::unique_lock lk(FLock);
    bool worked = false;
    for (;;) {
      TJob* job = FQuit ? nullptr : Pick();
      if (!job && worked && !FQuit) job = SpinForJob(lk);
      if (!job) {
        ++FSleeping;
        FWork.wait(lk, [&] { return FQuit || (job = Pick()) != nullptr; });
        --FSleeping;
      }
      if (FQuit) return;
      // The lock is held from each Finish to the next look at the job, and the caller frees the
      // job only after taking the lock, so the job is alive wherever it is read here.
      ++job->Helpers;
      while (job->Next < job->Count) {
        const int b = Claim(*job);
        lk.unlock();
        RunBand(*job, b);
        LockSpinning(lk);
        Finish(*job);
      }
      --job->Helpers;
      worked = true;
    }
  }

  std::mutex FLock;
  std::condition_variable FWork, FDone;
  std::deque<TJob*> FQueue;
  std::atomic<uint64_t> FPosted{0}; // jobs ever queued: what spinning workers watch
  int FSpinning = 0;                // workers watching FPosted (under the lock)
  int FSleeping = 0;                // workers waiting on FWork (under the lock)
  std::vector<std::thread> FWorkers;
  std::atomic<int> FThreads{0};
  const int FDefault;
  bool FQuit = false;
  bool FStartFailed = false;
};

} // namespace

int RtlThreadCount()
{
  return TPool::Instance().Threads();
}

void RtlSetThreadCount(int Count)
{
  TPool::Instance().SetThreads(Count);
}

bool RtlInParallelBand()
{
  return tInBand;
}

void RtlRunBands(int Bands, const std::function<void(int)>& Band, const std::function<void()>& Pump,
                 std::atomic<bool>& Stop)
{
  if (Bands <= 0) return;
  if (Bands == 1 || tInBand || RtlThreadCount() <= 1) {
    // Inline, in order, with the same failure contract.
    std::exception_ptr error;
    for (int b = 0; b < Bands && !Stop.load(); ++b) {
      try {
        Band(b);
      } catch (...) {
        Stop.store(true);
        error = std::current_exception();
      }
      if (Pump && !error) {
        try {
          Pump();
        } catch (...) {
          Stop.store(true);
          error = std::current_exception();
        }
      }
    }
    if (error) std::rethrow_exception(error);
    return;
  }
  TPool::Instance().Run(Bands, Band, Pump, Stop);
}

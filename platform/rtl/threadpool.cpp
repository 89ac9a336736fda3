// Worker pool: one queue of jobs under one lock. A job is claimed band by band (bands are coarse,
// so one lock per band costs nothing measurable); a worker joins a job only while the job has
// fewer helpers than its thread count allows, so a loop asked to run on 2 threads runs on 2.
#include "platform/rtl/threadpool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

thread_local bool tInBand = false;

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
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n >= 1 && n <= kMaxThreads) return int(n);
  }
  return ProcessorsAllowed();
}

struct TJob
{
  const std::function<void(int)>* Band = nullptr;
  std::atomic<bool>* Stop = nullptr;
  int Count = 0;
  int MaxHelpers = 0;
  int Next = 0;     // first band not yet claimed
  int Finished = 0; // bands returned
  int Helpers = 0;  // workers on the job now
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
    if (FWorkers.empty())
      job.MaxHelpers = 0;
    else {
      FQueue.push_back(&job);
      FWork.notify_all();
    }
    std::exception_ptr pumpError;
    for (;;) {
      if (job.Next < job.Count) {
        const int b = Claim(job);
        lk.unlock();
        RunBand(job, b);
        lk.lock();
        Finish(job);
      } else if (job.Finished == job.Count) {
        break;
      } else if (Pump && !pumpError) {
        FDone.wait_for(lk, std::chrono::milliseconds(1));
      } else {
        FDone.wait(lk);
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
    ++Job.Finished;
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

  void WorkerLoop()
  {
    tInBand = true;
    std::unique_lock lk(FLock);
    for (;;) {
      TJob* job = nullptr;
      FWork.wait(lk, [&] { return FQuit || (job = Pick()) != nullptr; });
      if (FQuit) return;
      // The lock is held from each Finish to the next look at the job, and the caller frees the
      // job only after taking the lock, so the job is alive wherever it is read here.
      ++job->Helpers;
      while (job->Next < job->Count) {
        const int b = Claim(*job);
        lk.unlock();
        RunBand(*job, b);
        lk.lock();
        Finish(*job);
      }
      --job->Helpers;
    }
  }

  std::mutex FLock;
  std::condition_variable FWork, FDone;
  std::deque<TJob*> FQueue;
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

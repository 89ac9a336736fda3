// Cancelling a page against a device of our own whose every call is watched: SANE allows no
// call on a handle while a read is in flight, except sane_cancel from another thread, and only
// while the read waits on the device; a cancel ends the page in bounded time either way.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/system/acquire/sane.h"
#include "sane_fixture.h"

namespace {

// A gray page of 64 rows of 64 pixels, read a row a call. Slow: each read takes ReadMs. Stuck:
// after the first row a read waits until the page is cancelled (a sheet that never comes).
// Held: after HoldAt rows a read waits until the test releases the page (or it is cancelled),
// at most HoldMs.
struct TWatchedSane
{
  static inline int HoldAt = -1;
  static inline int HoldMs = 5000;
  static inline bool Released = false;
  static inline std::atomic<int> InFlight{0};
  static inline std::atomic<int> Reads{0};
  static inline std::atomic<int> CancelsDuringARead{0};
  static inline std::atomic<bool> Cancelled{false};
  static inline int ReadMs = 0;
  static inline bool Busy = false; // each read computes for ReadMs instead of waiting
  static inline bool Stuck = false;
  static inline int Rows = 0;
  static inline std::mutex Lock;
  static inline std::condition_variable Wake;

  static SANE_Status Parameters(SANE_Handle, SANE_Parameters* P)
  {
    *P = SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, 64, 64, 64, 8};
    return SANE_STATUS_GOOD;
  }
  static SANE_Status Start(SANE_Handle)
  {
    Rows = 0;
    Reads = 0;
    Cancelled = false;
    return SANE_STATUS_GOOD;
  }
  static SANE_Status Read(SANE_Handle, SANE_Byte* Data, SANE_Int Max, SANE_Int* Len)
  {
    ++InFlight;
    ++Reads;
    *Len = 0;
    SANE_Status s = SANE_STATUS_GOOD;
    if (Busy)
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadMs);
           std::chrono::steady_clock::now() < until;) {
      }
    {
      std::unique_lock lock(Lock);
      if (Stuck && Rows > 0)
        Wake.wait(lock, [] { return Cancelled.load(); });
      else if (Rows == HoldAt)
        Wake.wait_for(lock, std::chrono::milliseconds(HoldMs), [] { return Cancelled || Released; });
      else if (!Busy)
        Wake.wait_for(lock, std::chrono::milliseconds(ReadMs), [] { return Cancelled.load(); });
      if (Cancelled) {
        s = SANE_STATUS_CANCELLED;
      } else if (Rows == 64) {
        s = SANE_STATUS_EOF;
      } else {
        *Len = std::min<SANE_Int>(Max, 64);
        std::memset(Data, 0x80, static_cast<size_t>(*Len));
        ++Rows;
      }
    }
    --InFlight;
    return s;
  }
  static void Cancel(SANE_Handle)
  {
    if (InFlight > 0 && !Stuck) ++CancelsDuringARead;
    std::lock_guard lock(Lock);
    Cancelled = true;
    Wake.notify_all();
  }
  static void Close(SANE_Handle) {}
};

TSaneApi WatchedApi()
{
  TSaneApi api;
  api.get_parameters = &TWatchedSane::Parameters;
  api.start = &TWatchedSane::Start;
  api.read = &TWatchedSane::Read;
  api.cancel = &TWatchedSane::Cancel;
  api.close = &TWatchedSane::Close;
  return api;
}

} // namespace

TEST(SaneCancel, NoCancelReachesTheDeviceDuringAReadThatIsComing)
{
  const TSaneWatchdog watchdog(60);
  const TSaneApi api = WatchedApi();
  TSaneDevice device(&api, reinterpret_cast<SANE_Handle>(1));
  // A read that computes past CancelWaitMs (a busy machine, or a backend that converts) is
  // waited for too: only a blocked one is cancelled.
  const struct
  {
    int ReadMs;
    bool Busy, Stuck;
  } cases[] = {{100, false, false}, {0, false, false}, {1500, true, false}, {0, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ReadMs) + (c.Busy ? " busy" : "") + (c.Stuck ? " stuck" : ""));
    TWatchedSane::ReadMs = c.ReadMs;
    TWatchedSane::Busy = c.Busy;
    TWatchedSane::Stuck = c.Stuck;
    TWatchedSane::CancelsDuringARead = 0;
    for (int round = 0; round < (c.Stuck || c.Busy ? 1 : 10); ++round) {
      TSaneScan scan(&device);
      ASSERT_EQ(scan.Start(), SANE_STATUS_GOOD);
      // The reading thread is in its second read (or past the page's end when reads take no
      // time); the watchdog bounds the wait.
      while (TWatchedSane::Reads < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      scan.Cancel();
      EXPECT_TRUE(TWatchedSane::Cancelled);
      EXPECT_EQ(TWatchedSane::InFlight, 0);
    }
    EXPECT_EQ(TWatchedSane::CancelsDuringARead, 0);
  }
}

// Rows reach the caller as the device delivers them, not once a large block is full: while the
// device holds its page after a few rows, the caller already has those rows, and a cancel then
// ends the page without the rest.
TEST(SaneCancel, RowsLeaveAsTheDeviceDeliversThem)
{
  const TSaneWatchdog watchdog(60);
  const TSaneApi api = WatchedApi();
  TSaneDevice device(&api, reinterpret_cast<SANE_Handle>(1));
  TWatchedSane::ReadMs = 0;
  TWatchedSane::Busy = false;
  TWatchedSane::Stuck = false;
  TWatchedSane::HoldAt = 8;
  auto deviceRows = [] {
    std::lock_guard lock(TWatchedSane::Lock);
    return TWatchedSane::Rows;
  };
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "whole page");
    {
      std::lock_guard lock(TWatchedSane::Lock);
      TWatchedSane::Released = false;
    }
    TSaneScan scan(&device);
    ASSERT_EQ(scan.Start(), SANE_STATUS_GOOD);
    std::vector<uint8_t> rows(64 * 64);
    int32_t n = 0;
    ASSERT_EQ(scan.ReadRows(rows.data(), 64, n), SANE_STATUS_GOOD);
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 8);
    EXPECT_LE(deviceRows(), 8); // the device still holds the rest
    if (cancel) {
      scan.Cancel();
      EXPECT_TRUE(TWatchedSane::Cancelled);
      EXPECT_LE(deviceRows(), 8);
      continue;
    }
    {
      std::lock_guard lock(TWatchedSane::Lock);
      TWatchedSane::Released = true;
    }
    TWatchedSane::Wake.notify_all();
    int32_t total = n;
    SANE_Status s;
    while ((s = scan.ReadRows(rows.data(), 64, n)) == SANE_STATUS_GOOD)
      total += n;
    EXPECT_EQ(s, SANE_STATUS_EOF);
    EXPECT_EQ(total, 64);
    scan.Finish();
  }
  TWatchedSane::HoldAt = -1;
}

namespace {

// A backend as SANE's thread helper builds them: sane_start starts a thread that writes the page
// into a pipe (asynchronously cancellable), sane_read reads the pipe, and sane_cancel closes its
// end of the pipe before it cancels and joins that thread. The writer, woken by the broken pipe,
// goes through a library call that holds a lock (the test backend's strerror and gettext's lock)
// while the canceller has not got round to cancelling it yet; one that cancels nothing waits for
// its thread to end by itself.
struct TPipeSane
{
  static inline int Fds[2] = {-1, -1};
  static inline pthread_t Writer;
  static inline bool CancelsItsThread = true;
  static inline std::atomic<bool> WokeToBrokenPipe{false};
  static inline pthread_mutex_t LibraryLock = PTHREAD_MUTEX_INITIALIZER;

  static void* Write(void*)
  {
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    static const uint8_t row[4096] = {};
    while (write(Fds[1], row, sizeof row) > 0) {
    }
    WokeToBrokenPipe = true;
    // No cleanup runs for a C library's lock when the thread is cancelled inside.
    pthread_mutex_lock(&LibraryLock);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_mutex_unlock(&LibraryLock);
    return nullptr;
  }
  static SANE_Status Parameters(SANE_Handle, SANE_Parameters* P)
  {
    *P = SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, 4096, 4096, -1, 8}; // a hand scanner's
    return SANE_STATUS_GOOD;
  }
  static SANE_Status Start(SANE_Handle)
  {
    WokeToBrokenPipe = false;
    if (pipe(Fds) != 0) return SANE_STATUS_IO_ERROR;
    return pthread_create(&Writer, nullptr, &Write, nullptr) == 0 ? SANE_STATUS_GOOD : SANE_STATUS_NO_MEM;
  }
  static SANE_Status Read(SANE_Handle, SANE_Byte* Data, SANE_Int Max, SANE_Int* Len)
  {
    const ssize_t n = read(Fds[0], Data, static_cast<size_t>(Max));
    *Len = n > 0 ? static_cast<SANE_Int>(n) : 0;
    return n > 0 ? SANE_STATUS_GOOD : n == 0 ? SANE_STATUS_EOF : SANE_STATUS_IO_ERROR;
  }
  static void Cancel(SANE_Handle)
  {
    if (Fds[0] < 0) return;
    close(Fds[0]);
    Fds[0] = -1;
    // The canceller is slow to go on (a busy machine): the writer has the time to wake.
    for (int i = 0; i < 100 && !WokeToBrokenPipe; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (CancelsItsThread) pthread_cancel(Writer);
    pthread_join(Writer, nullptr);
    close(Fds[1]);
  }
  static void Close(SANE_Handle) {}
};

} // namespace

// The backend's thread is cancelled blocked on its pipe, never woken to a broken one first; and
// a backend that stops its thread by closing the pipe alone still stops it.
TEST(SaneCancel, TheBackendsThreadIsCancelledWhereItHoldsNoLock)
{
  const TSaneWatchdog watchdog(60);
  TSaneApi api;
  api.get_parameters = &TPipeSane::Parameters;
  api.start = &TPipeSane::Start;
  api.read = &TPipeSane::Read;
  api.cancel = &TPipeSane::Cancel;
  api.close = &TPipeSane::Close;
  TSaneDevice device(&api, reinterpret_cast<SANE_Handle>(1));
  const int hold = TSaneScan::PipeHoldMs;
  TSaneScan::PipeHoldMs = 500;
  for (bool cancels : {true, false}) {
    SCOPED_TRACE(cancels ? "cancels its thread" : "closes the pipe only");
    TPipeSane::CancelsItsThread = cancels;
    for (int round = 0; round < 3; ++round) {
      TSaneScan scan(&device);
      ASSERT_EQ(scan.Start(), SANE_STATUS_GOOD);
      uint8_t rows[4096 * 4];
      int32_t n = 0;
      ASSERT_EQ(scan.ReadRows(rows, 4, n), SANE_STATUS_GOOD);
      scan.Cancel();
      // Cancelled where it was, the writer never woke; left to end by itself, it did.
      EXPECT_EQ(TPipeSane::WokeToBrokenPipe, !cancels);
      ASSERT_EQ(pthread_mutex_trylock(&TPipeSane::LibraryLock), 0) << "the writer died holding the lock";
      pthread_mutex_unlock(&TPipeSane::LibraryLock);
    }
  }
  TSaneScan::PipeHoldMs = hold;
}

// Cancelling a page against a device of our own whose every call is watched: SANE allows no
// call on a handle while a read is in flight, except sane_cancel from another thread, and only
// while the read waits on the device; a cancel ends the page in bounded time either way.
#include <gtest/gtest.h>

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
// (The reader hands over its rows in blocks of 2 MiB or at the page's end: a cancel comes
// before any row reaches the caller.)
struct TWatchedSane
{
  static inline std::atomic<int> InFlight{0};
  static inline std::atomic<int> Reads{0};
  static inline std::atomic<int> CancelsDuringARead{0};
  static inline std::atomic<bool> Cancelled{false};
  static inline int ReadMs = 0;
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
    {
      std::unique_lock lock(Lock);
      if (Stuck && Rows > 0)
        Wake.wait(lock, [] { return Cancelled.load(); });
      else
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
  const struct
  {
    int ReadMs;
    bool Stuck;
  } cases[] = {{100, false}, {0, false}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ReadMs) + (c.Stuck ? " stuck" : ""));
    TWatchedSane::ReadMs = c.ReadMs;
    TWatchedSane::Stuck = c.Stuck;
    TWatchedSane::CancelsDuringARead = 0;
    for (int round = 0; round < (c.Stuck ? 1 : 10); ++round) {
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

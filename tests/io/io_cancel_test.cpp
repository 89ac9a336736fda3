// Cancelling a background load: the caller's store into the abort flag and the codec's checks
// of it meet on two threads, so both must go through the atomic (ThreadSanitizer holds this
// test to it), and the codec stops at its next check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "imaging/core/iebitmap.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"

namespace {

// A memory stream whose first read past StallAt waits until the component's flag is set. It
// watches the flag with relaxed loads on purpose: they order nothing, so any later check of the
// flag by the codec is concurrent with the canceller's store.
class TStallingStream : public TMemoryStream
{
public:
  TStallingStream(const std::atomic<bool>& Flag, int64_t StallAt) : FFlag(Flag), FStallAt(StallAt) {}
  int64_t Read(void* Buffer, int64_t Count) override
  {
    if (!Stalled && Position() >= FStallAt) {
      Stalled = true;
      Reached.store(true, std::memory_order_release);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!FFlag.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int64_t got = TMemoryStream::Read(Buffer, Count);
    if (Stalled) ReadsAfter.fetch_add(1, std::memory_order_relaxed);
    return got;
  }
  std::atomic<bool> Reached{false};
  std::atomic<int> ReadsAfter{0};

private:
  const std::atomic<bool>& FFlag;
  const int64_t FStallAt;
  bool Stalled = false; // worker's own
};

} // namespace

TEST(IOCancel, CancelDuringABackgroundLoadStopsTheCodecAtItsNextRow)
{
  constexpr int W = 64, H = 64, RowBytes = W * 3;
  TMemoryStream file;
  {
    TVavevOdIO writer(nullptr);
    writer.IEBitmap()->Allocate(W, H, ie24RGB);
    writer.IEBitmap()->Fill(0x336699);
    writer.SaveToStream(&file, ioBMP);
    ASSERT_FALSE(writer.Aborting);
    ASSERT_EQ(file.Size(), 54 + int64_t(RowBytes) * H);
  }
  // ThreadSanitizer keeps a few accesses per word of memory and may have dropped the store by
  // the time the reader checks: several rounds make a miss unlikely.
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    TVavevOdIO io(nullptr);
    TStallingStream bmp(io.Aborting, 54 + int64_t(RowBytes) * 8);
    bmp.WriteBuffer(file.Memory(), file.Size());
    bmp.SetPosition(0);
    TIEBitmap image;
    io.SetAttachedIEBitmap(&image);
    io.AsyncMode = true;
    std::atomic<int> finished{0};
    io.OnFinishWork = [&](TObject*) { finished++; };
    io.LoadFromStream(&bmp);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!bmp.Reached.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(bmp.Reached.load());
    io.WaitThreads(true);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(finished.load(), 1);
    // The row the stall held is read; the check before the next one stops the reader.
    EXPECT_EQ(bmp.ReadsAfter.load(), 1);
    EXPECT_LT(bmp.Position(), bmp.Size());
  }
}

// The I/O component: dispatch failures are reported, saves never leave partial files, and
// asynchronous loads run on a worker thread that reports through the component.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imaging/core/iebitmap.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

TEST(IOComponent, FormatWithoutCodecFailsClearly)
{
  TVavevOdIO io(nullptr);
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { finished++; };
  TMemoryStream png;
  png.WriteBuffer("\x89PNG\r\n\x1a\n0000000000", 18);
  png.SetPosition(0);
  EXPECT_THROW(io.LoadFromStream(&png), EIEFormatNotAvailable);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(io.Params()->FILETYPE, 0);
}

TEST(IOComponent, FailedSaveKeepsTheOldFile)
{
  TVavevOdIO io(nullptr);
  {
    TFileStream f("keep.png", fmCreate);
    f.WriteBuffer("good", 4);
  }
  EXPECT_THROW(io.SaveToFile("keep.png"), EIEFormatNotAvailable);
  TFileStream f("keep.png", fmOpenRead);
  EXPECT_EQ(f.Size(), 4);
  EXPECT_TRUE(io.Aborting);
  DeleteFile("keep.png");
}

TEST(IOComponent, AsyncLoadRunsOnAWorkerAndFinishesOnce)
{
  TIEBitmap image;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  io.AsyncMode = true;
  std::atomic<int> finished{0};
  std::atomic<bool> onWorker{false};
  const std::thread::id caller = std::this_thread::get_id();
  io.OnFinishWork = [&](TObject*) {
    finished++;
    onWorker = std::this_thread::get_id() != caller;
  };
  TStringStream gif("GIF89a-------------");
  io.LoadFromStream(&gif);
  io.WaitThreads(false);
  EXPECT_EQ(finished.load(), 1);
  EXPECT_TRUE(onWorker.load());
  EXPECT_TRUE(io.Aborting); // a GIF without frames: reported through the abort flag
  EXPECT_EQ(io.ThreadsCount(), 0);
}

TEST(IOAcquire, WithoutAnySourceAcquisitionAnswersNoAndKeepsTheImage)
{
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(3, 2, ie24RGB);
  EXPECT_FALSE(io.SelectAcquireSource(ieaTWain));
  EXPECT_FALSE(io.Acquire(ieaWIA));
  EXPECT_EQ(io.LastErrorText(), "No acquisition source is available");
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 3);
}

// Background loads with a slow fake decoder: never more decodes than the pool, every visible
// entry loads its own file, list operations and Clear during loads never misplace a picture,
// scrolling away cancels, and a view freed mid-load waits for its workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imaging/core/ievirtuallist.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieparams.h"
#include "platform/rtl/streams.h"
#include "tests/mview/mview_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSlowType = ioUSER + 391;
std::atomic<int> gDecoding{0}, gMaxDecoding{0}, gDecodes{0};

// A file "SLOW" + one byte n decodes, after 15 ms, to a 16 x 16 picture of red n.
void ReadSlow(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool)
{
  const int now = ++gDecoding;
  for (int m = gMaxDecoding; now > m && !gMaxDecoding.compare_exchange_weak(m, now);) {
  }
  ++gDecodes;
  uint8_t head[5] = {};
  if (Stream->Read(head, 5) != 5) {
    *Progress.Aborting = true;
    --gDecoding;
    return;
  }
  for (int i = 0; i < 15 && !(Progress.Aborting && *Progress.Aborting); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Bitmap->Allocate(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      Bitmap->SetPixels_ie24RGB(x, y, TRGB{0, 0, head[4]});
  Params.WIDTH = 16;
  Params.HEIGHT = 16;
  --gDecoding;
}

bool TrySlow(TStream* Stream, int32_t)
{
  char head[4] = {};
  return Stream->Read(head, 4) == 4 && std::string(head, 4) == "SLOW";
}

class MViewThreads : public MViewTest
{
protected:
  void SetUp() override
  {
    static bool registered = false;
    if (!registered) {
      TIEFileFormatInfo info;
      info.FileType = kSlowType;
      info.FullName = "Slow test pictures";
      info.Extensions = "slowfake";
      info.ReadFunction = ReadSlow;
      info.TryFunction = TrySlow;
      IEFileFormatAdd(info);
      registered = true;
    }
    gMaxDecoding = 0;
    gDecodes = 0;
    char tmpl[] = "/tmp/ie-mview-threads-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    Place(10 * 104 + 4, 4 * 104 + 4); // 40 cells visible
    view->SetGridWidth(10);
  }
  void TearDown() override
  {
    form.reset();
    fs::remove_all(dir);
  }

  std::string File(int n)
  {
    const std::string path = dir + "/p" + std::to_string(n) + ".slowfake";
    if (!fs::exists(path))
      std::ofstream(path, std::ios::binary) << "SLOW" << static_cast<char>(n);
    return path;
  }

  void AddFiles(int n)
  {
    view->LockPaint();
    for (int i = 0; i < n; ++i)
      view->SetImageFileName(view->AppendImage(), File(i));
    view->NPUnLockPaint();
    view->Deselect(); // the selected image would load at once
  }

  // Paints and handles messages until Done holds (at most ten seconds).
  template <class F>
  bool PaintUntil(F Done)
  {
    for (int i = 0; i < 2000; ++i) {
      Paint();
      if (Done())
        return true;
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void Paint()
  {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(view->ClientWidth(), view->ClientHeight());
    view->PaintTo(&b);
  }

  // Every loaded entry holds the picture of the file it names.
  void ExpectOwnPictures()
  {
    for (int i = 0; i < view->GetImageCount(); ++i) {
      if (!view->ImageInfo(i)->StoreImage)
        continue;
      const std::string name = fs::path(view->GetImageFileName(i)).stem().string();
      TIEBitmap b;
      view->CopyToIEBitmap(i, &b);
      EXPECT_EQ('p' + std::to_string(b.GetPixels_ie24RGB(0, 0).r), name) << i;
    }
  }

  bool AllVisibleLoaded()
  {
    for (int i = 0; i < view->GetImageCount(); ++i)
      if (view->IsVisible(i) && !view->ImageInfo(i)->StoreImage && !view->ImageInfo(i)->CacheImage)
        return false;
    return true;
  }

  std::string dir;
};

} // namespace

TEST_F(MViewThreads, NeverMoreDecodesThanThePoolAndEveryVisibleEntryLoads)
{
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int pool : {1, 5, cores}) {
    Place(10 * 104 + 4, 4 * 104 + 4);
    view->SetGridWidth(10);
    view->ThreadPoolSize = pool;
    gMaxDecoding = 0;
    int allDisplayed = 0;
    view->OnAllDisplayed = [&](TObject*) { ++allDisplayed; };
    AddFiles(60);
    ASSERT_TRUE(PaintUntil([&] { return AllVisibleLoaded(); })) << pool;
    Paint();
    Paint();
    EXPECT_LE(gMaxDecoding.load(), pool) << pool;
    EXPECT_LE(view->MaxJobsRunning(), pool) << pool;
    EXPECT_EQ(allDisplayed, 1) << pool;
    ExpectOwnPictures();
    // Only what was shown was loaded: the rows below were never decoded.
    for (int i = 40; i < 60; ++i)
      EXPECT_EQ(view->ImageInfo(i)->StoreImage, nullptr) << i;
  }
}

TEST_F(MViewThreads, WithoutThreadsEverythingLoadsInThePaint)
{
  view->ThreadPoolSize = 0;
  AddFiles(20);
  Paint();
  EXPECT_TRUE(AllVisibleLoaded());
  EXPECT_EQ(view->GetJobsRunning(), 0);
  ExpectOwnPictures();
}

TEST_F(MViewThreads, ListOperationsDuringLoadsNeverMisplaceAPicture)
{
  view->ThreadPoolSize = 3;
  AddFiles(40);
  Paint(); // queued
  view->MoveImage(0, 30);
  view->SwapImages(1, 20);
  view->DeleteImage(5);
  view->InsertImageEx(2);
  view->SetImageFileName(2, File(77));
  view->Sort([this](int a, int b) { return view->GetImageFileName(b).compare(view->GetImageFileName(a)); });
  ASSERT_TRUE(PaintUntil([&] { return AllVisibleLoaded(); }));
  ExpectOwnPictures();
}

TEST_F(MViewThreads, ClearDuringLoadsLeavesNothingBehind)
{
  view->ThreadPoolSize = 4;
  AddFiles(40);
  Paint();
  view->Clear();
  EXPECT_EQ(view->GetJobsRunning(), 0);
  EXPECT_EQ(view->GetJobsWaiting(), 0);
  for (int i = 0; i < 10; ++i)
    view->SetImageFileName(view->AppendImage(), File(100 + i));
  view->Deselect();
  ASSERT_TRUE(PaintUntil([&] { return AllVisibleLoaded(); }));
  EXPECT_EQ(view->GetImageCount(), 10);
  ExpectOwnPictures();
}

TEST_F(MViewThreads, ScrollingAwayCancels)
{
  view->ThreadPoolSize = 1;
  AddFiles(200);
  Paint(); // 40 visible entries queued
  view->SetViewY(view->GetMaximumViewY());
  Paint();
  ASSERT_TRUE(PaintUntil([&] { return AllVisibleLoaded(); }));
  // Most of the first screen was dropped from the queue before it was decoded.
  int loadedFirst = 0;
  for (int i = 0; i < 40; ++i)
    loadedFirst += view->ImageInfo(i)->StoreImage != nullptr || view->ImageInfo(i)->CacheImage != nullptr;
  EXPECT_LT(loadedFirst, 20);
  ExpectOwnPictures();
}

TEST_F(MViewThreads, FreeingTheViewMidLoadWaitsForItsWorkers)
{
  view->ThreadPoolSize = 8;
  AddFiles(40);
  Paint();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  form.reset(); // the view goes with its form
  view = nullptr;
  EXPECT_EQ(gDecoding.load(), 0);
}

TEST_F(MViewThreads, FilesThatAreNoPicturesGiveTheQuestionMarkInTheBackground)
{
  view->ThreadPoolSize = 2;
  ASSERT_EQ(mkfifo((dir + "/fifo.slowfake").c_str(), 0600), 0);
  std::ofstream(dir + "/empty.slowfake").close();
  std::vector<int> wrong;
  view->OnWrongImage = [&](TObject*, TIEBitmap*, int idx, bool&) { wrong.push_back(idx); };
  for (const char* n : {"fifo.slowfake", "empty.slowfake", "gone.slowfake"})
    view->SetImageFileName(view->AppendImage(), dir + "/" + n);
  view->Deselect();
  ASSERT_TRUE(PaintUntil([&] { return AllVisibleLoaded(); }));
  std::sort(wrong.begin(), wrong.end());
  EXPECT_EQ(wrong, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(view->GetImageWidth(0), 100);
}

TEST_F(MViewThreads, AHandlerThatClearsTheListDuringAPaintWithLoadsRunning)
{
  view->ThreadPoolSize = 4;
  AddFiles(30);
  Paint(); // loads running
  // An ID entry loads synchronously, inside the library's lock: its handler clears the list,
  // which waits for the running loads.
  const int idx = view->AppendImage();
  view->SetImageID(idx, 5);
  int asked = 0;
  view->OnImageIDRequestEx = [&](TObject*, int, TIEBitmap*&) {
    if (++asked == 1)
      view->Clear();
  };
  Paint();
  EXPECT_EQ(view->GetImageCount(), 0);
  EXPECT_EQ(view->GetJobsRunning(), 0);
  EXPECT_EQ(gDecoding.load(), 0);
}

// Background loads with a slow fake decoder: never more decodes than the pool, every visible
// entry loads its own file, list operations and Clear during loads never misplace a picture,
// scrolling away cancels, and a view freed mid-load waits for its workers. The user-interface
// thread never decodes, never fits a large picture for its cell and never waits for a probe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "imaging/core/ieglobals.h"
#include "imaging/core/ievirtuallist.h"
#include "imaging/io/ieformats.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"
#include "tests/mview/mview_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSlowType = ioUSER + 391;
std::atomic<int> gDecoding{0}, gMaxDecoding{0}, gDecodes{0};
std::mutex gDecodersCS;
std::map<std::thread::id, int> gDecoders; // the threads that decoded, and how many times
// A probe of a file "SLOW" + 255 waits while gHoldProbe is set, having set gProbing.
std::atomic<bool> gHoldProbe{false}, gProbing{false};

// A file "SLOW" + one byte n decodes, after 15 ms, to a 16 x 16 picture of red n; with a "B"
// after n to a 320 x 240 one whose green and blue vary, so fitting it is seen.
void ReadSlow(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool)
{
  const int now = ++gDecoding;
  for (int m = gMaxDecoding; now > m && !gMaxDecoding.compare_exchange_weak(m, now);) {
  }
  ++gDecodes;
  {
    std::lock_guard lock(gDecodersCS);
    ++gDecoders[std::this_thread::get_id()];
  }
  uint8_t head[6] = {};
  const int64_t got = Stream->Read(head, 6);
  if (got < 5) {
    *Progress.Aborting = true;
    --gDecoding;
    return;
  }
  // The flag is set from other threads (a cancel): read as the atomic it is.
  for (int i = 0; i < 15 && !Progress.Aborted(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool big = got == 6 && head[5] == 'B';
  const int w = big ? 320 : 16, h = big ? 240 : 16;
  Bitmap->Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      Bitmap->SetPixels_ie24RGB(
          x, y, TRGB{static_cast<uint8_t>(big ? x * 7 : 0), static_cast<uint8_t>(big ? y * 5 : 0), head[4]});
  Params.WIDTH = w;
  Params.HEIGHT = h;
  --gDecoding;
}

bool TrySlow(TStream* Stream, int32_t)
{
  uint8_t head[5] = {};
  const int64_t got = Stream->Read(head, 5);
  if (got < 4 || std::string(reinterpret_cast<char*>(head), 4) != "SLOW") return false;
  if (got == 5 && head[4] == 255) {
    gProbing = true;
    while (gHoldProbe)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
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

  std::string File(int n, bool Big = false)
  {
    const std::string path = dir + (Big ? "/b" : "/p") + std::to_string(n) + ".slowfake";
    if (!fs::exists(path))
      std::ofstream(path, std::ios::binary) << "SLOW" << static_cast<char>(n) << (Big ? "B" : "");
    return path;
  }

  void AddFiles(int n, bool Big = false)
  {
    view->LockPaint();
    for (int i = 0; i < n; ++i)
      view->SetImageFileName(view->AppendImage(), File(i, Big));
    view->NPUnLockPaint();
    view->Deselect();
  }

  // Handles messages, without painting, until every entry the last paint asked for is stored.
  bool DeliverUntilStored(int Count)
  {
    for (int i = 0; i < 2000; ++i) {
      Application->ProcessMessages();
      int stored = 0;
      for (int k = 0; k < Count; ++k)
        stored += view->ImageInfo(k)->StoreImage != nullptr;
      if (stored == Count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The pixels of one paint of the whole view.
  std::vector<uint8_t> Painted()
  {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(view->ClientWidth(), view->ClientHeight());
    view->PaintTo(&b);
    TIEBitmap ie;
    ie.SetLocation(ieMemory);
    ie.CopyFromTBitmap(&b);
    std::vector<uint8_t> out;
    for (int y = 0; y < ie.GetHeight(); ++y) {
      const auto* row = static_cast<const uint8_t*>(ie.GetScanLine(y));
      out.insert(out.end(), row, row + ie.GetWidth() * 3);
    }
    return out;
  }

  // Paints and handles messages until Done holds (at most ten seconds).
  template <class F> bool PaintUntil(F Done)
  {
    for (int i = 0; i < 2000; ++i) {
      Paint();
      if (Done()) return true;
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
      if (!view->ImageInfo(i)->StoreImage) continue;
      const std::string name = fs::path(view->GetImageFileName(i)).stem().string();
      TIEBitmap b;
      view->CopyToIEBitmap(i, &b);
      EXPECT_EQ(std::to_string(b.GetPixels_ie24RGB(0, 0).r), name.substr(1)) << i;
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
    if (++asked == 1) view->Clear();
  };
  Paint();
  EXPECT_EQ(view->GetImageCount(), 0);
  EXPECT_EQ(view->GetJobsRunning(), 0);
  EXPECT_EQ(gDecoding.load(), 0);
}

// The selected image loads at once in the paint, as the view shows it; every other entry loads
// on the loader threads, so scrolling never waits for a decode.
TEST_F(MViewThreads, TheUserInterfaceThreadDecodesOnlyTheSelectedImage)
{
  auto decodesHere = [] {
    std::lock_guard lock(gDecodersCS);
    const auto at = gDecoders.find(std::this_thread::get_id());
    return at == gDecoders.end() ? 0 : at->second;
  };
  {
    std::lock_guard lock(gDecodersCS);
    gDecoders.clear();
  }
  view->ThreadPoolSize = 3;
  AddFiles(30);
  view->Deselect();
  ASSERT_TRUE(PaintUntil([&] { return AllVisibleLoaded(); }));
  EXPECT_EQ(decodesHere(), 0);
  // A key that moves the selection onto an entry not loaded yet (a new one: the loader threads
  // also take the entries after the visible ones).
  const int added = view->AppendImage();
  view->SetImageFileName(added, File(30, false));
  view->SetViewY(view->GetMaximumViewY());
  view->SetSelectedItem(added);
  ASSERT_TRUE(PaintUntil([&] { return AllVisibleLoaded(); }));
  ExpectOwnPictures();
  EXPECT_EQ(decodesHere(), 1);
  std::lock_guard lock(gDecodersCS);
  EXPECT_GT(gDecoders.size(), 1u);
}

// A finished load comes with its cell's picture, fitted on the worker for the look the paint
// uses, so the paint only copies it; it draws what fitting at paint time draws.
TEST_F(MViewThreads, AFinishedLoadBringsItsCellPictureFittedAsThePaintWould)
{
  struct TCase
  {
    const char* Name;
    std::function<void(TVavevOdMView*)> Set;
  };
  const std::vector<TCase> cases = {
      {"plain", [](TVavevOdMView*) {}},
      {"thumbnails stored", [](TVavevOdMView* v) { v->StoreType = ietThumb; }},
      {"rounded, filtered",
       [](TVavevOdMView* v) {
         v->ThumbnailsRoundness = 4;
         v->ThumbnailDisplayFilter = rfTriangle;
       }},
      {"soft shadow", [](TVavevOdMView* v) { v->SoftShadow.Enabled = true; }},
      {"gaps",
       [](TVavevOdMView* v) {
         v->SetUpperGap(6);
         v->SetBottomGap(9);
       }},
  };
  for (const TCase& c : cases) {
    Place(4 * 104 + 4, 2 * 104 + 4);
    view->SetGridWidth(4);
    view->ThreadPoolSize = 3;
    c.Set(view);
    AddFiles(8, true);
    Painted(); // every cell visible: all eight queued
    ASSERT_TRUE(DeliverUntilStored(8)) << c.Name;
    std::vector<TIEImageInfo::TCacheKey> keys;
    for (int i = 0; i < 8; ++i) {
      ASSERT_NE(view->ImageInfo(i)->CacheImage, nullptr) << c.Name << " " << i;
      keys.push_back(view->ImageInfo(i)->CacheKey);
    }
    const std::vector<uint8_t> prepared = Painted();
    for (int i = 0; i < 8; ++i)
      EXPECT_TRUE(view->ImageInfo(i)->CacheKey == keys[static_cast<size_t>(i)])
          << c.Name << ": fitted again " << i;
    view->ClearCache();
    EXPECT_EQ(Painted(), prepared) << c.Name;
    ExpectOwnPictures();
  }
}

// The dispatcher reads files to find their format: the lock the paint takes stays free meanwhile.
TEST_F(MViewThreads, AFormatProbeDoesNotHoldTheSharedLock)
{
  view->ThreadPoolSize = 2;
  const std::string held = dir + "/held.slowfake";
  std::ofstream(held, std::ios::binary) << "SLOW" << static_cast<char>(255);
  gProbing = false;
  gHoldProbe = true;
  struct TRelease
  {
    ~TRelease() { gHoldProbe = false; }
  } release;
  view->SetImageFileName(view->AppendImage(), held);
  view->Deselect();
  Paint();
  for (int i = 0; i < 2000 && !gProbing; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(gProbing);
  bool free = false;
  for (int i = 0; i < 200 && !free; ++i) {
    free = gThreadCS.TryEnter();
    if (free)
      gThreadCS.Leave();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(free);
  if (free) Paint(); // a paint meanwhile does not wait for the probe
  gHoldProbe = false;
  ASSERT_TRUE(PaintUntil([&] { return AllVisibleLoaded(); }));
  EXPECT_EQ(view->GetImageWidth(0), 16);
}

// Pictures pushed out of the image store's memory go to its file on the store's own writer
// thread: scrolling through more loaded pictures than the store keeps in memory writes nothing
// of either store from the user-interface thread, and every picture reads back as its own.
TEST_F(MViewThreads, TheStoresWriteWhatTheyPushOutOffTheUserInterfaceThread)
{
  view->ThreadPoolSize = 3;
  view->SetImageCacheSize(2);
  AddFiles(100, true);
  view->Deselect();
  for (int step = 0; step < 3; ++step) {
    view->SetViewY(step * view->ClientHeight());
    ASSERT_TRUE(PaintUntil([&] { return AllVisibleLoaded(); })) << "step " << step;
  }
  TIEVirtualImageList* store = view->ImageStore();
  EXPECT_LE(store->MappedCount(), 2); // the store's count in memory holds
  EXPECT_EQ(store->FileBuffer().OwnerWrites(), 0);
  EXPECT_EQ(view->CacheStore()->FileBuffer().OwnerWrites(), 0);
  store->FlushWrites();
  EXPECT_GT(store->FileBuffer().LaterWrites(), 0);
  ExpectOwnPictures();
}

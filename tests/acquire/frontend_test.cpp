// The I/O component's side: the scanner settings object, Acquire and the modeless acquisition,
// and the TWAIN log, against the scripted source.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_dsm.h"
#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/ietwainparams.h"
#include "imaging/core/iebitmap.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A manager with three sources, for the selection by name.
TW_UINT16 ThreeSources(TW_IDENTITY*, TW_IDENTITY* Dest, TW_UINT32, TW_UINT16 DAT, TW_UINT16 MSG,
                       TW_MEMREF Data)
{
  static int next = 0;
  static const char* const names[] = {"Alpha Scanner", "Beta Flatbed", "beta camera"};
  if (Dest != nullptr || DAT != DAT_IDENTITY)
    return DAT == DAT_PARENT || DAT == DAT_STATUS ? TWRC_SUCCESS : TWRC_FAILURE;
  auto* id = static_cast<TW_IDENTITY*>(Data);
  if (MSG == MSG_GETFIRST) next = 0;
  if (MSG == MSG_GETDEFAULT) next = 1;
  if ((MSG == MSG_GETFIRST || MSG == MSG_GETNEXT || MSG == MSG_GETDEFAULT) && next < 3) {
    *id = TW_IDENTITY{};
    id->Id = static_cast<TW_UINT32>(next + 1);
    std::strcpy(id->ProductName, names[next++]);
    return TWRC_SUCCESS;
  }
  return MSG == MSG_GETNEXT ? TWRC_ENDOFLIST : TWRC_FAILURE;
}

} // namespace

TEST(TwainParams, SourcesByNameAndDefaults)
{
  IEDSMReplace(true, &ThreeSources);
  {
    TIETWainParams p(nullptr);
    EXPECT_EQ(p.GetSourceCount(), 3);
    EXPECT_EQ(p.GetSourceName(2), "beta camera");
    EXPECT_EQ(p.GetSourceName(3), "");
    EXPECT_EQ(p.GetDefaultSource(), 1);
    struct
    {
      const char* Name;
      bool Found;
      int32_t Selected;
    } const cases[] = {{"BETA", true, 1},
                       {"beta c", true, 2},
                       {"alpha scanner", true, 0},
                       {"Alpha Scanner and more", false, 0},
                       {"", true, 0}};
    for (const auto& c : cases) {
      EXPECT_EQ(p.SelectSourceByName(c.Name), c.Found) << c.Name;
      EXPECT_EQ(p.SelectedSource(), c.Selected) << c.Name;
    }
  }
  // Identity strings are cut to 32 characters; a multi-image owner keeps its feeder defaults.
  // (No manager: the reads of the capabilities find no source.)
  IEDSMReplace(true, nullptr);
  TIETWainParams p(nullptr, true);
  p.SetAppProductName(std::string(40, 'x'));
  EXPECT_EQ(p.AppProductName().size(), 32u);
  p.SetFeederEnabled(false);
  p.SetDefaultParams();
  EXPECT_TRUE(p.Capabilities().FeederEnabled);
  EXPECT_TRUE(p.Capabilities().AutoFeed);
  EXPECT_TRUE(p.Capabilities().DuplexEnabled);
  EXPECT_EQ(p.GetAcquireFrame(7), 0);
  IEDSMReplace(false, nullptr);
}

TEST(TwainLog, LinesCarryDateTimeAndTheSecondAcquisitionReuses)
{
  TFakeDSM dsm;
  dsm.Source.AllCaps();
  dsm.Source.Pages = {CountingPage(2, 2, 24)};
  const std::string log = std::string(getenv("HOME")) + "/twain.log";
  TIETWainParams p(nullptr);
  p.ShowSourceDialog = false;
  TIEBitmap b;
  // No name: nothing is written.
  ASSERT_TRUE(IETW_Acquire(&b, false, nullptr, &p, nullptr, nullptr, p.Shared(), 0, false));
  EXPECT_FALSE(std::ifstream(log).good());
  TIETWainParams::SetLogFile(log);
  dsm.Source.Page = 0;
  dsm.Source.Row = 0;
  ASSERT_TRUE(IETW_Acquire(&b, false, nullptr, &p, nullptr, nullptr, p.Shared(), 0, false));
  TIETWainParams::SetLogFile("");
  std::ifstream f(log);
  std::string line, all;
  int lines = 0;
  while (std::getline(f, line)) {
    ++lines;
    EXPECT_NE(line.find(" : "), std::string::npos) << line;
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(line[0]))) << line;
    all += line.substr(line.find(" : ") + 3) + "\n";
  }
  EXPECT_GT(lines, 20);
  EXPECT_NE(all.find("  IETW_LoadSourceManager : already loaded\n"), std::string::npos);
  EXPECT_NE(all.find("  CreateProxyWindow : already created\n"), std::string::npos);
  EXPECT_EQ(all.find("Load OK"), std::string::npos);
  EXPECT_NE(all.find("  IETW_Acquire : end\n"), std::string::npos);
}

TEST(AcquireFrontEnd, AcquireAndTheModelessSession)
{
  EnsureApplication();
  TFakeDSM dsm;
  dsm.Source.AllCaps();
  dsm.Source.Pages = {CountingPage(6, 4, 24), CountingPage(3, 3, 24)};
  TVavevOdView view(nullptr);
  TVavevOdIO io(nullptr);
  io.SetAttachedVavevOd(&view);
  io.TWainParams()->ShowSourceDialog = false;
  view.SetZoom(200);
  ASSERT_TRUE(io.Acquire(ieaTWain)) << io.LastErrorText();
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 6);
  EXPECT_EQ(io.Params()->DPIX, 100);
  // The view lays the new image out at once (it showed the old one until something else
  // updated it).
  EXPECT_EQ(view.ExtentX(), 12);

  // Modeless: pages arrive through the component; a handler that takes one keeps the image.
  dsm.Source.Page = 0;
  dsm.Source.Row = 0;
  int offered = 0;
  io.OnAcquireBitmap = [&](TObject*, TIEBitmap*, bool& Handled) { Handled = ++offered == 1; };
  ASSERT_TRUE(io.AcquireOpen());
  EXPECT_FALSE(io.AcquireOpen());    // one at a time
  EXPECT_TRUE(io.Acquire(ieaTWain)); // does nothing while open
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (offered < 2 && std::chrono::steady_clock::now() < end)
    Application->ProcessMessages();
  EXPECT_EQ(offered, 2);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 3); // the second page, not taken by the handler
  io.AcquireClose();
  EXPECT_FALSE(io.IsAcquireOpen());
  io.SetAttachedVavevOd(nullptr);
}

// Without a dialog an asynchronous Acquire runs in the component's worker; with one it runs at
// once on the calling (interface) thread.
TEST(AcquireFrontEnd, AsynchronousAcquire)
{
  TFakeDSM dsm;
  dsm.Source.AllCaps();
  dsm.Source.Pages = {CountingPage(5, 3, 24)};
  TVavevOdIO io(nullptr);
  TIEBitmap image; // the component works in the background only on an image of the caller's
  io.SetAttachedIEBitmap(&image);
  io.AsyncMode = true;
  std::atomic<int> finished{0};
  std::thread::id where;
  io.OnFinishWork = [&](TObject*) {
    where = std::this_thread::get_id();
    ++finished;
  };
  io.TWainParams()->ShowSourceDialog = false;
  ASSERT_TRUE(io.Acquire(ieaTWain));
  io.WaitThreads(false);
  EXPECT_EQ(finished, 1);
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_EQ(image.GetWidth(), 5);
  EXPECT_EQ(dsm.Source.UsedTransfer, "memory");
}

// The component refuses an acquisition started from its own progress event by raising; the scan
// under way stops there, frees its strip buffer and leaves the image as it was.
TEST(AcquireFrontEnd, AcquisitionFromItsOwnProgressEventIsRefusedAndLeaksNothing)
{
  TFakeDSM dsm;
  dsm.Source.AllCaps();
  dsm.Source.Pages = {CountingPage(4, 9, 24)};
  dsm.Source.RowsPerStrip = 2;
  TIEBitmap image(3, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    std::memset(image.GetScanLine(y), 0x12, 9);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  io.TWainParams()->ShowSourceDialog = false;
  int refused = 0, calls = 0;
  io.OnProgress = [&](TObject*, int) {
    if (++calls > 1) return;
    try {
      io.Acquire(ieaTWain);
    } catch (const EInvalidOperation&) {
      ++refused;
      throw;
    }
  };
  EXPECT_FALSE(io.Acquire(ieaTWain));
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(image.GetPixels_ie24RGB(2, 1).r, 0x12);
  EXPECT_EQ(dsm.Source.UsedTransfer, "memory");
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// A modeless session's page handler frees the view that holds the session's proxy control, or
// the component itself: the session ends once the page is handled, and nothing is touched after
// it went.
TEST(AcquireFrontEnd, ModelessPageHandlerFreesTheViewOrTheComponent)
{
  EnsureApplication();
  for (bool freeComponent : {false, true}) {
    TFakeDSM dsm;
    dsm.Source.AllCaps();
    dsm.Source.Pages = {CountingPage(6, 4, 24), CountingPage(3, 3, 24)};
    auto* view = new TVavevOdView(nullptr);
    auto* io = new TVavevOdIO(nullptr);
    io->SetAttachedVavevOd(view);
    io->TWainParams()->ShowSourceDialog = false;
    int pages = 0;
    io->OnAcquireBitmap = [&](TObject*, TIEBitmap*, bool&) {
      ++pages;
      if (freeComponent)
        delete std::exchange(io, nullptr);
      else
        delete std::exchange(view, nullptr);
    };
    ASSERT_TRUE(io->AcquireOpen());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && (io == nullptr || io->IsAcquireOpen()))
      Application->ProcessMessages();
    EXPECT_EQ(pages, 1) << freeComponent; // the second page is not taken
    if (io != nullptr) {
      EXPECT_FALSE(io->IsAcquireOpen());
    }
    EXPECT_FALSE(dsm.Source.Enabled);
    delete io;
    delete view;
  }
}

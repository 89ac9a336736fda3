// Modeless TWAIN sessions over SANE's test backend, run by the application's own loop, and the
// calls the multi-image I/O component makes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/ietwainparams.h"
#include "imaging/core/iebitmap.h"
#include "imaging/iobase/ieparams.h"
#include "platform/system/acquire/sane.h"
#include "platform/ui/application.h"
#include "platform/ui/stdctrls.h"
#include "sane_fixture.h"

namespace {

// Runs the application's loop until Done or Ms milliseconds.
template <typename F> bool PumpUntil(F Done, int Ms = 20000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done() && std::chrono::steady_clock::now() < end) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Done();
}

class TwainModeless : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (IESaneAcquire() == nullptr) GTEST_SKIP() << "libsane is not installed";
    IESaneRelease();
    EnsureApplication();
    Config.Options({"mode Color", "depth 8", "br_x 10.0", "br_y 8.0", "test-picture \"Color pattern\""});
  }
  TSaneConfig Config;
};

} // namespace

TEST_F(TwainModeless, PagesArriveAndTheSourceEndsTheSessionOnce)
{
  TPanel parent(nullptr);
  TIETWainParams params(nullptr, true);
  params.ShowSourceDialog = false;
  int pages = 0, closes = 0;
  TIOParamsVals record(nullptr);
  void* handle = IETWAINAcquireOpen([&] { ++closes; },
                                    [&](TIEBitmap* B, TIOParamsVals*& P) {
                                      EXPECT_GT(B->GetWidth(), 0);
                                      ++pages;
                                      P = &record;
                                    },
                                    &params, params.Shared(), nullptr, &parent, false);
  ASSERT_NE(handle, nullptr);
  // The feeder holds ten sheets; then the source asks to close, which ends the session.
  ASSERT_TRUE(PumpUntil([&] { return closes > 0; }));
  EXPECT_EQ(pages, 10);
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(closes, 1);
  EXPECT_GT(record.WIDTH, 0);
  EXPECT_EQ(params.Shared()->DSMModule, nullptr); // the end of a session unloads the manager
  // The next session frees the proxy the ended one left behind.
  EXPECT_EQ(parent.ControlCount(), 1);
  closes = 0;
  ASSERT_NE(IETWAINAcquireOpen([&] { ++closes; }, [&](TIEBitmap*, TIOParamsVals*&) {}, &params,
                               params.Shared(), nullptr, &parent, false),
            nullptr);
  EXPECT_EQ(parent.ControlCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return closes > 0; }));
}

TEST_F(TwainModeless, CloseFromThePageCallbackEndsAfterIt)
{
  TPanel parent(nullptr);
  TIETWainParams params(nullptr, true);
  params.ShowSourceDialog = false;
  int pages = 0, closes = 0;
  void* handle = nullptr;
  handle = IETWAINAcquireOpen([&] { ++closes; },
                              [&](TIEBitmap*, TIOParamsVals*&) {
                                ++pages;
                                IETWAINAcquireClose(handle);
                              },
                              &params, params.Shared(), nullptr, &parent, false);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return closes > 0; }));
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(closes, 1);
}

TEST_F(TwainModeless, OpeningWithoutAManagerFailsAndClosesOnce)
{
  IEDSMReplace(true, nullptr);
  TPanel parent(nullptr);
  TIETWainParams params(nullptr);
  int closes = 0;
  void* handle =
      IETWAINAcquireOpen([&] { ++closes; }, nullptr, &params, params.Shared(), nullptr, &parent, false);
  IEDSMReplace(false, nullptr);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(IEDSMLoadCount(), 0);
}

// The multi-image I/O component's acquisitions: a modal multi-page scan with no bitmap and no
// record, its abort flag in the progress record; a modeless one with a record it frees at once.
TEST_F(TwainModeless, MultiImageComponentCalls)
{
  TIETWainParams params(nullptr, true);
  params.ShowSourceDialog = false;
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  std::vector<int> widths;
  ASSERT_TRUE(IETW_Acquire(
      nullptr, true, [&](TIEBitmap* B, TIOParamsVals*&) { widths.push_back(B->GetWidth()); }, &params,
      nullptr, &progress, params.Shared(), 0, false));
  EXPECT_EQ(widths.size(), 10u);

  // Setting the abort flag from the callback stops the batch after that page.
  widths.clear();
  ASSERT_TRUE(IETW_Acquire(
      nullptr, true,
      [&](TIEBitmap* B, TIOParamsVals*&) {
        widths.push_back(B->GetWidth());
        aborted = widths.size() == 3;
      },
      &params, nullptr, &progress, params.Shared(), 0, false));
  EXPECT_EQ(widths.size(), 3u);

  TPanel parent(nullptr);
  auto lent = std::make_unique<TIOParamsVals>(nullptr);
  int pages = 0, closes = 0;
  void* handle = IETWAINAcquireOpen([&] { ++closes; }, [&](TIEBitmap*, TIOParamsVals*&) { ++pages; }, &params,
                                    params.Shared(), lent.get(), &parent, false);
  lent.reset(); // freed at once: the session must never write into it
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return closes > 0; }));
  EXPECT_EQ(pages, 10);
}

// Downloads against a real hostile server (tests/periph/hostile_http.py, Python's http.server in
// a subprocess on 127.0.0.1): a body that drips a byte at a time stalls, a user's stop ends a
// download whatever the server does, and a large or endless body goes to a temporary file
// instead of memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/io/vavevodio_http.h"
#include "platform/rtl/streams.h"
#include "platform/system/http.h"
#include "platform/ui/application.h"
#include "platform/ui/timer.h"
#include "tests/periph/hostile_server.h"

namespace {
using TClock = std::chrono::steady_clock;

std::string ScratchFolder()
{
  std::string t = (std::filesystem::temp_directory_path() / "iehostile-XXXXXX").string();
  const char* made = ::mkdtemp(t.data());
  return std::string(made != nullptr ? made : "/tmp") + "/";
}

double SecondsSince(TClock::time_point T0)
{
  return std::chrono::duration<double>(TClock::now() - T0).count();
}

struct HostileHttp : testing::Test
{
  // One server for the suite (Python takes a while to start).
  static inline std::string folder;
  static inline THostileHttpServer* server = nullptr;
  static void SetUpTestSuite()
  {
    folder = ScratchFolder();
    server = new THostileHttpServer(folder);
  }
  static void TearDownTestSuite()
  {
    delete server;
    server = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string temp = folder + "temp/";
  THttpLimits saved = IEHttpLimits();
  std::string savedTemp = DefTEMPPATH;
  TVavevOdIO io{nullptr};
  int finishes = 0;
  void SetUp() override
  {
    if (!server->Running()) GTEST_SKIP() << "python3 is not installed";
    std::filesystem::create_directories(temp);
    DefTEMPPATH = temp;
    // Short limits, with a whole-transfer limit well past them: a stall the window misses shows
    // as a download that runs to that limit.
    IEHttpLimits().StallTimeoutMs = 1000;
    IEHttpLimits().StallMinBytes = 1024;
    IEHttpLimits().TotalTimeoutMs = 20000;
    IEHttpLimits().ConnectTimeoutMs = 5000;
    io.OnFinishWork = [this](TObject*) { ++finishes; };
    io.IEBitmap()->Allocate(3, 3, ie8g);
  }
  void TearDown() override
  {
    IEHttpLimits() = saved;
    DefTEMPPATH = savedTemp;
  }
  int FilesInTemp() const
  {
    return int(
        std::distance(std::filesystem::directory_iterator(temp), std::filesystem::directory_iterator()));
  }
};

TEST_F(HostileHttp, ADripStallsLikeSilence)
{
  for (const char* path : {"/drip?every=0.05", "/drip?length=100000&every=0.05", "/silent"}) {
    finishes = 0;
    const auto t0 = TClock::now();
    io.LoadFromURL(server->Url(path));
    EXPECT_LT(SecondsSince(t0), 5) << path;
    EXPECT_TRUE(io.Aborting) << path;
    EXPECT_NE(io.LastErrorText().find("too long"), std::string::npos) << path << ": " << io.LastErrorText();
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 3) << path;
    EXPECT_EQ(finishes, 1) << path;
  }
}

// The stall limit is long here: only the user's stop can end these downloads soon.
TEST_F(HostileHttp, AProgressHandlersStopEndsADownloadWhateverTheServerSends)
{
  IEHttpLimits().StallTimeoutMs = 15000;
  // The second report: the first comes with the transfer's start, the second only when reports
  // come while nothing (or next to nothing) arrives.
  int reports = 0;
  io.OnProgress = [&](TObject*, int) {
    if (++reports == 2) io.Aborting = true;
  };
  for (const char* path : {"/silent", "/drip?every=0.2", "/drip?length=100000&every=0.2"}) {
    reports = 0;
    finishes = 0;
    const auto t0 = TClock::now();
    io.LoadFromURL(server->Url(path));
    EXPECT_LT(SecondsSince(t0), 5) << path;
    EXPECT_TRUE(io.Aborting) << path;
    EXPECT_EQ(finishes, 0) << path; // a stop the caller asked for reports nothing...
    EXPECT_NE(io.LastErrorText().find("stopped"), std::string::npos) << path << ": " << io.LastErrorText();
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 3) << path;
  }
}

// The download runs on the calling thread: a progress handler that lets the window's events run
// (as a form with a Cancel button does) gets them while nothing arrives, and one of them that
// sets Aborting ends the download at once.
TEST_F(HostileHttp, AWindowEventLetRunByTheProgressHandlerStopsADownload)
{
  IEHttpLimits().StallTimeoutMs = 15000;
  int reports = 0;
  io.OnProgress = [&](TObject*, int) {
    ++reports;
    Application->ProcessMessages();
  };
  TTimer cancel(nullptr);
  cancel.SetInterval(300);
  TClock::time_point clicked;
  cancel.OnTimer = [&](TObject*) {
    clicked = TClock::now();
    cancel.SetEnabled(false);
    io.Aborting = true;
  };
  for (const char* path : {"/silent", "/drip?length=100000&every=0.05"}) {
    reports = 0;
    finishes = 0;
    clicked = {};
    cancel.SetEnabled(true);
    const auto t0 = TClock::now();
    io.LoadFromURL(server->Url(path));
    EXPECT_LT(SecondsSince(t0), 5) << path;
    ASSERT_NE(clicked, TClock::time_point{}) << path;
    // The event waited for the next progress call, a tenth of a second at most (not the second
    // that curl lets pass between its own calls while nothing comes).
    EXPECT_LT(std::chrono::duration<double>(clicked - t0).count(), 0.3 + 0.6) << path;
    EXPECT_LT(SecondsSince(clicked), 1) << path;
    EXPECT_GE(reports, 2) << path;
    EXPECT_TRUE(io.Aborting) << path;
    EXPECT_EQ(finishes, 0) << path;
    EXPECT_NE(io.LastErrorText().find("stopped"), std::string::npos) << path << ": " << io.LastErrorText();
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 3) << path;
    EXPECT_EQ(FilesInTemp(), 0) << path;
  }
}

TEST_F(HostileHttp, AStopFromAnotherThreadEndsASilentDownload)
{
  IEHttpLimits().StallTimeoutMs = 15000;
  TIEBitmap target;
  TVavevOdIO async(nullptr);
  async.SetAttachedIEBitmap(&target);
  async.AsyncMode = true;
  async.LoadFromURL(server->Url("/silent"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = TClock::now();
  async.WaitThreads(true);
  EXPECT_LT(SecondsSince(t0), 5);
  EXPECT_TRUE(async.Aborting);
}

TEST_F(HostileHttp, LargeBodiesGoToAFileAndLoadTheSame)
{
  // 600 x 500 at 24 bits: 900 KB, four times what memory may hold.
  IEHttpLimits().MemoryBytes = 256 << 10;
  TVavevOdIO maker(nullptr);
  maker.IEBitmap()->Allocate(600, 500, ie24RGB);
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 600; ++x)
      maker.IEBitmap()->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 7), uint8_t(y * 3), uint8_t(x ^ y)));
  maker.SaveToFile(folder + "big.bmp");

  TIEDownloadStream body(IEHttpLimits().MemoryBytes);
  const THttpResponse r =
      IEDownloadURL(server->Url("/file/big.bmp"), {}, body, nullptr, [] { return false; });
  ASSERT_EQ(r.Result, hrOK) << r.Error;
  EXPECT_TRUE(body.Spilled());
  std::ifstream original(folder + "big.bmp", std::ios::binary);
  const std::string want((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
  std::string got(size_t(body.Size()), '\0');
  body.SetPosition(0);
  ASSERT_EQ(body.Read(got.data(), body.Size()), int64_t(want.size()));
  EXPECT_TRUE(got == want);
  EXPECT_EQ(FilesInTemp(), 0); // the file has no name

  io.LoadFromURL(server->Url("/file/big.bmp"));
  ASSERT_FALSE(io.Aborting) << io.LastErrorText();
  ASSERT_EQ(io.IEBitmap()->GetWidth(), 600);
  for (int y : {0, 250, 499})
    EXPECT_EQ(std::memcmp(io.IEBitmap()->GetScanLine(y), maker.IEBitmap()->GetScanLine(y), 600 * 3), 0) << y;
  EXPECT_EQ(FilesInTemp(), 0);
}

TEST_F(HostileHttp, AnEndlessBodyStopsAtTheCapOnDisk)
{
  IEHttpLimits().MemoryBytes = 1 << 20;
  IEHttpLimits().MaxBytes = 16 << 20;
  TIEDownloadStream body(IEHttpLimits().MemoryBytes);
  const THttpResponse r = IEDownloadURL(server->Url("/endless"), {}, body, nullptr, [] { return false; });
  EXPECT_EQ(r.Result, hrTooLarge) << r.Error;
  EXPECT_TRUE(body.Spilled());
  EXPECT_LE(body.Size(), 16 << 20);

  io.LoadFromURL(server->Url("/endless"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastErrorText().find("larger than"), std::string::npos) << io.LastErrorText();
  EXPECT_EQ(FilesInTemp(), 0);
}
} // namespace

// TWAIN over SANE's test backend, against scanimage on the same options: every transfer
// mechanism gives scanimage's pixels, the feeder its pages, and a failing device its condition.
#include <gtest/gtest.h>

#include <QComboBox>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "chooser.h"
#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/ietwaindialog.h"
#include "imaging/acquire/ietwainparams.h"
#include "imaging/acquire/iewia.h"
#include "imaging/core/iebitmap.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/timer.h"
#include "sane_fixture.h"
#include "tests/support/sane_leaks.h"

// The SANE and gphoto2 libraries' own allocations, told by the calls they happen in.
extern "C" const char* IETestLsanExtraSuppressions()
{
  return IESaneLeakSuppressions();
}

namespace {

enum TMech
{
  mNative,
  mMemory,
  mFile
};

void SetMechanism(TIETWainParams* P, TMech M)
{
  P->SetBufferedTransfer(M == mMemory);
  P->SetFileTransfer(M == mFile);
}

// Each pixel of the image against the PNM's samples, in the image's own depth.
::testing::AssertionResult SamePixels(TIEBitmap* B, const TPnm& P)
{
  if (B->GetWidth() != P.Width || B->GetHeight() != P.Height)
    return ::testing::AssertionFailure()
           << "size " << B->GetWidth() << "x" << B->GetHeight() << " against " << P.Width << "x" << P.Height;
  for (int y = 0; y < P.Height; ++y)
    for (int x = 0; x < P.Width; ++x) {
      const size_t i = (size_t(y) * P.Width + x) * P.Channels();
      uint16_t want[3], got[3];
      for (int c = 0; c < 3; ++c)
        want[c] = P.Samples[i + (P.Channels() == 3 ? c : 0)];
      switch (B->GetPixelFormat()) {
      case ie1g:
        got[0] = got[1] = got[2] = B->GetPixels_ie1g(x, y) ? 0 : 1; // PBM: 1 is black
        break;
      case ie8g:
        got[0] = got[1] = got[2] = B->GetPixels_ie8(x, y);
        break;
      case ie16g:
        got[0] = got[1] = got[2] = B->GetPixels_ie16g(x, y);
        break;
      case ie24RGB: {
        TRGB c = B->GetPixels_ie24RGB(x, y);
        got[0] = c.r, got[1] = c.g, got[2] = c.b;
        if (P.Max > 255)
          for (uint16_t& w : want)
            w >>= 8;
        break;
      }
      case ie48RGB: {
        TRGB48 c = B->GetPixels_ie48RGB(x, y);
        got[0] = c.r, got[1] = c.g, got[2] = c.b;
        break;
      }
      default:
        return ::testing::AssertionFailure() << "pixel format " << int(B->GetPixelFormat());
      }
      for (int c = 0; c < 3; ++c)
        if (got[c] != want[c])
          return ::testing::AssertionFailure()
                 << "pixel " << x << "," << y << " channel " << c << ": " << got[c] << " against " << want[c];
    }
  return ::testing::AssertionSuccess();
}

struct TCase
{
  const char* Name;
  std::vector<std::string> Options;
  bool Native;     // NativePixelFormat
  int PplLoss = 0; // pixels the backend wastes at the end of each row
};

class TwainSane : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!TestProgramOnPath("scanimage")) GTEST_SKIP() << "scanimage is not installed";
  }
  TSaneConfig Config;
};

} // namespace

TEST_F(TwainSane, EveryMechanismGivesScanimagesPixels)
{
  // The resolution goes through the negotiation (the test backend reads its configured one as a
  // raw fixed-point word).
  const std::vector<std::string> page = {"br_x 20.0", "br_y 15.0"};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), page.begin(), page.end());
    return extra;
  };
  const TCase cases[] = {
      {"gray8 pattern", with({"mode Gray", "depth 8", "test-picture \"Color pattern\""}), false},
      {"gray8 native", with({"mode Gray", "depth 8", "test-picture \"Color pattern\""}), true},
      {"gray16 native", with({"mode Gray", "depth 16", "test-picture \"Color pattern\""}), true},
      {"gray16 high bytes", with({"mode Gray", "depth 16", "test-picture Grid"}), false},
      {"gray1 grid", with({"mode Gray", "depth 1", "test-picture Grid"}), false},
      {"color8 pattern", with({"mode Color", "depth 8", "test-picture \"Color pattern\""}), false},
      {"color16 native", with({"mode Color", "depth 16", "test-picture \"Color pattern\""}), true},
      {"color16 high bytes", with({"mode Color", "depth 16", "test-picture \"Color pattern\""}), false},
      {"three-pass", with({"mode Color", "depth 8", "three-pass true", "test-picture \"Color pattern\""}),
       false},
      {"three-pass BGR",
       with({"mode Color", "depth 8", "three-pass true", "three-pass-order BGR",
             "test-picture \"Color pattern\""}),
       false},
      {"hand scanner", with({"mode Color", "depth 8", "hand-scanner true", "test-picture \"Color pattern\""}),
       false},
      {"read limit 1",
       with({"mode Color", "depth 8", "read-limit true", "read-limit-size 1", "test-picture Grid"}), false},
      {"read limit 7",
       with({"mode Gray", "depth 16", "read-limit true", "read-limit-size 7", "test-picture Grid"}), true},
      {"read limit 65536", with({"mode Color", "depth 8", "read-limit true", "read-limit-size 65536"}),
       false},
      {"invert endianess",
       with({"mode Gray", "depth 16", "invert-endianess true", "test-picture \"Color pattern\""}), true},
      {"ppl loss", with({"mode Color", "depth 8", "ppl-loss 7", "test-picture \"Color pattern\""}), false, 7},
  };
  for (const TCase& c : cases) {
    Config.Options(c.Options);
    const std::vector<TPnm> want = ScanimagePages(Config, "--resolution 50");
    ASSERT_EQ(want.size(), 1u) << c.Name;
    TPnm page = want[0];
    // scanimage writes the wasted pixels too, under a header that counts only the others: its
    // rows are (Width + loss) pixels apart.
    for (size_t i = 0; c.PplLoss != 0 && i < page.Samples.size(); ++i) {
      const size_t x = i / 3 % page.Width, y = i / 3 / page.Width;
      page.Samples[i] = uint8_t(page.Raw.at((y * (page.Width + c.PplLoss) + x) * 3 + i % 3));
    }
    for (TMech m : {mNative, mMemory, mFile}) {
      SCOPED_TRACE(std::string(c.Name) + " mechanism " + std::to_string(m));
      TVavevOdIO io(nullptr);
      io.SetNativePixelFormat(c.Native);
      io.TWainParams()->ShowSourceDialog = false;
      SetMechanism(io.TWainParams(), m);
      io.TWainParams()->Capabilities().XResolution.SetCurrentValue(50);
      ASSERT_TRUE(io.Acquire(ieaTWain)) << io.LastErrorText();
      // Native and file transfers carry 8-bit samples, so deep images come through memory only.
      TPnm expect = page;
      if (m != mMemory && expect.Max > 255) {
        for (uint16_t& s : expect.Samples)
          s >>= 8;
        expect.Max = 255;
      }
      EXPECT_TRUE(SamePixels(io.IEBitmap(), expect));
      EXPECT_EQ(io.Params()->WIDTH, want[0].Width);
      EXPECT_EQ(io.Params()->DPIX, 50);
    }
  }
}

// A page large enough that its pages are faulted in ahead of the copies on a thread of their
// own: every pixel still arrives, in the caller's bitmap.
TEST_F(TwainSane, LargePageArrivesWhole)
{
  Config.Options({"mode Color", "depth 8", "br_x 200.0", "br_y 200.0", "test-picture \"Color pattern\""});
  const std::vector<TPnm> want = ScanimagePages(Config, "--resolution 320");
  ASSERT_EQ(want.size(), 1u);
  ASSERT_GT(size_t(want[0].Width) * want[0].Height * 3, size_t(16) << 20);
  TVavevOdIO io(nullptr);
  io.TWainParams()->ShowSourceDialog = false;
  SetMechanism(io.TWainParams(), mMemory);
  io.TWainParams()->Capabilities().XResolution.SetCurrentValue(320);
  ASSERT_TRUE(io.Acquire(ieaTWain)) << io.LastErrorText();
  TIEBitmap* b = io.IEBitmap();
  ASSERT_EQ(b->GetWidth(), want[0].Width);
  ASSERT_EQ(b->GetHeight(), want[0].Height);
  // Row by row against the PNM (the pixel-wise comparison is slow for 5 megapixels).
  bool same = true;
  for (int y = 0; y < b->GetHeight() && same; ++y) {
    const auto* row = static_cast<const uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < b->GetWidth() && same; ++x) {
      const size_t i = (size_t(y) * want[0].Width + x) * 3;
      same = row[x * 3 + 2] == want[0].Samples[i] && row[x * 3 + 1] == want[0].Samples[i + 1] &&
             row[x * 3] == want[0].Samples[i + 2];
      EXPECT_TRUE(same) << "pixel " << x << "," << y;
    }
  }
}

TEST_F(TwainSane, FeederGivesTheBatchPages)
{
  Config.Options(
      {"mode Color", "depth 8", "resolution 25", "br_x 10.0", "br_y 8.0", "test-picture \"Color pattern\""});
  const std::vector<TPnm> want = ScanimagePages(Config, "--batch --source \"Automatic Document Feeder\"");
  ASSERT_EQ(want.size(), 10u);
  TIETWainParams params(nullptr, true);
  params.ShowSourceDialog = false;
  TIOParamsVals io(nullptr);
  std::vector<std::unique_ptr<TIEBitmap>> pages;
  auto page = [&](TIEBitmap* B, TIOParamsVals*& P) {
    pages.push_back(std::make_unique<TIEBitmap>());
    pages.back()->Assign(B);
    P = &io;
  };
  ASSERT_TRUE(IETW_Acquire(nullptr, true, page, &params, nullptr, nullptr, params.Shared(), 0, false));
  ASSERT_EQ(pages.size(), 10u);
  for (size_t i = 0; i < pages.size(); ++i)
    EXPECT_TRUE(SamePixels(pages[i].get(), want[i])) << "page " << i;
  EXPECT_EQ(io.WIDTH, want[0].Width);
}

TEST_F(TwainSane, FailingDeviceLeavesTheImageAndSaysWhy)
{
  struct
  {
    const char* Status;
    const char* Text;
  } const cases[] = {
      {"SANE_STATUS_JAMMED", "Transfer failed because of a feeder error"},
      {"SANE_STATUS_IO_ERROR",
       "General failure. Unload Source immediately. The scanner reported: Error during device I/O."},
      {"SANE_STATUS_CANCELLED", "The transfer was cancelled"},
  };
  for (const auto& c : cases) {
    for (TMech m : {mNative, mMemory, mFile}) {
      SCOPED_TRACE(std::string(c.Status) + " mechanism " + std::to_string(m));
      Config.Options({"mode Gray", "depth 1", "resolution 25", "br_x 10.0", "br_y 8.0",
                      std::string("read-status-code \"") + c.Status + "\""});
      TVavevOdIO io(nullptr);
      io.TWainParams()->ShowSourceDialog = false;
      SetMechanism(io.TWainParams(), m);
      // A 1-bit image of the caller's, which a failed scan must not touch (nor invert).
      io.IEBitmap()->Allocate(9, 3, ie1g);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x)
          io.IEBitmap()->SetPixels_ie1g(x, y, false);
      io.IEBitmap()->SetPixels_ie1g(2, 1, true);
      EXPECT_FALSE(io.Acquire(ieaTWain));
      EXPECT_EQ(io.LastErrorText(), c.Text);
      ASSERT_EQ(io.IEBitmap()->GetWidth(), 9);
      ASSERT_EQ(io.IEBitmap()->GetPixelFormat(), ie1g);
      EXPECT_TRUE(io.IEBitmap()->GetPixels_ie1g(2, 1));
      EXPECT_FALSE(io.IEBitmap()->GetPixels_ie1g(3, 1));
      // The same device through WIA: no page, the image as it was.
      if (m == mNative) {
        EXPECT_FALSE(io.Acquire(ieaWIA));
        EXPECT_EQ(io.IEBitmap()->GetWidth(), 9);
        EXPECT_TRUE(io.IEBitmap()->GetPixels_ie1g(2, 1));
      }
    }
  }
}

// Settings the source refuses are passed over; the scan that follows succeeds and reports no
// condition, in every mechanism and also when run after a failed one.
TEST_F(TwainSane, ASuccessfulScanReportsNoRefusedSetting)
{
  Config.Options({"mode Gray", "depth 8", "resolution 25", "br_x 10.0", "br_y 8.0"});
  for (TMech m : {mNative, mMemory, mFile}) {
    SCOPED_TRACE(m);
    TVavevOdIO io(nullptr);
    io.TWainParams()->ShowSourceDialog = false;
    SetMechanism(io.TWainParams(), m);
    TIETWSourceCaps& caps = io.TWainParams()->Capabilities();
    caps.AutoDeskew = caps.AutoRotate = true; // the test backend has neither
    caps.DuplexEnabled = true;
    caps.Contrast.SetCurrentValue(10); // nor a contrast option
    ASSERT_TRUE(io.Acquire(ieaTWain));
    EXPECT_EQ(io.LastError(), 0);
    EXPECT_EQ(io.LastErrorText(), "");
    EXPECT_EQ(io.TWainParams()->LastError, 0);
    EXPECT_EQ(io.TWainParams()->LastErrorText, "");
    EXPECT_GT(io.IEBitmap()->GetWidth(), 0);
    // Reading the source's capabilities after it (the test backend lacks most) is no failure.
    io.TWainParams()->GetXResolution();
    EXPECT_EQ(io.TWainParams()->LastError, 0);
    EXPECT_EQ(io.TWainParams()->LastErrorText, "");
  }
}

// The source's own dialog: what the user sets there is scanned; Cancel scans nothing.
TEST_F(TwainSane, SourceDialogSettingsAndCancel)
{
  EnsureApplication();
  Config.Options({"mode Color", "depth 8", "resolution_min 1.0", "br_x 10.0", "br_y 8.0",
                  "test-picture \"Color pattern\""});
  for (bool scan : {true, false}) {
    SCOPED_TRACE(scan ? "scan" : "cancel");
    TVavevOdIO io(nullptr);
    io.TWainParams()->ShowSourceDialog = true;
    io.TWainParams()->Capabilities().XResolution.SetCurrentValue(50);
    io.IEBitmap()->Allocate(3, 3, ie24RGB);
    int shown = 0;
    bool typable = false;
    TTimer press(nullptr);
    IETWSourceDialogShown = [&](TIETWSourceDialogForm* D) {
      ++shown;
      // A setting's list offers its values only (a typed value was dropped without a word).
      for (TWinControl* e : D->Editors)
        if (dynamic_cast<TComboBox*>(e))
          typable = typable || e->Widget()->findChild<QComboBox*>()->isEditable();
      for (size_t i = 0; i < D->Options().size(); ++i)
        if (D->Options()[i].Name == "mode")
          if (auto* combo = dynamic_cast<TComboBox*>(D->Editors[i]))
            for (int k = 0; k < combo->Items()->Count(); ++k)
              if (combo->Items()->Strings(k) == "Gray") combo->SetItemIndex(k);
      press.SetInterval(1);
      press.OnTimer = [&, D](TObject*) {
        press.SetEnabled(false);
        (scan ? D->ScanButton : D->CancelButton)->Click();
      };
      press.SetEnabled(true);
    };
    const bool ok = io.Acquire(ieaTWain);
    IETWSourceDialogShown = nullptr;
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(typable);
    EXPECT_EQ(ok, scan);
    if (!scan) {
      EXPECT_EQ(io.LastErrorText(), "");
      EXPECT_EQ(io.IEBitmap()->GetWidth(), 3);
      continue;
    }
    // Gray was chosen: every pixel of the colour pattern came out gray.
    TIEBitmap* b = io.IEBitmap();
    ASSERT_GT(b->GetWidth(), 3);
    bool gray = true;
    for (int y = 0; y < b->GetHeight(); ++y)
      for (int x = 0; x < b->GetWidth(); ++x) {
        const TRGB c = b->GetPixels_ie24RGB(x, y);
        gray = gray && c.r == c.g && c.g == c.b;
      }
    EXPECT_TRUE(gray);
  }
}

// The source manager's choice: the chosen source is selected; Cancel keeps the selection.
TEST_F(TwainSane, SelectAcquireSourceChoosesByName)
{
  EnsureApplication();
  Config.Options({"mode Gray", "depth 8"});
  TVavevOdIO io(nullptr);
  for (int answer : {1, -1}) {
    TTimer press(nullptr);
    std::vector<std::string> names;
    bool typable = false; // a name typed in matches no source
    IETWSourceChooserShown = [&](TIETWSourceChooserForm* D) {
      for (int k = 0; k < D->List->Items()->Count(); ++k)
        names.push_back(D->List->Items()->Strings(k));
      typable = typable || D->List->Widget()->findChild<QComboBox*>()->isEditable();
      AnswerSourceChooser(press, D, answer);
    };
    EXPECT_EQ(io.SelectAcquireSource(ieaTWain), answer >= 0);
    IETWSourceChooserShown = nullptr;
    // Two test devices of one name: the second is told apart within 33 characters.
    EXPECT_EQ(names, (std::vector<std::string>{"Noname frontend-tester", "Noname frontend-tester #2"}));
    EXPECT_EQ(io.TWainParams()->SelectedSource(), 1);
    EXPECT_FALSE(typable);
  }
}

// A resolution or a frame outside what the device can do is refused as a source refuses it
// (the setting fails, the page is scanned with the device's own), never clamped into a 1 x 1
// page at 1 dpi or a frame turned round.
TEST_F(TwainSane, SettingsOutsideTheDevicesRangeAreRefused)
{
  Config.Options({"mode Gray", "depth 8", "resolution 50", "br_x 20.0", "br_y 15.0"});
  const std::vector<TPnm> want = ScanimagePages(Config, "");
  ASSERT_EQ(want.size(), 1u);
  ASSERT_GT(want[0].Width, 10);
  for (double dpi : {-5.0, 0.0, double(NAN), 100000.0}) {
    SCOPED_TRACE(dpi);
    TVavevOdIO io(nullptr);
    io.TWainParams()->ShowSourceDialog = false;
    io.TWainParams()->Capabilities().XResolution.SetCurrentValue(dpi);
    ASSERT_TRUE(io.Acquire(ieaTWain)) << io.LastErrorText();
    EXPECT_EQ(io.IEBitmap()->GetWidth(), want[0].Width);
    EXPECT_EQ(io.IEBitmap()->GetHeight(), want[0].Height);
    EXPECT_EQ(io.Params()->DPIX, 50);
  }
  // Inches: the wrong way round, empty, off the bed; and a frame of the right shape with an edge
  // that is no number, on each side.
  std::vector<std::array<double, 4>> frames = {
      {0.5, 0.1, 0.2, 0.4}, {0.1, 0.4, 0.5, 0.1}, {0.2, 0.2, 0.2, 0.5}, {0, 0, 20, 0.5}};
  for (int side = 0; side < 4; ++side)
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
      std::array<double, 4> f = {0.1, 0.1, 0.5, 0.4};
      f[size_t(side)] = bad;
      frames.push_back(f);
    }
  for (const auto& f : frames) {
    SCOPED_TRACE(std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + " " +
                 std::to_string(f[3]));
    TVavevOdIO io(nullptr);
    io.TWainParams()->ShowSourceDialog = false;
    TIETWSourceCaps& caps = io.TWainParams()->Capabilities();
    caps.AcquireFrameEnabled = true;
    std::copy(f.begin(), f.end(), caps.AcquireFrame);
    ASSERT_TRUE(io.Acquire(ieaTWain)) << io.LastErrorText();
    EXPECT_TRUE(SamePixels(io.IEBitmap(), want[0]));
  }
}

// A native or file transfer is one call, yet the caller hears of the rows as they come, and a
// cancel from the progress ends it with the image as it was.
TEST_F(TwainSane, NativeAndFileTransfersReportProgressAsRowsCome)
{
  Config.Options({"mode Color", "depth 8", "resolution 50", "br_x 20.0", "br_y 100.0"});
  for (TMech m : {mNative, mFile}) {
    for (bool cancel : {false, true}) {
      if (cancel && m != mNative) continue; // one cancel is enough
      SCOPED_TRACE(std::to_string(m) + (cancel ? " cancel" : ""));
      TVavevOdIO io(nullptr);
      io.TWainParams()->ShowSourceDialog = false;
      SetMechanism(io.TWainParams(), m);
      io.IEBitmap()->Allocate(3, 3, ie24RGB);
      std::vector<int32_t> seen;
      io.OnProgress = [&](TObject*, int32_t Percent) {
        seen.push_back(Percent);
        if (cancel) io.Aborting = true;
      };
      EXPECT_EQ(io.Acquire(ieaTWain), !cancel);
      ASSERT_FALSE(seen.empty());
      if (cancel) {
        EXPECT_EQ(io.IEBitmap()->GetWidth(), 3);
        EXPECT_LT(seen.front(), 100);
        continue;
      }
      std::set<int32_t> between;
      for (int32_t p : seen)
        if (p > 0 && p < 100) between.insert(p);
      EXPECT_GE(between.size(), 2u);
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      EXPECT_GT(io.IEBitmap()->GetHeight(), 100);
    }
  }
}

// A slow page (the backend pauses 200 ms after each 64 KiB it hands over: some 3 s a page) is
// reported as its lines come, on every route: the first report of rows arrives long before the
// page's end, and a cancel there stops the scan long before the page is done. Times are compared
// with the whole page's scan in the same run, never with fixed seconds.
TEST_F(TwainSane, SlowPagesReportAsTheirLinesCome)
{
  Config.Options({"mode Color", "depth 8", "resolution 75", "br_x 200.0", "br_y 200.0", "read-delay true",
                  "read-delay-duration 200000"});
  const struct
  {
    const char* Name;
    bool Wia;
    TMech Mech;
  } routes[] = {
      {"native", false, mNative}, {"memory", false, mMemory}, {"file", false, mFile}, {"wia", true, mNative}};
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point T) { return std::chrono::duration<double>(Clock::now() - T).count(); };
  for (const auto& r : routes) {
    double whole = 0;
    for (bool cancel : {false, true}) {
      SCOPED_TRACE(std::string(r.Name) + (cancel ? " cancel" : ""));
      TVavevOdIO io(nullptr);
      io.TWainParams()->ShowSourceDialog = false;
      SetMechanism(io.TWainParams(), r.Mech);
      if (r.Wia) {
        ASSERT_TRUE(io.GetWIAParams()->ConnectTo(0));
      }
      io.IEBitmap()->Allocate(3, 3, ie24RGB);
      double firstRows = -1;
      const Clock::time_point start = Clock::now();
      io.OnProgress = [&](TObject*, int32_t Percent) {
        if (Percent <= 0 || Percent >= 100 || firstRows >= 0) return;
        firstRows = since(start);
        if (cancel) io.Aborting = true;
      };
      EXPECT_EQ(io.Acquire(r.Wia ? ieaWIA : ieaTWain), !cancel) << io.LastErrorText();
      const double took = since(start);
      ASSERT_GE(firstRows, 0) << "no report of rows before the page's end";
      if (!cancel) {
        whole = took;
        EXPECT_EQ(io.IEBitmap()->GetHeight(), 590);
        EXPECT_LT(firstRows, whole / 2);
        continue;
      }
      EXPECT_LT(took, whole / 2);
      EXPECT_EQ(io.IEBitmap()->GetWidth(), 3);
    }
  }
}

// A cancel from the progress in the middle of a page, on every route: the acquisition says the
// transfer was cancelled, as WIA's does, reports nothing after the cancel (no 100 % for a page
// that never came) and leaves the image as it was.
TEST_F(TwainSane, ACancelSaysSoAndReportsNothingAfterIt)
{
  Config.Options({"mode Color", "depth 8", "resolution 75", "br_x 200.0", "br_y 200.0", "read-delay true",
                  "read-delay-duration 20000"});
  const struct
  {
    const char* Name;
    bool Wia;
    TMech Mech;
  } routes[] = {
      {"native", false, mNative}, {"memory", false, mMemory}, {"file", false, mFile}, {"wia", true, mNative}};
  for (const auto& r : routes) {
    SCOPED_TRACE(r.Name);
    TVavevOdIO io(nullptr);
    io.TWainParams()->ShowSourceDialog = false;
    SetMechanism(io.TWainParams(), r.Mech);
    if (r.Wia) {
      ASSERT_TRUE(io.GetWIAParams()->ConnectTo(0));
    }
    io.IEBitmap()->Allocate(3, 3, ie24RGB);
    bool cancelled = false;
    std::vector<int32_t> after;
    io.OnProgress = [&](TObject*, int32_t Percent) {
      if (cancelled) {
        after.push_back(Percent);
      } else if (Percent > 0 && Percent < 100) {
        io.Aborting = true;
        cancelled = true;
      }
    };
    EXPECT_FALSE(io.Acquire(r.Wia ? ieaWIA : ieaTWain));
    ASSERT_TRUE(cancelled) << "no report of rows before the page's end";
    EXPECT_EQ(after, std::vector<int32_t>{});
    EXPECT_EQ(io.LastErrorText(), "The transfer was cancelled");
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 3);
  }
}

// The device's own resolution may lie outside the range it offers (the test backend's default
// is 0.00076 dpi against 1..1200): the source shows the nearest allowed one and scans at it, on
// every route, as a WIA item does (200 x 100 mm at 1 dpi: 7 x 3 pixels).
TEST_F(TwainSane, ADevicesOwnValueOutsideItsRangeShowsAndScansAsTheNearest)
{
  Config.Options({"mode Gray", "depth 8", "br_x 200.0", "br_y 100.0"});
  {
    TVavevOdIO io(nullptr);
    EXPECT_EQ(io.TWainParams()->GetXResolution().CurrentValue(), 1);
  }
  for (TMech m : {mNative, mMemory, mFile}) {
    SCOPED_TRACE(m);
    TVavevOdIO io(nullptr);
    io.TWainParams()->ShowSourceDialog = false;
    SetMechanism(io.TWainParams(), m);
    ASSERT_TRUE(io.Acquire(ieaTWain)) << io.LastErrorText();
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 7);
    EXPECT_EQ(io.IEBitmap()->GetHeight(), 3);
    EXPECT_EQ(io.Params()->DPIX, 1);
    EXPECT_EQ(io.Params()->DPIY, 1);
  }
}

// A page larger than one scan may hold fails at once (before any mechanism) with a text that
// says what to do. The page is stopped right after its start, with the backend's thread blocked
// on its full pipe: the cancel must not wake that thread before it is cancelled (the next test
// then hung in gettext, and the program at its exit).
TEST_F(TwainSane, FailuresSayWhatToDo)
{
  Config.Options({"mode Color", "depth 8", "geometry_max 20000.0", "br_x 20.0", "br_y 20000.0"});
  TVavevOdIO io(nullptr);
  io.TWainParams()->ShowSourceDialog = false;
  io.TWainParams()->Capabilities().XResolution.SetCurrentValue(1200);
  EXPECT_FALSE(io.Acquire(ieaTWain));
  EXPECT_EQ(io.LastErrorText().rfind("Not enough memory to complete operation. The page of ", 0), 0u)
      << io.LastErrorText();
  EXPECT_NE(io.LastErrorText().find("lower the resolution or the scan area"), std::string::npos);
}

// The source's dialog names each number's unit, and a backend's own value outside its range
// (the test backend's default resolution is the raw fixed-point word 50: 0.00076 dpi) is shown,
// and then scanned, as the nearest allowed one. A typed number the device cannot take keeps the
// dialog open with a message that says why.
TEST_F(TwainSane, SourceDialogShowsUnitsAndValuesWithinRange)
{
  EnsureApplication();
  Config.Options({"mode Gray", "depth 8", "br_x 20.0", "br_y 15.0"});
  {
    TIEWia wia(nullptr);
    ASSERT_TRUE(wia.ConnectTo(0));
    const std::vector<TIETWDialogOption> settings = wia.GetRoot()->WiaItem->Settings();
    auto resolution = std::find_if(settings.begin(), settings.end(),
                                   [](const TIETWDialogOption& O) { return O.Name == "resolution"; });
    ASSERT_NE(resolution, settings.end());
    EXPECT_EQ(resolution->Value, "1");
    EXPECT_TRUE(resolution->Adjusted);
    EXPECT_EQ(resolution->Unit, "dpi");
  }
  Config.Options({"mode Gray", "depth 8", "resolution 50", "br_x 20.0", "br_y 15.0"});
  TVavevOdIO io(nullptr);
  io.TWainParams()->ShowSourceDialog = true;
  std::map<std::string, std::string> labels, values;
  std::vector<std::string> messages;
  ShowMessageHook = [&](const std::string& Msg) { messages.push_back(Msg); };
  TTimer press(nullptr);
  IETWSourceDialogShown = [&](TIETWSourceDialogForm* D) {
    for (size_t i = 0; i < D->Options().size(); ++i) {
      values[D->Options()[i].Name] = D->Options()[i].Value;
      for (int k = 0; k < D->ComponentCount(); ++k)
        if (auto* l = dynamic_cast<TLabel*>(D->Components(k));
            l && l->Caption().rfind(D->Options()[i].Title + " (", 0) == 0)
          labels[D->Options()[i].Name] = l->Caption();
    }
    press.SetInterval(1);
    press.OnTimer = [&, D](TObject*) {
      press.SetEnabled(false);
      for (size_t i = 0; i < D->Options().size(); ++i)
        if (D->Options()[i].Name == "resolution")
          if (auto* edit = dynamic_cast<TEdit*>(D->Editors[i]))
            for (const char* typed : {"-5", "fifty", "100000", "60"}) {
              edit->SetText(typed);
              D->ScanButton->Click();
            }
    };
    press.SetEnabled(true);
  };
  const bool ok = io.Acquire(ieaTWain);
  IETWSourceDialogShown = nullptr;
  ShowMessageHook = nullptr;
  ASSERT_TRUE(ok) << io.LastErrorText();
  EXPECT_EQ(labels["tl-x"], "Top-left x (0..200 mm)");
  EXPECT_EQ(labels["resolution"], "Scan resolution (1..1200 dpi)");
  EXPECT_EQ(values["resolution"], "50");
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Scan resolution: -5 is not between 1 and 1200 dpi.",
                          "Scan resolution: \"fifty\" is not a number between 1 and 1200 dpi.",
                          "Scan resolution: 100000 is not between 1 and 1200 dpi.",
                      }));
  EXPECT_EQ(io.Params()->DPIX, 60);
}

// Numbers of the source's settings are C notation under any locale. Under a comma locale a
// setting "150.5" stays 150.5 mm (C's strtod read 150), and the dialog shows "215.9" in its
// range, not "215,9", and takes a typed "100.5" (it said that was no number).
TEST_F(TwainSane, SettingsNumbersAreTheSameUnderAnyLocale)
{
  EnsureApplication();
  Config.Options({"geometry_quant 0.0", "mode Gray", "depth 8", "br_x 200.0", "br_y 100.0"});
  TIEWia wia(nullptr);
  ASSERT_TRUE(wia.ConnectTo(0));
  struct TCommaLocale
  {
    std::string Old = std::setlocale(LC_NUMERIC, nullptr);
    bool Ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    ~TCommaLocale() { std::setlocale(LC_NUMERIC, Old.c_str()); }
  } comma;
  if (!comma.Ok) GTEST_SKIP() << "the de_DE.UTF-8 locale is missing (scripts/deps makes it)";

  IAcqItem* root = wia.GetRoot()->WiaItem.get();
  const std::vector<TIETWDialogOption> before = root->Settings();
  std::vector<TIETWDialogOption> after = before;
  for (TIETWDialogOption& o : after)
    if (o.Name == "br-x") o.Value = "150.5";
  root->ApplySettings(before, after);
  std::string brx;
  for (const TIETWDialogOption& o : root->Settings())
    if (o.Name == "br-x") brx = o.Value;
  EXPECT_EQ(brx, "150.5");

  TIETWDialogOption o;
  o.Name = "br-x";
  o.Title = "Bottom-right x";
  o.Kind = TIETWDialogOption::dkNumber;
  o.IsRange = true;
  o.Max = 215.9;
  o.Unit = "mm";
  o.Value = "215.9";
  std::vector<TIETWDialogOption> options{o};
  std::vector<std::string> messages;
  ShowMessageHook = [&](const std::string& Msg) { messages.push_back(Msg); };
  {
    TIETWSourceDialogForm form("Scanner", options);
    std::string label;
    for (int k = 0; k < form.ComponentCount(); ++k)
      if (auto* l = dynamic_cast<TLabel*>(form.Components(k));
          l && l->Caption().rfind("Bottom-right x", 0) == 0)
        label = l->Caption();
    EXPECT_EQ(label, "Bottom-right x (0..215.9 mm)");
    auto* edit = dynamic_cast<TEdit*>(form.Editors.at(0));
    ASSERT_NE(edit, nullptr);
    edit->SetText("100.5");
    form.ScanButton->Click();
    EXPECT_EQ(form.ModalResult(), mrOk);
  }
  ShowMessageHook = nullptr;
  EXPECT_EQ(messages, std::vector<std::string>{});
}

// A signal the application catches (its handler without SA_RESTART) while pages are read goes to
// the application's own threads: each page arrives whole and as scanimage's, three-pass too.
// (Caught by the backend's thread, it broke the write into the pipe: the page failed, came
// wrong, or its next read waited for good.)
TEST_F(TwainSane, CaughtSignalsLeaveThePagesWhole)
{
  struct sigaction caught
  {
  }, old{};
  caught.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGUSR1, &caught, &old), 0);
  for (bool threePass : {false, true}) {
    Config.Options({"mode Color", "depth 8", "resolution 100", "br_x 200.0", "br_y 150.0",
                    std::string("three-pass ") + (threePass ? "true" : "false"),
                    "test-picture \"Color pattern\""});
    const std::vector<TPnm> want = ScanimagePages(Config, "");
    ASSERT_EQ(want.size(), 1u);
    for (TMech m : {mNative, mMemory}) {
      SCOPED_TRACE(std::string(threePass ? "three-pass " : "") + "mechanism " + std::to_string(m));
      TVavevOdIO io(nullptr);
      io.TWainParams()->ShowSourceDialog = false;
      SetMechanism(io.TWainParams(), m);
      std::atomic<bool> stop{false};
      std::atomic<int> sent{0};
      std::thread sender([&] {
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &own, nullptr);
        while (!stop) {
          kill(getpid(), SIGUSR1);
          ++sent;
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
      });
      while (sent < 10)
        std::this_thread::yield();
      const bool ok = io.Acquire(ieaTWain);
      stop = true;
      sender.join();
      ASSERT_TRUE(ok) << io.LastErrorText();
      EXPECT_TRUE(SamePixels(io.IEBitmap(), want[0]));
    }
  }
  sigaction(SIGUSR1, &old, nullptr);
}

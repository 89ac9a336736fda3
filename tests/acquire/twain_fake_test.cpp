// TWAIN sessions against a scripted source: the order of the negotiation, the choice of the
// transfer mechanism, strip assembly and what a misbehaving source cannot do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fake_dsm.h"
#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/ietwainparams.h"
#include "imaging/core/iebitmap.h"
#include "imaging/iobase/ieparams.h"

namespace {

// Runs one modal acquisition into B with the source's dialog switched off, so the scripted source
// runs without a user. It passes no page callback, no record and no progress, and its result is
// the acquisition's own.
bool Acquire(TIETWainParams& P, TIEBitmap& B, bool Native = false)
{
  P.ShowSourceDialog = false;
  return IETW_Acquire(&B, false, nullptr, &P, nullptr, nullptr, P.Shared(), 0, Native);
}

// The page's counting bytes, as RGB, against the bitmap's pixels.
bool SameAsPage(TIEBitmap& B, const TFakePage& P)
{
  // Size and format are compared first because the loop indexes the page's rows by the bitmap's
  // coordinates. Anything but ie24RGB counts as a mismatch, so this check suits 24-bit pages
  // alone.
  if (B.GetWidth() != P.Width || B.GetHeight() != P.Height || B.GetPixelFormat() != ie24RGB) return false;
  for (int y = 0; y < P.Height; ++y)
    for (int x = 0; x < P.Width; ++x) {
      const TRGB c = B.GetPixels_ie24RGB(x, y);
      // Rows are RowBytes() apart and pixels three bytes, red first: pixel (2, 1) starts at
      // RowBytes() + 6.
      const uint8_t* s = &P.Rows[size_t(y) * P.RowBytes() + x * 3];
      if (c.r != s[0] || c.g != s[1] || c.b != s[2]) return false;
    }
  return true;
}

} // namespace

TEST(TwainFake, NegotiationSendsTheSettingsInItsOrder)
{
  TFakeDSM dsm;
  dsm.Source.AllCaps();
  dsm.Source.Caps[ICAP_UNITS].Current = 1; // centimetres: must become inches first
  dsm.Source.Pages = {CountingPage(5, 4, 24)};
  TIETWainParams p(nullptr);
  TIETWSourceCaps& c = p.Capabilities();
  c.UndefinedImageSize = true;
  c.Contrast.SetCurrentValue(10);
  c.PixelType.Add(0);
  c.PixelType.Add(2);
  c.PixelType.SetCurrentValue(7); // beyond RGB: sent as RGB
  c.XResolution.SetCurrentValue(150);
  c.AutoFeed = true;
  c.Filter = ietwGreen;
  c.Orientation.SetCurrentValue(1);
  TIEBitmap b;
  ASSERT_TRUE(Acquire(p, b));
  // The whole list is compared, so a set that is missing, added or moved fails the test.
  // YResolution was left unset and must not appear, while the transfer mechanism, the indicators
  // and duplex are sent without being asked for here.
  const std::vector<TW_UINT16> order = {
      ICAP_UNITS,     ICAP_UNITS,     ICAP_PIXELFLAVOR, ICAP_UNDEFINEDIMAGESIZE, ICAP_CONTRAST,
      ICAP_PIXELTYPE, ICAP_PIXELTYPE, ICAP_XRESOLUTION, ICAP_XFERMECH,           CAP_FEEDERENABLED,
      CAP_AUTOFEED,   ICAP_FILTER,    ICAP_ORIENTATION, CAP_INDICATORS,          CAP_DUPLEXENABLED};
  EXPECT_EQ(dsm.Source.SetCaps, order);
  // Items changed: the enumeration first, then the current value alone.
  EXPECT_EQ(dsm.Source.SetConTypes[5], TWON_ENUMERATION);
  // SetConTypes runs parallel to SetCaps: entries 5 and 6, counted from 0, are the two
  // ICAP_PIXELTYPE sets in the order above.
  EXPECT_EQ(dsm.Source.SetConTypes[6], TWON_ONEVALUE);
  EXPECT_EQ(dsm.Source.Caps[ICAP_PIXELTYPE].Current, 2);
  EXPECT_EQ(dsm.Source.Caps[ICAP_FILTER].Current, 1);
  EXPECT_EQ(dsm.Source.UsedTransfer, "memory");
  EXPECT_TRUE(SameAsPage(b, dsm.Source.Pages[0]));
}

// Each case after the first spoils one thing the memory transfer needs. The acquisition must still
// succeed by the native mechanism, with the same pixels.
TEST(TwainFake, BufferedFallsBackToNative)
{
  struct
  {
    const char* Why;
    std::function<void(TFakeSource&)> Setup;
    const char* Used;
  } const cases[] = {
      {"all well", [](TFakeSource&) {}, "memory"},
      {"pixel type refused", [](TFakeSource& s) { s.Caps[ICAP_PIXELTYPE].Settable = false; }, "native"},
      {"no memory mechanism",
       [](TFakeSource& s) {
         // Only native (0) and file (1) are offered; memory would be 2.
         s.Caps[ICAP_XFERMECH].Items = {0, 1};
       },
       "native"},
      {"memory read back as another",
       [](TFakeSource& s) { s.Caps[ICAP_XFERMECH].ReadBack = [](double) { return 0.0; }; }, "native"},
      {"compressed image", [](TFakeSource& s) { s.Compression = 5; }, "native"},
      {"planar image", [](TFakeSource& s) { s.Planar = true; }, "native"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    // A new manager and source for each case, so that one case's spoiled capability cannot reach
    // the next.
    TFakeDSM dsm;
    dsm.Source.AllCaps();
    dsm.Source.Pages = {CountingPage(6, 5, 24)};
    // Runs after AllCaps, so the case's change is made to the filled-in capabilities and is not
    // overwritten by them.
    c.Setup(dsm.Source);
    TIETWainParams p(nullptr);
    // An explicit pixel type gives the source something to refuse in the second case.
    p.Capabilities().PixelType.SetCurrentValue(2);
    TIEBitmap b;
    ASSERT_TRUE(Acquire(p, b));
    EXPECT_EQ(dsm.Source.UsedTransfer, c.Used);
    EXPECT_TRUE(SameAsPage(b, dsm.Source.Pages[0]));
  }
}

TEST(TwainFake, SkipNegotiationSendsOnlyTheFileMechanism)
{
  TFakeDSM dsm;
  dsm.Source.AllCaps();
  dsm.Source.Pages = {CountingPage(4, 4, 24)};
  TIETWainParams p(nullptr);
  p.SimpleTransferMode = true;
  // A setting that normal negotiation would send; its absence from SetCaps below shows that
  // negotiation was skipped.
  p.Capabilities().XResolution.SetCurrentValue(600);
  TIETWSourceCaps caps;
  ASSERT_TRUE(IETW_GetCapabilities(&p, caps, false, 0, p.Shared()));
  // Only the two resolutions are read.
  for (const std::string& t : dsm.Source.Triplets) {
    // The triplet reads group/data/message, and 1/1/1 is a capability get followed by the
    // capability's number. rfind with position 0 tests for the prefix.
    if (t.rfind("1/1/1 ", 0) == 0) {
      EXPECT_TRUE(t == "1/1/1 " + std::to_string(ICAP_XRESOLUTION) ||
                  t == "1/1/1 " + std::to_string(ICAP_YRESOLUTION))
          << t;
    }
  }
  TIEBitmap b;
  // The result is not checked, since this test looks at what was sent and not at the page.
  Acquire(p, b);
  EXPECT_EQ(dsm.Source.SetCaps, std::vector<TW_UINT16>{ICAP_XFERMECH});
  EXPECT_TRUE(p.GetFileTransfer());
}

TEST(TwainFake, UndefinedLengthIsAssembledAfterTheLastStrip)
{
  TFakeDSM dsm;
  dsm.Source.AllCaps();
  dsm.Source.UndefinedLength = true;
  // Nine rows in strips of two make five strips, the last holding a single row, so the height is
  // known only when the transfer ends.
  dsm.Source.RowsPerStrip = 2;
  dsm.Source.Pages = {CountingPage(7, 9, 24)};
  TIETWainParams p(nullptr);
  TIEBitmap b;
  TIOParamsVals io(nullptr);
  ASSERT_TRUE(IETW_Acquire(&b, false, nullptr, &p, &io, nullptr, p.Shared(), 0, false));
  EXPECT_TRUE(SameAsPage(b, dsm.Source.Pages[0]));
  // The record must carry the height counted from the strips.
  EXPECT_EQ(io.HEIGHT, 9);
}

TEST(TwainFake, EachPageFillsItsBitmapFromTheTop)
{
  TFakeDSM dsm;
  dsm.Source.AllCaps();
  dsm.Source.YBase = 100; // the source counts rows across the batch
  dsm.Source.Pages = {CountingPage(5, 7, 24), CountingPage(5, 7, 24), CountingPage(3, 2, 24)};
  // Pages 0 and 1 have the same size, so this byte marks the second one: handing over the first
  // page's pixels again would not match.
  dsm.Source.Pages[1].Rows[0] = 0xEE;
  TIETWainParams p(nullptr);
  p.ShowSourceDialog = false;
  // Its length doubles as the index of the page expected next, because the comparison runs before
  // push_back adds its result.
  std::vector<bool> same;
  ASSERT_TRUE(IETW_Acquire(
      nullptr, true,
      [&](TIEBitmap* B, TIOParamsVals*&) { same.push_back(SameAsPage(*B, dsm.Source.Pages[same.size()])); },
      &p, nullptr, nullptr, p.Shared(), 0, false));
  EXPECT_EQ(same, (std::vector<bool>{true, true, true}));
}

TEST(TwainFake, AFailingPageEndsTheBatchAndIsNoPage)
{
  TFakeDSM dsm;
  dsm.Source.AllCaps();
  // Condition 0 is TWAIN's code for success. A transfer that fails while the source reports it
  // must still end as an operation error, as checked below.
  dsm.Source.Condition = 0;
  // Counted from 0: the first strip arrives and the second call fails, which gives the two calls
  // expected below.
  dsm.Source.FailMemXferAt = 1;
  dsm.Source.Pages = {CountingPage(5, 9, 24), CountingPage(5, 9, 24)};
  TIETWainParams p(nullptr);
  p.ShowSourceDialog = false;
  int pages = 0;
  EXPECT_FALSE(IETW_Acquire(
      nullptr, true, [&](TIEBitmap*, TIOParamsVals*&) { ++pages; }, &p, nullptr, nullptr, p.Shared(), 0,
      false));
  // The strip that did arrive is not handed over as a page, and the second page is never started.
  EXPECT_EQ(pages, 0);
  EXPECT_EQ(dsm.Source.MemXferCalls, 2); // one good strip, one failure, no retry
  EXPECT_EQ(p.LastError, TWCC_OPERATIONERROR);
  EXPECT_EQ(p.LastErrorText, IETW_ConditionText(TWCC_OPERATIONERROR));
}

TEST(TwainFake, SecondAcquisitionReusesTheManagerAndNothingLeaks)
{
  TFakeDSM dsm;
  dsm.Source.AllCaps();
  dsm.Source.Pages = {CountingPage(2, 2, 24)};
  {
    // The inner scope matters: the manager stays loaded between acquisitions and is released when
    // the parameters are destroyed, so the count is 1 inside and 0 after.
    TIETWainParams p(nullptr);
    TIEBitmap b;
    ASSERT_TRUE(Acquire(p, b));
    // Rewinds the source to its single page, which the first acquisition has used up.
    dsm.Source.Page = 0;
    dsm.Source.Row = 0;
    ASSERT_TRUE(Acquire(p, b));
    EXPECT_EQ(IEDSMLoadCount(), 1);
  }
  EXPECT_EQ(IEDSMLoadCount(), 0);
}

TEST(TwainFake, NoManagerMeansFalseAndNothingKept)
{
  // The replacement outlives this test's objects, so the last line has to undo it or later tests
  // would find no manager.
  IEDSMReplace(true, nullptr);
  TIETWainParams p(nullptr);
  TIEBitmap b;
  // A recognisable image of the caller's: its width must still be 3 after the failed acquisition.
  b.Allocate(3, 3, ie24RGB);
  EXPECT_FALSE(Acquire(p, b));
  EXPECT_EQ(p.Shared()->DSMModule, nullptr);
  EXPECT_EQ(b.GetWidth(), 3);
  IEDSMReplace(false, nullptr);
}

// One strip into a bitmap, by bits per pixel and target format; and strips that do not fit.
TEST(TwainCopyBuffer, EveryDepthIntoEveryFormat)
{
  struct
  {
    int Bits;
    TIEPixelFormat Format;
    std::vector<uint8_t> Row; // two pixels
    // The strip is placed at offset (1, 1), so its two pixels are read back at x = 1 and x = 2 of
    // row 1.
    std::function<bool(TIEBitmap&)> Check;
  } const cases[] = {
      {1, ie1g, {0x80}, [](TIEBitmap& b) { return b.GetPixels_ie1g(1, 1) && !b.GetPixels_ie1g(2, 1); }},
      {8,
       ie8g,
       {10, 20},
       [](TIEBitmap& b) { return b.GetPixels_ie8(1, 1) == 10 && b.GetPixels_ie8(2, 1) == 20; }},
      {8,
       ie24RGB,
       {10, 20},
       [](TIEBitmap& b) {
         // One gray byte fills all three channels.
         return b.GetPixels_ie24RGB(2, 1) == TRGB{20, 20, 20};
       }},
      {16, ie16g, {0x34, 0x12, 0x78, 0x56}, [](TIEBitmap& b) { return b.GetPixels_ie16g(2, 1) == 0x5678; }},
      {16,
       ie24RGB,
       {0x34, 0x12, 0x78, 0x56},
       [](TIEBitmap& b) {
         // Samples are little-endian: 0x34, 0x12 is 0x1234, and the 8-bit target keeps the high
         // byte, 0x12.
         return b.GetPixels_ie24RGB(1, 1) == TRGB{0x12, 0x12, 0x12};
       }},
      {24,
       ie24RGB,
       {1, 2, 3, 4, 5, 6},
       [](TIEBitmap& b) {
         // The second pixel's bytes 4, 5, 6 are red, green and blue; TRGB's initialiser lists them
         // from blue to red.
         return b.GetPixels_ie24RGB(2, 1) == TRGB{6, 5, 4};
       }},
      {48,
       ie48RGB,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       [](TIEBitmap& b) {
         // The second pixel's words start at byte 7: 7, 8 is 0x0807. Unlike TRGB, the initialiser
         // here follows the strip's order.
         return b.GetPixels_ie48RGB(2, 1) == TRGB48{0x0807, 0x0A09, 0x0C0B};
       }},
      {48,
       ie24RGB,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       [](TIEBitmap& b) {
         // The first pixel's words are 0x0201, 0x0403 and 0x0605; their high bytes 2, 4, 6 appear
         // from blue to red.
         return b.GetPixels_ie24RGB(1, 1) == TRGB{6, 4, 2};
       }},
  };
  for (const auto& c : cases) {
    // A number that tells the cases apart in a failure: the depth in hundreds plus the format's
    // enum value.
    SCOPED_TRACE(c.Bits * 100 + c.Format);
    TIEBitmap b;
    b.Allocate(4, 3, c.Format);
    for (int y = 0; y < 3; ++y)
      std::memset(b.GetScanLine(y), 0, static_cast<size_t>(b.GetRowLen()));
    TW_IMAGEINFO info{};
    info.BitsPerPixel = static_cast<TW_INT16>(c.Bits);
    TW_IMAGEMEMXFER s{};
    s.BytesPerRow = static_cast<TW_UINT32>(c.Row.size());
    s.Columns = 2;
    s.Rows = 1;
    s.XOffset = 1;
    s.YOffset = 1;
    s.BytesWritten = s.BytesPerRow;
    ASSERT_TRUE(IETW_CopyBuffer(&b, info, c.Format != ie24RGB, s, c.Row.data(), c.Row.size()));
    EXPECT_TRUE(c.Check(b));
  }
}

TEST(TwainCopyBuffer, StripsThatDoNotFitAreRefused)
{
  TIEBitmap b;
  b.Allocate(4, 3, ie24RGB);
  TW_IMAGEINFO info{};
  info.BitsPerPixel = 24;
  // 64 bytes hold a full 4 x 3 strip of 36, yet not the 90 that one of the cases claims.
  std::vector<uint8_t> data(64, 0xAB);
  auto strip = [](uint32_t Columns, uint32_t Rows, uint32_t X, uint32_t Y, uint32_t PerRow,
                  uint32_t Written) {
    TW_IMAGEMEMXFER s{};
    s.Columns = Columns, s.Rows = Rows, s.XOffset = X, s.YOffset = Y, s.BytesPerRow = PerRow,
    s.BytesWritten = Written;
    return s;
  };
  // The bitmap takes 4 columns and 3 rows of 12 bytes. Among the cases, 1 + 4 columns exceed 4;
  // 0xFFFFFFF0 would be -16 if read as signed; 3 x 12 = 36 bytes exceed the 24 written; and 4
  // pixels need 12 bytes where a row has 5.
  struct
  {
    const char* Why;
    TW_IMAGEMEMXFER Strip;
  } const bad[] = {
      {"columns past the width", strip(4, 1, 1, 0, 12, 12)},
      {"offset far past the width", strip(1, 1, 0xFFFFFFF0u, 0, 3, 3)},
      {"below the last row", strip(4, 1, 0, 3, 12, 12)},
      {"rows past BytesWritten", strip(4, 3, 0, 0, 12, 24)},
      {"rows past the buffer", strip(4, 3, 0, 0, 30, 90)},
      {"row shorter than its columns", strip(4, 1, 0, 0, 5, 12)},
  };
  for (const auto& c : bad)
    EXPECT_FALSE(IETW_CopyBuffer(&b, info, false, c.Strip, data.data(), data.size())) << c.Why;
  // Rows past the bottom are cut, the others copied.
  EXPECT_TRUE(IETW_CopyBuffer(&b, info, false, strip(4, 3, 0, 1, 12, 36), data.data(), data.size()));
  // With offset 1, strip rows 0 and 1 land on bitmap rows 1 and 2 and the third is cut. This pixel
  // is the last one that can be filled.
  EXPECT_EQ(b.GetPixels_ie24RGB(3, 2), (TRGB{0xAB, 0xAB, 0xAB}));
}

TEST(TwainFix32, RoundsHalfAwayAndSplitsArithmetically)
{
  EXPECT_EQ(IETW_FloatToFIX32(1.5).Whole, 1);
  EXPECT_EQ(IETW_FloatToFIX32(1.5).Frac, 0x8000);
  // The whole part is signed and the fraction, in 65536ths, is added to it: -1.5 is -2 + 0x8000 /
  // 65536.
  EXPECT_EQ(IETW_FloatToFIX32(-1.5).Whole, -2);
  EXPECT_EQ(IETW_FloatToFIX32(-1.5).Frac, 0x8000);
  EXPECT_DOUBLE_EQ(IETW_Fix32ToDouble(IETW_FloatToFIX32(-1.5)), -1.5);
  // NaN has no fixed-point form and becomes zero.
  EXPECT_EQ(IETW_FloatToFIX32(std::nan("")).Whole, 0);
}

TEST(TwainConditions, TextsAndUnknownCodes)
{
  EXPECT_EQ(IETW_ConditionText(20), "Transfer failed because of a feeder error");
  EXPECT_EQ(IETW_ConditionText(7), "Unknown Condition 7");
  EXPECT_EQ(IETW_ConditionText(-3), "Unknown Condition -3");
}

// Containers whose counts reach past their block are refused whole; the others are read.
TEST(TwainFake, ContainersAreReadWithinTheirBlock)
{
  // Builds a packed TWAIN enumeration: item type at byte 0, item count at 2, current index at 6,
  // default index at 10 (left zero) and 16-bit items from 14. Count and Current are written as
  // given, so they can disagree with the items.
  auto enumeration = [](uint32_t Count, uint32_t Current, std::vector<uint16_t> Items) {
    std::vector<uint8_t> b(14 + Items.size() * 2);
    const uint16_t type = TWTY_UINT16;
    std::memcpy(&b[0], &type, 2);
    std::memcpy(&b[2], &Count, 4);
    std::memcpy(&b[6], &Current, 4);
    std::memcpy(&b[14], Items.data(), Items.size() * 2);
    return b;
  };
  // Index 2 of {8, 16, 24} gives 24. A million items claimed in an 18-byte block leave nothing,
  // while a bad index of 9 keeps both items and only drops the current value to 0.
  struct
  {
    const char* Why;
    std::vector<uint8_t> Raw;
    TW_UINT16 ConType;
    int32_t Count;
    int32_t Current;
  } const cases[] = {
      {"an honest enumeration", enumeration(3, 2, {8, 16, 24}), TWON_ENUMERATION, 3, 24},
      {"a count past the block", enumeration(1000000, 0, {8, 16}), TWON_ENUMERATION, 0, 0},
      {"a current index past the items", enumeration(2, 9, {8, 16}), TWON_ENUMERATION, 2, 0},
      {"a block shorter than its header", std::vector<uint8_t>(5, 0xFF), TWON_ENUMERATION, 0, 0},
      {"an unknown container", enumeration(1, 0, {8}), 9, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TFakeDSM dsm;
    dsm.Source.AllCaps();
    dsm.Source.Caps[ICAP_BITDEPTH].Raw = c.Raw;
    dsm.Source.Caps[ICAP_BITDEPTH].RawConType = c.ConType;
    TIETWainParams p(nullptr);
    TIETWSourceCaps caps;
    // A refused container leaves its own capability empty; reading the capabilities as a whole
    // still succeeds.
    ASSERT_TRUE(IETW_GetCapabilities(&p, caps, false, 0, p.Shared()));
    EXPECT_EQ(caps.BitDepth.Count(), c.Count);
    EXPECT_EQ(caps.BitDepth.CurrentValue(), c.Current);
  }
}

// Settings outside every range reach the source as values it can hold (clamped or zero), and
// the acquisition still runs.
TEST(TwainFake, OutOfRangeSettingsAreSentAsValuesTheSourceCanHold)
{
  // Besides NaN, the infinities and huge values, these are the first integers outside 32 bits on
  // either side, and 32768, one more than a fixed-point whole part can hold.
  const double reals[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 2147483648.0, -2147483649.0, 32768.0};
  for (double r : reals) {
    SCOPED_TRACE(r);
    TFakeDSM dsm;
    dsm.Source.AllCaps();
    dsm.Source.Pages = {CountingPage(4, 3, 24)};
    TIETWainParams p(nullptr);
    TIETWSourceCaps& c = p.Capabilities();
    c.XResolution.SetCurrentValue(r);
    c.YResolution.SetCurrentValue(r);
    c.Contrast.SetCurrentValue(r);
    c.Brightness.SetCurrentValue(r);
    c.Rotation.SetCurrentValue(r);
    // Only NaN differs from itself, so the NaN run sends INT32_MIN and the others INT32_MAX.
    c.PixelType.SetCurrentValue(r != r ? INT32_MIN : INT32_MAX);
    c.BitDepth.SetCurrentValue(INT32_MIN);
    c.Orientation.SetCurrentValue(-1);
    c.Gamma = r;
    c.AcquireFrameEnabled = true;
    // The frame's sides are 0 to 3; -1 and 4 lie just outside, and the two calls after the loop
    // try the extreme indices.
    for (int side = -1; side <= 4; ++side)
      p.SetAcquireFrame(side, r);
    p.SetAcquireFrame(INT32_MIN, r);
    p.SetAcquireFrame(INT32_MAX, r);
    TIEBitmap b;
    EXPECT_TRUE(Acquire(p, b));
    EXPECT_TRUE(SameAsPage(b, dsm.Source.Pages[0]));
    // Looks at all capabilities the source holds, including those not set here, for a NaN or
    // infinity that got through.
    for (const auto& [cap, value] : dsm.Source.Caps)
      EXPECT_TRUE(std::isfinite(value.Current)) << cap;
  }
}

// Measurements leave the image as it was, the comparison refuses to write over an image it
// reads, and extreme arguments (INT_MIN, INT_MAX, huge angles, NaN) give a clear refusal or a
// sound result: no overflow, no blackened image, no undo step for a refused call.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "imaging/proc/iemedian.h"
#include "imaging/proc/ietone.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "tests/proc/procfixture.h"

namespace {

// Sets up undo in memory before attaching the image, and returns the same component so that a test
// can attach and call in one expression. The tests declare the image before the component, so the
// component is destroyed first and never outlives the bitmap it was given.
TVavevOdProc& On(TVavevOdProc& p, TIEBitmap& b)
{
  p.SetUndoLocation(ieMemory);
  p.SetUndoLimit(10);
  p.SetAttachedIEBitmap(&b);
  return p;
}
} // namespace

TEST(Reads, MeasurementsNeverConvertTheImage)
{
  const std::vector<TProcCall> reads = {
      {"SkewDetection", [](TVavevOdProc& p) { p.SkewDetection(20, 10, 1); }},
      {"SkewDetection unresampled", [](TVavevOdProc& p) { p.SkewDetection(0, 10, 1, true); }},
      {"SkewDetectionFine", [](TVavevOdProc& p) { p.SkewDetectionFine(0, 1, 4); }},
      {"SkewDetectionFine unresampled", [](TVavevOdProc& p) { p.SkewDetectionFine(0, 1, 4, true); }},
      {"ReadHiddenData",
       [](TVavevOdProc& p) {
         // No hidden data was written to this random image, so the call has to cope with whatever
         // the pixels happen to hold and stay within the 8 bytes.
         char buf[8];
         p.ReadHiddenData(buf, sizeof buf);
       }},
      {"ReadHiddenText", [](TVavevOdProc& p) { p.ReadHiddenText(); }},
  };
  // ie24RGB is left out on purpose of the loop: a measurement that works on 24-bit pixels has to
  // convert something here, and the snapshot shows if that was the image itself.
  for (TIEPixelFormat f : {ie8g, ie8p, ie16g, ie48RGB, ieCMYK, ie1g}) {
    TIEBitmap image(40, 30, f);
    FillRandom(image, 3, f != ie1g);
    const TSnapshot before = Snap(image);
    for (const TProcCall& read : reads) {
      SCOPED_TRACE(std::string(read.Name) + " on format " + std::to_string(int(f)));
      // A fresh component for each read keeps the undo count at zero beforehand, so any entry
      // found afterwards was made by that read alone. The image is shared by all reads of a
      // format, which works only because none of them may change it.
      TVavevOdProc p(nullptr);
      read.Run(On(p, image));
      EXPECT_TRUE(Snap(image) == before);
      EXPECT_EQ(p.GetUndoCount(), 0);
    }
  }
}

TEST(Reads, HiddenTextIsReadThroughACopy)
{
  // Text written on a 24-bit image, then the image held as 48 bits: the reading converts a copy
  // and still finds the text.
  TIEBitmap image(64, 48, ie24RGB);
  FillRandom(image, 7, false);
  TVavevOdProc p(nullptr);
  On(p, image).WriteHiddenText("tivorra");
  // Reading back at 24 bits first proves that the text was written, so a failure further down
  // points to the conversion.
  EXPECT_EQ(p.ReadHiddenText(), "tivorra");
  image.SetPixelFormat(ie48RGB);
  // Taken after the change to 48 bits, so that it is the reading, and not this conversion, that is
  // compared.
  const TSnapshot before = Snap(image);
  EXPECT_EQ(p.ReadHiddenText(), "tivorra");
  EXPECT_TRUE(Snap(image) == before);
}

TEST(Reads, ANarrowTallPageIsNotWidenedForTheSkewVote)
{
  // 2 x 3000 asked to be resampled to 1000 columns: the copy would hold 1000 x 1,500,000 pixels.
  TIEBitmap page(2, 3000, ie24RGB);
  FillRandom(page, 1, false);
  TVavevOdProc p(nullptr);
  const double angle = On(p, page).SkewDetection(1000, 20, 0.1);
  EXPECT_TRUE(std::isfinite(angle));
  // The range argument covers both directions together: 20 allows -10 to 10, and the range of 10
  // in the fine search below allows -5 to 5.
  EXPECT_LE(std::fabs(angle), 10.0);
  // A step of a hundredth over a wide range stays a bounded search with a result in range.
  const double fine = p.SkewDetectionFine(0, 0.01, 10);
  EXPECT_LE(std::fabs(fine), 5.0);
  // Walked literally, a range of INT_MAX in steps of 0.1 would take over 21 billion steps. The
  // search has to limit the range itself, and the answer must stay within half a turn either way.
  const double wide = p.SkewDetectionFine(0, 0.1, INT_MAX);
  EXPECT_LE(std::fabs(wide), 180.0);
}

TEST(Reads, CompareWithRefusesToWriteItsMapOverAnImageItReads)
{
  TIEBitmap image(16, 12, ie24RGB), other(16, 12, ie24RGB), map;
  FillRandom(image, 2, false);
  FillRandom(other, 4, false);
  const TSnapshot a = Snap(image), b = Snap(other);
  TVavevOdProc p(nullptr);
  On(p, image);
  // The map would replace the attached image, which is one of the two being compared; the next
  // call tries the same with the other one. Both must be refused before anything is written, as
  // the snapshots then confirm.
  EXPECT_THROW(p.CompareWith(&other, &image), EInvalidOperation);
  EXPECT_THROW(p.CompareWith(&other, &other), EInvalidOperation);
  EXPECT_TRUE(Snap(image) == a);
  EXPECT_TRUE(Snap(other) == b);
  // With a separate map the same comparison goes through, and the map, empty until now, takes the
  // width of the compared images.
  const double r = p.CompareWith(&other, &map);
  EXPECT_GE(r, 0.0);
  EXPECT_EQ(map.GetWidth(), 16);
}

TEST(Extremes, GammaThatIsNoCorrectionIsRefusedWithoutAnUndoStep)
{
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // NaN is the awkward one: every ordered comparison with it is false, so a test such as gamma <=
  // 0 lets it pass. Negative zero compares equal to zero and needs no case of its own in such a
  // test.
  for (double gamma : {nan, 0.0, -0.0, -2.2, inf, -inf}) {
    SCOPED_TRACE(gamma);
    TIEBitmap image(8, 8, ie24RGB);
    FillRandom(image, 6, false);
    const TSnapshot before = Snap(image);
    TVavevOdProc p(nullptr);
    EXPECT_THROW(On(p, image).GammaCorrect(gamma, {iecRed, iecGreen, iecBlue}), EInvalidOperation);
    EXPECT_TRUE(Snap(image) == before);
    // A refused call must throw before it saves an undo step, or the user would get an undo that
    // does nothing.
    EXPECT_EQ(p.GetUndoCount(), 0);
  }
  TIEBitmap image(8, 8, ie24RGB);
  // A flat gray of 64 in all three channels, so one pixel can speak for the whole image.
  image.Fill(0x404040);
  TVavevOdProc p(nullptr);
  On(p, image).GammaCorrect(2.2, {iecRed, iecGreen, iecBlue});
  EXPECT_GT(image.GetPixels_ie24RGB(3, 3).r, 64); // a gamma above 1 brightens
}

TEST(Extremes, ExtremeArgumentsGiveASoundImage)
{
  // Each call either finishes with an image of sane size or refuses with an exception; UBSan
  // reports any overflow on the way.
  const std::vector<TProcCall> calls = {
      {"Rotate 1e306", [](TVavevOdProc& p) { p.Rotate(1e306); }},
      {"Rotate -1e306", [](TVavevOdProc& p) { p.Rotate(-1e306, false); }},
      {"Rotate 720", [](TVavevOdProc& p) { p.Rotate(720); }},
      {"Lens INT_MIN", [](TVavevOdProc& p) { p.Lens(INT_MIN, INT_MIN, INT_MIN, INT_MIN, 2); }},
      {"Lens INT_MAX", [](TVavevOdProc& p) { p.Lens(INT_MAX, INT_MAX, INT_MAX, INT_MAX, 2); }},
      {"Lens mixed", [](TVavevOdProc& p) { p.Lens(INT_MIN, INT_MAX, INT_MAX, 7, 1e300); }},
      {"BumpMapping INT_MIN",
       [](TVavevOdProc& p) {
         // INT_MIN has no positive counterpart in an int, so negating it or taking its absolute
         // value overflows.
         p.BumpMapping(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, CreateRGB(1, 2, 3));
       }},
      {"BumpMapping INT_MAX",
       [](TVavevOdProc& p) {
         // At this end it is adding that overflows: position plus size, or even plus one, no
         // longer fits an int.
         p.BumpMapping(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, CreateRGB(1, 2, 3));
       }},
      {"MedianFilter INT_MAX",
       [](TVavevOdProc& p) {
         // The three MedianFilter entries use a different mode each, so sharpening, edge
         // extraction and the plain median all meet extreme values.
         p.MedianFilter(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, mfSharpen);
       }},
      {"MedianFilter INT_MIN",
       [](TVavevOdProc& p) {
         p.MedianFilter(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, mfEdgeExtract);
       }},
      {"MedianFilter offsets",
       [](TVavevOdProc& p) { p.MedianFilter(5, 5, INT_MIN, INT_MAX, INT_MIN, INT_MAX, mfMedianFilter); }},
      {"WallisFilter INT_MAX",
       [](TVavevOdProc& p) {
         p.WallisFilter(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, true);
       }},
      {"WallisFilter INT_MIN",
       [](TVavevOdProc& p) {
         p.WallisFilter(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, false);
       }},
      {"WallisFilter window 3",
       [](TVavevOdProc& p) { p.WallisFilter(3, 3, INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, false); }},
      {"AddSoftShadow INT_MIN", [](TVavevOdProc& p) { p.AddSoftShadow(2, INT_MIN, INT_MIN); }},
      {"AddSoftShadow INT_MAX", [](TVavevOdProc& p) { p.AddSoftShadow(2, INT_MAX, INT_MAX, false); }},
      {"AddInnerShadow INT_MIN", [](TVavevOdProc& p) { p.AddInnerShadow(2, INT_MIN, INT_MIN); }},
      {"AddInnerShadow INT_MAX", [](TVavevOdProc& p) { p.AddInnerShadow(2, INT_MAX, INT_MAX); }},
      {"AutoVavevOdhance1 whole width, widest window",
       [](TVavevOdProc& p) { p.AutoVavevOdhance1(0, 45, 50, INT_MAX); }},
      {"AutoVavevOdhance1 INT_MIN",
       [](TVavevOdProc& p) { p.AutoVavevOdhance1(INT_MIN, INT_MIN, INT_MIN, INT_MIN); }},
      {"SkewDetectionFine INT_MIN range",
       [](TVavevOdProc& p) { p.SkewDetectionFine(1e308, 1e-300, INT_MIN); }},
      {"SkewDetection INT_MAX", [](TVavevOdProc& p) { p.SkewDetection(INT_MAX, INT_MAX, 1e300, true); }},
  };
  for (const TProcCall& call : calls) {
    SCOPED_TRACE(call.Name);
    TIEBitmap image(24, 18, ie24RGB);
    FillRandom(image, 8, false);
    TVavevOdProc p(nullptr);
    // Both outcomes pass, but a refusal must be an Exception with a message. Any other type leaves
    // this handler and fails the test.
    try {
      call.Run(On(p, image));
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()), "");
      continue;
    }
    EXPECT_GT(image.GetWidth(), 0);
    // The diagonal of 24 x 18 is exactly 30, so a rotated image fits well inside 200. The limit is
    // there to catch a canvas that grew with an extreme shadow offset or size.
    EXPECT_LE(image.GetWidth(), 200);
    EXPECT_LE(image.GetHeight(), 200);
  }
}

TEST(Extremes, WholeTurnsOfHugeAnglesChangeNothing)
{
  TIEBitmap image(24, 18, ie24RGB);
  FillRandom(image, 12, false);
  const TSnapshot before = Snap(image);
  TVavevOdProc p(nullptr);
  // 3.6e17 is held exactly by a double, but its neighbours are 64 degrees away. The whole turns
  // must therefore come off by an exact remainder, since a single rounding on the way would leave
  // a visible rotation.
  On(p, image).Rotate(360.0 * 1e15); // exactly a whole number of turns
  EXPECT_TRUE(Snap(image) == before);
}

// The processing component refuses work on its image from the progress event of a running
// operation: the kernel still holds the image, and a crop or undo under it wrote past its rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imaging/proc/iemedian.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "tests/proc/procfixture.h"

namespace {

// Checks that a component refuses a second operation on its image while a first one is reporting
// progress. Each operation runs once without a handler to give a reference, then once per
// re-entrant call, made from OnProgress on the same component. The refusal arrives as
// EInvalidOperation inside the handler; caught there, it lets the outer operation finish with the
// reference result, and left uncaught it ends that operation. Operations listed here must raise at
// least one progress event on the test image.
const std::vector<TProcCall>& Operations()
{
  static const std::vector<TProcCall> ops = {
      {"Sharpen", [](TVavevOdProc& p) { p.Sharpen(20, 4); }},
      {"Blur", [](TVavevOdProc& p) { p.Blur(2.5); }},
      {"HSLvar", [](TVavevOdProc& p) { p.HSLvar(30, 10, 5); }},
      {"Negative", [](TVavevOdProc& p) { p.Negative(); }},
      {"Rotate", [](TVavevOdProc& p) { p.Rotate(17); }},
      {"MedianFilter", [](TVavevOdProc& p) { p.MedianFilter(5, 5, 0, 0, 100, 0, mfMedianFilter); }},
      {"SkewDetection", [](TVavevOdProc& p) { p.SkewDetection(40, 10, 1); }},
      {"ConvertTo", [](TVavevOdProc& p) { p.ConvertTo(16); }},
  };
  return ops;
}

const std::vector<TProcCall>& Reentries()
{
  // A mix of calls that change the size, the format, or only the pixels, plus Undo, so the refusal
  // cannot depend on the kind of change.
  static const std::vector<TProcCall> calls = {
      {"Crop", [](TVavevOdProc& p) { p.Crop(0, 0, 3, 3); }},
      {"Resample", [](TVavevOdProc& p) { p.Resample(400, 300); }},
      {"Undo", [](TVavevOdProc& p) { p.Undo(); }},
      {"Flip", [](TVavevOdProc& p) { p.Flip(fdHorizontal); }},
      {"ConvertToGray", [](TVavevOdProc& p) { p.ConvertToGray(); }},
      {"WriteHiddenText", [](TVavevOdProc& p) { p.WriteHiddenText("x"); }},
  };
  return calls;
}
} // namespace

TEST(BusyGuard, ProgressHandlersCannotChangeTheImageUnderARunningOperation)
{
  TIEBitmap source(64, 48, ie24RGB);
  FillRandom(source, 5, false);
  for (const TProcCall& op : Operations()) {
    // The result without any handler is the reference.
    TIEBitmap expected;
    expected.Assign(&source);
    {
      TVavevOdProc p(nullptr);
      p.SetUndoLocation(ieMemory);
      p.SetAttachedIEBitmap(&expected);
      op.Run(p);
    }
    for (const TProcCall& call : Reentries()) {
      SCOPED_TRACE(std::string(op.Name) + " re-entered by " + call.Name);
      TIEBitmap image;
      image.Assign(&source);
      TVavevOdProc p(nullptr);
      p.SetUndoLocation(ieMemory);
      p.SetAttachedIEBitmap(&image);
      int events = 0, refused = 0;
      std::string message;
      p.OnProgress = [&](TObject*, int) {
        ++events;
        // Only the expected refusal is caught; another exception type would leave the handler and
        // fail the test.
        try {
          call.Run(p);
        } catch (const EInvalidOperation& e) {
          ++refused;
          message = e.what();
        }
      };
      op.Run(p);
      // The handler refers to locals that are destroyed before p, so it is detached first.
      p.OnProgress = nullptr;
      // Without an event the next check would compare 0 with 0 and prove nothing.
      ASSERT_GT(events, 0);
      EXPECT_EQ(refused, events);
      EXPECT_NE(message.find("progress event"), std::string::npos) << message;
      EXPECT_TRUE(Snap(image) == Snap(expected));
    }
  }
}

TEST(BusyGuard, TheComponentIsFreeAgainAfterARefusal)
{
  TIEBitmap image(32, 32, ie24RGB);
  FillRandom(image, 9, false);
  TVavevOdProc p(nullptr);
  p.SetUndoLocation(ieMemory);
  p.SetAttachedIEBitmap(&image);
  // A handler that lets the refusal escape ends the operation with it.
  p.OnProgress = [&](TObject*, int) { p.Crop(0, 0, 1, 1); };
  // The exception passes through Sharpen, so the busy state must be cleared while the stack
  // unwinds, or the Crop below would be refused too.
  EXPECT_THROW(p.Sharpen(20, 4), EInvalidOperation);
  p.OnProgress = nullptr;
  p.Crop(0, 0, 9, 4);
  // The corners given to Crop are inclusive: 0 to 9 is 10 columns and 0 to 4 is 5 rows.
  EXPECT_EQ(image.GetWidth(), 10);
  EXPECT_EQ(image.GetHeight(), 5);
}

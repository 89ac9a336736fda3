// Every public operation of the processing component that takes numbers, called with the ends
// of their types (INT_MIN, INT_MAX, NaN, infinities): each ends with a clear error or a sound
// result in bounded time and memory, and the image stays whole. Also undo and redo from inside a
// progress event, attach/detach/re-attach, and a chain of operations with the image replaced.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "imaging/proc/iefft.h"
#include "imaging/proc/iemedian.h"
#include "imaging/proc/ietone.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "tests/proc/procfixture.h"

namespace {
// One table entry: a label for the failure trace and a call that takes its numbers from the test
// loop. Run gets the component, one int and one double, and spreads them over the arguments, so a
// single pair puts several parameters at the end of their range together.
struct TNumOp
{
  const char* Name;
  std::function<void(TVavevOdProc&, int, double)> Run;
};

// The second operand for operations that merge another image. The bitmap is static, so the pointer
// handed to an operation stays valid after the call. It is refilled with the same seed on every
// call, so whatever an earlier operation did to its pixels does not reach the next one.
TIEBitmap& Other()
{
  static TIEBitmap b(9, 7, ie24RGB);
  FillRandom(b, 3, false);
  return b;
}

// n stands for every int argument of the call, d for every double one.
const std::vector<TNumOp>& NumericOps()
{
  // Built once, on the first call. The lambdas capture nothing and reach the image only through p,
  // so the table can be shared by all the runs. An entry that leaves one of its two parameters
  // unnamed is simply repeated for the values of that parameter.
  static const std::vector<TNumOp> ops = {
      {"ConvertTo", [](TVavevOdProc& p, int n, double) { p.ConvertTo(n); }},
      {"ConvertToBWThreshold", [](TVavevOdProc& p, int n, double) { p.ConvertToBWThreshold(n); }},
      {"Resample", [](TVavevOdProc& p, int n, double) { p.Resample(n, n, rfBilinear); }},
      // Also a 1-bit image of INT_MAX x INT_MAX pixels, which no storage holds: refused.
      {"Resample unfiltered", [](TVavevOdProc& p, int n, double) { p.Resample(n, n, rfNone); }},
      {"ResampleTo",
       [](TVavevOdProc& p, int n, double) {
         // The target is a fresh local bitmap, so any result goes there and is dropped with it;
         // the attached image should come out unchanged in size.
         TIEBitmap d;
         p.ResampleTo(&d, n, n, rfLanczos3);
       }},
      {"ApplyFilterPreset", [](TVavevOdProc& p, int n, double) { p.ApplyFilterPreset(n); }},
      {"HSLvar", [](TVavevOdProc& p, int n, double) { p.HSLvar(n, n, n); }},
      {"HSVvar", [](TVavevOdProc& p, int n, double) { p.HSVvar(n, n, n); }},
      {"Contrast", [](TVavevOdProc& p, int n, double) { p.Contrast(n); }},
      {"IntensityRGBall", [](TVavevOdProc& p, int n, double) { p.IntensityRGBall(n, n, n); }},
      {"Threshold2", [](TVavevOdProc& p, int n, double) { p.Threshold2(n, n, true, true, true); }},
      {"MergeIEBitmap", [](TVavevOdProc& p, int n, double) { p.MergeIEBitmap(&Other(), n); }},
      {"GammaCorrect", [](TVavevOdProc& p, int, double d) { p.GammaCorrect(d, {iecRed, iecGreen, iecBlue}); }},
      {"SetTransparentColors",
       [](TVavevOdProc& p, int n, double) { p.SetTransparentColors(Gray(0), Gray(200), n); }},
      {"CalcDensityHistogram",
       [](TVavevOdProc& p, int n, double) {
         std::vector<int32_t> r, c;
         p.CalcDensityHistogram(r, c, n, n);
       }},
      {"GetRGBChannel", [](TVavevOdProc& p, int n, double) { p.GetRGBChannel(n); }},
      {"GetHSVChannel", [](TVavevOdProc& p, int n, double) { p.GetHSVChannel(n); }},
      {"WhiteBalance_coef", [](TVavevOdProc& p, int, double d) { p.WhiteBalance_coef(d, d, d); }},
      {"WhiteBalance_WhiteAt", [](TVavevOdProc& p, int n, double) { p.WhiteBalance_WhiteAt(n, n); }},
      {"CastColor", [](TVavevOdProc& p, int n, double) { p.CastColor(n, n, Gray(9), n); }},
      {"CastAlpha", [](TVavevOdProc& p, int n, double) { p.CastAlpha(n, n, n, n); }},
      {"Colorize", [](TVavevOdProc& p, int n, double d) { p.Colorize(n, n, d); }},
      {"AutoVavevOdhance1", [](TVavevOdProc& p, int n, double) { p.AutoVavevOdhance1(n, n, n, n); }},
      {"AutoVavevOdhance2", [](TVavevOdProc& p, int n, double d) { p.AutoVavevOdhance2(n, n, d, n, false); }},
      {"AdjustLumSatHistogram", [](TVavevOdProc& p, int, double d) { p.AdjustLumSatHistogram(d, d); }},
      {"AutoSharp", [](TVavevOdProc& p, int n, double d) { p.AutoSharp(n, d); }},
      {"AdjustBrightnessContrastSaturation",
       [](TVavevOdProc& p, int n, double) { p.AdjustBrightnessContrastSaturation(n, n, n); }},
      {"Contrast2", [](TVavevOdProc& p, int, double d) { p.Contrast2(d); }},
      {"Contrast3", [](TVavevOdProc& p, int n, double) { p.Contrast3(n, n, true, true, true); }},
      {"AdjustSaturation", [](TVavevOdProc& p, int n, double) { p.AdjustSaturation(n); }},
      {"AdjustTint", [](TVavevOdProc& p, int n, double) { p.AdjustTint(n); }},
      {"Intensity", [](TVavevOdProc& p, int n, double) { p.Intensity(n, n, n, false, true, true, true); }},
      {"ShiftChannel", [](TVavevOdProc& p, int n, double) { p.ShiftChannel(n, n, n, n); }},
      {"Rotate", [](TVavevOdProc& p, int, double d) { p.Rotate(d, true, ierBicubic); }},
      {"Rotate unfiltered", [](TVavevOdProc& p, int, double d) { p.Rotate(d, false); }},
      {"Crop", [](TVavevOdProc& p, int n, double) { p.Crop(n, n, n, n); }},
      {"Crop to the far end", [](TVavevOdProc& p, int n, double) { p.Crop(0, 0, n, n); }},
      {"AutoCrop", [](TVavevOdProc& p, int n, double) { p.AutoCrop(n, Gray(0)); }},
      {"ImageResize", [](TVavevOdProc& p, int n, double) { p.ImageResize(n, n, iehCenter, ievCenter); }},
      {"MakeTile", [](TVavevOdProc& p, int n, double) { p.MakeTile(n, n); }},
      {"Lens", [](TVavevOdProc& p, int n, double d) { p.Lens(n, n, n, n, d); }},
      {"Lens centred", [](TVavevOdProc& p, int n, double d) { p.Lens(5, 5, n, n, d); }},
      {"Wave", [](TVavevOdProc& p, int n, double) { p.Wave(n, n, n, true); }},
      {"RadialStretch", [](TVavevOdProc& p, int, double d) { p.RadialStretch(d, d, d, d, d, d, d, d, d, d, d, d); }},
      {"BumpMapping", [](TVavevOdProc& p, int n, double) { p.BumpMapping(n, n, n, n, n, Gray(200)); }},
      {"SkewDetection", [](TVavevOdProc& p, int n, double d) { p.SkewDetection(n, n, d, true); }},
      {"SkewDetectionFine", [](TVavevOdProc& p, int n, double d) { p.SkewDetectionFine(d, d, n, false); }},
      {"Blur", [](TVavevOdProc& p, int, double d) { p.Blur(d); }},
      {"Sharpen", [](TVavevOdProc& p, int n, double) { p.Sharpen(n, n); }},
      {"EdgeDetect_ShenCastan", [](TVavevOdProc& p, int n, double d) { p.EdgeDetect_ShenCastan(d, d, n, n, true); }},
      {"Maximum", [](TVavevOdProc& p, int n, double) { p.Maximum(n); }},
      {"Minimum", [](TVavevOdProc& p, int n, double) { p.Minimum(n); }},
      {"Opening", [](TVavevOdProc& p, int n, double) { p.Opening(n); }},
      {"Closing", [](TVavevOdProc& p, int n, double) { p.Closing(n); }},
      {"MedianFilter", [](TVavevOdProc& p, int n, double) { p.MedianFilter(n, n, n, n, n, n, mfMedianFilter); }},
      {"MedianFilter sharpen", [](TVavevOdProc& p, int n, double) { p.MedianFilter(n, n, n, n, n, n, mfSharpen); }},
      {"WallisFilter", [](TVavevOdProc& p, int n, double) { p.WallisFilter(n, n, n, n, n, n, n, true); }},
      {"FTCreateImage", [](TVavevOdProc& p, int n, double) { p.FTCreateImage(ieitGrayscale, n, n); }},
      {"WriteHiddenData",
       [](TVavevOdProc& p, int n, double) {
         const char data[4] = {1, 2, 3, 4};
         // The length is the caller's promise about the buffer, which the callee has no means to
         // check. With INT_MAX it would be entitled to read far past the four bytes, so that value
         // is skipped; INT_MIN, -1, 0 and 3 still go through.
         if (n <= 4)
           p.WriteHiddenData(data, n);
       }},
      {"ReadHiddenData",
       [](TVavevOdProc& p, int n, double) {
         char data[4] = {};
         // The same limit as for writing, but here a longer length would let the call write over
         // the stack behind data.
         if (n <= 4)
           p.ReadHiddenData(data, n);
       }},
      {"PaintMark", [](TVavevOdProc& p, int n, double) { p.PaintMark(n, Gray(7)); }},
      {"PaintPenMarker", [](TVavevOdProc& p, int n, double) { p.PaintPenMarker(n, n, n, n, n, n); }},
      {"PaintPenMarker inside", [](TVavevOdProc& p, int n, double) { p.PaintPenMarker(5, 5, n, 0, 0, n); }},
      {"AddSoftShadow", [](TVavevOdProc& p, int n, double d) { p.AddSoftShadow(d, n, n, true, 0); }},
      {"AddSoftShadow fixed size", [](TVavevOdProc& p, int n, double d) { p.AddSoftShadow(d, n, n, false, 0); }},
      {"AddInnerShadow", [](TVavevOdProc& p, int n, double d) { p.AddInnerShadow(d, n, n, 0); }},
      {"RoundImage", [](TVavevOdProc& p, int n, double) { p.RoundImage(n, n); }},
      {"UndoAt", [](TVavevOdProc& p, int n, double) { p.UndoAt(n); }},
      {"RedoAt", [](TVavevOdProc& p, int n, double) { p.RedoAt(n); }},
      {"ClearUndoAt", [](TVavevOdProc& p, int n, double) { p.ClearUndoAt(n); }},
      {"UndoPeekAt", [](TVavevOdProc& p, int n, double) { p.UndoPeekAt(n); }},
      {"RedoPeekAt", [](TVavevOdProc& p, int n, double) { p.RedoPeekAt(n); }},
      {"UndoCaptions", [](TVavevOdProc& p, int n, double) {
         p.SetUndoCaptions(n, "x");
         p.GetUndoCaptions(n);
         p.GetRedoCaptions(n);
       }},
      {"UndoRect", [](TVavevOdProc& p, int n, double) { p.UndoRect(n, n, 0, 0); }},
      {"SetUndoLimit", [](TVavevOdProc& p, int n, double) {
         // The limit changes while the stack already holds the step saved by the test, and the
         // save after it makes the new limit meet another step.
         p.SetUndoLimit(n);
         p.SaveUndo();
       }},
  };
  return ops;
}

// The 3 is the ordinary value: small enough for operations to accept and do real work, where the
// others mostly probe range checks. Negating INT_MIN or adding 1 to INT_MAX overflows an int, so
// argument arithmetic has to be guarded before it is done.
const int kInts[] = {INT_MIN, -1, 0, 3, INT_MAX};
// NaN compares false with everything, so a check written as d < lo || d > hi lets it through.
// 1e300 is finite and passes an isfinite test, yet it overflows when squared and does not fit a
// float or an int. The 0.0 covers division by the argument.
const double kDoubles[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           1e300,
                           -1e300,
                           0.0};
} // namespace

// Runs each table entry for two pixel formats, five ints and six doubles, which is 60 runs per
// entry. The results themselves are not compared; a run passes if the call returns or throws
// Exception, the image stays within 4096 x 4096 pixels (16,777,216) and its pixels can be read
// before and after an undo.
TEST(ExtremeArguments, EveryNumericOperationEndsSoundly)
{
  for (TIEPixelFormat format : {ie24RGB, ie1g}) {
    for (const TNumOp& op : NumericOps()) {
      for (int n : kInts)
        for (double d : kDoubles) {
          // Names the combination in any failure below, since the same assertions run for every
          // one of them.
          SCOPED_TRACE(std::string(op.Name) + " format " + std::to_string(format) + " n " +
                       std::to_string(n) + " d " + std::to_string(d));
          // Image and component are new for each combination, so damage from one call cannot show
          // up under the name of another. The image is declared before p and therefore outlives
          // it, which keeps the attached pointer valid while p is destroyed.
          TIEBitmap image(23, 17, format);
          FillRandom(image, 11, false);
          TVavevOdProc p(nullptr);
          p.SetUndoLocation(ieMemory);
          p.SetAttachedIEBitmap(&image);
          p.SaveUndo(); // something for the undo calls to find
          // No undo has run yet that could have filled the redo stack, so a step is put there by
          // hand for RedoAt and RedoPeekAt.
          p.SaveRedo();
          // Only the library's Exception counts as a refusal. A std::bad_alloc or
          // std::length_error from an unchecked size is not caught here and fails the test.
          try {
            op.Run(p, n, d);
          } catch (const Exception&) {
            // A clear refusal is a sound end.
          }
          // The image is whole: a size the numbers could not blow up, every row readable.
          EXPECT_LE(int64_t(image.GetWidth()) * image.GetHeight(), int64_t(4096) * 4096);
          // The snapshot is dropped on purpose: taking it reads the pixels, and that is the check.
          Snap(image);
          // The operation may itself have emptied the stack, for example through ClearUndoAt or a
          // new undo limit, so the undo is conditional.
          if (p.GetCanUndo()) {
            p.Undo();
            Snap(image);
          }
        }
    }
  }
}

// Undo, redo and clearing the stacks from the progress event of a running operation are refused
// (the operation holds the image); clearing only the stacks is harmless either way, and the
// component keeps working afterwards.
TEST(ExtremeArguments, UndoAndRedoFromInsideProgress)
{
  // Each entry is called once from within a running Blur. The image is 32 x 24 by then, so the 40
  // x 40 rectangle of UndoRect also reaches past its right and bottom edges.
  const std::vector<std::pair<const char*, std::function<void(TVavevOdProc&)>>> reentries = {
      {"Undo", [](TVavevOdProc& p) { p.Undo(); }},
      {"Redo", [](TVavevOdProc& p) { p.Redo(); }},
      {"ClearUndo", [](TVavevOdProc& p) { p.ClearUndo(); }},
      {"ClearAllUndo", [](TVavevOdProc& p) { p.ClearAllUndo(); }},
      {"ClearAllRedo", [](TVavevOdProc& p) { p.ClearAllRedo(); }},
      {"SaveUndo", [](TVavevOdProc& p) { p.SaveUndo(); }},
      {"UndoRect", [](TVavevOdProc& p) { p.UndoRect(0, 0, 40, 40); }},
      {"detach", [](TVavevOdProc& p) { p.SetAttachedIEBitmap(nullptr); }},
  };
  for (const auto& [name, reenter] : reentries) {
    SCOPED_TRACE(name);
    TIEBitmap image(64, 48, ie24RGB);
    FillRandom(image, 2, false);
    TVavevOdProc p(nullptr);
    p.SetUndoLocation(ieMemory);
    p.SetAttachedIEBitmap(&image);
    p.Resample(32, 24);
    p.SaveRedo();
    p.Negative();
    bool fired = false;
    p.OnProgress = [&](TObject*, int) {
      if (fired) return;
      // Set before the call, not after it: if the re-entered operation raises progress itself, the
      // handler returns at once instead of recursing.
      fired = true;
      // Narrower than the catch in the other tests: a refusal must be EInvalidOperation, and any
      // other type is not swallowed here.
      try {
        reenter(p);
      } catch (const EInvalidOperation&) {
      }
    };
    p.Blur(3);
    // Without this the test would pass even if Blur never reported progress and nothing was
    // re-entered.
    EXPECT_TRUE(fired);
    p.OnProgress = nullptr;
    // The image is examined directly and not through p, because after the detach entry p no longer
    // works on it.
    EXPECT_GT(image.GetWidth() * image.GetHeight(), 0);
    Snap(image);
    // Whatever is left on the stacks restores a whole image.
    while (p.GetCanUndo()) {
      // Undo and ClearUndo together must shrink the stack by a step; if a change left the step in
      // place, GetCanUndo would stay true and this loop would not end.
      p.Undo();
      p.ClearUndo();
      Snap(image);
    }
    while (p.GetCanRedo()) {
      p.Redo();
      p.ClearRedo();
      Snap(image);
    }
  }
}

// Attach, detach and re-attach in every order, with the undo stack kept across; then a chain
// of operations where the image is replaced (freed, reallocated, re-formatted) in between.
TEST(ExtremeArguments, AttachDetachAndReplacedImages)
{
  // The two images differ in size and in pixel format, so a step taken from one and restored into
  // the other has to bring its own dimensions and format along.
  TIEBitmap a(30, 20, ie24RGB), b(11, 13, ie8g);
  FillRandom(a, 1, false);
  FillRandom(b, 2, false);
  TVavevOdProc p(nullptr);
  p.SetUndoLocation(ieMemory);
  p.SetAttachedIEBitmap(&a);
  p.Negative();
  p.SetAttachedIEBitmap(nullptr);
  // Detached: the component works on an image of its own, never on the one it left.
  const TSnapshot left = Snap(a);
  EXPECT_NO_THROW(p.Negative());
  EXPECT_NO_THROW(p.Undo());
  EXPECT_EQ(Snap(a), left);
  p.SetAttachedIEBitmap(&b);
  // Attaching the image that is already attached is a case of its own: it must not disturb the
  // image or the component.
  p.SetAttachedIEBitmap(&b);
  p.Blur(1.5);
  p.SetAttachedIEBitmap(&a);
  // The last operation ran on b, but a is attached now. Both images are read afterwards, since
  // either could suffer from a step that went to the wrong one.
  p.Undo();
  Snap(a);
  Snap(b);

  // Each entry changes the bitmap object in place, without going through the component. The
  // pointer q holds stays valid, while the size, format or storage it last saw may no longer be
  // true.
  const std::vector<std::pair<const char*, std::function<void(TIEBitmap&)>>> replacements = {
      {"freed", [](TIEBitmap& i) { i.FreeImage(true); }},
      {"smaller", [](TIEBitmap& i) { i.Allocate(3, 2, ie24RGB); }},
      {"larger", [](TIEBitmap& i) { i.Allocate(70, 50, ie24RGB); }},
      {"another format", [](TIEBitmap& i) { i.ConvertToPixelFormat(ie1g); }},
      {"zero wide", [](TIEBitmap& i) { i.Allocate(0, 9, ie24RGB); }},
      {"to a file", [](TIEBitmap& i) { i.SetLocation(ieFile); }},
      {"alpha added", [](TIEBitmap& i) { i.GetAlphaChannel()->Fill(128); }},
  };
  for (const auto& [name, replace] : replacements) {
    SCOPED_TRACE(name);
    TIEBitmap image(40, 30, ie24RGB);
    FillRandom(image, 5, true);
    TVavevOdProc q(nullptr);
    q.SetUndoLocation(ieMemory);
    q.SetAttachedIEBitmap(&image);
    q.Rotate(30);
    q.SaveRedo();
    // Done after Rotate and SaveRedo, so q carries state from the old image when it meets the new
    // one.
    replace(image);
    // The steps run in order on the same component, each starting from what the previous one left.
    // Crop to (20, 20) lies outside the 3 x 2 replacement, for instance. Every step has its own
    // try, so a refusal does not skip the ones after it.
    for (const auto& step : std::vector<std::function<void()>>{
             [&] { q.Sharpen(10, 2); }, [&] { q.Crop(2, 2, 20, 20); }, [&] { q.Undo(); }, [&] { q.Redo(); },
             [&] { q.Resample(17, 9); }, [&] { q.UndoRect(0, 0, 5, 5); }, [&] { q.ConvertTo24Bit(); }}) {
      try {
        step();
      } catch (const Exception&) {
      }
      Snap(image);
    }
  }
}

// A result whose row is too long to hold, or that neither the free memory nor the temporary
// folder holds, is refused before anything is built: the image, the target and the undo stack
// stay as they were. A result of more than 2^31 - 1 pixels is no refusal of its own (see the
// large-image tests); a filtered 1-bit result comes out 24-bit.
TEST(ExtremeArguments, ResamplingPastTheImageCapIsRefusedBeforeAllocating)
{
  // One request and its expected end. Made is the pixel format of an accepted result; refused rows
  // carry ienull there because it is not looked at for them.
  const struct
  {
    TIEPixelFormat Format;
    TResampleFilter Filter;
    int W, H;
    bool Refused;
    TIEPixelFormat Made;
  } cases[] = {
      {ie1g, rfNone, INT_MAX, INT_MAX, true, ienull},    // 2^59 bytes
      {ie1g, rfBilinear, INT_MAX, 5, true, ienull},      // a 24-bit row of 6 GB
      {ie24RGB, rfNone, 1 << 28, 1 << 28, true, ienull}, // 2^58 bytes
      {ie1g, rfNone, 5000, 3, false, ie1g},
      {ie1g, rfLanczos3, 300, 200, false, ie24RGB},
      {ie1g, rfProjectBW, 300, 200, false, ie1g},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Format) + " " + std::to_string(c.W) + " x " + std::to_string(c.H));
    TIEBitmap image(23, 17, c.Format);
    FillRandom(image, 11, false);
    TVavevOdProc p(nullptr);
    p.SetUndoLocation(ieMemory);
    p.SetAttachedIEBitmap(&image);
    // The size and format differ from the source and from every requested result, so a target that
    // was touched before the refusal shows up in the checks below.
    TIEBitmap dest(4, 4, ie8g);
    std::string message;
    try {
      p.ResampleTo(&dest, c.W, c.H, c.Filter);
    } catch (const Exception& e) {
      // An empty message afterwards stands for a call that did not throw; the accepted rows rely
      // on that.
      message = e.Message();
    }
    if (c.Refused) {
      // Either text is accepted, because the second refusal depends on the free memory and disk
      // space of the machine running the test.
      EXPECT_TRUE(message.find("too long") != std::string::npos ||
                  message.find("neither the temporary folder nor the free memory") != std::string::npos)
          << message;
      EXPECT_EQ(dest.GetWidth(), 4);
      EXPECT_EQ(dest.GetPixelFormat(), ie8g);
      // Checked before Resample is called, so it speaks for ResampleTo alone.
      EXPECT_FALSE(p.GetCanUndo());
      // The same numbers through the in-place call, which has to refuse before it gives up the
      // 23-pixel-wide source.
      EXPECT_THROW(p.Resample(c.W, c.H, c.Filter), Exception);
      EXPECT_EQ(image.GetWidth(), 23);
    } else {
      EXPECT_TRUE(message.empty()) << message;
      EXPECT_EQ(dest.GetWidth(), c.W);
      EXPECT_EQ(dest.GetHeight(), c.H);
      EXPECT_EQ(dest.GetPixelFormat(), c.Made);
    }
  }
}

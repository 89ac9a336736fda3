// Measurements and queries answer from the image alone: asked twice, or after any other
// measurement, they give the same answer, and they leave the image and the undo list as they
// found them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iewand.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/vavevodproc.h"
#include "tests/callstate/callstate_fixture.h"

namespace {

// Smooth ramps, flat blocks (for the wand) and a tilted dark band (for the skew detectors).
void Page(TIEBitmap& B, TIEPixelFormat Format)
{
  // The colours stay inside a byte over the whole page: red runs from 200 to 229 (200 + 119 / 4)
  // and green from 210 to 232 (210 + 89 / 4). Another width or height has to keep these sums under
  // 256, or the ramp wraps.
  B.Allocate(120, 90, ie24RGB);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      TRGB c{uint8_t(200 + x / 4), uint8_t(210 + y / 4), 230};
      // Blocks are 15 pixels square and every third diagonal of them is flat. The wand cases rely
      // on this layout: (5, 5) gives 0 + 0 and falls in a flat block, while (20, 20) gives 1 + 1 =
      // 2 and falls on the ramp.
      if ((x / 15 + y / 15) % 3 == 0) c = TRGB{40, 90, 160};
      // Drawn after the blocks, so the band covers them. It is five rows thick and falls one row
      // every eight columns: its centre is row 38 at x = 0, row 45 at x = 60 and row 52 at x =
      // 119.
      if (std::abs(y - 45 - (x - 60) / 8) < 3) c = TRGB{10, 10, 10};
      B.SetPixels_ie24RGB(x, y, c);
    }
  // The picture is drawn in 24 bits and converted last, so pages of different formats all come
  // from the same pixels.
  if (Format != ie24RGB) B.SetPixelFormat(Format);
}

// Appends the rows from top to bottom and then the mask's rectangle. With the rectangle included,
// two masks with equal bits but different bounds still count as different answers.
void AppendMask(TBytes& Out, TIEMask& M)
{
  for (int y = 0; y < M.Height(); ++y)
    Append(Out, M.GetScanLine(y), size_t(M.RowLen()));
  const int box[4] = {M.X1(), M.Y1(), M.X2(), M.Y2()};
  Append(Out, box, sizeof box);
}

// One measurement under a printable name. Run gives its answer as plain bytes, so the tests can
// compare answers of unlike types in one way and print where they first differ.
struct TMeasure
{
  const char* Name;
  // The processor must already be attached to the bitmap passed second. The wand cases read that
  // bitmap directly and the others go through the processor, so both have to mean the same image.
  std::function<TBytes(TVavevOdProc&, TIEBitmap&, TIEBitmap& Other)> Run;
};

// The list is built on the first call and shared afterwards. The tests name a case by its position
// here, so the names they collect must be in this same order.
const std::vector<TMeasure>& Measures()
{
  static const std::vector<TMeasure> all = {
      {"histogram",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         THistogramItem h[256];
         p.GetHistogram(h);
         TBytes o;
         Append(o, h, sizeof h);
         return o;
       }},
      {"colour count",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         TBytes o;
         AppendValue(o, p.CalcImageNumColors());
         return o;
       }},
      {"dominant colour",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         TRGB c{};
         TBytes o;
         // Both the returned value and the colour written through the reference belong to the
         // answer.
         AppendValue(o, p.GetDominantColor(c));
         AppendValue(o, c);
         return o;
       }},
      {"density histogram",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         std::vector<int32_t> r, c;
         // The call decides how long both vectors become, so their lengths are read afterwards;
         // each element takes four bytes.
         p.CalcDensityHistogram(r, c, 100, 50);
         TBytes o;
         Append(o, r.data(), r.size() * 4);
         Append(o, c.data(), c.size() * 4);
         return o;
       }},
      {"rgb channel",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         TBytes o;
         // With no channel image returned, the answer is simply empty.
         if (auto c = p.GetRGBChannel(2)) AppendImage(o, *c);
         return o;
       }},
      {"hsv channels",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         TIEBitmap h, s, v;
         p.GetHSVChannelAll(&h, &s, &v);
         TBytes o;
         AppendImage(o, h);
         AppendImage(o, v);
         return o;
       }},
      {"palette of 12",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         // Cleared first, because all 12 entries are compared: an entry the call leaves alone then
         // reads as zero in every run.
         TRGB pal[12]{};
         p.CalcImagePalette(pal, 12);
         TBytes o;
         Append(o, pal, sizeof pal);
         return o;
       }},
      {"palette of 200",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         std::vector<TRGB> pal(200);
         p.CalcImagePalette(pal.data(), 200);
         TBytes o;
         Append(o, pal.data(), pal.size() * sizeof(TRGB));
         return o;
       }},
      {"skew",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         TBytes o;
         AppendValue(o, p.SkewDetection(80, 15, 0.5));
         return o;
       }},
      {"skew with edges",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         TBytes o;
         AppendValue(o, p.SkewDetection(60, 10, 1, true));
         return o;
       }},
      {"skew fine",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         TBytes o;
         AppendValue(o, p.SkewDetectionFine(0, 0.5, 8, false));
         return o;
       }},
      {"orientation",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         TBytes o;
         AppendValue(o, p.CalcOrientation());
         return o;
       }},
      {"comparison with a map",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap& other) {
         TIEBitmap map;
         TBytes o;
         AppendValue(o, p.CompareWith(&other, &map));
         AppendImage(o, map);
         return o;
       }},
      {"equality",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap& other) {
         // The ten results start at zero for the same reason as the palette: whatever the call
         // does not write still compares equal between runs.
         double v[10]{};
         TBytes o;
         AppendValue(
             o, p.ComputeImageEquality(&other, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]));
         Append(o, v, sizeof v);
         return o;
       }},
      {"hidden data space",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         TBytes o;
         AppendValue(o, p.GetHiddenDataSpace());
         return o;
       }},
      {"hidden text",
       [](TVavevOdProc& p, TIEBitmap&, TIEBitmap&) {
         const std::string t = p.ReadHiddenText();
         TBytes o;
         Append(o, t.data(), t.size());
         return o;
       }},
      {"wand outline",
       [](TVavevOdProc&, TIEBitmap& b, TIEBitmap&) {
         int n = 0;
         auto pts = _MakeMagicWandPoints(&b, 20, 20, false, 30, n);
         TBytes o;
         AppendValue(o, n);
         // The point count goes in first, and the points are read only when there are some, so an
         // empty outline is answered by its count alone.
         if (n > 0) Append(o, pts.get(), size_t(n) * sizeof(TPoint));
         return o;
       }},
      {"wand outline dilated",
       [](TVavevOdProc&, TIEBitmap& b, TIEBitmap&) {
         int n = 0;
         auto pts = _MakeMagicWandPoints(&b, 5, 5, true, 10, n);
         TBytes o;
         AppendValue(o, n);
         if (n > 0) Append(o, pts.get(), size_t(n) * sizeof(TPoint));
         return o;
       }},
      {"wand mask",
       [](TVavevOdProc&, TIEBitmap& b, TIEBitmap&) {
         TIEMask m;
         // The mask takes its size from the bitmap passed in, not from the size of Page, because
         // the last test also runs this case on a 37 x 23 image.
         m.AllocateBits(b.GetWidth(), b.GetHeight(), 8);
         // The value written fits the depth of the mask: 255 for this one of 8 bits, 1 for the
         // one-bit mask of the next case.
         _MakeMagicWandPointsEx(&b, 20, 20, true, 30, &m, 255);
         TBytes o;
         AppendMask(o, m);
         return o;
       }},
      {"wand global mask",
       [](TVavevOdProc&, TIEBitmap& b, TIEBitmap&) {
         TIEMask m;
         m.AllocateBits(b.GetWidth(), b.GetHeight(), 1);
         // The starting point (60, 45) lies on the centre line of the dark band in Page.
         _MakeMagicWandPointsEx2(&b, 60, 45, 20, &m, 1);
         TBytes o;
         AppendMask(o, m);
         return o;
       }},
  };
  return all;
}

} // namespace

namespace {

// Case b after case a (-1: none) on a fresh image of Format: b's answer, then what a user sees
// (the image and the undo and redo counts).
TBytes Measure(TIEPixelFormat Format, int b, int a)
{
  const auto& measures = Measures();
  TIEBitmap image, other;
  Page(image, Format);
  Page(other, ie24RGB);
  // One pixel of a flat block, (40, 90, 160) before, turns red. For a 24-bit page it is the sole
  // difference between the two images, so the comparison cases have something to find.
  other.SetPixels_ie24RGB(3, 4, TRGB{255, 0, 0});
  TVavevOdProc proc(nullptr);
  proc.SetAttachedIEBitmap(&image);
  proc.SetUndoLocation(ieMemory);
  // An undo entry exists before anything is measured, so a case that drops an entry changes the
  // count just as one that adds an entry does.
  proc.SaveUndoCaptioned("before");
  TBytes out;
  try {
    // The answer of case a is thrown away; what matters is any state it leaves in the processor,
    // the images or the library for case b.
    if (a >= 0) measures[size_t(a)].Run(proc, image, other);
    out = measures[size_t(b)].Run(proc, image, other);
  } catch (const std::exception& e) {
    // An exception fails the test without ending it: out stays empty, and the images and counts
    // are still appended below.
    ADD_FAILURE() << measures[size_t(b)].Name << " raised " << e.what();
  }
  // Taken after the measurements, so a case that altered either image gives different bytes even
  // when its own answer is right.
  AppendImage(out, image);
  AppendImage(out, other);
  AppendValue(out, proc.GetUndoCount());
  AppendValue(out, proc.GetRedoCount());
  return out;
}

} // namespace

TEST(Measures, AnswerTheSameTwiceAndAfterEveryOtherAndLeaveImageAndUndoAlone)
{
  std::vector<std::string> names;
  for (const auto& m : Measures())
    names.emplace_back(m.Name);
  for (TIEPixelFormat format : {ie24RGB, ie8p, ie1g}) {
    SCOPED_TRACE(testing::Message() << "format " << int(format));
    // The fixture picks the pairs; the lambda builds new images and a new processor for each, so
    // only state outside those objects can pass from one call to the next.
    ExpectOrderFree(
        names, [&](int b, int a) { return Measure(format, b, a); }, true);
  }
}

TEST(Measures, AnswerTheSameForImagesWhoseRowsAreMappedFromFiles)
{
  // Every image, the work copies too, in temporary files: a row's address holds only until the
  // next row of that image is asked for.
  const int32_t keep = IEDefMinFileSize;
  for (TIEPixelFormat format : {ie24RGB, ie8p})
    for (int m = 0; m < int(Measures().size()); ++m) {
      SCOPED_TRACE(testing::Message() << Measures()[size_t(m)].Name << " of format " << int(format));
      // The reference has to be taken before the threshold drops to 0, since Measure creates its
      // bitmaps inside the call and they follow the value in force then.
      const TBytes inMemory = Measure(format, m, -1);
      IEDefMinFileSize = 0;
      const TBytes inFiles = Measure(format, m, -1), twice = Measure(format, m, m);
      // Put back before the checks and the next round, whose reference run would otherwise use
      // files as well. Measure catches standard exceptions itself, so a case that raises one still
      // reaches this line.
      IEDefMinFileSize = keep;
      EXPECT_TRUE(inFiles == inMemory) << FirstDifference(inFiles, inMemory);
      EXPECT_TRUE(twice == inMemory) << "twice: " << FirstDifference(twice, inMemory);
    }
}

// One component measures images one after another: what it measured of an image of another
// size and format (an odd size, a palette, one bit, 16-bit gray) leaves nothing in the answer
// for the next image.
TEST(Measures, AnswerTheSameAfterAnyMeasureOfAnotherImage)
{
  const auto& measures = Measures();
  // Runs case b on a page of Format, after case a on an unrelated image of format Before. With a =
  // -1 the first part is skipped, Before has no effect and the result is the reference.
  const auto run = [&](TIEPixelFormat Format, int b, int a, TIEPixelFormat Before) {
    TIEBitmap image, other, earlier;
    Page(image, Format);
    Page(other, ie24RGB);
    other.SetPixels_ie24RGB(3, 4, TRGB{255, 0, 0});
    TVavevOdProc proc(nullptr);
    proc.SetUndoLocation(ieMemory);
    TBytes out;
    try {
      if (a >= 0) {
        // Smaller than the page in both directions, and its companion of 29 x 41 differs from
        // both, so buffers sized for one image do not fit the next by chance.
        earlier.Allocate(37, 23, ie24RGB);
        FillRandom(earlier, 11, false);
        if (Before != ie24RGB) earlier.SetPixelFormat(Before);
        TIEBitmap earlierOther(29, 41, ie24RGB);
        FillRandom(earlierOther, 12, false);
        proc.SetAttachedIEBitmap(&earlier);
        measures[size_t(a)].Run(proc, earlier, earlierOther);
      }
      // The same processor moves on to the second image. A new one here would hide whatever the
      // component keeps from its earlier measurement.
      proc.SetAttachedIEBitmap(&image);
      out = measures[size_t(b)].Run(proc, image, other);
    } catch (const std::exception& e) {
      ADD_FAILURE() << measures[size_t(b)].Name << " raised " << e.what();
    }
    AppendImage(out, image);
    return out;
  };
  // Each pair is the format under test and the format measured before it: 24-bit colour after
  // 16-bit gray, and palette after one bit.
  const std::pair<TIEPixelFormat, TIEPixelFormat> pairs[] = {{ie24RGB, ie16g}, {ie8p, ie1g}};
  for (const auto& [format, before] : pairs)
    for (int b = 0; b < int(measures.size()); ++b) {
      const TBytes alone = run(format, b, -1, before);
      // All cases are tried as the earlier one, b itself included: with 20 measurements that makes
      // 400 runs for each pair of formats, against one reference for each b.
      for (int a = 0; a < int(measures.size()); ++a) {
        const TBytes after = run(format, b, a, before);
        EXPECT_TRUE(after == alone) << measures[size_t(b)].Name << " of format " << int(format) << " after "
                                    << measures[size_t(a)].Name << " of format " << int(before) << ": "
                                    << FirstDifference(after, alone);
      }
    }
}

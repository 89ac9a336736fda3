// Every colour and tone operation of the component, run on a random image through a masked
// selection: pixels (and alpha) outside the mask stay as they were, the operation changes
// something inside, its undo entry carries its caption and gives back the exact bytes. The
// same operations on an image without a selection change the whole image and undo exactly.
#include <gtest/gtest.h>

#include <functional>

#include "../core/tempdir.h"
#include "imaging/proc/iefilter3x3.h"
#include "imaging/proc/ietone.h"
#include "procfixture.h"

namespace {

struct TOpCase
{
  const char* Caption;
  std::function<void(TVavevOdProc&)> Run;
  bool Finishes = true;
};

// A second image for the merges.
TIEBitmap& MergeSource()
{
  static TIEBitmap src(5, 4, ie24RGB);
  static bool made = [] {
    FillRandom(src, 99, false);
    return true;
  }();
  (void)made;
  return src;
}

const std::vector<TOpCase>& Ops()
{
  static const std::vector<TOpCase> ops = {
      {"ApplyFilter", [](TVavevOdProc& p) { p.ApplyFilterPreset(6); }, false},
      {"HSLvar 40,-20,10", [](TVavevOdProc& p) { p.HSLvar(40, -20, 10); }},
      {"HSVvar 100,10,-5", [](TVavevOdProc& p) { p.HSVvar(100, 10, -5); }},
      {"Contrast 30", [](TVavevOdProc& p) { p.Contrast(30); }},
      {"IntensityRGBall 10,-20,30", [](TVavevOdProc& p) { p.IntensityRGBall(10, -20, 30); }},
      {"Threshold", [](TVavevOdProc& p) { p.Threshold({90, 90, 90}, {160, 160, 160}, {0, 0, 0}, {255, 255, 255}); }},
      {"Threshold2", [](TVavevOdProc& p) { p.Threshold2(100, 30, true, false, true); }},
      {"HistAutoEqualize", [](TVavevOdProc& p) { p.HistAutoEqualize(); }},
      {"HistEqualize", [](TVavevOdProc& p) { p.HistEqualize({20, 30, 40}, {200, 220, 240}); }},
      {"Merge 40", [](TVavevOdProc& p) { p.MergeIEBitmap(&MergeSource(), 40); }},
      {"CastColorRange", [](TVavevOdProc& p) { p.CastColorRange({0, 0, 0}, {160, 200, 255}, {1, 2, 3}); }},
      {"Fill", [](TVavevOdProc& p) { p.Fill({10, 20, 30}); }},
      {"GammaCorrect", [](TVavevOdProc& p) { p.GammaCorrect(2.2, {iecRed, iecBlue}); }},
      {"SetTransparentColors", [](TVavevOdProc& p) { p.SetTransparentColors({0, 0, 0}, {200, 200, 200}, 17); }},
      {"RemoveRedEyes", [](TVavevOdProc& p) { p.RemoveRedEyes(); }},
  };
  return ops;
}

// A random image with red pixels where red eyes would be, and an irregular 8-bit mask.
void MakeScene(TIEBitmap& img, TMaskedProc& p)
{
  FillRandom(img, 12, true);
  for (int x = 0; x < img.GetWidth(); x += 3)
    img.SetPixels_ie24RGB(x, 5, TRGB{20, 30, 220});
  p.Mask.AllocateBits(img.GetWidth(), img.GetHeight(), 8);
  for (int y = 2; y < 13; ++y)
    for (int x = 3 + y % 3; x < 19 - y % 4; ++x)
      p.Mask.SetPixel(x, y, (x * 7 + y) % 4 ? 255 : 90);
}

} // namespace

TEST(ToneOps, InsideTheSelectionOnlyAndUndoneToTheExactBytes)
{
  TPrivateTempDir dir;
  for (const TOpCase& op : Ops()) {
    SCOPED_TRACE(op.Caption);
    TIEBitmap img(23, 17, ie24RGB);
    TMaskedProc p(nullptr);
    p.SetAttachedIEBitmap(&img);
    MakeScene(img, p);
    TSnapshot before = Snap(img);
    int finished = 0, last = -1;
    p.OnFinishWork = [&](TObject*) { ++finished; };
    p.OnProgress = [&](TObject*, int v) { last = v; };
    op.Run(p);
    EXPECT_EQ(finished, op.Finishes ? 1 : 0);
    EXPECT_LE(last, 100);
    TSnapshot after = Snap(img);
    bool changedInside = false;
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        size_t i = size_t(y) * 23 * 3 + size_t(x) * 3;
        bool same = std::equal(&before.Pixels[i], &before.Pixels[i] + 3, &after.Pixels[i]) &&
                    before.Alpha[size_t(y) * 23 + size_t(x)] == after.Alpha[size_t(y) * 23 + size_t(x)];
        if (p.Mask.GetPixel(x, y) == 0)
          ASSERT_TRUE(same) << "outside the selection at " << x << "," << y;
        else
          changedInside |= !same;
      }
    EXPECT_TRUE(changedInside);
    ASSERT_EQ(p.GetUndoCount(), 1);
    EXPECT_EQ(p.GetUndoCaptions(0), op.Caption);
    p.Undo();
    EXPECT_EQ(Snap(img), before);
  }
}

TEST(ToneOps, WithoutASelectionTheWholeImageChangesAndUndoes)
{
  TPrivateTempDir dir;
  for (const TOpCase& op : Ops()) {
    SCOPED_TRACE(op.Caption);
    TIEBitmap img(21, 9, ie24RGB);
    FillRandom(img, 3, false);
    TVavevOdProc p(nullptr);
    p.SetAttachedIEBitmap(&img);
    TSnapshot before = Snap(img);
    op.Run(p);
    TSnapshot after = Snap(img);
    // Changes (of a pixel or of its alpha, opaque before) reach the last row and column, so
    // the region was not cut short.
    bool lastRow = false, lastCol = false;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 21; ++x) {
        size_t i = size_t(y) * 63 + size_t(x) * 3;
        bool same = std::equal(&before.Pixels[i], &before.Pixels[i] + 3, &after.Pixels[i]) &&
                    (!after.HasAlpha || after.Alpha[size_t(y) * 21 + size_t(x)] == 255);
        lastRow |= !same && y == 8;
        lastCol |= !same && x == 20;
      }
    EXPECT_TRUE(lastRow && lastCol);
    p.Undo();
    EXPECT_EQ(Snap(img), before);
  }
}

// The ie24RGB operations convert another format first (undo gives the old format back), or do
// nothing at all without automatic conversion.
TEST(ToneOps, OtherFormatsAreConvertedOrRefused)
{
  for (const TOpCase& op : Ops()) {
    if (std::string(op.Caption) == "Fill" || std::string(op.Caption) == "SetTransparentColors")
      continue;
    SCOPED_TRACE(op.Caption);
    TIEBitmap img(12, 10, ie8g);
    FillRandom(img, 5, false);
    TSnapshot before = Snap(img);
    TVavevOdProc p(nullptr);
    p.SetUndoLocation(ieMemory);
    p.SetAttachedIEBitmap(&img);
    p.SetAutoConvertFormat(false);
    op.Run(p);
    EXPECT_EQ(Snap(img), before);
    p.SetAutoConvertFormat(true);
    op.Run(p);
    EXPECT_EQ(img.GetPixelFormat(), ie24RGB);
    p.Undo();
    EXPECT_EQ(Snap(img), before);
  }
}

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
      {"Threshold",
       [](TVavevOdProc& p) {
         p.Threshold({90, 90, 90}, {160, 160, 160}, {0, 0, 0}, {255, 255, 255});
       }},
      {"Threshold2", [](TVavevOdProc& p) { p.Threshold2(100, 30, true, false, true); }},
      {"HistAutoEqualize", [](TVavevOdProc& p) { p.HistAutoEqualize(); }},
      {"HistEqualize",
       [](TVavevOdProc& p) {
         p.HistEqualize({20, 30, 40}, {200, 220, 240});
       }},
      {"Merge 40", [](TVavevOdProc& p) { p.MergeIEBitmap(&MergeSource(), 40); }},
      {"CastColorRange",
       [](TVavevOdProc& p) {
         p.CastColorRange({0, 0, 0}, {160, 200, 255}, {1, 2, 3});
       }},
      {"Fill",
       [](TVavevOdProc& p) {
         p.Fill({10, 20, 30});
       }},
      {"GammaCorrect",
       [](TVavevOdProc& p) {
         p.GammaCorrect(2.2, {iecRed, iecBlue});
       }},
      {"SetTransparentColors",
       [](TVavevOdProc& p) {
         p.SetTransparentColors({0, 0, 0}, {200, 200, 200}, 17);
       }},
      {"RemoveRedEyes", [](TVavevOdProc& p) { p.RemoveRedEyes(); }},
      {"WhiteBalance_coef", [](TVavevOdProc& p) { p.WhiteBalance_coef(1.2, 1, 0.8); }},
      {"WhiteBalance_GrayWorld", [](TVavevOdProc& p) { p.WhiteBalance_GrayWorld(); }},
      {"WhiteBalance_WhiteAt", [](TVavevOdProc& p) { p.WhiteBalance_WhiteAt(2, 2); }},
      {"WhiteBalance_AutoWhite", [](TVavevOdProc& p) { p.WhiteBalance_AutoWhite(); }},
      {"AdjustGainOffset", [](TVavevOdProc& p) { p.AdjustGainOffset(); }},
      {"CastColor",
       [](TVavevOdProc& p) {
         p.CastColor(4, 4, {1, 2, 3}, 255);
       }},
      {"CastAlpha", [](TVavevOdProc& p) { p.CastAlpha(4, 4, 9, 255); }},
      {"Colorize", [](TVavevOdProc& p) { p.Colorize(200, 50, 1.0); }},
      {"AutoVavevOdhance1", [](TVavevOdProc& p) { p.AutoVavevOdhance1(16, 45, 50, 2); }},
      {"AutoVavevOdhance2", [](TVavevOdProc& p) { p.AutoVavevOdhance2(3, 0, 1.5, 20, false); }},
      {"AutoSharp", [](TVavevOdProc& p) { p.AutoSharp(30, 0.99); }},
      {"AdjustLumSatHistogram", [](TVavevOdProc& p) { p.AdjustLumSatHistogram(0.5, 0.5); }},
      {"AdjustBrightnessContrastSaturation",
       [](TVavevOdProc& p) { p.AdjustBrightnessContrastSaturation(10, 20, 30); }},
      {"Contrast2", [](TVavevOdProc& p) { p.Contrast2(0.5); }},
      {"Contrast3", [](TVavevOdProc& p) { p.Contrast3(50, 0, true, true, false); }},
      {"AdjustSaturation", [](TVavevOdProc& p) { p.AdjustSaturation(50); }},
      {"AdjustTint", [](TVavevOdProc& p) { p.AdjustTint(30); }},
      {"Intensity", [](TVavevOdProc& p) { p.Intensity(50, 200, 40, false, true, false, true); }},
      {"ShiftChannel", [](TVavevOdProc& p) { p.ShiftChannel(2, 1, 1, 0); }},
      {"DisposeChannels", [](TVavevOdProc& p) { p.DisposeChannels("RGB"); }},
  };
  return ops;
}

// A random image within 20..220 (so that stretches have room), with red pixels where red eyes
// would be and near-white ones for the automatic white balance.
void Scene(TIEBitmap& img, bool Alpha)
{
  FillRandom(img, 12, Alpha);
  for (int y = 0; y < img.GetHeight(); ++y)
    for (int x = 0; x < img.GetWidth(); ++x) {
      TRGB c = img.GetPixels_ie24RGB(x, y);
      img.SetPixels_ie24RGB(
          x, y,
          TRGB{uint8_t(20 + c.b * 200 / 255), uint8_t(20 + c.g * 200 / 255), uint8_t(20 + c.r * 200 / 255)});
    }
  for (int x = 0; x < img.GetWidth(); x += 3) {
    img.SetPixels_ie24RGB(x, 5 % img.GetHeight(), TRGB{20, 30, 220});
    img.SetPixels_ie24RGB(x, 7 % img.GetHeight(), TRGB{210, 215, 219});
  }
}

// The scene with an irregular 8-bit mask.
void MakeScene(TIEBitmap& img, TMaskedProc& p)
{
  Scene(img, true);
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
    Scene(img, false);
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
    if (std::string(op.Caption) == "Fill" || std::string(op.Caption) == "SetTransparentColors") continue;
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

// An empty image, a one-pixel image (too small for an undo entry) and an image held by a view
// (told of the change) go through every operation.
TEST(ToneOps, EmptyAndOnePixelImagesAndAView)
{
  TPrivateTempDir dir;
  for (const TOpCase& op : Ops()) {
    SCOPED_TRACE(op.Caption);
    TIEBitmap empty;
    TVavevOdProc p(nullptr);
    p.SetAttachedIEBitmap(&empty);
    op.Run(p);
    EXPECT_EQ(p.GetUndoCount(), 0);

    TIEBitmap one(1, 1, ie24RGB);
    one.SetPixels_ie24RGB(0, 0, TRGB{200, 30, 90});
    p.SetAttachedIEBitmap(&one);
    op.Run(p);
    EXPECT_EQ(p.GetUndoCount(), 0);

    TTestView view(nullptr);
    view.Image.Allocate(13, 7, ie24RGB);
    Scene(view.Image, false);
    TSnapshot before = Snap(view.Image);
    p.SetAttachedVavevOd(&view);
    op.Run(p);
    EXPECT_GE(view.ImageChanges, 1);
    p.Undo();
    EXPECT_EQ(Snap(view.Image), before);
    p.SetAttachedVavevOd(nullptr);
  }
}

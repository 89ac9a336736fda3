// Every filter operation of the component on an empty image, with null arguments and absurd
// sizes: nothing breaks and nothing is reported as done.
#include <gtest/gtest.h>

#include "filtersfixture.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iemedian.h"

// An empty bitmap goes through the calls once per pixel format, mostly just to survive them; then
// a single pixel runs through a chain where each operation receives what the previous one left, so
// the order matters.
TEST(FilterOperations, EmptyImagesNullArgumentsAndAbsurdSizes)
{
  for (TIEPixelFormat f : {ie24RGB, ie1g, ie8g}) {
    SCOPED_TRACE(int(f));
    TIEBitmap empty;
    empty.Allocate(0, 0, f);
    TProcOn on(empty);
    TVavevOdProc& p = on.P;
    p.Blur(3);
    p.Sharpen(10, 1 << 30);
    p.EdgeDetect_ShenCastan();
    p.Maximum(1 << 30);
    p.Minimum(-5);
    p.Opening(0);
    p.Closing(3);
    p.RemoveIsolatedPixels(1, 8);
    p.RemoveNoise(-3, true);
    p.MedianFilter(1 << 20, 1 << 20, 50, 5, 5, 5, mfSharpen);
    p.WallisFilter(100, 100, 50, 50, 1, 50, 50, true);
    EXPECT_EQ(p.FTCreateImage(ieitRGB, -1, -1), nullptr);
    p.FTConvertFrom(nullptr);
    p.FTDisplayFrom(nullptr);
    EXPECT_EQ(p.WriteHiddenData(nullptr, 10), 0);
    EXPECT_EQ(p.ReadHiddenData(nullptr, 10), 0);
    EXPECT_EQ(p.ReadHiddenText(), "");
    // Capacity is width x height x 3 / 8 - 8 bytes, which would be -8 here; the result must stop
    // at 0.
    EXPECT_EQ(p.GetHiddenDataSpace(), 0);
    p.ClearHiddenText();
    p.PaintMark(-7, TRGB{1, 2, 3});
    p.PaintPenMarker(0, 0, 100, 0, 0, 255);
    // With AdaptSize false the canvas keeps its size, which the width check below relies on.
    p.AddSoftShadow(2, 3, 3, false, 0);
    p.AddInnerShadow(2, 3, 3, 0);
    p.RoundImage(5, 5);
    EXPECT_EQ(empty.GetWidth(), 0);
  }
  // A one-pixel image through every operation, one after the other.
  TIEBitmap one(1, 1, ie24RGB);
  FillGray(one, 50);
  TProcOn on(one);
  TVavevOdProc& p = on.P;
  p.Blur(5);
  p.Sharpen(10, 4);
  p.Maximum(3);
  p.MedianFilter(3, 3, 50, 5, 5, 5, mfMedianFilter);
  p.WallisFilter(10, 10, 50, 50, 1, 50, 50, false);
  p.PaintMark(0, TRGB{9, 9, 9});
  p.RoundImage(3, 3);
  p.AddInnerShadow(1, 0, 0, 0);
  std::unique_ptr<TIEFtImage> ft = p.FTCreateImage(ieitGrayscale, -1, -1);
  ASSERT_TRUE(ft);
  // One pixel needs no padding: the square's side is the power of two 1.
  EXPECT_EQ(ft->ComplexSize(), 1);
  p.FTConvertFrom(ft.get());
  p.EdgeDetect_ShenCastan();
  // Edge detection leaves a 1-bit image, so the noise removal below runs on that format.
  EXPECT_EQ(one.GetPixelFormat(), ie1g);
  p.Opening(3);
  p.RemoveNoise(2, false);
  p.RemoveIsolatedPixels(0, 9);
  EXPECT_EQ(one.GetWidth(), 1);
}

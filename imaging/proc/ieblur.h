// Gaussian blur of ie8g and ie24RGB images, separable in fixed point, and the unsharp mask of
// ie24RGB images.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

// The blur kernel: radius 1..100 and the weights w(-100..100), 65536 = 1.0.
struct TIEGaussKernel
{
  int32_t Radius = 1;
  int32_t Weights[201] = {};
  int32_t W(int k) const { return Weights[k + 100]; }
};
// Kernel of standard deviation Sigma (> 0), normalised over all 201 taps.
TIEGaussKernel IEGaussKernel(double Sigma);

// Above a standard deviation of 16 and up to 25 the blurs sum recursively (time independent of
// sigma, within a level of the tapped kernel); false makes them always run the taps.
extern bool gIEBlurRecursive;
// How far a blur of Sigma carries a pixel's value: the tapped kernel's radius (a pixel farther
// from every border of a rectangle than this is the same whether the rectangle or the whole
// image is blurred), or for the sigmas summed recursively the distance past which a pixel's
// share stays below a level. 0 for Sigma <= 0 (no blur).
int IEGBlurReach(double Sigma);
// Test hook: the tapped blur's kernels, 0 plain, 1 AVX2 multiply-adds, 2 AVX-512 VNNI, 3 AVX-VNNI,
// or below 0 the widest the processor has (the default); all give the same pixels. False (and
// no change) for kernels the processor lacks.
bool IEUseBlurKernels(int Kind);

// Blurs the inclusive rectangle x1..x2, y1..y2 of an ie8g Bitmap in place; its borders act as
// the line ends (nothing outside is read or written). The rectangle is cut to the image.
// Other formats or Sigma <= 0: nothing.
void _IEGBlurRect8(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, double Sigma);
// The same for an ie8g or ie24RGB Bitmap (each byte of a pixel a channel of its own).
void _IEGBlurRect(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, double Sigma);
// Blurs a whole ie8g or ie24RGB Bitmap in place (each byte of a pixel a channel of its own);
// the image's borders repeat. Other formats, an empty image or Sigma <= 0: nothing. Progress
// over the rows and then the columns, W + H steps in all.
void _IEGBlur(TIEBitmap* Bitmap, double Sigma, const TIEProgressEvent& OnProgress, TObject* Sender);

// Unsharp mask of the region x1, y1 (inclusive) to x2, y2 (exclusive, cut to the image) of an
// ie24RGB Bitmap: each channel s becomes Trunc((s - mean) x Intensity / 10 + s) clamped to
// 0..255, the mean (integer) taken from the unchanged source over the window of half-width
// Neighbourhood div 2 (cut to the image) without the pixel's own row and column (0 when that
// leaves nothing). Pixels outside the region keep their values.
void _Sharpen(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, int Intensity, int Neighbourhood,
              const TIEProgressEvent& OnProgress, TObject* Sender);

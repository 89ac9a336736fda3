// Gaussian blur of ie8g and ie24RGB images, separable in 16.16 fixed point.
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

// Blurs the inclusive rectangle x1..x2, y1..y2 of an ie8g Bitmap in place; its borders act as
// the line ends (nothing outside is read or written). The rectangle is cut to the image.
// Other formats or Sigma <= 0: nothing.
void _IEGBlurRect8(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, double Sigma);
// Blurs a whole ie8g or ie24RGB Bitmap in place (each byte of a pixel a channel of its own);
// the image's borders repeat. Other formats, an empty image or Sigma <= 0: nothing. Progress
// over the rows and then the columns, W + H steps in all.
void _IEGBlur(TIEBitmap* Bitmap, double Sigma, const TIEProgressEvent& OnProgress, TObject* Sender);

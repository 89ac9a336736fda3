// Window filters of ie24RGB images: the median-type filters (conditional vector median,
// median sharpening, median edge extraction) over a sliding luma histogram, and the Wallis
// local-contrast filter on the HSL lightness.
#pragma once

#include <cstdint>

#include "imaging/core/ieprogress.h"

class TIEBitmap;

enum TIEMedFilType : uint8_t
{
  mfMedianFilter,
  mfSharpen,
  mfEdgeExtract
};

// The window is WindowWidth x WindowHeight; pixels whose window does not fit are copied
// (mfEdgeExtract: set white). Windows of fewer than 4 pixels leave the image unchanged; ranks
// are kept within 1..N, so no setting leaves the rank search without an answer.
void _IEMedianFilter(TIEBitmap* Bitmap, int WindowWidth, int WindowHeight, int Offset, int Edge, int Amount,
                     int Threshold, TIEMedFilType FilterType, const TIEProgressEvent& OnProgress,
                     TObject* Sender);
// Test hook: the vector choice's AVX2 kernel (on by default where the processor has it) or the
// plain one; both give the same pixels.
void IEUseAvx2MedianKernels(bool Use);
// WinWidth and WinHeight are percentages of the smaller side (+ 29), at least 21 pixels; Mean,
// StdDev, Gain, MeanWeight and Limit are the Wallis targets and limits; Thresholding turns the
// result black and white at lightness 0.5.
void _IEWallisFilter(TIEBitmap* Bitmap, int WinWidth, int WinHeight, int Mean, int StdDev, int Gain,
                     int MeanWeight, int Limit, bool Thresholding, const TIEProgressEvent& OnProgress,
                     TObject* Sender);

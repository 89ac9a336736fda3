// Whole-image colour corrections: per-channel coefficients, white balance (gray world, automatic
// near-white, white at a point), gain and offset stretching, histogram matching to a reference,
// recolouring or making transparent a region of similar colour, and colourising to one hue.
//
// Coefficient triples are in TRGB order: blue, green, red. Kernels report after row r (from 0)
// truncation of r x 100 / rows.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

class TIEBitmap;

// Each channel v of an ie24RGB image becomes clamp(Trunc(v x coefficient)).
void IEApplyCoefficients(TIEBitmap* Bitmap, const double (&Coefficients)[3],
                         const TIEProgressEvent& OnProgress, TObject* Sender);
// Per channel the mean of its values that are not 0; 0 for a channel without any.
void IEGetAverageValues(TIEBitmap* Bitmap, double (&Values)[3]);
// Per channel (A's sum div pixel count) - (B's sum div pixel count) of two ie24RGB or ie48RGB
// images of one size and format; all 0 otherwise.
void IEGetLuminosityDiff(TIEBitmap* A, TIEBitmap* B, int& Red, int& Green, int& Blue);
// Channels scaled so that their means (of non-zero values) equal the largest.
void IEWhiteBalance_grayworld(TIEBitmap* Bitmap, const TIEProgressEvent& OnProgress, TObject* Sender);
// Channels scaled so that the mean of the near-white pixels becomes white.
void IEWhiteBalance_2(TIEBitmap* Bitmap, const TIEProgressEvent& OnProgress, TObject* Sender);
// Channels scaled so that the pixel at (X, Y) takes each channel's maximum. Outside: nothing.
void IEWhiteBalance_3(TIEBitmap* Bitmap, int X, int Y, const TIEProgressEvent& OnProgress, TObject* Sender);
// Each channel of an ie24RGB or ie48RGB image stretched from its own minimum..maximum to the full
// range; a channel with a single value is left as it is.
void IEAdjustGainOffset(TIEBitmap* Bitmap, const TIEProgressEvent& OnProgress, TObject* Sender);
// Each channel of Target (ie24RGB, or ie48RGB by its high bytes) matched to the histogram of
// Reference (ie24RGB).
void IEAdjustColors(TIEBitmap* Reference, TIEBitmap* Target);
// The 4-connected region of colours within Tolerance of the pixel at (X, Y) becomes NewColor
// (IECastColor) or gets Alpha in the alpha channel (IECastAlpha). ie24RGB only.
void IECastColor(TIEBitmap* Bitmap, int X, int Y, TRGB NewColor, int Tolerance,
                 const TIEProgressEvent& OnProgress, TObject* Sender);
void IECastAlpha(TIEBitmap* Bitmap, int X, int Y, int Alpha, int Tolerance,
                 const TIEProgressEvent& OnProgress, TObject* Sender);
// Every pixel becomes HSV2RGB(Hue, Saturation, Trunc(Factor x its gray on 0..99)).
void IEColorize(TIEBitmap* Bitmap, int Hue, int Saturation, double Factor, const TIEProgressEvent& OnProgress,
                TObject* Sender);

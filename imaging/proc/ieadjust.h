// Tone and channel adjustments of whole ie24RGB images: the integer HSB model, combined
// brightness, contrast and saturation, histogram-weighted contrast, contrast around a movable
// pivot, saturation and tint by colour differences, an intensity bump between two levels,
// shifting one channel, reordering channels and re-weighting the luma coefficients.
//
// The kernels work on the whole bitmap handed in (other pixel formats are left unchanged) and
// report after row r (from 0) truncation of r x 100 / height. Round halves to even.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/core/ieprogress.h"

class TIEBitmap;

// Brightness = max, saturation (max - min) x 255 div max, hue 0..359 in integer steps; red is
// tested first, then green.
void IERGBtoHSB(int R, int G, int B, int& H, int& S, int& Br);
// The reverse; a hue of 360 or more (or below 0) is taken modulo 360.
void IEHSBtoRGB(int H, int S, int Br, int& R, int& G, int& B);

// Brightness factor and saturation factor in 1/256 (256 = unchanged); contrast -100..99 around
// level 170 (larger values are taken as 99, smaller as -100).
void IEAdjustBrightnessContrastSaturation(TIEBitmap* Bitmap, int BrightnessFactor, int Contrast,
                                          int SaturationFactor, const TIEProgressEvent& OnProgress,
                                          TObject* Sender);
// Brightness equalised with each level's count raised to Exponent as its weight.
void IEContrast2(TIEBitmap* Bitmap, float Exponent, const TIEProgressEvent& OnProgress, TObject* Sender);
// The chosen channels stretched (Contrast > 0) or squeezed (< 0) around level 100 + PivotOffset.
void IEContrast3(TIEBitmap* Bitmap, int Contrast, int PivotOffset, bool Red, bool Green, bool Blue,
                 const TIEProgressEvent& OnProgress, TObject* Sender);
// Colour differences from the luma scaled by Percent / 100 (100 = unchanged, 0 = gray).
void IEAdjustSaturation(TIEBitmap* Bitmap, int Percent, const TIEProgressEvent& OnProgress, TObject* Sender);
// Colour differences turned by Angle degrees.
void IEAdjustTint(TIEBitmap* Bitmap, int Angle, const TIEProgressEvent& OnProgress, TObject* Sender);
// A triangular bump of Amount levels between Low and High, on each chosen channel's own value or,
// ByAverage, by the pixel's channel average.
void IEIntensity(TIEBitmap* Bitmap, int Low, int High, int Amount, bool ByAverage, bool Red, bool Green,
                 bool Blue, const TIEProgressEvent& OnProgress, TObject* Sender);
// Channel byte Channel (0 blue, 1 green, 2 red) moved by (Dx, Dy); uncovered pixels take Fill
// (0..255) or, for a negative Fill, the nearest edge pixel. Another channel number: nothing.
void IEShift(TIEBitmap* Bitmap, int Dx, int Dy, int Channel, int Fill, const TIEProgressEvent& OnProgress,
             TObject* Sender);
// Destination bytes 0, 1, 2 take the source bytes named by the first three letters of Order
// ("B", "G", "R", any case); "RGB" exchanges red and blue. Any other order: nothing.
void IEDisposeChannels(TIEBitmap* Bitmap, const std::string& Order, const TIEProgressEvent& OnProgress,
                       TObject* Sender);
// Re-weights the luma of every pixel from the old weights to the new ones. Weights that would
// divide by zero (a red or blue weight of 1, a new green weight of 0): nothing.
void IEChangeYCbCrCoefficients(TIEBitmap* Bitmap, double OldKR, double OldKG, double OldKB, double NewKR,
                               double NewKG, double NewKB);

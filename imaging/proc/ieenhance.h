// Automatic enhancement of ie24RGB images: adaptive contrast by the ACE model on a reduced copy,
// multi-scale Retinex with colour restoration, edge-aware sharpening, equalisation of the
// saturation and brightness histograms, and the local transfer that carries a mapping found on
// a reduced image over to the full one.
#pragma once

#include <cstdint>

#include "imaging/core/ieprogress.h"

class TIEBitmap;

// Rewrites C (ie24RGB) channel by channel: each value q is placed between the nearest values at
// or above and at or below it in the 3 x (2K + 1) window of A around the pixel's place, and takes
// the matching position between their B values (A and B: a reduced image and its processed
// version, same size). Progress P0 + PS x row / height.
void IELLLUT(TIEBitmap* A, TIEBitmap* B, TIEBitmap* C, int K, const TIEProgressEvent& OnProgress,
             TObject* Sender, int P0, double PS);
// ACE on a copy reduced to about WorkingWidth columns (the whole width for 0 or less; never more
// than 2^15 pixels: the cost is their count squared), slope
// tan(SlopeAngle), limited to LimitPercent of the slope's range, carried over by IELLLUT.
void IEACE(TIEBitmap* Bitmap, int WorkingWidth, int SlopeAngle, int LimitPercent, int K,
           const TIEProgressEvent& OnProgress, TObject* Sender);
// Retinex over Scales Gaussian scales (at most 64; none does nothing) spread by Distribution (0,
// 1 or 2; any other is taken as 0) up to LargestScale, output over Dynamic standard deviations
// around the mean; on the luma alone or on each channel with colour restoration.
void IERetinex(TIEBitmap* Bitmap, int Scales, int Distribution, float Dynamic, int LargestScale,
               bool LuminanceOnly, const TIEProgressEvent& OnProgress, TObject* Sender);
// Sharpening by Intensity (tenths) against the mean of the 5 x 5 neighbourhood outside the
// pixel's row and column, strongest on edges: the Shen-Castan edge map (Ratio) blurred.
void IEAutoSharp(TIEBitmap* Bitmap, int Intensity, double Ratio, const TIEProgressEvent& OnProgress,
                 TObject* Sender);
// Saturation and brightness (integer HSB) equalised with each level's count raised to the
// exponent as its weight.
void IEAutoSBHist(TIEBitmap* Bitmap, float SaturationExponent, float BrightnessExponent,
                  const TIEProgressEvent& OnProgress, TObject* Sender);
// The line filter of Retinex: Young and van Vliet's recursive Gaussian of standard deviation Sigma
// over Count samples, mirrored at both ends. Work holds 3 x Count floats.
void IERecursiveGaussianLine(float* Line, int Count, double Sigma, float* Work);

// Rotation of black-and-white and 8-bit images by any angle without interpolation: every target
// pixel takes one source pixel. Right angles take exact paths that only move pixels.
#pragma once

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

// Rotates an ie1g Bitmap in place by Angle degrees (positive counter-clockwise). Pixels that
// fall outside the source are white when Background is non-zero, else black. A non-finite
// Angle raises EInvalidOperation.
void _rotate1bitEx(TIEBitmap* Bitmap, double Angle, int Background, TProgressRec& Progress);
// The same for a 1-bit platform bitmap.
void _rotate1bit(TBitmap* Bitmap, double Angle, int Background, TProgressRec& Progress);
// The same for ie8g and ie8p (indexes only; the palette is kept); outside pixels take the byte
// Background. Other formats: no effect.
void _rotate8bit(TIEBitmap* Bitmap, double Angle, int Background);

// Copies every row of Bitmap (GetRowLen bytes each) into one top-down block, so that kernels
// may read any row at any time, also of a file-located image.
struct TIEBytePlane;
void IECopyRowsToPlane(TIEBaseBitmap* Bitmap, TIEBytePlane& Plane);

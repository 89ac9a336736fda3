// Skew and orientation of scanned pages: a Hough vote of the ink pixels of a 1-bit page over a
// range of angles, its preparation (resampling, edge detection), a refinement by trial
// rotations scored on the row profile, and the upright-or-sideways test.
#pragma once

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

// The skew in degrees of an ie1g page (ink = 0 bits) searched over AngleRange degrees around
// horizontal with Precision (0.1 .. 1) degrees; 0 for another format, an argument out of range,
// or a page without ink.
double _iehough(TIEBitmap* Bitmap, TProgressRec& Progress, int AngleRange, double Precision);
// Prepares Bitmap (any format; it is not changed) for the vote: resampled to ResampleWidth
// (below 1, or not narrower than the image: not resampled), edge-detected when EdgeDetect is set or the
// image is not 1-bit.
double _IESkewDetection(TIEBitmap* Bitmap, int ResampleWidth, int AngleRange, double Precision,
                        bool EdgeDetect, const TIEProgressEvent& OnProgress, TObject* Sender);
// StartAngle plus the offset in steps of Step within +-AngleRange/2 whose rotation gives rows of
// the most varied density; a Step that is not positive returns StartAngle. The range is at
// most 360, a Step finer than 1/100 of the half range is widened to it, and the resampled copy
// has at most 2^18 pixels and 1024 on its longer side.
double _IESkewDetectionFine(TIEBitmap* Bitmap, double StartAngle, double Step, int AngleRange,
                            bool NoResample);
// The sum of squared differences of consecutive row-profile values (1000 = the densest row).
int64_t _IECalcVertOrientationFitness(TIEBitmap* Bitmap);

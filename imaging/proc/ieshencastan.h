// Shen-Castan edge detection: the gray image, enlarged by 27 pixels per side with wrap-around,
// smoothed by the infinite symmetric exponential filter; the band-limited Laplacian (smoothed
// above unsmoothed) and its zero crossings under the sign rule; an adaptive gradient per
// crossing from a window; hysteresis thresholds from the gradient histogram; contours traced
// from the strong crossings and optionally thinned.
#pragma once

#include "imaging/core/ieprogress.h"

class TIEBitmap;

// Destination becomes an ie1g map of Source's size (Source ie24RGB; another format leaves
// Destination alone): edges black, the rest white; column 0 and the last row are white.
// Source and Destination may be the same bitmap. Ratio sets the high threshold, ISEFFactor
// (0 < b < 1) the smoothing, WindowSize the gradient window, ThinFactor (> 0) keeps every
// ThinFactor-th pixel of a contour; without DoHysteresis the low threshold is the high one.
// Progress 16, 33, 50, 66, 83, 100 through the record's event. An ISEFFactor outside (0, 1)
// is refused (IECheckIsefFactor) before anything changes.
void _IEEdgeDetect_ShenCastan(TIEBitmap* Source, TIEBitmap* Destination, double Ratio, double ISEFFactor,
                              int WindowSize, int ThinFactor, bool DoHysteresis, TProgressRec& Progress);

// Throws EInvalidOperation unless 0 < ISEFFactor < 1: beyond, the smoothing's recursions grow
// without bound and every gradient becomes infinite or NaN.
void IECheckIsefFactor(double ISEFFactor);

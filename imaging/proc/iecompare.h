// Comparing images: per-channel error statistics with an equality verdict, one gray
// similarity figure with an optional difference map, and a multi-scale search of a pattern
// inside an image.
#pragma once

#include "imaging/core/iedefs.h"
#include "platform/rtl/types.h"

// A and B ie24RGB of the same size (else Equal false and the statistics untouched). Each pair
// is the minimum and maximum over the three channels.
void _IEComputeDiff(TIEBitmap* A, TIEBitmap* B, double& PSNRMin, double& PSNRMax, double& MSEMin,
                    double& MSEMax, double& RMSEMin, double& RMSEMax, double& PAEMin, double& PAEMax,
                    double& MAEMin, double& MAEMax, bool& Equal);
// 1 - the mean absolute gray difference / 255 over the common top-left area (1 = identical); 0
// when either image is not ie24RGB or the area is empty. DiffMap (optional) receives the gray
// differences, one byte per pixel (an ie8g map; a 1-bit map is made ie8g).
double IECompareImages(TIEBitmap* A, TIEBitmap* B, TIEBitmap* DiffMap);
// Searches Pattern in Image at its own size and grown by steps of (M div Steps) pixels up to M =
// the smaller room left on either axis. Every match whose similarity reaches MinSimilarity is
// outlined in red on Image; Found receives the best one. False (Found empty, nothing drawn)
// when nothing matches.
bool IEPatternSearch(TIEBitmap* Image, TIEBitmap* Pattern, TRect& Found, double MinSimilarity, int Steps);

// Effects through the alpha channel: a soft drop shadow behind the opaque part of an image, a
// shadow cast inwards from its edges, the soft shadow of a rectangle (a Gaussian blur of the
// alpha, or a Gaussian spot stamped for every edge pixel), and round corners cut out of the
// alpha channel.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"
#include "platform/rtl/types.h"

class TIEBitmap;

// The margin the shadows need: max(2 x max(|OffsetX|, |OffsetY|) + Trunc(5 x Radius), 1).
int IEShadowMargin(double Radius, int OffsetX, int OffsetY);
// Throws EInvalidOperation, naming the sizes, when a shadow that adapts the size would grow
// Bitmap past 2^31 - 1 pixels a side; a radius that is not finite is refused too. Checked before
// anything changes, so a refused shadow leaves the image (and the undo) as it was.
void IECheckSoftShadow(TIEBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, bool AdaptSize);
// AdaptSize grows the canvas by the margin, centred, so the shadow has room. Where the alpha was
// 0 and the blurred, moved alpha is not, ie24RGB and ie1g pixels take ShadowColor (ie1g: clear).
void _IEAddSoftShadow(TIEBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, bool AdaptSize,
                      TRGB ShadowColor, const TIEProgressEvent& OnProgress, TObject* Sender);
// The rectangle Window (in the grown image's pixels: Source's size plus the margin, Source
// centred) of what _IEAddSoftShadow with AdaptSize makes of an ie24RGB Source, into Out (ie24RGB
// with its alpha channel, at the window's size, cut to the grown image). Only what reaches the
// window is read and blurred, so the work follows the window's size, not the image's: the same
// pixels as the whole image's shadow (within a level for the sigmas the blur sums recursively,
// see IEGBlurReach). Source is left as it is; an empty window or another format leaves Out as it
// is.
void _IESoftShadowWindow(TIEBitmap* Source, double Radius, int OffsetX, int OffsetY, TRGB ShadowColor,
                         const TRect& Window, TIEBitmap* Out);
// Test hook: the largest alpha plane (in pixels) a soft shadow has blurred since the last reset;
// Reset starts the count again.
int64_t IESoftShadowLargestWork(bool Reset);
// ie24RGB: ShadowColor mixed in by (255 - v) / 256, v the blurred, moved alpha.
void _IEAddInnerShadow(TIEBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, TRGB ShadowColor,
                       const TIEProgressEvent& OnProgress, TObject* Sender);
// Black shadow of the rectangle x1, y1 - x2, y2 (Radius 0: a 3 x 3 box blur); returns the margin.
int _IEAddSoftShadowRect(TIEBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, int x1, int y1, int x2,
                         int y2);
void _IEAddSoftShadowRect2(TIEBitmap* Bitmap, int Size, double Intensity, int OffsetX, int OffsetY, int x1,
                           int y1, int x2, int y2);
// Corners cut along a cubic Bezier curve from RoundHeight down the side to RoundWidth along the
// edge.
void _IERoundImage(TIEBitmap* Bitmap, int RoundWidth, int RoundHeight, const TIEProgressEvent& OnProgress,
                   TObject* Sender);

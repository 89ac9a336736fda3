// Small helpers of the object painters: a rounding into int64 that saturates (objects may lie at the
// ±1000000 sentinels or the int32 limits, and zoom and supersampling multiply them), the clipping
// that keeps far-reaching shapes cheap, and the write-back of a drawing into an image of any
// pixel format.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/core/iedefs.h"
#include "imaging/vect/ievobjects.h"
#include "platform/graphics/canvas.h"

class TIEBitmap;

// The widest pen drawn (pixels): wider ones cover any target anyway.
constexpr int kIEVMaxPenWidth = 1 << 20;
// Shapes whose mapped box reaches beyond this are clipped by hand before the rasteriser sees
// them (its fixed-point coordinates do not hold much more).
constexpr int64_t kIEVCoordLimit = int64_t(1) << 22;

// Round half to even into int64, saturating; NaN gives 0.
inline int64_t IEVRoundI(double v)
{
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(v);
  if (r <= -9.0e18) return INT64_MIN / 2;
  if (r >= 9.0e18) return INT64_MAX / 2;
  return int64_t(r);
}

// How far a line's arrows reach beyond its end points (target pixels).
int64_t IEVShapeReach(const TIEVObject& Obj, double ZoomX, double ZoomY);
bool IEVShapeTooLarge(int x1, int y1, int x2, int y2);
bool IEVPolygonTooLarge(const TPoint* Points, int Count);
// Cuts the segment to the target widened by the pen (only when it reaches past the coordinate
// limit, so ordinary lines keep their exact pixels); false when nothing of it shows.
bool IEVClipSegment(int& x1, int& y1, int& x2, int& y2, int Width, int Height, int Pen);
// The rectangle (x1, y1, x2 + 1, y2 + 1), cut to the target widened by the pen when it is huge.
TRect IEVDrawBox(int x1, int y1, int x2, int y2, int Width, int Height, int Pen);
// Cuts a stretch of Src onto Dst (both half-open) to the target when Dst is huge, keeping the
// scale; false when nothing shows.
bool IEVCutStretch(TRect& Dst, TRect& Src, int Width, int Height);
// A frame Pen pixels thick inside (l, t, r, b) in Colour (alpha 255 with SetAlpha), clipped.
void IEVDrawBorder(TIEBitmap* Target, bool SetAlpha, TColor Colour, int l, int t, int r, int b, int Pen);
// Writes into Bitmap (any format) the pixels in which After differs from Before (both ie24RGB of
// Bitmap's size).
void IEVMergeChanged(TIEBitmap* Bitmap, TIEBitmap* Before, TIEBitmap* After);
// Blends the work region (x, y, w, h; colour in Rgb, coverage in Alpha, both Factor times the
// target's size) onto the 24-bit Target: as it is at factor 1, reduced 2:1 through a triangle
// filter ([1 3 3 1] per axis) with the colours weighted by their alpha at factor 2. Alpha is
// held in memory (its rows stay put).
// With Uniform, that colour stands for every pixel of Rgb.
void IEVBlendWork(TBitmap* Target, TBitmap* Rgb, TIEBitmap* Alpha, int x, int y, int w, int h, int Factor,
                  const TRGB* Uniform);
// The same with the coverage in the rows of an 8-bit platform bitmap of Rgb's size, counted only
// inside the work region (none outside it, as in a work alpha cleared around the region).
void IEVBlendWorkWithin(TBitmap* Target, TBitmap* Rgb, TBitmap* Alpha, int x, int y, int w, int h, int Factor,
                        const TRGB* Uniform);
// Whether the object paints in its pen colour alone (no brush colour, image or high-light).
bool IEVUniformColour(const TIEVObject& Obj);
// A polyline or polygon through the canvas; when a point lies past the coordinate limit the
// shape is first cut to the target widened by the pen (a polygon keeps its fill inside).
void IEVDrawPolyline(TCanvas* Canvas, const std::vector<TPoint>& Points, bool Closed, int Width, int Height,
                     int Pen);

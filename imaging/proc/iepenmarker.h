// Two small painting kernels of ie24RGB images: a regular grid of single dots, and a pen that
// recolours only the pixels near a target colour around a point.
#pragma once

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

class TIEBitmap;

// A dot of Color every Spacing + 1 pixels in both directions, from the region's top-left corner
// (x1, y1 inclusive, x2, y2 exclusive, cut to the image). Other formats: nothing.
void _IEPaintMark(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, int Spacing, TRGB Color,
                  const TIEProgressEvent& OnProgress, TObject* Sender);
// Pixels whose largest channel difference from Target is at most Tolerance become Color (alpha
// 255 when the image has an alpha channel), at (X, Y) and on the circles 1 .. Width div 2 around
// it (points clamped to the image). False (nothing painted) for another format or a point
// outside the image.
bool IEPaintPenMarker(TIEBitmap* Bitmap, int X, int Y, int Width, TRGB Color, TRGB Target, int Tolerance);

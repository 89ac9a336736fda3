// Morphology: colour images by the gray level of a square window (the whole colour of the
// winning pixel is copied), ie1g images by counting the set pixels of a square window.
#pragma once

#include "imaging/core/ieprogress.h"

class TIEBitmap;

// Operation 0 maximum, 1 minimum, 2 opening (minimum, then maximum), 3 closing (maximum, then
// minimum), over the window -Radius..Radius clamped to the region x1, y1 (inclusive) to x2, y2
// (exclusive, cut to the image). The first extreme in raster order of the window wins; a window
// with nothing above 0 (below 255 for the minimum) keeps the pixel. Only ie24RGB; another
// operation or format does nothing.
void _MorphFilter(TIEBitmap* Bitmap, int Radius, int Operation, int x1, int y1, int x2, int y2,
                  const TIEProgressEvent& OnProgress, TObject* Sender);
// Binary morphology of an ie1g Bitmap over a WindowSize-square window (half-width
// WindowSize div 2): Operation 1 or 3 dilates, 2 or 4 erodes; each further iteration swaps 3
// and 4, so Iterations 2 of 4 is an opening and of 3 a closing. Pixels within the half-width
// + 1 of an edge are cleared first. Invert works on the clear pixels instead.
void IEmorph1bit(TIEBitmap* Bitmap, int Iterations, int Operation, int WindowSize, bool Invert,
                 const TIEProgressEvent& OnProgress, TObject* Sender);

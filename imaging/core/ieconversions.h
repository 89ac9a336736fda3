// Kernels of the format conversions and the negative: two-colour images to 1 bit, 1-bit
// inversion, nearest palette entry, gray, negative of every pixel format, Floyd-Steinberg
// dithering to 1 bit and the platform palette of a colour list. The format writers call them
// too.
#pragma once

#include <cstdint>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprogress.h"
#include "platform/graphics/gdi.h"

// An ie1g image of Bitmap when it has exactly two colours (bit 0 = the darker, Color1), else
// nullptr. The caller owns the result.
TIEBitmap* _ConvertTo1bitEx(TIEBitmap* Bitmap, TRGB& Color1, TRGB& Color2);
// The 1-bit copy a writer stores: _ConvertTo1bitEx's, or for a picture of one colour every bit 0
// with that colour as Color1 when its gray is below the middle (Color2 white), else every bit 1
// with it as Color2 (Color1 black). nullptr for more than two colours, where the writers convert
// by a threshold at the mean, which turns a picture of one colour white whatever its colour.
TIEBitmap* IEOneBitOfFewColours(TIEBitmap* Bitmap, TRGB& Color1, TRGB& Color2);
// Invert every bit of a 1-bit image, padding included.
void _Negative1BitEx(TIEBitmap* Bitmap);
void _Negative1Bit(TBitmap* Bitmap);
void _NegativeBuffer(uint8_t* Buffer, int Length);
// Index of the first entry nearest to Color (sum of absolute differences); 0 when Count < 1.
int _GetSimilColor(const TRGB* Palette, int Count, TRGB Color);
// Region kernels: x1, y1 inclusive, x2, y2 exclusive and clipped.
void _ConvertToGray(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                    TObject* Sender);
void _Negative(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
               TObject* Sender);
// The image (ie24RGB) becomes its serpentine Floyd-Steinberg dither in ie1g; others: nothing.
void _IEfsdither(TIEBitmap* Bitmap, const TIEProgressEvent& OnProgress, TObject* Sender);
// A platform palette of the first min(Count, 256) colours; the caller deletes it.
HPALETTE _CreateWinPalette(const TRGB* Palette, int Count);

// Pixels between foreign memory layouts and the library's images: packed DIBs (header, colour
// table or masks, bottom-up rows) into a bitmap, blue-first/red-first swaps, one row between
// bit depths, and polygon-shaped copies between platform bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/iedefs.h"
#include "platform/rtl/types.h"

class TIEQuantizer;
class TIEDibbitmap;

// BT.601 studio range to RGB; each channel rounded (halves to even) and clamped.
void YUV2RGB(int Y, int U, int V, TRGB& Out);

// Fills Bitmap (allocated ie1g for 1-bit DIBs, else ie24RGB) from a packed DIB of DIBSize
// bytes; Pixels, when given, holds the rows (PixelsSize bytes) in place of the block's own.
// Returns biBitCount. A header or rows reaching past the bytes given raise EReadError before
// anything is allocated. Run-length data is not decoded: the bitmap stays allocated, unfilled.
int _CopyDIB2BitmapEx(const void* DIB, size_t DIBSize, TIEBaseBitmap* Bitmap, const void* Pixels = nullptr,
                      size_t PixelsSize = 0);
int _CopyDIB2Bitmap(const void* DIB, size_t DIBSize, TBitmap* Bitmap, const void* Pixels = nullptr,
                    size_t PixelsSize = 0);
// The same into a DIB bitmap; returns the depth, 15 for 16-bit 5-5-5 pixels.
int _IECopyDIB2Bitmap2Ex(const void* PackedDIB, size_t Size, TIEDibbitmap* Dib);

void _CopyBGR_RGB(TRGB* Dest, const TRGB* Source, int Count);
void _CopyBGR_RGB48(TRGB48* Dest, const TRGB48* Source, int Count);
void _BGR2RGB(TRGB* Row, int Count);
void _BGR2RGB48(TRGB48* Row, int Count);
void _RGB2BGR(TRGB* Row, int Unused, int Count);

// One row of Count pixels from SourceBits to DestBits per pixel (1, 4, 8, 24, 32 -> 24);
// returns the destination's byte count by its depth. 4-bit destinations are OR-ed into.
int _ConvertXBitsToYBits(const uint8_t* Source, uint8_t* Dest, uint16_t SourceBits, uint16_t DestBits,
                         uint16_t Count, const TRGB* Palette, TIEQuantizer* Quantizer);

// Pixels inside a polygon (points, breaks at X = 0xFFFFF) between two platform bitmaps.
void _CopyPolygonToPoint(TBitmap* Source, const TPoint* Points, int Count, TBitmap* Dest, TPoint P);
void _CopyPointToPolygon(TBitmap* Source, const TPoint* Points, int Count, TBitmap* Dest, TPoint P);
void _CopyPolygonBitmap(TBitmap* Dest, TBitmap* Source, int X, int Y, const TPoint* Points, int Count);

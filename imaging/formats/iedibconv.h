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
// A compression of 4 and above names a packed YUV frame by its four characters; its pixels are
// the separate ones, else the bytes after the header. Returns biBitCount. A header, rows or
// frame reaching past the bytes given raise EReadError before anything is allocated.
// Run-length data and unknown codes are not decoded: the bitmap stays allocated, unfilled.
int _CopyDIB2BitmapEx(const void* DIB, size_t DIBSize, TIEBaseBitmap* Bitmap, const void* Pixels = nullptr,
                      size_t PixelsSize = 0);
int _CopyDIB2Bitmap(const void* DIB, size_t DIBSize, TBitmap* Bitmap, const void* Pixels = nullptr,
                    size_t PixelsSize = 0);
// The same into a DIB bitmap; returns the depth, 15 for 16-bit 5-5-5 pixels.
int _IECopyDIB2Bitmap2Ex(const void* PackedDIB, size_t Size, TIEDibbitmap* Dib);

// Packed YUV frames of SourceSize bytes into an allocated ie24RGB Bitmap (other formats: no
// effect); TopDown puts the frame's first row at image row 0, else at the last row. Only whole
// groups of pixels convert: the columns of an incomplete last group stay as they were. Planar
// chroma planes are (Width div n) x (Height div n); pixels past the last whole sample take the
// nearest one, and an empty plane reads as neutral chroma. A frame longer than SourceSize
// raises EReadError before any pixel is written.
void _CopyIYU1ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyIYU2ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyUYVYToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyYUY2ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyYVYUToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyY41PToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyY211ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyCLJRToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyYVU9ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyYV12ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyI420ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);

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

// Data carried in the lowest bit of each channel byte of an ie24RGB image: rows from the top,
// bytes in memory order, each byte's bits from bit 0. The stream is an 8-byte header (four
// marker bytes, 0 for valid data, and the signed little-endian length) and the data.
#pragma once

#include <cstdint>

class TIEBitmap;

// Bytes of data an image of this size carries; never negative.
int IEHiddenCapacity(int Width, int Height);
// Writes the header and Size bytes of Data. Size -1 writes a header that reads as no data.
// Returns Size, or 0 (nothing written) for another format, a Size below -1 or above the capacity.
int IEWriteHiddenData(TIEBitmap* Bitmap, const void* Data, int Size);
// The stored length when the header is valid (marker 0, length 0..capacity), else 0; at most
// BufferSize bytes go into Buffer (which may be absent when BufferSize is 0).
int IEReadHiddenData(TIEBitmap* Bitmap, void* Buffer, int BufferSize);

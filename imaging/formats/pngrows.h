// Row kernels the PNG reader and the PNG picture class share.
#pragma once

#include <cstddef>
#include <cstdint>

// Width 4-byte pixels from In into 3-byte pixels in Bgr and their fourth bytes in Alpha. With
// SwapRB the first and third bytes of each pixel change places (RGBA in, BGR out).
void IEPngSplitAlpha(const uint8_t* In, uint8_t* Bgr, uint8_t* Alpha, int Width, bool SwapRB);

// Undoes the row filter Filter (1 Sub, 2 Up, 3 Average, 4 Paeth; anything else leaves the row
// as it is) on the N bytes of Cur, in place, against Prev, the row above as already unfiltered
// (zeros above the first row). Bpp is the filter's byte distance: the bytes of one pixel, at
// least 1. Cur and Prev must not overlap; nothing outside their N bytes is read or written.
void IEPngUnfilterRow(int Filter, uint8_t* Cur, const uint8_t* Prev, size_t N, int Bpp);

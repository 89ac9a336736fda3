// What the image core takes from the processing unit's basics: the 1-bit expansion table and
// the image's mean colour.
#pragma once

#include <cstdint>

class TIEBitmap;

// Entry b: the eight pixels of byte b as 24-bit pixels, leftmost first, 255 for a set bit.
extern const uint8_t C1TO24[256][24];

// The average red, green and blue: the integer mean of each row, then the integer mean of the
// row means; 0 for an empty image.
void _GetMediaContrastRGB(TIEBitmap* Bitmap, int32_t& R, int32_t& G, int32_t& B);

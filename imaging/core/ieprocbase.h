// What the image core takes from the processing unit's basics: the 1-bit expansion table and
// the image's mean colour.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class TIEBitmap;

// Entry b: the eight pixels of byte b as 24-bit pixels, leftmost first, 255 for a set bit.
extern const uint8_t C1TO24[256][24];

// The average red, green and blue: the integer mean of each row, then the integer mean of the
// row means; 0 for an empty image.
void _GetMediaContrastRGB(TIEBitmap* Bitmap, int32_t& R, int32_t& G, int32_t& B);

// The sums of the bytes of a row of Count ie24RGB pixels by channel: blue, green, red. A row's
// mean as _GetMediaContrastRGB takes it is each sum div Count.
std::array<int64_t, 3> IESumRow24(const uint8_t* Row, int Count);
// The same by the plain loop; IESumRow24 takes 64 pixels a step by AVX-512 VNNI where it can.
std::array<int64_t, 3> IESumRow24Scalar(const uint8_t* Row, int Count);

// The mean colour _GetMediaContrastRGB gives, from each row's truncated means (red, green, blue):
// their sum in row order over the number of rows, so it does not depend on how rows were split.
// Means must not be empty.
void IEMeanOfRowMeans(const std::vector<std::array<int64_t, 3>>& Means, int32_t& R, int32_t& G, int32_t& B);

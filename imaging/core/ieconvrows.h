// Row kernels of the two conversions out of ie24RGB that images go through most, to ie8g and
// to ie32f: a scalar version and an AVX2 version of each (ieconvrows_avx2.cpp), and an AVX-512
// VBMI version of the gray one (ieconvrows_vbmi.cpp), giving the same bytes. Conversions call
// the IE...Row entry points, which pick the version once per process.
#pragma once

#include <cstdint>

// Width BGR pixels to gray bytes: (r x Cr + g x Cg + b x Cb) div 100, any weights.
void IERGBToGrayRow(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb);
// Width BGR pixels to floats (Dst needs no alignment): the value of
// (r x 0.2126 + g x 0.7152 + b x 0.0722) / 255 computed in doubles and rounded to float.
void IERGBToGrayFloatRow(const uint8_t* Src, uint8_t* Dst, int Width);

// The versions behind them, for tests that hold one against the other. The AVX2 ones may only
// run where IEHaveAVX2() is true.
bool IEHaveAVX2();
void IERGBToGrayRowScalar(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb);
void IERGBToGrayRowAVX2(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb);
// 64 pixels a step by AVX-512 VBMI byte permutes (ieconvrows_vbmi.cpp); only where IEHaveVBMI()
// (iergbplanes.h) is true.
void IERGBToGrayRowVBMI(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb);
// The same at the weights 21, 71 and 8, adding each channel's total over the row to Sums (blue,
// green, red) on the way; only where IEHaveVBMI() is true.
void IERGBToGrayRowSumsVBMI(const uint8_t* Src, uint8_t* Dst, int Width, int64_t (&Sums)[3]);
// Both VBMI kernels take each pixel's sum as one dot product where the processor also has
// AVX-512 VNNI; false makes them split the pixels into channel planes as without it (tests).
void IEUseGrayDotKernel(bool Use);
void IERGBToGrayFloatRowScalar(const uint8_t* Src, uint8_t* Dst, int Width);
void IERGBToGrayFloatRowAVX2(const uint8_t* Src, uint8_t* Dst, int Width);

// Shared by both versions.
namespace ieconvrows {
// (n x 41944) >> 22 equals n div 100 for every n up to 43698: weights that are not negative
// and sum to at most 171 take a multiply and a shift in place of the division.
inline bool GrayByShift(int Cr, int Cg, int Cb)
{
  return Cr >= 0 && Cg >= 0 && Cb >= 0 && (Cr + Cg + Cb) * 255 <= 43698;
}
// The float value as an integer sum over one division: r x 2126 + g x 7152 + b x 722 is exact
// and below 2^24, so it is exact as a float too, and one IEEE division by 2550000 rounds the
// exact quotient once. The double formula strays from that quotient by less than 2^-50 of it,
// while the quotient (denominator 2^4 x odd, below 2^22) is never a float midpoint and lies at
// least 2^-46 of itself away from every one, so both round to the same float; a test checks
// all 2^24 colours.
constexpr int kFloatWR = 2126, kFloatWG = 7152, kFloatWB = 722;
constexpr float kFloatDiv = 2550000.0f;
} // namespace ieconvrows

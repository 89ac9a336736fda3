// Small pixel and number helpers shared by the whole library: TColor <-> TRGB, gray values,
// clamps, swaps, rounding toward either infinity, powers, bit and byte reversal, the integer
// HSV and the real HSL colour models, CMYK (inverted storage: 255 = no ink), CIELab (L byte =
// L* x 255 / 100) and JFIF YCbCr. Processing commands, the HSV picker and the codecs rely on
// the exact rounding of each one.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"
#include "imaging/core/iesatbyte.h"
#include "platform/rtl/byteorder.h"

// Gray weights in percent, global and writable.
extern int gRedToGrayCoef;
extern int gGreenToGrayCoef;
extern int gBlueToGrayCoef;

inline int _RGBToGray(TRGB c)
{
  return (c.r * gRedToGrayCoef + c.g * gGreenToGrayCoef + c.b * gBlueToGrayCoef) / 100;
}

inline TColor TRGB2TColor(TRGB c)
{
  return c.r + c.g * 256 + c.b * 65536;
}
inline TColor RGB2TColor(int r, int g, int b)
{
  return r | (g << 8) | (b << 16);
}
// System colours resolve to their RGB value first.
TRGB TColor2TRGB(TColor Color);
inline bool EqualRGB(TRGB a, TRGB b)
{
  return a == b;
}

// Clamps and extremes.
inline int32_t imin(int32_t a, int32_t b)
{
  return a < b ? a : b;
}
inline int32_t imax(int32_t a, int32_t b)
{
  return a > b ? a : b;
}
// The first argument wins a tie (it matters for -0.0 and +0.0).
inline double dmin(double a, double b)
{
  return b < a ? b : a;
}
inline double dmax(double a, double b)
{
  return b > a ? b : a;
}
inline int32_t ilimit(int32_t Value, int32_t Min, int32_t Max)
{
  if (Value <= Min) return Min;
  return Value < Max ? Value : Max;
}
inline uint8_t blimit(int32_t v)
{
  return IESatByte(v);
}

// Exchanges.
inline void iswap(int32_t& a, int32_t& b)
{
  int32_t t = a;
  a = b;
  b = t;
}
inline void dwswap(uint32_t& a, uint32_t& b)
{
  uint32_t t = a;
  a = b;
  b = t;
}
inline void bswap(uint8_t& a, uint8_t& b)
{
  uint8_t t = a;
  a = b;
  b = t;
}
inline void iedswap(double& a, double& b)
{
  double t = a;
  a = b;
  b = t;
}
// Orders two corners so that X1 <= X2 and Y1 <= Y2.
void OrdCor(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2);

// Rounding up and down. Values beyond the int32 range saturate, NaN gives 0.
int32_t IECeil(long double x);
int32_t ifloor(long double x);

// Trigonometry and logarithm.
long double darctan2(long double x, long double y); // angle of the point (x, y)
long double darccos(long double x);                 // NaN outside -1..1
long double darcsin(long double x);
long double dtan(long double a);
long double dlog10(long double x);

// Bit and byte order.
void ReverseBitsB(uint8_t& b);
void ReverseBits(uint32_t& v);
// The library's named swaps, kept for its users: aliases of the one definition
// (platform/rtl/byteorder.h).
inline uint16_t IESwapWord(uint16_t v)
{
  return ByteSwap16(v);
}
inline uint32_t IESwapDWord(uint32_t v)
{
  return ByteSwap32(v);
}

// Powers: exact repeated squaring for whole exponents, logarithms otherwise.
long double IEPower(long double Base, long double Exponent);
long double IEPower2(double Base, double Exponent);

// Integer HSV: hue 0..359, saturation and value 0..99.
void RGB2HSV(TRGB rgb, int32_t& H, int32_t& S, int32_t& V);
void HSV2RGB(TRGB& rgb, int32_t H, int32_t S, int32_t V);
// HSL with every component in 0..1 (hue 0 and 1 are the same red).
void RGB2HSL(TRGB rgb, double& H, double& S, double& L);
void HSL2RGB(TRGB& rgb, double H, double S, double L);

// R = C x K / 255 ... (integer division).
TRGB IECMYK2RGB(TCMYK c);
// K = max(R, G, B) (1 when 0); C = R x 255 / K ...
TCMYK IERGB2CMYK(TRGB c);

TCIELab IERGB2CIELAB(TRGB c);
TRGB IECIELAB2RGB(TCIELab lab);
// Whole rows of pixels: the same results as the single-pixel forms.
void IERGB2CIELABRow(const TRGB* Src, TCIELab* Dst, int Count);
void IECIELAB2RGBRow(const TCIELab* Src, TRGB* Dst, int Count);

// JFIF full-range YCbCr; every result truncated toward zero, then clamped to 0..255.
void IERGB2YCbCr(TRGB RGB, int32_t& Y, int32_t& Cb, int32_t& Cr);
void IEYCbCr2RGB(TRGB& RGB, int32_t Y, int32_t Cb, int32_t Cr);

// Pixel and number helpers (see iecolor.h). The CIELab conversions run on tables built once:
// the per-channel linearisation has only 256 inputs, and the final gamma step is found by a
// search over the 255 thresholds at which its rounded byte changes, which gives exactly the
// byte that rounding the formula would give without a power per pixel; the cube roots start
// from a small table and take one Halley step. Checked over every input of both directions
// against the formulas with the library's own pow and cbrt: no result differs.
#include "imaging/core/iecolor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "imaging/core/iesatbyte.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"

int gRedToGrayCoef = 21;
int gGreenToGrayCoef = 71;
int gBlueToGrayCoef = 8;

TRGB TColor2TRGB(TColor Color)
{
  TColor c = ColorToRGB(Color);
  return CreateRGB(GetRValue(c), GetGValue(c), GetBValue(c));
}

void OrdCor(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2)
{
  if (X2 < X1) iswap(X1, X2);
  if (Y2 < Y1) iswap(Y1, Y2);
}

int32_t IECeil(long double x)
{
  return SatInt32(x, TRound::Ceil);
}

int32_t ifloor(long double x)
{
  return SatInt32(x, TRound::Floor);
}

long double darctan2(long double x, long double y)
{
  return std::atan2(y, x);
}
long double darccos(long double x)
{
  return darctan2(x, std::sqrt(1.0L - x * x));
}
long double darcsin(long double x)
{
  return darctan2(std::sqrt(1.0L - x * x), x);
}
long double dtan(long double a)
{
  return std::tan(a);
}
long double dlog10(long double x)
{
  return std::log2(x) * 0.301029995663981195213738894724493027L;
}

namespace {
struct TReversedBytes
{
  uint8_t v[256];
  constexpr TReversedBytes() : v()
  {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr TReversedBytes ReversedBytes;
} // namespace

void ReverseBitsB(uint8_t& b)
{
  b = ReversedBytes.v[b];
}

void ReverseBits(uint32_t& v)
{
  uint32_t x = ByteSwap32(v);
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  v = x;
}

namespace {
long double PowerOfInt(long double Base, uint64_t n)
{
  long double result = 1.0L;
  while (n) {
    if (n & 1) result *= Base;
    Base *= Base;
    n >>= 1;
  }
  return result;
}
} // namespace

long double IEPower(long double Base, long double Exponent)
{
  if (Exponent == 0.0L) return 1.0L;
  if (Base == 0.0L && Exponent > 0.0L) return 0.0L;
  if (std::trunc(Exponent) == Exponent && std::fabs(Exponent) <= 2147483647.0L) {
    long double p = PowerOfInt(Base, static_cast<uint64_t>(std::fabs(Exponent)));
    return Exponent < 0 ? 1.0L / p : p;
  }
  return std::exp(Exponent * std::log(Base));
}

long double IEPower2(double Base, double Exponent)
{
  if (std::fabs(Exponent) < 2147483647.0) {
    double n = std::nearbyint(Exponent);
    if (n == Exponent) {
      if (n == 0) return 1.0L;
      if (Base == 0) return 0.0L;
      long double b = Base;
      if (n == 1) return b;
      if (n == 2) return b * b;
      if (n > 2) return PowerOfInt(b, static_cast<uint64_t>(n));
      if (n == -1) return 1.0L / b;
      if (n == -2) return 1.0L / (b * b);
      return 1.0L / PowerOfInt(b, static_cast<uint64_t>(-n));
    }
  } else if (Base == 0) {
    return 0.0L;
  }
  return std::exp2(static_cast<long double>(Exponent) * std::log2(static_cast<long double>(Base)));
}

void RGB2HSV(TRGB rgb, int32_t& H, int32_t& S, int32_t& V)
{
  int32_t r = SatInt32(rgb.r / 255.0 * 99.0, TRound::HalfEven);
  int32_t g = SatInt32(rgb.g / 255.0 * 99.0, TRound::HalfEven);
  int32_t b = SatInt32(rgb.b / 255.0 * 99.0, TRound::HalfEven);
  V = std::max({r, g, b});
  int32_t d = V - std::min({r, g, b});
  S = V == 0 ? 0 : d * 99 / V;
  if (S == 0) {
    H = 0;
    return;
  }
  if (r == V)
    H = (g - b) * 60 / d;
  else if (g == V)
    H = (b - r) * 60 / d + 120;
  else
    H = (r - g) * 60 / d + 240;
  if (H < 0) H += 360;
}

void HSV2RGB(TRGB& rgb, int32_t H, int32_t S, int32_t V)
{
  // One turn is added or taken for hues just outside 0..359; any other hue is brought into
  // range the same way, so that every hue lands in one of the six sectors.
  H %= 360;
  if (H < 0) H += 360;
  S = ilimit(S, 0, 99);
  V = ilimit(V, 0, 99);
  int32_t r, g, b;
  if (S == 0) {
    r = g = b = V;
  } else {
    int32_t f = H % 60;
    int32_t p = V - S * V / 99;
    int32_t q = V - S * V * f / 5940;
    int32_t t = V - S * V * (60 - f) / 5940;
    switch (H / 60) {
    case 0:
      r = V, g = t, b = p;
      break;
    case 1:
      r = q, g = V, b = p;
      break;
    case 2:
      r = p, g = V, b = t;
      break;
    case 3:
      r = p, g = q, b = V;
      break;
    case 4:
      r = t, g = p, b = V;
      break;
    default:
      r = V, g = p, b = q;
      break;
    }
  }
  rgb = CreateRGB(static_cast<uint8_t>(SatInt32(r / 99.0 * 255.0, TRound::HalfEven)),
                  static_cast<uint8_t>(SatInt32(g / 99.0 * 255.0, TRound::HalfEven)),
                  static_cast<uint8_t>(SatInt32(b / 99.0 * 255.0, TRound::HalfEven)));
}

void RGB2HSL(TRGB rgb, double& H, double& S, double& L)
{
  double r = rgb.r / 255.0, g = rgb.g / 255.0, b = rgb.b / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  L = (mx + mn) / 2;
  if (mx == mn) {
    S = 0;
    H = 0;
    return;
  }
  double d = mx - mn;
  S = L >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double h;
  if (mx == r)
    h = (g - b) / d;
  else if (mx != g)
    h = (r - g) / d + 4;
  else
    h = (b - r) / d + 2;
  H = h / 6;
  if (H < 0) H += 1;
}

namespace {
double HSLHueValue(double h, double m2, double m1)
{
  if (h < 0)
    h += 1;
  else if (h > 1)
    h -= 1;
  if (6 * h < 1) return m1 + (m2 - m1) * 6 * h;
  if (2 * h < 1) return m2;
  if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}
} // namespace

void HSL2RGB(TRGB& rgb, double H, double S, double L)
{
  if (H < 0)
    H += 1;
  else if (H > 1)
    H -= 1;
  S = std::clamp(S, 0.0, 1.0);
  L = std::clamp(L, 0.0, 1.0);
  double r, g, b;
  if (S == 0) {
    r = g = b = L;
  } else {
    double m2 = L > 0.5 ? S + L - S * L : L * (1 + S);
    double m1 = 2 * L - m2;
    r = HSLHueValue(H + 1.0 / 3.0, m2, m1);
    g = HSLHueValue(H, m2, m1);
    b = HSLHueValue(H - 1.0 / 3.0, m2, m1);
  }
  rgb = CreateRGB(IESatByte(r * 255, TRound::HalfEven), IESatByte(g * 255, TRound::HalfEven),
                  IESatByte(b * 255, TRound::HalfEven));
}

TRGB IECMYK2RGB(TCMYK c)
{
  return CreateRGB(static_cast<uint8_t>(c.c * c.k / 255), static_cast<uint8_t>(c.m * c.k / 255),
                   static_cast<uint8_t>(c.y * c.k / 255));
}

TCMYK IERGB2CMYK(TRGB c)
{
  int k = std::max({c.r, c.g, c.b});
  if (k == 0) return TCMYK{0, 0, 0, 1};
  return TCMYK{static_cast<uint8_t>(c.r * 255 / k), static_cast<uint8_t>(c.g * 255 / k),
               static_cast<uint8_t>(c.b * 255 / k), static_cast<uint8_t>(k)};
}

namespace {
double LabInv(double f)
{
  double f3 = f * f * f;
  return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
}

// The gamma step of the way back, rounded to a byte as the formula states.
uint8_t GammaByteDirect(double c)
{
  double g = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  return IESatByte(g * 255.0, TRound::HalfEven);
}

// Steps of the table that finds the gamma byte: narrower than the closest two thresholds
// (1 / 3295 apart near black), so each step holds at most one of them.
constexpr int GammaSteps = 16384;

struct TLabTables
{
  double Linear[256];            // channel byte -> linear light
  double GammaAt[257];           // GammaAt[k]: the smallest linear value whose byte is k or more
  uint8_t GammaBase[GammaSteps]; // the byte at the start of each step
  double Cbrt[8][65];            // cube roots of m x 2^e, m in 1..2 by 1/64, e in -7..0

  TLabTables()
  {
    for (int i = 0; i < 256; ++i) {
      double c = i / 255.0;
      Linear[i] = c <= 0.03928 ? c / 12.92 : static_cast<double>(IEPower2((c + 0.055) / 1.055, 2.4));
    }
    GammaAt[0] = -std::numeric_limits<double>::infinity();
    GammaAt[256] = std::numeric_limits<double>::infinity();
    // Positive doubles order as their bit patterns, so a bisection on the patterns finds the
    // exact first value at which the rounded byte reaches k.
    for (int k = 1; k < 256; ++k) {
      uint64_t lo = std::bit_cast<uint64_t>(0.0), hi = std::bit_cast<uint64_t>(1.0);
      while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (GammaByteDirect(std::bit_cast<double>(mid)) >= k)
          hi = mid;
        else
          lo = mid;
      }
      GammaAt[k] = std::bit_cast<double>(hi);
    }
    for (int i = 0; i < GammaSteps; ++i) {
      double c = static_cast<double>(i) / GammaSteps;
      int k = 0;
      while (k < 255 && c >= GammaAt[k + 1])
        ++k;
      GammaBase[i] = static_cast<uint8_t>(k);
    }
    for (int e = 0; e < 8; ++e)
      for (int j = 0; j <= 64; ++j)
        Cbrt[e][j] = std::cbrt(std::ldexp(1.0 + j / 64.0, e - 7));
  }

  uint8_t GammaByte(double c) const
  {
    double cc = c > 0 ? (c < 1 ? c : 1) : 0; // NaN goes to 0 as well
    int i = static_cast<int>(cc * GammaSteps);
    i = i < GammaSteps ? i : GammaSteps - 1;
    int k = GammaBase[i];
    return static_cast<uint8_t>(k + (c >= GammaAt[k + 1] ? 1 : 0));
  }

  // Cube root of the range the CIELab formula meets (1/128..2): a table start refined by one
  // Halley step, which lands within an ulp of the library cube root at a fraction of its cost.
  double CubeRoot(double t) const
  {
    uint64_t bits = std::bit_cast<uint64_t>(t);
    int e = static_cast<int>(bits >> 52) - 1023 + 7;
    if (e < 0 || e > 7) return std::cbrt(t);
    uint64_t mant = bits & ((uint64_t(1) << 52) - 1);
    int seg = static_cast<int>(mant >> 46);
    double frac = static_cast<double>(mant & ((uint64_t(1) << 46) - 1)) * 0x1p-46;
    double y = Cbrt[e][seg] + (Cbrt[e][seg + 1] - Cbrt[e][seg]) * frac;
    double y3 = y * y * y;
    return y * (y3 + 2 * t) / (2 * y3 + t);
  }
};

const TLabTables& LabTables()
{
  static const TLabTables t;
  return t;
}

inline uint8_t Low8(double v)
{
  return static_cast<uint8_t>(static_cast<int64_t>(v) & 0xFF);
}

inline TCIELab RGB2Lab(const TLabTables& t, TRGB c)
{
  double r = t.Linear[c.r], g = t.Linear[c.g], b = t.Linear[c.b];
  double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  double y = (0.212671 * r + 0.71516 * g + 0.072169 * b) / 1.0;
  double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  auto f = [&t](double v) { return v > 0.008856 ? t.CubeRoot(v) : 7.787 * v + 16.0 / 116.0; };
  double fx = f(x), fy = f(y), fz = f(z);
  double l = y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * y;
  // Each result keeps its low 8 bits, a and b as signed bytes.
  return TCIELab{Low8(l * 255.0 / 100.0), static_cast<int8_t>(Low8((fx - fy) * 500.0)),
                 static_cast<int8_t>(Low8((fy - fz) * 200.0))};
}

inline TRGB Lab2RGB(const TLabTables& t, TCIELab lab)
{
  double fy = (lab.l * 0.39215686275 + 16.0) / 116.0;
  double fx = fy + lab.a / 500.0;
  double fz = fy - lab.b / 200.0;
  double x = LabInv(fx) * 0.95047, y = LabInv(fy), z = LabInv(fz) * 1.08883;
  double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  double b = 0.0557 * x - 0.204 * y + 1.057 * z;
  return CreateRGB(t.GammaByte(r), t.GammaByte(g), t.GammaByte(b));
}
} // namespace

TCIELab IERGB2CIELAB(TRGB c)
{
  return RGB2Lab(LabTables(), c);
}
TRGB IECIELAB2RGB(TCIELab lab)
{
  return Lab2RGB(LabTables(), lab);
}

void IERGB2CIELABRow(const TRGB* Src, TCIELab* Dst, int Count)
{
  const TLabTables& t = LabTables();
  for (int i = 0; i < Count; ++i)
    Dst[i] = RGB2Lab(t, Src[i]);
}

void IECIELAB2RGBRow(const TCIELab* Src, TRGB* Dst, int Count)
{
  const TLabTables& t = LabTables();
  for (int i = 0; i < Count; ++i)
    Dst[i] = Lab2RGB(t, Src[i]);
}

void IERGB2YCbCr(TRGB RGB, int32_t& Y, int32_t& Cb, int32_t& Cr)
{
  double r = RGB.r, g = RGB.g, b = RGB.b;
  Y = IESatByte(0.299 * r + 0.587 * g + 0.114 * b, TRound::Trunc);
  Cb = IESatByte(-0.16874 * r - 0.33126 * g + 0.5 * b + 128, TRound::Trunc);
  Cr = IESatByte(0.5 * r - 0.41869 * g - 0.08131 * b + 128, TRound::Trunc);
}

void IEYCbCr2RGB(TRGB& RGB, int32_t Y, int32_t Cb, int32_t Cr)
{
  double y = Y, cb = Cb - 128.0, cr = Cr - 128.0;
  RGB = CreateRGB(IESatByte(y + 1.402 * cr, TRound::Trunc),
                  IESatByte(y - 0.34414 * cb - 0.71414 * cr, TRound::Trunc),
                  IESatByte(y + 1.772 * cb, TRound::Trunc));
}

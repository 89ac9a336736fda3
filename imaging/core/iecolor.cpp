#include "imaging/core/iecolor.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/sysutils.h"

int gRedToGrayCoef = 21;
int gGreenToGrayCoef = 71;
int gBlueToGrayCoef = 8;

TRGB TColor2TRGB(TColor Color)
{
  TColor c = ColorToRGB(Color);
  return CreateRGB(GetRValue(c), GetGValue(c), GetBValue(c));
}

TRGB IECMYK2RGB(TCMYK c)
{
  return CreateRGB(static_cast<uint8_t>(c.c * c.k / 255), static_cast<uint8_t>(c.m * c.k / 255),
                   static_cast<uint8_t>(c.y * c.k / 255));
}

TCMYK IERGB2CMYK(TRGB c)
{
  int k = std::max({c.r, c.g, c.b});
  if (k == 0)
    return TCMYK{0, 0, 0, 1};
  return TCMYK{static_cast<uint8_t>(c.r * 255 / k), static_cast<uint8_t>(c.g * 255 / k),
               static_cast<uint8_t>(c.b * 255 / k), static_cast<uint8_t>(k)};
}

namespace {
double Linearize(double c)
{
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double LabF(double t)
{
  return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}
double LabInv(double f)
{
  double f3 = f * f * f;
  return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
}
double Gamma(double c)
{
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
}  // namespace

TCIELab IERGB2CIELAB(TRGB c)
{
  double r = Linearize(c.r / 255.0), g = Linearize(c.g / 255.0), b = Linearize(c.b / 255.0);
  double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  double y = (0.212671 * r + 0.71516 * g + 0.072169 * b) / 1.0;
  double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  double l = y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * y;
  // Each result keeps its low 8 bits, a and b as signed bytes.
  auto low8 = [](double v) { return static_cast<uint8_t>(static_cast<int64_t>(v) & 0xFF); };
  return TCIELab{low8(l * 255.0 / 100.0), static_cast<int8_t>(low8((fx - fy) * 500.0)),
                 static_cast<int8_t>(low8((fy - fz) * 200.0))};
}

TRGB IECIELAB2RGB(TCIELab lab)
{
  double fy = (lab.l * 0.39215686275 + 16.0) / 116.0;
  double fx = fy + lab.a / 500.0;
  double fz = fy - lab.b / 200.0;
  double x = LabInv(fx) * 0.95047, y = LabInv(fy), z = LabInv(fz) * 1.08883;
  double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  double b = 0.0557 * x - 0.204 * y + 1.057 * z;
  auto ch = [](double c) {
    double v = std::nearbyint(Gamma(c) * 255.0);
    return static_cast<uint8_t>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 255.0));
  };
  return CreateRGB(ch(r), ch(g), ch(b));
}

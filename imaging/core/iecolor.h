// Colour conversions of single pixels shared by the whole library: TColor <-> TRGB, gray
// values, CMYK (inverted storage: 255 = no ink) and CIELab (L byte = L* x 255 / 100).
#pragma once

#include "imaging/core/iedefs.h"

// Gray weights in percent, global and writable.
extern int gRedToGrayCoef;
extern int gGreenToGrayCoef;
extern int gBlueToGrayCoef;

inline int _RGBToGray(TRGB c)
{
  return (c.r * gRedToGrayCoef + c.g * gGreenToGrayCoef + c.b * gBlueToGrayCoef) / 100;
}

inline TColor TRGB2TColor(TRGB c) { return c.r + c.g * 256 + c.b * 65536; }
inline TColor RGB2TColor(int r, int g, int b) { return r | (g << 8) | (b << 16); }
// System colours resolve to their RGB value first.
TRGB TColor2TRGB(TColor Color);
inline bool EqualRGB(TRGB a, TRGB b) { return a == b; }

// R = C x K / 255 ... (integer division).
TRGB IECMYK2RGB(TCMYK c);
// K = max(R, G, B) (1 when 0); C = R x 255 / K ...
TCMYK IERGB2CMYK(TRGB c);

TCIELab IERGB2CIELAB(TRGB c);
TRGB IECIELAB2RGB(TCIELab lab);

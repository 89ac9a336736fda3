// Row kernels of the HSL and HSV shifts: the colour of each pixel taken to the model, the offsets
// added, and taken back, a vector of pixels at a time. Each gives the bytes that RGB2HSL then
// HSL2RGB (or RGB2HSV then HSV2RGB) give for each pixel on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/iedefs.h"

// Every pixel of Row[0 .. Count): HSL2RGB(RGB2HSL(c) + (Dh, Ds, Dl)) as the scalar functions
// compute it (Dh, Ds and Dl as _HSLvar makes them).
using TIEHslShiftRow = void (*)(TRGB* Row, int Count, double Dh, double Ds, double Dl);
// Every pixel: HSV2RGB(RGB2HSV(c) + (Dh, Ds, Dv)) for a hue offset in -359..359 and the others
// in -200..200 (what _HSVvar passes).
using TIEHsvShiftRow = void (*)(TRGB* Row, int Count, int Dh, int Ds, int Dv);

// The HSV shift depends on a colour only through its channels on the 0..99 scale: Out[b] =
// the shifted colour (blue | green << 8 | red << 16) of levels (R, G, b) for b in 0..99.
using TIEHsvShiftTable = void (*)(uint32_t* Out, int R, int G, int Dh, int Ds, int Dv);
// Every pixel of Row through such a table of all 100^3 triples (index r x 10000 + g x 100 + b).
using TIEHsvMapRow = void (*)(TRGB* Row, int Count, const uint32_t* Table);

struct TIEColorShiftKernels
{
  const char* Name;
  TIEHslShiftRow Hsl;
  TIEHsvShiftRow Hsv;
  TIEHsvShiftTable HsvTable;
  TIEHsvMapRow HsvMap;
};

// The best vector version this processor runs, or null where it runs none (the callers then
// take the scalar functions).
const TIEColorShiftKernels* IEColorShiftKernels();
// Every vector version this processor runs, so tests compare each with the scalar functions.
std::vector<TIEColorShiftKernels> IEColorShiftKernelsAll();

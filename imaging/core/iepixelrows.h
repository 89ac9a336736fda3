// Row readers shared by the kernels that look at any pixel format as colour or as gray: one
// function per format, chosen once per image, that turns a row into TRGB pixels.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"

// Width pixels of a row of the format into Dst; Palette is the image's (ie8p only).
using TIERowToRGB = void (*)(const uint8_t* Src, TRGB* Dst, int Width, const TRGB* Palette);
// The reader of a format (ie1g set bits white, ie16g and ie48RGB by their high bytes, ie32f as
// gray trunc(value x 255) in its low 8 bits, CMYK and CIELab converted); nullptr for ienull.
TIERowToRGB IERowToRGBFunc(TIEPixelFormat Format);
// Gray values (shared weights) of Width colours.
void IERGBRowToGray(const TRGB* Src, uint8_t* Dst, int Width);

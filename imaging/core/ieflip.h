// Mirroring of a whole image in place, its alpha channel included.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"

enum TFlipDir : uint8_t
{
  fdHorizontal,
  fdVertical
};

// fdHorizontal reverses every row (pixels of any format; 1-bit rows keep their padding bits
// out of view), fdVertical reverses the order of the rows.
void _FlipEx(TIEBitmap* Bitmap, TFlipDir Direction);

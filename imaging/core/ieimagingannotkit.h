// Small conversions the annotation marks' parts share (imaging/core/ieimagingannot.cpp, the
// standard buffer in imaging/formats/ieimagingannot_buffer.cpp, the vector layer's copies in
// imaging/vect/ieimagingannot_vect.cpp): 32-bit fields, coordinates held in 32 bits, rounding,
// and colours as the marks store them (blue, green, red, zero).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/core/iereadcheck.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/saturate.h"

namespace IEAnnotKit {

// Little-endian 32-bit fields of the marks' blocks.
inline int32_t I32(const uint8_t* p)
{
  return IEGetInt32LE(p);
}
inline void P32(std::vector<uint8_t>& o, int32_t v)
{
  uint8_t b[4];
  IEPutInt32LE(b, v);
  o.insert(o.end(), b, b + 4);
}

// A coordinate offset by another, held in the file's 32 bits: a mark whose points lie further
// apart than those hold (a hostile block, a layer object spanning more than 2^31) ends at the
// edge of the range instead of wrapping.
inline int32_t Offset32(int64_t V, int64_t By)
{
  return SatInt32(V + By);
}

inline TColor ColorOf(const uint8_t* BGR0)
{
  return TColor(BGR0[2] | (BGR0[1] << 8) | (BGR0[0] << 16));
}
inline void PutColor(uint8_t* BGR0, TColor C)
{
  const uint32_t c = uint32_t(ColorToRGB(C));
  BGR0[0] = uint8_t(c >> 16), BGR0[1] = uint8_t(c >> 8), BGR0[2] = uint8_t(c), BGR0[3] = 0;
}

} // namespace IEAnnotKit

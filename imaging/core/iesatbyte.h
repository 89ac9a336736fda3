// Saturating conversions to a byte (a channel value): an integer held to 0..255, and a floating
// value made whole by a rounding the caller names (platform/rtl/saturate.h), then held to 0..255;
// NaN gives 0.
#pragma once

#include <concepts>
#include <cstdint>
#include <utility>

#include "platform/rtl/saturate.h"

// V held to 0..255, for any integer type, signed or not.
template <std::integral T> constexpr uint8_t IESatByte(T V)
{
  if (std::cmp_less(V, 0)) return 0;
  if (std::cmp_greater(V, 255)) return 255;
  return static_cast<uint8_t>(V);
}

// V made whole by R, then held to 0..255; NaN gives 0.
template <std::floating_point T> uint8_t IESatByte(T V, TRound R)
{
  return static_cast<uint8_t>(SatInt32(V, R, 0, 255));
}
template <std::floating_point T> uint8_t IESatByte(T V) = delete; // say how to round

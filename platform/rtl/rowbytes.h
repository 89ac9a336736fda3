// The length of a bitmap row as device-independent bitmaps store it: Width pixels of
// BitsPerPixel bits, padded to a whole number of 32-bit words. The one rule the platform's and
// the library's bitmaps, DIBs and file rows size their rows by.
#pragma once

#include <cstdint>

// In 64 bits, so no width and depth an int holds can overflow it.
constexpr int64_t DIBRowBytes(int64_t Width, int64_t BitsPerPixel)
{
  return (Width * BitsPerPixel + 31) / 32 * 4;
}

// Points and rectangles of the drawing layer, laid out as the platform's: 32-bit signed
// coordinates, a rectangle's right and bottom edges excluded when it is filled.
#pragma once

#include <cstdint>

struct TPoint
{
  int32_t X = 0, Y = 0;
  constexpr bool operator==(const TPoint&) const = default;
};

struct TRect
{
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr bool operator==(const TRect&) const = default;
};

constexpr TPoint Point(int32_t X, int32_t Y)
{
  return TPoint{X, Y};
}
constexpr TRect Rect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom)
{
  return TRect{Left, Top, Right, Bottom};
}

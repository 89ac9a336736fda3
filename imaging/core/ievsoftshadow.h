// Soft-shadow settings; the vector objects and the thumbnail view each own theirs.
#pragma once

#include <cstdint>

struct TIEVSoftShadow
{
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 0, OffsetY = 0;
  bool operator==(const TIEVSoftShadow&) const = default;
};

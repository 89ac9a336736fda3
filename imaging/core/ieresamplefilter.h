// The resampling filters a size change can ask for (the resampling engine implements them).
#pragma once

#include <cstdint>

enum TResampleFilter : uint8_t
{
  rfNone,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,
};

// The metrics of the font selected into a device context (GetTextMetricsA), beside gdi.h.
#pragma once

#include <cstdint>

#include "platform/graphics/gdi.h"

// In pixels: tmHeight is the cell (ascent plus descent) and tmInternalLeading the part of it
// above the em square (height minus em size).
struct TEXTMETRIC
{
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
};
using TEXTMETRICA = TEXTMETRIC;
bool GetTextMetrics(HDC DC, TEXTMETRIC* Metrics);
inline bool GetTextMetricsA(HDC DC, TEXTMETRICA* Metrics)
{
  return GetTextMetrics(DC, Metrics);
}

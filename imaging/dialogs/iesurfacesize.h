// The size of the off-screen picture a drawn control (ruler, histogram, HSV box) paints into.
#pragma once

#include <algorithm>
#include <cstdint>

// The client size W x H, bounded: no screen shows more than 16384 pixels a side or 64
// megapixels of one control, and a control sized beyond that (by mistake or by a hostile
// caller) must not cost unbounded memory. The control draws itself at the bounded size.
inline void IEDrawnSurfaceSize(int W, int H, int& SurfaceW, int& SurfaceH)
{
  constexpr int kSide = 16384;
  constexpr int64_t kArea = int64_t(1) << 26;
  SurfaceW = std::clamp(W, 0, kSide);
  SurfaceH = std::clamp(H, 0, kSide);
  if (SurfaceW > 0 && int64_t(SurfaceW) * SurfaceH > kArea) SurfaceH = static_cast<int>(kArea / SurfaceW);
}

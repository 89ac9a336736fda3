// Geometry the region tests judge rasterised polygons by.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/rtl/types.h"

// The distance from the centre of pixel (X, Y) to the nearest edge of the polygon.
inline double EdgeDistance(const std::vector<TPoint>& P, int X, int Y)
{
  const double px = X + 0.5, py = Y + 0.5;
  double best = 1e300;
  for (size_t i = 0; i < P.size(); ++i) {
    const double ax = P[i].X, ay = P[i].Y, bx = P[(i + 1) % P.size()].X, by = P[(i + 1) % P.size()].Y;
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(px - ax - t * dx, py - ay - t * dy));
  }
  return best;
}

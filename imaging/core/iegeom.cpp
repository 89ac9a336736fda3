// Distances and the processor test (see iegeom.h). Products of coordinates are taken in long
// double, which holds every product of two 32-bit differences exactly, so that no coordinate
// overflows; results that are not finite count as "far".
#include "imaging/core/iegeom.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/rtl/cpufeatures.h"
#include "platform/rtl/saturate.h"

int32_t IEFloor(long double X)
{
  return SatInt32(X, TRound::Floor);
}

double _DistPoint2Point(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2)
{
  // Widening X2 before the subtraction keeps it out of 32 bits, where 2000000000 - (-2000000000)
  // would overflow.
  long double dx = static_cast<long double>(X2) - X1, dy = static_cast<long double>(Y2) - Y1;
  return static_cast<double>(std::sqrt(dx * dx + dy * dy));
}

// Uses the line in the form a x + b y + c = 0, whose value at the point, divided by the length of
// (a, b), is the distance. For the line (0, 0)-(4, 0) and the point (1, 3), a = 0, b = 4 and c =
// 0, giving 12 / 4 = 3.
double _DistPoint2Line(int32_t X, int32_t Y, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2)
{
  long double a = static_cast<long double>(Y1) - Y2, b = static_cast<long double>(X2) - X1;
  long double len = std::sqrt(a * a + b * b);
  if (len == 0) return _DistPoint2Point(X, Y, X1, Y1);
  long double c = static_cast<long double>(X1) * Y2 - static_cast<long double>(X2) * Y1;
  return static_cast<double>(std::fabs(a * X + b * Y + c) / len);
}

double _DistPoint2Seg(int32_t X, int32_t Y, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2)
{
  // Must come before t, whose divisor is zero for a segment without length.
  if (X1 == X2 && Y1 == Y2) return _DistPoint2Point(X, Y, X1, Y1);
  // Far end points count as far, as hit-testing never needs their distance.
  auto far = [](int32_t a, int32_t b) { return std::llabs(static_cast<int64_t>(a) - b) > 45000; };
  long double dx = static_cast<long double>(X2) - X1, dy = static_cast<long double>(Y2) - Y1;
  // t is where the point projects on the segment: 0 at the first end, 1 at the second. For (0,
  // 0)-(10, 0) and the point (15, 0) it is 150 / 100 = 1.5, so the distance is measured to the
  // second end: 5.
  long double t = ((static_cast<long double>(X) - X1) * dx + (static_cast<long double>(Y) - Y1) * dy) /
                  (dx * dx + dy * dy);
  double d;
  if (t > 1)
    d = far(X, X2) || far(Y, Y2) ? IEFarDistance : _DistPoint2Point(X, Y, X2, Y2);
  else if (t < 0)
    d = far(X1, X) || far(Y1, Y) ? IEFarDistance : _DistPoint2Point(X, Y, X1, Y1);
  else
    d = _DistPoint2Line(X, Y, X1, Y1, X2, Y2);
  return std::isfinite(d) ? d : IEFarDistance;
}

namespace {
int32_t MapToView(int32_t P, int32_t Origin, int32_t Offset, double Zoom)
{
  return SatInt32((static_cast<double>(P) - Origin) * Zoom + Offset, TRound::HalfEven);
}
} // namespace

double _DistPoint2Polyline(int32_t X, int32_t Y, const TPoint* Points, int32_t Count, int32_t OriginX,
                           int32_t OriginY, int32_t OffsetX, int32_t OffsetY, double ZoomX, double ZoomY)
{
  double best = IEFarDistance;
  // A single point has no segment, so it gives IEFarDistance and not the distance to that point.
  if (Count < 2 || !Points) return best;
  int32_t px = MapToView(Points[0].X, OriginX, OffsetX, ZoomX),
          py = MapToView(Points[0].Y, OriginY, OffsetY, ZoomY);
  // Each mapped end is the next segment's start, so a point is mapped once. The last point is not
  // joined to the first.
  for (int32_t i = 1; i < Count; ++i) {
    int32_t qx = MapToView(Points[i].X, OriginX, OffsetX, ZoomX),
            qy = MapToView(Points[i].Y, OriginY, OffsetY, ZoomY);
    double d = _DistPoint2Seg(X, Y, px, py, qx, qy);
    if (d < best) best = d;
    px = qx;
    py = qy;
  }
  return best;
}

bool IEMMXSupported()
{
  return RtlCpu().MMX;
}

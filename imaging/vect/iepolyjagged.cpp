// Straightening a traced outline: a chain of 8-connected pixel positions (as the magic wand's
// outline gives) steps from pixel to pixel; each run of steps that stays within a digital
// straight line becomes one segment.
//
// Work is in units of 1/32 pixel. Each point becomes a unit crack (32 units long) on an edge of
// its pixel, horizontal when the step to the next point changes x, vertical when it does not; a
// segment grows from its start over the following cracks while at most two kinds of crack occur
// (never two opposite ones, the rarer never twice in a row) and some straight line from the start
// passes within 15 units of every crack's midpoint, across the segment's main direction. The
// lines still possible form a cone of slopes, kept as exact fractions. A segment ends at the last
// crack that fits (its midpoint, or the point on the cone's middle line there), and the next
// starts from that point; each crack is visited once.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/saturate.h"

namespace {
struct TCrack
{
  int64_t MidX, MidY;
  int Code; // ±1 horizontal, ±2 vertical
};

// A slope as a fraction with a positive denominator.
struct TSlope
{
  int64_t Num, Den;
};

bool Less(TSlope a, TSlope b)
{
  return __int128(a.Num) * b.Den < __int128(b.Num) * a.Den;
}

TSlope Slope(int64_t num, int64_t den)
{
  return den < 0 ? TSlope{-num, -den} : TSlope{num, den};
}

// The lines from a start that may still carry the segment: Lo < slope < Hi, where the slope is
// the change across the main direction per unit along it. Open while no crack has bounded a
// side.
struct TCone
{
  bool HasLo = false, HasHi = false;
  TSlope Lo{0, 1}, Hi{0, 1};
  bool Open() const { return !HasLo || !HasHi || Less(Lo, Hi); }
  bool Inside(TSlope s) const { return (!HasLo || Less(Lo, s)) && (!HasHi || Less(s, Hi)); }
};

// Narrows the cone to the lines from (sx, sy) that pass within 15 units of the midpoint, across
// the main direction (horizontal main direction: along y at the midpoint's x). False when a
// midpoint level with the start lies too far off it.
bool Narrow(TCone& c, int64_t sx, int64_t sy, const TCrack& k, bool horizontal)
{
  const int64_t along = horizontal ? k.MidX - sx : k.MidY - sy,
                across = horizontal ? k.MidY - sy : k.MidX - sx;
  if (along == 0) return std::llabs(across) <= 15;
  TSlope a = Slope(across - 15, along), b = Slope(across + 15, along);
  if (Less(b, a)) std::swap(a, b);
  if (!c.HasLo || Less(c.Lo, a)) c.Lo = a, c.HasLo = true;
  if (!c.HasHi || Less(b, c.Hi)) c.Hi = b, c.HasHi = true;
  return c.Open();
}

// Grows a segment from (sx, sy) over cracks first.. and returns the index of the last crack that
// fits (first - 1 when none), with the cone and the main direction it ended with.
size_t Grow(const std::vector<TCrack>& k, size_t first, int64_t sx, int64_t sy, TCone& cone, bool& horizontal)
{
  int lead = 0, other = 0, prev = 0;
  int seen[3] = {0, 0, 0};
  size_t count = 0, last = first - 1;
  for (size_t i = first; i < k.size(); i++) {
    const int code = k[i].Code;
    if (count < 3) seen[count] = code;
    count++;
    // The first three codes decide which kind leads; a third kind, an opposite one or the other
    // kind twice in a row ends the segment.
    if (count == 2) {
      if (seen[1] == -seen[0]) break;
      if (seen[1] == seen[0]) lead = code;
    } else if (count == 3 && lead == 0) {
      if (seen[2] == seen[1])
        lead = seen[1], other = seen[0];
      else if (seen[2] == seen[0])
        lead = seen[0], other = seen[1];
      else
        break;
    } else if (count >= 3 && code != lead) {
      if (other == 0) other = code;
      if (code != other || code == -lead || prev == other) break;
    }
    // Across the leading direction (the first crack's until one leads); a change of it measures
    // the cracks taken so far again.
    const bool h = std::abs(lead != 0 ? lead : seen[0]) == 1;
    TCone next = h == horizontal ? cone : TCone{};
    bool fits = true;
    if (h != horizontal)
      for (size_t j = first; j < i && fits; j++)
        fits = Narrow(next, sx, sy, k[j], h);
    if (!fits || !Narrow(next, sx, sy, k[i], h)) break;
    cone = next;
    horizontal = h;
    last = i;
    prev = code;
  }
  return last;
}
} // namespace

bool TVavevOdVect::RemovePolygonJaggedEdges(int32_t hobj)
{
  TIEVObject* o = hobj >= 0 ? FStore.GetObj(hobj) : nullptr;
  if (!o || o->Kind != iekPOLYLINE || o->PolyPoints.size() < 3) {
    Update();
    return false;
  }
  const size_t n = o->PolyPoints.size();
  std::vector<TPoint> p(n);
  for (size_t i = 0; i < n; i++)
    p[i] = PolylinePointShown(*o, int32_t(i));
  std::vector<TCrack> k(n);
  for (size_t i = 0; i < n; i++) {
    const TPoint a = p[i], b = p[(i + 1) % n];
    const int code = a.X == b.X ? (b.Y > a.Y ? 2 : -2) : (b.Y > a.Y ? 1 : -1);
    const int64_t x = a.X, y = a.Y;
    // A horizontal crack on the pixel's lower edge, a vertical one on its right edge; its code
    // follows from its ends, its midpoint is their mean.
    if (std::abs(code) == 1) {
      const int64_t x0 = code > 0 ? 32 * x - 16 : 32 * x + 16, x1 = code > 0 ? 32 * x + 16 : 32 * x - 16;
      k[i] = TCrack{(x0 + x1) / 2, 32 * y + 16, int((x1 - x0) / 32)};
    } else {
      const int64_t y0 = code > 0 ? 32 * y - 16 : 32 * y + 16, y1 = code > 0 ? 32 * y + 16 : 32 * y - 16;
      k[i] = TCrack{32 * x + 16, (y0 + y1) / 2, int((y1 - y0) / 16)};
    }
  }
  std::vector<TPoint> out;
  auto emit = [&](int64_t x, int64_t y) { out.push_back(TPoint{SatInt32(x / 32), SatInt32(y / 32)}); };
  struct TStart
  {
    int64_t X, Y;
  };
  // The first segment may start anywhere along the first crack (towards smaller x on a
  // horizontal one, larger y on a vertical one).
  std::vector<TStart> starts;
  for (int j = 0; j <= 15; j++)
    starts.push_back(std::abs(k[0].Code) == 1 ? TStart{k[0].MidX - j, k[0].MidY}
                                              : TStart{k[0].MidX, k[0].MidY + j});
  size_t next = 1;
  while (true) {
    // The start whose segment reaches farthest wins (the first tried on a tie).
    size_t bestLast = 0;
    TStart best{0, 0};
    TCone bestCone;
    bool bestHorizontal = true, found = false;
    for (const TStart& st : starts) {
      TCone cone;
      bool horizontal = std::abs(k[next].Code) == 1;
      const size_t last = Grow(k, next, st.X, st.Y, cone, horizontal);
      if (last + 1 == next || (found && last <= bestLast)) continue;
      found = true, bestLast = last, best = st, bestCone = cone, bestHorizontal = horizontal;
    }
    if (!found) {
      // Not even one crack fits: the chain is not an outline this pass can follow.
      Update();
      return false;
    }
    emit(best.X, best.Y);
    // Where the segment ends: the last crack's midpoint, or the cone's middle line there.
    const TCrack& end = k[bestLast];
    const int64_t along = bestHorizontal ? end.MidX - best.X : end.MidY - best.Y;
    int64_t ex = end.MidX, ey = end.MidY;
    auto inside = [&](int64_t x, int64_t y) {
      const int64_t a = bestHorizontal ? x - best.X : y - best.Y,
                    c = bestHorizontal ? y - best.Y : x - best.X;
      return a != 0 && bestCone.Inside(Slope(c, a));
    };
    if (!inside(ex, ey) && along != 0 && bestCone.HasLo && bestCone.HasHi) {
      const __int128 num =
          __int128(bestCone.Lo.Num) * bestCone.Hi.Den + __int128(bestCone.Hi.Num) * bestCone.Lo.Den;
      const __int128 den = __int128(2) * bestCone.Lo.Den * bestCone.Hi.Den;
      const int64_t off = int64_t(num * along / den);
      if (bestHorizontal)
        ey = best.Y + off;
      else
        ex = best.X + off;
    }
    if (bestLast + 1 >= n) {
      emit(ex, ey);
      break;
    }
    if (out.size() + 1 >= n) {
      Update();
      return false;
    }
    // The next segment starts at that end or up to 15 units from it across this segment's
    // direction (+j before -j), while still inside this segment's cone.
    starts.assign(1, TStart{ex, ey});
    for (int j = 1; j <= 15; j++)
      for (int sgn : {1, -1}) {
        const TStart c = bestHorizontal ? TStart{ex, ey + sgn * j} : TStart{ex + sgn * j, ey};
        if (inside(c.X, c.Y)) starts.push_back(c);
      }
    next = bestLast + 1;
  }
  if (out.size() >= n) {
    Update();
    return false;
  }
  if (out.size() <= 2) {
    Update();
    return false;
  }
  SetObjPolylinePoints(hobj, out);
  return true;
}

// kFill on a byte map of classes (1 set, 0 clear). Each pass decides on the map as it was when
// the pass began and applies its changes afterwards, so a pass acts as if all its changes were
// made at once, whatever sequence of pass types runs. The decisions for every ring pattern of
// each window size come from two tables built once per call.
#include "imaging/proc/iebwnoise.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieprockit.h"

namespace {

inline void SetBit(uint8_t* Row, int x, bool v)
{
  if (v)
    Row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  else
    Row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

// Decision for ring pattern Bits (bit i: ring position i is ON) of a k-window.
bool Decide(uint32_t Bits, int k, bool Fill, bool CheckGroups, bool StrictErase)
{
  const int len = 4 * (k - 1);
  auto on = [&](int i) { return (Bits >> (((i % len) + len) % len)) & 1u; };
  auto corner = [&](int i) { return i % (k - 1) == 0; };
  int ons = 0, corners = 0;
  for (int i = 0; i < len; ++i) {
    ons += on(i);
    if (corner(i) && on(i)) ++corners;
  }
  // Runs along the ring with the corners skipped, plus the lone ON corners.
  int groups = 0, sides = 0, sidesOn = 0;
  int prev = -1, first = -1;
  for (int i = 0; i < len; ++i) {
    if (corner(i)) continue;
    const int v = int(on(i));
    ++sides;
    sidesOn += v;
    if (first < 0) first = v;
    if (v && prev == 0) ++groups;
    prev = v;
  }
  if (first == 1 && prev == 0) ++groups; // a run that starts the sequence, closed by the wrap
  if (sidesOn == sides && sides > 0) groups = 1;
  for (int i = 0; i < len; i += k - 1)
    if (on(i) && !on(i - 1) && !on(i + 1)) ++groups;
  const int T = 3 * k - 4;
  const int n = Fill ? ons : len - ons;
  if (CheckGroups && groups > 1) return false;
  if (Fill) return n > T || (n == T && corners == 2);
  return (StrictErase ? n == len : n > T) || (n == T && corners == 2);
}

} // namespace

void _IERemoveIsolatedPixels1Bit(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, int Colour, int MaxCount)
{
  if (!Bitmap || MaxCount == 0 || Bitmap->GetPixelFormat() != ie1g || !IEClipRegion(Bitmap, x1, y1, x2, y2))
    return;
  const int w = x2 - x1, h = y2 - y1;
  const bool match = Colour != 0;
  std::vector<int32_t> count(size_t(w + 2) * (h + 2), 0);
  for (int y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(Bitmap->GetScanLine(y1 + y));
    for (int x = 0; x < w; ++x)
      if (IEBitOf(row, x1 + x) == match)
        for (int dy = 0; dy < 3; ++dy)
          for (int dx = 0; dx < 3; ++dx)
            ++count[size_t(y + dy) * (w + 2) + x + dx];
  }
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y));
    for (int x = 0; x < w; ++x) {
      const int c = count[size_t(y + 1) * (w + 2) + x + 1];
      if (c >= 1 && c <= MaxCount) SetBit(row, x1 + x, !match);
    }
  }
}

void _kf_kfill(TIEBitmap* Bitmap, bool CheckGroups, bool StrictErase, int MaxPasses, int K, bool Invert)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie1g || Bitmap->IsEmpty() || MaxPasses <= 0) return;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  K = std::clamp(K, 3, 6);
  if (Invert) _Negative1BitEx(Bitmap);
  std::vector<uint8_t> map(size_t(W) * H, 0);
  for (int y = 1; y < H - 1; ++y) {
    const auto* row = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 1; x < W - 1; ++x)
      map[size_t(y) * W + x] = IEBitOf(row, x);
  }
  // tables[k][fill][pattern]
  std::vector<std::vector<uint8_t>> tables[7];
  for (int k = 3; k <= K; ++k) {
    tables[k].assign(2, std::vector<uint8_t>(size_t(1) << (4 * (k - 1))));
    for (int f = 0; f < 2; ++f)
      for (uint32_t p = 0; p < tables[k][f].size(); ++p)
        tables[k][f][p] = Decide(p, k, f == 1, CheckGroups, StrictErase);
  }
  // Per row: the column intervals later passes visit.
  std::vector<std::vector<std::pair<int, int>>> runs(static_cast<size_t>(H));
  std::vector<uint8_t> next;
  std::vector<size_t> changes;
  auto at = [&](int x, int y) { return map[size_t(y) * W + x]; };
  // Window of size k with its core's top-left at (x, y): x - 1 .. x + k - 2.
  auto fits = [&](int x, int y, int k) { return x - 1 >= 0 && y - 1 >= 0 && x + k - 2 < W && y + k - 2 < H; };
  auto coreIs = [&](int x, int y, int k, uint8_t cls) {
    for (int yy = y; yy < y + k - 2; ++yy)
      for (int xx = x; xx < x + k - 2; ++xx)
        if (at(xx, yy) != cls) return false;
    return true;
  };
  auto ring = [&](int x, int y, int k) {
    uint32_t bits = 0;
    int i = 0;
    const int l = x - 1, t = y - 1, r = x + k - 2, b = y + k - 2;
    for (int xx = l; xx < r; ++xx, ++i)
      bits |= uint32_t(at(xx, t)) << i;
    for (int yy = t; yy < b; ++yy, ++i)
      bits |= uint32_t(at(r, yy)) << i;
    for (int xx = r; xx > l; --xx, ++i)
      bits |= uint32_t(at(xx, b)) << i;
    for (int yy = b; yy > t; --yy, ++i)
      bits |= uint32_t(at(l, yy)) << i;
    return bits;
  };
  bool fill = false;
  std::vector<bool> changed; // per pass run
  // A pass before the first counts as changed, so a first pass that changes nothing is still
  // followed by one of the other type.
  auto changedAt = [&](int i) { return i < 0 || changed[size_t(i)]; };
  for (int pass = 0; pass < MaxPasses && (pass == 0 || changedAt(pass - 1) || changedAt(pass - 2)); ++pass) {
    const uint8_t cls = fill ? 0 : 1;
    changes.clear();
    auto visit = [&](int x, int y) {
      if (at(x, y) != cls) return;
      int k = K;
      while (k > 3 && !(fits(x, y, k) && coreIs(x, y, k, cls)))
        --k;
      if (!fits(x, y, k)) return;
      for (int kk = k; kk >= std::max(3, k - 1); --kk) {
        if (kk != k && !fits(x, y, kk)) continue;
        if (tables[kk][fill][ring(x, y, kk)]) {
          for (int yy = y; yy < y + kk - 2; ++yy)
            for (int xx = x; xx < x + kk - 2; ++xx)
              if (at(xx, yy) == cls) changes.push_back(size_t(yy) * W + xx);
          break;
        }
      }
    };
    for (int y = 1; y < H - 1; ++y) {
      if (pass == 0) {
        for (int x = 1; x < W - 1; ++x) {
          if (at(x, y)) {
            auto& r = runs[y];
            if (!r.empty() && x - r.back().second <= 4)
              r.back().second = x;
            else
              r.emplace_back(x, x);
          }
          visit(x, y);
        }
      } else {
        int done = 0; // columns below this were visited in this row
        for (auto [s, e] : runs[y]) {
          const int from = std::max({1, s - K + 2, done}), to = std::min(W - 2, e + K - 2);
          for (int x = from; x <= to; ++x)
            visit(x, y);
          done = std::max(done, to + 1);
        }
      }
    }
    for (size_t i : changes)
      map[i] = 1 - cls;
    changed.push_back(!changes.empty());
    // The type alternates unless the pass before this one changed nothing.
    if (changedAt(pass - 1)) fill = !fill;
  }
  for (int y = 1; y < H - 1; ++y) {
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 1; x < W - 1; ++x)
      SetBit(row, x, at(x, y));
  }
  if (Invert) _Negative1BitEx(Bitmap);
}

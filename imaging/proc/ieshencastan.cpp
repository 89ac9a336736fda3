// Shen-Castan edge detection on a copy enlarged by 27 pixels per side. The wrap-around uses a
// true modulo, so images smaller than the enlargement wrap as often as needed; the gradient
// window is cut to the enlarged image (and to a half-width of 25, the border every interior
// test keeps); a contour is traced as the path it is (each pixel continues with its first
// traceable neighbour), so no recursion can exhaust the stack.
#include "imaging/proc/ieshencastan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "platform/rtl/exceptions.h"

namespace {

constexpr int kGrow = 27;    // enlargement per side
constexpr int kOutline = 25; // border left out of every interior test

template <class T> std::vector<T> Plane(size_t Count)
{
  try {
    return std::vector<T>(Count);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(FormatMsg("Out of memory for an edge detection plane of %zu values", Count));
  }
}

struct TWork
{
  int W, H; // enlarged size
  std::vector<float> X, S;
  std::vector<uint8_t> L, Mark;
  size_t At(int r, int c) const { return size_t(r) * size_t(W) + size_t(c); }
  bool Interior(int r, int c) const
  {
    return r >= kOutline && r < H - kOutline && c >= kOutline && c < W - kOutline;
  }
};

// 1-2. Gray values of the source, enlarged with wrap-around, as reals.
void Enlarge(TIEBitmap* Source, TWork& w)
{
  const int sw = Source->GetWidth(), sh = Source->GetHeight();
  std::vector<uint8_t> gray(size_t(sw) * size_t(sh));
  for (int y = 0; y < sh; ++y) {
    const auto* p = static_cast<const TRGB*>(Source->GetScanLine(y));
    for (int x = 0; x < sw; ++x)
      gray[size_t(y) * size_t(sw) + size_t(x)] = uint8_t(std::clamp(_RGBToGray(p[x]), 0, 255));
  }
  for (int r = 0; r < w.H; ++r) {
    const int gy = ((r - kGrow) % sh + sh) % sh;
    for (int c = 0; c < w.W; ++c)
      w.X[w.At(r, c)] = gray[size_t(gy) * size_t(sw) + size_t(((c - kGrow) % sw + sw) % sw)];
  }
}

// 3. The ISEF down the columns, then along the rows: causal sums A and anticausal sums B, the
//    output A(i) + B(i + 1). Rows of columns are swept together.
void Isef(TWork& w, double Factor)
{
  const float b = float(Factor), b1 = float((1 - Factor) / (1 + Factor)), b2 = b * b1;
  for (int r = 0; r < w.H; ++r)
    for (int c = 0; c < w.W; ++c)
      w.S[w.At(r, c)] = b1 * w.X[w.At(r, c)] + (r ? b * w.S[w.At(r - 1, c)] : 0.0f);
  std::vector<float> next(size_t(w.W), 0.0f);
  for (int r = w.H - 1; r >= 0; --r)
    for (int c = 0; c < w.W; ++c) {
      const float bsum = b2 * w.X[w.At(r, c)] + b * next[size_t(c)];
      w.S[w.At(r, c)] += next[size_t(c)];
      next[size_t(c)] = bsum;
    }
  std::vector<float> a(size_t(w.W));
  for (int r = 0; r < w.H; ++r) {
    float* y = &w.S[w.At(r, 0)];
    for (int c = 0; c < w.W; ++c)
      a[size_t(c)] = b1 * y[c] + (c ? b * a[size_t(c - 1)] : 0.0f);
    float bn = 0;
    for (int c = w.W - 1; c >= 0; --c) {
      const float bsum = b2 * y[c] + b * bn;
      y[c] = a[size_t(c)] + bn;
      bn = bsum;
    }
  }
}

// 5-6. The adaptive gradient of every zero crossing that keeps the sign rule; X becomes G.
void Gradients(TWork& w, int Half)
{
  std::vector<float> g(w.X.size(), 0.0f);
  auto L = [&](int r, int c) { return w.L[w.At(r, c)]; };
  auto S = [&](int r, int c) { return w.S[w.At(r, c)]; };
  for (int r = kOutline; r < w.H - kOutline; ++r)
    for (int c = kOutline; c < w.W - kOutline; ++c) {
      if (L(r, c) != 1) continue;
      bool candidate;
      if (L(r + 1, c) == 0)
        candidate = S(r + 1, c) - S(r - 1, c) > 0;
      else if (L(r, c + 1) == 0)
        candidate = S(r, c + 1) - S(r, c - 1) > 0;
      else if (L(r - 1, c) == 0)
        candidate = S(r + 1, c) - S(r - 1, c) < 0;
      else if (L(r, c - 1) == 0)
        candidate = S(r, c + 1) - S(r, c - 1) < 0;
      else
        candidate = false;
      if (!candidate) continue;
      float sum[2] = {0, 0};
      int count[2] = {0, 0};
      for (int rr = std::max(0, r - Half); rr <= std::min(w.H - 1, r + Half); ++rr)
        for (int cc = std::max(0, c - Half); cc <= std::min(w.W - 1, c + Half); ++cc) {
          const int l = L(rr, cc);
          sum[l] += S(rr, cc);
          ++count[l];
        }
      const float mean0 = sum[0] == 0 ? 0 : sum[0] / float(count[0]);
      const float mean1 = sum[1] == 0 ? 0 : sum[1] / float(count[1]);
      g[w.At(r, c)] = mean0 - mean1;
    }
  w.X.swap(g);
}

// 7. High threshold from the gradient histogram, counted down from the top bin.
float HighThreshold(const TWork& w, double Ratio)
{
  const std::vector<float>& G = w.X;
  float vmin = std::fabs(G[w.At(20, 20)]), vmax = vmin;
  for (int r = kOutline; r < w.H - kOutline; ++r)
    for (int c = kOutline; c < w.W - kOutline; ++c) {
      vmin = std::min(vmin, G[w.At(r, c)]);
      vmax = std::max(vmax, G[w.At(r, c)]);
    }
  const float scale = 256 / (vmax - vmin + 1);
  int64_t hist[256] = {};
  for (int r = kOutline; r < w.H - kOutline; ++r)
    for (int c = kOutline; c < w.W - kOutline; ++c)
      ++hist[std::clamp(int((G[w.At(r, c)] - vmin) * scale), 0, 255)];
  const double target = std::trunc(double(w.H) * Ratio * w.W);
  int k = 255;
  int64_t count = hist[255];
  while (count < target && k >= 0) {
    --k;
    if (k >= 0) count += hist[k];
  }
  return float(k) / scale + vmin;
}

// 8. Contours from every strong crossing: each pixel continues with its first neighbour (in a
//    fixed order) that is inside, unmarked and has a gradient; with thinning, only every
//    Thin-th pixel of the path, its start and its end stay.
void Trace(TWork& w, float High, float Low, int Thin)
{
  static const int dr[8] = {0, 0, 1, 1, 1, -1, -1, -1}, dc[8] = {1, -1, 1, 0, -1, -1, 0, 1};
  const std::vector<float>& G = w.X;
  auto enter = [&](int r, int c) {
    if (r < 0 || c < 0 || r >= w.H || c >= w.W) return false;
    uint8_t& m = w.Mark[w.At(r, c)];
    if (m != 0 || G[w.At(r, c)] == 0) return false;
    m = G[w.At(r, c)] > Low ? 1 : 255;
    return true;
  };
  std::vector<std::pair<int, int>> path;
  for (int r = kOutline; r < w.H - kOutline; ++r)
    for (int c = kOutline; c < w.W - kOutline; ++c) {
      if (!(G[w.At(r, c)] > High) || !enter(r, c)) continue;
      path.assign(1, {r, c});
      for (;;) {
        const auto [pr, pc] = path.back();
        int k = 0;
        while (k < 8 && !enter(pr + dr[k], pc + dc[k]))
          ++k;
        if (k == 8) break;
        path.emplace_back(pr + dr[k], pc + dc[k]);
      }
      if (Thin > 0)
        for (size_t l = 1; l + 1 < path.size(); ++l)
          if (l % size_t(Thin) != 0) w.Mark[w.At(path[l].first, path[l].second)] = 255;
    }
}

} // namespace

void IECheckIsefFactor(double ISEFFactor)
{
  if (!(ISEFFactor > 0 && ISEFFactor < 1))
    throw EInvalidOperation(
        FormatMsg("EdgeDetect_ShenCastan: the smoothing factor %g is not between 0 and 1", ISEFFactor));
}

void _IEEdgeDetect_ShenCastan(TIEBitmap* Source, TIEBitmap* Destination, double Ratio, double ISEFFactor,
                              int WindowSize, int ThinFactor, bool DoHysteresis, TProgressRec& Progress)
{
  if (!Source || !Destination || Source->GetPixelFormat() != ie24RGB || Source->IsEmpty()) return;
  IECheckIsefFactor(ISEFFactor);
  TProgressRec progress = Progress;
  progress.per1 = 100.0 / 6;
  auto step = [&](int k) { progress.Report(int32_t(k * progress.per1)); };
  const int sw = Source->GetWidth(), sh = Source->GetHeight();
  TWork w;
  w.W = sw + 2 * kGrow;
  w.H = sh + 2 * kGrow;
  const size_t n = size_t(w.W) * size_t(w.H);
  w.X = Plane<float>(n);
  w.S = Plane<float>(n);
  Enlarge(Source, w);
  step(1);
  Isef(w, ISEFFactor);
  step(2);
  // 4. The band-limited Laplacian: smoothed above unsmoothed, inside the border.
  w.L = Plane<uint8_t>(n);
  for (int r = kOutline; r < w.H - kOutline; ++r)
    for (int c = kOutline; c < w.W - kOutline; ++c)
      w.L[w.At(r, c)] = w.S[w.At(r, c)] - w.X[w.At(r, c)] > 0;
  step(3);
  Gradients(w, std::clamp(WindowSize / 2, 0, kOutline));
  step(4);
  const float high = HighThreshold(w, Ratio), low = DoHysteresis ? high / 2 : high;
  w.S = {};
  w.Mark = Plane<uint8_t>(n);
  Trace(w, high, low, ThinFactor);
  step(5);
  // 9-10. Kept contour pixels are black; column 0 and the last row stay white.
  Destination->Allocate(sw, sh, ie1g);
  for (int y = 0; y < sh; ++y) {
    auto* row = static_cast<uint8_t*>(Destination->GetScanLine(y));
    for (int x = 0; x < sw; ++x) {
      const bool edge = y < sh - 1 && x > 0 && w.Mark[w.At(y + kGrow, x + kGrow)] == 1;
      if (edge)
        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      else
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  step(6);
}

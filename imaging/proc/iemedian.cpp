// The median filter keeps a 256-bin histogram of the window's luma, slid one column at a time
// along each row (only for the kinds that read a rank), and the window's channel sums from
// per-column sums slid down a row at a time, for the mean colour of the vector choice. The
// vector choice (the window pixel nearest that mean) compares 8 pixels at once with AVX2 where
// the processor has it: the first of the least distances in raster order, as the plain scan.
// Only the window's rows are kept, in a ring: a copy of a whole large image costs more in fresh
// pages than the filter itself.
// The Wallis filter keeps per-column sums of L and L^2 over the window's rows, slid down a row
// at a time, and their running sum across the window's columns.
#include "imaging/proc/iemedian.h"
#include "imaging/core/iesatbyte.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieprockit.h"
#include "platform/rtl/cpufeatures.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {

std::atomic<bool> gUseAvx2Median{true};

inline uint8_t Luma(const uint8_t* bgr)
{
  return uint8_t((54 * bgr[2] + 182 * bgr[1] + 20 * bgr[0]) >> 8);
}

// Smallest v with at least k values <= v, through 16 coarse bins of 16 levels each.
inline int Rank(const int32_t* Hist, const int32_t* Coarse, int k)
{
  int cum = 0, c = 0;
  while (c < 15 && cum + Coarse[c] < k)
    cum += Coarse[c++];
  for (int v = c * 16; v < 256; ++v) {
    cum += Hist[v];
    if (cum >= k) return v;
  }
  return 255;
}

// Pixels packed as blue | green << 8 | red << 16.
inline uint32_t Pack(const uint8_t* p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

inline int Distance(uint32_t a, uint32_t m)
{
  return std::abs(int(a & 255) - int(m & 255)) + std::abs(int(a >> 8 & 255) - int(m >> 8 & 255)) +
         std::abs(int(a >> 16) - int(m >> 16));
}

// The window of the vector choice: w x h pixels, the centre (left out) at column rx, row ry.
// Rows[r] is the packed row top + r; pixel x's window starts at column x - rx. For each of the
// Count positions Xs[i], Chosen[i] becomes the window pixel nearest Means[i] (the sum of the
// channels' absolute differences), the first in raster order among equals.
struct TChoice
{
  const uint32_t* const* Rows;
  int w, h, rx, ry;
};

void ChooseScalar(const TChoice& C, const int* Xs, const uint32_t* Means, int Count, uint32_t* Chosen)
{
  for (int i = 0; i < Count; ++i) {
    const int left = Xs[i] - C.rx;
    const uint32_t m = Means[i];
    int best = 1 << 30;
    uint32_t bestPx = 0;
    for (int r = 0; r < C.h && best; ++r) {
      const uint32_t* row = C.Rows[r] + left;
      for (int c = 0; c < C.w; ++c) {
        if (r == C.ry && c == C.rx) continue;
        const int d = Distance(row[c], m);
        if (d < best) {
          best = d;
          bestPx = row[c];
          if (!d) break;
        }
      }
    }
    Chosen[i] = bestPx;
  }
}

// Eight window columns per register; rows are padded by 8 pixels, so the last block of a
// window may read past its end. Lanes past the window and the centre get a distance no pixel
// reaches.
__attribute__((target("avx2"))) void ChooseAvx2(const TChoice& C, const int* Xs, const uint32_t* Means,
                                                int Count, uint32_t* Chosen)
{
  const int blocks = (C.w + 7) / 8, n = C.h * blocks;
  // Per register of the window (8 lanes each): the lanes' penalty, and the distances of the
  // current position.
  std::vector<int32_t> penalty(size_t(8) * n), dist(size_t(8) * n);
  for (int r = 0; r < C.h; ++r)
    for (int b = 0; b < blocks; ++b)
      for (int k = 0; k < 8; ++k) {
        const int c = b * 8 + k;
        penalty[(size_t(r) * blocks + b) * 8 + k] = c >= C.w || (r == C.ry && c == C.rx) ? 0x40000000 : 0;
      }
  auto at = [](std::vector<int32_t>& v, int j) {
    return reinterpret_cast<__m256i*>(v.data() + size_t(8) * j);
  };
  const __m256i ones8 = _mm256_set1_epi8(1), ones16 = _mm256_set1_epi16(1);
  for (int i = 0; i < Count; ++i) {
    const int left = Xs[i] - C.rx;
    const __m256i m = _mm256_set1_epi32(int(Means[i]));
    __m256i best = _mm256_set1_epi32(0x7FFFFFFF);
    for (int r = 0, j = 0; r < C.h; ++r)
      for (int b = 0; b < blocks; ++b, ++j) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(C.Rows[r] + left + b * 8));
        const __m256i ad = _mm256_or_si256(_mm256_subs_epu8(a, m), _mm256_subs_epu8(m, a));
        const __m256i d = _mm256_or_si256(_mm256_madd_epi16(_mm256_maddubs_epi16(ad, ones8), ones16),
                                          _mm256_loadu_si256(at(penalty, j)));
        _mm256_storeu_si256(at(dist, j), d);
        best = _mm256_min_epi32(best, d);
      }
    __m128i lo = _mm_min_epi32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    lo = _mm_min_epi32(lo, _mm_shuffle_epi32(lo, 0x4E));
    lo = _mm_min_epi32(lo, _mm_shuffle_epi32(lo, 0xB1));
    const __m256i least = _mm256_broadcastd_epi32(lo);
    for (int j = 0; j < n; ++j) {
      const int mask =
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_loadu_si256(at(dist, j)), least)));
      if (mask) {
        const int r = j / blocks, c = (j % blocks) * 8 + __builtin_ctz(unsigned(mask));
        Chosen[i] = C.Rows[r][left + c];
        break;
      }
    }
  }
}

// The same for windows of at most 8 columns and H rows, the distances kept in registers.
template <int H>
__attribute__((target("avx2"))) void ChooseAvx2Narrow(const TChoice& C, const int* Xs, const uint32_t* Means,
                                                      int Count, uint32_t* Chosen)
{
  __m256i penalty[H];
  for (int r = 0; r < H; ++r) {
    alignas(32) int32_t lanes[8];
    for (int k = 0; k < 8; ++k)
      lanes[k] = k >= C.w || (r == C.ry && k == C.rx) ? 0x40000000 : 0;
    penalty[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
  }
  const __m256i ones8 = _mm256_set1_epi8(1), ones16 = _mm256_set1_epi16(1);
  for (int i = 0; i < Count; ++i) {
    const int left = Xs[i] - C.rx;
    const __m256i m = _mm256_set1_epi32(int(Means[i]));
    __m256i d[H];
    __m256i best = _mm256_set1_epi32(0x7FFFFFFF);
    for (int r = 0; r < H; ++r) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(C.Rows[r] + left));
      const __m256i ad = _mm256_or_si256(_mm256_subs_epu8(a, m), _mm256_subs_epu8(m, a));
      d[r] = _mm256_or_si256(_mm256_madd_epi16(_mm256_maddubs_epi16(ad, ones8), ones16), penalty[r]);
      best = _mm256_min_epi32(best, d[r]);
    }
    __m128i lo = _mm_min_epi32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    lo = _mm_min_epi32(lo, _mm_shuffle_epi32(lo, 0x4E));
    lo = _mm_min_epi32(lo, _mm_shuffle_epi32(lo, 0xB1));
    const __m256i least = _mm256_broadcastd_epi32(lo);
    for (int r = 0; r < H; ++r) {
      const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d[r], least)));
      if (mask) {
        Chosen[i] = C.Rows[r][left + __builtin_ctz(unsigned(mask))];
        break;
      }
    }
  }
}

void ChooseVector(const TChoice& C, const int* Xs, const uint32_t* Means, int Count, uint32_t* Chosen)
{
  if (C.w <= 8) switch (C.h) {
    case 1:
      return ChooseAvx2Narrow<1>(C, Xs, Means, Count, Chosen);
    case 2:
      return ChooseAvx2Narrow<2>(C, Xs, Means, Count, Chosen);
    case 3:
      return ChooseAvx2Narrow<3>(C, Xs, Means, Count, Chosen);
    case 4:
      return ChooseAvx2Narrow<4>(C, Xs, Means, Count, Chosen);
    case 5:
      return ChooseAvx2Narrow<5>(C, Xs, Means, Count, Chosen);
    case 6:
      return ChooseAvx2Narrow<6>(C, Xs, Means, Count, Chosen);
    case 7:
      return ChooseAvx2Narrow<7>(C, Xs, Means, Count, Chosen);
    default:
      break;
    }
  ChooseAvx2(C, Xs, Means, Count, Chosen);
}

// q = s div d for 0 <= s, through a multiplication; exact after one correction either way.
inline int DivideExact(int64_t s, int d, double inv)
{
  int64_t q = int64_t(double(s) * inv);
  if (q * d > s)
    --q;
  else if ((q + 1) * d <= s)
    ++q;
  return int(q);
}

} // namespace

void IEUseAvx2MedianKernels(bool Use)
{
  gUseAvx2Median.store(Use, std::memory_order_relaxed);
}

void _IEMedianFilter(TIEBitmap* Bitmap, int WindowWidth, int WindowHeight, int Offset, int Edge, int Amount,
                     int Threshold, TIEMedFilType FilterType, const TIEProgressEvent& OnProgress,
                     TObject* Sender)
{
  if (!IEIs24(Bitmap) || WindowWidth < 1 || WindowHeight < 1 || FilterType > mfEdgeExtract) return;
  const int64_t n64 = int64_t(WindowWidth) * WindowHeight;
  if (n64 < 4 || n64 > (1 << 24)) return;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  const int N = int(n64), w = WindowWidth, h = WindowHeight, rx = w / 2, ry = h / 2;
  // Arguments anywhere in the int range: worked out in doubles and 64 bits, then clamped to
  // what the ranks and levels can use.
  int64_t q1 = N / 4, q3 = 3 * (N / 4);
  const int kMed = N / 2;
  const double off = (double(Offset) - 50) * 5.1;
  const int T = int(std::clamp(std::trunc(Threshold * 2.56), -1e9, 1e9));
  double P = N, factor = 0;
  if (FilterType == mfMedianFilter) {
    const double f = (double(Threshold) - 50) * 0.02;
    const double lim = 4.0 * N;
    q1 = N / 4 - int64_t(std::clamp(std::trunc(f * (N / 4)), -lim, lim));
    q3 = int64_t(std::clamp(std::trunc(f * double(q1)), -lim, lim)) + 3 * (N / 4);
  } else if (FilterType == mfSharpen) {
    const double a = 5.36 - 0.04 * Amount;
    P = a * (N - 1) + 1;
    factor = P == N ? 0 : 1 / (P - N);
  } else {
    factor = Edge * 0.5 / (N - 1);
  }
  const int kQ1 = int(std::clamp<int64_t>(q1, 1, N)), kQ3 = int(std::clamp<int64_t>(q3, 1, N));

  const size_t len = size_t(W) * 3;
  const bool edge = FilterType == mfEdgeExtract;
  // Which rank values the kind needs.
  const bool needQuartiles = FilterType == mfMedianFilter && T != 0, needMedian = needQuartiles || edge;
  // The source rows the window covers and the one above (whose sums leave the window), packed
  // and padded by 8 pixels for the vector choice's whole-register reads, in a ring; a row is
  // taken from the bitmap before its result is written over it.
  const size_t stride = size_t(W) + 8;
  const int R = std::min(h + 1, H);
  // The window of (x, y): columns x - rx .. x - rx + w - 1, rows y - ry .. y - ry + h - 1.
  const int xFirst = rx, xLast = W - w + rx, yFirst = ry, yLast = H - h + ry;
  const bool interior = xFirst <= xLast && yFirst <= yLast;
  const int span = interior ? xLast - xFirst + 1 : 0;
  const double inv = 1.0 / (N - 1);
  const bool avx2 = gUseAvx2Median.load(std::memory_order_relaxed) && RtlCpu().AVX2;
  // Bands of rows over the threads, each with its own ring and column sums, reading the rows
  // near its edges as they were; a band is kept at four windows at least, so those copies and
  // the rings stay small beside the image.
  int bands = IEParallelBands(H, int64_t(len) * (8 + N), Bitmap);
  bands = std::max(1, std::min<int>(bands, H / (4 * h)));
  const TIEBandEdgeRows edges(Bitmap, 0, H, bands, h);
  auto band = [&](int first, int last, TIEBandRows& done) {
    std::vector<uint32_t> ring;
    std::vector<uint8_t> lumaRing;
    try {
      ring.assign(stride * R, 0);
      if (needMedian) lumaRing.assign(size_t(W) * R, 0);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory(FormatMsg("Out of memory for a work image of %d x %d pixels", W, R));
    }
    auto row = [&](int y) { return ring.data() + stride * size_t(y % R); };
    auto lumaRow = [&](int y) { return lumaRing.data() + size_t(W) * size_t(y % R); };
    int loaded = std::max(first - ry, 0); // rows up to loaded - 1 have been taken
    auto load = [&](int upTo) {
      for (; loaded <= upTo && loaded < H; ++loaded) {
        const uint8_t* p = edges.Row(loaded, first, last);
        uint32_t* d = row(loaded);
        for (int x = 0; x < W; ++x)
          d[x] = Pack(p + size_t(x) * 3);
        if (needMedian) {
          uint8_t* l = lumaRow(loaded);
          for (int x = 0; x < W; ++x)
            l[x] = Luma(p + size_t(x) * 3);
        }
      }
    };
    int32_t hist[256], coarse[16];
    // Channel sums of each column over the window's rows (a window holds at most 2^24 pixels).
    std::vector<int64_t> colSum(interior ? size_t(W) * 3 : 0);
    int colTop = -1;
    std::vector<const uint32_t*> windowRows(static_cast<size_t>(h));
    std::vector<const uint8_t*> windowLuma(static_cast<size_t>(h));
    std::vector<int> xs(static_cast<size_t>(span));
    std::vector<uint32_t> means(static_cast<size_t>(span)), chosen(static_cast<size_t>(span));
    std::vector<uint8_t> out(len);
    for (int y = first; y < last; ++y) {
      load(y - ry + h - 1);
      const uint32_t* s = row(y);
      if (edge)
        std::memset(out.data(), 255, len);
      else
        std::memcpy(out.data(), Bitmap->GetScanLine(y), len);
      if (interior && y >= yFirst && y <= yLast) {
        const int top = y - ry;
        if (colTop < 0) {
          for (int r = top; r < top + h; ++r)
            for (int c = 0; c < W; ++c)
              for (int k = 0; k < 3; ++k)
                colSum[size_t(c) * 3 + k] += row(r)[c] >> (8 * k) & 255;
        } else {
          const uint32_t *gone = row(colTop), *come = row(top + h - 1);
          for (int c = 0; c < W; ++c)
            for (int k = 0; k < 3; ++k)
              colSum[size_t(c) * 3 + k] +=
                  int64_t(come[c] >> (8 * k) & 255) - int64_t(gone[c] >> (8 * k) & 255);
        }
        colTop = top;
        for (int r = 0; r < h; ++r)
          windowRows[r] = row(top + r);
        if (needMedian) {
          std::memset(hist, 0, sizeof hist);
          std::memset(coarse, 0, sizeof coarse);
        }
        if (needMedian)
          for (int r = 0; r < h; ++r)
            windowLuma[r] = lumaRow(top + r);
        auto addColumn = [&](int c, int sign) {
          for (int r = 0; r < h; ++r) {
            const uint8_t l = windowLuma[r][c];
            hist[l] += sign;
            coarse[l >> 4] += sign;
          }
        };
        int64_t sum[3] = {0, 0, 0};
        for (int c = 0; c < w - 1; ++c) {
          if (needMedian) addColumn(c, 1);
          for (int k = 0; k < 3; ++k)
            sum[k] += colSum[size_t(c) * 3 + k];
        }
        // First pass: the ranks decide which pixels need the vector choice, and their means.
        int count = 0;
        for (int x = xFirst; x <= xLast; ++x) {
          const int left = x - rx, right = left + w - 1;
          if (needMedian) addColumn(right, 1);
          for (int k = 0; k < 3; ++k)
            sum[k] += colSum[size_t(right) * 3 + k];
          const uint32_t px = s[x];
          const int pb = int(px & 255), pg = int(px >> 8 & 255), pr = int(px >> 16);
          uint8_t* o = out.data() + size_t(x) * 3;
          bool choose = true;
          if (edge) {
            const int med = Rank(hist, coarse, std::max(kMed, 1));
            const uint8_t L = IESatByte((double(pg) * N - double(med) * N) * factor + off, TRound::Trunc);
            std::memset(o, 255 - L >= T ? 255 : 0, 3);
            choose = false;
          } else if (needQuartiles) {
            const int med = Rank(hist, coarse, std::max(kMed, 1));
            const int spread = Rank(hist, coarse, kQ3) - Rank(hist, coarse, kQ1);
            choose =
                !(std::abs(pg - med) < spread && std::abs(pr - med) < spread && std::abs(pb - med) < spread);
          }
          if (choose) {
            // The mean of the window without its centre, truncated.
            const int mb = DivideExact(sum[0] - pb, N - 1, inv), mg = DivideExact(sum[1] - pg, N - 1, inv),
                      mr = DivideExact(sum[2] - pr, N - 1, inv);
            xs[count] = x;
            means[count++] = uint32_t(mb) | uint32_t(mg) << 8 | uint32_t(mr) << 16;
          }
          if (needMedian) addColumn(left, -1);
          for (int k = 0; k < 3; ++k)
            sum[k] -= colSum[size_t(left) * 3 + k];
        }
        // Second pass: the vector choice, then what each kind makes of it.
        const TChoice choice{windowRows.data(), w, h, rx, ry};
        if (avx2)
          ChooseVector(choice, xs.data(), means.data(), count, chosen.data());
        else
          ChooseScalar(choice, xs.data(), means.data(), count, chosen.data());
        for (int i = 0; i < count; ++i) {
          const int x = xs[i];
          const uint32_t m = chosen[i];
          uint8_t* o = out.data() + size_t(x) * 3;
          if (FilterType == mfMedianFilter) {
            o[0] = uint8_t(m), o[1] = uint8_t(m >> 8), o[2] = uint8_t(m >> 16);
          } else {
            const uint32_t px = s[x];
            for (int k = 0; k < 3; ++k)
              o[k] = IESatByte(((px >> (8 * k) & 255) * P - (m >> (8 * k) & 255) * double(N)) * factor + off,
                               TRound::Trunc);
          }
        }
      }
      std::memcpy(Bitmap->GetScanLine(y), out.data(), len);
      if (!done.Done()) return;
    }
  };
  IEParallelBandsRun(H, bands, band, [&](int y) {
    if (OnProgress && (y < ry || y >= H - ry || y % 10 == 0))
      OnProgress(Sender, int(double(y) / H * 100) + 1);
  });
}

void _IEWallisFilter(TIEBitmap* Bitmap, int WinWidth, int WinHeight, int Mean, int StdDev, int Gain,
                     int MeanWeight, int Limit, bool Thresholding, const TIEProgressEvent& OnProgress,
                     TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  constexpr int F = 15; // frame
  const int EW = W + 2 * F, EH = H + 2 * F;
  const double D = std::min(W, H) + 29;
  const int winW = std::max(int(std::clamp(std::trunc(WinWidth / 100.0 * D), -1e9, 1e9)), 21);
  const int winH = std::max(int(std::clamp(std::trunc(WinHeight / 100.0 * D), -1e9, 1e9)), 21);
  const int hx = (winW + 1) / 2, hy = (winH + 1) / 2;
  const long double N = (long double)winW * winH;
  const double Md = Mean / 100.0, Sd = StdDev * 3.0 / 100.0, A = Gain, alpha = MeanWeight / 100.0,
               smax = Limit * 6.0 / 100.0;
  const size_t len = size_t(W) * 3;
  TIEBytePlane src(W, H, 3);
  std::vector<double> L(size_t(W) * H);
  for (int y = 0; y < H; ++y) {
    std::memcpy(src.Row(y), Bitmap->GetScanLine(y), len);
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = src.Row(y) + size_t(x) * 3;
      double hh, ss;
      RGB2HSL(TRGB{p[0], p[1], p[2]}, hh, ss, L[size_t(y) * W + x]);
    }
  }
  auto Lat = [&](int ex, int ey) {
    return L[size_t(std::clamp(ey - F, 0, H - 1)) * W + size_t(std::clamp(ex - F, 0, W - 1))];
  };
  // Positions whose window fits: hx .. EW - 1 - hx across, hy .. EH - 1 - hy down.
  const int xa = hx, xb = W + 29 - hx, ya = hy, yb = H + 29 - hy;
  std::vector<long double> col1(size_t(EW), 0), col2(size_t(EW), 0);
  int rowTop = ya - hy; // rows summed: rowTop .. rowTop + winH - 1
  if (ya <= yb && xa <= xb)
    for (int r = rowTop; r < rowTop + winH; ++r)
      for (int c = 0; c < EW; ++c) {
        const double v = Lat(c, r);
        col1[c] += v;
        col2[c] += v * v;
      }
  std::vector<uint8_t> out(len);
  for (int ey = 0; ey < EH; ++ey) {
    if (OnProgress) OnProgress(Sender, int(double(ey) / EH * 100) + 1);
    const int y = ey - F;
    if (y < 0 || y >= H) continue;
    const uint8_t* s = src.Row(y);
    for (int x = 0; x < W; ++x) {
      if (Thresholding)
        std::memset(out.data() + size_t(x) * 3, 255, 3);
      else
        std::memcpy(out.data() + size_t(x) * 3, s + size_t(x) * 3, 3);
    }
    if (ey >= ya && ey <= yb && xa <= xb) {
      while (rowTop < ey - hy) { // slide the window's rows down
        for (int c = 0; c < EW; ++c) {
          const double o = Lat(c, rowTop), v = Lat(c, rowTop + winH);
          col1[c] += v - o;
          col2[c] += v * v - o * o;
        }
        ++rowTop;
      }
      long double s1 = 0, s2 = 0;
      for (int c = xa - hx; c < xa - hx + winW; ++c) {
        s1 += col1[c];
        s2 += col2[c];
      }
      for (int ex = xa; ex <= xb; ++ex) {
        if (ex > xa) {
          const int out0 = ex - 1 - hx, in = ex - hx + winW - 1;
          s1 += col1[in] - col1[out0];
          s2 += col2[in] - col2[out0];
        }
        const int x = ex - F;
        if (x < 0 || x >= W) continue;
        const double m = double(s1 / N);
        const double sdev = std::min(std::sqrt(std::max(0.0, double(s2 / N) - m * m + 1.0)), smax);
        const double l = L[size_t(y) * W + x];
        const double l2 = std::clamp(
            (l - m) * (A * Sd) / (A * sdev + Sd + 0.00001) + (1 - alpha) * m + alpha * Md, 0.0, 1.0);
        uint8_t* o = out.data() + size_t(x) * 3;
        if (Thresholding) {
          std::memset(o, l2 > 0.5 ? 255 : 0, 3);
        } else {
          const uint8_t* p = s + size_t(x) * 3;
          double hh, ss, ll;
          RGB2HSL(TRGB{p[0], p[1], p[2]}, hh, ss, ll);
          TRGB c;
          HSL2RGB(c, hh, ss, l2);
          o[0] = c.b;
          o[1] = c.g;
          o[2] = c.r;
        }
      }
    }
    std::memcpy(Bitmap->GetScanLine(y), out.data(), len);
  }
}

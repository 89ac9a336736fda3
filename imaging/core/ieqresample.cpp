// Area-coverage resampler. Each axis is cut into fragments at every source and every
// destination pixel edge; a fragment belongs to one source pixel and one destination pixel and
// is sampled at its end position inside its source pixel (interpolated along an axis that
// enlarges, the pixel itself along one that shrinks). The samples are summed weighted by area.
// Rows go through a window of four source rows; a row's horizontal samples are computed once
// when it enters the window.
#include "imaging/core/ieqresample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_HAVE_AVX2_PATH 1
#endif

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iesatbyte.h"
#include "platform/rtl/cpufeatures.h"
#include "platform/rtl/sysutils.h"

namespace {

struct TFragments
{
  std::vector<double> Width;     // length of the fragment
  std::vector<double> End;       // end position inside its source pixel, 0..1
  std::vector<int32_t> Src;      // source pixel
  std::vector<int32_t> Dst;      // destination pixel
  std::vector<uint8_t> EndsDest; // ends on a destination edge (else on a source edge)
};

// Cuts an axis of S source pixels into fragments for D destination pixels of Step source
// pixels each. A destination edge within 0.0001 before a source edge is taken first; the
// source edge then closes a fragment of (nearly) no width.
TFragments Cut(int S, int D, double Step)
{
  TFragments f;
  size_t cap = static_cast<size_t>(S) + D + 1;
  f.Width.reserve(cap);
  f.End.reserve(cap);
  f.Src.reserve(cap);
  f.Dst.reserve(cap);
  f.EndsDest.reserve(cap);
  double pos = 0;
  int k = 0, d = 0;
  while (d < D) {
    double edge = (d + 1) * Step;
    bool dest = k + 1 + 0.0001 >= edge;
    double end = dest ? edge : k + 1;
    f.Width.push_back(std::max(0.0, end - pos));
    f.End.push_back(dest ? std::clamp(edge - k, 0.0, 1.0) : 1.0);
    f.Src.push_back(k);
    f.Dst.push_back(d);
    f.EndsDest.push_back(dest);
    pos = end;
    if (dest)
      ++d;
    else
      k = imin(k + 1, S - 1);
  }
  return f;
}

// The cubic kernel of the resampler.
inline double Cubic(double t)
{
  t = std::fabs(t);
  if (t < 1) return t * t * t - 2 * t * t + 1;
  if (t < 2) return -t * t * t + 5 * t * t - 8 * t + 4;
  return 0;
}

inline void CubicWeights(double L, double w[4])
{
  w[0] = Cubic(L + 1);
  w[1] = Cubic(L);
  w[2] = Cubic(1 - L);
  w[3] = Cubic(2 - L);
}

inline double Clamp255(double v)
{
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

struct TResampler
{
  TIEBaseBitmap* Source;
  int W, H, Wd, Hd;
  int Mode;
  bool XInterp, YInterp;
  TFragments X, Y;
  std::vector<double> XWeights; // cubic weights of each x fragment (4 per fragment)

  // Horizontal samples of source row r (held inside the image), one value per x fragment and
  // channel.
  void RowSamples(int r, std::vector<double>& Out)
  {
    r = ilimit(r, 0, H - 1);
    const uint8_t* row = static_cast<const uint8_t*>(Source->GetScanLine(r));
    size_t n = X.Src.size();
    Out.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
      int c = X.Src[i];
      if (!XInterp) {
        for (int ch = 0; ch < 3; ++ch)
          Out[i * 3 + ch] = row[c * 3 + ch];
      } else if (Mode == 0) {
        int c1 = imin(c + 1, W - 1);
        double L = X.End[i];
        for (int ch = 0; ch < 3; ++ch)
          Out[i * 3 + ch] = row[c * 3 + ch] + (row[c1 * 3 + ch] - row[c * 3 + ch]) * L;
      } else {
        int cs[4] = {imax(c - 1, 0), c, imin(c + 1, W - 1), imin(c + 2, W - 1)};
        const double* w = &XWeights[i * 4];
        for (int ch = 0; ch < 3; ++ch) {
          double v = w[0] * row[cs[0] * 3 + ch] + w[1] * row[cs[1] * 3 + ch] + w[2] * row[cs[2] * 3 + ch] +
                     w[3] * row[cs[3] * 3 + ch];
          // Before a vertical interpolation each row is cut to an integer; the bias keeps a
          // weight sum that comes out a hair below 1 from cutting a whole value down by one.
          Out[i * 3 + ch] = YInterp ? Clamp255(std::trunc(v + 1e-7)) : Clamp255(v);
        }
      }
    }
  }

  // Sums a row's samples per destination column, weighted by fragment width.
  void ColumnSums(const std::vector<double>& Samples, std::vector<double>& Out)
  {
    std::fill(Out.begin(), Out.end(), 0.0);
    size_t n = X.Src.size();
    for (size_t i = 0; i < n; ++i) {
      double w = X.Width[i];
      double* o = &Out[static_cast<size_t>(X.Dst[i]) * 3];
      const double* s = &Samples[i * 3];
      o[0] += w * s[0];
      o[1] += w * s[1];
      o[2] += w * s[2];
    }
  }

  // Column sums of source row r taken straight from its pixels, for an x axis that does not
  // interpolate (a sample is then the pixel itself). A destination column's fragments are
  // consecutive, so each sum builds in registers; the additions run in the same order as
  // ColumnSums over RowSamples, so the sums are the same.
  void DirectColumnSums(int r, std::vector<double>& Out)
  {
    r = ilimit(r, 0, H - 1);
    const uint8_t* row = static_cast<const uint8_t*>(Source->GetScanLine(r));
    Out.resize(static_cast<size_t>(Wd) * 3);
    const int32_t* src = X.Src.data();
    const double* width = X.Width.data();
    for (int d = 0; d < Wd; ++d) {
      double o0 = 0, o1 = 0, o2 = 0;
      for (int32_t i = XStart[d], e = XStart[d + 1]; i < e; ++i) {
        const uint8_t* p = row + static_cast<size_t>(src[i]) * 3;
        const double w = width[i];
        o0 += w * p[0];
        o1 += w * p[1];
        o2 += w * p[2];
      }
      double* o = &Out[static_cast<size_t>(d) * 3];
      o[0] = o0, o[1] = o1, o[2] = o2;
    }
  }

  void BuildXStart()
  {
    XStart.assign(static_cast<size_t>(Wd) + 1, 0);
    for (size_t i = X.Dst.size(); i-- > 0;)
      XStart[static_cast<size_t>(X.Dst[i])] = static_cast<int32_t>(i);
    XStart[static_cast<size_t>(Wd)] = static_cast<int32_t>(X.Dst.size());
  }

  // Destination row from the accumulated areas. A tiny bias keeps a uniform area at its value
  // where the fragment areas do not add up exactly in binary fractions.
  static void EmitRow(std::vector<double>& Acc, std::vector<uint8_t>& Out, double InvArea, void* Row)
  {
    for (size_t x = 0; x < Acc.size(); ++x) {
      Out[x] = IESatByte(Acc[x] * InvArea + 1e-7, TRound::Trunc);
    }
    std::memcpy(Row, Out.data(), Out.size());
    std::fill(Acc.begin(), Acc.end(), 0.0);
  }

  // Both axes shrink: each source row is summed once, also when a destination edge cuts it.
  void RunShrink(TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress, TObject* Sender);

  void Run(TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress, TObject* Sender);
  std::vector<int32_t> XStart; // first x fragment of each destination column, and the end
};

void TResampler::Run(TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  size_t nd = static_cast<size_t>(Wd) * 3;
  std::vector<double> acc(nd, 0.0);
  // Window rows j - 1 .. j + 2 in slots 0..3.
  std::vector<double> samples[4], sums[4];
  // Bicubic along y mixes clamped samples per fragment; every other mode is linear in the
  // samples, so whole rows are summed per destination column first.
  bool perFragment = YInterp && Mode == 1;
  int j = 0;
  if (!XInterp && !YInterp) {
    RunShrink(Dest, OnProgress, Sender);
    return;
  }
  const bool direct = !perFragment && !XInterp;
  if (direct) BuildXStart();
  auto load = [&](int slot, int r) {
    if (direct) {
      DirectColumnSums(r, sums[slot]);
      return;
    }
    RowSamples(r, samples[slot]);
    if (!perFragment) {
      sums[slot].resize(nd);
      ColumnSums(samples[slot], sums[slot]);
    }
  };
  for (int s = 0; s < 4; ++s)
    load(s, j - 1 + s);
  double invArea = 1.0 / ((static_cast<double>(W) / Wd) * (static_cast<double>(H) / Hd));
  std::vector<uint8_t> out(nd);
  int rowsWritten = 0;
  size_t nx = X.Src.size();
  for (size_t yf = 0; yf < Y.Src.size(); ++yf) {
    double h = Y.Width[yf], K = Y.End[yf];
    if (h > 0) {
      if (!perFragment) {
        const std::vector<double>& a = sums[1];
        const std::vector<double>& b = sums[2];
        if (YInterp) {
          for (size_t x = 0; x < nd; ++x)
            acc[x] += h * (a[x] + (b[x] - a[x]) * K);
        } else {
          for (size_t x = 0; x < nd; ++x)
            acc[x] += h * a[x];
        }
      } else {
        double w[4];
        CubicWeights(K, w);
        for (size_t i = 0; i < nx; ++i) {
          double area = X.Width[i] * h;
          double* o = &acc[static_cast<size_t>(X.Dst[i]) * 3];
          for (int ch = 0; ch < 3; ++ch) {
            size_t p = i * 3 + ch;
            double v =
                w[0] * samples[0][p] + w[1] * samples[1][p] + w[2] * samples[2][p] + w[3] * samples[3][p];
            o[ch] += area * Clamp255(v);
          }
        }
      }
    }
    if (Y.EndsDest[yf]) {
      EmitRow(acc, out, invArea, Dest->GetScanLine(rowsWritten));
      ++rowsWritten;
      if (OnProgress) OnProgress(Sender, Trunc(static_cast<double>(rowsWritten) / Hd * 100));
    } else if (j + 1 < H) {
      ++j;
      std::swap(samples[0], samples[1]);
      std::swap(samples[1], samples[2]);
      std::swap(samples[2], samples[3]);
      std::swap(sums[0], sums[1]);
      std::swap(sums[1], sums[2]);
      std::swap(sums[2], sums[3]);
      load(3, j + 2);
    }
  }
}

void TResampler::RunShrink(TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  BuildXStart();
  const size_t nd = static_cast<size_t>(Wd) * 3;
  std::vector<double> acc(nd, 0.0), sums;
  std::vector<uint8_t> out(nd);
  const double invArea = 1.0 / ((static_cast<double>(W) / Wd) * (static_cast<double>(H) / Hd));
  int rowsWritten = 0, summed = -1;
  for (size_t yf = 0; yf < Y.Src.size(); ++yf) {
    const double h = Y.Width[yf];
    const int r = Y.Src[yf];
    if (h > 0) {
      if (r != summed) {
        DirectColumnSums(r, sums);
        summed = r;
      }
      for (size_t x = 0; x < nd; ++x)
        acc[x] += h * sums[x];
    }
    if (Y.EndsDest[yf]) {
      EmitRow(acc, out, invArea, Dest->GetScanLine(rowsWritten));
      ++rowsWritten;
      if (OnProgress) OnProgress(Sender, Trunc(static_cast<double>(rowsWritten) / Hd * 100));
    }
  }
}

// ---- reducing both ways, in exact integers ----
//
// When both axes shrink, every sample is a source pixel and the result is a plain area mean.
// Measured in units of 1/g of the common length (a source pixel is A = D/g units, a destination
// pixel B = S/g), every fragment width is an integer, so the weighted sums are exact and
// Trunc(sum / (B x B')) is the mean truncated exactly; floating sums could only approximate it.
// The columns are summed per destination row first (contiguous bytes, vectorised), then each
// destination pixel adds its few column sums. All values stay integers far below 2^53, so the
// double arithmetic of the second step is exact in any order, with or without fused multiplies.

// The taps of one axis: destination pixel d takes source pixels Src[First[d] .. First[d + 1])
// with weights Weight[...] (fragment widths in units). Cut like the fragment walk above, with
// the same tolerance: a destination edge at most A / 10000 units after a source edge comes first.
struct TShrinkAxis
{
  std::vector<int32_t> First, Src;
  std::vector<uint32_t> Weight;
  int64_t Unit = 1;      // B: units in one destination pixel
  uint64_t MaxTotal = 0; // the largest weight sum of one destination pixel
};

TShrinkAxis CutExact(int S, int D)
{
  TShrinkAxis a;
  const int64_t g = std::gcd(S, D), A = D / g, B = S / g;
  a.Unit = B;
  a.First.reserve(static_cast<size_t>(D) + 1);
  a.Src.reserve(static_cast<size_t>(S) + D);
  a.Weight.reserve(static_cast<size_t>(S) + D);
  int64_t pos = 0, k = 0;
  uint64_t total = 0;
  a.First.push_back(0);
  for (int64_t d = 0; d < D;) {
    const int64_t edge = (d + 1) * B, srcEdge = (k + 1) * A;
    const bool dest = 10000 * (edge - srcEdge) <= A;
    const int64_t end = dest ? edge : srcEdge;
    if (end > pos) {
      const auto w = static_cast<uint32_t>(end - pos);
      if (a.Src.size() > static_cast<size_t>(a.First.back()) && a.Src.back() == k)
        a.Weight.back() += w;
      else
        a.Src.push_back(static_cast<int32_t>(k)), a.Weight.push_back(w);
      total += w;
    }
    pos = end;
    if (dest) {
      a.MaxTotal = std::max(a.MaxTotal, total);
      total = 0;
      a.First.push_back(static_cast<int32_t>(a.Src.size()));
      ++d;
    } else {
      k = std::min<int64_t>(k + 1, S - 1);
    }
  }
  return a;
}

// Column sums of one destination row: Sum[i] = sum over the row's taps of Weight x Row[i]. Up to
// four source rows are taken per pass, so the sums are loaded and stored once per four rows.
template <int K>
inline void AddRowsK(int32_t* __restrict Sum, const uint8_t* const* Rows, const int32_t* W, size_t N,
                     bool First)
{
  const uint8_t* __restrict r0 = Rows[0];
  const uint8_t* __restrict r1 = Rows[K > 1 ? 1 : 0];
  const uint8_t* __restrict r2 = Rows[K > 2 ? 2 : 0];
  const uint8_t* __restrict r3 = Rows[K > 3 ? 3 : 0];
  const int32_t w0 = W[0], w1 = K > 1 ? W[1] : 0, w2 = K > 2 ? W[2] : 0, w3 = K > 3 ? W[3] : 0;
  for (size_t i = 0; i < N; ++i) {
    int32_t v = w0 * r0[i];
    if constexpr (K > 1) v += w1 * r1[i];
    if constexpr (K > 2) v += w2 * r2[i];
    if constexpr (K > 3) v += w3 * r3[i];
    Sum[i] = First ? v : Sum[i] + v;
  }
}

#define IE_ADD_ROWS_BODY                                                                                     \
  for (size_t t = 0; t < Count; t += 4) {                                                                    \
    const bool first = t == 0;                                                                               \
    switch (std::min<size_t>(Count - t, 4)) {                                                                \
    case 1:                                                                                                  \
      AddRowsK<1>(Sum, Rows + t, W + t, N, first);                                                           \
      break;                                                                                                 \
    case 2:                                                                                                  \
      AddRowsK<2>(Sum, Rows + t, W + t, N, first);                                                           \
      break;                                                                                                 \
    case 3:                                                                                                  \
      AddRowsK<3>(Sum, Rows + t, W + t, N, first);                                                           \
      break;                                                                                                 \
    default:                                                                                                 \
      AddRowsK<4>(Sum, Rows + t, W + t, N, first);                                                           \
      break;                                                                                                 \
    }                                                                                                        \
  }

void AddRowsScalar(int32_t* Sum, const uint8_t* const* Rows, const int32_t* W, size_t Count, size_t N)
{
  IE_ADD_ROWS_BODY
}

// The x taps padded to one count per destination pixel (zero weights on the first tap's
// column), so the per-pixel loop has a fixed length and no mispredicted exits.
struct TPaddedTaps
{
  int T = 0;
  std::vector<int32_t> Offset; // element offset of the tap's column sums (column x 3)
  std::vector<double> Weight;
};

TPaddedTaps PadTaps(const TShrinkAxis& X, int Wd)
{
  TPaddedTaps p;
  for (int d = 0; d < Wd; ++d)
    p.T = std::max(p.T, X.First[static_cast<size_t>(d) + 1] - X.First[static_cast<size_t>(d)]);
  p.Offset.assign(static_cast<size_t>(Wd) * p.T, 0);
  p.Weight.assign(static_cast<size_t>(Wd) * p.T, 0.0);
  for (int d = 0; d < Wd; ++d) {
    const int32_t b = X.First[static_cast<size_t>(d)], e = X.First[static_cast<size_t>(d) + 1];
    for (int t = 0; t < p.T; ++t) {
      const size_t i = static_cast<size_t>(d) * p.T + t;
      p.Offset[i] = X.Src[static_cast<size_t>(b < e ? std::min(b + t, e - 1) : 0)] * 3;
      p.Weight[i] = b + t < e ? X.Weight[static_cast<size_t>(b + t)] : 0.0;
    }
  }
  return p;
}

// One destination row from the column sums: each channel = Trunc(sum / Area), computed as
// (sum + 1/2) x (1 / Area), which cannot cross an integer for the areas allowed here.
void EmitScalar(const int32_t* Sum, const TPaddedTaps& X, double Inv, uint8_t* Out, int Wd)
{
  const int32_t* off = X.Offset.data();
  const double* wt = X.Weight.data();
  for (int d = 0; d < Wd; ++d, off += X.T, wt += X.T) {
    double s0 = 0, s1 = 0, s2 = 0;
    for (int t = 0; t < X.T; ++t) {
      const int32_t* p = Sum + off[t];
      s0 += wt[t] * p[0], s1 += wt[t] * p[1], s2 += wt[t] * p[2];
    }
    const double s[3] = {s0, s1, s2};
    for (int c = 0; c < 3; ++c) {
      const double v = (s[c] + 0.5) * Inv;
      Out[d * 3 + c] = static_cast<uint8_t>(v >= 255 ? 255 : static_cast<int32_t>(v));
    }
  }
}

#ifdef IE_HAVE_AVX2_PATH
__attribute__((target("avx2"))) void AddRowsAvx2(int32_t* Sum, const uint8_t* const* Rows, const int32_t* W,
                                                 size_t Count, size_t N)
{
  IE_ADD_ROWS_BODY
}

// The same sums by pmaddwd: two source rows' bytes interleaved as 16-bit pairs meet their two
// weights in one multiply-add, so four rows cost two multiplies per eight sums instead of four.
// Needs every weight within int16 (the caller checks); exact like the plain form.
__attribute__((target("avx2"))) void AddRowsMaddAvx2(int32_t* Sum, const uint8_t* const* Rows,
                                                     const int32_t* W, size_t Count, size_t N)
{
  for (size_t t = 0; t < Count; t += 4) {
    const size_t k = std::min<size_t>(Count - t, 4);
    const uint8_t* r[4];
    uint32_t w[4];
    for (size_t j = 0; j < 4; ++j) {
      r[j] = Rows[t + (j < k ? j : 0)];
      w[j] = j < k ? static_cast<uint32_t>(W[t + j]) : 0;
    }
    const __m256i w01 = _mm256_set1_epi32(static_cast<int32_t>(w[0] | w[1] << 16));
    const __m256i w23 = _mm256_set1_epi32(static_cast<int32_t>(w[2] | w[3] << 16));
    const bool first = t == 0, four = k > 2;
    size_t i = 0;
    for (; i + 16 <= N; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[0] + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[1] + i));
      __m256i lo = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)), w01);
      __m256i hi = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b)), w01);
      if (four) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[2] + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[3] + i));
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c, d)), w23));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(c, d)), w23));
      }
      auto* out = reinterpret_cast<__m256i*>(Sum + i);
      if (!first) {
        lo = _mm256_add_epi32(lo, _mm256_loadu_si256(out));
        hi = _mm256_add_epi32(hi, _mm256_loadu_si256(out + 1));
      }
      _mm256_storeu_si256(out, lo);
      _mm256_storeu_si256(out + 1, hi);
    }
    for (; i < N; ++i) {
      const int32_t v =
          static_cast<int32_t>(w[0] * r[0][i] + w[1] * r[1][i] + w[2] * r[2][i] + w[3] * r[3][i]);
      Sum[i] = first ? v : Sum[i] + v;
    }
  }
}

// The three bytes of a pixel packed in the low bytes of Px; with Spare, the byte after them may
// be overwritten too (one store).
inline void StorePixel(uint8_t* At, int32_t Px, bool Spare)
{
  if (Spare) {
    std::memcpy(At, &Px, 4);
  } else {
    const auto v = static_cast<uint32_t>(Px);
    At[0] = static_cast<uint8_t>(v), At[1] = static_cast<uint8_t>(v >> 8),
    At[2] = static_cast<uint8_t>(v >> 16);
  }
}

// A pixel's three channel sums ride in one four-lane register; the fourth lane reads the next
// pixel's first channel (or the padding) and is dropped: stored as four bytes, which the next
// pixel overwrites, except the row's last pixel, so Out needs no slack.
template <int T>
__attribute__((target("avx2,fma"))) inline void EmitAvx2T(const int32_t* Sum, const TPaddedTaps& X,
                                                          double Inv, uint8_t* Out, int Wd)
{
  const __m256d half = _mm256_set1_pd(0.5), inv = _mm256_set1_pd(Inv);
  const __m128i top = _mm_set1_epi32(255);
  const int tc = T > 0 ? T : X.T;
  const int32_t* off = X.Offset.data();
  const double* wt = X.Weight.data();
  for (int d = 0; d < Wd; ++d, off += tc, wt += tc) {
    __m256d acc = _mm256_setzero_pd();
    for (int t = 0; t < tc; ++t) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sum + off[t]));
      acc = _mm256_fmadd_pd(_mm256_cvtepi32_pd(v), _mm256_broadcast_sd(wt + t), acc);
    }
    __m128i q = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(acc, half), inv));
    q = _mm_min_epi32(q, top);
    q = _mm_packus_epi16(_mm_packus_epi32(q, q), q);
    const int32_t px = _mm_cvtsi128_si32(q);
    StorePixel(Out + static_cast<size_t>(d) * 3, px, d + 1 < Wd);
  }
}

__attribute__((target("avx2,fma"))) void EmitAvx2(const int32_t* Sum, const TPaddedTaps& X, double Inv,
                                                  uint8_t* Out, int Wd)
{
  switch (X.T) {
  case 1:
    EmitAvx2T<1>(Sum, X, Inv, Out, Wd);
    break;
  case 2:
    EmitAvx2T<2>(Sum, X, Inv, Out, Wd);
    break;
  case 3:
    EmitAvx2T<3>(Sum, X, Inv, Out, Wd);
    break;
  case 4:
    EmitAvx2T<4>(Sum, X, Inv, Out, Wd);
    break;
  case 5:
    EmitAvx2T<5>(Sum, X, Inv, Out, Wd);
    break;
  case 6:
    EmitAvx2T<6>(Sum, X, Inv, Out, Wd);
    break;
  case 7:
    EmitAvx2T<7>(Sum, X, Inv, Out, Wd);
    break;
  case 8:
    EmitAvx2T<8>(Sum, X, Inv, Out, Wd);
    break;
  default:
    EmitAvx2T<0>(Sum, X, Inv, Out, Wd);
    break;
  }
}

// The x taps by groups of four destination pixels, for a pixel step that takes four pixels in
// one 512-bit register (a 128-bit lane each): Off and Weight hold, per group and tap, the four
// pixels' column offsets and weights (zero past a pixel's own taps, or past the row's end);
// Count is the group's largest tap count, so a group of short pixels skips the padded tap.
struct TGroupTaps
{
  int T = 0;
  std::vector<int32_t> Off, Weight;
  std::vector<uint8_t> Count;
  // The row is done in chunks of groups, each summing only the source columns its pixels read
  // (Column[k] .. ColumnEnd[k]), so the sums stay in the first-level cache between the two steps.
  std::vector<int32_t> Group, Column, ColumnEnd; // Group: chunk k is groups Group[k] .. Group[k + 1]
};

constexpr int kGroupsPerChunk = 64;

TGroupTaps GroupTaps(const TShrinkAxis& X, int Wd)
{
  TGroupTaps g;
  for (int d = 0; d < Wd; ++d)
    g.T = std::max(g.T, X.First[static_cast<size_t>(d) + 1] - X.First[static_cast<size_t>(d)]);
  const size_t groups = (static_cast<size_t>(Wd) + 3) / 4;
  // A tap count past 255 (a reduction of hundreds of times) is left to the one-pixel step.
  if (g.T > 255) return TGroupTaps{};
  g.Off.assign(groups * g.T * 4, 0);
  g.Weight.assign(groups * g.T * 4, 0);
  g.Count.assign(groups, 0);
  for (int d = 0; d < Wd; ++d) {
    const size_t grp = static_cast<size_t>(d) / 4, lane = static_cast<size_t>(d) % 4;
    const int32_t b = X.First[static_cast<size_t>(d)], e = X.First[static_cast<size_t>(d) + 1];
    g.Count[grp] = static_cast<uint8_t>(std::max<int>(g.Count[grp], e - b));
    for (int t = 0; t < e - b; ++t) {
      const size_t i = (grp * g.T + t) * 4 + lane;
      g.Off[i] = X.Src[static_cast<size_t>(b + t)] * 3;
      g.Weight[i] = static_cast<int32_t>(X.Weight[static_cast<size_t>(b + t)]);
    }
  }
  for (size_t k = 0; k < groups; k += kGroupsPerChunk) {
    const size_t end = std::min(groups, k + kGroupsPerChunk);
    const size_t b = static_cast<size_t>(X.First[k * 4]),
                 e = static_cast<size_t>(X.First[std::min<size_t>(end * 4, static_cast<size_t>(Wd))]);
    g.Group.push_back(static_cast<int32_t>(k));
    g.Column.push_back(b < e ? X.Src[b] : 0);
    g.ColumnEnd.push_back(b < e ? X.Src[e - 1] + 1 : 0);
  }
  g.Group.push_back(static_cast<int32_t>(groups));
  return g;
}

// Four pixels a step in int32 lanes: each lane is a channel sum (the fourth a neighbour's, read
// and dropped), a tap one multiply-add of four 128-bit loads. Exact while every pixel's sum stays
// below 2^31 (the caller checks 255 x both axes' weight totals); the quotient is then taken in
// doubles as the other steps take it, so the bytes are theirs. (GCC 12 takes the undefined
// vectors inside its intrinsics for uninitialised values.)
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw,avx512vl"))) void
EmitAvx512(const int32_t* Sum, const TGroupTaps& G, double Inv, uint8_t* Out, int Wd, int From, int To)
{
  const __m512d half = _mm512_set1_pd(0.5), inv = _mm512_set1_pd(Inv);
  const __m512i spread = _mm512_set_epi32(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (int g = From; g < To; ++g) {
    const int32_t* off = G.Off.data() + static_cast<size_t>(g) * G.T * 4;
    const int32_t* wt = G.Weight.data() + static_cast<size_t>(g) * G.T * 4;
    __m512i acc = _mm512_setzero_si512();
    for (int t = 0, n = G.Count[static_cast<size_t>(g)]; t < n; ++t, off += 4, wt += 4) {
      __m512i v = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Sum + off[0])));
      v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sum + off[1])), 1);
      v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sum + off[2])), 2);
      v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sum + off[3])), 3);
      const __m512i w = _mm512_permutexvar_epi32(
          spread, _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wt))));
      acc = _mm512_add_epi32(acc, _mm512_mullo_epi32(v, w));
    }
    const __m256i lo = _mm512_cvttpd_epi32(
        _mm512_mul_pd(_mm512_add_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(acc)), half), inv));
    const __m256i hi = _mm512_cvttpd_epi32(
        _mm512_mul_pd(_mm512_add_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(acc, 1)), half), inv));
    // Quotients are 0..255 for real channels; the dropped lanes may hold anything.
    const __m128i bytes =
        _mm_shuffle_epi8(_mm512_cvtusepi32_epi8(_mm512_inserti64x4(_mm512_zextsi256_si512(lo), hi, 1)), pack);
    // Four spare bytes the next group overwrites, while they lie inside the row; the groups at the
    // row's end store only their own pixels.
    const int left = Wd - 4 * g;
    if (left * 3 >= 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + static_cast<size_t>(g) * 12), bytes);
    else
      _mm_mask_storeu_epi8(Out + static_cast<size_t>(g) * 12,
                           static_cast<__mmask16>((1u << (3 * std::min(left, 4))) - 1), bytes);
  }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The x taps for a row step that reads the source bytes themselves, with no column sums between:
// 16 channel values of the destination row a group (value j is pixel j / 3, channel j % 3), each
// gathering its taps' bytes from a 128-byte window of the source row by one two-register byte
// permute, four taps to a 32-bit lane, weighed by one 8-bit dot product (a second one for the
// weights' high 7 bits where some weight passes 127). Groups of one four-tap quad and of two are
// kept apart, so each runs in its own loop with no branch on the count.
struct TByteTaps
{
  int Values = 0; // channel values of a destination row (3 x its width)
  bool High = false;
  std::vector<int32_t> Base;              // entry: the window's first byte in the source row
  std::vector<int32_t> Value;             // entry: its first destination value (a multiple of 16)
  std::vector<int32_t> Run;               // entries Run[q - 1] .. Run[q] take q quads (q = 1, 2)
  std::vector<uint8_t> Index, Low, High7; // 64 bytes a quad, the entries' quads in order
};

// Empty where the step cannot take these sizes: rows under 128 bytes, a weight past 14 bits, a
// pixel of more than eight taps or a group whose taps span more than its window (reductions past
// about 7x, which the column sums take).
TByteTaps ByteTaps(const TShrinkAxis& X, int W, int Wd)
{
  TByteTaps b;
  const int64_t n = static_cast<int64_t>(W) * 3, values = static_cast<int64_t>(Wd) * 3;
  if (n < 128 || values > (int64_t{1} << 30)) return b;
  if (std::any_of(X.Weight.begin(), X.Weight.end(), [](uint32_t w) { return w >= 16384; })) return b;
  b.High = std::any_of(X.Weight.begin(), X.Weight.end(), [](uint32_t w) { return w >= 128; });
  const int64_t groups = (values + 15) / 16;
  struct TGroup
  {
    int32_t Base, Quads;
  };
  std::vector<TGroup> info(static_cast<size_t>(groups));
  int32_t most = 1;
  for (int64_t g = 0; g < groups; ++g) {
    int64_t lo = INT64_MAX, hi = -1;
    int32_t taps = 0;
    for (int64_t j = 16 * g; j < std::min(values, 16 * g + 16); ++j) {
      const int32_t f = X.First[static_cast<size_t>(j / 3)], e = X.First[static_cast<size_t>(j / 3) + 1];
      taps = std::max(taps, e - f);
      for (int32_t t = f; t < e; ++t) {
        const int64_t at = int64_t{3} * X.Src[static_cast<size_t>(t)] + j % 3;
        lo = std::min(lo, at), hi = std::max(hi, at);
      }
    }
    const int64_t base = std::min(hi < 0 ? 0 : lo, n - 128);
    if (hi - base >= 128 || taps > 8) return TByteTaps{};
    info[static_cast<size_t>(g)] = {static_cast<int32_t>(base), std::max(1, (taps + 3) / 4)};
    most = std::max(most, info[static_cast<size_t>(g)].Quads);
  }
  b.Values = static_cast<int32_t>(values);
  b.Run.push_back(0);
  for (int32_t q = 1; q <= most; ++q) {
    for (int64_t g = 0; g < groups; ++g) {
      if (info[static_cast<size_t>(g)].Quads != q) continue;
      const size_t at = b.Index.size();
      b.Base.push_back(info[static_cast<size_t>(g)].Base);
      b.Value.push_back(static_cast<int32_t>(16 * g));
      b.Index.resize(at + 64 * static_cast<size_t>(q), 0);
      b.Low.resize(at + 64 * static_cast<size_t>(q), 0);
      b.High7.resize(at + 64 * static_cast<size_t>(q), 0);
      for (int64_t j = 16 * g; j < std::min(values, 16 * g + 16); ++j) {
        const int32_t f = X.First[static_cast<size_t>(j / 3)], e = X.First[static_cast<size_t>(j / 3) + 1];
        for (int32_t t = 0; t < e - f; ++t) {
          const size_t k = at + 64 * static_cast<size_t>(t / 4) + 4 * static_cast<size_t>(j - 16 * g) + t % 4;
          const uint32_t w = X.Weight[static_cast<size_t>(f + t)];
          b.Index[k] = static_cast<uint8_t>(int64_t{3} * X.Src[static_cast<size_t>(f + t)] + j % 3 -
                                            info[static_cast<size_t>(g)].Base);
          b.Low[k] = static_cast<uint8_t>(w & 127);
          b.High7[k] = static_cast<uint8_t>(w >> 7);
        }
      }
    }
    b.Run.push_back(static_cast<int32_t>(b.Base.size()));
  }
  return b;
}

// One or two destination rows of a band at once. The source rows of both are listed once, in
// order: rows 0 .. EndA feed row A (weights WyA), rows BeginB .. Count row B (weights WyB, indexed
// from BeginB), so the row where A ends and B starts (BeginB = EndA - 1) is gathered and summed
// once for both; with one row, BeginB = EndA = Count.
struct TByteRows
{
  const uint8_t* const* Rows;
  const int32_t *WyA, *WyB;
  int EndA, BeginB, Count;
  uint8_t *OutA, *OutB;
};

constexpr size_t kByteAhead = 2048; // source bytes asked for ahead of each row's reads
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define IE_BYTE_STEP __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

// One entry's tables: byte indexes, low and high weights of its one or two quads.
struct TByteQuads
{
  __m512i I0, L0, H0, I1, L1, H1;
};

// The 16 sums of one source row: the high weights' products first, moved up 7 bits, then the low
// ones.
template <int Q, bool High>
IE_BYTE_STEP inline __attribute__((always_inline)) __m512i ByteSums(const uint8_t* P, const TByteQuads& T)
{
  _mm_prefetch(reinterpret_cast<const char*>(P + kByteAhead), _MM_HINT_T0);
  const __m512i a = _mm512_loadu_si512(P), b = _mm512_loadu_si512(P + 64);
  const __m512i v0 = _mm512_permutex2var_epi8(a, T.I0, b);
  __m512i v1 = _mm512_setzero_si512(), s = _mm512_setzero_si512();
  if constexpr (Q == 2) v1 = _mm512_permutex2var_epi8(a, T.I1, b);
  if constexpr (High) {
    s = _mm512_dpbusd_epi32(s, v0, T.H0);
    if constexpr (Q == 2) s = _mm512_dpbusd_epi32(s, v1, T.H1);
    s = _mm512_slli_epi32(s, 7);
  }
  s = _mm512_dpbusd_epi32(s, v0, T.L0);
  if constexpr (Q == 2) s = _mm512_dpbusd_epi32(s, v1, T.L1);
  return s;
}

// Trunc((sum + 1/2) / area) of 16 values into Out, only the first Left of them where fewer than
// 16 are left in the row.
IE_BYTE_STEP inline __attribute__((always_inline)) void StoreQuotients(__m512i Acc, __m512d Inv, uint8_t* Out,
                                                                       int Left)
{
  const __m512d half = _mm512_set1_pd(0.5);
  const __m256i lo = _mm512_cvttpd_epi32(
      _mm512_mul_pd(_mm512_add_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(Acc)), half), Inv));
  const __m256i hi = _mm512_cvttpd_epi32(
      _mm512_mul_pd(_mm512_add_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(Acc, 1)), half), Inv));
  const __m128i bytes = _mm512_cvtusepi32_epi8(_mm512_inserti64x4(_mm512_zextsi256_si512(lo), hi, 1));
  if (Left >= 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), bytes);
  else
    _mm_mask_storeu_epi8(Out, static_cast<__mmask16>((1u << Left) - 1), bytes);
}

// The entries From .. To, each of Q quads (one or two), their tables At bytes in. Each source
// row's 16 values are summed exactly in int32 (bytes x 7-bit weights), weighed by the row's y
// weight and added; the quotient is taken in doubles as the other steps take it, so the bytes are
// theirs. Exact while 255 x both axes' weight totals stay below 2^31 (the caller checks).
template <int Q, bool High>
IE_BYTE_STEP void ReduceBytesT(const TByteRows& R, const TByteTaps& X, double Inv, int From, int To,
                               size_t At)
{
  const __m512d inv = _mm512_set1_pd(Inv);
  const __m512i zero = _mm512_setzero_si512();
  for (int i = From; i < To; ++i, At += 64 * Q) {
    const uint8_t* idx = X.Index.data() + At;
    const uint8_t* low = X.Low.data() + At;
    const uint8_t* high = X.High7.data() + At;
    TByteQuads q{_mm512_loadu_si512(idx), _mm512_loadu_si512(low), zero, zero, zero, zero};
    if constexpr (High) q.H0 = _mm512_loadu_si512(high);
    if constexpr (Q == 2) {
      q.I1 = _mm512_loadu_si512(idx + 64), q.L1 = _mm512_loadu_si512(low + 64);
      if constexpr (High) q.H1 = _mm512_loadu_si512(high + 64);
    }
    const size_t base = static_cast<size_t>(X.Base[static_cast<size_t>(i)]);
    __m512i accA = zero, accB = zero;
    int t = 0;
    for (; t < R.BeginB; ++t)
      accA = _mm512_add_epi32(
          accA, _mm512_mullo_epi32(ByteSums<Q, High>(R.Rows[t] + base, q), _mm512_set1_epi32(R.WyA[t])));
    for (; t < R.EndA; ++t) {
      const __m512i s = ByteSums<Q, High>(R.Rows[t] + base, q);
      accA = _mm512_add_epi32(accA, _mm512_mullo_epi32(s, _mm512_set1_epi32(R.WyA[t])));
      accB = _mm512_add_epi32(accB, _mm512_mullo_epi32(s, _mm512_set1_epi32(R.WyB[t - R.BeginB])));
    }
    for (; t < R.Count; ++t)
      accB = _mm512_add_epi32(accB, _mm512_mullo_epi32(ByteSums<Q, High>(R.Rows[t] + base, q),
                                                       _mm512_set1_epi32(R.WyB[t - R.BeginB])));
    const int value = X.Value[static_cast<size_t>(i)];
    StoreQuotients(accA, inv, R.OutA + value, X.Values - value);
    if (R.OutB) StoreQuotients(accB, inv, R.OutB + value, X.Values - value);
  }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <bool High> void ReduceBytesRuns(const TByteRows& R, const TByteTaps& X, double Inv)
{
  ReduceBytesT<1, High>(R, X, Inv, X.Run[0], X.Run[1], 0);
  if (X.Run.size() > 2)
    ReduceBytesT<2, High>(R, X, Inv, X.Run[1], X.Run[2], static_cast<size_t>(X.Run[1]) * 64);
}

void ReduceBytes(const TByteRows& R, const TByteTaps& X, double Inv)
{
  if (X.High)
    ReduceBytesRuns<true>(R, X, Inv);
  else
    ReduceBytesRuns<false>(R, X, Inv);
}
#endif

std::atomic<bool> gUseAvx2Area{true};
std::atomic<bool> gUseByteArea{true};

// Whether several rows of B can be held at once: a file-located image maps one row at a time.
bool RowsStayValid(TIEBaseBitmap* B)
{
  if (auto* w = dynamic_cast<TIEBitmapWindow*>(B)) return RowsStayValid(w->Base());
  auto* b = dynamic_cast<TIEBitmap*>(B);
  return b && b->Location() != ieFile;
}

// Both axes reduce. False (nothing written) where the sums would not stay exact: images far
// beyond any screen, which the fragment walk handles instead.
// Both axes cut and the pixel taps padded for one pair of sizes.
struct TShrinkPlan
{
  int W = 0, H = 0, Wd = 0, Hd = 0;
  TShrinkAxis X, Y;
  TPaddedTaps Taps;
#ifdef IE_HAVE_AVX2_PATH
  TGroupTaps Groups;
  TByteTaps Bytes;
#endif
};

// The last plan made, shared: a view repaints at the same sizes frame after frame, and cutting
// the axes is work on the calling thread alone, before the bands start.
std::shared_ptr<const TShrinkPlan> PlanFor(int W, int H, int Wd, int Hd)
{
  static std::mutex lock;
  static std::shared_ptr<const TShrinkPlan> last;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (last && last->W == W && last->H == H && last->Wd == Wd && last->Hd == Hd) return last;
  }
  auto plan = std::make_shared<TShrinkPlan>();
  plan->W = W, plan->H = H, plan->Wd = Wd, plan->Hd = Hd;
  plan->X = CutExact(W, Wd);
  plan->Y = CutExact(H, Hd);
  plan->Taps = PadTaps(plan->X, Wd);
#ifdef IE_HAVE_AVX2_PATH
  plan->Groups = GroupTaps(plan->X, Wd);
  plan->Bytes = ByteTaps(plan->X, W, Wd);
#endif
  std::lock_guard<std::mutex> hold(lock);
  last = plan;
  return last;
}

bool ShrinkExact(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress,
                 TObject* Sender)
{
  const int W = Source->GetWidth(), H = Source->GetHeight(), Wd = Dest->GetWidth(), Hd = Dest->GetHeight();
  const std::shared_ptr<const TShrinkPlan> plan = PlanFor(W, H, Wd, Hd);
  const TShrinkAxis &X = plan->X, &Y = plan->Y;
  const double area = static_cast<double>(X.Unit) * static_cast<double>(Y.Unit);
  // Column sums are int32; a pixel's sum must stay exact in a double and its quotient must keep
  // the 1/2 margin the truncation relies on.
  if (255.0 * static_cast<double>(Y.MaxTotal) >= 2147483647.0 || area > 1e12 ||
      255.0 * static_cast<double>(X.MaxTotal) * static_cast<double>(Y.MaxTotal) >= 4e15)
    return false;
  const size_t n = static_cast<size_t>(W) * 3;
  const TPaddedTaps& taps = plan->Taps;
  // Whether several rows of each image may be held at once (a file-located one maps a row at a
  // time): the pairs of target rows need both.
  const bool stable = RowsStayValid(Source), pairs = RowsStayValid(Dest);
  auto addRows = AddRowsScalar;
  auto emit = EmitScalar;
  [[maybe_unused]] bool wide = false, bytes = false;
#ifdef IE_HAVE_AVX2_PATH
  const TRtlCpuFeatures& cpu = RtlCpu();
  if (gUseAvx2Area.load(std::memory_order_relaxed) && cpu.HasAVX2FMA()) {
    addRows = std::all_of(Y.Weight.begin(), Y.Weight.end(), [](uint32_t w) { return w <= 32767; })
                  ? AddRowsMaddAvx2
                  : AddRowsAvx2;
    emit = EmitAvx2;
    const bool avx512 = cpu.HasAVX512BW() && cpu.AVX512VL;
    const bool exact32 =
        255.0 * static_cast<double>(X.MaxTotal) * static_cast<double>(Y.MaxTotal) < 2147483647.0;
    wide = avx512 && plan->Groups.T > 0 && exact32;
    const bool vnni = avx512 && cpu.AVX512VBMI && cpu.AVX512VNNI;
    bytes = vnni && exact32 && plan->Bytes.Values > 0 && gUseByteArea.load(std::memory_order_relaxed);
  }
#endif
  const double inv = 1.0 / area;
  // Each target row sums its own source rows: bands of target rows over the threads (rows of a
  // file-located source are mapped one at a time, so those stay on this thread).
  const int64_t rowCost = static_cast<int64_t>(n) * (H / Hd + 2);
  const int bands = stable && pairs ? IEParallelBands(Hd, rowCost) : 1;
  IEParallelBandsRun(
      Hd, bands,
      [&](int first, int last, TIEBandRows& done) {
#ifdef IE_HAVE_AVX2_PATH
        if (bytes && stable && pairs) {
          // Two target rows a pass: the source row they share is read and summed once.
          std::vector<const uint8_t*> list;
          std::vector<int32_t> wa, wb;
          for (int d = first; d < last;) {
            const bool two = d + 1 < last;
            const auto b = static_cast<size_t>(Y.First[static_cast<size_t>(d)]),
                       e = static_cast<size_t>(Y.First[static_cast<size_t>(d) + 1]),
                       e2 = two ? static_cast<size_t>(Y.First[static_cast<size_t>(d) + 2]) : e;
            list.clear(), wa.clear(), wb.clear();
            for (size_t t = b; t < e; ++t) {
              list.push_back(static_cast<const uint8_t*>(Source->GetScanLine(Y.Src[t])));
              wa.push_back(static_cast<int32_t>(Y.Weight[t]));
            }
            int beginB = static_cast<int>(list.size());
            size_t t = e;
            if (two && b < e && e < e2 && Y.Src[e] == Y.Src[e - 1]) {
              --beginB;
              wb.push_back(static_cast<int32_t>(Y.Weight[t++]));
            }
            for (; t < e2; ++t) {
              list.push_back(static_cast<const uint8_t*>(Source->GetScanLine(Y.Src[t])));
              wb.push_back(static_cast<int32_t>(Y.Weight[t]));
            }
            ReduceBytes(TByteRows{list.data(), wa.data(), wb.data(), static_cast<int>(wa.size()), beginB,
                                  static_cast<int>(list.size()), static_cast<uint8_t*>(Dest->GetScanLine(d)),
                                  two ? static_cast<uint8_t*>(Dest->GetScanLine(d + 1)) : nullptr},
                        plan->Bytes, inv);
            if (!done.Done() || (two && !done.Done())) return;
            d += two ? 2 : 1;
          }
          return;
        }
#endif
        std::vector<int32_t> sum(n + 4, 0);
        std::vector<const uint8_t*> rows;
        std::vector<int32_t> weights;
        std::vector<std::vector<uint8_t>> copies;
        std::vector<const uint8_t*> chunkRows;
        for (int d = first; d < last; ++d) {
          const size_t b = static_cast<size_t>(Y.First[static_cast<size_t>(d)]),
                       e = static_cast<size_t>(Y.First[static_cast<size_t>(d) + 1]);
          if (b == e) std::fill(sum.begin(), sum.begin() + static_cast<ptrdiff_t>(n), 0);
          rows.clear(), weights.clear();
          for (size_t t = b; t < e; ++t) {
            const auto* row = static_cast<const uint8_t*>(Source->GetScanLine(Y.Src[t]));
            if (!stable) {
              copies.resize(std::max(copies.size(), t - b + 1));
              copies[t - b].assign(row, row + n);
              row = copies[t - b].data();
            }
            rows.push_back(row);
            weights.push_back(static_cast<int32_t>(Y.Weight[t]));
          }
          auto* out = static_cast<uint8_t*>(Dest->GetScanLine(d));
#ifdef IE_HAVE_AVX2_PATH
          if (bytes) {
            const int count = static_cast<int>(rows.size());
            ReduceBytes(TByteRows{rows.data(), weights.data(), nullptr, count, count, count, out, nullptr},
                        plan->Bytes, inv);
          } else if (wide) {
            const TGroupTaps& G = plan->Groups;
            chunkRows.resize(rows.size());
            for (size_t k = 0; k + 1 < G.Group.size(); ++k) {
              const size_t c0 = static_cast<size_t>(G.Column[k]) * 3,
                           c1 = static_cast<size_t>(G.ColumnEnd[k]) * 3;
              if (!rows.empty() && c1 > c0) {
                // The next chunk's source bytes are asked for now: a chunk reads a few lines of
                // each of several rows, short runs the processor's own prefetch is slow to follow.
                const size_t n0 = k + 2 < G.Group.size() ? static_cast<size_t>(G.Column[k + 1]) * 3 : c1,
                             n1 = k + 2 < G.Group.size() ? static_cast<size_t>(G.ColumnEnd[k + 1]) * 3 : c1;
                for (size_t t = 0; t < rows.size(); ++t) {
                  chunkRows[t] = rows[t] + c0;
                  for (size_t at = n0; at < n1; at += 64)
                    _mm_prefetch(reinterpret_cast<const char*>(rows[t] + at), _MM_HINT_T0);
                }
                addRows(sum.data() + c0, chunkRows.data(), weights.data(), rows.size(), c1 - c0);
              }
              EmitAvx512(sum.data(), G, inv, out, Wd, G.Group[k], G.Group[k + 1]);
            }
          } else
#endif
          {
            if (!rows.empty()) addRows(sum.data(), rows.data(), weights.data(), rows.size(), n);
            emit(sum.data(), taps, inv, out, Wd);
          }
          if (!done.Done()) return;
        }
      },
      [&](int d) {
        if (OnProgress) OnProgress(Sender, Trunc(static_cast<double>(d + 1) / Hd * 100));
      });
  return true;
}

} // namespace

void _IEQResample(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, int32_t Mode,
                  const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Source->GetPixelFormat() != ie24RGB || Dest->GetPixelFormat() != ie24RGB) return;
  TResampler r;
  r.Source = Source;
  r.W = Source->GetWidth();
  r.H = Source->GetHeight();
  r.Wd = Dest->GetWidth();
  r.Hd = Dest->GetHeight();
  if (r.W <= 0 || r.H <= 0 || r.Wd <= 0 || r.Hd <= 0) return;
  r.Mode = Mode == 1 ? 1 : 0;
  if (r.W >= r.Wd && r.H >= r.Hd && ShrinkExact(Source, Dest, OnProgress, Sender)) return;
  double bx = static_cast<double>(r.W) / r.Wd, by = static_cast<double>(r.H) / r.Hd;
  r.XInterp = bx < 1;
  r.YInterp = by < 1;
  r.X = Cut(r.W, r.Wd, bx);
  r.Y = Cut(r.H, r.Hd, by);
  if (r.Mode == 1 && r.XInterp) {
    r.XWeights.resize(r.X.Src.size() * 4);
    for (size_t i = 0; i < r.X.Src.size(); ++i)
      CubicWeights(r.X.End[i], &r.XWeights[i * 4]);
  }
  r.Run(Dest, OnProgress, Sender);
}

void IEUseAvx2AreaKernels(bool Use)
{
  gUseAvx2Area.store(Use, std::memory_order_relaxed);
}

void IEUseByteAreaKernels(bool Use)
{
  gUseByteArea.store(Use, std::memory_order_relaxed);
}

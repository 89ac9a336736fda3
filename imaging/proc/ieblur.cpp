// Gaussian blur of a whole ie8g or ie24RGB image, or of a rectangle, and the unsharp mask.
//
// The kernel is the Gaussian sampled at -100..100, normalised over those taps and trimmed to
// the radius where its 16.16 weights end, in 0.15 fixed point summing to exactly 1. Each line is
// summed with its end pixels repeated, across the rows into 8.6 fixed point, then down into
// bytes, every sum an exact integer (so the bytes depend neither on the processor nor on the
// thread count). The taps run by twos as int16 pairs through one multiply-add (or one VNNI dot
// product) for eight outputs, chosen at run time; the pass across writes pairs of neighbouring
// rows, so the pass down goes by twos as well, one column tile at a time so its rows stay in the
// first-level cache. Each output row goes straight back into the image.
//
// Above a standard deviation of 16 and up to 25 the Gaussian is summed recursively instead, at
// a cost that does not grow with sigma (below that the taps are the faster of the two): a
// fourth-order sum of exponentials (two complex conjugate pole pairs, normalised to a gain of
// exactly 1) run causally and anticausally along each line, with the ends extended as constants
// exactly (the recursions start in their steady state), down the columns and then across the
// rows, in place. It differs from the tapped kernel by at most one
// level in practice; from 25 on the kernel is cut at 100 taps, a shape the recursion does not
// have, so the taps run again (their count no longer grows past 201).
//
// The unsharp mask needs, per pixel, the sum of its window without the centre row and column:
// the window's column sums (kept while the window slides down), their running prefix along the
// row and the row's own prefix give it in constant time whatever the neighbourhood.
#include "imaging/proc/ieblur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieprogress.h"
#include "imaging/proc/ieprockit.h"
#include "platform/rtl/sysutils.h"

TIEGaussKernel IEGaussKernel(double Sigma)
{
  TIEGaussKernel k;
  double g[201], sum = 0;
  for (int i = 0; i < 201; ++i) {
    double v = (i - 100) / Sigma;
    g[i] = std::exp(-v * v / 2);
    sum += g[i];
  }
  for (int i = 0; i < 201; ++i)
    k.Weights[i] = Round(g[i] * 65536 / sum);
  k.Radius = 100;
  while (k.Radius > 1 && k.W(k.Radius) == 0 && k.W(-k.Radius) == 0)
    --k.Radius;
  return k;
}

bool gIEBlurRecursive = true;

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define IE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define IE_CLONES
#endif

// The taps in 0.15 fixed point, their sum exactly 1 (the centre takes the rounding), so a flat
// image stays flat. The pass across keeps 8.6 fixed point (at most 255 x 64, so two of them fit
// an int16), the pass down rounds to bytes. Taps go by twos: taps k and k + 1 of a line are one
// int16 pair, and a pair of weights makes one multiply-add of both (pmaddwd), whose int32 sums
// cannot overflow (255 x 64 x 32768 < 2^31). Every sum is the exact integer the plain kernel
// computes, so the bytes do not depend on the processor.
struct TTaps
{
  int R = 1;              // taps -R..R
  int32_t Pair[101] = {}; // j = 0..R: taps k = -R + 2j and k + 1, w(|k|) low, w(|k + 1|) high
  bool Identity = false;  // every weight but the centre's rounds to 0
};

TTaps MakeTaps(double Sigma)
{
  TTaps t;
  t.R = IEGaussKernel(Sigma).Radius;
  double g[101], sum = 0;
  for (int k = 0; k <= 100; ++k) {
    const double v = k / Sigma;
    g[k] = std::exp(-v * v / 2);
    sum += k ? 2 * g[k] : g[k];
  }
  int32_t w[102] = {}, side = 0;
  for (int k = 1; k <= t.R; ++k)
    side += w[k] = int32_t(std::lround(g[k] / sum * 32768));
  w[0] = 32768 - 2 * side;
  t.Identity = w[0] > 32767;
  for (int j = 0; j <= t.R; ++j) {
    const int k = -t.R + 2 * j;
    t.Pair[j] = int32_t(uint32_t(uint16_t(w[std::abs(k)])) | uint32_t(uint16_t(w[std::abs(k + 1)])) << 16);
  }
  return t;
}

constexpr size_t kBlock = 32; // outputs per step of the vector kernel; buffers are padded to it

inline size_t RoundUp(size_t n, size_t m)
{
  return (n + m - 1) / m * m;
}

// Out[i] = (sum over j < Count of the pair S[2i], S[2i + 1] times Pair[j] + half) >> Shift, for
// i < n, where S = Base + At[j]. Sources are read up to the next multiple of kBlock pairs.
template <int Shift, class Out>
void PairTapsPlain(const int16_t* Base, const size_t* At, int Count, const int32_t* Pair, size_t n, Out* O)
{
  constexpr size_t kPiece = 512;
  int32_t acc[kPiece];
  for (size_t s = 0; s < n; s += kPiece) {
    const size_t m = std::min(kPiece, n - s);
    for (size_t i = 0; i < m; ++i)
      acc[i] = 1 << (Shift - 1);
    for (int j = 0; j < Count; ++j) {
      const int32_t lo = int16_t(Pair[j] & 0xFFFF), hi = int16_t(uint32_t(Pair[j]) >> 16);
      const int16_t* a = Base + At[j] + 2 * s;
      for (size_t i = 0; i < m; ++i)
        acc[i] += a[2 * i] * lo + a[2 * i + 1] * hi;
    }
    for (size_t i = 0; i < m; ++i)
      O[s + i] = Out(acc[i] >> Shift);
  }
}

// Pairs[i] = (A[i], B[i]) for i < n (a multiple of 16).
template <class T> void InterleavePlain(const T* A, const T* B, int16_t* Pairs, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    Pairs[2 * i] = int16_t(A[i]);
    Pairs[2 * i + 1] = int16_t(B[i]);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define IE_BLUR_AVX2 1
#define IE_AVX2 __attribute__((target("avx2")))

// The vector kernel, once per instruction set: VNNI's dot product adds the multiply-add's sums
// to the accumulator in one instruction (the same exact integers).
#define IE_BLUR_PAIR_TAPS(Name, Target, MADD)                                                             \
  template <int Shift, class Out>                                                                         \
  __attribute__((target(Target))) void Name(const int16_t* Base, const size_t* At, int Count,             \
                                            const int32_t* Pair,                                          \
                                            size_t n, Out* O)                                             \
  {                                                                                                       \
    const __m256i half = _mm256_set1_epi32(1 << (Shift - 1));                                            \
    for (size_t i = 0; i < n; i += kBlock) {                                                              \
      /* two sets of sums, taps j and j + 1, so no sum waits on the one before (a dot */                 \
      /* product takes five cycles) */                                                                    \
      __m256i a0 = half, a1 = half, a2 = half, a3 = half;                                                 \
      __m256i b0 = _mm256_setzero_si256(), b1 = b0, b2 = b0, b3 = b0;                                     \
      int j = 0;                                                                                          \
      for (; j + 1 < Count; j += 2) {                                                                     \
        const __m256i w = _mm256_set1_epi32(Pair[j]), v = _mm256_set1_epi32(Pair[j + 1]);                \
        const __m256i* s = reinterpret_cast<const __m256i*>(Base + At[j] + 2 * i);                           \
        const __m256i* t = reinterpret_cast<const __m256i*>(Base + At[j + 1] + 2 * i);                       \
        a0 = MADD(a0, _mm256_loadu_si256(s), w);                                                          \
        a1 = MADD(a1, _mm256_loadu_si256(s + 1), w);                                                      \
        a2 = MADD(a2, _mm256_loadu_si256(s + 2), w);                                                      \
        a3 = MADD(a3, _mm256_loadu_si256(s + 3), w);                                                      \
        b0 = MADD(b0, _mm256_loadu_si256(t), v);                                                          \
        b1 = MADD(b1, _mm256_loadu_si256(t + 1), v);                                                      \
        b2 = MADD(b2, _mm256_loadu_si256(t + 2), v);                                                      \
        b3 = MADD(b3, _mm256_loadu_si256(t + 3), v);                                                      \
        /* keeps the sums in their registers: GCC 12 copies them around otherwise */                     \
        asm("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(b0), "+x"(b1), "+x"(b2), "+x"(b3));         \
      }                                                                                                   \
      if (j < Count) {                                                                                    \
        const __m256i w = _mm256_set1_epi32(Pair[j]);                                                    \
        const __m256i* s = reinterpret_cast<const __m256i*>(Base + At[j] + 2 * i);                           \
        a0 = MADD(a0, _mm256_loadu_si256(s), w);                                                          \
        a1 = MADD(a1, _mm256_loadu_si256(s + 1), w);                                                      \
        a2 = MADD(a2, _mm256_loadu_si256(s + 2), w);                                                      \
        a3 = MADD(a3, _mm256_loadu_si256(s + 3), w);                                                      \
      }                                                                                                   \
      a0 = _mm256_add_epi32(a0, b0);                                                                      \
      a1 = _mm256_add_epi32(a1, b1);                                                                      \
      a2 = _mm256_add_epi32(a2, b2);                                                                      \
      a3 = _mm256_add_epi32(a3, b3);                                                                      \
      /* packs works within 128-bit lanes: the permutes put the values back in order */                  \
      const __m256i v0 = _mm256_permute4x64_epi64(                                                        \
          _mm256_packs_epi32(_mm256_srai_epi32(a0, Shift), _mm256_srai_epi32(a1, Shift)), 0xD8);          \
      const __m256i v1 = _mm256_permute4x64_epi64(                                                        \
          _mm256_packs_epi32(_mm256_srai_epi32(a2, Shift), _mm256_srai_epi32(a3, Shift)), 0xD8);          \
      alignas(32) Out tail[kBlock];                                                                       \
      Out* o = i + kBlock <= n ? O + i : tail;                                                            \
      if constexpr (sizeof(Out) == 1) {                                                                   \
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),                                                \
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8));                 \
      } else {                                                                                            \
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v0);                                           \
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o) + 1, v1);                                       \
      }                                                                                                   \
      if (o == tail) std::memcpy(O + i, tail, (n - i) * sizeof(Out));                                     \
    }                                                                                                     \
  }

#define IE_MADD_AVX2(acc, a, w) _mm256_add_epi32(acc, _mm256_madd_epi16(a, w))
#define IE_MADD_VNNI512(acc, a, w) _mm256_dpwssd_epi32(acc, a, w)
IE_BLUR_PAIR_TAPS(PairTapsAvx2, "avx2", IE_MADD_AVX2)
IE_BLUR_PAIR_TAPS(PairTapsVnni512, "avx2,avx512vnni,avx512vl", IE_MADD_VNNI512)
#ifndef __clang__
#define IE_BLUR_AVXVNNI 1
#define IE_MADD_AVXVNNI(acc, a, w) _mm256_dpwssd_avx_epi32(acc, a, w)
IE_BLUR_PAIR_TAPS(PairTapsAvxVnni, "avx2,avxvnni", IE_MADD_AVXVNNI)
#endif

// 16 values of A and of B (bytes or int16) as 16 int16 pairs.
template <class T> IE_AVX2 void InterleaveAvx2(const T* A, const T* B, int16_t* Pairs, size_t n)
{
  for (size_t i = 0; i < n; i += 16) {
    __m256i a, b;
    if constexpr (sizeof(T) == 1) {
      a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(A + i)));
      b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(B + i)));
    } else {
      a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(A + i));
      b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(B + i));
    }
    const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
    __m256i* d = reinterpret_cast<__m256i*>(Pairs + 2 * i);
    _mm256_storeu_si256(d, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(d + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}
#endif

// The kernels of the processor: the widest it has, unless a test asks for others.
enum TKernels { kPlain, kAvx2, kVnni512, kAvxVnni };
std::atomic<int> gBlurKernelsAsked{-1};

bool HasKernels(int Kind)
{
#ifdef IE_BLUR_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool vnni512 = avx2 && __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vl");
#ifdef IE_BLUR_AVXVNNI
  static const bool avxVnni = avx2 && __builtin_cpu_supports("avxvnni");
#else
  constexpr bool avxVnni = false;
#endif
  switch (Kind) {
  case kPlain: return true;
  case kAvx2: return avx2;
  case kVnni512: return vnni512;
  case kAvxVnni: return avxVnni;
  default: return false;
  }
#else
  return Kind == kPlain;
#endif
}

TKernels Kernels()
{
  static const TKernels widest = HasKernels(kAvxVnni) ? kAvxVnni
                                 : HasKernels(kVnni512) ? kVnni512
                                 : HasKernels(kAvx2)    ? kAvx2
                                                        : kPlain;
  const int asked = gBlurKernelsAsked.load(std::memory_order_relaxed);
  return asked < 0 ? widest : TKernels(asked);
}

template <int Shift, class Out>
void PairTaps(const int16_t* Base, const size_t* At, int Count, const int32_t* Pair, size_t n, Out* O)
{
  switch (Kernels()) {
#ifdef IE_BLUR_AVX2
#ifdef IE_BLUR_AVXVNNI
  case kAvxVnni: return PairTapsAvxVnni<Shift>(Base, At, Count, Pair, n, O);
#endif
  case kVnni512: return PairTapsVnni512<Shift>(Base, At, Count, Pair, n, O);
  case kAvx2: return PairTapsAvx2<Shift>(Base, At, Count, Pair, n, O);
#endif
  default: return PairTapsPlain<Shift>(Base, At, Count, Pair, n, O);
  }
}

template <class T> void Interleave(const T* A, const T* B, int16_t* Pairs, size_t n)
{
#ifdef IE_BLUR_AVX2
  if (Kernels() != kPlain) return InterleaveAvx2(A, B, Pairs, n);
#endif
  InterleavePlain(A, B, Pairs, n);
}

constexpr double kRecursiveFrom = 16, kRecursiveTo = 25;

// h[n] = 2 Re(sum of A_k B_k^|n|) over two poles; P = 1 / (1 - B), Q = B / (1 - B) start the
// recursions on a constant.
struct TRecursive
{
  float br[2], bi[2], ar[2], ai[2], pr[2], pi[2], qr[2], qi[2];
};

TRecursive RecursiveCoefficients(double Sigma)
{
  const std::complex<double> alpha[2] = {{0.84, -1.8675}, {-0.34015, 0.1299}};
  const std::complex<double> lambda[2] = {{1.783, -0.6318}, {1.723, -1.997}};
  std::complex<double> beta[2], gain = 0;
  for (int k = 0; k < 2; ++k) {
    beta[k] = std::exp(-lambda[k] / Sigma);
    gain += alpha[k] * (1.0 + beta[k]) / (1.0 - beta[k]);
  }
  TRecursive c;
  for (int k = 0; k < 2; ++k) {
    const std::complex<double> a = alpha[k] / (2 * gain.real()), p = 1.0 / (1.0 - beta[k]), q = beta[k] * p;
    c.br[k] = float(beta[k].real());
    c.bi[k] = float(beta[k].imag());
    c.ar[k] = float(a.real());
    c.ai[k] = float(a.imag());
    c.pr[k] = float(p.real());
    c.pi[k] = float(p.imag());
    c.qr[k] = float(q.real());
    c.qi[k] = float(q.imag());
  }
  return c;
}

// L interleaved lines of N samples: X[n x L + lane] becomes the blurred value. T (N x L) and
// S (4 x L) are scratch.
IE_CLONES void RecursiveLines(float* __restrict X, float* __restrict T, int N, int L, const TRecursive& c,
                              float* __restrict S)
{
  float *ur = S, *ui = S + L, *vr = S + 2 * L, *vi = S + 3 * L;
  const float br0 = c.br[0], bi0 = c.bi[0], br1 = c.br[1], bi1 = c.bi[1];
  const float ar0 = 2 * c.ar[0], ai0 = 2 * c.ai[0], ar1 = 2 * c.ar[1], ai1 = 2 * c.ai[1];
  // Anticausal: the samples after n.
  {
    const float* xe = X + size_t(N - 1) * L;
    float* t = T + size_t(N - 1) * L;
    for (int i = 0; i < L; ++i) {
      ur[i] = xe[i] * c.qr[0];
      ui[i] = xe[i] * c.qi[0];
      vr[i] = xe[i] * c.qr[1];
      vi[i] = xe[i] * c.qi[1];
      t[i] = ar0 * ur[i] - ai0 * ui[i] + ar1 * vr[i] - ai1 * vi[i];
    }
  }
  for (int n = N - 2; n >= 0; --n) {
    const float* xn = X + size_t(n + 1) * L;
    float* t = T + size_t(n) * L;
    for (int i = 0; i < L; ++i) {
      const float zr = xn[i] + ur[i], zi = ui[i], wr = xn[i] + vr[i], wi = vi[i];
      ur[i] = br0 * zr - bi0 * zi;
      ui[i] = br0 * zi + bi0 * zr;
      vr[i] = br1 * wr - bi1 * wi;
      vi[i] = br1 * wi + bi1 * wr;
      t[i] = ar0 * ur[i] - ai0 * ui[i] + ar1 * vr[i] - ai1 * vi[i];
    }
  }
  // Causal: sample n and those before it.
  for (int i = 0; i < L; ++i) {
    ur[i] = X[i] * c.pr[0];
    ui[i] = X[i] * c.pi[0];
    vr[i] = X[i] * c.pr[1];
    vi[i] = X[i] * c.pi[1];
  }
  for (int n = 0; n < N; ++n) {
    float* x = X + size_t(n) * L;
    const float* t = T + size_t(n) * L;
    for (int i = 0; i < L; ++i) {
      const float zr = x[i] + br0 * ur[i] - bi0 * ui[i], zi = br0 * ui[i] + bi0 * ur[i];
      const float wr = x[i] + br1 * vr[i] - bi1 * vi[i], wi = br1 * vi[i] + bi1 * vr[i];
      ur[i] = zr;
      ui[i] = zi;
      vr[i] = wr;
      vi[i] = wi;
      x[i] = ar0 * zr - ai0 * zi + ar1 * wr - ai1 * wi + t[i];
    }
  }
}

inline uint8_t ToByte(float v)
{
  return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v + 0.5f);
}

template <class AfterRow>
void BlurRectRecursive(TIEBitmap* Bitmap, int BPP, int x1, int y1, int x2, int y2, double Sigma, AfterRow After)
{
  const TRecursive c = RecursiveCoefficients(Sigma);
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;
  const size_t len = size_t(w) * size_t(BPP);
  auto row = [&](int y) { return static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y)) + size_t(x1) * BPP; };
  const bool rowsStay = IERowsShareable(Bitmap); // in memory: a row's address stays valid
  // Down the columns first, in strips of whole rows (the lanes being the strip's samples), in
  // place; then across the rows, a block at a time turned so the lines run across the lanes.
  // Neither pass needs a copy of the image.
  // Strips and blocks are independent: bands of them go to the pool's threads.
  constexpr size_t kStrip = 192;
  const int strips = int((len + kStrip - 1) / kStrip);
  IEParallelBandsRun(
      strips, IEParallelBands(strips, int64_t(h) * int64_t(kStrip) * 12, Bitmap),
      [&](int first, int last, TIEBandRows&) {
        std::vector<float> col(size_t(h) * kStrip), ctmp(col.size()), cst(4 * kStrip);
        for (size_t s0 = size_t(first) * kStrip; s0 < std::min(len, size_t(last) * kStrip); s0 += kStrip) {
          const int lanes = int(std::min(kStrip, len - s0));
          for (int y = 0; y < h; ++y) {
            const uint8_t* src = row(y) + s0;
            float* d = col.data() + size_t(y) * lanes;
            for (int i = 0; i < lanes; ++i)
              d[i] = src[i];
          }
          RecursiveLines(col.data(), ctmp.data(), h, lanes, c, cst.data());
          for (int y = 0; y < h; ++y) {
            uint8_t* dst = row(y) + s0;
            const float* v = col.data() + size_t(y) * lanes;
            for (int i = 0; i < lanes; ++i)
              dst[i] = ToByte(v[i]);
          }
        }
      },
      [](int) {});
  constexpr int kRows = 16;
  const int L = kRows * BPP;
  const int blocks = (h + kRows - 1) / kRows;
  IEParallelBandsRun(
      blocks, IEParallelBands(blocks, int64_t(len) * kRows * 12, Bitmap),
      [&](int first, int last, TIEBandRows& done) {
        std::vector<float> buf(size_t(w) * L), tmp(buf.size()), st(size_t(4) * L);
        // A file-located image's row address lasts until the next row is asked for: its rows
        // are copied here and back.
        std::vector<uint8_t> held(rowsStay ? 0 : size_t(kRows) * len);
        for (int y0 = first * kRows; y0 < last * kRows; y0 += kRows) {
          const int rows = std::min(kRows, h - y0);
          // Pixel by pixel across the block's rows, so each turned line is written whole.
          uint8_t* line[kRows];
          for (int r = 0; r < kRows; ++r)
            if (rowsStay) {
              line[r] = row(y0 + std::min(r, rows - 1));
            } else {
              line[r] = held.data() + size_t(r) * len;
              std::memcpy(line[r], row(y0 + std::min(r, rows - 1)), len);
            }
          for (int x = 0; x < w; ++x) {
            float* b = &buf[size_t(x) * L];
            for (int r = 0; r < kRows; ++r)
              for (int k = 0; k < BPP; ++k)
                b[r * BPP + k] = line[r][size_t(x) * BPP + k];
          }
          RecursiveLines(buf.data(), tmp.data(), w, L, c, st.data());
          for (int x = 0; x < w; ++x) {
            const float* b = &buf[size_t(x) * L];
            for (int r = 0; r < rows; ++r)
              for (int k = 0; k < BPP; ++k)
                line[r][size_t(x) * BPP + k] = ToByte(b[r * BPP + k]);
          }
          if (!rowsStay)
            for (int r = 0; r < rows; ++r)
              std::memcpy(row(y0 + r), line[r], len);
          if (!done.Done()) return;
        }
      },
      [&](int block) {
        for (int y = block * kRows; y < std::min(h, (block + 1) * kRows); ++y)
          After(y, 1);
      });
}

// A band's buffers, kept for the next band of the same call: the pages are touched once per
// thread, not once per band (fresh pages cost more than the blur of a short band).
struct TScratch
{
  std::vector<uint8_t> Line;
  std::vector<int16_t> Pairs;
  std::unique_ptr<int16_t[]> Mine, Rings;
};

class TScratchPool
{
public:
  explicit TScratchPool(std::function<std::unique_ptr<TScratch>()> Make) : FMake(std::move(Make)) {}
  // A scratch for the band's time, handed back when it ends (returns and exceptions alike).
  class TLease
  {
  public:
    explicit TLease(TScratchPool& Pool) : FPool(Pool)
    {
      {
        std::lock_guard<std::mutex> lock(Pool.FMutex);
        if (!Pool.FFree.empty()) {
          FScratch = std::move(Pool.FFree.back());
          Pool.FFree.pop_back();
        }
      }
      if (!FScratch) FScratch = Pool.FMake();
    }
    ~TLease()
    {
      std::lock_guard<std::mutex> lock(FPool.FMutex);
      try {
        FPool.FFree.push_back(std::move(FScratch));
      } catch (...) { // no room to keep it: it goes
      }
    }
    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;
    TScratch* operator->() const { return FScratch.get(); }

  private:
    TScratchPool& FPool;
    std::unique_ptr<TScratch> FScratch;
  };

private:
  std::function<std::unique_ptr<TScratch>()> FMake;
  std::mutex FMutex;
  std::vector<std::unique_ptr<TScratch>> FFree;
};

// Blurs the inclusive rectangle (already inside the bitmap) in place, BPP bytes per pixel each
// a channel; AfterRow(r, kind) is told about each row done (see _IEGBlur).
template <class AfterRow>
void BlurRect(TIEBitmap* Bitmap, int BPP, int x1, int y1, int x2, int y2, double Sigma, AfterRow After)
{
  if (Sigma > kRecursiveFrom && Sigma <= kRecursiveTo && gIEBlurRecursive)
    return BlurRectRecursive(Bitmap, BPP, x1, y1, x2, y2, Sigma, After);
  const TTaps T = MakeTaps(Sigma);
  const int R = T.R;
  const bool rowsStay = IERowsShareable(Bitmap); // in memory: a row's address stays valid
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;
  if (T.Identity) {
    for (int i = 0; i < 2 * h; ++i)
      After(i, 2);
    return;
  }
  const size_t len = size_t(w) * size_t(BPP);
  // Down the image in steps of kStep rows: the rows a step needs are blurred across (into
  // int16 pairs of neighbouring rows, so the taps down go by twos as well), then the step's rows
  // are blurred down one column tile at a time, the tiles narrow enough that the rows an output
  // reads stay in the first-level cache for the next output. The pairs of a tile sit in a ring
  // of 2R + kStep; the output rows go straight back into the image, whose rows the ring still
  // needs are already in it.
  constexpr int kStep = 32;
  const int ring = std::min(2 * R + kStep, h + 1); // pairs of rows -1 .. h - 1 (the ends repeat)
  const size_t tile = std::max<size_t>(kBlock * 2, (size_t(32) << 10) / (size_t(R + 1) * 8) / kBlock * kBlock);
  const size_t tiles = (len + tile - 1) / tile;
  const size_t across = tiles * tile;                                  // a row blurred across, padded
  const size_t padded = RoundUp(len, kBlock) + size_t(2 * R + 1) * BPP; // the row with its ends repeated
  // A row blurred across, into int16 (Line and Pairs are scratch).
  size_t acrossAt[101];
  for (int j = 0; j <= R; ++j)
    acrossAt[j] = 2 * size_t(2 * j) * BPP;
  auto blurAcross = [&](int r, std::vector<uint8_t>& Line, std::vector<int16_t>& Pairs, int16_t* Out) {
    Line.resize(padded + 16 + BPP);
    Pairs.resize(2 * (padded + 16));
    const uint8_t* row = static_cast<const uint8_t*>(Bitmap->GetScanLine(y1 + r)) + size_t(x1) * BPP;
    uint8_t* p = Line.data();
    for (int i = 0; i < R; ++i)
      std::memcpy(p + size_t(i) * BPP, row, BPP);
    std::memcpy(p + size_t(R) * BPP, row, len);
    for (int i = 0; i <= R; ++i)
      std::memcpy(p + size_t(R) * BPP + len + size_t(i) * BPP, row + len - BPP, BPP);
    std::memset(p + padded, 0, 16 + BPP);
    Interleave(p, p + BPP, Pairs.data(), RoundUp(padded - BPP, 16));
    PairTaps<9>(Pairs.data(), acrossAt, R + 1, T.Pair, len, Out);
    std::fill(Out + len, Out + across, int16_t(0)); // the last tile's padding
  };
  // Bands of rows over the threads. The rows a band needs of its neighbours' (R above, R + 1
  // below) are blurred across first, once, by the bands that own them, before any band writes;
  // a band is kept at two windows at least, so those rows stay a small part of its work. Each
  // band counts the rows it owns (blurred across, then down), so the events add up to one loop's
  // 2H.
  const int bands =
      std::max(1, std::min(IEParallelBands(h, int64_t(len) * (R + 6), Bitmap), h / (2 * (2 * R + 1))));
  std::vector<int32_t> sharedSlot(bands > 1 ? size_t(h) : 0, -1);
  int shared = 0;
  for (int b = 1; b < bands; ++b) {
    const int edge = IEBandFirst(h, bands, b);
    for (int r = std::max(edge - R, 0); r <= std::min(edge + R, h - 1); ++r)
      if (sharedSlot[size_t(r)] < 0) sharedSlot[size_t(r)] = shared++;
  }
  const std::unique_ptr<int16_t[]> sharedRows(new int16_t[size_t(shared) * across]);
  if (shared)
    IEParallelBandsRun(
        bands, bands,
        [&](int firstBand, int lastBand, TIEBandRows&) {
          std::vector<uint8_t> line;
          std::vector<int16_t> pairs;
          for (int b = firstBand; b < lastBand; ++b)
            for (int r = IEBandFirst(h, bands, b); r < IEBandFirst(h, bands, b + 1); ++r)
              if (sharedSlot[size_t(r)] >= 0)
                blurAcross(r, line, pairs, sharedRows.get() + size_t(sharedSlot[size_t(r)]) * across);
        },
        [](int) {});
  TScratchPool scratches([&] {
    auto n = std::make_unique<TScratch>();
    n->Mine.reset(new int16_t[2 * across]);
    n->Rings.reset(new int16_t[tiles * size_t(ring) * 2 * tile]);
    return n;
  });
  IEParallelBandsRun(
      h, bands,
      [&](int first, int last, TIEBandRows& done) {
        const TScratchPool::TLease scratch(scratches);
        std::vector<uint8_t>& line = scratch->Line;
        std::vector<int16_t>& pairs = scratch->Pairs;
        int16_t* mine[2] = {scratch->Mine.get(), scratch->Mine.get() + across};
        int flip = 0;
        const int16_t* prev = nullptr; // row r - 1 blurred across
        // Every pair a tile's output reads was written first: the ring needs no clearing.
        const std::unique_ptr<int16_t[]>& rings = scratch->Rings;
        // Pairs of rows r and r + 1 (r = -1 .. h - 1, the ends repeated) of tile t.
        const size_t entry = 2 * tile;
        auto slot = [&](int r) { return size_t((r + 1) % ring) * entry; };
        auto pairsOf = [&](size_t t, int r) { return rings.get() + t * ring * entry + slot(r); };
        const int start = std::max(first - R, 0);
        int next = start; // the next row to blur across
        auto load = [&](int r) {
          const int16_t* cur;
          if (!sharedSlot.empty() && sharedSlot[size_t(r)] >= 0) {
            cur = sharedRows.get() + size_t(sharedSlot[size_t(r)]) * across;
          } else {
            blurAcross(r, line, pairs, mine[flip]);
            cur = mine[flip];
            flip ^= 1;
          }
          for (size_t t = 0; t < tiles; ++t) {
            const size_t at = t * tile;
            if (r > start) Interleave(prev + at, cur + at, pairsOf(t, r - 1), tile);
            if (r == 0) Interleave(cur + at, cur + at, pairsOf(t, -1), tile);
            if (r == h - 1) Interleave(cur + at, cur + at, pairsOf(t, h - 1), tile);
          }
          prev = cur;
        };
        // Per output row of a step: where its taps' pairs sit in a tile's ring, and where it goes.
        std::vector<size_t> downAt(size_t(kStep) * (R + 1));
        uint8_t* outRow[kStep];
        for (int y0 = first; y0 < last; y0 += kStep) {
          const int y9 = std::min(last, y0 + kStep);
          for (const int need = std::min(h - 1, y9 + R); next <= need; ++next) {
            load(next);
            if (next >= first && next < last && !done.Done()) return;
          }
          for (int y = y0; y < y9; ++y)
            for (int j = 0; j <= R; ++j)
              downAt[size_t(y - y0) * (R + 1) + j] = slot(ilimit(y - R + 2 * j, -1, h - 1));
          auto rowAt = [&](int y) { return static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y)) + size_t(x1) * BPP; };
          if (!rowsStay) {
            // A file-located image's row address lasts until the next row is asked for: row by
            // row, every tile of it.
            for (int y = y0; y < y9; ++y) {
              uint8_t* out = rowAt(y);
              for (size_t t = 0; t < tiles; ++t)
                PairTaps<21>(rings.get() + t * ring * entry, &downAt[size_t(y - y0) * (R + 1)], R + 1, T.Pair,
                             std::min(tile, len - t * tile), out + t * tile);
              if (!done.Done()) return;
            }
            continue;
          }
          for (int y = y0; y < y9; ++y)
            outRow[y - y0] = rowAt(y);
          for (size_t t = 0; t < tiles; ++t) {
            const int16_t* base = rings.get() + t * ring * entry;
            const size_t n = std::min(tile, len - t * tile);
            for (int y = y0; y < y9; ++y) {
              PairTaps<21>(base, &downAt[size_t(y - y0) * (R + 1)], R + 1, T.Pair, n, outRow[y - y0] + t * tile);
              if (t == tiles - 1 && !done.Done()) return;
            }
          }
        }
      },
      [&](int done) { After(done, 2); });
}

int BytesPerPixel(TIEBitmap* Bitmap)
{
  const TIEPixelFormat f = Bitmap ? Bitmap->GetPixelFormat() : ienull;
  return f == ie8g ? 1 : f == ie24RGB ? 3 : 0;
}

} // namespace

bool IEUseBlurKernels(int Kind)
{
  if (Kind >= 0 && !HasKernels(Kind)) return false;
  gBlurKernelsAsked.store(Kind < 0 ? -1 : Kind, std::memory_order_relaxed);
  return true;
}

void _IEGBlurRect8(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, double Sigma)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie8g) return;
  _IEGBlurRect(Bitmap, x1, y1, x2, y2, Sigma);
}

void _IEGBlurRect(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, double Sigma)
{
  const int bpp = BytesPerPixel(Bitmap);
  if (!bpp || !(Sigma > 0)) return;
  x1 = imax(x1, 0);
  y1 = imax(y1, 0);
  x2 = imin(x2, Bitmap->GetWidth() - 1);
  y2 = imin(y2, Bitmap->GetHeight() - 1);
  if (x2 < x1 || y2 < y1) return;
  BlurRect(Bitmap, bpp, x1, y1, x2, y2, Sigma, [](int, int) {});
}

void _IEGBlur(TIEBitmap* Bitmap, double Sigma, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  const int bpp = BytesPerPixel(Bitmap);
  if (!bpp || !(Sigma > 0) || Bitmap->IsEmpty()) return;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // Of the W + H lines: the recursive form reports the rows it finishes across after its pass
  // down (kind 1: the columns' share of rows y + 1); the taps run both passes together and count
  // their rows across and down as one sequence (kind 2: y + 1 of the 2H rows done).
  auto after = [&](int y, int kind) {
    if (!OnProgress) return;
    const double done = kind == 1 ? h + double(y + 1) * w / h - 1 : double(y + 1) / (2 * h) * (w + h);
    OnProgress(Sender, std::min(100, static_cast<int32_t>(done * 100 / (w + h))));
  };
  BlurRect(Bitmap, bpp, 0, 0, w - 1, h - 1, Sigma, after);
}

void _Sharpen(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, int Intensity, int Neighbourhood,
              const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap) || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  const int h = std::max(Neighbourhood / 2, 0);
  const double amount = Intensity / 10.0;
  const size_t len = size_t(W) * 3;
  // The sums come from the unchanged source.
  TIEBytePlane src(W, H, 3);
  for (int y = 0; y < H; ++y)
    std::memcpy(src.Row(y), Bitmap->GetScanLine(y), len);
  // Bands of rows over the threads (each sums its own window from the unchanged source).
  const int rows = y2 - y1;
  IEParallelBandsRun(
      rows, IEParallelBands(rows, int64_t(len) * 12, Bitmap),
      [&](int first, int last, TIEBandRows& done) {
        // Column sums of the window's rows, their prefix along the row, and the row's own prefix.
        std::vector<uint64_t> col(len, 0), colPrefix(len + 3), rowPrefix(len + 3);
        int top = imax(0, y1 + first - h), bottom = top - 1; // rows now summed in col: top..bottom
        for (int y = y1 + first; y < y1 + last; ++y) {
          const int ya = imax(0, y - h), yb = imin(H - 1, y + h);
          while (bottom < yb) {
            const uint8_t* r = src.Row(++bottom);
            for (size_t i = 0; i < len; ++i)
              col[i] += r[i];
          }
          while (top < ya) {
            const uint8_t* r = src.Row(top++);
            for (size_t i = 0; i < len; ++i)
              col[i] -= r[i];
          }
          const uint8_t* s = src.Row(y);
          colPrefix[0] = colPrefix[1] = colPrefix[2] = 0;
          rowPrefix[0] = rowPrefix[1] = rowPrefix[2] = 0;
          for (size_t i = 0; i < len; ++i) {
            colPrefix[i + 3] = colPrefix[i] + col[i];
            rowPrefix[i + 3] = rowPrefix[i] + s[i];
          }
          auto* out = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
          const int64_t wrows = yb - ya;
          for (int x = x1; x < x2; ++x) {
            const int xa = imax(0, x - h), xb = imin(W - 1, x + h);
            const int64_t count = int64_t(xb - xa) * wrows;
            for (int c = 0; c < 3; ++c) {
              const size_t at = size_t(x) * 3 + c, a = size_t(xa) * 3 + c, b = size_t(xb) * 3 + c + 3;
              const int v = s[at];
              int64_t mean = 0;
              if (count > 0) {
                const int64_t sum = int64_t(colPrefix[b] - colPrefix[a]) -
                                    int64_t(rowPrefix[b] - rowPrefix[a]) - int64_t(col[at]) + v;
                mean = sum / count;
              }
              out[at] = IETruncByte(std::trunc((v - mean) * amount + v));
            }
          }
          if (!done.Done()) return;
        }
      },
      [&](int i) { IERowProgress(OnProgress, Sender, i + 1, rows); });
}

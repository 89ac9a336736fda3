// Gaussian blur of a whole ie8g or ie24RGB image, or of a rectangle, and the unsharp mask.
//
// The kernel is the Gaussian sampled at -100..100, normalised over those taps and trimmed to
// the radius where its 16.16 weights end, in 0.15 fixed point summing to exactly 1. Each line is
// summed with its end pixels repeated, across the rows into 8.6 fixed point, then down into
// bytes, every sum an exact integer (so the bytes depend neither on the processor nor on the
// thread count). The taps run by twos as int16 pairs through one multiply-add (or one VNNI dot
// product) for eight outputs, chosen at run time; the pass across writes pairs of neighbouring
// rows, so the pass down goes by twos as well, one column tile at a time so its rows stay in the
// first-level cache. Each output row goes straight back into the image. The columns go in strips
// whose buffers fit the second-level cache, whatever the image's width.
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
#include "imaging/core/iesatbyte.h"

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
#include "imaging/core/ieprockit.h"
#include "imaging/core/ieprogress.h"
#include "platform/rtl/cpufeatures.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/threadpool.h"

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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) &&     \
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
#define IE_BLUR_PAIR_TAPS(Name, Target, MADD)                                                                \
  template <int Shift, class Out>                                                                            \
  __attribute__((target(Target))) void Name(const int16_t* Base, const size_t* At, int Count,                \
                                            const int32_t* Pair, size_t n, Out* O)                           \
  {                                                                                                          \
    const __m256i half = _mm256_set1_epi32(1 << (Shift - 1));                                                \
    for (size_t i = 0; i < n; i += kBlock) {                                                                 \
      /* two sets of sums, taps j and j + 1, so no sum waits on the one before (a dot */                     \
      /* product takes five cycles) */                                                                       \
      __m256i a0 = half, a1 = half, a2 = half, a3 = half;                                                    \
      __m256i b0 = _mm256_setzero_si256(), b1 = b0, b2 = b0, b3 = b0;                                        \
      int j = 0;                                                                                             \
      for (; j + 1 < Count; j += 2) {                                                                        \
        const __m256i w = _mm256_set1_epi32(Pair[j]), v = _mm256_set1_epi32(Pair[j + 1]);                    \
        const __m256i* s = reinterpret_cast<const __m256i*>(Base + At[j] + 2 * i);                           \
        const __m256i* t = reinterpret_cast<const __m256i*>(Base + At[j + 1] + 2 * i);                       \
        a0 = MADD(a0, _mm256_loadu_si256(s), w);                                                             \
        a1 = MADD(a1, _mm256_loadu_si256(s + 1), w);                                                         \
        a2 = MADD(a2, _mm256_loadu_si256(s + 2), w);                                                         \
        a3 = MADD(a3, _mm256_loadu_si256(s + 3), w);                                                         \
        b0 = MADD(b0, _mm256_loadu_si256(t), v);                                                             \
        b1 = MADD(b1, _mm256_loadu_si256(t + 1), v);                                                         \
        b2 = MADD(b2, _mm256_loadu_si256(t + 2), v);                                                         \
        b3 = MADD(b3, _mm256_loadu_si256(t + 3), v);                                                         \
        /* keeps the sums in their registers: GCC 12 copies them around otherwise */                         \
        asm("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(b0), "+x"(b1), "+x"(b2), "+x"(b3));            \
      }                                                                                                      \
      if (j < Count) {                                                                                       \
        const __m256i w = _mm256_set1_epi32(Pair[j]);                                                        \
        const __m256i* s = reinterpret_cast<const __m256i*>(Base + At[j] + 2 * i);                           \
        a0 = MADD(a0, _mm256_loadu_si256(s), w);                                                             \
        a1 = MADD(a1, _mm256_loadu_si256(s + 1), w);                                                         \
        a2 = MADD(a2, _mm256_loadu_si256(s + 2), w);                                                         \
        a3 = MADD(a3, _mm256_loadu_si256(s + 3), w);                                                         \
      }                                                                                                      \
      a0 = _mm256_add_epi32(a0, b0);                                                                         \
      a1 = _mm256_add_epi32(a1, b1);                                                                         \
      a2 = _mm256_add_epi32(a2, b2);                                                                         \
      a3 = _mm256_add_epi32(a3, b3);                                                                         \
      /* packs works within 128-bit lanes: the permutes put the values back in order */                      \
      const __m256i v0 = _mm256_permute4x64_epi64(                                                           \
          _mm256_packs_epi32(_mm256_srai_epi32(a0, Shift), _mm256_srai_epi32(a1, Shift)), 0xD8);             \
      const __m256i v1 = _mm256_permute4x64_epi64(                                                           \
          _mm256_packs_epi32(_mm256_srai_epi32(a2, Shift), _mm256_srai_epi32(a3, Shift)), 0xD8);             \
      alignas(32) Out tail[kBlock];                                                                          \
      Out* o = i + kBlock <= n ? O + i : tail;                                                               \
      if constexpr (sizeof(Out) == 1) {                                                                      \
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),                                                   \
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8));                    \
      } else {                                                                                               \
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v0);                                              \
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o) + 1, v1);                                          \
      }                                                                                                      \
      if (o == tail) std::memcpy(O + i, tail, (n - i) * sizeof(Out));                                        \
    }                                                                                                        \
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
enum TKernels
{
  kPlain,
  kAvx2,
  kVnni512,
  kAvxVnni
};
std::atomic<int> gBlurKernelsAsked{-1};

bool HasKernels(int Kind)
{
#ifdef IE_BLUR_AVX2
  const TRtlCpuFeatures& cpu = RtlCpu();
  const bool avx2 = cpu.AVX2;
  const bool vnni512 = avx2 && cpu.AVX512VNNI && cpu.AVX512VL;
#ifdef IE_BLUR_AVXVNNI
  const bool avxVnni = avx2 && cpu.AVXVNNI;
#else
  constexpr bool avxVnni = false;
#endif
  switch (Kind) {
  case kPlain:
    return true;
  case kAvx2:
    return avx2;
  case kVnni512:
    return vnni512;
  case kAvxVnni:
    return avxVnni;
  default:
    return false;
  }
#else
  return Kind == kPlain;
#endif
}

TKernels Kernels()
{
  static const TKernels widest = HasKernels(kAvxVnni)   ? kAvxVnni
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
  case kAvxVnni:
    return PairTapsAvxVnni<Shift>(Base, At, Count, Pair, n, O);
#endif
  case kVnni512:
    return PairTapsVnni512<Shift>(Base, At, Count, Pair, n, O);
  case kAvx2:
    return PairTapsAvx2<Shift>(Base, At, Count, Pair, n, O);
#endif
  default:
    return PairTapsPlain<Shift>(Base, At, Count, Pair, n, O);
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

template <class AfterRow>
void BlurRectRecursive(TIEBitmap* Bitmap, int BPP, int x1, int y1, int x2, int y2, double Sigma,
                       AfterRow After)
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
              dst[i] = IESatByte(v[i], TRound::HalfUp);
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
                line[r][size_t(x) * BPP + k] = IESatByte(b[r * BPP + k], TRound::HalfUp);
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
  std::vector<uint8_t> Line, Carry;
  std::vector<int16_t> Pairs;
  std::vector<size_t> DownAt;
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
    TScratch& operator*() const { return *FScratch; }

  private:
    TScratchPool& FPool;
    std::unique_ptr<TScratch> FScratch;
  };

private:
  std::function<std::unique_ptr<TScratch>()> FMake;
  std::mutex FMutex;
  std::vector<std::unique_ptr<TScratch>> FFree;
};

// Rows a step of the pass down writes.
constexpr int kStep = 32;
// The bytes of one strip's ring: half the second-level cache of most current cores (on a 2 MiB
// one it ran 5-10 % faster than 1 MiB). A file-located image reads each row whole once per
// strip, so its strips are wider (the bound stays constant).
constexpr size_t kRingBytes = size_t(512) << 10, kFileRingBytes = size_t(16) << 20;

// The tapped blur of a rectangle (already inside the bitmap), in place, BPP bytes per pixel each a
// channel.
//
// Down the image in steps of kStep rows: the rows a step needs are blurred across (into int16
// pairs of neighbouring rows, so the taps down go by twos as well), then the step's rows are
// blurred down one column tile at a time, the tiles narrow enough that the rows an output reads
// stay in the first-level cache for the next output. The pairs of a tile sit in a ring of
// 2R + kStep + 1 (a step reads 2R + kStep pairs; the step that reaches the last row also writes
// the pair of that row with itself); the output rows go straight back into the image, whose rows
// the ring still needs are already in it.
//
// The columns go in strips whose rings fit the second-level cache, which also bounds a thread's
// buffers whatever the image's width: a band runs all its rows strip after strip. A strip's rows
// blurred across read R pixels left of it, which the strip before has overwritten by then: that
// strip keeps them (the carry) as it reads each row.
//
// Bands of rows over the threads. The rows a band needs of its neighbours' (R above, R + 1 below)
// are blurred across first, once, by the bands that own them, before any band writes.
class TTapBlur
{
public:
  TTapBlur(TIEBitmap* Bitmap, int BPP, int x1, int y1, int w, int h, const TTaps& T)
      : FBitmap(Bitmap), FBPP(size_t(BPP)), FX1(x1), FY1(y1), FH(h), FR(T.R), FT(T),
        FLen(size_t(w) * size_t(BPP)), FHalo(size_t(T.R) * size_t(BPP)), FRowsStay(IERowsShareable(Bitmap)),
        FRing(std::min(2 * T.R + kStep + 1, h + 1))
  {
    FTile = std::max<size_t>(kBlock * 2, (size_t(32) << 10) / (size_t(FR + 1) * 8) / kBlock * kBlock);
    // Strips at least two halos wide, so a strip holds the whole carry of the next; equal widths.
    const size_t ringBytes = FRowsStay ? kRingBytes : kFileRingBytes;
    const size_t widest =
        std::max(RoundUp(2 * (FHalo + FBPP), FTile), ringBytes / (size_t(FRing) * 4) / FTile * FTile);
    const size_t strips = (FLen + widest - 1) / widest;
    FStrip = RoundUp((FLen + strips - 1) / strips, FTile);
    FStrips = (FLen + FStrip - 1) / FStrip;
    for (int j = 0; j <= FR; ++j)
      FAcrossAt[j] = 2 * size_t(2 * j) * FBPP;
  }

  // AfterRow(r, 2) is told about each of the 2H rows done (across, then down) in order.
  template <class AfterRow> void Run(AfterRow After)
  {
    const int bands = Bands();
    FSharedSlot.assign(bands > 1 ? size_t(FH) : 0, -1);
    int shared = 0;
    for (int b = 1; b < bands; ++b) {
      const int edge = IEBandFirst(FH, bands, b);
      for (int r = std::max(edge - FR, 0); r <= std::min(edge + FR, FH - 1); ++r)
        if (FSharedSlot[size_t(r)] < 0) FSharedSlot[size_t(r)] = shared++;
    }
    FShared.reset(new int16_t[size_t(shared) * FStrips * FStrip]);
    TScratchPool scratches([this] {
      auto n = std::make_unique<TScratch>();
      n->Mine.reset(new int16_t[2 * FStrip]);
      n->Rings.reset(new int16_t[FStrip * size_t(FRing) * 2]);
      return n;
    });
    if (shared)
      IEParallelBandsRun(
          bands, bands,
          [&](int firstBand, int lastBand, TIEBandRows&) {
            const TScratchPool::TLease scratch(scratches);
            for (int b = firstBand; b < lastBand; ++b)
              for (int r = IEBandFirst(FH, bands, b); r < IEBandFirst(FH, bands, b + 1); ++r)
                if (FSharedSlot[size_t(r)] >= 0) AcrossShared(r, *scratch);
          },
          [](int) {});
    IEParallelBandsRun(
        FH, bands,
        [&](int first, int last, TIEBandRows& done) {
          const TScratchPool::TLease scratch(scratches);
          Band(first, last, done, *scratch);
        },
        [&](int done) { After(done, 2); });
  }

private:
  // One band a thread: each band more is 2R + 1 more rows shared, and read into two bands' rings
  // (a split in two bands a thread measured slower, CPU and wall, even on a loaded machine).
  // Bands of two windows at least, so the rows they share stay a small part of their work; where
  // that leaves threads idle, bands of one window: all their rows are then shared, blurred across
  // before the bands by every thread, and a band's own work is the pass down.
  int Bands() const
  {
    const int threads = RtlThreadCount(),
              most = std::min(threads, IEParallelBands(FH, int64_t(FLen) * (FR + 6), FBitmap));
    const int window = 2 * FR + 1;
    const int bands = std::min(most, FH / (2 * window));
    return std::max(1, bands < most ? std::min(most, FH / window) : bands);
  }

  uint8_t* Row(int r) const
  {
    return static_cast<uint8_t*>(FBitmap->GetScanLine(FY1 + r)) + size_t(FX1) * FBPP;
  }
  const int16_t* SharedRow(int r) const
  {
    return FShared.get() + size_t(FSharedSlot[size_t(r)]) * FStrips * FStrip;
  }
  bool IsShared(int r) const { return !FSharedSlot.empty() && FSharedSlot[size_t(r)] >= 0; }

  // Samples A .. A + M - 1 of Row blurred across into Out, padded with zeros to whole tiles.
  // Left: the R pixels before A as they were before the blur (not read when A is 0).
  void Across(const uint8_t* Row, const uint8_t* Left, size_t A, size_t M, TScratch& S, int16_t* Out) const
  {
    const size_t padded = RoundUp(M, kBlock) + 2 * FHalo + FBPP; // what the outputs' blocks read
    S.Line.resize(padded + 16 + FBPP);
    S.Pairs.resize(2 * (padded + 16));
    uint8_t* p = S.Line.data();
    if (A == 0)
      for (int i = 0; i < FR; ++i)
        std::memcpy(p + size_t(i) * FBPP, Row, FBPP);
    else
      std::memcpy(p, Left, FHalo);
    // The row up to R + 1 pixels past the strip, then its last pixel repeated.
    const size_t need = M + 2 * FHalo + FBPP, real = std::min(FLen - A, M + FHalo + FBPP);
    std::memcpy(p + FHalo, Row + A, real);
    size_t at = FHalo + real;
    for (; at < need; at += FBPP)
      std::memcpy(p + at, Row + FLen - FBPP, FBPP);
    std::memset(p + at, 0, S.Line.size() - at);
    Interleave(p, p + FBPP, S.Pairs.data(), RoundUp(padded - FBPP, 16));
    PairTaps<9>(S.Pairs.data(), FAcrossAt, FR + 1, FT.Pair, M, Out);
    std::fill(Out + M, Out + RoundUp(M, FTile), int16_t(0));
  }

  void AcrossShared(int r, TScratch& S) const
  {
    int16_t* out = const_cast<int16_t*>(SharedRow(r));
    const uint8_t* row = Row(r);
    for (size_t a = 0; a < FLen; a += FStrip)
      Across(row, row + a - (a ? FHalo : 0), a, std::min(FStrip, FLen - a), S, out + a);
  }

  // Rows first .. last - 1, strip after strip. Each strip's loads and outputs are units of
  // work; the band's 2 (last - first) row events come one every FStrips units.
  void Band(int first, int last, TIEBandRows& done, TScratch& S) const
  {
    const int start = std::max(first - FR, 0), end = std::min(FH - 1, last + FR);
    if (FStrips > 1) S.Carry.resize(size_t(end - start + 1) * FHalo);
    S.DownAt.resize(size_t(kStep) * size_t(FR + 1));
    size_t units = 0;
    auto unit = [&] {
      if (++units < FStrips) return !done.Stopped();
      units = 0;
      return done.Done();
    };
    for (size_t a = 0; a < FLen; a += FStrip)
      if (!Strip(a, first, last, start, S, unit)) return;
  }

  template <class Unit> bool Strip(size_t A, int first, int last, int start, TScratch& S, Unit& unit) const
  {
    const size_t M = std::min(FStrip, FLen - A), tiles = (M + FTile - 1) / FTile, entry = 2 * FTile;
    const bool carryOut = A + M < FLen;
    int16_t* mine[2] = {S.Mine.get(), S.Mine.get() + FStrip};
    int flip = 0;
    const int16_t* prev = nullptr; // row r - 1 blurred across
    // Every pair a tile's output reads was written first: the ring needs no clearing.
    int16_t* rings = S.Rings.get();
    // Pairs of rows r and r + 1 (r = -1 .. h - 1, the ends repeated) of tile t.
    auto slot = [&](int r) { return size_t((r + 1) % FRing) * entry; };
    auto pairsOf = [&](size_t t, int r) { return rings + t * FRing * entry + slot(r); };
    auto load = [&](int r) {
      const int16_t* cur;
      if (IsShared(r)) {
        cur = SharedRow(r) + A;
      } else {
        const uint8_t* row = Row(r);
        uint8_t* carry = FStrips > 1 ? S.Carry.data() + size_t(r - start) * FHalo : nullptr;
        Across(row, carry, A, M, S, mine[flip]);
        if (carryOut) std::memcpy(carry, row + A + M - FHalo, FHalo); // before this strip writes it
        cur = mine[flip];
        flip ^= 1;
      }
      for (size_t t = 0; t < tiles; ++t) {
        const size_t at = t * FTile;
        if (r > start) Interleave(prev + at, cur + at, pairsOf(t, r - 1), FTile);
        if (r == 0) Interleave(cur + at, cur + at, pairsOf(t, -1), FTile);
        if (r == FH - 1) Interleave(cur + at, cur + at, pairsOf(t, FH - 1), FTile);
      }
      prev = cur;
    };
    int next = start; // the next row to blur across
    uint8_t* outRow[kStep];
    for (int y0 = first; y0 < last; y0 += kStep) {
      const int y9 = std::min(last, y0 + kStep);
      for (const int need = std::min(FH - 1, y9 + FR); next <= need; ++next) {
        load(next);
        if (next >= first && next < last && !unit()) return false;
      }
      // Per output row of the step: where its taps' pairs sit in a tile's ring.
      for (int y = y0; y < y9; ++y)
        for (int j = 0; j <= FR; ++j)
          S.DownAt[size_t(y - y0) * (FR + 1) + j] = slot(ilimit(y - FR + 2 * j, -1, FH - 1));
      auto down = [&](size_t t, int y, uint8_t* Out) {
        PairTaps<21>(rings + t * FRing * entry, &S.DownAt[size_t(y - y0) * (FR + 1)], FR + 1, FT.Pair,
                     std::min(FTile, M - t * FTile), Out + A + t * FTile);
      };
      if (!FRowsStay) {
        // A file-located image's row address lasts until the next row is asked for: row by row,
        // every tile of it.
        for (int y = y0; y < y9; ++y) {
          uint8_t* out = Row(y);
          for (size_t t = 0; t < tiles; ++t)
            down(t, y, out);
          if (!unit()) return false;
        }
        continue;
      }
      for (int y = y0; y < y9; ++y)
        outRow[y - y0] = Row(y);
      for (size_t t = 0; t < tiles; ++t)
        for (int y = y0; y < y9; ++y) {
          down(t, y, outRow[y - y0]);
          if (t == tiles - 1 && !unit()) return false;
        }
    }
    return true;
  }

  TIEBitmap* FBitmap;
  size_t FBPP;
  int FX1, FY1, FH, FR;
  const TTaps& FT;
  size_t FLen, FHalo;
  bool FRowsStay;
  int FRing;                        // pairs of rows in a tile's ring
  size_t FTile;                     // samples of a column tile of the pass down
  size_t FStrip = 0, FStrips = 0;   // samples of a strip (whole tiles), and their count
  size_t FAcrossAt[101] = {};       // the taps across: pair offsets in a row's pairs
  std::vector<int32_t> FSharedSlot; // by row: its slot among the shared rows, or -1
  std::unique_ptr<int16_t[]> FShared;
};

// Blurs the inclusive rectangle (already inside the bitmap) in place, BPP bytes per pixel each
// a channel; AfterRow(r, kind) is told about each row done (see _IEGBlur).
template <class AfterRow>
void BlurRect(TIEBitmap* Bitmap, int BPP, int x1, int y1, int x2, int y2, double Sigma, AfterRow After)
{
  if (Sigma > kRecursiveFrom && Sigma <= kRecursiveTo && gIEBlurRecursive)
    return BlurRectRecursive(Bitmap, BPP, x1, y1, x2, y2, Sigma, After);
  const TTaps T = MakeTaps(Sigma);
  const int h = y2 - y1 + 1;
  if (T.Identity) {
    for (int i = 0; i < 2 * h; ++i)
      After(i, 2);
    return;
  }
  TTapBlur(Bitmap, BPP, x1, y1, x2 - x1 + 1, h, T).Run(After);
}

int BytesPerPixel(TIEBitmap* Bitmap)
{
  const TIEPixelFormat f = Bitmap ? Bitmap->GetPixelFormat() : ienull;
  return f == ie8g ? 1 : f == ie24RGB ? 3 : 0;
}

} // namespace

int IEGBlurReach(double Sigma)
{
  if (!(Sigma > 0)) return 0;
  if (Sigma > kRecursiveFrom && Sigma <= kRecursiveTo && gIEBlurRecursive) return int(std::ceil(8 * Sigma));
  return IEGaussKernel(Sigma).Radius;
}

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
              out[at] = IESatByte((v - mean) * amount + v, TRound::Trunc);
            }
          }
          if (!done.Done()) return;
        }
      },
      [&](int i) { IERowProgress(OnProgress, Sender, i + 1, rows); });
}

// The alpha split takes four pixels a step through one SSSE3 byte shuffle where the processor
// has it; the plain loop finishes the row and runs everywhere else. The unfiltering is below.
#include "imaging/formats/pngrows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The shuffle puts the three colour bytes of four pixels in bytes 0-11 and their alphas in
// 12-15. The 16-byte store runs 4 bytes past the 12 it means, into pixels the next steps or the
// plain loop write, so the loop stops 6 pixels before the end.
__attribute__((target("ssse3"))) int SplitAlphaSsse3(const uint8_t* In, uint8_t* Bgr, uint8_t* Alpha,
                                                     int Width, bool SwapRB)
{
  const __m128i order = SwapRB ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15)
                               : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
  int x = 0;
  for (; x + 6 <= Width; x += 4) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(In + 4 * x)), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Bgr + 3 * x), v);
    const int a = _mm_cvtsi128_si32(_mm_srli_si128(v, 12));
    std::memcpy(Alpha + x, &a, 4);
  }
  return x;
}

bool HaveSsse3()
{
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

} // namespace

void IEPngSplitAlpha(const uint8_t* In, uint8_t* Bgr, uint8_t* Alpha, int Width, bool SwapRB)
{
  int x = HaveSsse3() ? SplitAlphaSsse3(In, Bgr, Alpha, Width, SwapRB) : 0;
  const int r = SwapRB ? 2 : 0, b = 2 - r;
  for (; x < Width; x++) {
    Bgr[3 * x] = In[4 * x + r];
    Bgr[3 * x + 1] = In[4 * x + 1];
    Bgr[3 * x + 2] = In[4 * x + b];
    Alpha[x] = In[4 * x + 3];
  }
}

namespace {

// ---- Unfiltering ----
//
// Sub, Average and Paeth chain each pixel to the one on its left, so the 3- and 4-byte kernels
// compute a whole pixel per step in a vector register (SSE2, every x86-64 has it) where the
// plain loops take a byte; Up has no chain and runs 16 bytes a step. Nothing past the row's N
// bytes is read or written: the last pixels go through 4-byte loads and stores (3 bytes for
// 3-byte pixels).

template <int Bpp> inline __m128i LoadPixel(const uint8_t* P)
{
  uint32_t v = 0;
  std::memcpy(&v, P, Bpp);
  return _mm_cvtsi32_si128(int(v));
}

template <int Bpp> inline void StorePixel(uint8_t* P, __m128i V)
{
  const uint32_t v = uint32_t(_mm_cvtsi128_si32(V));
  std::memcpy(P, &v, Bpp);
}

// Sub at 4 bytes a pixel: a prefix sum of the 4 pixels of a block in two shifted adds, plus the
// last pixel of the block before.
void Sub4(uint8_t* Cur, size_t N)
{
  __m128i a = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= N; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Cur + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi8(x, a);
    a = _mm_shuffle_epi32(x, 0xFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Cur + i), x);
  }
  for (; i + 4 <= N; i += 4) {
    a = _mm_add_epi8(a, LoadPixel<4>(Cur + i));
    StorePixel<4>(Cur + i, a);
  }
}

void UpVec(uint8_t* Cur, const uint8_t* Prev, size_t N)
{
  size_t i = 0;
  for (; i + 16 <= N; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Cur + i));
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Cur + i), _mm_add_epi8(c, p));
  }
  for (; i < N; i++)
    Cur[i] = uint8_t(Cur[i] + Prev[i]);
}

// Average and Paeth take a block of pixels per step: one 16-byte load of the row and one of the
// row above (5 pixels of 3 bytes, 4 of 4), each pixel computed from the previous one in
// registers and put back into the block, then one 16-byte store (a 3-byte block's last byte is
// stored as it was loaded). The next block is loaded before the store, so no load waits on a
// store it partly overlaps; that wait, a store and a load per pixel, would make a plain
// per-pixel vector form slower than bytes at 3 bytes a pixel. The row's last pixels go one at a
// time.

struct TSubStep
{
  __m128i A = _mm_setzero_si128();
  __m128i operator()(__m128i X, __m128i) { return A = _mm_add_epi8(A, X); }
};

// The filter's mean rounds down; the vector mean rounds up, so the odd sums lose one.
struct TAvgStep
{
  __m128i A = _mm_setzero_si128(); // the pixel on the left, in its low bytes
  __m128i operator()(__m128i X, __m128i B)
  {
    const __m128i mean =
        _mm_sub_epi8(_mm_avg_epu8(A, B), _mm_and_si128(_mm_xor_si128(A, B), _mm_set1_epi8(1)));
    A = _mm_add_epi8(X, mean);
    return A;
  }
};

inline __m128i Abs16(__m128i V)
{
  return _mm_max_epi16(V, _mm_sub_epi16(_mm_setzero_si128(), V));
}

// Paeth in 16-bit lanes: a left, b above, c above left; the predictor is the one of a, b, c
// closest to a + b - c, ties going to a, then b.
struct TPaethStep
{
  __m128i A = _mm_setzero_si128(), C = _mm_setzero_si128();
  __m128i operator()(__m128i X, __m128i B8)
  {
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_unpacklo_epi8(B8, zero);
    const __m128i bc = _mm_sub_epi16(b, C), ac = _mm_sub_epi16(A, C);
    const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(ac, bc));
    const __m128i least = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i takeA = _mm_cmpeq_epi16(pa, least), takeB = _mm_cmpeq_epi16(pb, least);
    __m128i pred = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, C));
    pred = _mm_or_si128(_mm_and_si128(takeA, A), _mm_andnot_si128(takeA, pred));
    const __m128i x = _mm_add_epi8(X, _mm_packus_epi16(pred, zero));
    A = _mm_unpacklo_epi8(x, zero);
    C = b;
    return x;
  }
};

// Pixel K of a block, computed by Step, put in place of its filtered bytes in Out.
template <int Bpp, int K, class TStep>
inline void BlockPixel(TStep& Step, __m128i Cur, __m128i Prev, __m128i& Out)
{
  const __m128i low = _mm_setr_epi32(Bpp == 4 ? -1 : 0xFFFFFF, 0, 0, 0);
  const __m128i x = Step(_mm_srli_si128(Cur, K * Bpp), _mm_srli_si128(Prev, K * Bpp));
  const __m128i place = _mm_slli_si128(low, K * Bpp);
  Out = _mm_or_si128(_mm_andnot_si128(place, Out), _mm_slli_si128(_mm_and_si128(x, low), K * Bpp));
}

template <int Bpp, class TStep, int... K>
inline __m128i Block(TStep& Step, __m128i Cur, __m128i Prev, std::integer_sequence<int, K...>)
{
  __m128i out = Cur;
  (BlockPixel<Bpp, K>(Step, Cur, Prev, out), ...);
  return out;
}

template <int Bpp, class TStep> void BlockUnfilter(uint8_t* Cur, const uint8_t* Prev, size_t N)
{
  constexpr int kPixels = 16 / Bpp;
  constexpr size_t kStep = size_t(kPixels) * Bpp;
  using TPixels = std::make_integer_sequence<int, kPixels>;
  TStep step;
  size_t i = 0;
  if (N >= 16) {
    __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Cur));
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Prev));
    for (;; i += kStep) {
      const bool more = i + kStep + 16 <= N;
      __m128i nextCur = cur, nextPrev = prev;
      if (more) {
        nextCur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Cur + i + kStep));
        nextPrev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Prev + i + kStep));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Cur + i), Block<Bpp>(step, cur, prev, TPixels{}));
      if (!more) {
        i += kStep;
        break;
      }
      cur = nextCur, prev = nextPrev;
    }
  }
  for (; i + Bpp <= N; i += Bpp)
    StorePixel<Bpp>(Cur + i, step(LoadPixel<Bpp>(Cur + i), LoadPixel<Bpp>(Prev + i)));
}

template <int Bpp> void UnfilterScalar(int Filter, uint8_t* Cur, const uint8_t* Prev, size_t N)
{
  const size_t b = std::min<size_t>(Bpp, N);
  switch (Filter) {
  case 1:
    for (size_t i = Bpp; i < N; i++)
      Cur[i] = uint8_t(Cur[i] + Cur[i - Bpp]);
    break;
  case 2:
    UpVec(Cur, Prev, N);
    break;
  case 3:
    for (size_t i = 0; i < b; i++)
      Cur[i] = uint8_t(Cur[i] + (Prev[i] >> 1));
    for (size_t i = Bpp; i < N; i++)
      Cur[i] = uint8_t(Cur[i] + ((Cur[i - Bpp] + Prev[i]) >> 1));
    break;
  case 4:
    for (size_t i = 0; i < b; i++)
      Cur[i] = uint8_t(Cur[i] + Prev[i]);
    for (size_t i = Bpp; i < N; i++) {
      const int A = Cur[i - Bpp], B = Prev[i], C = Prev[i - Bpp];
      const int pa = std::abs(B - C), pb = std::abs(A - C), pc = std::abs(A + B - 2 * C);
      Cur[i] = uint8_t(Cur[i] + (pa <= pb && pa <= pc ? A : pb <= pc ? B : C));
    }
    break;
  default:
    break;
  }
}

template <int Bpp> void UnfilterVec(int Filter, uint8_t* Cur, const uint8_t* Prev, size_t N)
{
  // A row that does not end on a whole pixel (never in a valid file) takes the plain loops.
  if (N % Bpp != 0) {
    UnfilterScalar<Bpp>(Filter, Cur, Prev, N);
    return;
  }
  switch (Filter) {
  case 1:
    if constexpr (Bpp == 4)
      Sub4(Cur, N);
    else
      BlockUnfilter<Bpp, TSubStep>(Cur, Prev, N);
    break;
  case 2:
    UpVec(Cur, Prev, N);
    break;
  case 3:
    BlockUnfilter<Bpp, TAvgStep>(Cur, Prev, N);
    break;
  case 4:
    BlockUnfilter<Bpp, TPaethStep>(Cur, Prev, N);
    break;
  default:
    break;
  }
}

} // namespace

void IEPngUnfilterRow(int Filter, uint8_t* Cur, const uint8_t* Prev, size_t N, int Bpp)
{
  switch (Bpp) {
  case 1:
    UnfilterScalar<1>(Filter, Cur, Prev, N);
    break;
  case 2:
    UnfilterScalar<2>(Filter, Cur, Prev, N);
    break;
  case 3:
    UnfilterVec<3>(Filter, Cur, Prev, N);
    break;
  case 4:
    UnfilterVec<4>(Filter, Cur, Prev, N);
    break;
  case 6:
    UnfilterScalar<6>(Filter, Cur, Prev, N);
    break;
  default:
    UnfilterScalar<8>(Filter, Cur, Prev, N);
    break;
  }
}

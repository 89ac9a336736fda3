// AVX2 row kernels of the weighted engine. Pixels are 0..255 and weights fit int16, so pairs
// of taps go through pmaddwd (16-bit products, added in pairs into int32) and every sum is the
// exact integer the plain kernels compute. Quotients are Trunc((C + 1/2) x (1 / W)) in floats,
// exact where FloatQuotientExact says so (else the plain kernels run); the saturating packs then
// clamp to 0..255. The functions carry their own target attribute (no per-file flags, no
// target_clones), so an ASan build runs them too; they are called only on processors with AVX2.
#include "imaging/core/ieresamplerows.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#define IE_AVX2 __attribute__((target("avx2")))

namespace {

IE_AVX2 inline __m256i Load2(const void* Low, const void* High)
{
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(Low))),
                                 _mm_loadu_si128(static_cast<const __m128i*>(High)), 1);
}

// Trunc((C + 1/2) x Inv) for eight int32 sums.
IE_AVX2 inline __m256i Quotients(__m256i C, __m256 Inv)
{
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(C), _mm256_set1_ps(0.5f)), Inv));
}

IE_AVX2 inline __m256i Pair(const int16_t* W)
{
  int32_t v;
  std::memcpy(&v, W, sizeof v);
  return _mm256_set1_epi32(v);
}

IE_AVX2 inline void Store4(uint8_t* Dst, __m128i V)
{
  const int32_t v = _mm_cvtsi128_si32(V);
  std::memcpy(Dst, &v, sizeof v);
}

// ---- horizontal, three bytes per pixel ----
//
// One target pixel of four rows at once, two rows per register (one per 128-bit lane), so both
// lanes take the same weights. A 16-byte load at tap k holds taps k..k+3; one byte shuffle
// spreads taps k and k + 1 into 16-bit pairs per channel (B B G G R R 0 0), another taps k + 2
// and k + 3, and pmaddwd weights each pair and adds it: lanes B, G, R, 0 of each row.
template <int C>
IE_AVX2 void Row3T(const uint8_t* const* Ext, uint8_t* const* Dst, const TIERowTaps& X, int From, int To)
{
  const int count = C > 0 ? C : X.Count;
  const __m256i taps01 = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, //
                                          0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m256i taps23 = _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, //
                                          6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const size_t stride = static_cast<size_t>(X.Stride);
  int i = From;
  // Each pixel stores 4 bytes, the last one the next pixel's, written after: stop while a pixel
  // follows.
  for (; i + 1 < To; ++i) {
    const size_t at = static_cast<size_t>(X.Start[i]) * 3;
    const uint8_t *e0 = Ext[0] + at, *e1 = Ext[1] + at, *e2 = Ext[2] + at, *e3 = Ext[3] + at;
    const int16_t* w = X.Weight.data() + static_cast<size_t>(i) * stride;
    __m256i a01 = _mm256_setzero_si256(), a23 = _mm256_setzero_si256();
    for (int k = 0; k < count; k += 4) {
      const __m256i p01 = Load2(e0 + 3 * k, e1 + 3 * k), p23 = Load2(e2 + 3 * k, e3 + 3 * k);
      const __m256i w01 = Pair(w + k);
      a01 = _mm256_add_epi32(a01, _mm256_madd_epi16(_mm256_shuffle_epi8(p01, taps01), w01));
      a23 = _mm256_add_epi32(a23, _mm256_madd_epi16(_mm256_shuffle_epi8(p23, taps01), w01));
      if (k + 2 < count) {
        const __m256i w23 = Pair(w + k + 2);
        a01 = _mm256_add_epi32(a01, _mm256_madd_epi16(_mm256_shuffle_epi8(p01, taps23), w23));
        a23 = _mm256_add_epi32(a23, _mm256_madd_epi16(_mm256_shuffle_epi8(p23, taps23), w23));
      }
    }
    const __m256 inv = _mm256_set1_ps(X.InvF[i]);
    // Lanes: rows 0 and 2 in the low half, rows 1 and 3 in the high one, BGR0 each.
    const __m256i words = _mm256_packs_epi32(Quotients(a01, inv), Quotients(a23, inv));
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
    const size_t to = static_cast<size_t>(i) * 3;
    Store4(Dst[0] + to, lo);
    Store4(Dst[1] + to, hi);
    Store4(Dst[2] + to, _mm_srli_si128(lo, 4));
    Store4(Dst[3] + to, _mm_srli_si128(hi, 4));
  }
  for (int q = 0; q < kIERowsPerPass; ++q)
    IEWeightRowPlain3(Ext[q], Dst[q], X, i, To);
}

IE_AVX2 void Row3(const uint8_t* const* Ext, uint8_t* const* Dst, const TIERowTaps& X, int From, int To)
{
  if (!X.FloatExact) {
    for (int q = 0; q < kIERowsPerPass; ++q)
      IEWeightRowPlain3(Ext[q], Dst[q], X, From, To);
    return;
  }
  switch (X.Count) {
  case 2:
    Row3T<2>(Ext, Dst, X, From, To);
    break;
  case 4:
    Row3T<4>(Ext, Dst, X, From, To);
    break;
  case 6:
    Row3T<6>(Ext, Dst, X, From, To);
    break;
  case 8:
    Row3T<8>(Ext, Dst, X, From, To);
    break;
  case 10:
    Row3T<10>(Ext, Dst, X, From, To);
    break;
  case 12:
    Row3T<12>(Ext, Dst, X, From, To);
    break;
  case 14:
    Row3T<14>(Ext, Dst, X, From, To);
    break;
  case 16:
    Row3T<16>(Ext, Dst, X, From, To);
    break;
  case 18:
    Row3T<18>(Ext, Dst, X, From, To);
    break;
  case 20:
    Row3T<20>(Ext, Dst, X, From, To);
    break;
  case 22:
    Row3T<22>(Ext, Dst, X, From, To);
    break;
  case 24:
    Row3T<24>(Ext, Dst, X, From, To);
    break;
  default:
    Row3T<0>(Ext, Dst, X, From, To);
    break;
  }
}

// ---- horizontal, one byte per pixel ----
//
// Eight target pixels of one row at a time: each pixel's taps in steps of 16, then 8 (bytes
// widened to 16 bits, pmaddwd with its weights), then the eight four-lane sums folded by
// horizontal adds.
template <int S> IE_AVX2 void Row1T(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To)
{
  const int stride = S > 0 ? S : X.Stride;
  int i = From;
  for (; i + 8 <= To; i += 8) {
    __m128i s[8];
    for (int q = 0; q < 8; ++q) {
      const uint8_t* p = Ext + X.Start[i + q];
      const int16_t* w = X.Weight.data() + static_cast<size_t>(i + q) * stride;
      __m256i wide = _mm256_setzero_si256();
      int k = 0;
      for (; k + 16 <= stride; k += 16) {
        const __m256i px = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
        wide = _mm256_add_epi32(
            wide, _mm256_madd_epi16(px, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k))));
      }
      __m128i acc = _mm_add_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
      if (k < stride) {
        const __m128i px = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)));
        acc =
            _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
      }
      s[q] = acc;
    }
    const __m128i lo = _mm_hadd_epi32(_mm_hadd_epi32(s[0], s[1]), _mm_hadd_epi32(s[2], s[3]));
    const __m128i hi = _mm_hadd_epi32(_mm_hadd_epi32(s[4], s[5]), _mm_hadd_epi32(s[6], s[7]));
    const __m256i q =
        Quotients(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), _mm256_loadu_ps(&X.InvF[i]));
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + i), _mm_packus_epi16(words, words));
  }
  IEWeightRowPlain1(Ext, Dst, X, i, To);
}

IE_AVX2 void Row1(const uint8_t* const* Ext, uint8_t* const* Dst, const TIERowTaps& X, int From, int To)
{
  for (int q = 0; q < kIERowsPerPass; ++q) {
    if (!X.FloatExact) {
      IEWeightRowPlain1(Ext[q], Dst[q], X, From, To);
      continue;
    }
    switch (X.Stride) {
    case 8:
      Row1T<8>(Ext[q], Dst[q], X, From, To);
      break;
    case 16:
      Row1T<16>(Ext[q], Dst[q], X, From, To);
      break;
    case 24:
      Row1T<24>(Ext[q], Dst[q], X, From, To);
      break;
    case 32:
      Row1T<32>(Ext[q], Dst[q], X, From, To);
      break;
    default:
      Row1T<0>(Ext[q], Dst[q], X, From, To);
      break;
    }
  }
}

// ---- vertical ----
//
// 32 bytes of the row at a time, two source rows per pmaddwd: their bytes interleaved and
// widened to 16 bits, so each 32-bit lane gets a x w0 + b x w1. The sums stay in registers over
// a block of up to 2P rows; longer lists park them in Acc between blocks. The unpacks work
// within 128-bit lanes, so the four sums hold x 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31,
// an order the packs at the end undo.
struct TPairs
{
  const uint8_t* R0[8];
  const uint8_t* R1[8];
  __m256i W[8];
};

template <int P>
IE_AVX2 void ColumnBlock(const TPairs& Pairs, bool First, bool Last, float Inv, size_t Len, uint8_t* Dst,
                         int32_t* Acc)
{
  const __m256i zero = _mm256_setzero_si256();
  const __m256 inv = _mm256_set1_ps(Inv);
  for (size_t x = 0; x + 32 <= Len; x += 32) {
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    if (!First) {
      a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + x));
      a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + x + 8));
      a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + x + 16));
      a3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + x + 24));
    }
    for (int p = 0; p < P; ++p) {
      const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Pairs.R0[p] + x));
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Pairs.R1[p] + x));
      const __m256i lo = _mm256_unpacklo_epi8(u, v), hi = _mm256_unpackhi_epi8(u, v);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), Pairs.W[p]));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), Pairs.W[p]));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), Pairs.W[p]));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), Pairs.W[p]));
    }
    if (Last) {
      const __m256i w01 = _mm256_packs_epi32(Quotients(a0, inv), Quotients(a1, inv));
      const __m256i w23 = _mm256_packs_epi32(Quotients(a2, inv), Quotients(a3, inv));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x), _mm256_packus_epi16(w01, w23));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Acc + x), a0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Acc + x + 8), a1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Acc + x + 16), a2);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Acc + x + 24), a3);
    }
  }
}

IE_AVX2 void Column(const uint8_t* const* Rows, const int32_t* W, int Count, int32_t Sum, double Inv,
                    size_t Len, uint8_t* Dst, int32_t* Acc)
{
  const size_t body = Len & ~static_cast<size_t>(31);
  int64_t magnitude = 0;
  for (int t = 0; t < Count; ++t)
    magnitude += std::abs(W[t]);
  if (!FloatQuotientExact(Sum, magnitude) || body == 0) {
    IEWeightColumnPlain(Rows, W, Count, Sum, Inv, 0, Len, Dst, Acc);
    return;
  }
  const float inv = 1.0f / static_cast<float>(Sum);
  for (int b = 0; b < Count; b += 16) {
    const int e = std::min(Count, b + 16);
    TPairs pairs;
    int n = 0;
    for (int t = b; t < e; t += 2, ++n) {
      const bool two = t + 1 < e;
      const uint32_t w0 = static_cast<uint16_t>(W[t]), w1 = two ? static_cast<uint16_t>(W[t + 1]) : 0;
      pairs.R0[n] = Rows[t];
      pairs.R1[n] = two ? Rows[t + 1] : Rows[t];
      pairs.W[n] = _mm256_set1_epi32(static_cast<int32_t>(w0 | (w1 << 16)));
    }
    const bool first = b == 0, last = e == Count;
    switch (n) {
    case 1:
      ColumnBlock<1>(pairs, first, last, inv, body, Dst, Acc);
      break;
    case 2:
      ColumnBlock<2>(pairs, first, last, inv, body, Dst, Acc);
      break;
    case 3:
      ColumnBlock<3>(pairs, first, last, inv, body, Dst, Acc);
      break;
    case 4:
      ColumnBlock<4>(pairs, first, last, inv, body, Dst, Acc);
      break;
    case 5:
      ColumnBlock<5>(pairs, first, last, inv, body, Dst, Acc);
      break;
    case 6:
      ColumnBlock<6>(pairs, first, last, inv, body, Dst, Acc);
      break;
    case 7:
      ColumnBlock<7>(pairs, first, last, inv, body, Dst, Acc);
      break;
    default:
      ColumnBlock<8>(pairs, first, last, inv, body, Dst, Acc);
      break;
    }
  }
  IEWeightColumnPlain(Rows, W, Count, Sum, Inv, body, Len, Dst, Acc);
}

const TIEWeightKernels kAvx2 = {Row3, Row1, Column};

} // namespace

const TIEWeightKernels* const IEWeightKernelsAvx2 = &kAvx2;

#else

const TIEWeightKernels* const IEWeightKernelsAvx2 = nullptr;

#endif

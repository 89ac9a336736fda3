// AVX2 row kernels of the weighted engine. Pixels are 0..255 and weights fit int16, so pairs
// of taps go through pmaddwd (16-bit products, added in pairs into int32) and every sum is the
// exact integer the plain kernels compute. Quotients are Trunc((C + 1/2) x (1 / W)) in doubles,
// exact as TapResult explains; the saturating packs then clamp to 0..255. The functions carry
// their own target attribute (no per-file flags, no target_clones), so an ASan build runs them
// too; they are called only on processors that report AVX2.
#include "imaging/core/ieresamplerows.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <algorithm>

#define IE_AVX2 __attribute__((target("avx2")))

namespace {

IE_AVX2 inline __m256i Load2(const void* Low, const void* High)
{
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(Low))),
                                 _mm_loadu_si128(static_cast<const __m128i*>(High)), 1);
}

// Trunc((C + 1/2) x Inv) for four int32 sums.
IE_AVX2 inline __m128i Quotients(__m128i C, __m256d Inv)
{
  return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(C), _mm256_set1_pd(0.5)), Inv));
}

IE_AVX2 inline __m256i Quotients8(__m256i C, __m256d Inv)
{
  const __m128i lo = Quotients(_mm256_castsi256_si128(C), Inv);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), Quotients(_mm256_extracti128_si256(C, 1), Inv), 1);
}

// ---- horizontal, three bytes per pixel ----
//
// Two target pixels at once, one per 128-bit lane. A 16-byte load at tap k holds taps k..k+3;
// one byte shuffle spreads taps k and k + 1 into 16-bit pairs per channel (B B G G R R 0 0),
// another taps k + 2 and k + 3, and pmaddwd weights each pair and adds it: lanes B, G, R, 0.
template <int C>
IE_AVX2 void Row3T(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To)
{
  const int count = C > 0 ? C : X.Count;
  const __m256i taps01 = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                          0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m256i taps23 = _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1,  //
                                          6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const size_t stride = static_cast<size_t>(X.Stride);
  int i = From;
  // Each pair stores 8 bytes, the last two of them the next pixel's, written after: stop while
  // a pixel follows the pair.
  for (; i + 2 < To; i += 2) {
    const uint8_t* a = Ext + static_cast<size_t>(X.Start[i]) * 3;
    const uint8_t* b = Ext + static_cast<size_t>(X.Start[i + 1]) * 3;
    const int16_t* wa = X.Weight.data() + static_cast<size_t>(i) * stride;
    const int16_t* wb = wa + stride;
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < count; k += 4) {
      const __m256i px = Load2(a + 3 * k, b + 3 * k);
      const __m256i w = Load2(wa + k, wb + k);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, taps01), _mm256_shuffle_epi32(w, 0x00)));
      if (k + 2 < count)
        acc = _mm256_add_epi32(acc,
                               _mm256_madd_epi16(_mm256_shuffle_epi8(px, taps23), _mm256_shuffle_epi32(w, 0x55)));
    }
    const __m128i qa = Quotients(_mm256_castsi256_si128(acc), _mm256_broadcast_sd(&X.Inv[i]));
    const __m128i qb = Quotients(_mm256_extracti128_si256(acc, 1), _mm256_broadcast_sd(&X.Inv[i + 1]));
    const __m128i words = _mm_packs_epi32(qa, qb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + static_cast<size_t>(i) * 3),
                     _mm_shuffle_epi8(_mm_packus_epi16(words, words), pack));
  }
  IEWeightRowPlain3(Ext, Dst, X, i, To);
}

IE_AVX2 void Row3(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To)
{
  if (!X.Positive) {
    IEWeightRowPlain3(Ext, Dst, X, From, To);
    return;
  }
  switch (X.Count) {
    case 2: Row3T<2>(Ext, Dst, X, From, To); break;
    case 4: Row3T<4>(Ext, Dst, X, From, To); break;
    case 6: Row3T<6>(Ext, Dst, X, From, To); break;
    case 8: Row3T<8>(Ext, Dst, X, From, To); break;
    case 10: Row3T<10>(Ext, Dst, X, From, To); break;
    case 12: Row3T<12>(Ext, Dst, X, From, To); break;
    case 14: Row3T<14>(Ext, Dst, X, From, To); break;
    case 16: Row3T<16>(Ext, Dst, X, From, To); break;
    case 18: Row3T<18>(Ext, Dst, X, From, To); break;
    case 20: Row3T<20>(Ext, Dst, X, From, To); break;
    case 22: Row3T<22>(Ext, Dst, X, From, To); break;
    case 24: Row3T<24>(Ext, Dst, X, From, To); break;
    default: Row3T<0>(Ext, Dst, X, From, To); break;
  }
}

// ---- horizontal, one byte per pixel ----
//
// Eight target pixels at a time: each pixel's taps in steps of 8 (bytes widened to 16 bits,
// pmaddwd with its weights), then the eight four-lane sums folded by horizontal adds.
template <int S>
IE_AVX2 void Row1T(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To)
{
  const int stride = S > 0 ? S : X.Stride;
  int i = From;
  for (; i + 8 <= To; i += 8) {
    __m128i s[8];
    for (int q = 0; q < 8; ++q) {
      const uint8_t* p = Ext + X.Start[i + q];
      const int16_t* w = X.Weight.data() + static_cast<size_t>(i + q) * stride;
      __m128i acc = _mm_setzero_si128();
      for (int k = 0; k < stride; k += 8) {
        const __m128i px = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
      }
      s[q] = acc;
    }
    const __m128i lo = _mm_hadd_epi32(_mm_hadd_epi32(s[0], s[1]), _mm_hadd_epi32(s[2], s[3]));
    const __m128i hi = _mm_hadd_epi32(_mm_hadd_epi32(s[4], s[5]), _mm_hadd_epi32(s[6], s[7]));
    const __m128i words =
        _mm_packs_epi32(Quotients(lo, _mm256_loadu_pd(&X.Inv[i])), Quotients(hi, _mm256_loadu_pd(&X.Inv[i + 4])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + i), _mm_packus_epi16(words, words));
  }
  IEWeightRowPlain1(Ext, Dst, X, i, To);
}

IE_AVX2 void Row1(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To)
{
  if (!X.Positive) {
    IEWeightRowPlain1(Ext, Dst, X, From, To);
    return;
  }
  switch (X.Stride) {
    case 8: Row1T<8>(Ext, Dst, X, From, To); break;
    case 16: Row1T<16>(Ext, Dst, X, From, To); break;
    case 24: Row1T<24>(Ext, Dst, X, From, To); break;
    case 32: Row1T<32>(Ext, Dst, X, From, To); break;
    default: Row1T<0>(Ext, Dst, X, From, To); break;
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
IE_AVX2 void ColumnBlock(const TPairs& Pairs, bool First, bool Last, double Inv, size_t Len, uint8_t* Dst,
                         int32_t* Acc)
{
  const __m256i zero = _mm256_setzero_si256();
  const __m256d inv = _mm256_set1_pd(Inv);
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
      const __m256i w01 = _mm256_packs_epi32(Quotients8(a0, inv), Quotients8(a1, inv));
      const __m256i w23 = _mm256_packs_epi32(Quotients8(a2, inv), Quotients8(a3, inv));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x), _mm256_packus_epi16(w01, w23));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Acc + x), a0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Acc + x + 8), a1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Acc + x + 16), a2);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Acc + x + 24), a3);
    }
  }
}

IE_AVX2 void Column(const uint8_t* const* Rows, const int32_t* W, int Count, int32_t Sum, double Inv, size_t Len,
                    uint8_t* Dst, int32_t* Acc)
{
  const size_t body = Len & ~static_cast<size_t>(31);
  if (Sum <= 0 || body == 0) {
    IEWeightColumnPlain(Rows, W, Count, Sum, Inv, 0, Len, Dst, Acc);
    return;
  }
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
      case 1: ColumnBlock<1>(pairs, first, last, Inv, body, Dst, Acc); break;
      case 2: ColumnBlock<2>(pairs, first, last, Inv, body, Dst, Acc); break;
      case 3: ColumnBlock<3>(pairs, first, last, Inv, body, Dst, Acc); break;
      case 4: ColumnBlock<4>(pairs, first, last, Inv, body, Dst, Acc); break;
      case 5: ColumnBlock<5>(pairs, first, last, Inv, body, Dst, Acc); break;
      case 6: ColumnBlock<6>(pairs, first, last, Inv, body, Dst, Acc); break;
      case 7: ColumnBlock<7>(pairs, first, last, Inv, body, Dst, Acc); break;
      default: ColumnBlock<8>(pairs, first, last, Inv, body, Dst, Acc); break;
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

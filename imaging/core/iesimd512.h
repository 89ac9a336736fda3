// AVX-512 operations for kernels built with target attributes, in forms that read only defined
// vectors. GCC 12's headers pass an uninitialised vector as the unused merge source of many
// unmasked intrinsics (a permute, the unpacks, the lane shuffles, extracts and inserts, the
// narrowing and widening moves, the conversions, a gather, even the cast to the low 256 bits
// inside the reductions), which warns as "used uninitialized" wherever they are inlined. The
// zeroing forms under an all-ones mask compile to the same unmasked instructions and name no
// such vector.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#define IE_SIMD512_F_TARGET __attribute__((target("avx512f")))
#define IE_SIMD512_TARGET __attribute__((target("avx512f,avx512bw")))
#define IE_SIMD512_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define IE_SIMD512_VL_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))
#define IE_SIMD512_VBMI_VL_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace iesimd512 {

constexpr __mmask64 kAll64 = ~__mmask64{0};
constexpr __mmask16 kAll16 = 0xffff;
constexpr __mmask8 kAll8 = 0xff;

// Byte I of the result is byte Index[I] & 63 of A.
IE_SIMD512_VBMI_TARGET inline __m512i PermuteBytes(__m512i Index, __m512i A)
{
  return _mm512_maskz_permutexvar_epi8(kAll64, Index, A);
}

// The 32-bit and 64-bit unpacks, within each 128-bit lane.
IE_SIMD512_TARGET inline __m512i UnpackLo32(__m512i A, __m512i B)
{
  return _mm512_maskz_unpacklo_epi32(kAll16, A, B);
}
IE_SIMD512_TARGET inline __m512i UnpackHi32(__m512i A, __m512i B)
{
  return _mm512_maskz_unpackhi_epi32(kAll16, A, B);
}
IE_SIMD512_TARGET inline __m512i UnpackLo64(__m512i A, __m512i B)
{
  return _mm512_maskz_unpacklo_epi64(kAll8, A, B);
}
IE_SIMD512_TARGET inline __m512i UnpackHi64(__m512i A, __m512i B)
{
  return _mm512_maskz_unpackhi_epi64(kAll8, A, B);
}

// 128-bit lanes of A (the two low ones) and B (the two high ones) picked by Imm.
template <int Imm> IE_SIMD512_TARGET inline __m512i ShuffleLanes(__m512i A, __m512i B)
{
  return _mm512_maskz_shuffle_i32x4(kAll16, A, B, Imm);
}

// The low (Half 0: no instruction, as a cast) or high (Half 1) 256 bits.
template <int Half> IE_SIMD512_F_TARGET inline __m256i Extract256(__m512i A)
{
  return _mm512_maskz_extracti64x4_epi64(kAll8, A, Half);
}

// A with its high 256 bits replaced by B.
IE_SIMD512_TARGET inline __m512i InsertHigh256(__m512i A, __m256i B)
{
  return _mm512_maskz_inserti64x4(kAll8, A, B, 1);
}

// The low byte of each 16-bit lane.
IE_SIMD512_TARGET inline __m256i Narrow16To8(__m512i A)
{
  return _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, A);
}

// The low byte of each 32-bit lane.
IE_SIMD512_F_TARGET inline __m128i Narrow32To8(__m512i A)
{
  return _mm512_maskz_cvtepi32_epi8(kAll16, A);
}
IE_SIMD512_VL_TARGET inline __m128i Narrow32To8(__m256i A)
{
  return _mm256_maskz_cvtepi32_epi8(kAll8, A);
}

// Byte I of the result is byte Index[I] & 31 of A.
IE_SIMD512_VBMI_VL_TARGET inline __m256i PermuteBytes(__m256i Index, __m256i A)
{
  return _mm256_maskz_permutexvar_epi8(~__mmask32{0}, Index, A);
}

// The 128-bit lane Lane of A.
template <int Lane> IE_SIMD512_F_TARGET inline __m128i Extract128(__m512i A)
{
  return _mm512_maskz_extracti32x4_epi32(kAll8, A, Lane);
}

// 16 bytes widened to 32-bit lanes without sign.
IE_SIMD512_F_TARGET inline __m512i WidenU8To32(__m128i A)
{
  return _mm512_maskz_cvtepu8_epi32(kAll16, A);
}

// Conversions between 32-bit integers and floating point, truncating toward zero.
IE_SIMD512_F_TARGET inline __m512d Int32ToDouble(__m256i A)
{
  return _mm512_maskz_cvtepi32_pd(kAll8, A);
}
IE_SIMD512_F_TARGET inline __m256i TruncateToInt32(__m512d A)
{
  return _mm512_maskz_cvttpd_epi32(kAll8, A);
}
IE_SIMD512_F_TARGET inline __m512i TruncateToInt32(__m512 A)
{
  return _mm512_maskz_cvttps_epi32(kAll16, A);
}

// The 32-bit values at Base + 4 x Index[I].
IE_SIMD512_F_TARGET inline __m512i Gather32(__m512i Index, const void* Base)
{
  return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), kAll16, Index, Base, 4);
}

// The sums of the 16 32-bit lanes (wrapping) and of the 8 64-bit lanes, in the steps of the
// compiler's own reductions, the halves taken by Extract256.
IE_SIMD512_F_TARGET inline int ReduceAdd32(__m512i A)
{
  using V8 = int __attribute__((vector_size(32)));
  using V4 = int __attribute__((vector_size(16)));
  const __m256i t = __m256i(V8(Extract256<1>(A)) + V8(Extract256<0>(A)));
  const V4 q = V4(_mm256_extracti128_si256(t, 1)) + V4(_mm256_extracti128_si256(t, 0));
  const V4 s = q + V4(_mm_shuffle_epi32(__m128i(q), 0x4E)); // lanes 2, 3, 0, 1
  return s[0] + s[1];
}
IE_SIMD512_F_TARGET inline long long ReduceAdd64(__m512i A)
{
  using V4 = long long __attribute__((vector_size(32)));
  using V2 = long long __attribute__((vector_size(16)));
  const __m256i t = __m256i(V4(Extract256<1>(A)) + V4(Extract256<0>(A)));
  const V2 q = V2(_mm256_extracti128_si256(t, 1)) + V2(_mm256_extracti128_si256(t, 0));
  return q[0] + q[1];
}

} // namespace iesimd512
#endif

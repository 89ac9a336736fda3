// AVX-512 operations for kernels built with target attributes, in forms that read only defined
// vectors. GCC 12's headers pass an uninitialised vector as the unused merge source of many
// unmasked intrinsics (a permute, the unpacks, the lane shuffles, extracts and inserts, the
// narrowing moves, even the cast to the low 256 bits), which warns as "used uninitialized" wherever they are inlined. The zeroing
// forms under an all-ones mask compile to the same unmasked instructions and name no such vector.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#define IE_SIMD512_TARGET __attribute__((target("avx512f,avx512bw")))
#define IE_SIMD512_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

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
template <int Half> IE_SIMD512_TARGET inline __m256i Extract256(__m512i A)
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

} // namespace iesimd512
#endif

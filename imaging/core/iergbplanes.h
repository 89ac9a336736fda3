// 64 BGR pixels (192 bytes, three 64-byte vectors; byte i is channel i % 3 of pixel i / 3) split
// into three channel planes of 64 bytes and joined back by AVX-512 VBMI byte permutes: bytes
// past 127 come from the third vector by a masked permute. For row kernels that pick this form
// once, where IEHaveVBMI() is true.
#pragma once

#include <cstdint>

// True where the processor has AVX-512 F, BW and VBMI.
bool IEHaveVBMI();

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define IE_RGB_PLANES_VBMI 1
#include <immintrin.h>

#include "imaging/core/iesimd512.h"

#define IE_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace iergbplanes {

struct TPlaneIndexes
{
  alignas(64) uint8_t From01[3][64]; // plane c, pixel p: byte 3p + c of vectors 0 and 1
  alignas(64) uint8_t From2[3][64];  // the same for bytes in vector 2
  uint64_t In2[3];                   // pixels of plane c whose byte lies in vector 2
  alignas(64) uint8_t To01[3][64];   // output vector v, byte k: pixel of plane 0 (or 64 + of plane 1)
  alignas(64) uint8_t To2[3][64];    // the same from plane 2
  uint64_t Of2[3];                   // bytes of output vector v that come from plane 2
};

constexpr TPlaneIndexes MakePlaneIndexes()
{
  TPlaneIndexes t{};
  for (int c = 0; c < 3; ++c)
    for (int p = 0; p < 64; ++p) {
      const int i = 3 * p + c;
      t.From01[c][p] = static_cast<uint8_t>(i & 127);
      t.From2[c][p] = static_cast<uint8_t>(i & 63);
      if (i >= 128) t.In2[c] |= uint64_t{1} << p;
    }
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 64; ++k) {
      const int i = 64 * v + k, c = i % 3, p = i / 3;
      t.To01[v][k] = static_cast<uint8_t>(c == 1 ? 64 + p : p);
      t.To2[v][k] = static_cast<uint8_t>(p);
      if (c == 2) t.Of2[v] |= uint64_t{1} << k;
    }
  return t;
}
inline constexpr TPlaneIndexes kPlanes = MakePlaneIndexes();

IE_VBMI_TARGET inline __m512i Load64(const uint8_t* a)
{
  return _mm512_load_si512(reinterpret_cast<const void*>(a));
}

// Plane[0], [1], [2]: the blue, green and red bytes of the 64 pixels at Block.
IE_VBMI_TARGET inline void Split(const uint8_t* Block, __m512i (&Plane)[3])
{
  const __m512i v0 = _mm512_loadu_si512(Block), v1 = _mm512_loadu_si512(Block + 64),
                v2 = _mm512_loadu_si512(Block + 128);
  for (int c = 0; c < 3; ++c) {
    Plane[c] = _mm512_permutex2var_epi8(v0, Load64(kPlanes.From01[c]), v1);
    Plane[c] = _mm512_mask_permutexvar_epi8(Plane[c], kPlanes.In2[c], Load64(kPlanes.From2[c]), v2);
  }
}

// The 64 pixels of the three planes written to Block.
IE_VBMI_TARGET inline void Join(const __m512i (&Plane)[3], uint8_t* Block)
{
  for (int o = 0; o < 3; ++o) {
    __m512i r = _mm512_permutex2var_epi8(Plane[0], Load64(kPlanes.To01[o]), Plane[1]);
    r = _mm512_mask_permutexvar_epi8(r, kPlanes.Of2[o], Load64(kPlanes.To2[o]), Plane[2]);
    _mm512_storeu_si512(Block + 64 * o, r);
  }
}

// Half Hf (pixels 32 Hf .. 32 Hf + 31) of a plane as 16-bit lanes.
IE_VBMI_TARGET inline __m512i Widen(__m512i Plane, int Hf)
{
  return _mm512_cvtepu8_epi16(Hf ? iesimd512::Extract256<1>(Plane) : iesimd512::Extract256<0>(Plane));
}

// 64 16-bit lanes (two halves) as 64 bytes, each its low byte.
IE_VBMI_TARGET inline __m512i Narrow(__m512i Low, __m512i High)
{
  return iesimd512::InsertHigh256(_mm512_castsi256_si512(iesimd512::Narrow16To8(Low)),
                                  iesimd512::Narrow16To8(High));
}

} // namespace iergbplanes
#endif

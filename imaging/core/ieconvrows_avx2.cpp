// AVX2 row kernels of ie24RGB -> ie8g and -> ie32f, the same bytes as the scalar ones.
//
// Eight BGR pixels (24 bytes) come in as two 16-byte loads, pixels 0-3 in the low lane and 4-7
// in the high lane (each load reads 4 bytes past its pixels), and a byte shuffle spreads them to
// one pixel per 32-bit lane: b, g, r, 0. Each weight w <= 8191 is split as 64 x H + L (L < 64),
// so two unsigned-by-signed byte multiplies give the 16-bit sums b x Hb + g x Hg, r x Hr and the
// same with L without overflow while Hb + Hg <= 128 and Hr <= 128; a 16-bit multiply-add by
// (64, 64) and by (1, 1) then leaves the exact weighted sum per pixel in 32 bits.
#include "imaging/core/ieconvrows.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

using namespace ieconvrows;

namespace {

struct TSplitWeights
{
  int Hi; // bytes b, g, r, 0 of the 64s
  int Lo; // bytes b, g, r, 0 of the remainders
};

constexpr TSplitWeights Split(int Cr, int Cg, int Cb)
{
  return {(Cb >> 6) | (Cg >> 6) << 8 | (Cr >> 6) << 16, (Cb & 63) | (Cg & 63) << 8 | (Cr & 63) << 16};
}

constexpr bool SplitFits(int Cr, int Cg, int Cb)
{
  return Cr >= 0 && Cg >= 0 && Cb >= 0 && Cr < 8192 && Cg < 8192 && Cb < 8192 && (Cb >> 6) + (Cg >> 6) <= 128;
}
static_assert(SplitFits(kFloatWR, kFloatWG, kFloatWB));

struct TSumKit
{
  __m256i Shuffle, Hi, Lo, By64, By1;
};

__attribute__((target("avx2"))) inline TSumKit MakeKit(TSplitWeights w)
{
  return {_mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6,
                           7, 8, -1, 9, 10, 11, -1),
          _mm256_set1_epi32(w.Hi), _mm256_set1_epi32(w.Lo), _mm256_set1_epi16(64), _mm256_set1_epi16(1)};
}

// The weighted sums of the eight pixels at P; reads 28 bytes.
__attribute__((target("avx2"))) inline __m256i Sums8(const uint8_t* P, const TSumKit& k)
{
  const __m256i v = _mm256_shuffle_epi8(
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 12)), 1),
      k.Shuffle);
  return _mm256_add_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(v, k.Hi), k.By64),
                          _mm256_madd_epi16(_mm256_maddubs_epi16(v, k.Lo), k.By1));
}

} // namespace

__attribute__((target("avx2"))) void IERGBToGrayRowAVX2(const uint8_t* Src, uint8_t* Dst, int Width, int Cr,
                                                        int Cg, int Cb)
{
  // Sums up to 43698 divide by 100 as mulhi(n, 41944) >> 6 in 16 bits.
  if (!GrayByShift(Cr, Cg, Cb) || !SplitFits(Cr, Cg, Cb)) {
    IERGBToGrayRowScalar(Src, Dst, Width, Cr, Cg, Cb);
    return;
  }
  const TSumKit k = MakeKit(Split(Cr, Cg, Cb));
  const __m256i magic = _mm256_set1_epi16(static_cast<short>(41944)), low = _mm256_set1_epi16(0xFF);
  // After the two packs the 4-pixel groups stand in the order 0 2 4 6 1 3 5 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  // 32 pixels a step; the last load ends 4 bytes past the 32nd pixel, so 34 must remain.
  for (; x + 34 <= Width; x += 32) {
    const uint8_t* p = Src + 3 * static_cast<size_t>(x);
    const __m256i a = _mm256_packus_epi32(Sums8(p, k), Sums8(p + 24, k));
    const __m256i b = _mm256_packus_epi32(Sums8(p + 48, k), Sums8(p + 72, k));
    // Weights summing past 100 give grays past 255, of which the scalar rule keeps the low byte.
    const __m256i qa = _mm256_and_si256(_mm256_srli_epi16(_mm256_mulhi_epu16(a, magic), 6), low);
    const __m256i qb = _mm256_and_si256(_mm256_srli_epi16(_mm256_mulhi_epu16(b, magic), 6), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(qa, qb), order));
  }
  IERGBToGrayRowScalar(Src + 3 * static_cast<size_t>(x), Dst + x, Width - x, Cr, Cg, Cb);
}

__attribute__((target("avx2"))) void IERGBToGrayFloatRowAVX2(const uint8_t* Src, uint8_t* Dst, int Width)
{
  const TSumKit k = MakeKit(Split(kFloatWR, kFloatWG, kFloatWB));
  const __m256 div = _mm256_set1_ps(kFloatDiv);
  int x = 0;
  // 8 pixels a step; 10 must remain for the last load.
  for (; x + 10 <= Width; x += 8) {
    const __m256 v = _mm256_div_ps(_mm256_cvtepi32_ps(Sums8(Src + 3 * static_cast<size_t>(x), k)), div);
    _mm256_storeu_ps(reinterpret_cast<float*>(Dst + 4 * static_cast<size_t>(x)), v);
  }
  IERGBToGrayFloatRowScalar(Src + 3 * static_cast<size_t>(x), Dst + 4 * static_cast<size_t>(x), Width - x);
}

#else

void IERGBToGrayRowAVX2(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb)
{
  IERGBToGrayRowScalar(Src, Dst, Width, Cr, Cg, Cb);
}

void IERGBToGrayFloatRowAVX2(const uint8_t* Src, uint8_t* Dst, int Width)
{
  IERGBToGrayFloatRowScalar(Src, Dst, Width);
}

#endif

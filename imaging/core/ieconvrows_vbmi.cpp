// The AVX-512 VBMI row kernel of ie24RGB -> ie8g, the same bytes as the scalar one: 64 pixels
// are split into channel planes (iergbplanes.h), their weighted sums taken in 16-bit lanes (at
// most 43698 under the weights that divide by a multiply and a shift), divided by 100 as
// mulhi(n, 41944) >> 6, and narrowed to their low bytes as the scalar rule keeps them.
#include "imaging/core/ieconvrows.h"
#include "imaging/core/iergbplanes.h"

using namespace ieconvrows;

#ifdef IE_RGB_PLANES_VBMI
namespace {

// The one loop of both kernels; with Sums, each channel's total over the row is added to it
// (blue, green, red): the planes are at hand, and a sum of absolute differences against zero
// adds 8 bytes at once.
template <bool WithSums>
IE_VBMI_TARGET inline void GrayRow(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb,
                                   int64_t* Sums)
{
  using namespace iergbplanes;
  const __m512i wr = _mm512_set1_epi16(static_cast<int16_t>(Cr)),
                wg = _mm512_set1_epi16(static_cast<int16_t>(Cg)),
                wb = _mm512_set1_epi16(static_cast<int16_t>(Cb)),
                magic = _mm512_set1_epi16(static_cast<int16_t>(41944)), zero = _mm512_setzero_si512();
  [[maybe_unused]] __m512i acc[3] = {zero, zero, zero};
  int x = 0;
  for (; x + 64 <= Width; x += 64) {
    __m512i plane[3];
    Split(Src + 3 * static_cast<size_t>(x), plane);
    if constexpr (WithSums)
      for (int c = 0; c < 3; ++c)
        acc[c] = _mm512_add_epi64(acc[c], _mm512_sad_epu8(plane[c], zero));
    __m512i gray[2];
    for (int hf = 0; hf < 2; ++hf) {
      __m512i n = _mm512_add_epi16(_mm512_mullo_epi16(Widen(plane[2], hf), wr),
                                   _mm512_mullo_epi16(Widen(plane[1], hf), wg));
      n = _mm512_add_epi16(n, _mm512_mullo_epi16(Widen(plane[0], hf), wb));
      gray[hf] = _mm512_srli_epi16(_mm512_mulhi_epu16(n, magic), 6);
    }
    _mm512_storeu_si512(Dst + x, Narrow(gray[0], gray[1]));
  }
  if constexpr (WithSums) {
    for (int c = 0; c < 3; ++c)
      Sums[c] += _mm512_reduce_add_epi64(acc[c]);
    for (int i = x; i < Width; ++i)
      for (int c = 0; c < 3; ++c)
        Sums[c] += Src[3 * static_cast<size_t>(i) + static_cast<size_t>(c)];
  }
  IERGBToGrayRowScalar(Src + 3 * static_cast<size_t>(x), Dst + x, Width - x, Cr, Cg, Cb);
}

} // namespace

IE_VBMI_TARGET void IERGBToGrayRowVBMI(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb)
{
  if (!GrayByShift(Cr, Cg, Cb)) {
    IERGBToGrayRowScalar(Src, Dst, Width, Cr, Cg, Cb);
    return;
  }
  GrayRow<false>(Src, Dst, Width, Cr, Cg, Cb, nullptr);
}

// The same gray bytes at the default weights, and the row's channel sums.
IE_VBMI_TARGET void IERGBToGrayRowSumsVBMI(const uint8_t* Src, uint8_t* Dst, int Width, int64_t (&Sums)[3])
{
  GrayRow<true>(Src, Dst, Width, 21, 71, 8, Sums);
}
#else
void IERGBToGrayRowSumsVBMI(const uint8_t*, uint8_t*, int, int64_t (&)[3]) {}
void IERGBToGrayRowVBMI(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb)
{
  IERGBToGrayRowScalar(Src, Dst, Width, Cr, Cg, Cb);
}
#endif

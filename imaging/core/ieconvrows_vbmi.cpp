// The AVX-512 VBMI row kernels of ie24RGB -> ie8g, the same bytes as the scalar one: 64 pixels
// are split into channel planes (iergbplanes.h), their weighted sums taken in 16-bit lanes (at
// most 43698 under the weights that divide by a multiply and a shift), divided by 100 as
// mulhi(n, 41944) >> 6, and narrowed to their low bytes as the scalar rule keeps them. Where
// the processor also has VNNI, each pixel's sum is one dot product of its bytes instead.
#include "imaging/core/ieconvrows.h"
#include "imaging/core/iergbplanes.h"

#include <algorithm>
#include <atomic>

#include "platform/rtl/cpufeatures.h"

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
      Sums[c] += iesimd512::ReduceAdd64(acc[c]);
    for (int i = x; i < Width; ++i)
      for (int c = 0; c < 3; ++c)
        Sums[c] += Src[3 * static_cast<size_t>(i) + static_cast<size_t>(c)];
  }
  IERGBToGrayRowScalar(Src + 3 * static_cast<size_t>(x), Dst + x, Width - x, Cr, Cg, Cb);
}

#define IE_VNNI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni")))

// Byte permutes that make 16 pixels of 4 bytes (blue, green, red, anything) out of the 48 bytes
// of pixels 16k .. 16k + 15 of a 192-byte block; and the one that puts the gray bytes back in
// pixel order after the two packs (which interleave their inputs by 128-bit lane: byte
// 16 L + 4 k + j of the result is pixel 16 k + 4 L + j).
struct TQuadIndexes
{
  alignas(64) uint8_t Spread[4][64];
  alignas(64) uint8_t Order[64];
};

constexpr TQuadIndexes MakeQuadIndexes()
{
  TQuadIndexes t{};
  // Group k reads bytes 48 k .. 48 k + 47: group 0 from vector 0, 1 from vectors 0 and 1 (a
  // two-source permute over them), 2 from vectors 1 and 2, 3 from vector 2.
  constexpr int kBase[4] = {0, 0, 64, 128};
  for (int k = 0; k < 4; ++k)
    for (int p = 0; p < 16; ++p)
      for (int c = 0; c < 4; ++c)
        t.Spread[k][4 * p + c] = static_cast<uint8_t>((48 * k + 3 * p + std::min(c, 2) - kBase[k]) & 127);
  for (int i = 0; i < 64; ++i)
    t.Order[i] = static_cast<uint8_t>(16 * ((i % 16) / 4) + 4 * (i / 16) + i % 4);
  return t;
}
inline constexpr TQuadIndexes kQuads = MakeQuadIndexes();

// 16-bit sums n div 100 as mulhi(n, 41944) >> 6, kept to their low bytes as the scalar rule
// keeps them, so a saturating pack to bytes changes nothing.
IE_VNNI_TARGET inline __m512i Divide100(__m512i n, __m512i Magic, __m512i Low)
{
  return _mm512_and_si512(_mm512_srli_epi16(_mm512_mulhi_epu16(n, Magic), 6), Low);
}

// The same bytes and sums as GrayRow by dot products: each pixel's weighted sum is one VNNI
// dot product of its four bytes with (Cb, Cg, Cr, 0), with half the permutes and none of the
// 16-bit multiplies the planes take. Weights up to 127. A 192-byte block holds 64 whole
// pixels, so each byte position keeps its channel from block to block.
template <bool WithSums>
IE_VNNI_TARGET void GrayRowDot(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb,
                               int64_t* Sums)
{
  using iergbplanes::Load64;
  using iesimd512::PermuteBytes;
  const __m512i weights = _mm512_set1_epi32(Cb | Cg << 8 | Cr << 16),
                magic = _mm512_set1_epi16(int16_t(41944)), low = _mm512_set1_epi16(0xFF),
                spread0 = Load64(kQuads.Spread[0]), spread1 = Load64(kQuads.Spread[1]),
                spread2 = Load64(kQuads.Spread[2]), spread3 = Load64(kQuads.Spread[3]),
                order = Load64(kQuads.Order);
  // Channel sums: each byte position of the 192-byte block adds into its own 16-bit lane (the
  // bytes widened against zero), folded every kFold blocks, while a lane stays below 2^15, into
  // 32-bit channel totals by a multiply-add with a 0/1 weight per lane and channel.
  constexpr int kFold = 128;
  [[maybe_unused]] __m512i laneOf[3][2][3];
  if constexpr (WithSums) {
    alignas(64) int16_t w[32];
    for (int p = 0; p < 3; ++p)
      for (int h = 0; h < 2; ++h)
        for (int c = 0; c < 3; ++c) {
          for (int j = 0; j < 32; ++j)
            w[j] = (64 * p + 16 * (j / 8) + 8 * h + j % 8) % 3 == c ? 1 : 0;
          laneOf[p][h][c] = _mm512_load_si512(w);
        }
  }
  const int blocks = Width / 64;
  const __m512i zero = _mm512_setzero_si512();
  for (int b0 = 0; b0 < blocks; b0 += kFold) {
    [[maybe_unused]] __m512i acc[3][2];
    if constexpr (WithSums)
      for (auto& a : acc)
        a[0] = a[1] = zero;
    const int b1 = std::min(blocks, b0 + kFold);
    for (int b = b0; b < b1; ++b) {
      const uint8_t* s = Src + 192 * static_cast<size_t>(b);
      const __m512i v[3] = {_mm512_loadu_si512(s), _mm512_loadu_si512(s + 64), _mm512_loadu_si512(s + 128)};
      if constexpr (WithSums)
        for (int p = 0; p < 3; ++p) {
          acc[p][0] = _mm512_add_epi16(acc[p][0], _mm512_unpacklo_epi8(v[p], zero));
          acc[p][1] = _mm512_add_epi16(acc[p][1], _mm512_unpackhi_epi8(v[p], zero));
        }
      const __m512i n0 = _mm512_dpbusd_epi32(zero, PermuteBytes(spread0, v[0]), weights),
                    n1 = _mm512_dpbusd_epi32(zero, _mm512_permutex2var_epi8(v[0], spread1, v[1]), weights),
                    n2 = _mm512_dpbusd_epi32(zero, _mm512_permutex2var_epi8(v[1], spread2, v[2]), weights),
                    n3 = _mm512_dpbusd_epi32(zero, PermuteBytes(spread3, v[2]), weights);
      const __m512i g01 = Divide100(_mm512_packus_epi32(n0, n1), magic, low),
                    g23 = Divide100(_mm512_packus_epi32(n2, n3), magic, low);
      _mm512_storeu_si512(Dst + 64 * static_cast<size_t>(b),
                          PermuteBytes(order, _mm512_packus_epi16(g01, g23)));
    }
    if constexpr (WithSums)
      for (int c = 0; c < 3; ++c) {
        __m512i t = zero;
        for (int p = 0; p < 3; ++p)
          for (int h = 0; h < 2; ++h)
            t = _mm512_add_epi32(t, _mm512_madd_epi16(acc[p][h], laneOf[p][h][c]));
        Sums[c] += iesimd512::ReduceAdd32(t);
      }
  }
  const int x = blocks * 64;
  if constexpr (WithSums)
    for (int i = x; i < Width; ++i)
      for (int c = 0; c < 3; ++c)
        Sums[c] += Src[3 * static_cast<size_t>(i) + static_cast<size_t>(c)];
  IERGBToGrayRowScalar(Src + 3 * static_cast<size_t>(x), Dst + x, Width - x, Cr, Cg, Cb);
}

std::atomic<bool> gUseGrayDot{true};

// The dot-product kernel where the processor has VNNI and each weight fits a signed byte.
bool UseDot(int Cr, int Cg, int Cb)
{
  return Cr <= 127 && Cg <= 127 && Cb <= 127 && RtlCpu().AVX512VNNI &&
         gUseGrayDot.load(std::memory_order_relaxed);
}

} // namespace

void IEUseGrayDotKernel(bool Use)
{
  gUseGrayDot.store(Use, std::memory_order_relaxed);
}

IE_VBMI_TARGET void IERGBToGrayRowVBMI(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb)
{
  if (!GrayByShift(Cr, Cg, Cb)) {
    IERGBToGrayRowScalar(Src, Dst, Width, Cr, Cg, Cb);
    return;
  }
  if (UseDot(Cr, Cg, Cb))
    GrayRowDot<false>(Src, Dst, Width, Cr, Cg, Cb, nullptr);
  else
    GrayRow<false>(Src, Dst, Width, Cr, Cg, Cb, nullptr);
}

// The same gray bytes at the default weights, and the row's channel sums.
IE_VBMI_TARGET void IERGBToGrayRowSumsVBMI(const uint8_t* Src, uint8_t* Dst, int Width, int64_t (&Sums)[3])
{
  if (UseDot(21, 71, 8))
    GrayRowDot<true>(Src, Dst, Width, 21, 71, 8, Sums);
  else
    GrayRow<true>(Src, Dst, Width, 21, 71, 8, Sums);
}
#else
void IEUseGrayDotKernel(bool) {}
void IERGBToGrayRowSumsVBMI(const uint8_t*, uint8_t*, int, int64_t (&)[3]) {}
void IERGBToGrayRowVBMI(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb)
{
  IERGBToGrayRowScalar(Src, Dst, Width, Cr, Cg, Cb);
}
#endif

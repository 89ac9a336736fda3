// The 1-bit expansion table and the mean colour of an image.
#include "imaging/core/ieprocbase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/iepixelrows.h"
#include "platform/rtl/cpufeatures.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#include "imaging/core/iesimd512.h"
#define IE_SUM_VNNI 1
#endif

namespace {

constexpr std::array<std::array<uint8_t, 24>, 256> MakeC1TO24()
{
  std::array<std::array<uint8_t, 24>, 256> t{};
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k)
      for (int c = 0; c < 3; ++c)
        t[static_cast<size_t>(b)][static_cast<size_t>(k * 3 + c)] = (b >> (7 - k)) & 1 ? 255 : 0;
  return t;
}
constexpr auto kC1TO24 = MakeC1TO24();

} // namespace

// Built by the compiler: nothing to fill at start-up and nothing to forget.
alignas(32) const uint8_t C1TO24[256][24] = {
#define IE_ROW(b)                                                                                            \
  {                                                                                                          \
    kC1TO24[b][0], kC1TO24[b][1], kC1TO24[b][2], kC1TO24[b][3], kC1TO24[b][4], kC1TO24[b][5], kC1TO24[b][6], \
        kC1TO24[b][7], kC1TO24[b][8], kC1TO24[b][9], kC1TO24[b][10], kC1TO24[b][11], kC1TO24[b][12],         \
        kC1TO24[b][13], kC1TO24[b][14], kC1TO24[b][15], kC1TO24[b][16], kC1TO24[b][17], kC1TO24[b][18],      \
        kC1TO24[b][19], kC1TO24[b][20], kC1TO24[b][21], kC1TO24[b][22], kC1TO24[b][23]                       \
  }
#define IE_ROW4(b) IE_ROW(b), IE_ROW(b + 1), IE_ROW(b + 2), IE_ROW(b + 3)
#define IE_ROW16(b) IE_ROW4(b), IE_ROW4(b + 4), IE_ROW4(b + 8), IE_ROW4(b + 12)
#define IE_ROW64(b) IE_ROW16(b), IE_ROW16(b + 16), IE_ROW16(b + 32), IE_ROW16(b + 48)
    IE_ROW64(0), IE_ROW64(64), IE_ROW64(128), IE_ROW64(192)
#undef IE_ROW64
#undef IE_ROW16
#undef IE_ROW4
#undef IE_ROW
};

#ifdef IE_SUM_VNNI
namespace {

// Blocks of 192 bytes (64 whole pixels, so the channel of each byte position is fixed): each of
// the three 64-byte parts is multiplied by a 0/1 weight per channel and added four bytes to a
// 32-bit lane. A lane takes at most 1020 a block; the lanes are folded into the totals every
// kFold blocks, while the nine lanes' sum still fits 31 bits.
__attribute__((target("avx512f,avx512vnni"))) void SumBlocksVnni(const uint8_t* Row, int64_t Blocks,
                                                                 std::array<int64_t, 3>& Sum)
{
  constexpr int64_t kFold = int64_t(1) << 14;
  alignas(64) int8_t w[3][3][64];
  for (int p = 0; p < 3; ++p)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 64; ++i)
        w[p][c][i] = (64 * p + i) % 3 == c ? 1 : 0;
  __m512i weight[3][3];
  for (int p = 0; p < 3; ++p)
    for (int c = 0; c < 3; ++c)
      weight[p][c] = _mm512_load_si512(w[p][c]);
  for (int64_t b0 = 0; b0 < Blocks; b0 += kFold) {
    __m512i acc[3][3];
    for (auto& a : acc)
      for (auto& l : a)
        l = _mm512_setzero_si512();
    const int64_t b1 = std::min(Blocks, b0 + kFold);
    for (int64_t b = b0; b < b1; ++b) {
      const uint8_t* q = Row + b * 192;
      for (int p = 0; p < 3; ++p) {
        const __m512i v = _mm512_loadu_si512(q + 64 * p);
        for (int c = 0; c < 3; ++c)
          acc[p][c] = _mm512_dpbusd_epi32(acc[p][c], v, weight[p][c]);
      }
    }
    for (int c = 0; c < 3; ++c)
      Sum[size_t(c)] +=
          iesimd512::ReduceAdd32(_mm512_add_epi32(_mm512_add_epi32(acc[0][c], acc[1][c]), acc[2][c]));
  }
}

} // namespace
#endif

std::array<int64_t, 3> IESumRow24(const uint8_t* Row, int Count)
{
#ifdef IE_SUM_VNNI
  if (Count >= 64 && RtlCpu().AVX512F && RtlCpu().AVX512VNNI) {
    std::array<int64_t, 3> sum{};
    const int blocks = Count / 64;
    SumBlocksVnni(Row, blocks, sum);
    const std::array<int64_t, 3> tail = IESumRow24Scalar(Row + size_t(blocks) * 192, Count - blocks * 64);
    for (int c = 0; c < 3; ++c)
      sum[size_t(c)] += tail[size_t(c)];
    return sum;
  }
#endif
  return IESumRow24Scalar(Row, Count);
}

// Blocks of 16 pixels add into 48 lanes, one per byte position, which the compiler turns into
// whole vector adds; 16-bit lanes are folded into the totals before they can overflow.
std::array<int64_t, 3> IESumRow24Scalar(const uint8_t* Row, int Count)
{
  constexpr int kBlock = 16, kBytes = kBlock * 3, kFold = 256; // 256 x 255 fits 16 bits
  std::array<int64_t, 3> sum{};
  const int blocks = Count / kBlock;
  for (int b0 = 0; b0 < blocks; b0 += kFold) {
    uint16_t lane[kBytes] = {};
    const int b1 = std::min(blocks, b0 + kFold);
    for (int b = b0; b < b1; ++b) {
      const uint8_t* p = Row + static_cast<size_t>(b) * kBytes;
      for (int i = 0; i < kBytes; ++i)
        lane[i] = static_cast<uint16_t>(lane[i] + p[i]);
    }
    for (int i = 0; i < kBytes; ++i)
      sum[static_cast<size_t>(i % 3)] += lane[i];
  }
  for (int i = blocks * kBytes; i < Count * 3; ++i)
    sum[static_cast<size_t>(i % 3)] += Row[i];
  return sum;
}

void _GetMediaContrastRGB(TIEBitmap* Bitmap, int32_t& R, int32_t& G, int32_t& B)
{
  R = G = B = 0;
  TIEPixelFormat f = Bitmap->GetPixelFormat();
  int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  TIERowToRGB read = IERowToRGBFunc(f);
  if (!read || w <= 0 || h <= 0) return;
  std::vector<TRGB> pal(256, TRGB{0, 0, 0});
  for (int i = 0; i < std::min(Bitmap->GetPaletteLen(), 256); ++i)
    pal[static_cast<size_t>(i)] = Bitmap->GetPalette(i);
  TIEDataAccess saved = Bitmap->DataAccess();
  Bitmap->SetDataAccess(iedRead);
  // Each row's mean (truncated, as the sum of row means is what the result is made of) in bands.
  std::vector<std::array<int64_t, 3>> means(static_cast<size_t>(h));
  const int bands = IEParallelBands(h, int64_t(w) * 3, Bitmap);
  IEParallelBandsRun(
      h, bands,
      [&](int first, int last, TIEBandRows& done) {
        std::vector<TRGB> rgb(static_cast<size_t>(w));
        // Rows in memory lie bottom-up: the last row first keeps the reads at rising addresses,
        // which the prefetchers follow (each row's mean has its own place, so the order is free).
        for (int i = first; i < last; ++i) {
          const int y = first + last - 1 - i;
          const auto* s = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
          int64_t sr = 0, sg = 0, sb = 0;
          if (f == ie16g || f == ie48RGB) {
            // 16-bit channels on the 0..255 scale of the others (x 255 / 65535, truncated), so
            // the mean can stand as a gray threshold.
            int n = f == ie16g ? 1 : 3;
            for (int x = 0; x < w; ++x) {
              uint16_t c[3];
              std::memcpy(c, s + static_cast<size_t>(x) * 2 * n, 2 * static_cast<size_t>(n));
              int r = c[0] * 255 / 65535, g = c[n == 1 ? 0 : 1] * 255 / 65535,
                  b = c[n == 1 ? 0 : 2] * 255 / 65535;
              sr += r;
              sg += g;
              sb += b;
            }
          } else if (f == ie24RGB) {
            const std::array<int64_t, 3> bgr = IESumRow24(s, w);
            sb = bgr[0];
            sg = bgr[1];
            sr = bgr[2];
          } else {
            read(s, rgb.data(), w, pal.data());
            for (const TRGB& c : rgb) {
              sr += c.r;
              sg += c.g;
              sb += c.b;
            }
          }
          means[static_cast<size_t>(y)] = {sr / w, sg / w, sb / w};
          if (!done.Done()) return;
        }
      },
      [](int) {});
  Bitmap->FreeAllMaps();
  Bitmap->SetDataAccess(saved);
  IEMeanOfRowMeans(means, R, G, B);
}

void IEMeanOfRowMeans(const std::vector<std::array<int64_t, 3>>& Means, int32_t& R, int32_t& G, int32_t& B)
{
  int64_t mr = 0, mg = 0, mb = 0;
  for (const auto& m : Means) {
    mr += m[0];
    mg += m[1];
    mb += m[2];
  }
  const auto n = static_cast<int64_t>(Means.size());
  R = static_cast<int32_t>(mr / n);
  G = static_cast<int32_t>(mg / n);
  B = static_cast<int32_t>(mb / n);
}

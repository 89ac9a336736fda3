// Rows of ie24RGB pixels through three channel tables. The plain kernel is one lookup per byte;
// the vector kernel (AVX-512 VBMI) looks 64 bytes up at once in each 256-entry table held in
// four registers (two 128-entry byte permutes, picked by the index's top bit) and keeps, byte by
// byte, the table of that byte's channel: a block of 192 bytes is 64 whole pixels, so the
// channel of each byte position is fixed.
#include "imaging/core/ieprockit.h"

#include <atomic>

#include "imaging/core/ieparallel.h"
#include "platform/rtl/cpufeatures.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define IE_LUT_VBMI 1
#endif

namespace {

std::atomic<bool> gUseVectorLut{true};

// Src and Dst are the same row, or rows that do not overlap.
void MapRowPlain(const uint8_t* s, uint8_t* p, int Count, const TIELut3& L)
{
  for (int i = 0; i < Count; ++i, s += 3, p += 3) {
    const uint8_t b = s[0], g = s[1], r = s[2];
    p[0] = L.T[0][b];
    p[1] = L.T[1][g];
    p[2] = L.T[2][r];
  }
}

#ifdef IE_LUT_VBMI
// Bit p set when byte 64 x Part + p of a 192-byte block belongs to channel Channel.
constexpr uint64_t ChannelMask(int Part, int Channel)
{
  uint64_t m = 0;
  for (int p = 0; p < 64; ++p)
    if ((64 * Part + p) % 3 == Channel) m |= uint64_t{1} << p;
  return m;
}

struct TVbmiTable
{
  __m512i Q[4]; // entries 0-63, 64-127, 128-191, 192-255
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i Look(const TVbmiTable& t, __m512i idx)
{
  __m512i low = _mm512_permutex2var_epi8(t.Q[0], idx, t.Q[1]);
  __m512i high = _mm512_permutex2var_epi8(t.Q[2], idx, t.Q[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), low, high);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapRowVbmi(const uint8_t* s, uint8_t* p,
                                                                       int Count, const TIELut3& L)
{
  TVbmiTable t[3];
  for (int c = 0; c < 3; ++c)
    for (int q = 0; q < 4; ++q)
      t[c].Q[q] = _mm512_load_si512(L.T[c] + 64 * q);
  const __mmask64 m1[3] = {ChannelMask(0, 1), ChannelMask(1, 1), ChannelMask(2, 1)};
  const __mmask64 m2[3] = {ChannelMask(0, 2), ChannelMask(1, 2), ChannelMask(2, 2)};
  int blocks = Count / 64;
  for (int b = 0; b < blocks; ++b, s += 192, p += 192) {
    for (int part = 0; part < 3; ++part) {
      __m512i v = _mm512_loadu_si512(s + 64 * part);
      __m512i r = Look(t[0], v);
      r = _mm512_mask_blend_epi8(m1[part], r, Look(t[1], v));
      r = _mm512_mask_blend_epi8(m2[part], r, Look(t[2], v));
      _mm512_storeu_si512(p + 64 * part, r);
    }
  }
  MapRowPlain(s, p, Count - blocks * 64, L);
}
#endif

} // namespace

void IEMapRow24To(const uint8_t* Src, uint8_t* Dst, int Count, const TIELut3& Lut)
{
#ifdef IE_LUT_VBMI
  if (Count >= 64 && RtlCpu().HasAVX512VBMI() && gUseVectorLut.load(std::memory_order_relaxed)) {
    MapRowVbmi(Src, Dst, Count, Lut);
    return;
  }
#endif
  MapRowPlain(Src, Dst, Count, Lut);
}

void IEMapRow24(uint8_t* Row, int Count, const TIELut3& Lut)
{
  IEMapRow24To(Row, Row, Count, Lut);
}

void IEMapRegion24(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIELut3& Lut,
                   const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Bitmap->GetPixelFormat() != ie24RGB || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  const int rows = y2 - y1;
  IEParallelBitmapRows(
      Bitmap, rows, 6 * int64_t(x2 - x1), bool(OnProgress),
      [&](int y) {
        IEMapRow24(static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y)) + 3 * static_cast<size_t>(x1), x2 - x1,
                   Lut);
      },
      [&](int i) { IERowProgress(OnProgress, Sender, i + 1, rows); });
}

void IEMapImage24(TIEBitmap* Bitmap, const TIELut3& Lut, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Bitmap->GetPixelFormat() != ie24RGB) return;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  IEParallelBitmapRows(
      Bitmap, h, 6 * int64_t(w), bool(OnProgress),
      [&](int y) { IEMapRow24(static_cast<uint8_t*>(Bitmap->GetScanLine(y)), w, Lut); },
      [&](int i) { IEHeightProgress(OnProgress, Sender, i, h); });
}

bool IEMapImage24To(TIEBitmap* Src, TIEBitmap* Dst, const TIELut3& Lut)
{
  if (!Src || !Dst || Src == Dst || Src->GetPixelFormat() != ie24RGB || Dst->GetPixelFormat() != ie24RGB ||
      Src->GetWidth() != Dst->GetWidth() || Src->GetHeight() != Dst->GetHeight())
    return false;
  const int w = Src->GetWidth(), h = Src->GetHeight();
  // Src's rows are read in the bands too: a file-located Src (one row mapped at a time) stays serial.
  IEParallelRowsUpward(
      IEParallelBands(h, 6 * int64_t(w), Src, Dst), h, IERowsBottomUp(Src) && IERowsBottomUp(Dst),
      [&](int y) {
        IEMapRow24To(static_cast<const uint8_t*>(Src->GetScanLine(y)),
                     static_cast<uint8_t*>(Dst->GetScanLine(y)), w, Lut);
      },
      [](int) {});
  return true;
}

TIELut3 IEComposeLut(const TIELut3& First, const TIELut3& Then)
{
  TIELut3 r;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      r.T[c][v] = Then.T[c][First.T[c][v]];
  return r;
}

void IEUseVectorLutKernel(bool Use)
{
  gUseVectorLut.store(Use, std::memory_order_relaxed);
}

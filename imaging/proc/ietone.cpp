// Colour and tone point operations. Every operation that depends on a channel's value alone is
// a table per channel run through IEMapRegion24; the HSL and HSV shifts convert a vector of
// pixels at a time (iecolorshift.h) where the processor allows, and otherwise pixel by pixel,
// the HSV shift of large regions remembering the result of each colour it has met (its result
// depends on a colour only through the channels rounded to 0..99).
#include "imaging/proc/ietone.h"
#include "imaging/core/iesatbyte.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieprocbase.h"
#include "imaging/core/ieprockit.h"
#include "imaging/core/iestretch.h"
#include "imaging/proc/iecolorshift.h"
#include "imaging/proc/iefilter3x3.h"
#include "imaging/proc/iehistogram.h"
#include "platform/rtl/sysutils.h"

namespace {

bool Region24(TIEBitmap* Bitmap, int& x1, int& y1, int& x2, int& y2)
{
  return Bitmap && Bitmap->GetPixelFormat() == ie24RGB && IEClipRegion(Bitmap, x1, y1, x2, y2);
}

// Each region row's pixels through Fn(TRGB* First, int Count), progress after each row; rows in
// bands over the threads (a pixel's colour is all Fn reads), in memory order where
// IERowsUpward allows.
template <class Fn>
void ForEachRow(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                TObject* Sender, Fn fn)
{
  const int rows = y2 - y1;
  IEParallelBitmapRows(
      Bitmap, rows, 24 * int64_t(x2 - x1), bool(OnProgress),
      [&](int y) { fn(static_cast<TRGB*>(Bitmap->GetScanLine(y1 + y)) + x1, x2 - x1); },
      [&](int i) { IERowProgress(OnProgress, Sender, i + 1, rows); });
}

// Each region pixel through Fn(TRGB&), as ForEachRow.
template <class Fn>
void ForEachPixel(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                  TObject* Sender, Fn fn)
{
  ForEachRow(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB* p, int n) {
    for (int i = 0; i < n; ++i)
      fn(p[i]);
  });
}

} // namespace

void _HSLvar(TIEBitmap* Bitmap, int Hue, int Saturation, int Lightness, int x1, int y1, int x2, int y2,
             const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Region24(Bitmap, x1, y1, x2, y2)) return;
  const double dh = Hue / 360.0, ds = Saturation / 100.0, dl = Lightness / 100.0;
  if (const TIEColorShiftKernels* k = IEColorShiftKernels()) {
    ForEachRow(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB* p, int n) { k->Hsl(p, n, dh, ds, dl); });
    return;
  }
  ForEachPixel(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB& c) {
    double h, s, l;
    RGB2HSL(c, h, s, l);
    HSL2RGB(c, h + dh, s + ds, l + dl);
  });
}

void _HSVvar(TIEBitmap* Bitmap, int Hue, int Saturation, int Value, int x1, int y1, int x2, int y2,
             const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Region24(Bitmap, x1, y1, x2, y2)) return;
  // The hue wraps and the others clamp to 0..99, so these offsets give the same colours as any
  // larger ones, without overflow.
  const int dh = Hue % 360, ds = std::clamp(Saturation, -200, 200), dv = std::clamp(Value, -200, 200);
  if (const TIEColorShiftKernels* k = IEColorShiftKernels()) {
    // A large region looks its pixels up in the shifts of all 100^3 level triples, worked out
    // first in bands (as many conversions as a megapixel takes, then a lookup a pixel).
    if (int64_t(x2 - x1) * (y2 - y1) < (int64_t(1) << 21)) {
      ForEachRow(Bitmap, x1, y1, x2, y2, OnProgress, Sender,
                 [&](TRGB* p, int n) { k->Hsv(p, n, dh, ds, dv); });
      return;
    }
    std::unique_ptr<uint32_t[]> table(new uint32_t[100 * 100 * 100]);
    IEParallelRows(IEParallelBands(100 * 100, 100 * 64), 100 * 100,
                   [&](int i) { k->HsvTable(table.get() + size_t(i) * 100, i / 100, i % 100, dh, ds, dv); });
    ForEachRow(Bitmap, x1, y1, x2, y2, OnProgress, Sender,
               [&](TRGB* p, int n) { k->HsvMap(p, n, table.get()); });
    return;
  }
  auto shift = [&](TRGB c) {
    int32_t h, s, v;
    RGB2HSV(c, h, s, v);
    HSV2RGB(c, h + dh, s + ds, v + dv);
    return c;
  };
  const bool remember = int64_t(x2 - x1) * (y2 - y1) >= 65536;
  if (!remember) {
    ForEachPixel(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB& c) { c = shift(c); });
    return;
  }
  // Without the vector form: results by the triple of channels on the 0..99 scale RGB2HSV works
  // in; 0 = not yet known. Bands may work out the same entry at once: they store the same value,
  // atomically.
  int step[256];
  for (int v = 0; v < 256; ++v)
    step[v] = Round(v / 255.0 * 99.0);
  std::vector<uint32_t> known(100 * 100 * 100, 0);
  ForEachPixel(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB& c) {
    std::atomic_ref<uint32_t> entry(known[size_t(step[c.r] * 10000 + step[c.g] * 100 + step[c.b])]);
    uint32_t k = entry.load(std::memory_order_relaxed);
    if (!k) {
      TRGB r = shift(c);
      k = 0x1000000u | uint32_t(r.r) << 16 | uint32_t(r.g) << 8 | r.b;
      entry.store(k, std::memory_order_relaxed);
    }
    c = TRGB{uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16)};
  });
}

void _ContrastRGB(TIEBitmap* Bitmap, int Amount, int MeanRed, int MeanGreen, int MeanBlue, int x1, int y1,
                  int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Region24(Bitmap, x1, y1, x2, y2)) return;
  IEMapRegion24(Bitmap, x1, y1, x2, y2, IEContrastLut(Amount, MeanRed, MeanGreen, MeanBlue), OnProgress,
                Sender);
}

void IEContrastAboutMean24(TIEBitmap* Bitmap, int Amount, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB) return;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (w <= 0 || h <= 0) return;
  if (!IERowsShareable(Bitmap)) {
    // Rows mapped from a file one at a time: the two passes as they always ran.
    int32_t r, g, b;
    _GetMediaContrastRGB(Bitmap, r, g, b);
    _ContrastRGB(Bitmap, Amount, r, g, b, 0, 0, w, h, OnProgress, Sender);
    return;
  }
  std::vector<std::array<int64_t, 3>> means(static_cast<size_t>(h));
  TIELut3 lut;
  auto row = [&](int y) { return static_cast<uint8_t*>(Bitmap->GetScanLine(y)); };
  IEParallelTwoPasses(
      h, IEParallelBands(h, 9 * int64_t(w)), IERowsBottomUp(Bitmap), bool(OnProgress),
      [&](int y) {
        const std::array<int64_t, 3> bgr = IESumRow24(row(y), w);
        means[static_cast<size_t>(y)] = {bgr[2] / w, bgr[1] / w, bgr[0] / w};
      },
      [&] {
        int32_t r, g, b;
        IEMeanOfRowMeans(means, r, g, b);
        lut = IEContrastLut(Amount, r, g, b);
      },
      [&](int y) { IEMapRow24(row(y), w, lut); },
      [&](int i) { IERowProgress(OnProgress, Sender, i + 1, h); });
}

TIELut3 IEContrastLut(int Amount, int MeanRed, int MeanGreen, int MeanBlue)
{
  const double factor = Amount >= 0 ? Amount / 10.0 + 1 : 1 - std::sqrt(-double(Amount)) / 10;
  const int64_t k = Trunc64(factor * 65536);
  TIELut3 lut;
  const int means[3] = {MeanBlue, MeanGreen, MeanRed};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      const int64_t m = means[c];
      lut.T[c][v] = uint8_t(std::clamp<int64_t>((v - m) * k / 65536 + m, 0, 255));
    }
  return lut;
}

void _IntensityRGBall(TIEBitmap* Bitmap, int Red, int Green, int Blue, int x1, int y1, int x2, int y2,
                      const TIEProgressEvent& OnProgress, TObject* Sender)
{
  IEMapRegion24(Bitmap, x1, y1, x2, y2, IEIntensityLut(Red, Green, Blue), OnProgress, Sender);
}

TIELut3 IEIntensityLut(int Red, int Green, int Blue)
{
  TIELut3 lut;
  const int64_t offsets[3] = {Blue, Green, Red};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      lut.T[c][v] = uint8_t(std::clamp<int64_t>(v + offsets[c], 0, 255));
  return lut;
}

void _Threshold(TIEBitmap* Bitmap, TRGB DownLimit, TRGB UpLimit, TRGB DownValue, TRGB UpValue, int x1, int y1,
                int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (DownLimit == TRGB{0, 0, 0} && UpLimit == TRGB{255, 255, 255}) return;
  const uint8_t down[3] = {DownLimit.b, DownLimit.g, DownLimit.r}, up[3] = {UpLimit.b, UpLimit.g, UpLimit.r};
  const uint8_t downV[3] = {DownValue.b, DownValue.g, DownValue.r},
                upV[3] = {UpValue.b, UpValue.g, UpValue.r};
  TIELut3 lut;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      int t = v <= down[c] ? downV[c] : v;
      lut.T[c][v] = uint8_t(t > up[c] ? upV[c] : t);
    }
  IEMapRegion24(Bitmap, x1, y1, x2, y2, lut, OnProgress, Sender);
}

void _Threshold2(TIEBitmap* Bitmap, int First, int Second, bool Red, bool Green, bool Blue, int x1, int y1,
                 int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  const double k1 = First == 0 ? 255 : 255.0 / First, k2 = Second == 0 ? 255 : 255.0 / Second;
  uint8_t t[256];
  for (int i = 0; i < 256; ++i) {
    t[i] = IESatByte((255 - i) / k1 + i, TRound::Trunc);
    if (t[i] > First) t[i] = IESatByte(t[i] / k2, TRound::Trunc);
  }
  TIELut3 lut;
  const bool use[3] = {Blue, Green, Red};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      lut.T[c][v] = use[c] ? t[v] : uint8_t(v);
  IEMapRegion24(Bitmap, x1, y1, x2, y2, lut, OnProgress, Sender);
}

namespace {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) &&     \
    !defined(__SANITIZE_THREAD__)
#define IE_TONE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define IE_TONE_CLONES
#endif

// Out[i] = A[i] + B[i] + C[i].
IE_TONE_CLONES void ColumnSums(const uint8_t* __restrict A, const uint8_t* __restrict B,
                               const uint8_t* __restrict C, uint16_t* __restrict Out, size_t N)
{
  for (size_t i = 0; i < N; ++i)
    Out[i] = uint16_t(A[i] + B[i] + C[i]);
}

// Out[k] = (S[k] + S[k + 3] + S[k + 6]) div 9 for sums of nine bytes (at most 2295): t x 7282 / 2^16
// is t / 9 plus less than 1/9 of a unit there, so its integer part is t div 9, and the 16-bit
// high multiply vectorizes where the division does not.
IE_TONE_CLONES void NinthsOfThree(const uint16_t* __restrict S, uint8_t* __restrict Out, size_t N)
{
  for (size_t k = 0; k < N; ++k) {
    const uint16_t t = uint16_t(S[k] + S[k + 3] + S[k + 6]);
    Out[k] = uint8_t((uint32_t(t) * 7282u) >> 16);
  }
}

// Out[i] = (R x Cr + G x Cg + B x Cb) div 100 for the B, G, R pixels of Px, weights of 0..100
// summing to at most 100 (so every value fits 16 bits and the result a byte): 41944 / 2^22 is
// 1/100 plus less than 1/200 of a unit over 25500 at most, so the high multiply gives the
// integer part.
IE_TONE_CLONES void GrayRow(const uint8_t* __restrict Px, uint8_t* __restrict Out, size_t N, uint16_t Cr,
                            uint16_t Cg, uint16_t Cb)
{
  for (size_t i = 0; i < N; ++i) {
    const uint16_t v = uint16_t(Px[3 * i + 2] * Cr + Px[3 * i + 1] * Cg + Px[3 * i] * Cb);
    Out[i] = uint8_t((uint32_t(v) * 41944u) >> 22);
  }
}
} // namespace

void _HistAutoEqualize(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                       TObject* Sender)
{
  if (!Region24(Bitmap, x1, y1, x2, y2)) return;
  // 1. The gray histogram without the last column and row; an image one pixel wide or high
  //    would count nothing that way (and turn black), so it counts all its pixels.
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // Only the gray levels are needed: four counter sets, one per pixel of four, so that counts of
  // one level in a row do not wait on each other.
  const bool thin = w < 2 || h < 2;
  const int cw = thin ? w : w - 1, ch = thin ? h : h - 1;
  const int cr = gRedToGrayCoef, cg = gGreenToGrayCoef, cb = gBlueToGrayCoef;
  uint32_t counts[4][256] = {};
  const bool fastGray = cr >= 0 && cg >= 0 && cb >= 0 && cr + cg + cb <= 100;
  std::vector<uint8_t> grays(static_cast<size_t>(std::max(cw, x2 - x1)));
  for (int y = 0; y < ch; ++y) {
    const auto* q = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    if (fastGray) {
      GrayRow(q, grays.data(), size_t(cw), uint16_t(cr), uint16_t(cg), uint16_t(cb));
      int x = 0;
      for (; x + 4 <= cw; x += 4)
        for (int k = 0; k < 4; ++k)
          ++counts[k][grays[size_t(x + k)]];
      for (; x < cw; ++x)
        ++counts[0][grays[size_t(x)]];
      continue;
    }
    int x = 0;
    for (; x + 4 <= cw; x += 4, q += 12)
      for (int k = 0; k < 4; ++k)
        ++counts[k][blimit((q[3 * k + 2] * cr + q[3 * k + 1] * cg + q[3 * k] * cb) / 100)];
    for (; x < cw; ++x, q += 3)
      ++counts[0][blimit((q[2] * cr + q[1] * cg + q[0] * cb) / 100)];
  }
  uint64_t gray[256];
  for (int v = 0; v < 256; ++v)
    gray[v] = uint64_t(counts[0][v]) + counts[1][v] + counts[2][v] + counts[3][v];
  // 2. Each input level's first and last output level.
  const double target = double(w) * h / 256;
  uint8_t left[256], right[256];
  double acc = 0;
  int level = 0;
  for (int k = 0; k < 256; ++k) {
    left[k] = uint8_t(std::min(level, 255));
    acc += double(gray[k]);
    while (acc > target) {
      acc -= target;
      ++level;
    }
    right[k] = uint8_t(std::min(level, 255));
  }
  // 3. and 4. Row by row, from the unchanged rows above, at and below (neighbours clamped to the
  //    image): the 3x3 neighbourhood means (sum div 9) of the row, then each pixel. A pixel whose
  //    level spreads over several output levels takes the first or the last by its
  //    neighbourhood, or the neighbourhood's mean when that sits inside the spread. The row
  //    above is kept as it was before it was written; the row below is not written yet.
  const int n = x2 - x1;
  const int xa = std::max(x1 - 1, 0), xb = std::min(x2 + 1, w); // the columns a mean reads
  const size_t span = 3 * size_t(xb - xa);
  std::vector<uint8_t> above(span), here(span);
  std::vector<uint16_t> column(span), ext(3 * size_t(n) + 6);
  std::vector<TRGB> mean(static_cast<size_t>(n));
  std::vector<uint8_t> meanGrays(static_cast<size_t>(n));
  auto rowAt = [&](int y) { return static_cast<const uint8_t*>(Bitmap->GetScanLine(y)) + 3 * size_t(xa); };
  std::memcpy(above.data(), rowAt(std::max(y1 - 1, 0)), span);
  for (int y = y1; y < y2; ++y) {
    std::memcpy(here.data(), rowAt(y), span);
    const uint8_t* below = y + 1 < h ? rowAt(y + 1) : here.data();
    const uint8_t* up = y > 0 ? above.data() : here.data();
    ColumnSums(up, here.data(), below, column.data(), span);
    // Pixel x's columns are x - 1, x and x + 1, clamped to the image: laid out with the clamped
    // ones repeated, a mean is the sum of three entries 3 apart, a loop the compiler vectorizes.
    const size_t first = 3 * size_t(std::max(x1 - 1, 0) - xa), last = 3 * size_t(std::min(x2, w - 1) - xa);
    for (int c = 0; c < 3; ++c) {
      ext[size_t(c)] = column[first + size_t(c)];
      ext[3 * size_t(n) + 3 + size_t(c)] = column[last + size_t(c)];
    }
    std::memcpy(&ext[3], &column[3 * size_t(x1 - xa)], 3 * size_t(n) * sizeof(uint16_t));
    NinthsOfThree(ext.data(), reinterpret_cast<uint8_t*>(mean.data()), 3 * size_t(n));
    // The gray levels of the row and of its means first, in a loop of their own that vectorizes
    // (for the usual weights); otherwise pixel by pixel, with the weights in locals, as the byte
    // stores could alias the globals, which would then be read again for every pixel.
    auto* p = static_cast<TRGB*>(Bitmap->GetScanLine(y)) + x1;
    if (fastGray) {
      GrayRow(reinterpret_cast<const uint8_t*>(p), grays.data(), size_t(n), uint16_t(cr), uint16_t(cg),
              uint16_t(cb));
      GrayRow(reinterpret_cast<const uint8_t*>(mean.data()), meanGrays.data(), size_t(n), uint16_t(cr),
              uint16_t(cg), uint16_t(cb));
    }
    for (int i = 0; i < n; ++i, ++p) {
      const TRGB& m = mean[size_t(i)];
      const int g = fastGray ? grays[size_t(i)] : blimit((p->r * cr + p->g * cg + p->b * cb) / 100);
      const uint8_t* table = left;
      if (left[g] != right[g]) {
        const int s = fastGray ? meanGrays[size_t(i)] : (m.r * cr + m.g * cg + m.b * cb) / 100;
        if (s > right[g]) {
          table = right;
        } else if (s >= left[g]) {
          *p = m;
          continue;
        }
      }
      *p = TRGB{table[p->b], table[p->g], table[p->r]};
    }
    above.swap(here);
    IERowProgress(OnProgress, Sender, y - y1 + 1, y2 - y1);
  }
}

void _HistEqualize(TIEBitmap* Bitmap, TRGB LowColor, TRGB HighColor, int x1, int y1, int x2, int y2,
                   const TIEProgressEvent& OnProgress, TObject* Sender)
{
  HighColor = TRGB{std::max<uint8_t>(HighColor.b, 1), std::max<uint8_t>(HighColor.g, 1),
                   std::max<uint8_t>(HighColor.r, 1)};
  if (LowColor == HighColor) return;
  const int low[3] = {LowColor.b, LowColor.g, LowColor.r}, high[3] = {HighColor.b, HighColor.g, HighColor.r};
  TIELut3 lut;
  for (int c = 0; c < 3; ++c) {
    const double width = 255 - low[c] == 0 ? 1 : 255 - low[c];
    uint8_t a[256];
    for (int v = 0; v < 256; ++v)
      a[v] = IESatByte((v - low[c]) / width * 255, TRound::HalfEven);
    for (int v = 0; v < 256; ++v)
      lut.T[c][v] = IESatByte(double(a[v]) / high[c] * 255, TRound::HalfEven);
  }
  IEMapRegion24(Bitmap, x1, y1, x2, y2, lut, OnProgress, Sender);
}

void _Merge(TIEBitmap* Bitmap, TIEBitmap* Source, int Percent, int x1, int y1, int x2, int y2,
            const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Source || Source->IsEmpty() || !Region24(Bitmap, x1, y1, x2, y2)) return;
  TIEBitmap source24;
  if (Source->GetPixelFormat() != ie24RGB) {
    source24.Assign(Source);
    source24.SetPixelFormat(ie24RGB);
    Source = &source24;
  }
  TIEBitmap stretched(x2 - x1, y2 - y1, ie24RGB);
  _IEBmpStretchEx(Source, &stretched, nullptr, nullptr);
  const double own = Percent / 100.0, other = (100.0 - Percent) / 100.0;
  const int rows = y2 - y1;
  IEParallelRows(
      IEParallelBands(rows, 9 * int64_t(x2 - x1), Bitmap, &stretched), rows,
      [&](int y) {
        const auto* s = static_cast<const uint8_t*>(stretched.GetScanLine(y));
        auto* p = static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y)) + 3 * size_t(x1);
        for (int i = 0; i < 3 * (x2 - x1); ++i)
          p[i] = IESatByte(p[i] * own + s[i] * other, TRound::HalfEven);
      },
      [&](int i) { IERowProgress(OnProgress, Sender, i + 1, rows); });
}

void _CastColorRange(TIEBitmap* Bitmap, TRGB BeginColor, TRGB EndColor, TRGB CastColor, int x1, int y1,
                     int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Region24(Bitmap, x1, y1, x2, y2)) return;
  ForEachPixel(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB& c) {
    if (c.r >= BeginColor.r && c.r <= EndColor.r && c.g >= BeginColor.g && c.g <= EndColor.g &&
        c.b >= BeginColor.b && c.b <= EndColor.b)
      c = CastColor;
  });
}

void _Fill(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, TRGB Color, const TIEProgressEvent& OnProgress,
           TObject* Sender)
{
  if (!Bitmap || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  if (Bitmap->GetPixelFormat() == ie24RGB) {
    ForEachPixel(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB& c) { c = Color; });
  } else if (Bitmap->GetPixelFormat() == ie1g) {
    for (int y = y1; y < y2; ++y) {
      auto* r = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
      for (int x = x1; x < x2; ++x)
        _SetPixelbw(r, x, Color.r != 0);
    }
  }
}

void _IEGammaCorrect(TIEBitmap* Bitmap, TIEChannels Channels, const TIEProgressEvent& OnProgress,
                     TObject* Sender, double Gamma)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB) return;
  IEMapImage24(Bitmap, IEGammaLut(Gamma, Channels), OnProgress, Sender);
}

TIELut3 IEGammaLut(double Gamma, TIEChannels Channels)
{
  uint8_t t[256];
  for (int i = 0; i < 256; ++i)
    t[i] = IESatByte(double(IEPower(i / 255.0L, 1.0L / Gamma)) * 255, TRound::HalfEven);
  TIELut3 lut;
  const bool use[3] = {Channels.Contains(iecBlue), Channels.Contains(iecGreen), Channels.Contains(iecRed)};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      lut.T[c][v] = use[c] ? t[v] : uint8_t(v);
  return lut;
}

void _SetTransparentColors(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, TRGB MinColor, TRGB MaxColor,
                           int Alpha, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->IsEmpty()) return;
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  const TIEPixelFormat f = Bitmap->GetPixelFormat();
  const uint8_t value = blimit(Alpha);
  if ((f == ie24RGB || f == ie1g) && IEClipRegion(Bitmap, x1, y1, x2, y2)) {
    const bool bit = MinColor.r != 0;
    for (int y = y1; y < y2; ++y) {
      const auto* r = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
      auto* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
      for (int x = x1; x < x2; ++x) {
        bool hit;
        if (f == ie1g) {
          hit = IEBitOf(r, x) == bit;
        } else {
          const uint8_t* p = r + 3 * size_t(x);
          hit = p[2] >= MinColor.r && p[2] <= MaxColor.r && p[1] >= MinColor.g && p[1] <= MaxColor.g &&
                p[0] >= MinColor.b && p[0] <= MaxColor.b;
        }
        if (hit) a[x] = value;
      }
      IERowProgress(OnProgress, Sender, y - y1 + 1, y2 - y1);
    }
  }
  alpha->SyncFull();
}

void _IERemoveRedEyes(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                      TObject* Sender)
{
  if (!Region24(Bitmap, x1, y1, x2, y2)) return;
  ForEachPixel(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [](TRGB& c) {
    const double sum = std::max(c.g + c.b, 1);
    const double k = std::clamp(c.g <= 1 ? std::sqrt(double(c.b)) : std::sqrt(double(c.b) / c.g), 0.5, 1.5);
    const double ratio = c.r / sum * k;
    if (ratio <= 0.7) return;
    const double l = std::max(1.775 - (ratio * 0.75 + 0.25), 0.0), m = l * l;
    c = TRGB{IESatByte(c.b * (1 - (1 - m) / 2), TRound::HalfEven),
             IESatByte(c.g * (1 - (1 - m) / 4), TRound::HalfEven), IESatByte(c.r * m, TRound::HalfEven)};
  });
}

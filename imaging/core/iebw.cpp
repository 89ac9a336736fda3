// Black-and-white kernels and bit helpers. Every kernel reads and writes rows through
// GetScanLine with the bitmap's data access narrowed to what it needs, so file-located images
// are converted one row at a time.
#include "imaging/core/iebw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieconvrows.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/iepixelrows.h"
#include "imaging/core/ieprocbase.h"
#include "imaging/core/iequantizer.h"
#include "imaging/core/iergbplanes.h"
#include "platform/rtl/sysutils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const uint8_t iebitmask1[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

const int32_t BWORDERPATTERN[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

namespace {

// Narrows a bitmap's data access for a kernel and puts it back afterwards.
class TAccess
{
public:
  TAccess(TIEBitmap* b, TIEDataAccess a) : FBitmap(b), FSaved(b->DataAccess()) { b->SetDataAccess(a); }
  ~TAccess() { FBitmap->SetDataAccess(FSaved); }
  TAccess(const TAccess&) = delete;
  TAccess& operator=(const TAccess&) = delete;

private:
  TIEBitmap* FBitmap;
  TIEDataAccess FSaved;
};

void Report(TProgressRec& p, int done)
{
  if (p.fOnProgress) p.fOnProgress(p.Sender, Trunc(done * p.per1));
}

#ifdef IE_RGB_PLANES_VBMI
// 64 levels a step: the bytes of each group of 8 reversed, so the compare's mask bits come out
// with the group's first pixel in the high bit of its byte.
IE_VBMI_TARGET int PackThreshold64(const uint8_t* Gray, int Count, int Threshold, uint8_t* Bits)
{
  constexpr long long kLow = 0x0001020304050607, kHigh = 0x08090A0B0C0D0E0F; // byte indexes, reversed
  const __m512i reverse = _mm512_set_epi64(kHigh, kLow, kHigh, kLow, kHigh, kLow, kHigh, kLow);
  const __m512i t = _mm512_set1_epi8(static_cast<char>(Threshold));
  int x = 0;
  for (; x + 64 <= Count; x += 64) {
    const uint64_t m = _mm512_cmpge_epu8_mask(_mm512_shuffle_epi8(_mm512_loadu_si512(Gray + x), reverse), t);
    std::memcpy(Bits + (x >> 3), &m, sizeof m);
  }
  return x;
}
#endif

// Bits of Count gray levels, set where the level is Threshold or more, eight to a byte from the
// high bit; the bits of the last byte past Count are 0.
void PackThreshold(const uint8_t* Gray, int Count, int Threshold, uint8_t* Bits)
{
  int x = 0;
#ifdef IE_RGB_PLANES_VBMI
  if (Threshold >= 0 && Threshold <= 255 && IEHaveVBMI()) x = PackThreshold64(Gray, Count, Threshold, Bits);
#endif
#if defined(__SSE2__)
  if (Threshold > 0 && Threshold <= 255) {
    // A byte's bits in the order movemask gives them (pixel 0 lowest) turned to pixel 0 highest.
    const auto& kReverse = kIEReversedBits;
    const __m128i t = _mm_set1_epi8(static_cast<char>(Threshold));
    for (; x + 16 <= Count; x += 16) {
      const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Gray + x));
      const int m = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(g, t), g)); // g >= t
      Bits[x >> 3] = kReverse[static_cast<size_t>(m & 0xFF)];
      Bits[(x >> 3) + 1] = kReverse[static_cast<size_t>(m >> 8)];
    }
  }
#endif
  for (; x < Count; x += 8) {
    uint8_t bits = 0;
    for (int k = 0; k < 8 && x + k < Count; ++k)
      bits |= static_cast<uint8_t>((Gray[x + k] >= Threshold) << (7 - k));
    Bits[x >> 3] = bits;
  }
}

// The palette of an image as a 256-entry table (black past its length).
std::vector<TRGB> PaletteOf(TIEBitmap* b)
{
  std::vector<TRGB> pal(256, TRGB{0, 0, 0});
  int n = std::min(b->GetPaletteLen(), 256);
  for (int i = 0; i < n; ++i)
    pal[static_cast<size_t>(i)] = b->GetPalette(i);
  return pal;
}

} // namespace

void _CopyBits(uint8_t* Dest, const uint8_t* Source, int DestBitOffset, int SourceBitOffset, int BitCount,
               int SourceBytes)
{
  if (BitCount < 1 || DestBitOffset < 0 || SourceBitOffset < 0) return;
  const uint8_t* src = Source + (SourceBitOffset >> 3);
  int64_t avail = static_cast<int64_t>(SourceBytes) - (SourceBitOffset >> 3);
  int sh = SourceBitOffset & 7;
  uint8_t* dst = Dest + (DestBitOffset >> 3);
  int dsh = DestBitOffset & 7;
  if (sh == 0 && dsh == 0 && (BitCount & 7) == 0 && avail >= BitCount / 8) {
    std::memcpy(dst, src, static_cast<size_t>(BitCount / 8));
    return;
  }
  auto at = [&](int64_t i) -> uint32_t { return i < avail ? src[i] : 0; };
  // Source bits k..k+7 (k counted from the run's first bit) as one byte.
  auto srcByte = [&](int64_t k) -> uint8_t {
    int64_t bit = k + sh;
    int64_t i = bit >> 3;
    int s = static_cast<int>(bit & 7);
    return static_cast<uint8_t>(((at(i) << 8 | at(i + 1)) >> (8 - s)) & 0xFF);
  };
  // Destination bytes: each gets up to eight run bits, merged under a mask.
  int64_t k = 0; // run bits written
  int64_t di = 0;
  while (k < BitCount) {
    int first = di == 0 ? dsh : 0;                                        // first bit in this byte
    int n = static_cast<int>(std::min<int64_t>(8 - first, BitCount - k)); // bits in this byte
    uint8_t bits = static_cast<uint8_t>(srcByte(k) >> first);
    uint8_t mask = static_cast<uint8_t>((0xFF >> first) & (0xFF << (8 - first - n)));
    dst[di] = static_cast<uint8_t>((dst[di] & ~mask) | (bits & mask));
    k += n;
    ++di;
  }
}

void _ConvRow1To24(const uint8_t* Source, uint8_t* Dest, int Width)
{
  int whole = Width >> 3;
  for (int i = 0; i < whole; ++i, Dest += 24)
    std::memcpy(Dest, C1TO24[Source[i]], 24);
  int rest = Width & 7;
  if (rest) std::memcpy(Dest, C1TO24[Source[whole]], static_cast<size_t>(rest) * 3);
}

void _Conv1to24(TBitmap* Source, TBitmap* Dest, TProgressRec& Progress)
{
  int w = Source->Width(), h = Source->Height();
  Dest->SetSize(1, 1);
  Dest->SetPixelFormat(pf24bit);
  Dest->SetSize(w, h);
  if (Source->PixelFormat() != pf1bit) return;
  Progress.per1 = 100.0 / (h + 0.5);
  for (int y = 0; y < h; ++y) {
    _ConvRow1To24(static_cast<const uint8_t*>(Source->ScanLine(y)), static_cast<uint8_t*>(Dest->ScanLine(y)),
                  w);
    Report(Progress, y + 1);
  }
}

void _Conv1to24Ex(TIEBitmap* Source, TIEBitmap* Dest, TProgressRec& Progress)
{
  if (Source->GetPixelFormat() != ie1g || Source == Dest) return;
  int w = Source->GetWidth(), h = Source->GetHeight();
  Dest->Allocate(w, h, ie24RGB);
  TAccess as(Source, iedRead), ad(Dest, iedWrite);
  int used = w * 3, len = Dest->GetRowLen();
  Progress.per1 = 100.0 / (h + 0.5);
  for (int y = 0; y < h; ++y) {
    auto* d = static_cast<uint8_t*>(Dest->GetScanLine(y));
    _ConvRow1To24(static_cast<const uint8_t*>(Source->GetScanLine(y)), d, w);
    std::memset(d + used, 0, static_cast<size_t>(len - used));
    Report(Progress, y + 1);
  }
  Source->FreeAllMaps();
  Dest->FreeAllMaps();
}

void _ConvertToBWOrdered(TIEBitmap* Bitmap, TProgressRec& Progress)
{
  if (Bitmap->GetPixelFormat() != ie24RGB) return;
  int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  TIEBitmap tmp;
  tmp.Allocate(w, h, ie1g);
  {
    TAccess as(Bitmap, iedRead), ad(&tmp, iedWrite);
    const int cr = gRedToGrayCoef, cg = gGreenToGrayCoef, cb = gBlueToGrayCoef;
    Progress.per1 = 100.0 / (h + 0.5);
    int len = tmp.GetRowLen();
    for (int y = 0; y < h; ++y) {
      const auto* s = static_cast<const TRGB*>(Bitmap->GetScanLine(y));
      auto* d = static_cast<uint8_t*>(tmp.GetScanLine(y));
      std::memset(d, 0, static_cast<size_t>(len));
      for (int x = 0; x < w; ++x) {
        TRGB c = s[x];
        int t = (c.r > 250 && c.g > 250 && c.b > 250) ? 64 : ((c.r * cr + c.g * cg + c.b * cb) / 100) >> 2;
        if (t > BWORDERPATTERN[x & 7][y & 7]) d[x >> 3] |= iebitmask1[x & 7];
      }
      Report(Progress, y + 1);
    }
    Bitmap->FreeAllMaps();
    tmp.FreeAllMaps();
  }
  Bitmap->AssignImage(&tmp);
}

void _ConvertToBWThreshold(TIEBitmap* Bitmap, int Threshold, TProgressRec& Progress)
{
  if (Bitmap->GetPixelFormat() != ie24RGB) return;
  TIEBitmap tmp;
  tmp.Allocate(Bitmap->GetWidth(), Bitmap->GetHeight(), ie1g);
  _ConvertToBWThresholdEx(Bitmap, &tmp, Threshold, Progress);
  Bitmap->AssignImage(&tmp);
}

// The maximum-entropy threshold of the gray histogram; -2 when no level scores above 0.
static int EntropyThreshold(TIEBitmap* Source)
{
  int32_t counts[256];
  _GetGrayHistogram(Source, counts);
  double total = static_cast<double>(Source->GetWidth()) * Source->GetHeight();
  if (total <= 0) return -2;
  double p[256], ht = 0;
  for (int i = 0; i < 256; ++i) {
    p[i] = counts[i] / total;
    if (p[i] > 0) ht -= p[i] * std::log(p[i]);
  }
  double P = 0, hb = 0, phi = 0, best = 0;
  int threshold = -2;
  for (int t = 1; t <= 255; ++t) {
    P += p[t - 1];
    if (p[t - 1] > 0) hb -= p[t - 1] * std::log(p[t - 1]);
    if (P > 0 && P < 1) phi = std::log(P - P * P) + hb / P + (ht - hb) / (1 - P);
    if (phi > best) {
      best = phi;
      threshold = t;
    }
  }
  return threshold;
}

namespace {

// ie24RGB to ie1g at the gray of the image's mean colour, reading the image once, in two passes
// of one job: the first takes each row's channel sums (the row means _GetMediaContrastRGB adds)
// and keeps its gray levels; the second packs the kept levels, with progress on this thread row
// by row. Each thread packs the levels it wrote, the last first, while they are in its caches.
// The levels are kept bottom-up like the rows of an in-memory image and both passes walk each
// piece from its last row to its first, so every stream (pixels, levels, bits) rises through
// memory, which the prefetchers follow. One loop on this thread with a progress handler packs
// top-down, as it always did.
void ThresholdAtTheMean24(TIEBitmap* Source, TIEBitmap* Dest, TProgressRec& Progress)
{
  const int w = Source->GetWidth(), h = Source->GetHeight();
  if (w <= 0 || h <= 0) return;
  TAccess as(Source, iedRead), ad(Dest, iedWrite);
  std::vector<std::array<int64_t, 3>> means(static_cast<size_t>(h));
  const int len = Dest->GetRowLen();
  int threshold = 0;
  TIEBytePlane gray(w, h, 1, TIEBytePlane::Uncleared);
  auto level = [&](int y) { return gray.Row(h - 1 - y); };
  const bool fused = IEHaveVBMI() && gRedToGrayCoef == 21 && gGreenToGrayCoef == 71 && gBlueToGrayCoef == 8;
  IEParallelTwoPasses(
      h, IERowsShareable(Source, Dest) ? IEParallelBands(h, int64_t(Source->GetRowLen()) + 2 * w + len) : 1,
      IERowsBottomUp(Source), bool(Progress.fOnProgress),
      [&](int y) {
        const auto* s = static_cast<const uint8_t*>(Source->GetScanLine(y));
        int64_t bgr[3] = {0, 0, 0};
        if (fused) {
          IERGBToGrayRowSumsVBMI(s, level(y), w, bgr);
        } else {
          const std::array<int64_t, 3> sums = IESumRow24(s, w);
          std::copy(sums.begin(), sums.end(), bgr);
          IERGBToGrayRow(s, level(y), w, gRedToGrayCoef, gGreenToGrayCoef, gBlueToGrayCoef);
        }
        means[static_cast<size_t>(y)] = {bgr[2] / w, bgr[1] / w, bgr[0] / w};
      },
      [&] {
        int32_t r, g, b;
        IEMeanOfRowMeans(means, r, g, b);
        threshold = (r * gRedToGrayCoef + g * gGreenToGrayCoef + b * gBlueToGrayCoef) / 100;
      },
      [&](int y) {
        auto* d = static_cast<uint8_t*>(Dest->GetScanLine(y));
        std::memset(d, 0, static_cast<size_t>(len));
        PackThreshold(level(y), w, threshold, d);
      },
      [&](int y) { Report(Progress, y + 1); });
  Source->FreeAllMaps();
  Dest->FreeAllMaps();
}

} // namespace

void _ConvertToBWThresholdEx(TIEBitmap* Source, TIEBitmap* Dest, int Threshold, TProgressRec& Progress)
{
  TIEPixelFormat f = Source->GetPixelFormat();
  if (f == ie1g) {
    Dest->AssignImage(Source);
    return;
  }
  int w = Source->GetWidth(), h = Source->GetHeight();
  TIERowToRGB read = IERowToRGBFunc(f);
  // A target of another format or size would be written out of its rows.
  if (!read || Source == Dest || Dest->GetPixelFormat() != ie1g || Dest->GetWidth() != w ||
      Dest->GetHeight() != h)
    return;
  Progress.per1 = 100.0 / (h + 0.5);
  if (Threshold == -1 && f == ie24RGB) {
    ThresholdAtTheMean24(Source, Dest, Progress);
    return;
  }
  if (Threshold == -2) {
    Threshold = EntropyThreshold(Source);
  } else if (Threshold == -1) {
    int32_t r, g, b;
    _GetMediaContrastRGB(Source, r, g, b);
    Threshold = (r * gRedToGrayCoef + g * gGreenToGrayCoef + b * gBlueToGrayCoef) / 100;
  }
  std::vector<TRGB> pal = PaletteOf(Source);
  TAccess as(Source, iedRead), ad(Dest, iedWrite);
  const int len = Dest->GetRowLen();
  // Rows are independent once the threshold is known: bands of them over the threads, each
  // with its own row buffers; progress on this thread, row by row.
  IEParallelBandsRun(
      h, IEParallelBands(h, int64_t(Source->GetRowLen()) + len, Source, Dest),
      [&](int first, int last, TIEBandRows& done) {
        std::vector<TRGB> rgb(static_cast<size_t>(w));
        std::vector<uint8_t> gray(static_cast<size_t>(w) + 16, 0);
        for (int y = first; y < last; ++y) {
          const auto* s = static_cast<const uint8_t*>(Source->GetScanLine(y));
          if (f == ie24RGB) {
            // The same gray straight from the pixel bytes, by the vector kernel of the
            // conversion to ie8g.
            IERGBToGrayRow(s, gray.data(), w, gRedToGrayCoef, gGreenToGrayCoef, gBlueToGrayCoef);
          } else {
            read(s, rgb.data(), w, pal.data());
            IERGBRowToGray(rgb.data(), gray.data(), w);
          }
          auto* d = static_cast<uint8_t*>(Dest->GetScanLine(y));
          std::memset(d, 0, static_cast<size_t>(len));
          PackThreshold(gray.data(), w, Threshold, d);
          if (!done.Done()) return;
        }
      },
      [&](int y) { Report(Progress, y + 1); });
  Source->FreeAllMaps();
  Dest->FreeAllMaps();
}

void _GetGrayHistogram(TIEBitmap* Bitmap, int32_t* Counts)
{
  std::memset(Counts, 0, 256 * sizeof(int32_t));
  TIEPixelFormat f = Bitmap->GetPixelFormat();
  TIERowToRGB read = IERowToRGBFunc(f);
  if (!read) return;
  int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  std::vector<TRGB> pal = PaletteOf(Bitmap);
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  std::vector<uint8_t> gray(static_cast<size_t>(w));
  TAccess a(Bitmap, iedRead);
  for (int y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    if (f == ie1g) {
      for (int x = 0; x < w; ++x)
        ++Counts[(s[x >> 3] >> (7 - (x & 7))) & 1];
      continue;
    }
    // Gray formats count their own level; colour formats the gray of their colour.
    read(s, rgb.data(), w, pal.data());
    if (f == ie8g || f == ie16g || f == ie32f) {
      for (int x = 0; x < w; ++x)
        ++Counts[rgb[static_cast<size_t>(x)].r];
    } else {
      IERGBRowToGray(rgb.data(), gray.data(), w);
      for (int x = 0; x < w; ++x)
        ++Counts[gray[static_cast<size_t>(x)]];
    }
  }
  Bitmap->FreeAllMaps();
}

void _ConvertToEx(TIEBitmap* Bitmap, int NumColors, TRGB* Palette, const TIEProgressEvent& OnProgress,
                  TObject* Sender)
{
  if (Bitmap->GetPixelFormat() != ie24RGB || NumColors < 1) return;
  std::unique_ptr<TRGB[]> own;
  if (!Palette) {
    own = std::make_unique<TRGB[]>(static_cast<size_t>(NumColors));
    Palette = own.get();
  }
  TIEQuantizer q(Bitmap, Palette, 0x7FFFFFF, NumColors, -1, 0);
  int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  double per = 100.0 / (h + 0.5);
  TAccess a(Bitmap, iedRead | iedWrite);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      int i = q.GetRGBIndex(row[x]);
      if (i >= 0 && i < NumColors) row[x] = Palette[i];
    }
    if (OnProgress) OnProgress(Sender, Trunc((y + 1) * per));
  }
  Bitmap->FreeAllMaps();
}

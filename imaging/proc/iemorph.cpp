// The colour morphology is separable: the first extreme in raster order of a square window is
// the first extreme, in row order, among the first extremes of its rows. Each row's sliding
// first extreme (value and column) comes from one pass along the row; the window then takes the
// first row whose extreme beats all before it. Windows clamp to the region, and clamping keeps
// the scan order monotone, so repeated edge positions never change which pixel wins.
//
// The binary morphology counts set pixels through a summed-area table: any window size costs
// the same per pixel.
#include "imaging/proc/iemorph.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieprockit.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) &&     \
    !defined(__SANITIZE_THREAD__)
#define IE_MORPH_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define IE_MORPH_CLONES
#endif

namespace {

// One pass over the rows First .. Last - 1 of the region (Row(y) gives region row y, 3 bytes a
// pixel, w pixels; Src(y, First, Last) the row as the band must read it). The rows a window needs
// are kept, with their gray levels' first extremes, in a ring of 2R + 1 rows, so each output row
// can go straight back into the image: the rows after it are still unchanged when it is
// written, and those before it are already in the ring.
template <bool Max, class SrcAt, class RowAt>
void MorphPass(int w, int h, int R, SrcAt Src, RowAt Row, int First, int Last, TIEBandRows& Done)
{
  const int ring = int(std::min<int64_t>(2 * int64_t(R) + 1, h));
  std::vector<uint8_t> rgb(size_t(ring) * w * 3), best(size_t(ring) * w), gray(static_cast<size_t>(w)),
      out(size_t(w) * 3);
  std::vector<int32_t> at(size_t(ring) * w);
  int loaded = std::max(First - R, 0);
  auto load = [&](int y) {
    const size_t slot = size_t(y % ring);
    uint8_t* c = &rgb[slot * w * 3];
    std::memcpy(c, Src(y, First, Last), size_t(w) * 3);
    for (int x = 0; x < w; ++x)
      gray[x] = uint8_t(_RGBToGray(TRGB{c[3 * x], c[3 * x + 1], c[3 * x + 2]}));
    uint8_t* b = &best[slot * w];
    int32_t* a = &at[slot * w];
    for (int x = 0; x < w; ++x) {
      const int xa = std::max(0, x - R), xb = int(std::min<int64_t>(w - 1, int64_t(x) + R));
      int bx = xa;
      uint8_t bv = gray[xa];
      for (int xx = xa + 1; xx <= xb; ++xx)
        if (Max ? gray[xx] > bv : gray[xx] < bv) {
          bv = gray[xx];
          bx = xx;
        }
      b[x] = bv;
      a[x] = bx;
    }
  };
  std::vector<const uint8_t*> bestRows(static_cast<size_t>(ring)), rgbRows(static_cast<size_t>(ring));
  std::vector<const int32_t*> atRows(static_cast<size_t>(ring));
  for (int y = First; y < Last; ++y) {
    const int ya = std::max(0, y - R), yb = int(std::min<int64_t>(h - 1, int64_t(y) + R));
    while (loaded <= yb)
      load(loaded++);
    const int rows = yb - ya + 1;
    for (int i = 0; i < rows; ++i) {
      const size_t slot = size_t((ya + i) % ring);
      bestRows[i] = &best[slot * w];
      atRows[i] = &at[slot * w];
      rgbRows[i] = &rgb[slot * w * 3];
    }
    const uint8_t* own = &rgb[size_t(y % ring) * w * 3];
    for (int x = 0; x < w; ++x) {
      int bv = Max ? 0 : 255, bi = -1;
      for (int i = 0; i < rows; ++i) {
        const int v = bestRows[i][x];
        if (Max ? v > bv : v < bv) {
          bv = v;
          bi = i;
        }
      }
      const uint8_t* from = bi < 0 ? own + size_t(x) * 3 : rgbRows[bi] + size_t(atRows[bi][x]) * 3;
      std::memcpy(&out[size_t(x) * 3], from, 3);
    }
    std::memcpy(Row(y), out.data(), out.size());
    if (!Done.Done()) return;
  }
}

// The same pass with each pixel's gray level and place folded into one 64-bit key: gray in bits
// 55-62, then the row and the column, 27 bits each, so raster order is key order. The first
// darkest pixel of a window is then simply its smallest key, and the first brightest the largest
// once the place bits are inverted: plain minima and maxima over rows and columns, which the
// compiler vectorizes, with no choice to mispredict. A window whose extreme is the starting
// value of a strict search (all 255 for the darkest, all 0 for the brightest) keeps its own
// pixel, as the search does. Rows are taken 2R + 1 at a time from a ring as above.
constexpr int kPlaceBits = 27;
constexpr uint64_t kPlaceMask = (uint64_t(1) << (2 * kPlaceBits)) - 1;

// The window's extreme key along a row (Padded holds R sentinel keys on each side of the row's W
// keys), and the running extreme of rows; one of each per direction, so each gets its clones.
#define IE_MORPH_KERNELS(Name, Pick)                                                                         \
  IE_MORPH_CLONES void Horizontal##Name(const uint64_t* __restrict Padded, uint64_t* __restrict Out, int W,  \
                                        int R)                                                               \
  {                                                                                                          \
    if (R == 1) {                                                                                            \
      for (int x = 0; x < W; ++x)                                                                            \
        Out[x] = Pick(Pick(Padded[x], Padded[x + 1]), Padded[x + 2]);                                        \
      return;                                                                                                \
    }                                                                                                        \
    for (int x = 0; x < W; ++x) {                                                                            \
      uint64_t v = Padded[x];                                                                                \
      for (int k = 1; k <= 2 * R; ++k)                                                                       \
        v = Pick(v, Padded[x + k]);                                                                          \
      Out[x] = v;                                                                                            \
    }                                                                                                        \
  }                                                                                                          \
  IE_MORPH_CLONES void Fold##Name(uint64_t* __restrict Acc, const uint64_t* __restrict Row, int W)           \
  {                                                                                                          \
    for (int x = 0; x < W; ++x)                                                                              \
      Acc[x] = Pick(Acc[x], Row[x]);                                                                         \
  }
inline uint64_t KeyMin(uint64_t a, uint64_t b)
{
  return a < b ? a : b;
}
inline uint64_t KeyMax(uint64_t a, uint64_t b)
{
  return a > b ? a : b;
}
IE_MORPH_KERNELS(Min, KeyMin)
IE_MORPH_KERNELS(Max, KeyMax)
#undef IE_MORPH_KERNELS

template <bool Max, class SrcAt, class RowAt>
void MorphPassKeys(int w, int h, int R, SrcAt Src, RowAt Row, int First, int Last, TIEBandRows& Done)
{
  const int ring = int(std::min<int64_t>(2 * int64_t(R) + 1, h));
  const int hr = int(std::min<int64_t>(R, w)); // a wider window sees no more of the row
  std::vector<uint8_t> rgb(size_t(ring) * w * 3), out(size_t(w) * 3);
  std::vector<uint64_t> keys(size_t(ring) * w), padded(size_t(w) + 2 * size_t(hr)),
      acc(static_cast<size_t>(w));
  const uint64_t sentinel = Max ? 0 : ~uint64_t(0);
  std::fill(padded.begin(), padded.end(), sentinel);
  const int cr = gRedToGrayCoef, cg = gGreenToGrayCoef, cb = gBlueToGrayCoef;
  int loaded = std::max(First - R, 0);
  auto load = [&](int y) {
    const size_t slot = size_t(y % ring);
    uint8_t* c = &rgb[slot * w * 3];
    std::memcpy(c, Src(y, First, Last), size_t(w) * 3);
    uint64_t* k = padded.data() + hr;
    const uint64_t rowPlace = uint64_t(y) << kPlaceBits;
    for (int x = 0; x < w; ++x) {
      const uint64_t gray = uint64_t((c[3 * x + 2] * cr + c[3 * x + 1] * cg + c[3 * x] * cb) / 100);
      const uint64_t place = rowPlace | uint64_t(x);
      k[x] = gray << (2 * kPlaceBits) | (Max ? ~place & kPlaceMask : place);
    }
    (Max ? HorizontalMax : HorizontalMin)(padded.data(), &keys[slot * w], w, hr);
  };
  const uint64_t none = Max ? 0 : 255;
  for (int y = First; y < Last; ++y) {
    const int ya = std::max(0, y - R), yb = int(std::min<int64_t>(h - 1, int64_t(y) + R));
    while (loaded <= yb)
      load(loaded++);
    std::memcpy(acc.data(), &keys[size_t(ya % ring) * w], size_t(w) * 8);
    for (int yy = ya + 1; yy <= yb; ++yy)
      (Max ? FoldMax : FoldMin)(acc.data(), &keys[size_t(yy % ring) * w], w);
    const uint8_t* own = &rgb[size_t(y % ring) * w * 3];
    for (int x = 0; x < w; ++x) {
      const uint64_t key = acc[size_t(x)];
      const uint8_t* from = own + size_t(x) * 3;
      if ((key >> (2 * kPlaceBits)) != none) {
        const uint64_t place = Max ? ~key & kPlaceMask : key & kPlaceMask;
        const int sy = int(place >> kPlaceBits), sx = int(place & ((uint64_t(1) << kPlaceBits) - 1));
        from = &rgb[size_t(sy % ring) * w * 3 + size_t(sx) * 3];
      }
      std::memcpy(&out[size_t(x) * 3], from, 3);
    }
    std::memcpy(Row(y), out.data(), out.size());
    if (!Done.Done()) return;
  }
}

} // namespace

void _MorphFilter(TIEBitmap* Bitmap, int Radius, int Operation, int x1, int y1, int x2, int y2,
                  const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap) || Operation < 0 || Operation > 3 || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  const int w = x2 - x1, h = y2 - y1, R = std::max(Radius, 0);
  // Maximum, minimum, opening, closing: true for a maximum pass.
  static const bool kPasses[4][2] = {{true, true}, {false, false}, {false, true}, {true, false}};
  const int passes = Operation < 2 ? 1 : 2;
  const double g = 100.0 / (h - 0.5) / passes;
  auto row = [&](int y) { return static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y)) + size_t(x1) * 3; };
  // Bands of rows over the threads, each with its own ring, reading the rows near its edges as
  // they were; a band is kept at four windows at least, so those copies stay small.
  const int64_t window = 2 * int64_t(R) + 1;
  const int bands = int(std::max<int64_t>(
      1, std::min<int64_t>(IEParallelBands(h, int64_t(w) * (14 + 2 * std::min<int64_t>(window, 64)), Bitmap),
                           h / (4 * window))));
  for (int pass = 0; pass < passes; ++pass) {
    const TIEBandEdgeRows edges(Bitmap, y1, h, bands, int(std::min<int64_t>(R, h)));
    auto src = [&](int y, int First, int Last) {
      return edges.Row(y1 + y, y1 + First, y1 + Last) + size_t(x1) * 3;
    };
    // The keys hold places of up to 27 bits; larger regions take the search.
    const bool keyed = w < (1 << kPlaceBits) && h < (1 << kPlaceBits);
    const bool max = kPasses[Operation][pass];
    IEParallelBandsRun(
        h, bands,
        [&](int first, int last, TIEBandRows& done) {
          if (max)
            keyed ? MorphPassKeys<true>(w, h, R, src, row, first, last, done)
                  : MorphPass<true>(w, h, R, src, row, first, last, done);
          else
            keyed ? MorphPassKeys<false>(w, h, R, src, row, first, last, done)
                  : MorphPass<false>(w, h, R, src, row, first, last, done);
        },
        [&](int y) {
          if (OnProgress) OnProgress(Sender, std::min(100, int((pass * h + y + 1) * g)));
        });
  }
}

void IEmorph1bit(TIEBitmap* Bitmap, int Iterations, int Operation, int WindowSize, bool Invert,
                 const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie1g || Bitmap->IsEmpty() || Operation < 1 || Operation > 4)
    return;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  const int r = std::max(WindowSize / 2, 0);
  const int64_t full = int64_t(WindowSize) * WindowSize;
  if (Invert) _Negative1BitEx(Bitmap);
  std::vector<uint8_t> src(size_t(W) * H), res;
  for (int y = 0; y < H; ++y) {
    const auto* row = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      const bool edge = x <= r || x >= W - r - 1 || y <= r || y >= H - r - 1;
      src[size_t(y) * W + x] = !edge && IEBitOf(row, x);
    }
  }
  res = src;
  std::vector<uint32_t> sat(size_t(W + 1) * (H + 1));
  for (int it = 0; it < Iterations; ++it) {
    for (int y = 0; y < H; ++y) {
      uint32_t run = 0;
      for (int x = 0; x < W; ++x) {
        run += src[size_t(y) * W + x];
        sat[size_t(y + 1) * (W + 1) + x + 1] = sat[size_t(y) * (W + 1) + x + 1] + run;
      }
    }
    const bool dilate = Operation == 1 || Operation == 3;
    for (int y = r; y <= H - r - 1; ++y) {
      for (int x = r; x <= W - r - 1; ++x) {
        const auto S = [&](int yy, int xx) { return sat[size_t(yy) * (W + 1) + xx]; };
        const uint32_t n =
            S(y + r + 1, x + r + 1) - S(y - r, x + r + 1) - S(y + r + 1, x - r) + S(y - r, x - r);
        uint8_t& o = res[size_t(y) * W + x];
        if (dilate) {
          if (n > 0) o = 1;
        } else if (int64_t(n) < full) {
          o = 0;
        }
      }
      if (OnProgress) OnProgress(Sender, int(int64_t(y) * 100 / H));
    }
    src = res;
    if (Operation == 3)
      Operation = 4;
    else if (Operation == 4)
      Operation = 3;
  }
  for (int y = 0; y < H; ++y) {
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < W; ++x)
      if (res[size_t(y) * W + x])
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      else
        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  }
  if (Invert) _Negative1BitEx(Bitmap);
}

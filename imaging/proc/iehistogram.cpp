// Histograms, colour counts, density profiles, channel extraction and bitmap comparison.
#include "imaging/proc/iehistogram.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieprockit.h"
#include "platform/graphics/graphics.h"

namespace {

// Packs a pixel's three bytes into a number below 2^24, so it can index the tables of every colour
// directly. Bytes 10, 20, 30 in memory give 0x1E140A.
uint32_t Key(const uint8_t* p)
{
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Fills the record in the pixel's byte order, lowest byte of the key first, which undoes Key.
TRGB FromKey(uint32_t k)
{
  return TRGB{uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16)};
}

// Counts of every 24-bit colour of an image: a dense table for large images (64 MB at most,
// touched only where colours fall), sorted runs for small ones.
struct TColorCounts
{
  std::vector<uint32_t> Dense;
  std::vector<std::pair<uint32_t, uint32_t>> Runs; // key, count; sorted by key

  explicit TColorCounts(TIEBitmap* b)
  {
    const int w = b->GetWidth(), h = b->GetHeight();
    // More than 2^20 pixels take the table: 1024 x 1024 is still sorted, one more column is not.
    // Only one of Dense and Runs is ever filled, and Of tells them apart by whether Dense is
    // empty.
    const bool dense = int64_t(w) * h > (int64_t(1) << 20);
    std::vector<uint32_t> keys;
    if (dense)
      Dense.assign(size_t(1) << 24, 0);
    else
      keys.reserve(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
      const auto* p = static_cast<const uint8_t*>(b->GetScanLine(y));
      for (int x = 0; x < w; ++x, p += 3) {
        if (dense)
          ++Dense[Key(p)];
        else
          keys.push_back(Key(p));
      }
    }
    // With the table in use keys is empty, so the sort and the loop do nothing. Otherwise sorting
    // brings equal keys together, and the loop needs to look only at the last run: keys 5, 5, 9
    // become (5, 2), (9, 1).
    std::sort(keys.begin(), keys.end());
    for (uint32_t k : keys) {
      if (Runs.empty() || Runs.back().first != k) Runs.emplace_back(k, 0);
      ++Runs.back().second;
    }
  }
  uint32_t Max() const
  {
    uint32_t m = 0;
    for (uint32_t c : Dense)
      m = std::max(m, c);
    for (const auto& r : Runs)
      m = std::max(m, r.second);
    return m;
  }
  uint32_t Of(uint32_t k) const
  {
    if (!Dense.empty()) return Dense[k];
    // A stored count is at least 1, so the pair {k, 0} sorts just before the run of k and the
    // search lands on that run if there is one. A colour that is not in the image counts 0.
    auto it = std::lower_bound(Runs.begin(), Runs.end(), std::pair<uint32_t, uint32_t>{k, 0});
    return it != Runs.end() && it->first == k ? it->second : 0;
  }
};

// Gray (or HSV) images of an ie24RGB source: Pick(pixel, out[3]) gives the three bytes of each
// target; a nullptr target is skipped.
template <class Pick>
void ExtractChannels(TIEBitmap* Src, TIEBitmap* const (&Dst)[3], const TIEProgressEvent& OnProgress,
                     TObject* Sender, Pick pick)
{
  const int w = Src->GetWidth(), h = Src->GetHeight();
  // A target may be the source itself: then the source is read from a copy.
  TIEBitmap copy;
  // The copy has to be made before the loop below allocates the targets, since that would give the
  // source new storage as well. It lives until the function returns, after the bands have run.
  if (Src == Dst[0] || Src == Dst[1] || Src == Dst[2]) {
    copy.Assign(Src);
    Src = &copy;
  }
  for (TIEBitmap* d : Dst)
    if (d) d->Allocate(w, h, ie24RGB);
  // Rows are independent: bands of them run on the worker pool, progress on this thread.
  const int bands = IEParallelBands(h, int64_t(w) * 12, Src, Dst[0], Dst[1], Dst[2]);
  IEParallelBandsRun(
      h, bands,
      [&](int first, int last, TIEBandRows& rows) {
        std::vector<uint8_t> values(size_t(w) * 3);
        for (int y = first; y < last; ++y) {
          const auto* s = static_cast<const uint8_t*>(Src->GetScanLine(y));
          // The whole row is picked into the band's own buffer first, so pick runs once a pixel
          // however many targets there are. Each target then takes its value c from every triple
          // and repeats it in all three bytes, which shows as gray.
          for (int x = 0; x < w; ++x)
            pick(s + 3 * x, &values[size_t(3) * x]);
          for (int c = 0; c < 3; ++c) {
            if (!Dst[c]) continue;
            auto* d = static_cast<uint8_t*>(Dst[c]->GetScanLine(y));
            for (int x = 0; x < w; ++x)
              d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = values[size_t(3) * x + c];
          }
          if (!rows.Done()) return;
        }
      },
      [&](int y) { IEHeightProgress(OnProgress, Sender, y, h); });
}

// Stretches the three values to a full byte: hue 359 and saturation or value 99 become 255. The
// division truncates, so hue 180 gives 45900 / 359 = 127.
void HSVBytes(const uint8_t* p, uint8_t* out)
{
  int32_t hue, sat, val;
  RGB2HSV(TRGB{p[0], p[1], p[2]}, hue, sat, val);
  out[0] = uint8_t(hue * 255 / 359);
  out[1] = uint8_t(sat * 255 / 99);
  out[2] = uint8_t(val * 255 / 99);
}

// Turns the memory order blue, green, red into the target order red, green, blue.
void RGBBytes(const uint8_t* p, uint8_t* out)
{
  out[0] = p[2];
  out[1] = p[1];
  out[2] = p[0];
}

// Runs ExtractChannels with a single target, the other two staying empty. Channel indexes dst, so
// callers must first bring it into 0..2. The caller owns the result, which is nullptr for a
// missing source or another format.
std::unique_ptr<TIEBitmap> OneChannel(TIEBitmap* Bitmap, int Channel, void (*Pick)(const uint8_t*, uint8_t*),
                                      const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB) return nullptr;
  auto out = std::make_unique<TIEBitmap>();
  TIEBitmap* dst[3] = {nullptr, nullptr, nullptr};
  dst[Channel] = out.get();
  ExtractChannels(Bitmap, dst, OnProgress, Sender, Pick);
  return out;
}

} // namespace

void _GetHistogram(TIEBitmap* Bitmap, THistogram& Hist, int x1, int y1, int x2, int y2, TIEMask* Mask)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB) return;
  // Cleared only after the format check: a wrong format leaves Hist as it was, while a region that
  // clips to nothing gives all zeros.
  std::memset(Hist, 0, sizeof(THistogram));
  if (!IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  // An empty mask is treated like no mask, so every pixel of the region counts.
  const bool masked = Mask && !Mask->IsEmpty();
  // Four counter sets per band, one per pixel of four, so that counts of one value in a row do
  // not wait on each other; bands of rows count on the worker pool and their sums are added.
  const int bands = IEParallelBands(y2 - y1, int64_t(x2 - x1) * 3, Bitmap);
  // A band owns 4 sets x 4 channels x 256 values = 4096 counters, and a set is 1024 long with red,
  // green, blue and gray in that order. Since bands never share counters, no locking is needed.
  std::vector<uint32_t> counts(size_t(bands) * 4 * 4 * 256, 0);
  IEParallelBandsRun(
      y2 - y1, bands,
      [&](int first, int last, TIEBandRows&) {
        int band = 0; // the band whose first row this is (bands that are not empty start apart)
        while (band + 1 < bands && IEBandFirst(y2 - y1, bands, band + 1) <= first)
          ++band;
        uint32_t* mine = &counts[size_t(band) * 4096];
        for (int y = y1 + first; y < y1 + last; ++y) {
          const auto* p = static_cast<const uint8_t*>(Bitmap->GetScanLine(y)) + 3 * size_t(x1);
          for (int x = x1; x < x2; ++x, p += 3) {
            if (masked && !Mask->IsPointInside(x, y)) continue;
            // Column 5 uses set 5 & 3 = 1, at offset 1024 of the band's block.
            uint32_t* c = mine + size_t(x & 3) * 1024;
            ++c[p[2]];
            ++c[256 + p[1]];
            ++c[512 + p[0]];
            // The gray index must stay within 0..255: at 256 it would reach 768 + 256 = 1024, the
            // red counters of the next set.
            ++c[768 +
                blimit((p[2] * gRedToGrayCoef + p[1] * gGreenToGrayCoef + p[0] * gBlueToGrayCoef) / 100)];
          }
        }
      },
      [](int) {});
  // Runs once the bands have finished, adding up the 4 x bands sets for each value.
  for (int v = 0; v < 256; ++v) {
    for (int s = 0; s < 4 * bands; ++s) {
      const uint32_t* c = &counts[size_t(s) * 1024];
      Hist[v].r += c[v];
      Hist[v].g += c[256 + v];
      Hist[v].b += c[512 + v];
      Hist[v].gray += c[768 + v];
    }
  }
}

int _GetImageNumColors(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return 0;
  // A small region's colours are sorted, as TColorCounts does: clearing the 2 MiB table of
  // every colour cost a region of a few thousand pixels hundreds of times its own work.
  if (int64_t(x2 - x1) * (y2 - y1) <= (int64_t(1) << 14)) {
    std::vector<uint32_t> keys;
    keys.reserve(size_t(x2 - x1) * size_t(y2 - y1));
    for (int y = y1; y < y2; ++y) {
      const auto* p = static_cast<const uint8_t*>(Bitmap->GetScanLine(y)) + 3 * size_t(x1);
      for (int x = x1; x < x2; ++x, p += 3)
        keys.push_back(Key(p));
    }
    std::sort(keys.begin(), keys.end());
    // unique drops only neighbouring duplicates, so it relies on the sort; the distance to its end
    // is the number of colours.
    return int(std::unique(keys.begin(), keys.end()) - keys.begin());
  }
  std::vector<uint64_t> seen((size_t(1) << 24) / 64, 0);
  int64_t n = 0;
  for (int y = y1; y < y2; ++y) {
    const auto* p = static_cast<const uint8_t*>(Bitmap->GetScanLine(y)) + 3 * size_t(x1);
    for (int x = x1; x < x2; ++x, p += 3) {
      uint32_t k = Key(p);
      uint64_t bit = uint64_t(1) << (k & 63);
      // The test has to come before the bit is set, or no colour would ever count as new. Key 130
      // is bit 2 of word 2.
      n += (seen[k >> 6] & bit) == 0;
      seen[k >> 6] |= bit;
    }
  }
  return int(n);
}

// Gives the share of the most frequent colour in percent, and -1 for a missing or empty image or a
// format other than ie1g and ie24RGB; Color is then left alone.
double _GetDominantColor(TIEBitmap* Bitmap, TRGB& Color)
{
  if (!Bitmap) return -1;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const double total = double(w) * h;
  if (total == 0) return -1;
  if (Bitmap->GetPixelFormat() == ie1g) {
    int64_t set = 0;
    for (int y = 0; y < h; ++y) {
      const auto* r = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
      for (int x = 0; x < w; ++x)
        set += IEBitOf(r, x);
    }
    const int64_t clear = int64_t(total) - set;
    // A tie goes to white. With 3 of 4 pixels set the colour is white and the result 75.
    Color = set < clear ? TRGB{0, 0, 0} : TRGB{255, 255, 255};
    return double(std::max(set, clear)) / total * 100;
  }
  if (Bitmap->GetPixelFormat() != ie24RGB) return -1;
  TColorCounts counts(Bitmap);
  const uint32_t best = counts.Max();
  // The table holds only counts, so the image is scanned again for a pixel whose colour reaches
  // the highest one. Among equally frequent colours the first from the top row, left to right,
  // wins.
  for (int y = 0; y < h; ++y) {
    const auto* p = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x, p += 3)
      if (counts.Of(Key(p)) == best) {
        Color = FromKey(Key(p));
        return best / total * 100;
      }
  }
  return -1;
}

// Adds up gray levels (ie24RGB) or set bits (ie1g) along each row and column of the region. Both
// vectors are resized to the clipped region; on a missing image, another format or an empty region
// they keep what they held.
void _CalcDensityHistogram(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2,
                           const TIEProgressEvent& OnProgress, TObject* Sender,
                           std::vector<int32_t>& RowValues, std::vector<int32_t>& ColumnValues, int RowScale,
                           int ColumnScale)
{
  if (!Bitmap || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  const TIEPixelFormat f = Bitmap->GetPixelFormat();
  if (f != ie24RGB && f != ie1g) return;
  std::vector<int64_t> rows(size_t(y2 - y1), 0), cols(size_t(x2 - x1), 0);
  for (int y = y1; y < y2; ++y) {
    const auto* r = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    int64_t& row = rows[size_t(y - y1)];
    for (int x = x1; x < x2; ++x) {
      int v;
      if (f == ie24RGB) {
        const uint8_t* p = r + 3 * size_t(x);
        v = (p[2] * gRedToGrayCoef + p[1] * gGreenToGrayCoef + p[0] * gBlueToGrayCoef) / 100;
      } else {
        v = IEBitOf(r, x);
      }
      row += v;
      cols[size_t(x - x1)] += v;
    }
    IERowProgress(OnProgress, Sender, y - y1 + 1, y2 - y1);
  }
  auto scale = [](const std::vector<int64_t>& in, std::vector<int32_t>& out, int Scale) {
    // Rows and columns are each measured against their own largest sum, which becomes Scale: sums
    // 50, 100, 200 at scale 100 give 25, 50, 100. If all sums are zero the output is zero, which
    // avoids dividing by it. The largest is read without a check, so the input must not be empty.
    const int64_t largest = *std::max_element(in.begin(), in.end());
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i)
      out[i] = largest == 0 ? 0 : int32_t(double(in[i]) / double(largest) * Scale);
  };
  scale(rows, RowValues, RowScale);
  scale(cols, ColumnValues, ColumnScale);
}

// Channel counts in byte order, the reverse of the targets: 0 or less is blue, 1 green, and 2 or
// more red.
std::unique_ptr<TIEBitmap> _GetRGBChannel(TIEBitmap* Bitmap, int Channel, const TIEProgressEvent& OnProgress,
                                          TObject* Sender)
{
  // Byte 0 is blue; targets are ordered red, green, blue.
  const int target = Channel <= 0 ? 2 : Channel == 1 ? 1 : 0;
  return OneChannel(Bitmap, target, RGBBytes, OnProgress, Sender);
}

std::unique_ptr<TIEBitmap> _GetHSVChannel(TIEBitmap* Bitmap, int Channel, const TIEProgressEvent& OnProgress,
                                          TObject* Sender)
{
  // Any Channel other than 1 or 2 means hue, which also keeps the index within OneChannel's three
  // targets.
  return OneChannel(Bitmap, Channel == 1 || Channel == 2 ? Channel : 0, HSVBytes, OnProgress, Sender);
}

// Fills up to three targets in one pass; an absent one is skipped, and one of them may be Bitmap
// itself. Another source format leaves the targets untouched.
void _GetRGBChannelAll(TIEBitmap* Bitmap, TIEBitmap* Red, TIEBitmap* Green, TIEBitmap* Blue,
                       const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB) return;
  TIEBitmap* const dst[3] = {Red, Green, Blue};
  ExtractChannels(Bitmap, dst, OnProgress, Sender, RGBBytes);
}

void _GetHSVChannelAll(TIEBitmap* Bitmap, TIEBitmap* Hue, TIEBitmap* Saturation, TIEBitmap* Value,
                       const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB) return;
  TIEBitmap* const dst[3] = {Hue, Saturation, Value};
  ExtractChannels(Bitmap, dst, OnProgress, Sender, HSVBytes);
}

namespace {
// Rows equal over their pixels: the bytes the width covers, the last byte of a 1-bit row only
// in its used bits (padding may hold anything).
bool RowsEqual(TIEBitmap* A, TIEBitmap* B)
{
  const int w = A->GetWidth(), bits = A->GetBitCount();
  const size_t bytes = (size_t(w) * size_t(bits) + 7) / 8;
  // The leftmost pixel is the highest bit, so a width of 10 leaves two used bits in the second
  // byte: 0xFF00 >> 2 cut to a byte is 0xC0.
  const uint8_t lastMask = bits == 1 && w % 8 ? uint8_t(0xFF00 >> (w % 8)) : 0xFF;
  std::vector<uint8_t> row(bytes);
  for (int y = 0; y < A->GetHeight(); ++y) {
    // A's row is copied because fetching B's row may replace it when both are the same
    // file-located image, which maps one row at a time.
    std::memcpy(row.data(), A->GetScanLine(y), bytes);
    const auto* b = static_cast<const uint8_t*>(B->GetScanLine(y));
    // The test of bytes guards bytes - 1, which would wrap around for an empty row.
    if (bytes && (std::memcmp(row.data(), b, bytes - 1) != 0 || ((row[bytes - 1] ^ b[bytes - 1]) & lastMask)))
      return false;
  }
  return true;
}
} // namespace

bool _BitmapCompareXEx(TIEBitmap* A, TIEBitmap* B)
{
  if (!A || !B || A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
      A->GetPixelFormat() != B->GetPixelFormat() || A->GetHasAlphaChannel() != B->GetHasAlphaChannel())
    return false;
  // RowsEqual reads B with A's size and depth, so the checks above must come first. The alpha
  // channels are compared last, and only when both images have one.
  if (!RowsEqual(A, B)) return false;
  return !A->GetHasAlphaChannel() || RowsEqual(A->GetAlphaChannel(), B->GetAlphaChannel());
}

bool _BitmapCompareX(TBitmap* A, TBitmap* B)
{
  if (!A || !B || A->Width() != B->Width() || A->Height() != B->Height() ||
      A->PixelFormat() != B->PixelFormat())
    return false;
  // The block length comes from A alone and is read from both bitmaps, which is why size and
  // format are compared first. Bitmaps without any bytes are equal, and Bits is not asked for.
  const size_t block = size_t(A->RowBytes()) * size_t(A->Height());
  return block == 0 || std::memcmp(A->Bits(), B->Bits(), block) == 0;
}

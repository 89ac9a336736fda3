#include "platform/graphics/raster.h"

#include "platform/graphics/gdi.h"
#include "platform/rtl/byteorder.h"
#include "platform/rtl/cpufeatures.h"
#include "platform/rtl/threadpool.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include <immintrin.h>

TRasterView ViewOf(TBitmap* Bitmap)
{
  TRasterView v;
  if (!Bitmap || Bitmap->Empty()) return v;
  v.Bits = Bitmap->Bits();
  v.Width = Bitmap->Width();
  v.Height = Bitmap->Height();
  v.RowBytes = Bitmap->RowBytes();
  v.BitCount = Bitmap->PixelFormat() == pf15bit ? 15 : Bitmap->BitCount();
  v.Colors = Bitmap->ColorTable();
  v.ColorCount = Bitmap->ColorTableSize();
  return v;
}

int NearestColorIndex(const TRGBQuad* Colors, int Count, uint8_t R, uint8_t G, uint8_t B)
{
  // The first exact entry is the answer when there is one (colours taken from the table, the
  // grays of an alpha mask): a plain comparison finds it without the distances.
  const uint32_t key = uint32_t(B) | (uint32_t(G) << 8) | (uint32_t(R) << 16);
  for (int i = 0; i < Count; ++i) {
    uint32_t v;
    std::memcpy(&v, &Colors[i], 4);
    if ((v & 0xFFFFFFu) == key) return i;
  }
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < Count; ++i) {
    int dr = Colors[i].rgbRed - R, dg = Colors[i].rgbGreen - G, db = Colors[i].rgbBlue - B;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

uint32_t GetNative(const TRasterView& V, const uint8_t* Row, int X)
{
  switch (V.BitCount) {
  case 1:
    return (Row[X >> 3] >> (7 - (X & 7))) & 1u;
  case 4:
    return (X & 1) ? (Row[X >> 1] & 0x0Fu) : (Row[X >> 1] >> 4);
  case 8:
    return Row[X];
  case 15:
  case 16:
    return LoadLE16(Row + 2 * X);
  case 24:
    return static_cast<uint32_t>(Row[3 * X] | (Row[3 * X + 1] << 8) | (Row[3 * X + 2] << 16));
  case 32:
    return static_cast<uint32_t>(Row[4 * X] | (Row[4 * X + 1] << 8) | (Row[4 * X + 2] << 16));
  default:
    return 0;
  }
}

void SetNative(const TRasterView& V, uint8_t* Row, int X, uint32_t Value)
{
  switch (V.BitCount) {
  case 1: {
    auto bit = static_cast<uint8_t>(0x80 >> (X & 7));
    Row[X >> 3] = static_cast<uint8_t>((Value & 1) ? (Row[X >> 3] | bit) : (Row[X >> 3] & ~bit));
    break;
  }
  case 4: {
    uint8_t& b = Row[X >> 1];
    b = (X & 1) ? static_cast<uint8_t>((b & 0xF0) | (Value & 0x0F))
                : static_cast<uint8_t>((b & 0x0F) | ((Value & 0x0F) << 4));
    break;
  }
  case 8:
    Row[X] = static_cast<uint8_t>(Value);
    break;
  case 15:
  case 16:
    StoreLE16(Row + 2 * X, static_cast<uint16_t>(Value));
    break;
  case 24:
    Row[3 * X] = static_cast<uint8_t>(Value);
    Row[3 * X + 1] = static_cast<uint8_t>(Value >> 8);
    Row[3 * X + 2] = static_cast<uint8_t>(Value >> 16);
    break;
  case 32:
    Row[4 * X] = static_cast<uint8_t>(Value);
    Row[4 * X + 1] = static_cast<uint8_t>(Value >> 8);
    Row[4 * X + 2] = static_cast<uint8_t>(Value >> 16);
    Row[4 * X + 3] = 0;
    break;
  default:
    break;
  }
}

uint32_t ColorToNative(const TRasterView& V, TColor Color)
{
  Color = ColorToRGB(Color);
  uint32_t r = GetRValue(Color), g = GetGValue(Color), b = GetBValue(Color);
  switch (V.BitCount) {
  case 15:
    return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
  case 16:
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  case 24:
  case 32:
    return (r << 16) | (g << 8) | b;
  default:
    return static_cast<uint32_t>(NearestColorIndex(V.Colors, V.ColorCount, static_cast<uint8_t>(r),
                                                   static_cast<uint8_t>(g), static_cast<uint8_t>(b)));
  }
}

TColor NativeToColor(const TRasterView& V, uint32_t Value)
{
  auto c5 = [](uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
  auto c6 = [](uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); };
  switch (V.BitCount) {
  case 15:
    return RGB(c5((Value >> 10) & 31), c5((Value >> 5) & 31), c5(Value & 31));
  case 16:
    return RGB(c5((Value >> 11) & 31), c6((Value >> 5) & 63), c5(Value & 31));
  case 24:
  case 32:
    return RGB(static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 8),
               static_cast<uint8_t>(Value));
  default: {
    if (static_cast<int>(Value) >= V.ColorCount) return 0;
    const TRGBQuad& q = V.Colors[Value];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  }
}

uint32_t Rop2(int Mode, uint32_t P, uint32_t D)
{
  // The mode minus one is the truth table over (pen bit, destination bit), index P*2 + D.
  unsigned t = static_cast<unsigned>(Mode - 1) & 15u;
  uint32_t r = 0;
  if (t & 1) r |= ~P & ~D;
  if (t & 2) r |= ~P & D;
  if (t & 4) r |= P & ~D;
  if (t & 8) r |= P & D;
  return r;
}

uint32_t Rop3(uint8_t Code, uint32_t P, uint32_t S, uint32_t D)
{
  switch (Code) {
  case 0xCC:
    return S;
  case 0x66:
    return S ^ D;
  case 0x88:
    return S & D;
  case 0xEE:
    return S | D;
  case 0x33:
    return ~S;
  case 0xF0:
    return P;
  case 0x55:
    return ~D;
  case 0x5A:
    return P ^ D;
  default:
    break;
  }
  // The code is the truth table over (pattern, source, destination), index P*4 + S*2 + D.
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (Code & (1 << i)) r |= ((i & 4) ? P : ~P) & ((i & 2) ? S : ~S) & ((i & 1) ? D : ~D);
  return r;
}

bool TPaint::HatchBit(int X, int Y) const
{
  int x = (X - OrgX) & 7, y = (Y - OrgY) & 7;
  switch (Hatch) {
  case 0:
    return y == 7; // horizontal
  case 1:
    return x == 7; // vertical
  case 2:
    return x == y; // \ diagonal
  case 3:
    return x + y == 7; // / diagonal
  case 4:
    return x == 7 || y == 7; // cross
  case 5:
    return x == y || x + y == 7; // diagonal cross
  default:
    return true;
  }
}

namespace {

// Applies a paint to one pixel; false when a transparent hatch gap leaves it.
inline void PaintPixel(const TRasterView& V, uint8_t* row, int x, int y, const TPaint& p, int rop,
                       uint32_t mask)
{
  uint32_t pv = p.Tile ? p.TileAt(x, y) : p.Fore;
  if (p.Hatch >= 0 && !p.HatchBit(x, y)) {
    if (!p.OpaqueBack) return;
    pv = p.Back;
  }
  uint32_t v = rop == 13 ? pv : Rop2(rop, pv, GetNative(V, row, x));
  SetNative(V, row, x, v & mask);
}

// A solid copy of one value over a run of pixels.
void FillRun(const TRasterView& V, uint8_t* row, int x0, int x1, uint32_t v)
{
  switch (V.BitCount) {
  case 8:
    std::memset(row + x0, static_cast<int>(v), static_cast<size_t>(x1 - x0));
    return;
  case 24: {
    uint8_t b = static_cast<uint8_t>(v), g = static_cast<uint8_t>(v >> 8), r = static_cast<uint8_t>(v >> 16);
    uint8_t* p = row + 3 * x0;
    uint8_t* const end = row + 3 * x1;
    if (end - p >= 48) {
      // Sixteen pixels (48 bytes) a copy.
      uint8_t pattern[48];
      for (int i = 0; i < 48; i += 3) {
        pattern[i] = b;
        pattern[i + 1] = g;
        pattern[i + 2] = r;
      }
      for (; end - p >= 48; p += 48)
        std::memcpy(p, pattern, 48);
    }
    for (; p < end; p += 3) {
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
    return;
  }
  case 32: {
    uint32_t w = v & 0xFFFFFF;
    for (int x = x0; x < x1; ++x)
      std::memcpy(row + 4 * x, &w, 4);
    return;
  }
  default:
    for (int x = x0; x < x1; ++x)
      SetNative(V, row, x, v);
  }
}

// Span(y, x0, x1) over Region inside Box, rows in order; a region of one large rectangle (a
// frame's fill or copy) is cut in bands of rows over the library's threads, for work whose
// rows are independent. Bands of at least 64 KB, a few per thread so a late thread does not
// hold the frame.
template <class Fn>
void ForEachSpanBanded(const QRegion& Region, const QRect& Box, int BytesPerPixel, Fn&& Span)
{
  // Only plain rectangles are looked at (cheaply: most fills are small).
  const int threads = RtlThreadCount();
  const QRect r = Region.rectCount() == 1 ? Region.boundingRect().intersected(Box) : QRect();
  const int64_t bytes = r.isEmpty() ? 0 : int64_t(r.width()) * r.height() * BytesPerPixel;
  if (threads <= 1 || bytes < (int64_t(1) << 19) || RtlInParallelBand()) {
    ForEachSpan(Region, Box, Span);
    return;
  }
  const int bands = static_cast<int>(std::min<int64_t>({int64_t(threads) * 3, bytes >> 16, r.height()}));
  std::atomic<bool> stop{false};
  RtlRunBands(
      bands,
      [&](int b) {
        const int y0 = r.top() + static_cast<int>(int64_t(r.height()) * b / bands),
                  y1 = r.top() + static_cast<int>(int64_t(r.height()) * (b + 1) / bands);
        for (int y = y0; y < y1; ++y)
          Span(y, r.left(), r.right() + 1);
      },
      nullptr, stop);
}

} // namespace

void FillRegion(const TRasterView& V, const QRegion& Region, const TPaint& Paint, int Rop)
{
  if (!V.Bits || Rop == R2_NOP) return;
  uint32_t mask = V.ValueMask();
  // Each pixel's result depends on its own place and value only: rows may go in bands.
  ForEachSpanBanded(Region, QRect(0, 0, V.Width, V.Height), std::max(V.BitCount / 8, 1),
                    [&](int y, int x0, int x1) {
                      uint8_t* row = V.Row(y);
                      if (Paint.Hatch < 0 && !Paint.Tile && Rop == R2_COPYPEN) {
                        FillRun(V, row, x0, x1, Paint.Fore & mask);
                        return;
                      }
                      for (int x = x0; x < x1; ++x)
                        PaintPixel(V, row, x, y, Paint, Rop, mask);
                    });
}

void CompositeMask(const TRasterView& V, const QRegion& Clip, const QRect& Box, const uint8_t* Mask,
                   int MaskStride, const TPaint& Paint, int Rop)
{
  if (!V.Bits || Rop == R2_NOP) return;
  uint32_t mask = V.ValueMask();
  QRect box = Box.intersected(QRect(0, 0, V.Width, V.Height));
  if (Paint.Hatch < 0 && !Paint.Tile && Rop == R2_COPYPEN) {
    // A solid copy: runs of covered pixels become span fills.
    const uint32_t value = Paint.Fore & mask;
    ForEachSpan(Clip, box, [&](int y, int x0, int x1) {
      uint8_t* row = V.Row(y);
      const uint8_t* m = Mask + static_cast<ptrdiff_t>(y - Box.top()) * MaskStride - Box.left();
      int x = x0;
      while (x < x1) {
        // Empty stretches eight bytes at a time (the high bits of all eight clear).
        while (x + 8 <= x1) {
          uint64_t eight;
          std::memcpy(&eight, m + x, 8);
          if (eight & 0x8080808080808080ull) break;
          x += 8;
        }
        while (x < x1 && m[x] < 128)
          ++x;
        const int start = x;
        // Covered stretches eight bytes at a time too (the high bits of all eight set).
        while (x + 8 <= x1) {
          uint64_t eight;
          std::memcpy(&eight, m + x, 8);
          if ((eight & 0x8080808080808080ull) != 0x8080808080808080ull) break;
          x += 8;
        }
        while (x < x1 && m[x] >= 128)
          ++x;
        if (x > start) FillRun(V, row, start, x, value);
      }
    });
    return;
  }
  ForEachSpan(Clip, box, [&](int y, int x0, int x1) {
    uint8_t* row = V.Row(y);
    const uint8_t* m = Mask + static_cast<ptrdiff_t>(y - Box.top()) * MaskStride - Box.left();
    for (int x = x0; x < x1; ++x)
      if (m[x] >= 128) PaintPixel(V, row, x, y, Paint, Rop, mask);
  });
}

void BlendMask(const TRasterView& V, const QRegion& Clip, const QRect& Box, const uint8_t* Mask,
               int MaskStride, TColor Color)
{
  if (!V.Bits) return;
  Color = ColorToRGB(Color);
  const int cr = GetRValue(Color), cg = GetGValue(Color), cb = GetBValue(Color);
  const uint32_t full = ColorToNative(V, Color);
  QRect box = Box.intersected(QRect(0, 0, V.Width, V.Height));
  // On indexed rasters the nearest-entry search is costly, and the edge pixels of text repeat
  // few mixed colours: a small direct-mapped cache catches them. An 8-bit raster whose table is
  // the gray ramp (entry i is gray i: an alpha mask) needs no search for a gray: its level is
  // its own first exact entry.
  const bool grayRamp = V.BitCount == 8 && V.ColorCount == 256 && [&] {
    for (int i = 0; i < 256; ++i)
      if (V.Colors[i].rgbRed != i || V.Colors[i].rgbGreen != i || V.Colors[i].rgbBlue != i) return false;
    return true;
  }();
  std::vector<uint32_t> cacheKey, cacheVal;
  auto toNative = [&](TColor c) -> uint32_t {
    if (!V.Indexed()) return ColorToNative(V, c);
    if (grayRamp && GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) return GetRValue(c);
    if (cacheKey.empty()) {
      cacheKey.assign(1024, 0xFFFFFFFFu);
      cacheVal.assign(1024, 0);
    }
    const uint32_t key = static_cast<uint32_t>(c) & 0xFFFFFF, slot = (key * 2654435761u) >> 22;
    if (cacheKey[slot] != key) {
      cacheKey[slot] = key;
      cacheVal[slot] = ColorToNative(V, c);
    }
    return cacheVal[slot];
  };
  ForEachSpan(Clip, box, [&](int y, int x0, int x1) {
    uint8_t* row = V.Row(y);
    const uint8_t* m = Mask + static_cast<ptrdiff_t>(y - Box.top()) * MaskStride - Box.left();
    for (int x = x0; x < x1; ++x) {
      int a = m[x];
      if (a == 0) continue;
      if (a == 255) {
        SetNative(V, row, x, full);
        continue;
      }
      TColor d = NativeToColor(V, GetNative(V, row, x));
      auto mix = [a](int s, int t) { return static_cast<uint8_t>((t * 255 + (s - t) * a + 127) / 255); };
      SetNative(V, row, x,
                toNative(RGB(mix(cr, GetRValue(d)), mix(cg, GetGValue(d)), mix(cb, GetBValue(d)))));
    }
  });
}

namespace {

// Converts native values of a source raster into native values of a destination raster.
class TConverter
{
public:
  TConverter(const TRasterView& S, const TRasterView& D) : FS(S), FD(D)
  {
    FIdentity =
        S.BitCount == D.BitCount &&
        (!S.Indexed() ||
         (S.ColorCount == D.ColorCount &&
          std::equal(S.Colors, S.Colors + S.ColorCount, D.Colors, [](const TRGBQuad& a, const TRGBQuad& b) {
            return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
          })));
    if (!FIdentity && S.Indexed()) {
      FTable.resize(size_t(1) << S.BitCount);
      for (uint32_t i = 0; i < FTable.size(); ++i)
        FTable[i] = ColorToNative(D, NativeToColor(S, i));
    }
  }
  bool Identity() const { return FIdentity; }
  uint32_t operator()(uint32_t v)
  {
    if (FIdentity) return v;
    if (!FTable.empty()) return FTable[v];
    return FromColor(NativeToColor(FS, v));
  }
  uint32_t FromColor(TColor c)
  {
    if (!FD.Indexed()) return ColorToNative(FD, c);
    // Nearest-entry searches are costly; a small direct-mapped cache catches repeats.
    uint32_t key = static_cast<uint32_t>(c) & 0xFFFFFF;
    uint32_t slot = (key * 2654435761u) >> 20;
    if (FCacheKey.empty()) {
      FCacheKey.assign(4096, 0xFFFFFFFFu);
      FCacheVal.assign(4096, 0);
    }
    if (FCacheKey[slot] != key) {
      FCacheKey[slot] = key;
      FCacheVal[slot] = ColorToNative(FD, c);
    }
    return FCacheVal[slot];
  }

private:
  const TRasterView& FS;
  const TRasterView& FD;
  bool FIdentity = false;
  std::vector<uint32_t> FTable;
  std::vector<uint32_t> FCacheKey, FCacheVal;
};

// Source positions of a nearest-neighbour stretch: dest index i of Count (starting at First
// of the full Size) samples the source pixel under its centre; -1 outside the source.
std::vector<int> NearestMap(int First, int Count, int Size, int SrcStart, int SrcSize, bool Mirror,
                            int SrcLimit)
{
  std::vector<int> m(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) {
    int j = First + i;
    if (Mirror) j = Size - 1 - j;
    int64_t s = SrcStart + (static_cast<int64_t>(2 * j + 1) * SrcSize) / (2 * static_cast<int64_t>(Size));
    m[static_cast<size_t>(i)] = (s >= 0 && s < SrcLimit) ? static_cast<int>(s) : -1;
  }
  return m;
}

// Area-averaging weights (sum 4096 per destination pixel) of one axis.
struct TContrib
{
  std::vector<int> Pos;   // per dest: first entry in Index/Weight
  std::vector<int> Count; // per dest: entries
  std::vector<int> Index; // source positions (clamped into the source)
  std::vector<int> Weight;
  int MaxCount = 0;
};

TContrib AreaContrib(int First, int Count, int Size, int SrcStart, int SrcSize, bool Mirror, int SrcLimit)
{
  TContrib c;
  c.Pos.resize(static_cast<size_t>(Count));
  c.Count.resize(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) {
    int j = First + i;
    if (Mirror) j = Size - 1 - j;
    // The destination pixel covers [j*S, (j+1)*S) in units of 1/Size source pixels.
    int64_t a = static_cast<int64_t>(j) * SrcSize, b = a + SrcSize;
    int64_t s0 = a / Size, s1 = (b + Size - 1) / Size;
    c.Pos[static_cast<size_t>(i)] = static_cast<int>(c.Index.size());
    int total = 0, best = -1, bestW = -1;
    for (int64_t s = s0; s < s1; ++s) {
      int64_t ov = std::min(b, (s + 1) * Size) - std::max(a, s * Size);
      if (ov <= 0) continue;
      int w = static_cast<int>((ov * 4096) / SrcSize);
      int idx = static_cast<int>(std::clamp<int64_t>(SrcStart + s, 0, SrcLimit - 1));
      if (w > bestW) {
        bestW = w;
        best = static_cast<int>(c.Index.size());
      }
      c.Index.push_back(idx);
      c.Weight.push_back(w);
      total += w;
    }
    if (best >= 0) c.Weight[static_cast<size_t>(best)] += 4096 - total;
    int n = static_cast<int>(c.Index.size()) - c.Pos[static_cast<size_t>(i)];
    c.Count[static_cast<size_t>(i)] = n;
    c.MaxCount = std::max(c.MaxCount, n);
  }
  return c;
}

// Reads a source row as B, G, R bytes.
void ReadRowBGR(const TRasterView& S, int y, std::vector<uint8_t>& out)
{
  out.resize(static_cast<size_t>(S.Width) * 3);
  const uint8_t* row = S.Row(y);
  if (S.BitCount == 24) {
    std::memcpy(out.data(), row, out.size());
    return;
  }
  if (S.BitCount == 32) {
    for (int x = 0; x < S.Width; ++x) {
      out[3 * size_t(x)] = row[4 * x];
      out[3 * size_t(x) + 1] = row[4 * x + 1];
      out[3 * size_t(x) + 2] = row[4 * x + 2];
    }
    return;
  }
  for (int x = 0; x < S.Width; ++x) {
    TColor c = NativeToColor(S, GetNative(S, row, x));
    out[3 * size_t(x)] = GetBValue(c);
    out[3 * size_t(x) + 1] = GetGValue(c);
    out[3 * size_t(x) + 2] = GetRValue(c);
  }
}

// Packs Count pixels of Bytes (3 or 4) bytes each, B, G, R first, into 64-bit words with the
// channels 21 bits apart, eight pixels a step: one byte permutation puts B, G and R at bits 0,
// 16 and 32 of a word, a shift of the 16-bit lanes moves G up 5 bits (to 21) and a shift of the
// 32-bit lanes moves R up 10 (to 42; R straddles a 16-bit lane there). Reads never pass the
// last pixel's bytes. Returns the pixels done (a multiple of 8); the caller packs the rest.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int PackRowVbmi(const uint8_t* Src, int Bytes,
                                                                       int Count, uint64_t* Out)
{
  alignas(64) uint8_t order[64];
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 8; ++b)
      order[8 * i + b] = static_cast<uint8_t>(b == 0 || b == 2 || b == 4 ? Bytes * i + b / 2 : 0);
  const __m512i idx = _mm512_load_si512(order);
  const __mmask64 keep = 0x1515151515151515ull; // bytes 0, 2 and 4 of each word
  const __m512i shiftG = _mm512_set1_epi64(0x0000000000050000ll),
                shiftR = _mm512_set1_epi64(0x0000000A00000000ll);
  const int64_t span = 8 * Bytes;
  const __mmask64 load = span == 64 ? ~__mmask64(0) : (__mmask64(1) << span) - 1;
  int x = 0;
  for (; x + 8 <= Count; x += 8) {
    const __m512i v = _mm512_maskz_loadu_epi8(load, Src + static_cast<ptrdiff_t>(Bytes) * x);
    const __m512i p = _mm512_maskz_permutexvar_epi8(keep, idx, v);
    // The zeroing shift under a full mask: the same instruction, and no undefined merge vector
    // (GCC 12's own form reads one and warns).
    _mm512_storeu_si512(Out + x,
                        _mm512_maskz_sllv_epi32(~__mmask16(0), _mm512_sllv_epi16(p, shiftG), shiftR));
  }
  return x;
}

// The same packing, four pixels a step: each 128-bit half takes two pixels, a shuffle puts B, G
// and R at bits 0, 16 and 32, a 16-bit multiply by 32 moves G to 21 and a 32-bit shift moves R
// to 42. A step reads 16 bytes from its second pair's first byte, so the loop stops where that
// would pass the last pixel. Returns the pixels done; the caller packs the rest.
__attribute__((target("avx2"))) int PackRowAvx2(const uint8_t* Src, int Bytes, int Count, uint64_t* Out)
{
  const int b = Bytes;
  const __m256i order = _mm256_setr_epi8(0, -1, 1, -1, static_cast<char>(2), -1, -1, -1, static_cast<char>(b),
                                         -1, static_cast<char>(b + 1), -1, static_cast<char>(b + 2), -1, -1,
                                         -1, 0, -1, 1, -1, 2, -1, -1, -1, static_cast<char>(b), -1,
                                         static_cast<char>(b + 1), -1, static_cast<char>(b + 2), -1, -1, -1);
  const __m256i mulG = _mm256_set1_epi64x(0x0000000100200001ll);
  const __m256i shiftR = _mm256_set1_epi64x(0x0000000A00000000ll);
  int x = 0;
  for (; static_cast<int64_t>(Bytes) * (x + 2) + 16 <= static_cast<int64_t>(Bytes) * Count; x += 4) {
    const uint8_t* q = Src + static_cast<ptrdiff_t>(Bytes) * x;
    const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 2 * Bytes),
                                          reinterpret_cast<const __m128i*>(q));
    const __m256i p = _mm256_mullo_epi16(_mm256_shuffle_epi8(v, order), mulG);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + x), _mm256_sllv_epi32(p, shiftR));
  }
  return x;
}

std::atomic<int> gVectorLevel{2};

// The halftone stretch, one destination row at a time: rows of the source are filtered
// horizontally once (kept in a small ring) and then averaged vertically.
class THalftone
{
public:
  THalftone(const TRasterView& S, const TBlit& B, const QRect& Box, int dx0, int dy0, int dw, int dh, bool mx,
            bool my)
      : FS(S), FW(Box.width()), FX(AreaContrib(Box.left() - dx0, Box.width(), dw, std::min(B.SX, B.SX + B.SW),
                                               std::abs(B.SW), mx, S.Width)),
        FY(AreaContrib(Box.top() - dy0, Box.height(), dh, std::min(B.SY, B.SY + B.SH), std::abs(B.SH), my,
                       S.Height))
  {
    FRing = FY.MaxCount + 1;
    FTags.assign(static_cast<size_t>(FRing), -1);
    FRows.resize(static_cast<size_t>(FRing));
    FAcc.resize(static_cast<size_t>(FW) * 3);
    FTapIndex.assign(static_cast<size_t>(FW) * static_cast<size_t>(FX.MaxCount), 0);
    FTapWeight.assign(FTapIndex.size(), 0);
    for (int x = 0; x < FW; ++x) {
      int p = FX.Pos[static_cast<size_t>(x)];
      for (int k = 0; k < FX.MaxCount; ++k) {
        size_t t = static_cast<size_t>(x) * static_cast<size_t>(FX.MaxCount) + static_cast<size_t>(k);
        bool real = k < FX.Count[static_cast<size_t>(x)];
        FTapIndex[t] = FX.Index[static_cast<size_t>(real ? p + k : p)];
        FTapWeight[t] = real ? FX.Weight[static_cast<size_t>(p + k)] : 0;
      }
    }
  }

  // The B, G, R bytes of destination row r of the box.
  const uint8_t* Row(int r)
  {
    int p = FY.Pos[static_cast<size_t>(r)];
    FOut.resize(FAcc.size());
    if (FY.Count[static_cast<size_t>(r)] == 1) {
      // One source row of weight 4096 (a 1:1 or enlarging vertical axis): (h * 4096 + 2^19) >> 20
      // is (h + 128) >> 8, with no accumulator. Enlarging, several destination rows in a row
      // take the same source row: the last one made serves again.
      const int sy = FY.Index[static_cast<size_t>(p)];
      if (FOutRow == sy) return FOut.data();
      FOutRow = sy;
      const uint16_t* h = Filtered(sy);
      uint8_t* out = FOut.data();
      const size_t n = FOut.size();
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((h[i] + 128u) >> 8);
      return out;
    }
    FOutRow = -1;
    std::fill(FAcc.begin(), FAcc.end(), 0u);
    for (int k = 0; k < FY.Count[static_cast<size_t>(r)]; ++k) {
      const uint16_t* h = Filtered(FY.Index[static_cast<size_t>(p + k)]);
      uint32_t w = static_cast<uint32_t>(FY.Weight[static_cast<size_t>(p + k)]);
      uint32_t* acc = FAcc.data();
      const size_t n = FAcc.size();
      for (size_t i = 0; i < n; ++i)
        acc[i] += h[i] * w;
    }
    const uint32_t* acc = FAcc.data();
    uint8_t* out = FOut.data();
    const size_t n = FAcc.size();
    for (size_t i = 0; i < n; ++i)
      out[i] = static_cast<uint8_t>((acc[i] + (1u << 19)) >> 20);
    return out;
  }

private:
  const uint16_t* Filtered(int sy)
  {
    size_t slot = static_cast<size_t>(sy % FRing);
    std::vector<uint16_t>& out = FRows[slot];
    if (FTags[slot] == sy) return out.data();
    FTags[slot] = sy;
    const int level = gVectorLevel.load(std::memory_order_relaxed);
    const bool vbmi = RtlCpu().HasAVX512VBMI() && level >= 2, avx2 = RtlCpu().AVX2 && level >= 1;
    const uint8_t* src;
    int bytes = 3; // a pixel's bytes in src
    if (FS.BitCount == 24 || (FS.BitCount == 32 && (vbmi || avx2))) {
      src = FS.Row(sy);
      bytes = FS.BitCount / 8;
    } else {
      ReadRowBGR(FS, sy, FLine);
      src = FLine.data();
    }
    // The three channels of a pixel side by side in one 64-bit word, 21 bits apart. Weights sum
    // to 4096 per destination pixel, so a channel's sum stays under 255 * 4096 < 2^20 and never
    // reaches the next channel: one multiply-add a tap filters all three exactly.
    FPacked.resize(static_cast<size_t>(FS.Width));
    uint64_t* pk = FPacked.data();
    const int sw = FS.Width;
    int x = 0;
    if (vbmi) {
      x = PackRowVbmi(src, bytes, sw, pk);
    } else if (avx2) {
      x = PackRowAvx2(src, bytes, sw, pk);
    } else if constexpr (std::endian::native == std::endian::little) {
      // One four-byte load a pixel (its fourth byte is the next pixel's, masked off); the last
      // pixel goes by bytes so the read never passes the row.
      for (; x + 1 < sw; ++x) {
        uint32_t v;
        std::memcpy(&v, src + 3 * static_cast<ptrdiff_t>(x), 4);
        const uint64_t u = v;
        pk[x] = (u & 0xFF) | (u & 0xFF00) << 13 | (u & 0xFF0000) << 26;
      }
    }
    for (; x < sw; ++x) {
      const uint8_t* q = src + bytes * static_cast<ptrdiff_t>(x);
      pk[x] = uint64_t(q[0]) | uint64_t(q[1]) << 21 | uint64_t(q[2]) << 42;
    }
    out.resize(static_cast<size_t>(FW) * 3);
    uint16_t* o = out.data();
    // Taps padded to the same count per pixel (zero weights), so the loop has no branches.
    const int n = FX.MaxCount;
    const int* idx = FTapIndex.data();
    const int* wt = FTapWeight.data();
    // The usual tap counts (a scale change of up to 1:3) get loops the compiler unrolls.
    switch (n) {
    case 1:
      FilterTaps<1>(FPacked.data(), idx, wt, n, o, FW);
      break;
    case 2:
      FilterTaps<2>(FPacked.data(), idx, wt, n, o, FW);
      break;
    case 3:
      FilterTaps<3>(FPacked.data(), idx, wt, n, o, FW);
      break;
    case 4:
      FilterTaps<4>(FPacked.data(), idx, wt, n, o, FW);
      break;
    default:
      FilterTaps<0>(FPacked.data(), idx, wt, n, o, FW);
      break;
    }
    return o;
  }

  // Filters W destination pixels from packed source pixels through N taps each (Fixed of them,
  // or N when Fixed is 0) and stores the B, G, R sums scaled by 1/16.
  template <int Fixed>
  static void FilterTaps(const uint64_t* Packed, const int* Idx, const int* Wt, int N, uint16_t* Out, int W)
  {
    constexpr uint64_t kLane = (uint64_t(1) << 21) - 1;
    const int n = Fixed ? Fixed : N;
    for (int x = 0; x < W; ++x, Idx += n, Wt += n, Out += 3) {
      uint64_t acc = 0;
      for (int k = 0; k < n; ++k)
        acc += Packed[Idx[k]] * static_cast<uint64_t>(Wt[k]);
      Out[0] = static_cast<uint16_t>(((acc & kLane) + 8) >> 4);
      Out[1] = static_cast<uint16_t>((((acc >> 21) & kLane) + 8) >> 4);
      Out[2] = static_cast<uint16_t>(((acc >> 42) + 8) >> 4);
    }
  }

  const TRasterView& FS;
  int FW;
  TContrib FX, FY;
  int FRing = 1;
  std::vector<int> FTags;
  std::vector<std::vector<uint16_t>> FRows;
  std::vector<uint32_t> FAcc;
  std::vector<int> FTapIndex, FTapWeight;
  std::vector<uint8_t> FOut, FLine;
  std::vector<uint64_t> FPacked;
  int FOutRow = -1; // the source row FOut holds alone, or -1
};

// Row kernels of a source copy between 24 and 32-bit rasters (B, G, R bytes; a 32-bit target
// takes the source's fourth byte from a 32-bit source and 0 from a 24-bit one, as the pixel
// road does). Each copies N destination pixels from the source row Src: the columns of the
// nearest-neighbour table Cols, or, on a 1:1 unmirrored copy, the run from column Cols[0].
using TRowCopy = void (*)(const uint8_t* Src, const int* Cols, uint8_t* Dst, int N);

template <int SB, int DB> inline void CopyPixel(const uint8_t* s, uint8_t* d)
{
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  if constexpr (DB == 4) d[3] = SB == 4 ? s[3] : 0;
}

template <int SB, int DB> void CopyByTable(const uint8_t* Src, const int* Cols, uint8_t* Dst, int N)
{
  for (int i = 0; i < N; ++i, Dst += DB)
    CopyPixel<SB, DB>(Src + SB * static_cast<ptrdiff_t>(Cols[i]), Dst);
}

// Pixels copied by the vector kernel from the front of a 24- to 32-bit run (a multiple of 4).
__attribute__((target("ssse3"))) int CopyRun24To32Ssse3(const uint8_t* s, uint8_t* Dst, int N)
{
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int i = 0;
  for (; i + 6 <= N; i += 4, s += 12, Dst += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), _mm_shuffle_epi8(v, spread));
  }
  return i;
}

// Sixteen pixels a step by one byte permute that also zeroes the fourth bytes; the 48 bytes are
// read by mask, so the read never passes the run.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int CopyRun24To32Vbmi(const uint8_t* s, uint8_t* Dst,
                                                                             int N)
{
  alignas(64) uint8_t order[64];
  for (int i = 0; i < 16; ++i)
    for (int b = 0; b < 4; ++b)
      order[4 * i + b] = static_cast<uint8_t>(b < 3 ? 3 * i + b : 0);
  const __m512i idx = _mm512_load_si512(order);
  const __mmask64 load = (__mmask64(1) << 48) - 1, keep = 0x7777777777777777ull;
  int i = 0;
  for (; i + 16 <= N; i += 16, s += 48, Dst += 64)
    _mm512_storeu_si512(Dst, _mm512_maskz_permutexvar_epi8(keep, idx, _mm512_maskz_loadu_epi8(load, s)));
  return i;
}

inline int CopyRun24To32Vector(const uint8_t* s, uint8_t* Dst, int N)
{
  const int level = gVectorLevel.load(std::memory_order_relaxed);
  const int i = RtlCpu().HasAVX512VBMI() && level >= 2 ? CopyRun24To32Vbmi(s, Dst, N) : 0;
  return RtlCpu().SSSE3 && level >= 1 ? i + CopyRun24To32Ssse3(s + 3 * static_cast<ptrdiff_t>(i),
                                                               Dst + 4 * static_cast<ptrdiff_t>(i), N - i)
                                      : i;
}

template <int SB, int DB> void CopyRun(const uint8_t* Src, const int* Cols, uint8_t* Dst, int N)
{
  const uint8_t* s = Src + SB * static_cast<ptrdiff_t>(Cols[0]);
  if constexpr (SB == DB) {
    std::memcpy(Dst, s, static_cast<size_t>(N) * DB);
  } else if constexpr (SB == 3 && DB == 4 && std::endian::native == std::endian::little) {
    // Sixteen pixels a permute, then four a shuffle (16 bytes read, 12 used) while the read stays
    // inside the run; then a 24-bit pixel read as four bytes (the fourth is the next pixel's) and
    // stored with a zero fourth byte. The last pixel is copied by bytes, so the read never passes
    // the run.
    int i = CopyRun24To32Vector(s, Dst, N);
    s += 3 * static_cast<ptrdiff_t>(i), Dst += 4 * static_cast<ptrdiff_t>(i);
    for (; i + 1 < N; ++i, s += 3, Dst += 4) {
      uint32_t v;
      std::memcpy(&v, s, 4);
      v &= 0x00FFFFFFu;
      std::memcpy(Dst, &v, 4);
    }
    if (i < N) CopyPixel<SB, DB>(s, Dst);
  } else {
    for (int i = 0; i < N; ++i, s += SB, Dst += DB)
      CopyPixel<SB, DB>(s, Dst);
  }
}

// The first and one past the last index of a nearest map whose source lies inside; the map is
// monotone, so the inside entries form one run.
std::pair<int, int> InsideRun(const std::vector<int>& Map)
{
  int n = static_cast<int>(Map.size()), a = 0, b = n;
  while (a < n && Map[static_cast<size_t>(a)] < 0)
    ++a;
  while (b > a && Map[static_cast<size_t>(b - 1)] < 0)
    --b;
  return {a, b};
}

// The kernel of a SRCCOPY from S to D over the column map, or null when the pixel road must
// take it (other depths, indexed or 16-bit rasters).
TRowCopy PickRowCopy(const TRasterView& S, const TRasterView& D, const std::vector<int>& MapX,
                     std::pair<int, int> Cols)
{
  const int sb = S.BitCount, db = D.BitCount;
  if ((sb != 24 && sb != 32) || (db != 24 && db != 32)) return nullptr;
  bool run = true;
  for (int i = Cols.first; i < Cols.second && run; ++i)
    run = MapX[static_cast<size_t>(i)] == MapX[static_cast<size_t>(Cols.first)] + (i - Cols.first);
  static constexpr TRowCopy kTable[2][2] = {{CopyByTable<3, 3>, CopyByTable<3, 4>},
                                            {CopyByTable<4, 3>, CopyByTable<4, 4>}};
  static constexpr TRowCopy kRun[2][2] = {{CopyRun<3, 3>, CopyRun<3, 4>}, {CopyRun<4, 3>, CopyRun<4, 4>}};
  return (run ? kRun : kTable)[sb == 32][db == 32];
}

// A nearest-neighbour SRCCOPY between 24 and 32-bit rasters, row by row; false when the
// kernels do not cover the formats.
bool CopyRows(const TRasterView& S, const TRasterView& D, const QRegion& Region, const QRect& Box,
              const std::vector<int>& MapX, const std::vector<int>& MapY)
{
  const std::pair<int, int> cols = InsideRun(MapX);
  const TRowCopy copy = PickRowCopy(S, D, MapX, cols);
  if (!copy) return false;
  const int db = D.BitCount / 8, left = Box.left();
  const int lo = left + cols.first, hi = left + cols.second;
  auto span = [&](int y, int x0, int x1) {
    const int sy = MapY[static_cast<size_t>(y - Box.top())];
    x0 = std::max(x0, lo);
    x1 = std::min(x1, hi);
    if (sy < 0 || x0 >= x1) return;
    copy(S.Row(sy), MapX.data() + (x0 - left), D.Row(y) + static_cast<ptrdiff_t>(db) * x0, x1 - x0);
  };
  // Between two separate blocks (a window's frame from its back buffer) no row reads what
  // another writes, so rows may go in bands; rows of one block may overlap (a scroll) and keep
  // their order.
  const auto block = [](const TRasterView& V) {
    const auto* a = V.Bits;
    return std::pair{a, a + static_cast<ptrdiff_t>(V.RowBytes) * V.Height};
  };
  const auto [s0, s1] = block(S);
  const auto [d0, d1] = block(D);
  if (s1 <= d0 || d1 <= s0)
    ForEachSpanBanded(Region, Box, db, span);
  else
    ForEachSpan(Region, Box, span);
  return true;
}

} // namespace

void Blit(const TRasterView& D, const QRegion& Clip, const TBlit& B)
{
  if (!D.Bits || B.DW == 0 || B.DH == 0) return;
  const uint8_t code = static_cast<uint8_t>(B.Rop >> 16);
  const bool needS = (((code >> 2) ^ code) & 0x33) != 0;
  const bool needP = (((code >> 4) ^ code) & 0x0F) != 0;
  const bool needD = (((code >> 1) ^ code) & 0x55) != 0;
  const TRasterView* S = needS ? B.Src : nullptr;
  if (needS && (!S || !S->Bits || B.SW == 0 || B.SH == 0)) return;
  // A rectangle whose far edge lies past the int range has no place in int coordinates, and the
  // mapping below adds and subtracts its corners: nothing is drawn.
  auto representable = [](int At, int Extent) {
    const int64_t end = int64_t(At) + Extent;
    return end >= INT32_MIN && end <= INT32_MAX && Extent != INT32_MIN;
  };
  if (!representable(B.DX, B.DW) || !representable(B.DY, B.DH) ||
      (needS && (!representable(B.SX, B.SW) || !representable(B.SY, B.SH))))
    return;

  const int dx0 = std::min(B.DX, B.DX + B.DW), dy0 = std::min(B.DY, B.DY + B.DH);
  const int dw = std::abs(B.DW), dh = std::abs(B.DH);
  const bool mx = (B.DW < 0) != (B.SW < 0), my = (B.DH < 0) != (B.SH < 0);
  QRegion region = Clip.intersected(QRect(dx0, dy0, dw, dh)).intersected(QRect(0, 0, D.Width, D.Height));
  if (region.isEmpty()) return;
  const QRect box = region.boundingRect();
  const uint32_t vmask = D.ValueMask();

  std::vector<int> mapX, mapY;
  std::unique_ptr<THalftone> half;
  std::unique_ptr<TConverter> conv;
  if (S) {
    bool oneToOne = std::abs(B.SW) == dw && std::abs(B.SH) == dh;
    if (code == 0xCC && !B.PixelByPixel && (!B.Halftone || oneToOne)) {
      mapX = NearestMap(box.left() - dx0, box.width(), dw, std::min(B.SX, B.SX + B.SW), std::abs(B.SW), mx,
                        S->Width);
      mapY = NearestMap(box.top() - dy0, box.height(), dh, std::min(B.SY, B.SY + B.SH), std::abs(B.SH), my,
                        S->Height);
      if (CopyRows(*S, D, region, box, mapX, mapY)) return;
    }
    conv = std::make_unique<TConverter>(*S, D);
    if (B.Halftone && !oneToOne) {
      half = std::make_unique<THalftone>(*S, B, box, dx0, dy0, dw, dh, mx, my);
    } else if (mapX.empty()) {
      mapX = NearestMap(box.left() - dx0, box.width(), dw, std::min(B.SX, B.SX + B.SW), std::abs(B.SW), mx,
                        S->Width);
      mapY = NearestMap(box.top() - dy0, box.height(), dh, std::min(B.SY, B.SY + B.SH), std::abs(B.SH), my,
                        S->Height);
    }
  }

  std::vector<uint32_t> srcVals(static_cast<size_t>(box.width()));
  std::vector<uint8_t> valid(static_cast<size_t>(box.width()), 1);
  int rowDone = -1;
  const uint8_t* halfRow = nullptr;
  const bool fastCopy = S && code == 0xCC && conv->Identity() && D.BitCount >= 8 && !half;
  const int bpp = D.BitCount == 15 ? 2 : D.BitCount / 8;

  ForEachSpan(region, box, [&](int y, int x0, int x1) {
    uint8_t* drow = D.Row(y);
    const int r = y - box.top();
    if (fastCopy) {
      int sy = mapY[static_cast<size_t>(r)];
      if (sy < 0) return;
      const uint8_t* srow = S->Row(sy);
      for (int x = x0; x < x1; ++x) {
        int sx = mapX[static_cast<size_t>(x - box.left())];
        if (sx >= 0) std::memcpy(drow + bpp * x, srow + bpp * sx, static_cast<size_t>(bpp));
      }
      return;
    }
    if (half && code == 0xCC && D.BitCount >= 24) {
      // Halftone copy onto a 24 or 32-bit raster: the averaged bytes go straight in.
      if (rowDone != y) {
        rowDone = y;
        halfRow = half->Row(r);
      }
      const int step = D.BitCount / 8;
      if (step == 3) {
        std::memcpy(drow + 3 * static_cast<ptrdiff_t>(x0), halfRow + 3 * (x0 - box.left()),
                    3 * static_cast<size_t>(x1 - x0));
        return;
      }
      for (int x = x0; x < x1; ++x) {
        const uint8_t* s3 = halfRow + 3 * (x - box.left());
        uint8_t* d = drow + step * x;
        d[0] = s3[0];
        d[1] = s3[1];
        d[2] = s3[2];
        if (step == 4) d[3] = 0;
      }
      return;
    }
    if (S && rowDone != y) {
      rowDone = y;
      if (half) {
        const uint8_t* bgr = half->Row(r);
        for (int i = 0; i < box.width(); ++i)
          srcVals[size_t(i)] = conv->FromColor(RGB(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]));
      } else {
        int sy = mapY[static_cast<size_t>(r)];
        const uint8_t* srow = sy >= 0 ? S->Row(sy) : nullptr;
        for (int i = 0; i < box.width(); ++i) {
          int sx = mapX[size_t(i)];
          valid[size_t(i)] = srow && sx >= 0;
          srcVals[size_t(i)] = valid[size_t(i)] ? (*conv)(GetNative(*S, srow, sx)) : 0;
        }
      }
    }
    for (int x = x0; x < x1; ++x) {
      size_t i = static_cast<size_t>(x - box.left());
      if (!valid[i]) continue;
      uint32_t p = 0;
      if (needP) {
        p = B.Pattern.Tile ? B.Pattern.TileAt(x, y) : B.Pattern.Fore;
        if (B.Pattern.Hatch >= 0 && !B.Pattern.HatchBit(x, y)) {
          if (!B.Pattern.OpaqueBack) continue;
          p = B.Pattern.Back;
        }
      }
      uint32_t d = needD ? GetNative(D, drow, x) : 0;
      SetNative(D, drow, x, Rop3(code, p, srcVals[i], d) & vmask);
    }
  });
}

void RasterUseVectorKernels(int Level)
{
  gVectorLevel.store(Level, std::memory_order_relaxed);
}

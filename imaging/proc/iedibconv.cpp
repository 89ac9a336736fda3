// Packed-DIB decoding, byte-order swaps, row depth conversion and polygon copies. Every count
// and offset of a DIB is checked against the bytes given before the image is allocated:
// clipboard DIBs come from other programs.
#include "imaging/proc/iedibconv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iedib.h"
#include "imaging/proc/iequantizer.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

// Decodes device-independent bitmaps held in memory and supplies pixel helpers: a YUV conversion,
// channel swaps, row depth changes and copies clipped to polygons. The DIB entry points all lead
// to _CopyDIB2BitmapEx, which parses through ReadHeader, checks sizes, allocates the target and
// then hands EachRow one row routine per bit depth. Bad DIB sizes end in EReadError, while the row
// and swap helpers trust the counts and buffers their callers pass. The polygon copies share
// EachSubPolygon, which clips the destination canvas to one outline at a time around the caller's
// copy. Nothing is kept between calls.
void YUV2RGB(int Y, int U, int V, TRGB& Out)
{
  // Luma counts from 16 and chroma is centred on 128, so Y 235 with U and V 128 gives 219 x 1.164
  // = 254.9, a gray of 255.
  long double c = (Y - 16) * 1.164L, u = U - 128, v = V - 128;
  // The sum is clamped to -1000..1000 before rounding so that extreme inputs still fit the integer
  // that blimit receives.
  auto ch = [](long double x) { return blimit(Round(double(std::clamp(x, -1000.0L, 1000.0L)))); };
  Out.b = ch(c + 2.018L * u);
  Out.g = ch(c - 0.813L * v - 0.391L * u);
  Out.r = ch(c + 1.596L * v);
}

namespace {

constexpr uint32_t kBI_RLE8 = 1, kBI_RLE4 = 2, kBI_BITFIELDS = 3;

// Assembles a little-endian value byte by byte, so p needs no alignment.
uint32_t Rd32(const uint8_t* p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The header fields the decoder uses; the remaining ones are not read.
struct TDibInfo
{
  uint32_t Size;
  int32_t Width, Height;
  uint16_t BitCount;
  uint32_t Compression, ClrUsed;
};

// Reads fields at their fixed offsets in the 40-byte header and throws EReadError on sizes that
// cannot be used. Colour table, masks and pixels are not checked here; that is left to the caller.
TDibInfo ReadHeader(const uint8_t* d, size_t size)
{
  if (!d || size < 40)
    throw EReadError(FormatMsg("Packed DIB: %zu bytes cannot hold the 40-byte header", size));
  TDibInfo h;
  h.Size = Rd32(d);
  h.Width = int32_t(Rd32(d + 4));
  h.Height = int32_t(Rd32(d + 8));
  h.BitCount = uint16_t(d[14] | d[15] << 8);
  h.Compression = Rd32(d + 16);
  h.ClrUsed = Rd32(d + 32);
  if (h.Size < 40 || h.Size > size)
    throw EReadError(FormatMsg("Packed DIB: header size %u is not between 40 and the block's %zu bytes", h.Size, size));
  // A negative height is legal and means top-down rows. INT32_MIN is refused because the decoder
  // takes std::abs of the height, which would overflow.
  if (h.Width <= 0 || h.Height == 0 || h.Height == INT32_MIN)
    throw EReadError(FormatMsg("Packed DIB: size %d x %d is not a picture", h.Width, h.Height));
  return h;
}

// Rows of the DIB (bottom-up unless the height is negative) into the image.
template <class RowFn> void EachRow(TIEBaseBitmap* b, const uint8_t* px, int64_t rowLen, int h, bool topDown, RowFn fn)
{
  for (int i = 0; i < h; ++i)
    fn(px + i * rowLen, static_cast<uint8_t*>(b->GetScanLine(topDown ? i : h - 1 - i)));
}

}  // namespace

// Pixels null means the rows follow the header, table and masks inside the DIB block; otherwise
// they come from Pixels, bounded by PixelsSize. Returns the DIB's bit count, also for codes it
// does not decode, so the return value does not tell whether pixels were written.
int _CopyDIB2BitmapEx(const void* DIB, size_t DIBSize, TIEBaseBitmap* Bitmap, const void* Pixels, size_t PixelsSize)
{
  const auto* d = static_cast<const uint8_t*>(DIB);
  TDibInfo h = ReadHeader(d, DIBSize);
  int w = h.Width, ht = std::abs(h.Height);
  bool topDown = h.Height < 0;
  int bpp = h.BitCount;
  // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
  // 16 bytes.
  int64_t rowLen = (int64_t(bpp) * w + 31) / 32 * 4;
  if (rowLen * ht > INT32_MAX)
    throw EReadError(FormatMsg("Packed DIB: %d x %d pixels at %d bits is too large", w, ht, bpp));
  // Where the rows start and how many bytes they may use.
  size_t start = h.Size;
  // ClrUsed 0 stands for a full table, and a larger count than the depth can index is cut: 4 bits
  // give at most 16 entries of 4 bytes.
  if (bpp <= 8 && bpp > 0)
    start += size_t(h.ClrUsed ? std::min<uint32_t>(h.ClrUsed, 1u << bpp) : 1u << bpp) * 4;
  if ((bpp == 16 || bpp == 32) && h.Compression == kBI_BITFIELDS)
    start += 12;
  // This holds even when Pixels is given, because the table and masks are still read from the DIB
  // block.
  if (start > DIBSize)
    throw EReadError(FormatMsg("Packed DIB: colour table or masks end at %zu, past the block's %zu bytes", start, DIBSize));
  const uint8_t* px = Pixels ? static_cast<const uint8_t*>(Pixels) : d + start;
  size_t avail = Pixels ? PixelsSize : DIBSize - start;
  bool plain = h.Compression == 0 || h.Compression == kBI_BITFIELDS;
  if (plain && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) &&
      size_t(rowLen) * size_t(ht) > avail)
    throw EReadError(FormatMsg("Packed DIB: %d rows of %lld bytes need more than the %zu bytes given", ht,
                               static_cast<long long>(rowLen), avail));
  // Allocation waits until the checks have passed, so a rejected DIB leaves Bitmap as it was.
  Bitmap->Allocate(w, ht, bpp == 1 ? ie1g : ie24RGB);
  if (!plain || (bpp == 24 && h.Compression != 0))
    return bpp;  // run-length and other codes: not decoded, nothing read
  const uint8_t* table = d + h.Size;
  // Indexes past the stored entries give black instead of reading beyond the table: with ClrUsed
  // 3, a pixel of 7 is black. The fourth byte of an entry is ignored.
  auto pal = [&](int i) {
    uint32_t n = h.ClrUsed ? std::min<uint32_t>(h.ClrUsed, 1u << bpp) : 1u << bpp;
    return uint32_t(i) < n ? TRGB{table[4 * i], table[4 * i + 1], table[4 * i + 2]} : TRGB{0, 0, 0};
  };
  int outLen = Bitmap->GetRowLen();
  switch (bpp) {
  case 1: {
    // A table whose first entry is the brighter one is the inverted case: bits are flipped so a
    // set bit stays white.
    TRGB c0 = pal(0), c1 = pal(1);
    bool invert = c0.r + c0.g + c0.b > c1.r + c1.g + c1.b;
    EachRow(Bitmap, px, rowLen, ht, topDown, [&](const uint8_t* s, uint8_t* o) {
      // Source and target rows may be padded differently, so only the shorter length is copied.
      int n = int(std::min<int64_t>(rowLen, outLen));
      for (int i = 0; i < n; ++i)
        o[i] = invert ? uint8_t(~s[i]) : s[i];
    });
    break;
  }
  case 4:
  case 8: {
    TRGB lut[256];
    for (int i = 0; i < 256; ++i)
      lut[i] = pal(i);
    // At 4 bits the left pixel of a pair is the high nibble: x = 5 reads the low nibble of byte 2.
    EachRow(Bitmap, px, rowLen, ht, topDown, [&](const uint8_t* s, uint8_t* o) {
      auto* t = reinterpret_cast<TRGB*>(o);
      for (int x = 0; x < w; ++x)
        t[x] = bpp == 8 ? lut[s[x]] : lut[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
    });
    break;
  }
  case 16: {
    // Without explicit masks a 16-bit pixel is 5-5-5.
    uint32_t rm = 0x7C00, gm = 0x03E0, bm = 0x001F;
    if (h.Compression == kBI_BITFIELDS) {
      rm = Rd32(d + h.Size);
      gm = Rd32(d + h.Size + 4);
      bm = Rd32(d + h.Size + 8);
    }
    // The shifts come from the masks' bit counts, not their positions, so the masks must be
    // contiguous with blue at bit 0, then green, then red. For 5-6-5, red moves right by 16 - 8 =
    // 8, green by 11 - 8 = 3, and blue by 5 - 8 = -3, meaning left by 3; a full blue of 31 becomes
    // 248.
    int r = _GetBitCount(int(rm)), g = _GetBitCount(int(gm)), b = _GetBitCount(int(bm));
    // Counts are capped at 31 since shifting a 32-bit value by 32 or more is undefined.
    auto shr = [](uint32_t v, int n) { return n >= 0 ? v >> std::min(n, 31) : v << std::min(-n, 31); };
    EachRow(Bitmap, px, rowLen, ht, topDown, [&](const uint8_t* s, uint8_t* o) {
      auto* t = reinterpret_cast<TRGB*>(o);
      for (int x = 0; x < w; ++x) {
        uint32_t v = uint32_t(s[2 * x] | s[2 * x + 1] << 8);
        t[x] = CreateRGB(uint8_t(shr(v & rm, r + g + b - 8)), uint8_t(shr(v & gm, g + b - 8)),
                         uint8_t(shr(v & bm & 0xFF, b - 8)));
      }
    });
    break;
  }
  case 24:
    EachRow(Bitmap, px, rowLen, ht, topDown,
            [&](const uint8_t* s, uint8_t* o) { std::memcpy(o, s, size_t(std::min<int64_t>(rowLen, outLen))); });
    break;
  case 32:
    EachRow(Bitmap, px, rowLen, ht, topDown, [&](const uint8_t* s, uint8_t* o) {
      for (int x = 0; x < w; ++x)
        std::memcpy(o + 3 * x, s + 4 * x, 3);
    });
    break;
  default: break;
  }
  return bpp;
}

int _CopyDIB2Bitmap(const void* DIB, size_t DIBSize, TBitmap* Bitmap, const void* Pixels, size_t PixelsSize)
{
  // Wrapping the TBitmap sends it through the same decoder, with the same checks, exceptions and
  // return value.
  TIEBitmap wrap;
  wrap.EncapsulateTBitmap(Bitmap, true);
  return _CopyDIB2BitmapEx(DIB, DIBSize, &wrap, Pixels, PixelsSize);
}

// Tells the two common 16-bit layouts apart: 15 is returned for 5-5-5, that is without bit-field
// masks or with green mask 0x03E0, and 16 otherwise.
int _IECopyDIB2Bitmap2Ex(const void* PackedDIB, size_t Size, TIEDibbitmap* Dib)
{
  int bpp = _CopyDIB2BitmapEx(PackedDIB, Size, Dib);
  if (bpp == 16) {
    // The second header read relies on the decode above having succeeded, which proved that the
    // masks lie inside the block.
    TDibInfo h = ReadHeader(static_cast<const uint8_t*>(PackedDIB), Size);
    if (h.Compression != kBI_BITFIELDS || Rd32(static_cast<const uint8_t*>(PackedDIB) + h.Size + 4) == 0x03E0)
      return 15;
  }
  return bpp;
}

// ---- byte-order swaps ----

void _CopyBGR_RGB(TRGB* Dest, const TRGB* Source, int Count)
{
  // A whole pixel is built before it is stored, so Dest may be Source itself.
  for (int i = 0; i < Count; ++i)
    Dest[i] = TRGB{Source[i].r, Source[i].g, Source[i].b};
}
void _CopyBGR_RGB48(TRGB48* Dest, const TRGB48* Source, int Count)
{
  for (int i = 0; i < Count; ++i)
    Dest[i] = TRGB48{Source[i].b, Source[i].g, Source[i].r};
}
void _BGR2RGB(TRGB* Row, int Count)
{
  for (int i = 0; i < Count; ++i)
    std::swap(Row[i].b, Row[i].r);
}
void _BGR2RGB48(TRGB48* Row, int Count)
{
  for (int i = 0; i < Count; ++i)
    std::swap(Row[i].r, Row[i].b);
}
// Swapping red and blue is its own inverse, so one routine serves both directions; the middle
// argument is ignored.
void _RGB2BGR(TRGB* Row, int, int Count)
{
  _BGR2RGB(Row, Count);
}

// ---- row depth conversion ----

int _ConvertXBitsToYBits(const uint8_t* Source, uint8_t* Dest, uint16_t SourceBits, uint16_t DestBits,
                         uint16_t Count, const TRGB* Palette, TIEQuantizer* Quantizer)
{
  int n = Count;
  // The result depends on DestBits alone: 5 pixels take 1, 3, 5 or 15 bytes at 1, 4, 8 or 24 bits.
  // It is returned even when no branch below matches, for example when a needed Palette or
  // Quantizer is null, and Dest is then untouched.
  int bytes = DestBits == 1 ? (n + 7) / 8 : DestBits == 4 ? (n + 1) / 2 : DestBits == 8 ? n : DestBits == 24 ? n * 3 : 0;
  auto bit = [&](int i) { return (Source[i >> 3] >> (7 - (i & 7))) & 1; };
  auto nib = [&](int i) { return (Source[i >> 1] >> ((i & 1) ? 0 : 4)) & 15; };
  // Nibbles are ORed in, so Dest must be zero beforehand when 1 or 24 bits go to 4.
  auto orNib = [&](int i, int v) { Dest[i >> 1] |= uint8_t((v & 15) << ((i & 1) ? 0 : 4)); };
  auto* rgb = reinterpret_cast<TRGB*>(Dest);
  const auto* srgb = reinterpret_cast<const TRGB*>(Source);
  if (SourceBits == DestBits && (DestBits == 1 || DestBits == 4 || DestBits == 8 || DestBits == 24)) {
    std::memcpy(Dest, Source, size_t(bytes));
  } else if (SourceBits == 1 && DestBits == 4) {
    for (int i = 0; i < n; ++i)
      orNib(i, bit(i));
  } else if (SourceBits == 1 && DestBits == 8) {
    for (int i = 0; i < n; ++i)
      Dest[i] = uint8_t(bit(i));
  } else if (SourceBits == 1 && DestBits == 24 && Palette) {
    for (int i = 0; i < n; ++i)
      rgb[i] = Palette[bit(i)];
  } else if (SourceBits == 4 && DestBits == 8) {
    for (int i = 0; i < n; ++i)
      Dest[i] = uint8_t(nib(i));
  } else if (SourceBits == 4 && DestBits == 24 && Palette) {
    for (int i = 0; i < n; ++i)
      rgb[i] = Palette[nib(i)];
  } else if (SourceBits == 8 && DestBits == 1) {
    // Cleared first because only set bits are written. The low bit of the index decides: 3 sets
    // the pixel, 2 does not.
    std::memset(Dest, 0, size_t(bytes));
    for (int i = 0; i < n; ++i)
      if (Source[i] & 1)
        Dest[i >> 3] |= iebitmask1[i & 7];
  } else if (SourceBits == 8 && DestBits == 24 && Palette) {
    for (int i = 0; i < n; ++i)
      rgb[i] = Palette[Source[i]];
  } else if (SourceBits == 24 && DestBits == 4 && Quantizer) {
    for (int i = 0; i < n; ++i)
      orNib(i, Quantizer->GetRGBIndex(srgb[i]));
  } else if (SourceBits == 24 && DestBits == 8 && Quantizer) {
    for (int i = 0; i < n; ++i)
      Dest[i] = uint8_t(Quantizer->GetRGBIndex(srgb[i]));
  } else if (SourceBits == 32 && DestBits == 24) {
    for (int i = 0; i < n; ++i)
      std::memcpy(Dest + 3 * i, Source + 4 * i, 3);
  }
  return bytes;
}

// ---- polygon copies ----

namespace {

// An X of this value separates sub-polygons in a point list; the Y beside it is not used.
constexpr int kBreak = 0xFFFFF;

// Needs at least two points, neither of the first two a separator. Right and Bottom are the
// largest coordinates themselves, so widths are plain differences.
TRect Bounds(const TPoint* p, int count)
{
  int32_t x1 = p[0].X, y1 = p[0].Y, x2 = p[1].X, y2 = p[1].Y;
  OrdCor(x1, y1, x2, y2);
  for (int i = 2; i < count; ++i)
    if (p[i].X != kBreak) {
      x1 = std::min(x1, p[i].X);
      y1 = std::min(y1, p[i].Y);
      x2 = std::max(x2, p[i].X);
      y2 = std::max(y2, p[i].Y);
    }
  return TRect{x1, y1, x2, y2};
}

// Runs Fn once per sub-polygon with the destination canvas clipped to it.
template <class Fn> void EachSubPolygon(TBitmap* Dest, const std::vector<TPoint>& pts, Fn fn)
{
  size_t i = 0;
  while (i < pts.size()) {
    size_t j = i;
    while (j < pts.size() && pts[j].X != kBreak)
      ++j;
    // Runs of fewer than three points enclose no area and are skipped.
    if (j - i >= 3) {
      HRGN rgn = CreatePolygonRgn(&pts[i], int(j - i), ALTERNATE);
      HDC dc = Dest->Canvas()->Handle();
      // GDI copies the region into the device context, so rgn remains ours to delete. Selecting
      // null afterwards removes the clip altogether, including one set before the call.
      SelectClipRgn(dc, rgn);
      fn();
      SelectClipRgn(dc, nullptr);
      DeleteObject(rgn);
    }
    // Steps over the separator; after the last run it passes the end, which stops the loop.
    i = j + 1;
  }
}

}  // namespace

void _CopyPolygonToPoint(TBitmap* Source, const TPoint* Points, int Count, TBitmap* Dest, TPoint P)
{
  if (Count < 3)
    return;
  TRect box = Bounds(Points, Count);
  std::vector<TPoint> pts(Points, Points + Count);
  // Separators must not move, or EachSubPolygon would no longer recognise them.
  for (TPoint& p : pts)
    if (p.X != kBreak) {
      p.X += P.X - box.Left;
      p.Y += P.Y - box.Top;
    }
  // For a box of 10,20..50,60 and P = 5,5 the points move by -5,-15, and right and bottom are both
  // 45. Dest grows to hold that area but never shrinks.
  int right = P.X + box.Right - box.Left, bottom = P.Y + box.Bottom - box.Top;
  if (Dest->Width() < right || Dest->Height() < bottom)
    Dest->SetSize(std::max(Dest->Width(), right), std::max(Dest->Height(), bottom));
  EachSubPolygon(Dest, pts, [&] {
    Dest->Canvas()->CopyRect(TRect{P.X, P.Y, right, bottom}, Source->Canvas(), box);
  });
}

void _CopyPointToPolygon(TBitmap* Source, const TPoint* Points, int Count, TBitmap* Dest, TPoint P)
{
  if (Count < 3)
    return;
  TRect box = Bounds(Points, Count);
  std::vector<TPoint> pts(Points, Points + Count);
  // The reverse copy: the outline stays in Dest coordinates and an equally large rectangle is read
  // at P, so nothing is scaled. Dest is not enlarged.
  EachSubPolygon(Dest, pts, [&] {
    Dest->Canvas()->CopyRect(box, Source->Canvas(),
                             TRect{P.X, P.Y, P.X + box.Right - box.Left, P.Y + box.Bottom - box.Top});
  });
}

void _CopyPolygonBitmap(TBitmap* Dest, TBitmap* Source, int X, int Y, const TPoint* Points, int Count)
{
  if (Count < 3)
    return;
  std::vector<TPoint> pts(Points, Points + Count);
  // Points are in Dest coordinates and do not move with X and Y, which place only the Source image
  // under the clip.
  EachSubPolygon(Dest, pts, [&] {
    SetPolyFillMode(Dest->Canvas()->Handle(), ALTERNATE);
    Dest->Canvas()->Draw(X, Y, Source);
  });
}

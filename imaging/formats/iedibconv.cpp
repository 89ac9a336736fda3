// Packed-DIB decoding, byte-order swaps, row depth conversion and polygon copies. Every count
// and offset of a DIB is checked against the bytes given before the image is allocated:
// clipboard DIBs come from other programs.
#include "imaging/formats/iedibconv.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iedib.h"
#include "imaging/core/iequantizer.h"
#include "imaging/formats/bmpcodec.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"

void YUV2RGB(int Y, int U, int V, TRGB& Out)
{
  long double c = (Y - 16) * 1.164L, u = U - 128, v = V - 128;
  auto ch = [](long double x) { return blimit(Round(double(std::clamp(x, -1000.0L, 1000.0L)))); };
  Out.b = ch(c + 2.018L * u);
  Out.g = ch(c - 0.813L * v - 0.391L * u);
  Out.r = ch(c + 1.596L * v);
}

namespace {

constexpr uint32_t kBI_RLE8 = 1, kBI_RLE4 = 2, kBI_BITFIELDS = 3;

struct TDibInfo
{
  uint32_t Size;
  int32_t Width, Height;
  uint16_t BitCount;
  uint32_t Compression, ClrUsed;
};

TDibInfo ReadHeader(const uint8_t* d, size_t size)
{
  if (!d || size < 40)
    throw EReadError(FormatMsg("Packed DIB: %zu bytes cannot hold the 40-byte header", size));
  TDibInfo h;
  h.Size = IEGet32LE(d);
  h.Width = int32_t(IEGet32LE(d + 4));
  h.Height = int32_t(IEGet32LE(d + 8));
  h.BitCount = IEGet16LE(d + 14);
  h.Compression = IEGet32LE(d + 16);
  h.ClrUsed = IEGet32LE(d + 32);
  if (h.Size < 40 || h.Size > size)
    throw EReadError(
        FormatMsg("Packed DIB: header size %u is not between 40 and the block's %zu bytes", h.Size, size));
  if (h.Width <= 0 || h.Height == 0 || h.Height == INT32_MIN)
    throw EReadError(FormatMsg("Packed DIB: size %d x %d is not a picture", h.Width, h.Height));
  return h;
}

// Rows of the DIB (bottom-up unless the height is negative) into the image.
template <class RowFn>
void EachRow(TIEBaseBitmap* b, const uint8_t* px, int64_t rowLen, int h, bool topDown, RowFn fn)
{
  for (int i = 0; i < h; ++i)
    fn(px + i * rowLen, static_cast<uint8_t*>(b->GetScanLine(topDown ? i : h - 1 - i)));
}

} // namespace

// ---- packed YUV frames ----

namespace {

enum TFrameKind
{
  fkIYU1,
  fkIYU2,
  fkUYVY,
  fkYUY2,
  fkYVYU,
  fkY41P,
  fkY211,
  fkCLJR,
  fkYVU9,
  fkYV12,
  fkI420
};

// Pixels and bytes per group of a packed frame; Sub > 0 marks a planar one (one chroma sample
// per Sub x Sub pixels).
struct TFrameLayout
{
  const char* Name;
  int Group, Bytes, Sub;
};
constexpr TFrameLayout kFrames[] = {{"IYU1", 4, 6, 0}, {"IYU2", 1, 3, 0}, {"UYVY", 2, 4, 0},
                                    {"YUY2", 2, 4, 0}, {"YVYU", 2, 4, 0}, {"Y41P", 8, 12, 0},
                                    {"Y211", 4, 4, 0}, {"CLJR", 4, 4, 0}, {"YVU9", 1, 1, 4},
                                    {"YV12", 1, 1, 2}, {"I420", 1, 1, 2}};

// The bytes a frame of Width x Height reads (whole groups only).
int64_t FrameBytes(TFrameKind k, int w, int h)
{
  const TFrameLayout& f = kFrames[k];
  if (f.Sub) return int64_t(w) * h + 2 * (int64_t(w / f.Sub) * (h / f.Sub));
  return int64_t(w / f.Group) * f.Bytes * h;
}

// False for a target that takes no frame; raises when the frame reaches past the bytes given.
bool FrameTarget(TFrameKind k, const void* Source, size_t Size, TIEBaseBitmap* b, int& w, int& h)
{
  if (!b || b->GetPixelFormat() != ie24RGB || b->GetWidth() <= 0 || b->GetHeight() <= 0) return false;
  w = b->GetWidth();
  h = b->GetHeight();
  int64_t need = FrameBytes(k, w, h);
  if ((!Source && need > 0) || uint64_t(need) > Size)
    throw EReadError(FormatMsg("%s frame: %d x %d pixels need %lld bytes, %zu given", kFrames[k].Name, w, h,
                               static_cast<long long>(need), Source ? Size : size_t(0)));
  return true;
}

template <TFrameKind K, class GroupFn>
void PackedFrame(const void* Source, size_t Size, TIEBaseBitmap* b, bool TopDown, GroupFn fn)
{
  int w, h;
  if (!FrameTarget(K, Source, Size, b, w, h)) return;
  constexpr int G = kFrames[K].Group, B = kFrames[K].Bytes;
  const auto* s = static_cast<const uint8_t*>(Source);
  size_t rowBytes = size_t(w / G) * B;
  for (int i = 0; i < h; ++i) {
    const uint8_t* p = s + rowBytes * size_t(i);
    auto* o = static_cast<TRGB*>(b->GetScanLine(TopDown ? i : h - 1 - i));
    for (int x = 0; x + G <= w; x += G, p += B)
      fn(p, o + x);
  }
}

// Y plane, then the two chroma planes (V first for YVU9 and YV12, U first for I420).
void PlanarFrame(TFrameKind k, const void* Source, size_t Size, TIEBaseBitmap* b, bool TopDown, bool VFirst)
{
  int w, h;
  if (!FrameTarget(k, Source, Size, b, w, h)) return;
  const int sub = kFrames[k].Sub, cw = w / sub, ch = h / sub;
  const auto* y = static_cast<const uint8_t*>(Source);
  const uint8_t* p1 = y + size_t(w) * size_t(h);
  const uint8_t* p2 = p1 + size_t(cw) * size_t(ch);
  const uint8_t* u = VFirst ? p2 : p1;
  const uint8_t* v = VFirst ? p1 : p2;
  for (int i = 0; i < h; ++i) {
    const uint8_t* yr = y + size_t(w) * size_t(i);
    auto* o = static_cast<TRGB*>(b->GetScanLine(TopDown ? i : h - 1 - i));
    if (cw == 0 || ch == 0) {
      for (int x = 0; x < w; ++x)
        YUV2RGB(yr[x], 128, 128, o[x]);
      continue;
    }
    size_t cr = size_t(std::min(i / sub, ch - 1)) * size_t(cw);
    for (int x = 0; x < w; ++x) {
      size_t c = cr + size_t(std::min(x / sub, cw - 1));
      YUV2RGB(yr[x], u[c], v[c], o[x]);
    }
  }
}

// CLJR samples widened to 8 bits by repeating their top bits (31 gives 255).
inline int Widen5(uint32_t v)
{
  return int((v << 3) | (v >> 2));
}
inline int Widen6(uint32_t v)
{
  return int((v << 2) | (v >> 4));
}

} // namespace

void _CopyIYU1ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PackedFrame<fkIYU1>(Source, SourceSize, Bitmap, TopDown, [](const uint8_t* p, TRGB* o) {
    YUV2RGB(p[1], p[0], p[3], o[0]);
    YUV2RGB(p[2], p[0], p[3], o[1]);
    YUV2RGB(p[4], p[0], p[3], o[2]);
    YUV2RGB(p[5], p[0], p[3], o[3]);
  });
}
void _CopyIYU2ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PackedFrame<fkIYU2>(Source, SourceSize, Bitmap, TopDown,
                      [](const uint8_t* p, TRGB* o) { YUV2RGB(p[1], p[0], p[2], o[0]); });
}
void _CopyUYVYToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PackedFrame<fkUYVY>(Source, SourceSize, Bitmap, TopDown, [](const uint8_t* p, TRGB* o) {
    YUV2RGB(p[1], p[0], p[2], o[0]);
    YUV2RGB(p[3], p[0], p[2], o[1]);
  });
}
void _CopyYUY2ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PackedFrame<fkYUY2>(Source, SourceSize, Bitmap, TopDown, [](const uint8_t* p, TRGB* o) {
    YUV2RGB(p[0], p[1], p[3], o[0]);
    YUV2RGB(p[2], p[1], p[3], o[1]);
  });
}
void _CopyYVYUToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PackedFrame<fkYVYU>(Source, SourceSize, Bitmap, TopDown, [](const uint8_t* p, TRGB* o) {
    YUV2RGB(p[0], p[3], p[1], o[0]);
    YUV2RGB(p[2], p[3], p[1], o[1]);
  });
}
void _CopyY41PToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PackedFrame<fkY41P>(Source, SourceSize, Bitmap, TopDown, [](const uint8_t* p, TRGB* o) {
    static constexpr int kLuma[8] = {1, 3, 5, 7, 8, 9, 10, 11};
    for (int i = 0; i < 8; ++i)
      YUV2RGB(p[kLuma[i]], p[i < 4 ? 0 : 4], p[i < 4 ? 2 : 6], o[i]);
  });
}
void _CopyY211ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PackedFrame<fkY211>(Source, SourceSize, Bitmap, TopDown, [](const uint8_t* p, TRGB* o) {
    YUV2RGB(p[0], p[1], p[3], o[0]);
    o[1] = o[0];
    YUV2RGB(p[2], p[1], p[3], o[2]);
    o[3] = o[2];
  });
}
void _CopyCLJRToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PackedFrame<fkCLJR>(Source, SourceSize, Bitmap, TopDown, [](const uint8_t* p, TRGB* o) {
    uint32_t w = IEGet32LE(p);
    int v = Widen6(w & 63), u = Widen6((w >> 6) & 63);
    for (int i = 0; i < 4; ++i)
      YUV2RGB(Widen5((w >> (12 + 5 * i)) & 31), u, v, o[i]);
  });
}
void _CopyYVU9ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PlanarFrame(fkYVU9, Source, SourceSize, Bitmap, TopDown, true);
}
void _CopyYV12ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PlanarFrame(fkYV12, Source, SourceSize, Bitmap, TopDown, true);
}
void _CopyI420ToBitmap(const void* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown)
{
  PlanarFrame(fkI420, Source, SourceSize, Bitmap, TopDown, false);
}

namespace {

using TFrameCopy = void (*)(const void*, size_t, TIEBaseBitmap*, bool);
struct TFrameCode
{
  uint32_t Code;
  TFrameKind Kind;
  TFrameCopy Copy;
  bool BottomUpWhenPositive; // "cyuv" and "Y41P" read a positive height as bottom-up
};
const TFrameCode kFrameCodes[] = {
    {IEFourCC("I420"), fkI420, _CopyI420ToBitmap, false},
    {IEFourCC("IYUV"), fkI420, _CopyI420ToBitmap, false},
    {IEFourCC("YV12"), fkYV12, _CopyYV12ToBitmap, false},
    {IEFourCC("YVU9"), fkYVU9, _CopyYVU9ToBitmap, false},
    {IEFourCC("YUY2"), fkYUY2, _CopyYUY2ToBitmap, false},
    {IEFourCC("YUNV"), fkYUY2, _CopyYUY2ToBitmap, false},
    {IEFourCC("YVYU"), fkYVYU, _CopyYVYUToBitmap, false},
    {IEFourCC("UYVY"), fkUYVY, _CopyUYVYToBitmap, false},
    {IEFourCC("UYNV"), fkUYVY, _CopyUYVYToBitmap, false},
    {IEFourCC("cyuv"), fkUYVY, _CopyUYVYToBitmap, true},
    {IEFourCC("Y41P"), fkY41P, _CopyY41PToBitmap, true},
    {IEFourCC("Y211"), fkY211, _CopyY211ToBitmap, false},
    {IEFourCC("IYU1"), fkIYU1, _CopyIYU1ToBitmap, false},
    {IEFourCC("IYU2"), fkIYU2, _CopyIYU2ToBitmap, false},
    {IEFourCC("CLJR"), fkCLJR, _CopyCLJRToBitmap, false},
};

// A DIB whose compression names a YUV frame: checked against the bytes, allocated, converted.
int CopyFrame(const TDibInfo& h, const uint8_t* d, size_t DIBSize, TIEBaseBitmap* Bitmap, const void* Pixels,
              size_t PixelsSize)
{
  int w = h.Width, ht = std::abs(h.Height);
  const uint8_t* px = Pixels ? static_cast<const uint8_t*>(Pixels) : d + h.Size;
  size_t avail = Pixels ? PixelsSize : DIBSize - h.Size;
  const TFrameCode* f = nullptr;
  for (const TFrameCode& c : kFrameCodes)
    if (c.Code == h.Compression) f = &c;
  if (!f)
    throw EReadError(FormatMsg("Packed DIB: compression code 0x%08X is not one this reader decodes",
                               unsigned(h.Compression)));
  {
    const TFrameLayout& l = kFrames[f->Kind];
    // The frame copiers fill 24-bit images only: a 1-bit image made for one would stay unfilled.
    if (h.BitCount == 1)
      throw EReadError(FormatMsg("Packed DIB: a %s frame cannot be of 1 bit a pixel", l.Name));
    if (!l.Sub && w < l.Group)
      throw EReadError(
          FormatMsg("Packed DIB: a %s frame %d pixels wide holds no whole group of %d", l.Name, w, l.Group));
    int64_t need = FrameBytes(f->Kind, w, ht);
    if (uint64_t(need) > avail)
      throw EReadError(FormatMsg("Packed DIB: the %s frame of %d x %d needs %lld bytes, %zu given", l.Name, w,
                                 ht, static_cast<long long>(need), avail));
  }
  Bitmap->Allocate(w, ht, ie24RGB);
  f->Copy(px, avail, Bitmap, f->BottomUpWhenPositive ? h.Height < 0 : h.Height > 0);
  return h.BitCount;
}

// Run-length rows (8 bits with code 1, 4 bits with code 2) decoded to one palette index a byte,
// image row 0 first. Runs can cover an image from a few bytes, so the size is bounded by the
// data as the BMP reader bounds it, and data that ends before the last row is refused: a pasted
// picture either comes in whole or leaves the user's image alone.
std::vector<uint8_t> DecodeRLE(const uint8_t* d, size_t n, int w, int ht, bool rle8, bool topDown)
{
  if (int64_t(w) * ht > std::max<int64_t>(int64_t(1) << 24, int64_t(n) * 4096))
    throw EReadError(
        FormatMsg("Packed DIB: %zu bytes of run-length data cannot fill %d x %d pixels", n, w, ht));
  std::vector<uint8_t> ix(size_t(w) * size_t(ht), 0);
  size_t p = 0;
  int k = 0, x = 0; // k counts rows in stored order
  auto put = [&](uint8_t v) {
    if (x < w) ix[size_t(topDown ? k : ht - 1 - k) * size_t(w) + size_t(x++)] = v; // pad pixels dropped
  };
  for (;;) {
    if (p + 2 > n) {
      if (k < ht - 1)
        throw EReadError(FormatMsg("Packed DIB: the run-length data ends at row %d of %d", k, ht));
      return ix;
    }
    uint8_t c = d[p], v = d[p + 1];
    p += 2;
    if (c > 0) {
      for (int i = 0; i < c && x < w; ++i)
        put(rle8 ? v : (i & 1) ? v & 15 : v >> 4);
      continue;
    }
    if (v == 1) return ix;
    if (v == 0 || v == 2) {
      int dx = 0, dy = 1;
      if (v == 2) {
        if (p + 2 > n) throw EReadError("Packed DIB: the run-length data ends inside a delta");
        dx = d[p], dy = d[p + 1];
        p += 2;
      } else {
        x = 0;
      }
      x = std::min(x + dx, w);
      k += dy;
      if (k >= ht) return ix;
      continue;
    }
    size_t bytes = rle8 ? v : (size_t(v) + 1) / 2;
    if (p + bytes > n)
      throw EReadError(FormatMsg("Packed DIB: an absolute run of %d pixels passes the end of the data", v));
    for (int i = 0; i < v && x < w; ++i)
      put(rle8 ? d[p + i] : (i & 1) ? d[p + i / 2] & 15 : d[p + i / 2] >> 4);
    p += bytes + (bytes & 1);
  }
}

} // namespace

int _CopyDIB2BitmapEx(const void* DIB, size_t DIBSize, TIEBaseBitmap* Bitmap, const void* Pixels,
                      size_t PixelsSize)
{
  const auto* d = static_cast<const uint8_t*>(DIB);
  TDibInfo h = ReadHeader(d, DIBSize);
  int w = h.Width, ht = std::abs(h.Height);
  bool topDown = h.Height < 0;
  int bpp = h.BitCount;
  int64_t rowLen = DIBRowBytes(w, bpp);
  // The image made is bounded as the rows read are: also where nothing fills it. Both products
  // are checked by division, since a header's sides and depth can overflow them.
  const int64_t outRow = DIBRowBytes(w, bpp == 1 ? 1 : 24);
  if ((ht != 0 && (rowLen > INT32_MAX / ht || outRow > INT32_MAX / ht)) || rowLen > INT32_MAX)
    throw EReadError(FormatMsg("Packed DIB: %d x %d pixels at %d bits is too large", w, ht, bpp));
  if (h.Compression >= 4) return CopyFrame(h, d, DIBSize, Bitmap, Pixels, PixelsSize);
  // Where the rows start and how many bytes they may use.
  size_t start = h.Size;
  if (bpp <= 8 && bpp > 0)
    start += size_t(h.ClrUsed ? std::min<uint32_t>(h.ClrUsed, 1u << bpp) : 1u << bpp) * 4;
  if ((bpp == 16 || bpp == 32) && h.Compression == kBI_BITFIELDS) start += 12;
  if (start > DIBSize)
    throw EReadError(FormatMsg("Packed DIB: colour table or masks end at %zu, past the block's %zu bytes",
                               start, DIBSize));
  const uint8_t* px = Pixels ? static_cast<const uint8_t*>(Pixels) : d + start;
  size_t avail = Pixels ? PixelsSize : DIBSize - start;
  // Nothing is allocated for a depth and code that give no pixels: an unfilled picture pasted
  // over the user's would lose it.
  bool rle = (h.Compression == kBI_RLE8 && bpp == 8) || (h.Compression == kBI_RLE4 && bpp == 4);
  bool plain =
      (h.Compression == 0 && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) ||
      (h.Compression == kBI_BITFIELDS && (bpp == 16 || bpp == 32));
  if (!rle && !plain)
    throw EReadError(FormatMsg("Packed DIB: %d bits with compression %u is not a layout this reader decodes",
                               bpp, unsigned(h.Compression)));
  if (plain && size_t(rowLen) * size_t(ht) > avail)
    throw EReadError(FormatMsg("Packed DIB: %d rows of %lld bytes need more than the %zu bytes given", ht,
                               static_cast<long long>(rowLen), avail));
  const uint8_t* table = d + h.Size;
  auto pal = [&](int i) {
    uint32_t n = h.ClrUsed ? std::min<uint32_t>(h.ClrUsed, 1u << bpp) : 1u << bpp;
    return uint32_t(i) < n ? TRGB{table[4 * i], table[4 * i + 1], table[4 * i + 2]} : TRGB{0, 0, 0};
  };
  if (rle) {
    std::vector<uint8_t> ix = DecodeRLE(px, avail, w, ht, bpp == 8, topDown);
    TRGB lut[256];
    for (int i = 0; i < 256; ++i)
      lut[i] = pal(i);
    Bitmap->Allocate(w, ht, ie24RGB);
    for (int y = 0; y < ht; ++y) {
      auto* t = static_cast<TRGB*>(Bitmap->GetScanLine(y));
      const uint8_t* s = ix.data() + size_t(y) * size_t(w);
      for (int x = 0; x < w; ++x)
        t[x] = lut[s[x]];
    }
    return bpp;
  }
  // 16-bit masks are checked before the image is touched: a refused paste keeps the user's image.
  TIEBitField red, green, blue;
  if (bpp == 16) {
    uint32_t rm = 0x7C00, gm = 0x03E0, bm = 0x001F;
    if (h.Compression == kBI_BITFIELDS) {
      rm = IEGet32LE(d + h.Size);
      gm = IEGet32LE(d + h.Size + 4);
      bm = IEGet32LE(d + h.Size + 8);
    }
    // Widened as the BMP reader widens them (bit replication: 31 of 5 bits gives 255).
    if (!red.Setup(rm) || !green.Setup(gm) || !blue.Setup(bm))
      throw EReadError(FormatMsg("Packed DIB: colour masks 0x%X, 0x%X, 0x%X are not runs of bits",
                                 unsigned(rm), unsigned(gm), unsigned(bm)));
  }
  Bitmap->Allocate(w, ht, bpp == 1 ? ie1g : ie24RGB);
  int outLen = Bitmap->GetRowLen();
  switch (bpp) {
  case 1: {
    // A table whose first entry is the brighter one is the inverted case: bits are flipped so a
    // set bit stays white.
    TRGB c0 = pal(0), c1 = pal(1);
    bool invert = c0.r + c0.g + c0.b > c1.r + c1.g + c1.b;
    EachRow(Bitmap, px, rowLen, ht, topDown, [&](const uint8_t* s, uint8_t* o) {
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
    EachRow(Bitmap, px, rowLen, ht, topDown, [&](const uint8_t* s, uint8_t* o) {
      auto* t = reinterpret_cast<TRGB*>(o);
      for (int x = 0; x < w; ++x)
        t[x] = bpp == 8 ? lut[s[x]] : lut[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
    });
    break;
  }
  case 16: {
    EachRow(Bitmap, px, rowLen, ht, topDown, [&](const uint8_t* s, uint8_t* o) {
      auto* t = reinterpret_cast<TRGB*>(o);
      for (int x = 0; x < w; ++x) {
        uint32_t v = IEGet16LE(s + 2 * x);
        t[x] = CreateRGB(red.Get(v), green.Get(v), blue.Get(v));
      }
    });
    break;
  }
  case 24:
    EachRow(Bitmap, px, rowLen, ht, topDown, [&](const uint8_t* s, uint8_t* o) {
      std::memcpy(o, s, size_t(std::min<int64_t>(rowLen, outLen)));
    });
    break;
  case 32:
    EachRow(Bitmap, px, rowLen, ht, topDown, [&](const uint8_t* s, uint8_t* o) {
      for (int x = 0; x < w; ++x)
        std::memcpy(o + 3 * x, s + 4 * x, 3);
    });
    break;
  default:
    break;
  }
  return bpp;
}

int _CopyDIB2Bitmap(const void* DIB, size_t DIBSize, TBitmap* Bitmap, const void* Pixels, size_t PixelsSize)
{
  TIEBitmap wrap;
  wrap.EncapsulateTBitmap(Bitmap, true);
  return _CopyDIB2BitmapEx(DIB, DIBSize, &wrap, Pixels, PixelsSize);
}

int _IECopyDIB2Bitmap2Ex(const void* PackedDIB, size_t Size, TIEDibbitmap* Dib)
{
  int bpp = _CopyDIB2BitmapEx(PackedDIB, Size, Dib);
  if (bpp == 16) {
    TDibInfo h = ReadHeader(static_cast<const uint8_t*>(PackedDIB), Size);
    if (h.Compression != kBI_BITFIELDS ||
        IEGet32LE(static_cast<const uint8_t*>(PackedDIB) + h.Size + 4) == 0x03E0)
      return 15;
  }
  return bpp;
}

// ---- byte-order swaps ----

void _CopyBGR_RGB(TRGB* Dest, const TRGB* Source, int Count)
{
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
void _RGB2BGR(TRGB* Row, int, int Count)
{
  _BGR2RGB(Row, Count);
}

// ---- row depth conversion ----

int _ConvertXBitsToYBits(const uint8_t* Source, uint8_t* Dest, uint16_t SourceBits, uint16_t DestBits,
                         uint16_t Count, const TRGB* Palette, TIEQuantizer* Quantizer)
{
  int n = Count;
  int bytes = DestBits == 1    ? (n + 7) / 8
              : DestBits == 4  ? (n + 1) / 2
              : DestBits == 8  ? n
              : DestBits == 24 ? n * 3
                               : 0;
  auto bit = [&](int i) { return (Source[i >> 3] >> (7 - (i & 7))) & 1; };
  auto nib = [&](int i) { return (Source[i >> 1] >> ((i & 1) ? 0 : 4)) & 15; };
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
    std::memset(Dest, 0, size_t(bytes));
    for (int i = 0; i < n; ++i)
      if (Source[i] & 1) Dest[i >> 3] |= iebitmask1[i & 7];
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

constexpr int kBreak = 0xFFFFF;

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

// Runs Fn once per sub-polygon with the destination canvas clipped to it. The region is made
// over the destination only: a polygon with points far off costs the bitmap, not its extent.
template <class Fn> void EachSubPolygon(TBitmap* Dest, const std::vector<TPoint>& pts, Fn fn)
{
  const TRect bounds{0, 0, Dest->Width(), Dest->Height()};
  size_t i = 0;
  while (i < pts.size()) {
    size_t j = i;
    while (j < pts.size() && pts[j].X != kBreak)
      ++j;
    if (j - i >= 3) {
      HRGN rgn = CreatePolygonRgnWithin(&pts[i], int(j - i), ALTERNATE, bounds);
      HDC dc = Dest->Canvas()->Handle();
      SelectClipRgn(dc, rgn);
      fn();
      SelectClipRgn(dc, nullptr);
      DeleteObject(rgn);
    }
    i = j + 1;
  }
}

// P + (Hi - Lo), the far edge of a box placed at P, held to the int range: points at the ends of
// it must not overflow.
int Far(int P, int Hi, int Lo)
{
  return SatInt32(int64_t(P) + Hi - Lo);
}

// Copies W x H pixels one to one from (SX, SY) in Source to (DX, DY) in Dest, the part that lies
// on both bitmaps only (no other pixel is drawn): the box of points at the ends of the int range
// is wider than an int, and the rectangles handed on must have extents that fit one.
void CopyOneToOne(TBitmap* Dest, int64_t DX, int64_t DY, TBitmap* Source, int64_t SX, int64_t SY, int64_t W,
                  int64_t H)
{
  const int64_t ox = DX - SX, oy = DY - SY; // a source pixel's place in the destination
  const int64_t l = std::max({DX, int64_t(0), ox}), t = std::max({DY, int64_t(0), oy});
  const int64_t r = std::min({DX + W, int64_t(Dest->Width()), ox + Source->Width()});
  const int64_t b = std::min({DY + H, int64_t(Dest->Height()), oy + Source->Height()});
  if (r <= l || b <= t) return;
  Dest->Canvas()->CopyRect(TRect{int(l), int(t), int(r), int(b)}, Source->Canvas(),
                           TRect{int(l - ox), int(t - oy), int(r - ox), int(b - oy)});
}

} // namespace

void _CopyPolygonToPoint(TBitmap* Source, const TPoint* Points, int Count, TBitmap* Dest, TPoint P)
{
  if (Count < 3) return;
  TRect box = Bounds(Points, Count);
  std::vector<TPoint> pts(Points, Points + Count);
  for (TPoint& p : pts)
    if (p.X != kBreak) {
      p.X = SatInt32(int64_t(p.X) + P.X - box.Left);
      p.Y = SatInt32(int64_t(p.Y) + P.Y - box.Top);
    }
  int right = Far(P.X, box.Right, box.Left), bottom = Far(P.Y, box.Bottom, box.Top);
  if (Dest->Width() < right || Dest->Height() < bottom)
    Dest->SetSize(std::max(Dest->Width(), right), std::max(Dest->Height(), bottom));
  EachSubPolygon(Dest, pts, [&] {
    CopyOneToOne(Dest, P.X, P.Y, Source, box.Left, box.Top, int64_t(box.Right) - box.Left,
                 int64_t(box.Bottom) - box.Top);
  });
}

void _CopyPointToPolygon(TBitmap* Source, const TPoint* Points, int Count, TBitmap* Dest, TPoint P)
{
  if (Count < 3) return;
  TRect box = Bounds(Points, Count);
  std::vector<TPoint> pts(Points, Points + Count);
  EachSubPolygon(Dest, pts, [&] {
    CopyOneToOne(Dest, box.Left, box.Top, Source, P.X, P.Y, int64_t(box.Right) - box.Left,
                 int64_t(box.Bottom) - box.Top);
  });
}

void _CopyPolygonBitmap(TBitmap* Dest, TBitmap* Source, int X, int Y, const TPoint* Points, int Count)
{
  if (Count < 3) return;
  std::vector<TPoint> pts(Points, Points + Count);
  EachSubPolygon(Dest, pts, [&] {
    SetPolyFillMode(Dest->Canvas()->Handle(), ALTERNATE);
    Dest->Canvas()->Draw(X, Y, Source);
  });
}

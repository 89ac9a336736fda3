// Copies between a TIEBitmap and other holders: alpha merges of rectangles, stretched drawing
// into a 24-bit image, the platform bitmap, the selection mask and the cut-out and paste-back
// of a selection's box. (Plain rectangle copies and copies from a platform bitmap sit with the
// storage in iebitmap.cpp.)
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/iedib.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieresample.h"
#include "platform/rtl/exceptions.h"

namespace {
// Reads only, for the time of a copy: a file-located image then writes no row back.
class TReadOnlyScope
{
public:
  explicit TReadOnlyScope(TIEDataAccess& Access) : FAccess(Access), FSaved(Access) { Access = iedRead; }
  ~TReadOnlyScope() { FAccess = FSaved; }
  TReadOnlyScope(const TReadOnlyScope&) = delete;
  TReadOnlyScope& operator=(const TReadOnlyScope&) = delete;

private:
  TIEDataAccess& FAccess;
  TIEDataAccess FSaved;
};

// The part of a source span [Src, Src + Len) inside 0..Size - 1, and the destination span it
// maps to when [Dst, Dst + DstLen) is the image of the whole source span; false when empty.
bool ClipSpan(int64_t& Src, int64_t& Len, int64_t& Dst, int64_t& DstLen, int64_t Size)
{
  int64_t s0 = std::max<int64_t>(Src, 0), s1 = std::min<int64_t>(Src + Len, Size);
  if (s1 <= s0) return false;
  int64_t d0 = Dst + (s0 - Src) * DstLen / Len, d1 = Dst + (s1 - Src) * DstLen / Len;
  Src = s0;
  Len = s1 - s0;
  Dst = d0;
  DstLen = d1 - d0;
  return DstLen > 0;
}
} // namespace

// The filtered path of StretchRectTo: the part of the source rectangle inside this bitmap is
// resampled into a temporary of the destination size and drawn 1:1. False, with nothing drawn,
// when the resampled rectangle would be far larger than Dest (a huge zoom of which only a
// window shows); the caller then draws unfiltered, which costs no temporary.
bool TIEBitmap::StretchFiltered(TIEBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                                int dxSrc, int dySrc, TResampleFilter Filter, int Transparency)
{
  int64_t sx = xSrc, sy = ySrc, sw = dxSrc, sh = dySrc, dx = xDst, dy = yDst, dw = dxDst, dh = dyDst;
  if (!ClipSpan(sx, sw, dx, dw, FBitmapWidth) || !ClipSpan(sy, sh, dy, dh, FBitmapHeight)) return true;
  int64_t limit = std::max<int64_t>(int64_t(Dest->GetWidth()) * Dest->GetHeight() * 4, 1 << 22);
  if (dw * dh > limit) return false;
  int w = int(dw), h = int(dh);
  auto out = std::make_unique<TIEBitmap>();
  out->SetLocation(ieMemory);
  if (FFormat == ie1g && sw >= dw && !FAlphaBitmap) {
    // Reduction of line art: the area average of each destination pixel.
    out->Allocate(w, h, ie24RGB);
    _SubResample1bitFilteredEx(this, int(sx), int(sy), int(sx + sw - 1), int(sy + sh - 1), out.get());
  } else {
    auto part = std::make_unique<TIEBitmap>();
    part->SetLocation(ieMemory);
    part->Allocate(int(sw), int(sh), FFormat);
    if (FFormat == ie8p)
      for (int i = 0; i < FPaletteCount; ++i)
        part->SetPalette(i, GetPalette(i));
    CopyRectTo(part.get(), int(sx), int(sy), 0, 0, int(sw), int(sh));
    if (FAlphaBitmap) {
      FAlphaBitmap->CopyRectTo(part->GetAlphaChannel(), int(sx), int(sy), 0, 0, int(sw), int(sh));
      part->GetAlphaChannel()->SetFull(FAlphaBitmap->Full());
    }
    if (FFormat == ie1g) {
      bool project = Filter == rfProjectBW || Filter == rfProjectWB;
      out->Allocate(w, h, project ? ie1g : ie24RGB);
      _Resample1bitEx(part.get(), out.get(), Filter);
    } else {
      // Formats the 24-bit engine does not take are drawn through a 24-bit copy.
      if (FFormat != ie24RGB) part->ConvertToPixelFormat(ie24RGB);
      out->Allocate(w, h, ie24RGB);
      _ResampleEx(part.get(), out.get(), Filter, nullptr, nullptr);
    }
    if (part->GetHasAlphaChannel()) {
      _ResampleAlphaEx(part->GetAlphaChannel(), out->GetAlphaChannel(), Filter);
      out->GetAlphaChannel()->SetFull(part->GetAlphaChannel()->Full());
    }
  }
  out->StretchRectTo(Dest, int(dx), int(dy), w, h, 0, 0, w, h, rfNone, Transparency);
  return true;
}

void TIEBitmap::MergeAlphaRectTo(TIEBitmap* Dest, int SrcX, int SrcY, int DstX, int DstY, int Width,
                                 int Height)
{
  if (!Dest || FIsAlphaChannel || Dest->FIsAlphaChannel) return;
  TIEBitmap* sa = GetAlphaChannel();
  TIEBitmap* da = Dest->GetAlphaChannel();
  if (sa->GetPixelFormat() != ie8g || da->GetPixelFormat() != ie8g) return;
  int sw = sa->GetWidth(), sh = sa->GetHeight(), dw = da->GetWidth(), dh = da->GetHeight();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  if (!ClipCopyRect(SrcX, SrcY, DstX, DstY, Width, Height, sw, sh, dw, dh)) return;
  std::vector<uint8_t> srow(static_cast<size_t>(Width));
  for (int y = 0; y < Height; ++y) {
    std::memcpy(srow.data(), static_cast<uint8_t*>(sa->GetScanLine(SrcY + y)) + SrcX, srow.size());
    uint8_t* d = static_cast<uint8_t*>(da->GetScanLine(DstY + y)) + DstX;
    for (int x = 0; x < Width; ++x)
      d[x] = std::max(d[x], srow[static_cast<size_t>(x)]);
  }
  sa->FreeAllMaps();
  da->FreeAllMaps();
}

void TIEBitmap::StretchRectTo(TIEBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                              int dxSrc, int dySrc, TResampleFilter Filter, int Transparency)
{
  if (!Dest || Dest == this || Dest->GetPixelFormat() != ie24RGB || dxDst < 1 || dyDst < 1 || dxSrc < 1 ||
      dySrc < 1)
    return;
  int sw = FBitmapWidth, sh = FBitmapHeight, dw = Dest->GetWidth(), dh = Dest->GetHeight();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  if (Filter != rfNone && (dxSrc != dxDst || dySrc != dyDst)) {
    // Drawing errors are dropped, as the unfiltered path's are.
    try {
      if (StretchFiltered(Dest, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, Filter, Transparency))
        return;
    } catch (const Exception&) {
      return;
    }
  }
  uint8_t trans = static_cast<uint8_t>(std::clamp(Transparency, 0, 255));
  int64_t xStep = static_cast<int64_t>(double(dxSrc) / dxDst * 16384);
  int64_t yStep = static_cast<int64_t>(double(dySrc) / dyDst * 16384);
  int64_t left = std::max(xDst, 0), top = std::max(yDst, 0);
  int64_t right = std::min<int64_t>(int64_t(xDst) + dxDst - 1, dw - 1);
  int64_t bottom = std::min<int64_t>(int64_t(yDst) + dyDst - 1, dh - 1);
  if (right < left || bottom < top) return;
  bool useAlpha = FAlphaBitmap && !FAlphaBitmap->Full();
  // Source column and row of each destination column and row; -1 where it falls outside.
  std::vector<int> cols(static_cast<size_t>(right - left + 1)), rows(static_cast<size_t>(bottom - top + 1));
  for (int64_t x = left; x <= right; ++x) {
    int64_t s = (((x - xDst) * xStep) >> 14) + xSrc;
    cols[static_cast<size_t>(x - left)] = s >= 0 && s < sw ? static_cast<int>(s) : -1;
  }
  for (int64_t y = top; y <= bottom; ++y) {
    int64_t s = (((y - yDst) * yStep) >> 14) + ySrc;
    rows[static_cast<size_t>(y - top)] = s >= 0 && s < sh ? static_cast<int>(s) : -1;
  }

  TIEBitmap* da = Dest->GetAlphaChannel();
  if (useAlpha) {
    std::vector<uint8_t> srow(static_cast<size_t>(FAlphaBitmap->GetRowLen()));
    for (int64_t y = top; y <= bottom; ++y) {
      int sr = rows[static_cast<size_t>(y - top)];
      if (sr < 0) continue;
      std::memcpy(srow.data(), FAlphaBitmap->GetScanLine(sr), srow.size());
      uint8_t* d = static_cast<uint8_t*>(da->GetScanLine(static_cast<int>(y)));
      for (int64_t x = left; x <= right; ++x) {
        int sc = cols[static_cast<size_t>(x - left)];
        if (sc >= 0) d[x] = std::min(srow[static_cast<size_t>(sc)], trans);
      }
    }
    FAlphaBitmap->FreeAllMaps();
    da->FreeAllMaps();
    da->SetFull(false);
  } else {
    da->FillRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                 static_cast<int>(bottom), trans);
  }

  TIEPixelFormat sf = FFormat;
  if (sf != ie1g && sf != ie24RGB) return;
  std::vector<uint8_t> srow(static_cast<size_t>(FRowBytes));
  bool oneToOne = xStep == 16384 && sf == ie24RGB;
  for (int64_t y = top; y <= bottom; ++y) {
    int sr = rows[static_cast<size_t>(y - top)];
    if (sr < 0) continue;
    std::memcpy(srow.data(), GetScanLine(sr), srow.size());
    uint8_t* d = static_cast<uint8_t*>(Dest->GetScanLine(static_cast<int>(y)));
    if (oneToOne) {
      // One block per row: the columns that fall inside the source.
      int64_t s0 = left - xDst + xSrc, x0 = left, x1 = right;
      if (s0 < 0) {
        x0 -= s0;
        s0 = 0;
      }
      x1 = std::min<int64_t>(x1, x0 + (sw - s0) - 1);
      if (x1 >= x0) std::memcpy(d + 3 * x0, srow.data() + 3 * s0, static_cast<size_t>(x1 - x0 + 1) * 3);
    } else if (sf == ie24RGB) {
      for (int64_t x = left; x <= right; ++x) {
        int sc = cols[static_cast<size_t>(x - left)];
        if (sc >= 0) std::memcpy(d + 3 * x, srow.data() + 3 * sc, 3);
      }
    } else {
      for (int64_t x = left; x <= right; ++x) {
        int sc = cols[static_cast<size_t>(x - left)];
        if (sc >= 0)
          std::memset(d + 3 * x, (srow[static_cast<size_t>(sc) >> 3] >> (7 - (sc & 7))) & 1 ? 255 : 0, 3);
      }
    }
  }
  ReleaseScanLineMap();
  Dest->FreeAllMaps();
}

void TIEBitmap::CopyToTBitmap(TBitmap* Bitmap)
{
  if (!Bitmap) return;
  Bitmap->SetSize(1, 1);
  TIEPixelFormat f = FFormat;
  switch (f) {
  case ieCMYK:
    throw Exception("CMYK to TBitmap not supported");
  case ie48RGB:
    throw Exception("RGB48 to TBitmap not supported");
  case ieCIELab:
    throw Exception("CIELab to TBitmap not supported");
  case ie1g: {
    Bitmap->SetPixelFormat(pf1bit);
    TRGBQuad bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Bitmap->SetColorTable(0, 2, bw);
    break;
  }
  case ie8p: {
    Bitmap->SetPixelFormat(pf8bit);
    TRGBQuad table[256] = {};
    for (int i = 0; i < 256; ++i) {
      TRGB c = GetPalette(i);
      table[i] = TRGBQuad{c.b, c.g, c.r, 0};
    }
    Bitmap->SetColorTable(0, 256, table);
    break;
  }
  case ie8g:
  case ie16g:
  case ie32f:
    Bitmap->SetPixelFormat(pf8bit);
    IESetGrayPalette(Bitmap);
    break;
  case ie24RGB:
    Bitmap->SetPixelFormat(pf24bit);
    break;
  default:
    return;
  }
  Bitmap->SetSize(FBitmapWidth, FBitmapHeight);
  // Rows of no pixels: a platform bitmap without width has no rows to copy into.
  if (FBitmapWidth <= 0 || FBitmapHeight <= 0) return;
  TReadOnlyScope g(FDataAccess);
  size_t len = static_cast<size_t>(std::min(FRowBytes, Bitmap->RowBytes()));
  for (int y = 0; y < FBitmapHeight; ++y) {
    const uint8_t* s = Row(y);
    uint8_t* d = static_cast<uint8_t*>(Bitmap->ScanLine(y));
    if (f == ie16g) {
      for (int x = 0; x < FBitmapWidth; ++x) {
        uint16_t v;
        std::memcpy(&v, s + 2 * x, 2);
        d[x] = static_cast<uint8_t>(v >> 8);
      }
    } else if (f == ie32f) {
      for (int x = 0; x < FBitmapWidth; ++x) {
        float v;
        std::memcpy(&v, s + 4 * x, 4);
        double t = static_cast<double>(v) * 255;
        // Trunc of the value in its low 8 bits; beyond the int range the bits are undefined,
        // so such values saturate first.
        int64_t i = std::isnan(t) ? 0 : static_cast<int64_t>(std::clamp(t, -9.0e18, 9.0e18));
        d[x] = static_cast<uint8_t>(i & 0xFF);
      }
    } else {
      std::memcpy(d, s, len);
    }
  }
  ReleaseScanLineMap();
}

void TIEBitmap::CopyFromTIEMask(TIEMask* Mask)
{
  if (!Mask) {
    Fill(255);
    return;
  }
  int bits = Mask->BitsPerPixel();
  if (bits != 1 && bits != 8) return;
  Allocate(Mask->Width(), Mask->Height(), bits == 1 ? ie1g : ie8g);
  size_t len = static_cast<size_t>(std::min(FRowBytes, Mask->RowLen()));
  // Rows of no bytes (no width) have no storage on either side.
  for (int y = 0; len > 0 && y < FBitmapHeight; ++y)
    std::memcpy(OutRow(y), Mask->GetScanLine(y), len);
  ReleaseScanLineMap();
  FFull = Mask->Full();
}

void TIEBitmap::CopyToTIEMask(TIEMask* Mask)
{
  if (!Mask || (FFormat != ie1g && FFormat != ie8g)) return;
  Mask->AllocateBits(FBitmapWidth, FBitmapHeight, FFormat == ie1g ? 1 : 8);
  TReadOnlyScope g(FDataAccess);
  size_t len = static_cast<size_t>(std::min(FRowBytes, Mask->RowLen()));
  for (int y = 0; len > 0 && y < FBitmapHeight; ++y)
    std::memcpy(Mask->GetScanLine(y), Row(y), len);
  ReleaseScanLineMap();
  Mask->SetFull(FFull);
}

void TIEBitmap::CopyWithMask1(TIEBitmap* Dest, TIEMask* Mask, TColor Background)
{
  if (!Dest || !Mask || Mask->IsEmpty() || Dest == this) return;
  Dest->Allocate(Mask->X2() - Mask->X1() + 1, Mask->Y2() - Mask->Y1() + 1, FFormat);
  if (FFormat == ie8p)
    for (int i = 0; i < FPaletteCount; ++i)
      Dest->SetPalette(i, GetPalette(i));
  Dest->Fill(Background);
  Mask->CopyIEBitmap(Dest, this, true, false, true);
}

void TIEBitmap::CopyWithMask2(TIEBitmap* Dest, TIEMask* Mask)
{
  if (!Dest || !Mask || Mask->IsEmpty() || Dest == this) return;
  Mask->CopyIEBitmap(Dest, this, false, true, false);
  if (FAlphaBitmap && !Dest->FIsAlphaChannel) {
    TIEBitmap* da = Dest->GetAlphaChannel();
    Mask->CopyIEBitmap(da, FAlphaBitmap.get(), false, true, false);
    da->SetFull(false);
  }
}

// ---- DIB-section bitmaps: row i of the DIB is row i of the image ----

void TIEBitmap::CopyFromTDibBitmap(TIEDibbitmap* Dib)
{
  if (!Dib) return;
  int bits = Dib->GetBitCount();
  if (bits != 1 && bits != 8 && bits != 24) return;
  TIEPixelFormat f = bits == 1 ? ie1g : bits == 8 ? ie8g : ie24RGB;
  if (FLocation == ieTBitmap && f == ie8g) return; // a platform-located image holds 1 or 24 bits from a DIB
  Allocate(Dib->GetWidth(), Dib->GetHeight(), f);
  size_t len = static_cast<size_t>(std::min(FRowBytes, Dib->GetRowLen()));
  for (int y = 0; y < FBitmapHeight; ++y)
    std::memcpy(OutRow(y), Dib->GetScanLine(y), len);
  ReleaseScanLineMap();
}

namespace {
// The overlap of a Dib placed with its corner at (x, y) over a Width x Height image: Dib
// columns c0 .. c0 + n - 1 meet image columns x + c0 .., rows likewise.
bool DibOverlap(int64_t x, int64_t y, int64_t DibW, int64_t DibH, int64_t w, int64_t h, int64_t Cols,
                int64_t Rows, int64_t& c0, int64_t& r0, int64_t& n, int64_t& m)
{
  c0 = std::max<int64_t>(-x, 0);
  r0 = std::max<int64_t>(-y, 0);
  n = std::min({DibW, Cols, w - x}) - c0;
  m = std::min({DibH, Rows, h - y}) - r0;
  return n > 0 && m > 0;
}
} // namespace

// Copies rows between a Dib and this image, Dib pixel (c, r) <-> image pixel (x + c, y + r),
// by bit runs (ie1g) or bytes (ie24RGB); other depths or mismatched formats: nothing.
void TIEBitmap::DibRows(TIEDibbitmap* Dib, int x, int y, int Cols, int Rows, bool ToDib)
{
  TIEPixelFormat f = Dib->GetPixelFormat();
  if ((f != ie1g && f != ie24RGB) || f != FFormat) return;
  int64_t c0, r0, n, m;
  if (!DibOverlap(x, y, Dib->GetWidth(), Dib->GetHeight(), FBitmapWidth, FBitmapHeight, Cols, Rows, c0, r0, n,
                  m))
    return;
  TReadOnlyScope g(FDataAccess);
  if (!ToDib) FDataAccess = iedRead | iedWrite;
  for (int64_t r = r0; r < r0 + m; ++r) {
    auto* img = static_cast<uint8_t*>(GetScanLine(static_cast<int>(y + r)));
    auto* dib = static_cast<uint8_t*>(Dib->GetScanLine(static_cast<int>(r)));
    uint8_t* to = ToDib ? dib : img;
    const uint8_t* from = ToDib ? img : dib;
    int64_t toX = ToDib ? c0 : x + c0, fromX = ToDib ? x + c0 : c0;
    int fromBytes = ToDib ? FRowBytes : Dib->GetRowLen();
    if (f == ie1g)
      _CopyBits(to, from, int(toX), int(fromX), int(n), fromBytes);
    else
      std::memmove(to + 3 * toX, from + 3 * fromX, static_cast<size_t>(n) * 3);
  }
  ReleaseScanLineMap();
}

void TIEBitmap::MergeFromTDibBitmap(TIEDibbitmap* Dib, int x, int y)
{
  if (Dib) DibRows(Dib, x, y, Dib->GetWidth(), Dib->GetHeight(), false);
}

void TIEBitmap::CopyToTDibBitmap(TIEDibbitmap* Dib, int x, int y, int w, int h)
{
  if (Dib) DibRows(Dib, x, y, w, h, true);
}

// Nearest-neighbour stretch between bitmaps of one pixel format: a column table built once per
// call, then one plain copy loop per pixel size, picked once per image.
#include "imaging/core/iestretch.h"

#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/sysutils.h"

namespace {

template <int N> void StretchRow(const uint8_t* Src, uint8_t* Dst, const int32_t* XMap, int Count)
{
  for (int j = 0; j < Count; ++j)
    std::memcpy(Dst + j * N, Src + XMap[j] * N, N);
}

void StretchRow1(const uint8_t* Src, uint8_t* Dst, const int32_t* XMap, int Count)
{
  for (int j = 0; j < Count; ++j) {
    int s = XMap[j];
    uint8_t mask = static_cast<uint8_t>(0x80u >> (j & 7));
    if (Src[s >> 3] & (0x80u >> (s & 7)))
      Dst[j >> 3] |= mask;
    else
      Dst[j >> 3] &= static_cast<uint8_t>(~mask);
  }
}

using TStretchRow = void (*)(const uint8_t*, uint8_t*, const int32_t*, int);

TStretchRow StretchRowFor(TIEPixelFormat Format)
{
  switch (Format) {
  case ie1g:
    return StretchRow1;
  case ie8p:
  case ie8g:
    return StretchRow<1>;
  case ie16g:
    return StretchRow<2>;
  case ie24RGB:
  case ieCIELab:
    return StretchRow<3>;
  case ie32f:
  case ieCMYK:
    return StretchRow<4>;
  case ie48RGB:
    return StretchRow<6>;
  default:
    return nullptr;
  }
}

} // namespace

TIEBaseBitmap* _IEBmpStretchEx(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress,
                               TObject* Sender)
{
  TIEPixelFormat format = Source->GetPixelFormat();
  TStretchRow row = StretchRowFor(format);
  int sw = Source->GetWidth(), sh = Source->GetHeight();
  int dw = Dest->GetWidth(), dh = Dest->GetHeight();
  // Rows of Dest are written at Source's pixel size, so a Dest of another format is refused.
  if (!row || Dest->GetPixelFormat() != format || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return Dest;

  // 1-bit rows are read too: the padding bits of their last byte keep their values.
  TIEDataAccessScope sourceAccess(Source, iedRead);
  TIEDataAccessScope destAccess(Dest, format == ie1g ? iedRead | iedWrite : iedWrite);
  // The column table covers the whole row up to 2^20 columns; a wider row (a 1-bit row of
  // INT_MAX pixels is 268 MB, its table would be 8.6 GB) is stretched in pieces of that many
  // columns, each with its part of the table.
  const double xr = static_cast<double>(sw) / dw;
  constexpr int kPiece = 1 << 20;
  std::vector<int32_t> xmap(static_cast<size_t>(imin(dw, kPiece)));
  auto fillMap = [&](int From, int Count) {
    for (int j = 0; j < Count; ++j)
      xmap[static_cast<size_t>(j)] = imin(Trunc(xr * (From + j)), sw - 1);
  };
  const int pixelBytes = IEBitsPerPixel[format] / 8;
  auto stretch = [&](const uint8_t* Src, uint8_t* Dst) {
    if (dw <= kPiece) {
      row(Src, Dst, xmap.data(), dw);
      return;
    }
    for (int from = 0; from < dw; from += kPiece) {
      const int n = imin(kPiece, dw - from);
      fillMap(from, n);
      row(Src,
          Dst + (format == ie1g ? static_cast<size_t>(from) / 8 : static_cast<size_t>(from) * pixelBytes),
          xmap.data(), n);
    }
  };
  if (dw <= kPiece) fillMap(0, dw);
  double yr = static_cast<double>(sh) / dh;
  std::vector<uint8_t> srcRow(static_cast<size_t>(Source->GetRowLen()));
  // Rows repeat when the height grows: a row's pixels are stretched once and kept in a copy
  // (Dest may map one row at a time too), which the repeats take. The whole bytes only for
  // 1 bit: the last byte's padding bits are each row's own, so its pixels are set every time.
  const bool repeats = dh > sh;
  const size_t whole = repeats ? static_cast<size_t>(int64_t(dw) * IEBitsPerPixel[format] / 8) : 0;
  const int tail = format == ie1g ? static_cast<int>(whole * 8) : dw;
  std::vector<uint8_t> dstRow(whole);
  int lastRow = -1;
  for (int c = 0; c < dh; ++c) {
    int sy = imin(Trunc(yr * c), sh - 1);
    auto* out = static_cast<uint8_t*>(Dest->GetScanLine(c));
    if (sy != lastRow) {
      // A file-located Source maps one row at a time, so the row is held in a copy.
      std::memcpy(srcRow.data(), Source->GetScanLine(sy), srcRow.size());
      lastRow = sy;
      stretch(srcRow.data(), out);
      if (whole > 0) std::memcpy(dstRow.data(), out, whole);
    } else {
      if (whole > 0) std::memcpy(out, dstRow.data(), whole);
      for (int j = tail; j < dw; ++j) {
        const int s = imin(Trunc(xr * j), sw - 1);
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (j & 7));
        if (srcRow[s >> 3] & (0x80u >> (s & 7)))
          out[j >> 3] |= mask;
        else
          out[j >> 3] &= static_cast<uint8_t>(~mask);
      }
    }
    if (OnProgress) OnProgress(Sender, Trunc(c * 100.0 / (dh + 0.5)));
  }
  return Dest;
}

void _IEBmpStretch(TBitmap* Source, TBitmap* Dest)
{
  Dest->SetPixelFormat(Source->PixelFormat() == pf1bit ? pf1bit : Source->PixelFormat());
  if (Source->Empty() || Dest->Empty()) return;
  HDC dc = Dest->Canvas()->Handle();
  int saved = SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, 0, 0, Dest->Width(), Dest->Height(), Source->Canvas()->Handle(), 0, 0, Source->Width(),
             Source->Height(), SRCCOPY);
  SetStretchBltMode(dc, saved);
}

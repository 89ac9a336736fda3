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

template <int N>
void StretchRow(const uint8_t* Src, uint8_t* Dst, const int32_t* XMap, int Count)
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
    case ie1g: return StretchRow1;
    case ie8p:
    case ie8g: return StretchRow<1>;
    case ie16g: return StretchRow<2>;
    case ie24RGB:
    case ieCIELab: return StretchRow<3>;
    case ie32f:
    case ieCMYK: return StretchRow<4>;
    case ie48RGB: return StretchRow<6>;
    default: return nullptr;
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
  std::vector<int32_t> xmap(dw);
  double xr = static_cast<double>(sw) / dw;
  for (int j = 0; j < dw; ++j)
    xmap[j] = imin(Trunc(xr * j), sw - 1);
  double yr = static_cast<double>(sh) / dh;
  std::vector<uint8_t> srcRow(static_cast<size_t>(Source->GetRowLen()));
  int lastRow = -1;
  for (int c = 0; c < dh; ++c) {
    int sy = imin(Trunc(yr * c), sh - 1);
    // A file-located Source maps one row at a time, so the row is held in a copy.
    if (sy != lastRow) {
      std::memcpy(srcRow.data(), Source->GetScanLine(sy), srcRow.size());
      lastRow = sy;
    }
    row(srcRow.data(), static_cast<uint8_t*>(Dest->GetScanLine(c)), xmap.data(), dw);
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

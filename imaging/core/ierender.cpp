// Rendering a TIEBitmap of any pixel format into a 24-bit image at any scale. A source
// rectangle maps onto a destination rectangle, clipped to the destination and to an update
// rectangle; a filter other than rfNone first resamples the visible part into a temporary of the
// destination size, which is then drawn 1:1. Drawing itself goes through one renderer per source
// format: column and row tables (source column per destination column, source row per
// destination row) are built once, so the pixel loops only index. Every renderer shares one row
// loop, instantiated per format with its own pixel fetch, and picks its branches once per call.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iedib.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iesatbyte.h"
#include "imaging/core/iestretch.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/sysutils.h"

namespace {

// Contrast factor: c >= 0 gives 1 + c / 10, c < 0 gives 1 - sqrt(-c) / 10.
double ContrastFactor(int c)
{
  return c >= 0 ? 1 + c / 10.0 : 1 - std::sqrt(-static_cast<double>(c)) / 10;
}

// The shared row loop. Fetch(row, column) gives the colour of a source pixel; Alpha selects the
// weighted form; Blend applies the render operation (24-bit and 48-bit sources only); Repeat
// copies a destination row from the previous one when their source rows are equal.
template <bool Alpha, class TFetch>
void DrawRows(TIEBitmap* Src, const TIERenderSpan& S, TFetch Fetch, bool Blend, bool Repeat)
{
  const int n = S.Right - S.Left + 1;
  const int t = std::clamp(S.Transparency, 0, 255);
  TIEBitmap* alpha = Alpha && S.UseAlpha ? Src->GetAlphaChannel() : nullptr;
  std::vector<TRGB> buf(Alpha || Blend ? static_cast<size_t>(n) : 0),
      tmp(Alpha && Blend ? static_cast<size_t>(n) : 0);
  int prev = -1;
  for (int y = S.Top; y <= S.Bottom; ++y) {
    const int r = S.YTable[y - S.Top];
    TRGB* d = reinterpret_cast<TRGB*>(S.RowTable[y]) + S.Left;
    if (Repeat && r == prev) {
      // Only the span is copied: columns outside it may lie outside the update rectangle.
      std::memcpy(d, reinterpret_cast<TRGB*>(S.RowTable[y - 1]) + S.Left,
                  static_cast<size_t>(n) * sizeof(TRGB));
      continue;
    }
    prev = r;
    const uint8_t* srow = static_cast<const uint8_t*>(Src->GetScanLine(r));
    if constexpr (!Alpha) {
      if (!Blend) {
        for (int k = 0; k < n; ++k)
          d[k] = Fetch(srow, S.XTable[k]);
        continue;
      }
      for (int k = 0; k < n; ++k)
        buf[static_cast<size_t>(k)] = Fetch(srow, S.XTable[k]);
      IEBlendRow(buf.data(), d, n, S.RenderOperation);
    } else {
      const uint8_t* arow = alpha ? static_cast<const uint8_t*>(alpha->GetScanLine(r)) : nullptr;
      for (int k = 0; k < n; ++k)
        buf[static_cast<size_t>(k)] = Fetch(srow, S.XTable[k]);
      const TRGB* s = buf.data();
      if (Blend) {
        std::memcpy(tmp.data(), d, static_cast<size_t>(n) * sizeof(TRGB));
        IEBlendRow(buf.data(), tmp.data(), n, S.RenderOperation);
        s = tmp.data();
      }
      // d + floor((s - d) * a / 256): the arithmetic shift rounds toward minus infinity.
      for (int k = 0; k < n; ++k) {
        const int a = arow ? std::min<int>(t, arow[S.XTable[k]]) : t;
        d[k].r = static_cast<uint8_t>(d[k].r + (((s[k].r - d[k].r) * a) >> 8));
        d[k].g = static_cast<uint8_t>(d[k].g + (((s[k].g - d[k].g) * a) >> 8));
        d[k].b = static_cast<uint8_t>(d[k].b + (((s[k].b - d[k].b) * a) >> 8));
      }
    }
  }
}

template <bool Alpha> void Render24(TIEBitmap* Src, const TIERenderSpan& S)
{
  const int off[3] = {Src->GetChannelOffset(0), Src->GetChannelOffset(1), Src->GetChannelOffset(2)};
  const bool adjust = off[0] || off[1] || off[2] || Src->GetChannelOffset(3) || Src->Contrast() != 0;
  const bool blend = S.RenderOperation != ielNormal;
  if (adjust) {
    const int64_t F = static_cast<int64_t>(ContrastFactor(Src->Contrast()) * 65536);
    auto ch = [F](int v, int o) { return IESatByte(static_cast<int>((v + o - 128) * F / 65536) + 128); };
    DrawRows<Alpha>(
        Src, S,
        [&](const uint8_t* row, int c) {
          const TRGB p = reinterpret_cast<const TRGB*>(row)[c];
          return TRGB{ch(p.b, off[2]), ch(p.g, off[1]), ch(p.r, off[0])};
        },
        blend, S.SolidBackground);
    return;
  }
  if (!Alpha && !blend && S.xStep == 16384 && S.yStep == 16384) {
    // 1:1 copy of row spans.
    const size_t bytes = static_cast<size_t>(S.Right - S.Left + 1) * 3;
    const int sx = S.Left - S.xDst + S.xSrc;
    for (int y = S.Top; y <= S.Bottom; ++y) {
      const auto* srow = static_cast<const TRGB*>(Src->GetScanLine(y - S.yDst + S.ySrc));
      std::memcpy(reinterpret_cast<TRGB*>(S.RowTable[y]) + S.Left, srow + sx, bytes);
    }
    return;
  }
  DrawRows<Alpha>(
      Src, S, [](const uint8_t* row, int c) { return reinterpret_cast<const TRGB*>(row)[c]; }, blend,
      S.SolidBackground);
}

template <bool Alpha> void Render48(TIEBitmap* Src, const TIERenderSpan& S)
{
  const int off[3] = {Src->GetChannelOffset(0), Src->GetChannelOffset(1), Src->GetChannelOffset(2)};
  const bool adjust = off[0] || off[1] || off[2] || Src->GetChannelOffset(3) || Src->Contrast() != 0;
  const bool blend = S.RenderOperation != ielNormal;
  if (adjust) {
    const double f = ContrastFactor(Src->Contrast());
    auto ch = [f](int w, int o) { return IESatByte(Trunc((w + o - 32768) * f + 32768) >> 8); };
    DrawRows<Alpha>(
        Src, S,
        [&](const uint8_t* row, int c) {
          const TRGB48 p = reinterpret_cast<const TRGB48*>(row)[c];
          return TRGB{ch(p.b, off[2]), ch(p.g, off[1]), ch(p.r, off[0])};
        },
        blend, false);
    return;
  }
  DrawRows<Alpha>(
      Src, S,
      [](const uint8_t* row, int c) {
        const TRGB48 p = reinterpret_cast<const TRGB48*>(row)[c];
        return TRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8),
                    static_cast<uint8_t>(p.r >> 8)};
      },
      blend, false);
}

TRGB Gray(int v)
{
  const auto b = static_cast<uint8_t>(v);
  return TRGB{b, b, b};
}

template <bool Alpha> void Render1(TIEBitmap* Src, const TIERenderSpan& S)
{
  DrawRows<Alpha>(
      Src, S, [](const uint8_t* row, int c) { return Gray(row[c >> 3] & (0x80 >> (c & 7)) ? 255 : 0); },
      false, S.SolidBackground);
}

template <bool Alpha> void Render8p(TIEBitmap* Src, const TIERenderSpan& S)
{
  const int len = std::min(Src->GetPaletteLen(), 256);
  if (len <= 0) return;
  TRGB pal[256] = {};
  for (int i = 0; i < len; ++i)
    pal[i] = Src->GetPalette(i);
  DrawRows<Alpha>(
      Src, S, [&pal](const uint8_t* row, int c) { return pal[row[c]]; }, false, false);
}

// ie8g and ie16g: the value shifted to 8 bits, or mapped through the black..white window.
template <bool Alpha, class T> void RenderGray(TIEBitmap* Src, const TIERenderSpan& S, int Shift)
{
  const double bv = Src->BlackValue(), wv = Src->WhiteValue();
  if (bv == wv) {
    DrawRows<Alpha>(
        Src, S,
        [Shift](const uint8_t* row, int c) { return Gray(reinterpret_cast<const T*>(row)[c] >> Shift); },
        false, false);
    return;
  }
  const int lo = Trunc(bv), hi = Trunc(wv);
  const double d = wv - bv;
  DrawRows<Alpha>(
      Src, S,
      [=](const uint8_t* row, int c) {
        const int v = std::clamp<int>(reinterpret_cast<const T*>(row)[c], std::min(lo, hi), std::max(lo, hi));
        // Divided before the scale to 255, so the white value gives 255 exactly.
        return Gray(IESatByte(Trunc((v - lo) / d * 255)));
      },
      false, false);
}

template <bool Alpha> void Render32f(TIEBitmap* Src, const TIERenderSpan& S)
{
  const double bv = Src->BlackValue(), wv = Src->WhiteValue();
  if (bv == wv) {
    DrawRows<Alpha>(
        Src, S,
        [](const uint8_t* row, int c) {
          const double v = reinterpret_cast<const float*>(row)[c] * 255.0;
          // Out-of-range values keep the low byte of their truncation; non-finite ones draw 0.
          return Gray(
              std::isfinite(v) && std::fabs(v) < 9e18 ? static_cast<int>(static_cast<int64_t>(v) & 0xFF) : 0);
        },
        false, false);
    return;
  }
  const double lo = std::min(bv, wv), hi = std::max(bv, wv), d = wv - bv;
  DrawRows<Alpha>(
      Src, S,
      [=](const uint8_t* row, int c) {
        const double v = std::clamp<double>(reinterpret_cast<const float*>(row)[c], lo, hi);
        return Gray(IESatByte(Trunc((v - bv) / d * 255)));
      },
      false, false);
}

template <bool Alpha> void RenderCMYK(TIEBitmap* Src, const TIERenderSpan& S)
{
  DrawRows<Alpha>(
      Src, S, [](const uint8_t* row, int c) { return IECMYK2RGB(reinterpret_cast<const TCMYK*>(row)[c]); },
      false, false);
}

template <bool Alpha> void RenderLab(TIEBitmap* Src, const TIERenderSpan& S)
{
  DrawRows<Alpha>(
      Src, S,
      [](const uint8_t* row, int c) { return IECIELAB2RGB(reinterpret_cast<const TCIELab*>(row)[c]); }, false,
      false);
}

// The pixel bits of a packed DIB: after the 40-byte header and the colour table.
const void* DibBits(const std::vector<uint8_t>& Dib)
{
  uint16_t bits = 24;
  std::memcpy(&bits, Dib.data() + 14, 2);
  return Dib.data() + 40 + (bits == 1 ? 8 : bits <= 8 ? 1024 : 0);
}

// Restores a bitmap's data access when the render call leaves, also through an exception.
struct TAccessRestore
{
  TIEBitmap* B;
  TIEDataAccess A;
  ~TAccessRestore() { B->SetDataAccess(A); }
};

// Columns (rows) xDst .. last of the destination: trunc((x - xDst) * scale + xSrc), kept inside
// the source so a source rectangle reaching past the image repeats its last column (row).
void BuildTable(std::vector<int32_t>& T, int Count, double Scale, int Src, int SrcSize)
{
  T.resize(static_cast<size_t>(std::max(Count, 0)));
  for (int k = 0; k < Count; ++k)
    T[static_cast<size_t>(k)] = std::min(Trunc(k * Scale + Src), SrcSize - 1);
}
} // namespace

void TIEBitmap::Render_ie24RGB(const TIERenderSpan& S)
{
  Render24<false>(this, S);
}
void TIEBitmap::Render_ie24RGB_alpha(const TIERenderSpan& S)
{
  Render24<true>(this, S);
}
void TIEBitmap::Render_ie48RGB(const TIERenderSpan& S)
{
  Render48<false>(this, S);
}
void TIEBitmap::Render_ie48RGB_alpha(const TIERenderSpan& S)
{
  Render48<true>(this, S);
}
void TIEBitmap::Render_ie1g(const TIERenderSpan& S)
{
  Render1<false>(this, S);
}
void TIEBitmap::Render_ie1g_alpha(const TIERenderSpan& S)
{
  Render1<true>(this, S);
}
void TIEBitmap::Render_ie8p(const TIERenderSpan& S)
{
  Render8p<false>(this, S);
}
void TIEBitmap::Render_ie8p_alpha(const TIERenderSpan& S)
{
  Render8p<true>(this, S);
}
void TIEBitmap::Render_ie8g(const TIERenderSpan& S)
{
  RenderGray<false, uint8_t>(this, S, 0);
}
void TIEBitmap::Render_ie8g_alpha(const TIERenderSpan& S)
{
  RenderGray<true, uint8_t>(this, S, 0);
}
void TIEBitmap::Render_ie16g(const TIERenderSpan& S)
{
  RenderGray<false, uint16_t>(this, S, 8);
}
void TIEBitmap::Render_ie16g_alpha(const TIERenderSpan& S)
{
  RenderGray<true, uint16_t>(this, S, 8);
}
void TIEBitmap::Render_ie32f(const TIERenderSpan& S)
{
  Render32f<false>(this, S);
}
void TIEBitmap::Render_ie32f_alpha(const TIERenderSpan& S)
{
  Render32f<true>(this, S);
}
void TIEBitmap::Render_ieCMYK(const TIERenderSpan& S)
{
  RenderCMYK<false>(this, S);
}
void TIEBitmap::Render_ieCMYK_alpha(const TIERenderSpan& S)
{
  RenderCMYK<true>(this, S);
}
void TIEBitmap::Render_ieCIELab(const TIERenderSpan& S)
{
  RenderLab<false>(this, S);
}
void TIEBitmap::Render_ieCIELab_alpha(const TIERenderSpan& S)
{
  RenderLab<true>(this, S);
}

void TIEBitmap::RenderToTIEBitmap(TIEBitmap* Dest, TIERenderTables& Tables, const TRect* UpdateRect, int xDst,
                                  int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc,
                                  bool EnableAlpha, bool SolidBackground, int Transparency,
                                  TResampleFilter Filter, bool FreeResources,
                                  TIERenderOperation RenderOperation)
{
  // Rows are reached through a table, so a file-located destination (one mapped row at a
  // time) or one of another format is not drawn into.
  if (!Dest || Dest == this || Dest->GetPixelFormat() != ie24RGB || Dest->Location() == ieFile ||
      GetPixelFormat() == ienull)
    return;
  const int DW = Dest->GetWidth(), DH = Dest->GetHeight(), SW = GetWidth(), SH = GetHeight();
  if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0 || yDst > DH - 1 || xDst > DW - 1 || SW < 1 ||
      SH < 1)
    return;
  TAccessRestore restore{this, DataAccess()};
  SetDataAccess(iedRead);

  const double yScale = static_cast<double>(dySrc) / dyDst, xScale = static_cast<double>(dxSrc) / dxDst;
  // Clipping in 64 bits, the scaled parts bounded: a rectangle far off the destination (any
  // int position or size) is cut without overflowing.
  auto part = [](double v) { return static_cast<int64_t>(std::clamp(v, -4294967296.0, 4294967296.0)); };
  auto narrow = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX)); };
  if (yDst < 0) {
    const int64_t d = -static_cast<int64_t>(yDst), s = part(d * yScale);
    yDst = 0, dyDst = narrow(dyDst - d), ySrc = narrow(ySrc + s), dySrc = narrow(dySrc - s);
  }
  if (xDst < 0) {
    const int64_t d = -static_cast<int64_t>(xDst), s = part(d * xScale);
    xDst = 0, dxDst = narrow(dxDst - d), xSrc = narrow(xSrc + s), dxSrc = narrow(dxSrc - s);
  }
  if (static_cast<int64_t>(yDst) + dyDst > DH) {
    const int64_t over = static_cast<int64_t>(yDst) + dyDst - DH;
    dyDst = DH - yDst, dySrc = narrow(dySrc - part(over * yScale));
  }
  if (static_cast<int64_t>(xDst) + dxDst > DW) {
    const int64_t over = static_cast<int64_t>(xDst) + dxDst - DW;
    dxDst = DW - xDst, dxSrc = narrow(dxSrc - part(over * xScale));
  }
  xDst = std::clamp(xDst, 0, DW - 1), yDst = std::clamp(yDst, 0, DH - 1);
  dxDst = std::clamp(dxDst, 0, DW), dyDst = std::clamp(dyDst, 0, DH);
  xSrc = std::clamp(xSrc, 0, SW - 1), ySrc = std::clamp(ySrc, 0, SH - 1);
  dxSrc = std::clamp(dxSrc, 0, SW), dySrc = std::clamp(dySrc, 0, SH);

  const TIEPixelFormat pf = GetPixelFormat();
  if (Filter != rfNone && (dxDst != dxSrc || dyDst != dySrc) && (pf == ie1g || pf == ie24RGB)) {
    RenderFiltered(Dest, UpdateRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, EnableAlpha,
                   SolidBackground, Transparency, Filter, RenderOperation);
    return;
  }
  RenderUnfiltered(Dest, Tables, UpdateRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, xScale,
                   yScale, EnableAlpha, SolidBackground, Transparency, FreeResources, RenderOperation);
}

bool TIEBitmap::RenderFiltered(TIEBitmap* Dest, const TRect* UpdateRect, int xDst, int yDst, int dxDst,
                               int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc, bool EnableAlpha,
                               bool SolidBackground, int Transparency, TResampleFilter Filter,
                               TIERenderOperation RenderOperation)
{
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return false;
  const TIEPixelFormat pf = GetPixelFormat();
  const bool withAlpha = EnableAlpha && GetHasAlphaChannel();
  const bool project = Filter == rfProjectBW || Filter == rfProjectWB;
  const TRect srcRect = Bounds(xSrc, ySrc, dxSrc, dySrc);
  // An opaque 24-bit layer drawn as it is over the whole destination rectangle: the resampler
  // writes straight into the destination's rows, which the 1:1 draw of a temporary would copy
  // unchanged (a view's whole frame, without a second pass over it).
  const bool covered = !UpdateRect || (UpdateRect->Left <= xDst && UpdateRect->Top <= yDst &&
                                       int64_t(UpdateRect->Right) >= int64_t(xDst) + dxDst - 1 &&
                                       int64_t(UpdateRect->Bottom) >= int64_t(yDst) + dyDst - 1);
  const TRect dstRect = Bounds(xDst, yDst, dxDst, dyDst);
  if (pf == ie24RGB && !project && !withAlpha && Transparency >= 255 && RenderOperation == ielNormal &&
      !FChannelOffsetsOn && FContrast == 0 && covered && TIEBitmapWindow::Fits(this, srcRect) &&
      TIEBitmapWindow::Fits(Dest, dstRect)) {
    TIEBitmapWindow target(Dest, dstRect);
    _ResampleEx(this, srcRect, &target, Filter, nullptr, nullptr);
    return true;
  }
  // The resampled rectangle is kept for the next frame: a view repaints at the same size, and
  // Allocate keeps a block of the same byte count.
  if (!FFilteredRender) FFilteredRender = NewTemporary();
  TIEBitmap* out = FFilteredRender.get();
  if (dxDst <= dxSrc && pf == ie1g && !withAlpha && !project) {
    // A reduction of line art: the area average keeps thin lines visible as grey.
    out->Allocate(dxDst, dyDst, ie24RGB);
    _SubResample1bitFilteredEx(this, xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1, out);
  } else {
    // A 24-bit visible rectangle is read in place; a 1-bit one is copied out first (its
    // resamplers take whole images).
    std::unique_ptr<TIEBitmap> part;
    TIEBitmap* src = this;
    TRect window = srcRect;
    if (pf == ie1g || !TIEBitmapWindow::Fits(this, srcRect)) {
      part = NewTemporary();
      part->Allocate(dxSrc, dySrc, pf);
      CopyRectTo(part.get(), xSrc, ySrc, 0, 0, dxSrc, dySrc);
      if (withAlpha) {
        GetAlphaChannel()->CopyRectTo(part->GetAlphaChannel(), xSrc, ySrc, 0, 0, dxSrc, dySrc);
        part->GetAlphaChannel()->SetFull(GetAlphaChannel()->Full());
      }
      src = part.get();
      window = Rect(0, 0, dxSrc, dySrc);
    }
    out->Allocate(dxDst, dyDst, pf == ie1g && project ? ie1g : ie24RGB);
    if (pf == ie1g) {
      _Resample1bitEx(src, out, Filter);
    } else {
      _ResampleEx(src, window, out, Filter, nullptr, nullptr);
    }
    if (withAlpha) {
      _ResampleAlphaEx(src->GetAlphaChannel(), window, out->GetAlphaChannel(), Filter);
      out->GetAlphaChannel()->SetFull(GetAlphaChannel()->Full());
    }
  }
  for (int i = 0; i < 4; ++i)
    out->SetChannelOffset(i, GetChannelOffset(i));
  out->SetContrast(FContrast);
  TIERenderTables fresh;
  out->RenderToTIEBitmap(Dest, fresh, UpdateRect, xDst, yDst, dxDst, dyDst, 0, 0, dxDst, dyDst, EnableAlpha,
                         SolidBackground, Transparency, rfNone, true, RenderOperation);
  return true;
}

void TIEBitmap::RenderUnfiltered(TIEBitmap* Dest, TIERenderTables& Tables, const TRect* UpdateRect, int xDst,
                                 int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc,
                                 double xScale, double yScale, bool EnableAlpha, bool SolidBackground,
                                 int Transparency, bool FreeResources, TIERenderOperation RenderOperation)
{
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
  const int DW = Dest->GetWidth(), DH = Dest->GetHeight(), SW = GetWidth(), SH = GetHeight();
  std::vector<uint8_t*> rows;
  uint8_t* const* Rows = Tables.Rows;
  if (!Rows) {
    rows.resize(static_cast<size_t>(DH));
    for (int y = 0; y < DH; ++y)
      rows[static_cast<size_t>(y)] = static_cast<uint8_t*>(Dest->GetScanLine(y));
    Rows = rows.data();
  }
  const int xStep = Trunc(static_cast<double>(dxSrc) / dxDst * 16384);
  const int yStep = Trunc(static_cast<double>(dySrc) / dyDst * 16384);

  const TRect U = UpdateRect ? *UpdateRect : Rect(-2147483646, -2147483646, 2147483646, 2147483646);
  int Left = std::clamp(std::max(U.Left, xDst), 0, DW - 1),
      Top = std::clamp(std::max(U.Top, yDst), 0, DH - 1);
  int Right = std::clamp(std::min({U.Right, xDst + dxDst - 1, DW - 1}), 0, DW - 1);
  int Bottom = std::clamp(std::min({U.Bottom, yDst + dyDst - 1, DH - 1}), 0, DH - 1);
  if (Tables.YTable)
    while (Bottom >= Top && Tables.YTable[Bottom - yDst] >= SH)
      --Bottom;
  if (Tables.XTable)
    while (Right >= Left && Tables.XTable[Right - xDst] >= SW)
      --Right;

  TIEBitmap* alpha = EnableAlpha && GetHasAlphaChannel() ? GetAlphaChannel() : nullptr;
  // An alpha channel of another size than the image would be read outside its rows.
  const bool UseAlpha = alpha && !alpha->Full() && alpha->GetWidth() == SW && alpha->GetHeight() == SH;
  const bool effects = FChannelOffsetsOn || FContrast != 0 || RenderOperation != ielNormal;
  const bool fast = xStep == 16384 && yStep == 16384 && GetPixelFormat() == ie24RGB && Transparency >= 255 &&
                    !UseAlpha && !effects;

  // Tables built here cover the destination rectangle from xDst (yDst), so a kept table
  // follows the entry-k-is-column-xDst+k rule whatever update rectangle built it.
  std::vector<int32_t> xt, yt;
  const int32_t* XT = Tables.XTable;
  const int32_t* YT = Tables.YTable;
  if (!fast) {
    if (!XT) {
      BuildTable(xt, std::min(xDst + dxDst, DW) - xDst, xScale, xSrc, SW);
      XT = xt.data();
    }
    if (!YT) {
      BuildTable(yt, std::min(yDst + dyDst, DH) - yDst, yScale, ySrc, SH);
      YT = yt.data();
    }
  }

  if (Right >= Left && Bottom >= Top) {
    const TIERenderSpan S{Rows,
                          Dest,
                          XT ? XT + (Left - xDst) : nullptr,
                          YT ? YT + (Top - yDst) : nullptr,
                          xSrc,
                          ySrc,
                          xDst,
                          yDst,
                          Left,
                          Top,
                          Right,
                          Bottom,
                          xStep,
                          yStep,
                          SolidBackground,
                          RenderOperation,
                          std::clamp(Transparency, 0, 255),
                          UseAlpha};
    const bool a = Transparency < 255 || UseAlpha;
    auto draw = [&](const TIERenderSpan& S) {
      switch (GetPixelFormat()) {
      case ie24RGB:
        a ? Render_ie24RGB_alpha(S) : Render_ie24RGB(S);
        break;
      case ie48RGB:
        a ? Render_ie48RGB_alpha(S) : Render_ie48RGB(S);
        break;
      case ie1g:
        a ? Render_ie1g_alpha(S) : Render_ie1g(S);
        break;
      case ie8p:
        a ? Render_ie8p_alpha(S) : Render_ie8p(S);
        break;
      case ie8g:
        a ? Render_ie8g_alpha(S) : Render_ie8g(S);
        break;
      case ie16g:
        a ? Render_ie16g_alpha(S) : Render_ie16g(S);
        break;
      case ie32f:
        a ? Render_ie32f_alpha(S) : Render_ie32f(S);
        break;
      case ieCMYK:
        a ? Render_ieCMYK_alpha(S) : Render_ieCMYK(S);
        break;
      case ieCIELab:
        a ? Render_ieCIELab_alpha(S) : Render_ieCIELab(S);
        break;
      default:
        break;
      }
    };
    // Bands of destination rows over the threads. A band starts where the source row changes,
    // so a renderer that copies a row repeating the previous source row copies it within its
    // own band, as one pass over all rows does.
    const int rowsTall = Bottom - Top + 1;
    const int64_t rowCost = int64_t(Right - Left + 1) * (a || effects ? 12 : 6);
    const int bands = IEParallelBands(rowsTall, rowCost, this, Dest, UseAlpha ? alpha : nullptr);
    try {
      if (bands <= 1) {
        draw(S);
      } else {
        std::vector<int> starts(static_cast<size_t>(bands) + 1);
        for (int b = 0; b <= bands; ++b) {
          int y = Top + IEBandFirst(rowsTall, bands, b);
          if (S.YTable && b > 0)
            while (y <= Bottom && S.YTable[y - Top] == S.YTable[y - 1 - Top])
              ++y;
          starts[static_cast<size_t>(b)] = b > 0 ? std::max(y, starts[static_cast<size_t>(b) - 1]) : y;
        }
        IEParallelRows(bands, bands, [&](int b) {
          TIERenderSpan band = S;
          band.Top = starts[static_cast<size_t>(b)];
          band.Bottom = starts[static_cast<size_t>(b) + 1] - 1;
          if (band.Bottom < band.Top) return;
          if (S.YTable) band.YTable = S.YTable + (band.Top - Top);
          draw(band);
        });
      }
    } catch (const std::exception&) {
      // A failing row read (a damaged temporary file) leaves what was drawn; the tables below
      // are still handed back.
    }
  }
  if (!FreeResources) {
    if (!Tables.Rows && !rows.empty()) {
      Tables.OwnRows = std::move(rows);
      Tables.Rows = Tables.OwnRows.data();
    }
    if (!Tables.XTable && !xt.empty()) {
      Tables.OwnX = std::move(xt);
      Tables.XTable = Tables.OwnX.data();
    }
    if (!Tables.YTable && !yt.empty()) {
      Tables.OwnY = std::move(yt);
      Tables.YTable = Tables.OwnY.data();
    }
  }
}

void TIEBitmap::RenderToTBitmap(TBitmap* Dest, TIERenderTables& Tables, const TRect* UpdateRect, int xDst,
                                int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc,
                                bool EnableAlpha, bool SolidBackground, int Transparency,
                                TResampleFilter Filter, bool FreeResources,
                                TIERenderOperation RenderOperation)
{
  if (!Dest || Dest->PixelFormat() != pf24bit || Dest->Width() < 1 || Dest->Height() < 1) return;
  TIEBitmap wrap;
  wrap.EncapsulateTBitmap(Dest, true);
  RenderToTIEBitmap(&wrap, Tables, UpdateRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc,
                    EnableAlpha, SolidBackground, Transparency, Filter, FreeResources, RenderOperation);
}

void TIEBitmap::RenderToTIEBitmapEx(TIEBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                                    int ySrc, int dxSrc, int dySrc, int Transparency, TResampleFilter Filter,
                                    TIERenderOperation RenderOperation)
{
  TIERenderTables t;
  RenderToTIEBitmap(Dest, t, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, false,
                    Transparency, Filter, true, RenderOperation);
}

void TIEBitmap::RenderToTBitmapEx(TBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                                  int dxSrc, int dySrc, int Transparency, TResampleFilter Filter,
                                  TIERenderOperation RenderOperation)
{
  TIERenderTables t;
  RenderToTBitmap(Dest, t, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, false,
                  Transparency, Filter, true, RenderOperation);
}

void TIEBitmap::RenderToCanvas(TCanvas* ACanvas, int xDst, int yDst, int dxDst, int dyDst,
                               TResampleFilter Filter, double Gamma)
{
  // IsEmpty, not the size alone: a bitmap without a format may be given a size and has no rows.
  if (!ACanvas || IsEmpty() || dxDst <= 0 || dyDst <= 0) return;
  HDC dc = ACanvas->Handle();
  TAccessRestore restore{this, DataAccess()};
  SetDataAccess(iedRead);
  auto drawPlain = [&] {
    std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(this, 0, 0, 0, 0);
    auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, xDst, yDst, dxDst, dyDst, 0, 0, GetWidth(), GetHeight(), DibBits(dib), info,
                  DIB_RGB_COLORS, SRCCOPY);
  };
  if (Filter == rfNone && (Gamma == 1 || Gamma == 0)) {
    drawPlain();
    return;
  }
  // The filtered picture is made whole at the destination's size. A destination far larger than
  // what the canvas shows (a page laid out at an absurd zoom: 1.5 million pixels a side) would
  // cost gigabytes for pixels nobody sees; it is drawn as the plain path draws it, which the
  // canvas clips, uncorrected and unfiltered.
  TRect shown{};
  const int64_t shownArea = GetClipBox(dc, &shown) == RGN_ERROR ? 0 : int64_t(shown.Width()) * shown.Height();
  if (int64_t(dxDst) * dyDst > std::max<int64_t>(int64_t(1) << 26, 4 * shownArea)) {
    drawPlain();
    return;
  }
  const TIEPixelFormat pf = GetPixelFormat();
  std::unique_ptr<TIEBitmap> tmp = NewTemporary();
  if (Filter == rfNone || (pf != ie1g && pf != ie24RGB)) {
    tmp->Allocate(dxDst, dyDst, pf);
    if (pf == ie8p)
      for (int i = 0; i < std::min(GetPaletteLen(), 256); ++i)
        tmp->SetPalette(i, GetPalette(i));
    _IEBmpStretchEx(this, tmp.get(), nullptr, nullptr);
  } else if (pf == ie1g) {
    tmp->Allocate(dxDst, dyDst, Filter == rfProjectBW || Filter == rfProjectWB ? ie1g : ie24RGB);
    _Resample1bitEx(this, tmp.get(), Filter);
  } else {
    tmp->Allocate(dxDst, dyDst, ie24RGB);
    _ResampleEx(this, tmp.get(), Filter, nullptr, nullptr);
  }
  ACanvas->SetCopyMode(SRCCOPY);
  // A gamma so small that its inverse is no number (5e-324) is drawn uncorrected, as 0 is.
  if (tmp->GetPixelFormat() == ie24RGB && Gamma != 1 && Gamma > 0 && std::isfinite(1 / Gamma)) {
    uint8_t lut[256];
    tmp->SetDataAccess(iedRead | iedWrite);
    for (int i = 0; i < 256; ++i)
      lut[i] = IESatByte(static_cast<double>(IEPower(i / 255.0, 1 / Gamma)) * 255, TRound::HalfEven);
    for (int y = 0; y < dyDst; ++y) {
      auto* p = static_cast<uint8_t*>(tmp->GetScanLine(y));
      for (int k = 0; k < dxDst * 3; ++k)
        p[k] = lut[p[k]];
    }
    tmp->SetDataAccess(iedRead);
  }
  // Strips of about MinFileSize bytes; at least one row each.
  const int rowLen = IEBitmapRowLen(dxDst, 24, FBitAlignment);
  const int h = static_cast<int>(
      std::max<int64_t>(1, std::min<int64_t>(dyDst, rowLen > 0 ? FMinFileSize / rowLen : dyDst)));
  for (int y = 0; y < dyDst; y += h) {
    const int sh = std::min(h, dyDst - y);
    std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(tmp.get(), 0, y, 0, y + sh);
    StretchDIBits(dc, xDst, yDst + y, dxDst, sh, 0, 0, dxDst, sh, DibBits(dib),
                  reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS, SRCCOPY);
  }
}

void TIEBitmap::DrawToCanvas(TCanvas* ACanvas, int xDst, int yDst)
{
  RenderToCanvas(ACanvas, xDst, yDst, GetWidth(), GetHeight(), rfNone, 0);
}

/*
 * Draws a scaled part of a bitmap into 24-bit rows by nearest-pixel lookup: each destination pixel
 * takes one source pixel, with no averaging. IERenderToTBitmap first clips the two rectangles
 * together, then settles a column table and a row table for the span that is left. For each
 * destination row, FetchRow turns the needed source pixels into colours, offsets and contrast are
 * applied to them, and the result is blended with or copied over the destination. The source is
 * switched to read access for the duration and put back on every way out.
 */
#include "imaging/view/ierender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace {
// The source colours of one row's span, one loop per format, picked once per row.
void FetchRow(TIEBitmap* S, int r, const int* XT, int n, TRGB* out)
{
  switch (S->GetPixelFormat()) {
  case ie24RGB: {
    auto* p = static_cast<const TRGB*>(S->GetScanLine(r));
    for (int k = 0; k < n; ++k)
      out[k] = p[XT[k]];
    break;
  }
  case ie1g: {
    auto* p = static_cast<const uint8_t*>(S->GetScanLine(r));
    // The leftmost pixel is the highest bit of its byte: column 10 is byte 1, mask 0x80 >> 2 =
    // 0x20.
    for (int k = 0; k < n; ++k) {
      uint8_t v = (p[XT[k] >> 3] & (0x80 >> (XT[k] & 7))) ? 255 : 0;
      out[k] = TRGB{v, v, v};
    }
    break;
  }
  case ie8p: {
    auto* p = static_cast<const uint8_t*>(S->GetScanLine(r));
    // The table always has 256 entries, black past the palette's end, so any index byte in the row
    // can be looked up without a check.
    TRGB pal[256];
    int len = std::min(S->GetPaletteLen(), 256);
    for (int i = 0; i < 256; ++i)
      pal[i] = i < len ? S->GetPalette(i) : TRGB{0, 0, 0};
    p = static_cast<const uint8_t*>(S->GetScanLine(r));
    for (int k = 0; k < n; ++k)
      out[k] = pal[p[XT[k]]];
    break;
  }
  case ie8g:
  case ie16g:
  case ie32f: {
    const double bv = S->BlackValue(), wv = S->WhiteValue();
    // Equal black and white levels mean no windowing, which also keeps the divisions below from
    // dividing by zero. Otherwise the range is stretched to 0..255: with levels 50 and 200, an
    // 8-bit value of 125 gives 75 / 150 * 255, cut to 127.
    const bool window = bv != wv;
    const void* row = S->GetScanLine(r);
    for (int k = 0; k < n; ++k) {
      int g;
      int c = XT[k];
      if (S->GetPixelFormat() == ie8g) {
        int v = static_cast<const uint8_t*>(row)[c];
        g = window ? Trunc((std::clamp(v, Trunc(bv), Trunc(wv)) - Trunc(bv)) / (wv - bv) * 255) : v;
      } else if (S->GetPixelFormat() == ie16g) {
        int v = static_cast<const uint16_t*>(row)[c];
        g = window ? Trunc((std::clamp(v, Trunc(bv), Trunc(wv)) - Trunc(bv)) / (wv - bv) * 255) : v >> 8;
      } else {
        double v = static_cast<const float*>(row)[c];
        g = window ? Trunc((std::clamp(v, bv, wv) - bv) / (wv - bv) * 255) : (static_cast<int>(Trunc64(v * 255)) & 0xFF);
      }
      uint8_t b = static_cast<uint8_t>(std::clamp(g, 0, 255));
      out[k] = TRGB{b, b, b};
    }
    break;
  }
  default:
    // CMYK, CIELab, 48-bit: through the bitmap's own colour conversion.
    for (int k = 0; k < n; ++k)
      out[k] = S->GetPixels(XT[k], r);
    break;
  }
}

uint8_t Clamp255(int v)
{
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}
}  // namespace

void IERenderToTBitmap(TIEBitmap* Source, TBitmap* Dest, uint8_t* const* Rows, const int* XTable, const int* YTable,
                       const TRect* UpdateRect, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                       int dxSrc, int dySrc, bool EnableAlpha, bool SolidBackground, int Transparency)
{
  if (!Source || !Dest || Dest->PixelFormat() != pf24bit || Source->GetPixelFormat() == ienull)
    return;
  const int DW = Dest->Width(), DH = Dest->Height();
  const int SW = Source->GetWidth(), SH = Source->GetHeight();
  // Zero sizes have to be refused here, because the scales below divide by the destination size.
  if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0 || yDst > DH - 1 || xDst > DW - 1 || SW < 1 || SH < 1)
    return;
  const TIEDataAccess savedAccess = Source->DataAccess();
  Source->SetDataAccess(iedRead);
  // The destructor restores the caller's access mode, so the early returns below need no cleanup
  // of their own.
  struct TRestore
  {
    TIEBitmap* B;
    TIEDataAccess A;
    ~TRestore() { B->SetDataAccess(A); }
  } restore{Source, savedAccess};

  // The scales are fixed before clipping, so cutting an edge does not change the magnification.
  // With 200 source rows on 100 destination rows the scale is 2; a yDst of -10 then drops 10
  // destination rows and moves ySrc down by 20.
  const double yScale = static_cast<double>(dySrc) / dyDst, xScale = static_cast<double>(dxSrc) / dxDst;
  if (yDst < 0) {
    int d = -yDst, s = Trunc(d * yScale);
    yDst = 0, dyDst -= d, ySrc += s, dySrc -= s;
  }
  if (xDst < 0) {
    int d = -xDst, s = Trunc(d * xScale);
    xDst = 0, dxDst -= d, xSrc += s, dxSrc -= s;
  }
  // The sum is taken in 64 bits because position plus size can exceed the int range at large
  // magnifications.
  if (static_cast<int64_t>(yDst) + dyDst > DH) {
    int64_t over = static_cast<int64_t>(yDst) + dyDst - DH;
    dyDst = DH - yDst, dySrc -= Trunc(over * yScale);
  }
  if (static_cast<int64_t>(xDst) + dxDst > DW) {
    int64_t over = static_cast<int64_t>(xDst) + dxDst - DW;
    dxDst = DW - xDst, dxSrc -= Trunc(over * xScale);
  }
  xDst = std::clamp(xDst, 0, DW - 1), yDst = std::clamp(yDst, 0, DH - 1);
  dxDst = std::clamp(dxDst, 0, DW), dyDst = std::clamp(dyDst, 0, DH);
  xSrc = std::clamp(xSrc, 0, SW - 1), ySrc = std::clamp(ySrc, 0, SH - 1);
  dxSrc = std::clamp(dxSrc, 0, SW), dySrc = std::clamp(dySrc, 0, SH);
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0)
    return;

  // The span drawn, inside the destination rectangle, the update rectangle and the bitmap.
  TRect U = UpdateRect ? *UpdateRect : Rect(-2147483646, -2147483646, 2147483646, 2147483646);
  // All four edges are inclusive, hence the -1 on the right and bottom.
  int Left = std::max(U.Left, xDst), Top = std::max(U.Top, yDst);
  int Right = std::min({U.Right, xDst + dxDst - 1, DW - 1}), Bottom = std::min({U.Bottom, yDst + dyDst - 1, DH - 1});
  Left = std::max(Left, 0), Top = std::max(Top, 0);
  // A caller's table is not clamped like the built one, so columns mapped past the source are
  // trimmed from the right end. Only the end is tested, which relies on entries that do not
  // decrease.
  if (XTable)
    while (Right >= Left && XTable[Right - xDst] >= SW)
      --Right;
  if (YTable)
    while (Bottom >= Top && YTable[Bottom - yDst] >= SH)
      --Bottom;
  if (Right < Left || Bottom < Top)
    return;
  const int n = Right - Left + 1;

  // Column and row tables of the span; built ones stay inside the source (a source rectangle
  // reaching past the image repeats its last column or row).
  std::vector<int> xt, yt;
  const int* XT;
  const int* YT;
  if (XTable)
    XT = XTable + (Left - xDst);
  else {
    // Positions count from the clipped xDst, matching the xSrc moved along with it. At scale 0.5
    // and xSrc 10, the first four columns read source columns 10, 10, 11, 11.
    xt.resize(static_cast<size_t>(n));
    for (int x = Left; x <= Right; ++x)
      xt[static_cast<size_t>(x - Left)] = std::min(Trunc((x - xDst) * xScale + xSrc), SW - 1);
    XT = xt.data();
  }
  if (YTable)
    YT = YTable + (Top - yDst);
  else {
    yt.resize(static_cast<size_t>(Bottom - Top + 1));
    for (int y = Top; y <= Bottom; ++y)
      yt[static_cast<size_t>(y - Top)] = std::min(Trunc((y - yDst) * yScale + ySrc), SH - 1);
    YT = yt.data();
  }

  TIEBitmap* alpha = EnableAlpha && Source->GetHasAlphaChannel() ? Source->GetAlphaChannel() : nullptr;
  // Alpha is used only when its size equals the source's, since the same row and column tables
  // index both; a full alpha channel would change nothing and is skipped.
  const bool useAlpha = alpha && !alpha->Full() && alpha->GetWidth() == SW && alpha->GetHeight() == SH;
  const bool blend = Transparency < 255 || useAlpha;
  const int transp = std::clamp(Transparency, 0, 255);
  const int c = Source->Contrast();
  const int off[3] = {Source->GetChannelOffset(0), Source->GetChannelOffset(1), Source->GetChannelOffset(2)};
  const bool effects = c != 0 || off[0] != 0 || off[1] != 0 || off[2] != 0;
  // Contrast 10 doubles the distance from 128, and -25 halves it (1 - 5 / 10). F holds the factor
  // in 16.16 fixed point, as 64 bits so the products below cannot overflow.
  const double f = c >= 0 ? 1 + c / 10.0 : 1 - std::sqrt(-static_cast<double>(c)) / 10;
  const int64_t F = static_cast<int64_t>(f * 65536);
  // Blended rows depend on what each destination row already holds, so they cannot be copied from
  // one another.
  const bool repeatable = SolidBackground && !blend;

  std::vector<TRGB> buf(static_cast<size_t>(n));
  int prevRow = -1;
  uint8_t* prevDst = nullptr;
  for (int y = Top; y <= Bottom; ++y) {
    int r = YT[y - Top];
    // Rows is indexed by the absolute destination row, unlike YT, which starts at Top.
    uint8_t* drow = Rows ? Rows[y] : static_cast<uint8_t*>(Dest->ScanLine(y));
    // Enlarging repeats source rows, and this skips fetching them again. The copy covers the full
    // row width, not just Left to Right, so SolidBackground must hold for the pixels beside the
    // span too.
    if (repeatable && r == prevRow && prevDst) {
      // A solid background makes whole destination rows equal when their source rows are.
      std::memcpy(drow, prevDst, static_cast<size_t>(Dest->RowBytes()));
      prevDst = drow;
      continue;
    }
    TRGB* d = reinterpret_cast<TRGB*>(drow) + Left;
    // Plain 24-bit pixels are fetched straight into the destination. Blending needs the old
    // destination pixels, so it must work from the buffer.
    TRGB* s = blend || effects || Source->GetPixelFormat() != ie24RGB ? buf.data() : d;
    FetchRow(Source, r, XT, n, s);
    if (effects) {
      // Offsets first, then the contrast around 128.
      for (int k = 0; k < n; ++k) {
        // With offset 10 and contrast 10, a value of 150 becomes 160, lies 32 above the middle,
        // and ends at 128 + 64 = 192.
        s[k].r = Clamp255(static_cast<int>((s[k].r + off[0] - 128) * F / 65536) + 128);
        s[k].g = Clamp255(static_cast<int>((s[k].g + off[1] - 128) * F / 65536) + 128);
        s[k].b = Clamp255(static_cast<int>((s[k].b + off[2] - 128) * F / 65536) + 128);
      }
    }
    if (blend) {
      const uint8_t* arow = useAlpha ? static_cast<const uint8_t*>(alpha->GetScanLine(r)) : nullptr;
      for (int k = 0; k < n; ++k) {
        // The lower of the constant transparency and the pixel's alpha wins; they are not
        // multiplied.
        int a = arow ? std::min<int>(transp, arow[XT[k]]) : transp;
        // Moves the destination towards the source by a / 256 of their difference: 100 towards 200
        // with a = 128 gives 150.
        d[k].r = static_cast<uint8_t>(d[k].r + (((s[k].r - d[k].r) * a) >> 8));
        d[k].g = static_cast<uint8_t>(d[k].g + (((s[k].g - d[k].g) * a) >> 8));
        d[k].b = static_cast<uint8_t>(d[k].b + (((s[k].b - d[k].b) * a) >> 8));
      }
    } else if (s != d)
      std::memcpy(d, s, static_cast<size_t>(n) * sizeof(TRGB));
    prevRow = r;
    prevDst = drow;
  }
}

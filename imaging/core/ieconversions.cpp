/*
 * Reduces images to one bit or to gray, inverts them in place, and searches or builds palettes.
 * The two-colour reduction scans the pixels once and calls the 1-bit inversion when the first
 * colour met is the lighter; the one-colour case is tried only after that scan gives nothing. The
 * region kernels clip first and then edit the bitmap's own rows, the negative passing its rows
 * through ForEachRow. Dithering builds a second image and assigns it over the source at the end.
 * All the grays come from the same three global weights.
 */
#include "imaging/core/ieconversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieprockit.h"

namespace {
// Rounds to nearest where _ConvertToGray truncates: a weighted sum of 12799 gives 128 here and 127
// there.
uint8_t GrayByte(TRGB c)
{
  return static_cast<uint8_t>(
      std::nearbyint((c.r * gRedToGrayCoef + c.g * gGreenToGrayCoef + c.b * gBlueToGrayCoef) / 100.0));
}
} // namespace

TIEBitmap* _ConvertTo1bitEx(TIEBitmap* Bitmap, TRGB& Color1, TRGB& Color2)
{
  int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  auto out = std::make_unique<TIEBitmap>(w, h, ie1g);
  std::unordered_set<uint32_t> seen;
  // The colour count is tested between rows only, so a third colour still lets its row finish,
  // overwriting Color2 on the way. After nullptr the two colours mean nothing to the caller.
  for (int y = 0; y < h && seen.size() <= 2; ++y) {
    auto* row = static_cast<uint8_t*>(out->GetScanLine(y));
    // Bits are only ORed in below, so the row has to start at zero.
    std::memset(row, 0, static_cast<size_t>(out->GetRowLen()));
    for (int x = 0; x < w; ++x) {
      TRGB c = Bitmap->GetPixels(x, y);
      if (seen.insert(c.r * 65536u + c.g * 256u + c.b).second) {
        if (seen.size() == 1)
          Color1 = c;
        else
          Color2 = c;
      }
      // The first pixel has already set Color1 at this point, so it gets bit 0, and so does every
      // pixel equal to it.
      if (!(c == Color1)) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  // Also taken for an empty image (no colours) and for a single colour.
  if (seen.size() != 2) return nullptr;
  // Bit 0 went to the first colour met, which may be the lighter. With white first and black
  // second the bits 0,1 become 1,0 and Color1 ends as black. Equal grays keep the order of
  // appearance.
  if (GrayByte(Color2) < GrayByte(Color1)) {
    _Negative1BitEx(out.get());
    std::swap(Color1, Color2);
  }
  return out.release();
}

TIEBitmap* IEOneBitOfFewColours(TIEBitmap* Bitmap, TRGB& Color1, TRGB& Color2)
{
  // A null result does not tell one colour from three or more, so the pixels are compared again
  // below.
  if (TIEBitmap* two = _ConvertTo1bitEx(Bitmap, Color1, Color2)) return two;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (w <= 0 || h <= 0) return nullptr;
  const TRGB c = Bitmap->GetPixels(0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!(Bitmap->GetPixels(x, y) == c)) return nullptr;
  // Black has gray 0, so it is dark: it stays Color1, Color2 becomes white and the image is filled
  // with 0.
  const bool dark = GrayByte(c) < 128;
  Color1 = dark ? c : TRGB{0, 0, 0};
  Color2 = dark ? TRGB{255, 255, 255} : c;
  auto out = std::make_unique<TIEBitmap>(w, h, ie1g);
  out->Fill(dark ? 0 : 1);
  return out.release();
}

// For a byte, ~v equals 255 - v, which lets _Negative use this for whole 8-bit and 16-bit samples
// as well as for packed bits.
void _NegativeBuffer(uint8_t* Buffer, int Length)
{
  for (int i = 0; i < Length; ++i)
    Buffer[i] = static_cast<uint8_t>(~Buffer[i]);
}

// Other formats are left untouched without an error.
void _Negative1BitEx(TIEBitmap* Bitmap)
{
  if (Bitmap->GetPixelFormat() != ie1g) return;
  for (int y = 0; y < Bitmap->GetHeight(); ++y)
    _NegativeBuffer(static_cast<uint8_t*>(Bitmap->GetScanLine(y)), Bitmap->GetRowLen());
}

void _Negative1Bit(TBitmap* Bitmap)
{
  if (Bitmap->PixelFormat() != pf1bit) return;
  for (int y = 0; y < Bitmap->Height(); ++y)
    _NegativeBuffer(static_cast<uint8_t*>(Bitmap->ScanLine(y)), Bitmap->RowBytes());
}

int _GetSimilColor(const TRGB* Palette, int Count, TRGB Color)
{
  // The largest possible distance is 3 x 255 = 765, so the first entry always beats 1000. The
  // strict comparison below then keeps the lowest index on a tie.
  int best = 0, bestDist = 1000;
  for (int i = 0; i < Count; ++i) {
    int d = std::abs(Palette[i].r - Color.r) + std::abs(Palette[i].g - Color.g) +
            std::abs(Palette[i].b - Color.b);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

void _ConvertToGray(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                    TObject* Sender)
{
  // The pixel format stays ie24RGB: only the three channels are made equal.
  if (Bitmap->GetPixelFormat() != ie24RGB || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  const int rc = gRedToGrayCoef, gc = gGreenToGrayCoef, bc = gBlueToGrayCoef;
  for (int y = y1; y < y2; ++y) {
    auto* p = static_cast<uint8_t*>(Bitmap->GetScanLine(y)) + x1 * 3;
    for (int x = x1; x < x2; ++x, p += 3) {
      // Bytes lie blue, green, red, hence p[2] with the red weight. The gray is computed before
      // the three bytes are overwritten.
      auto g = static_cast<uint8_t>((p[2] * rc + p[1] * gc + p[0] * bc) / 100);
      p[0] = p[1] = p[2] = g;
    }
    IERowProgress(OnProgress, Sender, y - y1 + 1, y2 - y1);
  }
}

namespace {
// RowOp on each region row, progress after each; rows in bands over the threads (a row's
// pixels are all RowOp reads), in memory order where IERowsUpward allows.
template <typename F>
void ForEachRow(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                TObject* Sender, F RowOp)
{
  // RowOp may run on several threads at once, so it must keep no state between rows. It gets the
  // row's start and the unshifted x1 and x2, and does its own offsetting.
  const int rows = y2 - y1;
  IEParallelBitmapRows(
      Bitmap, rows, 2 * int64_t(Bitmap->GetRowLen()), bool(OnProgress),
      [&](int y) { RowOp(static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y)), x1, x2); },
      [&](int i) { IERowProgress(OnProgress, Sender, i + 1, rows); });
}
} // namespace

void _Negative(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
               TObject* Sender)
{
  TIEPixelFormat f = Bitmap->GetPixelFormat();
  // Handled before clipping, so even an empty region inverts the palette, and no progress is
  // reported.
  if (f == ie8p) {
    // The palette only: every pixel of the image changes, whatever the region.
    for (int i = 0; i < Bitmap->GetPaletteLen(); ++i) {
      TRGB c = Bitmap->GetPalette(i);
      Bitmap->SetPalette(i, CreateRGB(255 - c.r, 255 - c.g, 255 - c.b));
    }
    return;
  }
  if (!IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  auto run = [&](auto RowOp) { ForEachRow(Bitmap, x1, y1, x2, y2, OnProgress, Sender, RowOp); };
  switch (f) {
  // Flips single bits because the region's edges can share a byte with pixels outside it. For x =
  // 10 that is byte 1 with mask 0x20.
  case ie1g:
    run([](uint8_t* r, int a, int b) {
      for (int x = a; x < b; ++x)
        r[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
    });
    break;
  case ie8g:
  case ie24RGB:
  case ie16g:
  case ie48RGB: {
    // Every byte of the region inverted is 255 - v, and for 16-bit values 65535 - v.
    int bpp = IEBitsPerPixel[f] / 8;
    run([bpp](uint8_t* r, int a, int b) { _NegativeBuffer(r + a * bpp, (b - a) * bpp); });
    break;
  }
  // Values are not clamped: 1.5 becomes -0.5.
  case ie32f:
    run([](uint8_t* r, int a, int b) {
      auto* v = reinterpret_cast<float*>(r);
      for (int x = a; x < b; ++x)
        v[x] = 1.0f - v[x];
    });
    break;
  // The inversion is done in 8-bit RGB, so precision is lost and a second negative need not
  // restore the original samples.
  case ieCMYK:
    run([](uint8_t* r, int a, int b) {
      auto* v = reinterpret_cast<TCMYK*>(r);
      for (int x = a; x < b; ++x) {
        TRGB c = IECMYK2RGB(v[x]);
        v[x] = IERGB2CMYK(CreateRGB(255 - c.r, 255 - c.g, 255 - c.b));
      }
    });
    break;
  case ieCIELab:
    run([](uint8_t* r, int a, int b) {
      auto* v = reinterpret_cast<TCIELab*>(r);
      for (int x = a; x < b; ++x) {
        TRGB c = IECIELAB2RGB(v[x]);
        v[x] = IERGB2CIELAB(CreateRGB(255 - c.r, 255 - c.g, 255 - c.b));
      }
    });
    break;
  default:
    break;
  }
}

void _IEfsdither(TIEBitmap* Bitmap, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Bitmap->GetPixelFormat() != ie24RGB) return;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (w < 1 || h < 1) return;
  TIEBitmap out(w, h, ie1g);
  // Error carried into the current row and into the one below, indexed by column.
  std::vector<double> cur(static_cast<size_t>(w), 0.0), next(static_cast<size_t>(w), 0.0);
  const int rc = gRedToGrayCoef, gc = gGreenToGrayCoef, bc = gBlueToGrayCoef;
  std::vector<uint8_t> bits(static_cast<size_t>(out.GetRowLen()));
  for (int y = 0; y < h; ++y) {
    const auto* src = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    // After the swap, next still holds the errors of the row just finished, which must not be
    // spread again.
    std::fill(next.begin(), next.end(), 0.0);
    std::fill(bits.begin(), bits.end(), 0);
    // Odd rows run right to left; xn and xp below are therefore ahead and behind in walking order,
    // not right and left.
    const int dir = (y & 1) ? -1 : 1;
    int x = dir > 0 ? 0 : w - 1;
    for (int n = 0; n < w; ++n, x += dir) {
      const uint8_t* p = src + x * 3;
      // The gray is an integer division, truncated before the fractional error is added.
      double v = (p[2] * rc + p[1] * gc + p[0] * bc) / 100 + cur[static_cast<size_t>(x)];
      int o = std::floor(v + 0.5) >= 128 ? 255 : 0;
      if (o) bits[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
      // The error is split 7/16 ahead, then 3/16 behind, 5/16 straight and 1/16 ahead in the row
      // below. For v = 100 the output is 0 and the shares are 43.75, 18.75, 31.25 and 6.25. Shares
      // falling outside the image are dropped.
      double e = v - o;
      next[static_cast<size_t>(x)] += e * 5 / 16;
      int xn = x + dir, xp = x - dir;
      if (xn >= 0 && xn < w) {
        cur[static_cast<size_t>(xn)] += e * 7 / 16;
        next[static_cast<size_t>(xn)] += e * 1 / 16;
      }
      if (xp >= 0 && xp < w) next[static_cast<size_t>(xp)] += e * 3 / 16;
    }
    std::memcpy(out.GetScanLine(y), bits.data(), bits.size());
    std::swap(cur, next);
    if (OnProgress) OnProgress(Sender, static_cast<int32_t>(y * (100.0 / h)));
  }
  // Only now is the source replaced, since its rows were read until the last one.
  Bitmap->Assign(&out);
}

HPALETTE _CreateWinPalette(const TRGB* Palette, int Count)
{
  // A negative count becomes an empty palette.
  Count = std::clamp(Count, 0, 256);
  // LOGPALETTE ends in an entry array that is indexed past its declared length, so the block has
  // to be allocated with room for Count entries.
  std::vector<uint8_t> block(sizeof(LOGPALETTE) +
                             sizeof(PALETTEENTRY) * static_cast<size_t>(std::max(Count, 1)));
  auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<uint16_t>(Count);
  for (int i = 0; i < Count; ++i)
    lp->palPalEntry[i] = PALETTEENTRY{Palette[i].r, Palette[i].g, Palette[i].b, 0};
  return CreatePalette(lp);
}

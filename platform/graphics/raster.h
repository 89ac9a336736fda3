// The raster kernels under the GDI functions: a view of any DIB-shaped pixel block (bottom-up
// or top-down, 1 to 32 bits, colour table), native pixel values, the binary and ternary raster
// operations, span fills, mask compositing and the two stretches (nearest and halftone).
// Raster operations work on native values (palette indices on indexed rasters), as GDI's do.
#pragma once

#include <QRegion>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/graphics.h"

struct TRasterView
{
  uint8_t* Bits = nullptr; // the first row in memory (the bottom one unless TopDown)
  int Width = 0;
  int Height = 0;
  int RowBytes = 0;
  int BitCount = 0; // 1, 4, 8, 15 (5-5-5 in 16 bits), 16 (5-6-5), 24, 32
  bool TopDown = false;
  const TRGBQuad* Colors = nullptr;
  int ColorCount = 0;

  uint8_t* Row(int Y) const { return Bits + static_cast<ptrdiff_t>(TopDown ? Y : Height - 1 - Y) * RowBytes; }
  bool Indexed() const { return BitCount <= 8; }
  uint32_t ValueMask() const
  {
    return BitCount >= 24   ? 0xFFFFFFu
           : BitCount == 16 ? 0xFFFFu
           : BitCount == 15 ? 0x7FFFu
                            : (1u << BitCount) - 1;
  }
};

TRasterView ViewOf(TBitmap* Bitmap);

// The widest vector kernels the raster code may take where the processor has them: 2 AVX-512,
// 1 AVX2, 0 none (for tests that compare the kernels).
void RasterUseVectorKernels(int Level);

// Native values: indices for indexed rasters, packed 0xRRGGBB / 5-5-5 / 5-6-5 otherwise.
uint32_t GetNative(const TRasterView& V, const uint8_t* Row, int X);
void SetNative(const TRasterView& V, uint8_t* Row, int X, uint32_t Value);
uint32_t ColorToNative(const TRasterView& V, TColor Color); // nearest entry on indexed rasters
TColor NativeToColor(const TRasterView& V, uint32_t Value);
int NearestColorIndex(const TRGBQuad* Colors, int Count, uint8_t R, uint8_t G, uint8_t B);

uint32_t Rop2(int Mode, uint32_t P, uint32_t D);
uint32_t Rop3(uint8_t Code, uint32_t P, uint32_t S, uint32_t D);

// What a pen or a brush puts on a pixel: a solid value or an 8 x 8 hatch.
struct TPaint
{
  uint32_t Fore = 0;
  uint32_t Back = 0;
  int Hatch = -1;          // -1: solid
  bool OpaqueBack = false; // hatch gaps take Back; otherwise they stay
  int OrgX = 0, OrgY = 0;
  // A pattern brush: TileW x TileH native values (top-down rows) tiled from (OrgX, OrgY).
  std::shared_ptr<const std::vector<uint32_t>> TileData;
  const uint32_t* Tile = nullptr;
  int TileW = 0, TileH = 0;
  bool HatchBit(int X, int Y) const;
  uint32_t TileAt(int X, int Y) const
  {
    int x = (X - OrgX) % TileW, y = (Y - OrgY) % TileH;
    if (x < 0) x += TileW;
    if (y < 0) y += TileH;
    return Tile[static_cast<size_t>(y) * static_cast<size_t>(TileW) + static_cast<size_t>(x)];
  }
};

// Calls Fn(y, x0, x1) for every row run of Region inside Box, rows in ascending order.
template <class Fn> void ForEachSpan(const QRegion& Region, const QRect& Box, Fn&& F)
{
  QRegion r = Region.intersected(Box);
  if (r.isEmpty()) return;
  std::vector<QRect> rects(r.begin(), r.end());
  size_t first = 0;
  for (int y = r.boundingRect().top(); y <= r.boundingRect().bottom(); ++y) {
    while (first < rects.size() && rects[first].bottom() < y)
      ++first;
    for (size_t i = first; i < rects.size() && rects[i].top() <= y; ++i)
      if (rects[i].bottom() >= y) F(y, rects[i].left(), rects[i].right() + 1);
  }
}

// Fills the pixels of Region with Paint under the binary raster operation.
void FillRegion(const TRasterView& V, const QRegion& Region, const TPaint& Paint, int Rop);
// Applies Paint where Mask (8 bits per pixel, Box-sized, top-down) is at least 128.
void CompositeMask(const TRasterView& V, const QRegion& Clip, const QRect& Box, const uint8_t* Mask,
                   int MaskStride, const TPaint& Paint, int Rop);
// Blends Color into the pixels by the mask's coverage (text).
void BlendMask(const TRasterView& V, const QRegion& Clip, const QRect& Box, const uint8_t* Mask,
               int MaskStride, TColor Color);

// A blit of Src's rectangle (SX, SY, SW, SH; top-down rows) onto Dst's (DX, DY, DW, DH) under
// the ternary raster operation; negative sizes mirror. Halftone averages the covered source
// area; otherwise the nearest source pixel is taken. Pattern is the brush (for P operations).
// Source copies between 24 and 32-bit rasters run through row kernels with the same results;
// PixelByPixel keeps them off, so tests can hold the kernels against the per-pixel road.
struct TBlit
{
  const TRasterView* Src = nullptr; // null for operations without a source
  int SX = 0, SY = 0, SW = 0, SH = 0;
  int DX = 0, DY = 0, DW = 0, DH = 0;
  uint32_t Rop = 0;
  bool Halftone = false;
  bool PixelByPixel = false;
  TPaint Pattern;
};
void Blit(const TRasterView& Dst, const QRegion& Clip, const TBlit& B);

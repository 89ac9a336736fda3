// TIEMask: the selection of an image. A raster of the image's size, 1 bit (selected or not) or
// 8 bits (selected with a strength of 0..255) per pixel, rows bottom-up and padded to 32 bits,
// 1-bit rows with the leftmost pixel in the top bit. It keeps the bounding box of its selected
// pixels (so every operation stays inside it) and a flag telling that every pixel is fully
// selected. Views fill it from polygons and draw its border; operations copy through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/iedefs.h"
#include "platform/graphics/gdi.h"

class TIEBitmap;
class TCanvas;

// The x of the point that separates two polygons in one point list.
constexpr int32_t IEPolygonSeparator = 0xFFFFF;

class TIEMask : public TObject
{
public:
  TIEMask();
  ~TIEMask() override;
  TIEMask(const TIEMask&) = delete;
  TIEMask& operator=(const TIEMask&) = delete;

  // ---- storage ----
  // A zero-filled raster; the box is unset. Its byte size is a 64-bit count (it may pass
  // 2 GiB). A negative size, a depth other than 1 or 8 or a row of 2^31 bytes or more raises
  // EInvalidOperation, a raster larger than the free memory EOutOfMemory; either way the mask
  // stays as it was.
  void AllocateBits(int Width, int Height, int BitsPerPixel);
  void FreeBits();
  // New size, the overlapping part kept at the top-left corner; the box is cut to the new size.
  void Resize(int NewWidth, int NewHeight);
  void Assign(TIEMask* Source);
  void* GetScanLine(int Y);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int BitsPerPixel() const { return FBitsPerPixel; }
  int RowLen() const { return FRowLen; }
  bool Full() const { return FFull; }
  void SetFull(bool Value) { FFull = Value; }
  int X1() const { return FX1; }
  int Y1() const { return FY1; }
  int X2() const { return FX2; }
  int Y2() const { return FY2; }

  // ---- pixels and state ----
  // 0 outside; the masked byte (not 0/1) of a set 1-bit pixel; the byte of an 8-bit one.
  int GetPixel(int X, int Y);
  bool IsPointInside(int X, int Y) { return GetPixel(X, Y) != 0; }
  void SetPixel(int X, int Y, int Value);
  // Every byte of the raster becomes Value (for 1 bit, the byte pattern); the box is kept.
  void Fill(int Value);
  void Empty();
  bool IsEmpty() const { return FX1 == 2147483647; }
  void SyncRect();
  // The box grows over X1..X2 x Y1..Y2, then is cut to the mask (as the polygon fill grows it
  // over its points): how a reader gives back the box that was stored with the rows.
  void WidenBox(int X1, int Y1, int X2, int Y2);
  void SyncFull();
  // Clears every selected pixel and sets every unselected one to Value.
  void Negative(int Value);
  // Writes the pixels X1..X2 of row Y (clipped; a row outside the mask writes nothing).
  // Returns the number of pixels written.
  int DrawHorizontalLine(int Value, int X1, int X2, int Y);
  // Polygons separated by a point whose x is IEPolygonSeparator, filled even-odd.
  void DrawPolygon(int Value, const TPoint* Points, int Count);
  void DrawSinglePolygon(int Value, const TPoint* Points, int Count);
  // Moves the selection; Cut drops what leaves the mask, otherwise DX and DY are reduced so
  // that the whole box stays inside (the caller sees the reduced values).
  void TranslateBitmap(int& DX, int& DY, bool Cut);
  // Lays an ie8g or ie8p alpha bitmap on the mask at (X, Y) and keeps the weaker selection.
  void CombineWithAlpha(TIEBitmap* Alpha, int X, int Y, bool Sync);

  // ---- copying through the mask (inside the box; pixels outside either bitmap are skipped) ----
  void CopyIEBitmap(TIEBitmap* Dest, TIEBitmap* Source, bool DestAtBox, bool SourceAtBox, bool WithAlpha);
  void CopyIEBitmapAlpha(TIEBitmap* Dest, TIEBitmap* Source, bool DestAtBox, bool SourceAtBox);
  void CopyBitmap(TBitmap* Dest, TBitmap* Source, bool DestAtBox, bool SourceAtBox);

  // ---- drawing ----
  void InvertCanvas(TCanvas* Canvas, int XDst, int YDst, int DstWidth, int DstHeight, int XSrc, int YSrc,
                    int SrcWidth, int SrcHeight);
  void DrawOutline(TCanvas* Canvas, int XDst, int YDst, int DstWidth, int DstHeight, int XSrc, int YSrc,
                   int SrcWidth, int SrcHeight, int Phase, TColor Color1, TColor Color2);
  void DrawOuter(TBitmap* Bitmap, int XDst, int YDst, int DstWidth, int DstHeight, int XSrc, int YSrc,
                 int SrcWidth, int SrcHeight);

private:
  int FWidth = 0;
  int FHeight = 0;
  int FBitsPerPixel = 0;
  int FRowLen = 0;
  uint8_t* FBits = nullptr;
  int FX1 = 2147483647, FY1 = 2147483647, FX2 = 0, FY2 = 0;
  struct
  {
    BITMAPINFOHEADER bmiHeader;
    TRGBQuad bmiColors[2];
  } FBitmapInfo;
  uint8_t* FOutline = nullptr;
  // The cache covers the destination pixels FOutlineC0.. x FOutlineR0.. (FOutlineWidth x
  // FOutlineHeight of them): the part a drawing reaches, and the pixel around it.
  int FOutlineWidth = 0;
  int FOutlineHeight = 0;
  int FOutlineRowLen = 0;
  int FOutlineC0 = 0, FOutlineR0 = 0;
  std::unique_ptr<uint8_t*[]> FOutlineRows;
  bool FFull = false;
  // Bumped by every change of the pixels or the box: the zoomed cache and the border runs below
  // stay valid while it and the window they were built for are unchanged, so an ants frame of
  // an unchanged selection only paints.
  // Bumped by every row handed out; decoders fill rows on several threads at once.
  std::atomic<uint64_t> FVersion{1};
  struct TOutlineKey
  {
    uint64_t Version = 0;
    int DstWidth = 0, DstHeight = 0, XSrc = 0, YSrc = 0, SrcWidth = 0, SrcHeight = 0;
    int C1 = 0, R1 = 0, C2 = 0, R2 = 0; // the destination pixels drawn
    bool operator==(const TOutlineKey&) const = default;
  };
  TOutlineKey FOutlineKey, FBorderKey;
  // Border pixels of the window: row Y, columns X1..X2 in window coordinates, Phase the dash
  // position of the first pixel ((X1 + Y) mod 8; a frame adds its own offset and phase).
  std::vector<TPixelRun> FBorderRuns;

  void Changed() { FVersion.fetch_add(1, std::memory_order_relaxed); }
  void UnsetBox();
  void CutBox();
  uint8_t* Row(int Y) const { return FBits + static_cast<size_t>(FHeight - Y - 1) * FRowLen; }
  // Fills the zoomed cache for the destination pixels C1..C2 x R1..R2 that a drawing reaches (a
  // destination may be billions of pixels, a window a few hundred); false when there is
  // nothing to draw.
  bool BuildOutline(int DstWidth, int DstHeight, int XSrc, int YSrc, int SrcWidth, int SrcHeight, int C1,
                    int R1, int C2, int R2, int64_t& sx, int64_t& sy);
  int OutlinePixel(int c, int r) const;
  void BuildBorderRuns(int DstWidth, int DstHeight, int XSrc, int YSrc, int SrcWidth, int SrcHeight,
                       int64_t sx, int64_t sy);
};

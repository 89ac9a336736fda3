// Light raster holders beside TIEBitmap and the moves between library bitmaps, platform
// bitmaps and packed DIBs:
//   TIEDibbitmap  a 1- or 24-bit DIB section selected into its own memory device context, so
//                 platform drawing paints into pixels the library reads row by row;
//   TIEWorkBitmap a bare typed pixel buffer (rows bottom-up) for algorithms;
//   packed DIB    a 40-byte header, the colour table and bottom-up rows in one byte block.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/iedefs.h"
#include "platform/graphics/gdi.h"

class TIEBitmap;

class TIEDibbitmap : public TIEBaseBitmap
{
public:
  TIEDibbitmap();
  ~TIEDibbitmap() override;
  TIEDibbitmap(const TIEDibbitmap&) = delete;
  TIEDibbitmap& operator=(const TIEDibbitmap&) = delete;

  void* GetScanLine(int Row) override;
  int GetBitCount() override { return FBitsPerPixel; }
  int GetHeight() override { return FHeight; }
  int GetWidth() override { return FWidth; }
  TIEPixelFormat GetPixelFormat() override;
  int GetRowLen() override { return FRowLen; }
  TRGB GetPalette(int) override { return TRGB{0, 0, 0}; }
  void SetPalette(int, TRGB) override {}
  int GetPaletteLen() override { return 0; }
  // ie1g and ie24RGB only; other formats: nothing.
  void Allocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) override;
  // Only from another TIEDibbitmap.
  void Assign(TPersistent* Source) override;

  // Nothing for a zero or negative size; when the section cannot be made the bitmap stays empty.
  void AllocateBits(int Width, int Height, int BitsPerPixel);
  void FreeBits();
  void CopyToTBitmap(TBitmap* Bitmap);
  HDC Handle() const { return FHDC; }
  void* Bits() const { return FBits; }

private:
  int FWidth = 0;
  int FHeight = 0;
  int FBitsPerPixel = 0;
  int FRowLen = 0;
  HDC FHDC = nullptr;
  HBITMAP FDIB = nullptr;
  struct
  {
    BITMAPINFOHEADER Header;
    TRGBQuad Colors[2];
  } FBitmapInfo;
  uint8_t* FBits = nullptr;
};

class TIEWorkBitmap : public TObject
{
public:
  TIEWorkBitmap(int Width, int Height, int BitsPerPixel);
  ~TIEWorkBitmap() override;
  TIEWorkBitmap(const TIEWorkBitmap&) = delete;
  TIEWorkBitmap& operator=(const TIEWorkBitmap&) = delete;

  // Keeps the block when size and depth are unchanged; otherwise a new one, not cleared.
  void AllocateBits(int Width, int Height, int BitsPerPixel);
  void FreeBits();
  uint8_t* GetScanline(int Row)
  {
    return FBits + static_cast<size_t>(FHeight - Row - 1) * static_cast<size_t>(FRowLen);
  }
  uint8_t* GetPByte(int Row, int Col) { return GetScanline(Row) + Col; }
  TRGB* GetPRGB(int Row, int Col)
  {
    return reinterpret_cast<TRGB*>(GetScanline(Row) + 3 * static_cast<size_t>(Col));
  }
  float* GetPSingle(int Row, int Col)
  {
    return reinterpret_cast<float*>(GetScanline(Row) + 4 * static_cast<size_t>(Col));
  }
  int32_t* GetPInteger(int Row, int Col)
  {
    return reinterpret_cast<int32_t*>(GetScanline(Row) + 4 * static_cast<size_t>(Col));
  }
  double* GetPDouble(int Row, int Col)
  {
    return reinterpret_cast<double*>(GetScanline(Row) + 8 * static_cast<size_t>(Col));
  }
  void SetBit(int Row, int Col, int Value);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int BitsPerPixel() const { return FBitsPerPixel; }
  int RowLen() const { return FRowLen; }
  uint8_t* Bits() const { return FBits; }

private:
  int FWidth = 0;
  int FHeight = 0;
  int FBitsPerPixel = 0;
  int FRowLen = 0;
  uint8_t* FBits = nullptr;
};

// Copies a Width x Height rectangle between a bottom-up row buffer and a platform bitmap:
// Direction 0 buffer to bitmap, 1 bitmap to buffer (pf1bit, pf8bit, pf24bit).
void IEBitmapMapXCopy(uint8_t* Buffer, uint32_t BufRowLen, uint32_t BufBitCount, TBitmap* Bitmap,
                      uint32_t BufX, uint32_t BufY, uint32_t BmpX, uint32_t BmpY, uint32_t Width,
                      uint32_t Height, int Direction);

// Platform bitmap copies.
void IECopyBitmap(TBitmap* Source, TBitmap* Dest);
TBitmap* IECloneBitmap(TBitmap* Source);
void _CopyBitmapRect(TBitmap* Source, TBitmap* Dest, int X1, int Y1, int X2, int Y2);

// The packed DIB of the rectangle X1..X2-1 x Y1..Y2-1 (X2 = 0: the width, Y2 = 0: the height);
// the block belongs to the caller (the clipboard takes it over).
std::vector<uint8_t> _CopyBitmaptoDIBEx(TIEBaseBitmap* Bitmap, int X1, int Y1, int X2, int Y2);

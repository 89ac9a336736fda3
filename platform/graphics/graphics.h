// The platform bitmap and its colour vocabulary: TColor, TPixelFormat and TBitmap, a
// device-independent raster with GDI semantics (rows bottom-up in memory, 32-bit padded, BGR
// byte order, a colour table for 1, 4 and 8 bits). Drawing goes through TCanvas (canvas.h),
// which paints on the same memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/classes.h"

// 0x00BBGGRR; values with the top bit set name system colours (index in the low byte).
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;

// A system colour becomes its RGB value (a fixed light desktop theme); others pass unchanged.
TColor ColorToRGB(TColor Color);
inline uint8_t GetRValue(TColor c)
{
  return static_cast<uint8_t>(c & 0xFF);
}
inline uint8_t GetGValue(TColor c)
{
  return static_cast<uint8_t>((c >> 8) & 0xFF);
}
inline uint8_t GetBValue(TColor c)
{
  return static_cast<uint8_t>((c >> 16) & 0xFF);
}
inline TColor RGB(uint8_t r, uint8_t g, uint8_t b)
{
  return r | (g << 8) | (b << 16);
}

enum TPixelFormat : uint8_t
{
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};
enum TBitmapHandleType : uint8_t
{
  bmDIB,
  bmDDB
};

// One colour-table entry, in the byte order of a device-independent bitmap.
struct TRGBQuad
{
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

class TCanvas;
class TBitmap;
struct TDeviceContext;
using HDC = TDeviceContext*;
using HBITMAP = TBitmap*;
HBITMAP SelectObject(HDC DC, HBITMAP Bitmap);
bool DeleteDC(HDC DC);

class TBitmap : public TPersistent
{
public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Size changes keep the overlapping pixels (top-left anchored); new pixels are white.
  void SetWidth(int Value) { SetSize(Value, FHeight); }
  void SetHeight(int Value) { SetSize(FWidth, Value); }
  void SetSize(int AWidth, int AHeight);
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // A raster of AWidth x AHeight in AFormat whose pixel bytes are all zero (black, or colour
  // index 0); the old pixels go. For a caller that writes the pixels next: a large block comes
  // zeroed from the system without a fill, and a block of the same size is reused.
  void Recreate(int AWidth, int AHeight, TPixelFormat AFormat);

  // pfDevice stands for the screen's format (32 bits per pixel). A format change converts
  // the pixels; to 1, 4 or 8 bits through the nearest colour of the colour table.
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TPixelFormat Value);
  int BitCount() const;
  bool Monochrome() const { return FPixelFormat == pf1bit; }
  void SetMonochrome(bool Value);
  TBitmapHandleType HandleType() const { return FHandleType; }
  void SetHandleType(TBitmapHandleType Value) { FHandleType = Value; }

  // Row Row (0 = top). Rows lie bottom-up in one block, so ScanLine(0) is the highest address.
  void* ScanLine(int Row) const;
  int RowBytes() const { return FRowBytes; }
  uint8_t* Bits() const { return FBits; } // the first byte of the bottom row

  // The colour table of a 1, 4 or 8-bit bitmap (2, 16 or 256 entries).
  int ColorTableSize() const { return static_cast<int>(FColorTable.size()); }
  int GetColorTable(int Start, int Count, TRGBQuad* Out) const;
  int SetColorTable(int Start, int Count, const TRGBQuad* In);
  const TRGBQuad* ColorTable() const { return FColorTable.data(); }

  // The pixel at (x, y) as a TColor, and setting one (indexed formats take the nearest entry).
  TColor GetPixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);

  TCanvas* Canvas();
  void Assign(TPersistent* Source) override;
  // A transparent bitmap is drawn (Draw, StretchDraw) without its pixels of TransparentColor,
  // pixel by pixel from the nearest source pixel, so the key never blends into its neighbours.
  bool Transparent = false;
  TColor TransparentColor = clNone;
  // Fired by Modified, which a caller runs after changing the pixels in place.
  TNotifyEvent OnChange;
  void Modified()
  {
    if (OnChange) OnChange(this);
  }
  // Monotonic count of pixel-memory reallocations; a canvas checks it to rebind its surface.
  uint64_t Generation() const { return FGeneration; }
  // How many device contexts have this bitmap selected (DeleteObject refuses it meanwhile).
  int SelectCount() const { return FSelectCount; }

private:
  friend HBITMAP SelectObject(HDC DC, HBITMAP Bitmap);
  friend bool DeleteDC(HDC DC);

  enum class TNewPixels : uint8_t
  {
    White,
    Zero,
    Undefined
  };
  void Reallocate(int AWidth, int AHeight, TPixelFormat AFormat, bool Keep, TNewPixels Fill);
  uint8_t NearestIndex(uint8_t r, uint8_t g, uint8_t b) const;
  void DefaultColorTable(TPixelFormat Format);

  int FWidth = 0;
  int FHeight = 0;
  int FRowBytes = 0;
  TPixelFormat FPixelFormat = pfDevice;
  TBitmapHandleType FHandleType = bmDIB;
  uint8_t* FBits = nullptr;
  size_t FCapacity = 0; // bytes of the block FBits starts
  std::vector<TRGBQuad> FColorTable;
  std::unique_ptr<TCanvas> FCanvas;
  uint64_t FGeneration = 0;
  int FSelectCount = 0;
};

// Bits per pixel of a platform format (pfDevice: 32; pfCustom: 0).
int BitmapBitCount(TPixelFormat Format);

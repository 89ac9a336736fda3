// The vocabulary every image part shares: pixel formats with their bit and channel tables,
// pixel records, the small enumerations of the bitmap and the abstract bitmap base through
// which every algorithm reaches rows of any bitmap kind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/graphics/graphics.h"
#include "platform/rtl/classes.h"

class TStream;
class TIEBitmap;

enum TIEPixelFormat : uint8_t
{
  ienull = 0,
  ie1g = 1,
  ie8p = 2,
  ie8g = 3,
  ie16g = 4,
  ie24RGB = 5,
  ie32f = 6,
  ieCMYK = 7,
  ie48RGB = 8,
  ieCIELab = 9,
};
constexpr int IEPixelFormatCount = 10;

// Bits per pixel and channels, indexed by the format value.
inline constexpr int IEBitsPerPixel[IEPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};
inline constexpr int IEChannelsPerPixel[IEPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3};

// A set of pixel formats: bit i stands for format i.
struct TIEPixelFormatSet
{
  uint16_t Bits = 0;
  constexpr TIEPixelFormatSet() = default;
  constexpr TIEPixelFormatSet(std::initializer_list<TIEPixelFormat> l)
  {
    for (auto f : l)
      Bits |= static_cast<uint16_t>(1u << f);
  }
  constexpr bool Contains(TIEPixelFormat f) const { return (Bits >> f) & 1u; }
  constexpr void Include(TIEPixelFormat f) { Bits |= static_cast<uint16_t>(1u << f); }
  constexpr void Exclude(TIEPixelFormat f) { Bits &= static_cast<uint16_t>(~(1u << f)); }
  constexpr bool Empty() const { return Bits == 0; }
  constexpr bool operator==(const TIEPixelFormatSet&) const = default;
};

#pragma pack(push, 1)
struct TRGB
{
  uint8_t b, g, r;
  constexpr bool operator==(const TRGB&) const = default;
};
struct TRGBA
{
  uint8_t b, g, r, a;
  constexpr bool operator==(const TRGBA&) const = default;
};
struct TRGB48
{
  uint16_t r, g, b;
  constexpr bool operator==(const TRGB48&) const = default;
};
struct TCMYK
{
  uint8_t c, m, y, k;
  constexpr bool operator==(const TCMYK&) const = default;
};
struct TCIELab
{
  uint8_t l;
  int8_t a, b;
  constexpr bool operator==(const TCIELab&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4 &&
              sizeof(TCIELab) == 3);

inline constexpr TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b)
{
  return TRGB{b, g, r};
}

enum TIELocation : uint8_t
{
  ieMemory,
  ieFile,
  ieTBitmap
};

// A set of iedRead (bit 0) and iedWrite (bit 1).
using TIEDataAccess = uint8_t;
constexpr TIEDataAccess iedRead = 1;
constexpr TIEDataAccess iedWrite = 2;

enum TIEMemoryAllocator : uint8_t
{
  iemaVCL,
  iemaSystem
};
enum TIEDitherMethod : uint8_t
{
  ieOrdered,
  ieThreshold
};
enum TIEHAlign : uint8_t
{
  iehLeft,
  iehCenter,
  iehRight
};
enum TIEVAlign : uint8_t
{
  ievTop,
  ievCenter,
  ievBottom
};

// The abstract base of every bitmap kind; algorithms that accept any kind use only these.
class TIEBaseBitmap : public TPersistent
{
public:
  virtual void* GetScanLine(int Row) = 0;
  virtual int GetBitCount() = 0;
  virtual int GetHeight() = 0;
  virtual int GetWidth() = 0;
  virtual TIEPixelFormat GetPixelFormat() = 0;
  virtual int GetRowLen() = 0;
  virtual TRGB GetPalette(int Index) = 0;
  virtual void SetPalette(int Index, TRGB Value) = 0;
  virtual int GetPaletteLen() = 0;
  virtual void Allocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) = 0;
  void Assign(TPersistent* Source) override = 0;

protected:
  TIEDataAccess FDataAccess = 0;
};

// Row length in bytes. Alignment 32: DIBRowBytes (platform/rtl/rowbytes.h), in 64 bits, for
// rows an int holds (every row a bitmap takes, at most 2^32 bits); any other alignment (bits, a
// multiple of 8) rounds up with signed division.
int IEBitmapRowLen(int Width, int BitsPerPixel, int Alignment);

// Platform pixel formats.
int _Pixelformat2BitCount(TPixelFormat PixelFormat);
TPixelFormat _Bitcount2Pixelformat(int BitCount);
int _PixelFormat2RowLen(int Width, TPixelFormat PixelFormat);
TIEPixelFormat IEVCLPixelFormat2VavevOdPixelFormat(TPixelFormat PixelFormat);

// Width of a colour bit field; bits per pixel for a colour count.
int _GetBitCount(int Mask);
int _NColToBitsPixel(int Colors);

// 64-bit values as two unsigned 32-bit halves.
bool IEAdd64(uint32_t ALo, uint32_t AHi, uint32_t BLo, uint32_t BHi, uint32_t& ResultLo, uint32_t& ResultHi);
bool IEGreater64(uint32_t ALo, uint32_t AHi, uint32_t BLo, uint32_t BHi);
void IEMul64(uint32_t A, uint32_t B, uint32_t& ResultLo, uint32_t& ResultHi);

// Writes Count bytes; sets Aborting (never clears it) when the stream takes fewer. Every image
// writer uses it so a full disk ends a save through the normal abort path.
void SafeStreamWrite(TStream* Stream, std::atomic<bool>& Aborting, const void* Buffer, int64_t Count);

// Whole read-write pages from the kernel; nullptr on failure.
void* IESystemAlloc(size_t Size);
void IESystemFree(void*& P);

// Gray colour tables of 8-bit platform bitmaps.
void IESetGrayPalette(TBitmap* Bitmap);
bool IEIsGrayPalette(TBitmap* Bitmap);
// Copies the colour table of a pf8bit platform bitmap into the palette of an ie8p TIEBitmap.
void IECopyTBitmapPaletteToTIEBitmap(TBitmap* Bitmap, TIEBitmap* Target);

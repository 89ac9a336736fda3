/*
 * Translates between pixel formats, bit depths and row lengths, does 64-bit arithmetic on 32-bit
 * halves, and adds small helpers for stream writes, memory mapping and gray colour tables. Nothing
 * here keeps state between calls. _PixelFormat2RowLen feeds the format's bit count into
 * IEBitmapRowLen. A block from IESystemAlloc has to go back through IESystemFree, which reads the
 * length stored in front of it.
 */
#include "imaging/core/iedefs.h"

#include <sys/mman.h>

#include "platform/rtl/rowbytes.h"
#include "platform/rtl/streams.h"

int IEBitmapRowLen(int Width, int BitsPerPixel, int Alignment)
{
  if (Alignment == 32) return static_cast<int>(DIBRowBytes(Width, BitsPerPixel));
  if (Alignment <= 0) return 0;
  // Adding Alignment - 1 before the division rounds up: 5 pixels of 24 bits at alignment 16 give
  // 120 + 15 = 135, 135 / 16 = 8 units, so 16 bytes. The 64-bit product keeps wide rows from
  // overflowing an int.
  int64_t bits = static_cast<int64_t>(Width) * BitsPerPixel + Alignment - 1;
  return static_cast<int>((bits / Alignment) * (Alignment / 8));
}

int _Pixelformat2BitCount(TPixelFormat PixelFormat)
{
  switch (PixelFormat) {
  case pf1bit:
    return 1;
  case pf4bit:
    return 4;
  case pf8bit:
    return 8;
  case pf15bit:
    return 15;
  case pf16bit:
    return 16;
  case pf24bit:
    return 24;
  case pf32bit:
    return 32;
  default:
    return 0;
  }
}

TPixelFormat _Bitcount2Pixelformat(int BitCount)
{
  switch (BitCount) {
  case 1:
    return pf1bit;
  case 4:
    return pf4bit;
  case 8:
    return pf8bit;
  case 15:
    return pf15bit;
  case 16:
    return pf16bit;
  case 24:
    return pf24bit;
  case 32:
    return pf32bit;
  default:
    return pfCustom;
  }
}

int _PixelFormat2RowLen(int Width, TPixelFormat PixelFormat)
{
  return IEBitmapRowLen(Width, _Pixelformat2BitCount(PixelFormat), 32);
}

// There is no 4-bit target format, so pf4bit widens to ie8p. Everything not listed, pfCustom
// included, becomes ie24RGB.
TIEPixelFormat IEVCLPixelFormat2VavevOdPixelFormat(TPixelFormat PixelFormat)
{
  switch (PixelFormat) {
  case pf1bit:
    return ie1g;
  case pf4bit:
  case pf8bit:
    return ie8p;
  default:
    return ie24RGB;
  }
}

// Measures only the lowest run of set bits: 0x7E0 starts at bit 5 and gives 6, while binary 1011
// gives 2. A zero mask leaves start at 31, where no bit is set, and gives 0.
int _GetBitCount(int Mask)
{
  uint32_t m = static_cast<uint32_t>(Mask);
  int start = 31;
  for (int i = 0; i <= 30; ++i)
    if (m & (1u << i)) {
      start = i;
      break;
    }
  // Count set bits upward, wrapping from 31 to 0; a mask with every bit set counts 32.
  int count = 0;
  for (int i = start; count < 32 && (m & (1u << i)); i = (i + 1) & 31)
    ++count;
  return count;
}

int _NColToBitsPixel(int Colors)
{
  // Zero has to leave here, because __builtin_clz is undefined for it.
  if (Colors == 0) return -1;
  uint32_t c = static_cast<uint32_t>(Colors);
  int high = 31 - __builtin_clz(c);
  // A power of two needs exactly its exponent (256 gives 8); other counts round up (200 has its
  // high bit at 7 and gives 8).
  return (c & (c - 1)) == 0 ? high : high + 1;
}

bool IEAdd64(uint32_t ALo, uint32_t AHi, uint32_t BLo, uint32_t BHi, uint32_t& ResultLo, uint32_t& ResultHi)
{
  uint64_t a = (static_cast<uint64_t>(AHi) << 32) | ALo;
  uint64_t b = (static_cast<uint64_t>(BHi) << 32) | BLo;
  uint64_t r = a + b;
  ResultLo = static_cast<uint32_t>(r);
  ResultHi = static_cast<uint32_t>(r >> 32);
  // An unsigned sum that wrapped is smaller than either operand, so this is the carry out of bit
  // 63.
  return r < a;
}

bool IEGreater64(uint32_t ALo, uint32_t AHi, uint32_t BLo, uint32_t BHi)
{
  return AHi != BHi ? AHi > BHi : ALo > BLo;
}

void IEMul64(uint32_t A, uint32_t B, uint32_t& ResultLo, uint32_t& ResultHi)
{
  uint64_t r = static_cast<uint64_t>(A) * B;
  ResultLo = static_cast<uint32_t>(r);
  ResultHi = static_cast<uint32_t>(r >> 32);
}

void SafeStreamWrite(TStream* Stream, std::atomic<bool>& Aborting, const void* Buffer, int64_t Count)
{
  if (Stream->Write(Buffer, Count) < Count) Aborting = true;
}

// The mapping's length sits in a 64-byte header in front of the block, since munmap needs it.
constexpr size_t kSystemHeader = 64;

void* IESystemAlloc(size_t Size)
{
  if (Size == 0) return nullptr;
  // Without this check the header could wrap the sum to a tiny mapping.
  if (Size > SIZE_MAX - kSystemHeader) return nullptr;
  size_t len = Size + kSystemHeader;
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  *static_cast<size_t*>(p) = len;
  return static_cast<uint8_t*>(p) + kSystemHeader;
}

void IESystemFree(void*& P)
{
  if (!P) return;
  // P must be exactly the pointer IESystemAlloc returned, as the header is found by stepping back
  // from it.
  void* base = static_cast<uint8_t*>(P) - kSystemHeader;
  ::munmap(base, *static_cast<size_t*>(base));
  // Clearing the caller's pointer turns a second call into a no-op.
  P = nullptr;
}

void IESetGrayPalette(TBitmap* Bitmap)
{
  TRGBQuad table[256];
  for (int i = 0; i < 256; ++i)
    table[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  Bitmap->SetColorTable(0, 256, table);
}

bool IEIsGrayPalette(TBitmap* Bitmap)
{
  TRGBQuad table[256];
  int n = Bitmap->GetColorTable(0, 256, table);
  for (int i = 0; i < n; ++i)
    if (table[i].rgbRed != i || table[i].rgbGreen != i || table[i].rgbBlue != i) return false;
  return true;
}

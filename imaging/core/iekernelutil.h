// Small helpers the resampling, stretch and rotation kernels share: a bare byte plane for
// intermediate images and a scope that sets a bitmap's data access for the time of a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "platform/rtl/exceptions.h"

// Rows top-down, one block. Only the running call holds it. A plane the kernels write whole
// may come uncleared, so its pages are first touched by the threads that fill them.
struct TIEBytePlane
{
  enum TClear
  {
    Zeroed,
    Uncleared
  };
  int Width = 0;
  int Height = 0;
  size_t RowLen = 0;
  std::unique_ptr<uint8_t[]> Bits;

  TIEBytePlane(int AWidth, int AHeight, int BytesPerPixel, TClear Clear = Zeroed) : Width(AWidth), Height(AHeight)
  {
    RowLen = static_cast<size_t>(AWidth) * static_cast<size_t>(BytesPerPixel);
    const size_t n = RowLen * static_cast<size_t>(AHeight);
    try {
      Bits.reset(Clear == Zeroed ? new uint8_t[n]() : new uint8_t[n]);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory(FormatMsg("Out of memory for a work image of %d x %d pixels", AWidth, AHeight));
    }
  }
  uint8_t* Row(int y) { return Bits.get() + static_cast<size_t>(y) * RowLen; }
};

// Saves the data access of a TIEBitmap and restores it on the way out; other bitmap kinds
// have none.
class TIEDataAccessScope
{
public:
  TIEDataAccessScope(TIEBaseBitmap* Bitmap, TIEDataAccess During) : FBitmap(dynamic_cast<TIEBitmap*>(Bitmap))
  {
    if (FBitmap) {
      FSaved = FBitmap->DataAccess();
      FBitmap->SetDataAccess(During);
    }
  }
  ~TIEDataAccessScope()
  {
    if (FBitmap) FBitmap->SetDataAccess(FSaved);
  }
  TIEDataAccessScope(const TIEDataAccessScope&) = delete;
  TIEDataAccessScope& operator=(const TIEDataAccessScope&) = delete;

private:
  TIEBitmap* FBitmap;
  TIEDataAccess FSaved = 0;
};

// Bit x of a 1-bit row (most significant bit first; set = white).
inline bool IEBitOf(const uint8_t* Row, int x)
{
  return (Row[x >> 3] >> (7 - (x & 7))) & 1u;
}

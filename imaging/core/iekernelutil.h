// Small helpers the resampling, stretch and rotation kernels share: a bare byte plane for
// intermediate images and a scope that sets a bitmap's data access for the time of a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "platform/rtl/exceptions.h"

// Rows top-down, one block, not cleared. Only the running call holds it.
struct TIEBytePlane
{
  int Width = 0;
  int Height = 0;
  size_t RowLen = 0;
  std::vector<uint8_t> Bits;

  TIEBytePlane(int AWidth, int AHeight, int BytesPerPixel) : Width(AWidth), Height(AHeight)
  {
    RowLen = static_cast<size_t>(AWidth) * static_cast<size_t>(BytesPerPixel);
    try {
      Bits.resize(RowLen * static_cast<size_t>(AHeight));
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory(FormatMsg("Out of memory for a work image of %d x %d pixels", AWidth, AHeight));
    }
  }
  uint8_t* Row(int y) { return Bits.data() + static_cast<size_t>(y) * RowLen; }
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

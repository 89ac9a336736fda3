// Small helpers the resampling, stretch and rotation kernels share: a bare byte plane for
// intermediate images and a scope that sets a bitmap's data access for the time of a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieblockcache.h"
#include "platform/rtl/exceptions.h"

// A byte plane's block back where it came from: the pixel-block store (Capacity > 0) or the heap.
struct TIEPlaneFree
{
  size_t Capacity = 0;
  void operator()(uint8_t* Block) const
  {
    if (Capacity)
      IEPixelBlockFree(Block, Capacity, iemaVCL);
    else
      delete[] Block;
  }
};

// Rows top-down, one block. Only the running call holds it. A plane the kernels write whole
// may come uncleared, so its pages are first touched by the threads that fill them.
struct TIEBytePlane
{
  static constexpr size_t kStoreBytes = size_t(1) << 20; // the store keeps no smaller block
  enum TClear
  {
    Zeroed,
    Uncleared
  };
  int Width = 0;
  int Height = 0;
  size_t RowLen = 0;
  std::unique_ptr<uint8_t[], TIEPlaneFree> Bits;

  TIEBytePlane(int AWidth, int AHeight, int BytesPerPixel, TClear Clear = Zeroed)
      : Width(AWidth), Height(AHeight)
  {
    RowLen = static_cast<size_t>(AWidth) * static_cast<size_t>(BytesPerPixel);
    const size_t n = RowLen * static_cast<size_t>(AHeight);
    auto fail = [&] {
      throw EOutOfMemory(FormatMsg("Out of memory for a work image of %d x %d pixels", AWidth, AHeight));
    };
    // A large plane made afresh on every call (a threshold's gray levels) takes a block the
    // store kept: its pages are in place, where fresh ones fault in one by one on every call.
    if (Clear == Uncleared && n >= kStoreBytes) {
      size_t capacity = 0;
      void* block = IEPixelBlockAlloc(n, iemaVCL, capacity);
      if (!block) fail();
      Bits = std::unique_ptr<uint8_t[], TIEPlaneFree>(static_cast<uint8_t*>(block), TIEPlaneFree{capacity});
      return;
    }
    try {
      Bits.reset(Clear == Zeroed ? new uint8_t[n]() : new uint8_t[n]);
    } catch (const std::bad_alloc&) {
      fail();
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

// Pixel blocks of bitmaps in memory, with a small process-wide store of freed large blocks.
// Writing into freshly mapped memory costs a page fault per page, which dominates a conversion
// or an image copy; a freed block of the same size class handed out again skips that cost.
#pragma once

#include <cstddef>

#include "imaging/core/iedefs.h"

// A block of at least Bytes bytes from Kind's allocator (the heap for iemaVCL, a private
// mapping for iemaSystem), or nullptr when memory is short. Capacity receives the block's size,
// which IEPixelBlockFree wants back. A reused block holds old pixels.
void* IEPixelBlockAlloc(size_t Bytes, TIEMemoryAllocator Kind, size_t& Capacity);
// Gives back a block of IEPixelBlockAlloc: kept for reuse when large and the store has room,
// released to its allocator otherwise.
void IEPixelBlockFree(void* Block, size_t Capacity, TIEMemoryAllocator Kind);
// Gives back the block of a bitmap made far smaller: kept as by IEPixelBlockFree only while the
// large blocks still in use hold at least as many bytes (a loop or an undo may come back to
// that size), released to its allocator otherwise (the program has moved on to small images).
void IEPixelBlockFreeOutgrown(void* Block, size_t Capacity, TIEMemoryAllocator Kind);

// What the store holds and its bounds.
struct TIEPixelBlockCacheState
{
  int Blocks = 0;
  size_t Bytes = 0;
  int MaxBlocks = 0;
  size_t MaxBytes = 0;
  size_t MinBlockBytes = 0; // smaller blocks are never kept (the heap reuses them itself)
};
TIEPixelBlockCacheState IEPixelBlockCacheState();
// Releases every kept block.
void IEPixelBlockCacheClear();

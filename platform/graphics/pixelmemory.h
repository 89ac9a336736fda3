// Memory for large pixel buffers outside a bitmap (rows being decoded, say), taken as TBitmap
// takes its own: blocks of 4 MiB and more are mapped on 2 MiB boundaries with transparent huge
// pages advised, so writing them the first time faults once per 2 MiB instead of once per 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

// Memory of Bytes bytes, zeroed unless Zero is false (its bytes are then undefined), or null
// when memory is short (or Bytes is 0). Freed large blocks are kept a while for requests of the
// same size, which then find their pages in place.
uint8_t* AllocPixelMemory(size_t Bytes, bool Zero = true);
// Gives back a block of AllocPixelMemory; Bytes is the count it was asked for.
void FreePixelMemory(uint8_t* Block, size_t Bytes);

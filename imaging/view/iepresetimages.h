// The preset thumbnail frames: four PNG pictures carried in the library, each with the
// rectangle inside it where a thumbnail's picture goes. The thumbnail view's
// SetPresetThumbnailFrame draws them around every cell.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"

struct TIEPresetImage
{
  int32_t Size;        // bytes of Data
  const uint8_t* Data; // the picture's file, in the library's data
  int32_t FileType;    // 8: PNG
  TRect Rect;          // where the picture goes, in frame pixels
};

// The four frames, in their order.
const std::vector<TIEPresetImage>& iegPresetImages();

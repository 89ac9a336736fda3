// Helpers of the clipboard and selection editing of the processing component: the private
// clipboard format, the images it carries, and clearing the selected pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/graphics.h"

class TIEBitmap;
class TIEMask;

// "VAVEVOD RAW FORMAT": the library's lossless raw image dump, registered on first use.
uint32_t IEClipboardRawFormat();
// The raw dump of Bitmap, as the private format carries it.
std::vector<uint8_t> IERawDumpOf(TIEBitmap* Bitmap);
// The image the clipboard holds, the private format first, else the DIB; nullptr when neither
// is there or readable. The clipboard must be open.
std::unique_ptr<TIEBitmap> IEClipboardImage(bool& FromRaw);
// The selected pixels of Bitmap take Color (8-bit masks blend by their strength).
void _ClearSelMaskEx(TIEBitmap* Bitmap, TIEMask* Mask, TColor Color);

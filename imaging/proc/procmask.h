// What the processing bracket needs of a selection mask: whether it selects anything, its
// bounding box, and the copy of a worked box back into the image through it (pixels, then the
// alpha channel when the box's alpha is not opaque throughout).
#pragma once

#include "platform/rtl/types.h"

class TIEMask;
class TIEBitmap;

bool IEProcMaskIsEmpty(TIEMask* Mask);
// Inclusive box of the selected pixels.
TRect IEProcMaskBox(TIEMask* Mask);
// Box holds the pixels of the mask's box (addressed from the box's corner); Image is addressed
// in image coordinates. An 8-bit mask blends by its value.
void IEProcMaskCopyBack(TIEMask* Mask, TIEBitmap* Image, TIEBitmap* Box);

// EXIF: the orientation turn that shows a camera image upright.
//
// EXIF orientation values (TIFF and EXIF tag 274): 1 upright; 2 mirrored left to right; 3 turned
// 180 degrees; 4 mirrored top to bottom; 5 transposed; 6 needing a quarter turn clockwise; 7
// transversed; 8 needing a quarter turn counter-clockwise.
#pragma once

#include <cstdint>

class TIEBitmap;

// Turns or mirrors Bitmap (and its alpha channel) in place so that an image stored with that
// orientation shows upright; 1 and unknown values change nothing. Every pixel format.
void IEAdjustEXIFOrientation(TIEBitmap* Bitmap, int32_t Orientation);

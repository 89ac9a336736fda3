// Noise removal for ie1g images: isolated pixels by their 3 x 3 count, and the kFill filter,
// which erases specks and fills holes by a square window's core against its ring.
#pragma once

class TIEBitmap;

// In the region x1, y1 (inclusive) to x2, y2 (exclusive, cut to the image), pixels of value
// Colour (non-zero: set) whose 3 x 3 neighbourhood, themselves included, holds at most MaxCount
// such pixels take the other value; all counts are taken before any change.
void _IERemoveIsolatedPixels1Bit(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, int Colour, int MaxCount);
// kFill over windows of 3..K (K up to 6), alternating erase and fill passes, MaxPasses at most.
// CheckGroups asks for one group of ring pixels; StrictErase erases only cores with an all-clear
// ring (or the corner rule). Invert works on the clear pixels. The outer pixel frame never
// changes.
void _kf_kfill(TIEBitmap* Bitmap, bool CheckGroups, bool StrictErase, int MaxPasses, int K, bool Invert);

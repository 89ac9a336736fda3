// Magic wand: the region of similar colour around a seed pixel (each channel within Tolerance
// of the seed's, 4-connected), as an outline polygon, as pixels of a selection mask, or every
// similar pixel of the image in a mask.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/types.h"

class TIEBitmap;
class TIEMask;

// The outer outline of the region as a closed polygon on pixel corners, in image coordinates;
// Count 0 and nullptr when the seed lies outside the image. MaxFilter grows the region by one
// pixel inside its bounding box.
std::unique_ptr<TPoint[]> _MakeMagicWandPoints(TIEBitmap* Bitmap, int X, int Y, bool MaxFilter, int Tolerance,
                                               int& Count);
// Sets the region's pixels (Dilate: and their 3 x 3 neighbours) to Value in Mask.
void _MakeMagicWandPointsEx(TIEBitmap* Bitmap, int X, int Y, bool Dilate, int Tolerance, TIEMask* Mask,
                            int Value);
// Sets every similar pixel of the image to Value in Mask, connected or not.
void _MakeMagicWandPointsEx2(TIEBitmap* Bitmap, int X, int Y, int Tolerance, TIEMask* Mask, int Value);

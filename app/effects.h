// The clock's tint: ColorMixer blends every pixel of a view's image towards one colour, inside
// the view's processing bracket (so it converts to 24 bits first and keeps one undo step).
#pragma once

#include <cstdint>

#include "platform/graphics/graphics.h"

class TVavevOdView;
class TVavevOdProc;

// Amount 0..255 of Color over the picture (64: a quarter of the tint, three of the picture).
void ColorMixer(TVavevOdView* View, int32_t Amount, TColor Color);
// The view's own processing component (made on first request, freed with the view).
TVavevOdProc* ViewProc(TVavevOdView* View);

// Rendering an image into a 24-bit platform bitmap at any scale: a source rectangle is mapped
// onto a destination rectangle, clipped to the destination and to an update rectangle, and
// combined with what the destination holds through the source's alpha channel and a constant
// transparency, with per-channel offsets and contrast applied on the way. The view paints its
// layers into its back buffer this way. Column and row tables (source column per destination
// column of the drawn span, source row per destination row) are built per call, or taken from
// the caller, who keeps them while the geometry stays the same.
#pragma once

#include <cstdint>

#include "imaging/core/iebitmap.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/types.h"

// Destination: a pf24bit TBitmap. Rows: nullptr, or one address per destination row. XTable
// entry k is destination column xDst + k, YTable entry k row yDst + k (nullptr: built here).
// UpdateRect: nullptr or the only area to draw, inclusive coordinates. Transparency 0..255.
void IERenderToTBitmap(TIEBitmap* Source, TBitmap* Dest, uint8_t* const* Rows, const int* XTable, const int* YTable,
                       const TRect* UpdateRect, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                       int dxSrc, int dySrc, bool EnableAlpha, bool SolidBackground, int Transparency);

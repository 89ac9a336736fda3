// TCanvas: drawing on a TBitmap's own pixel memory. Pens, brushes, fonts, shapes, text and
// copies keep GDI's rules where callers rely on them (a line leaves out its end point,
// rectangles exclude their right and bottom edges).
#pragma once

#include "platform/graphics/graphics.h"

class TCanvas : public TPersistent
{
public:
  explicit TCanvas(TBitmap* ABitmap) : FBitmap(ABitmap) {}
  TBitmap* Bitmap() const { return FBitmap; }

private:
  TBitmap* FBitmap;
};

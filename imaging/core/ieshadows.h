// Drop shadows along the right or bottom edge of a rectangle, and the two-colour 3D frame.
// The single-image view paints its image shadow with these (background style iebsCropShadow).
#pragma once

#include "platform/graphics/canvas.h"

enum TIEShadowType : uint8_t
{
  iestNone,
  iestSolid,
  iestSmooth1,
  iestSmooth2
};

// Paint inside the shadow rectangle (X1, Y1)-(X2, Y2) that runs along the right (bottom) edge of
// the shaded object. A rectangle of negative width or height paints nothing.
void IERightShadow(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TIEShadowType Type, TColor Color);
void IEBottomShadow(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TIEShadowType Type, TColor Color);
// Left and top edges in TopLeft, bottom and right in BottomRight; each line leaves out its end.
void IEDraw3DRect(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TColor TopLeft, TColor BottomRight);

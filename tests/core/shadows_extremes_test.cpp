// Shadow strips at the ends of the int range: empty or over-wide rectangles draw nothing, narrow
// ones far off draw without overflowing, and an ordinary strip still darkens the canvas.
#include <gtest/gtest.h>

#include <climits>

#include "imaging/core/ieshadows.h"
#include "platform/graphics/graphics.h"

TEST(ShadowExtremes, StripsAnywhereInTheIntRange)
{
  TBitmap canvas;
  canvas.SetPixelFormat(pf24bit);
  canvas.SetSize(40, 30);
  struct TBox
  {
    int X1, Y1, X2, Y2;
  };
  const TBox boxes[] = {
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX},         // wider than the int range: nothing
      {INT_MAX, INT_MAX, INT_MIN, INT_MIN},         // reversed: nothing
      {INT_MAX - 5, INT_MIN, INT_MAX, INT_MIN + 9}, // narrow, at the ends
      {INT_MIN, INT_MAX - 9, INT_MIN + 5, INT_MAX}, {-3, INT_MAX - 20, 2, INT_MAX},
  };
  for (TIEShadowType type : {iestSolid, iestSmooth1, iestSmooth2})
    for (const TBox& b : boxes) {
      IERightShadow(canvas.Canvas(), b.X1, b.Y1, b.X2, b.Y2, type, 0x808080);
      IEBottomShadow(canvas.Canvas(), b.X1, b.Y1, b.X2, b.Y2, type, 0x808080);
    }
  // An ordinary strip on a white canvas leaves a darker mark.
  canvas.Canvas()->Brush()->SetColor(0xFFFFFF);
  canvas.Canvas()->FillRect(Rect(0, 0, 40, 30));
  IERightShadow(canvas.Canvas(), 30, 0, 35, 29, iestSmooth2, 0x808080);
  int dark = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 30; x <= 35; ++x)
      dark += (canvas.Canvas()->Pixels(x, y) & 0xFF) < 0xFF;
  EXPECT_GT(dark, 0);
}

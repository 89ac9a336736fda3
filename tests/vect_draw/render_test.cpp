// Object rendering: the kinds on the view at several zooms and scrolls, into bitmaps of any
// format, the draw events and locks, and the pixels against the platform canvas.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/core/iebitmap.h"
#include "tests/vect_draw/draw_fixture.h"

namespace {

using Render = VectDrawFixture;

// A box lands on the mapped corners at every zoom and scroll: its first and last bitmap pixel
// start inside it, the pixels before and after it stay the image's.
TEST_F(Render, BoxesFollowZoomAndScroll)
{
  const int32_t h = Add(iekBOX, 40, 30, 59, 49, clRed);
  View->SetObjBrushColor(h, clRed);
  View->SetObjBrushStyle(h, bsSolid);
  // A one-pixel pen at every zoom, so the box's edge is its mapped corner.
  View->SetZoomObjectsWidth(false);
  struct Case { double zoom; int vx, vy; };
  for (const Case c : {Case{100, 0, 0}, Case{150, 0, 0}, Case{200, 0, 0}, Case{100, 13, 7}, Case{150, 21, 9}, Case{200, 37, 25}}) {
    SCOPED_TRACE(testing::Message() << c.zoom << "% at " << c.vx << "," << c.vy);
    View->SetZoom(c.zoom);
    View->SetViewXY(c.vx, c.vy);
    Paint();
    const int l = View->XBmp2Scr(40), t = View->YBmp2Scr(30), r = View->XBmp2Scr(59), b = View->YBmp2Scr(49);
    EXPECT_EQ(Px(l, t), TColor(clRed));
    EXPECT_EQ(Px(r, b), TColor(clRed));
    EXPECT_EQ(Px(l - 1, t), TColor(clWhite));
    EXPECT_EQ(Px(r + 1, b + 1), TColor(clWhite));
  }
}

}  // namespace

// Object rendering: the kinds on the view at several zooms and scrolls, into bitmaps of any
// format, the draw events and locks, and the pixels against the platform canvas.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/core/iebitmap.h"
#include "imaging/proc/iesoftshadow.h"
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
  struct Case
  {
    double zoom;
    int vx, vy;
  };
  for (const Case c : {Case{100, 0, 0}, Case{150, 0, 0}, Case{200, 0, 0}, Case{100, 13, 7}, Case{150, 21, 9},
                       Case{200, 37, 25}}) {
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
  // An object beyond the shown part is skipped before its painter runs, until scrolled into view.
  const int32_t far = Add(iekBOX, 360, 270, 390, 290, clRed);
  View->SetZoom(100);
  View->SetViewXY(0, 0);
  Paint();
  EXPECT_EQ(View->GetObj(far)->DrawnArea.Left, 2000000000);
  View->SetViewXY(80, 60);
  Paint();
  EXPECT_EQ(View->GetObj(far)->DrawnArea.Left, View->XBmp2Scr(360));
}

} // namespace

namespace {

using Render2 = VectDrawFixture;

// Pen widths follow the zoom unless told not to; a high-lighting box draws with one pixel and
// the object keeps its width.
TEST_F(Render2, PenWidthsAndStoredFields)
{
  const int32_t line = Add(iekLINE, 10, 10, 80, 10, clBlue, 1);
  const int32_t box = Add(iekBOX, 10, 20, 50, 60, clYellow, 5);
  View->SetObjBoxHighLight(box, true);
  View->SetZoom(200);
  Paint();
  EXPECT_EQ(View->GetObj(line)->DrawnPenWidth, 2);
  EXPECT_EQ(View->GetObj(box)->DrawnPenWidth, 2);
  EXPECT_EQ(View->GetObjPenWidth(box), 5);
  View->SetZoomObjectsWidth(false);
  Paint();
  EXPECT_EQ(View->GetObj(line)->DrawnPenWidth, 1);
  // Text drawing leaves the font as stored.
  const int32_t text = Add(iekTEXT, 10, 70, 120, 100);
  View->SetObjText(text, "Abc");
  const LOGFONTA before = *View->GetObj(text)->LogFont;
  Paint();
  EXPECT_EQ(std::memcmp(&before, &*View->GetObj(text)->LogFont, sizeof before), 0);
}

// Arrows at both ends of lines in eight directions: each tip on its end point, the bases inside
// the segment; a line of no length draws without arrows and without a NaN.
TEST_F(Render2, ArrowsInEightDirections)
{
  View->SetZoomObjectsWidth(false);
  const int cx = 150, cy = 120;
  for (const TPoint d : {TPoint{1, 0}, TPoint{1, 1}, TPoint{0, 1}, TPoint{-1, 1}, TPoint{-1, 0},
                         TPoint{-1, -1}, TPoint{0, -1}, TPoint{1, -1}}) {
    SCOPED_TRACE(testing::Message() << d.X << "," << d.Y);
    View->RemoveAllObjects();
    const int x2 = cx + d.X * 80, y2 = cy + d.Y * 80;
    const int32_t h = Add(iekLINE, cx, cy, x2, y2, clRed);
    View->SetObjBeginShape(h, iesOUTARROW);
    View->SetObjEndShape(h, iesOUTARROW);
    View->SetObjBrushColor(h, clRed);
    View->SetObjBrushStyle(h, bsSolid);
    Paint();
    EXPECT_EQ(Px(View->XBmp2Scr(cx), View->YBmp2Scr(cy)), TColor(clRed));
    EXPECT_EQ(Px(View->XBmp2Scr(x2), View->YBmp2Scr(y2)), TColor(clRed));
    const TRect a = View->GetObj(h)->DrawnArea;
    // The bases' corners stick out sideways by half the shape width, not beyond the ends.
    EXPECT_LE(a.Right, std::max(cx, x2) + 6);
    EXPECT_GE(a.Left, std::min(cx, x2) - 6);
    // 17 pixels in, short of the base 20 pixels in: filled across.
    const double len = std::hypot(d.X, d.Y);
    const int bx = cx + int(std::trunc(17 * d.X / len));
    const int by = cy + int(std::trunc(17 * d.Y / len));
    EXPECT_EQ(Px(View->XBmp2Scr(bx) - d.Y * 2, View->YBmp2Scr(by) + d.X * 2), TColor(clRed));
  }
  View->RemoveAllObjects();
  const int32_t dot = Add(iekLINE, 30, 30, 30, 30, clRed);
  View->SetObjBeginShape(dot, iesINARROW);
  View->SetObjEndShape(dot, iesOUTARROW);
  Paint();
  EXPECT_EQ(Px(View->XBmp2Scr(30), View->YBmp2Scr(30)), TColor(clRed));
  EXPECT_EQ(Px(View->XBmp2Scr(30) + 3, View->YBmp2Scr(30)), TColor(clWhite));
}

// Objects drawn into a bitmap equal the same calls on the platform canvas.
TEST_F(Render2, BitmapDrawingEqualsTheCanvas)
{
  struct Case
  {
    TIEVObjectKind kind;
    int width;
    TBrushStyle brush;
  };
  for (const Case c : {Case{iekBOX, 1, bsClear}, Case{iekBOX, 3, bsSolid}, Case{iekELLIPSE, 1, bsSolid},
                       Case{iekELLIPSE, 4, bsClear}, Case{iekARC, 1, bsClear}, Case{iekARC, 3, bsClear}}) {
    SCOPED_TRACE(testing::Message() << int(c.kind) << " width " << c.width);
    View->RemoveAllObjects();
    const int32_t h = Add(c.kind, 20, 15, 90, 60, clBlue, c.width);
    View->SetObjBrushColor(h, clLime);
    View->SetObjBrushStyle(h, c.brush);
    View->SetObjArcStartingAngle(h, 0.5);
    View->SetObjArcEndingAngle(h, 4.0);
    TIEBitmap ours(120, 80, ie24RGB);
    ours.Fill(0xFFFFFF);
    View->DrawObjectsToBitmap(&ours, false);
    auto ref = Raster(120, 80, clWhite);
    TCanvas* C = ref->Canvas();
    C->Pen()->SetColor(clBlue);
    C->Pen()->SetWidth(c.width);
    C->Brush()->SetColor(clLime);
    C->Brush()->SetStyle(c.brush);
    if (c.kind == iekBOX) C->Rectangle(20, 15, 91, 61);
    if (c.kind == iekELLIPSE) C->Ellipse(20, 15, 91, 61);
    if (c.kind == iekARC) {
      const double rx = 35, ry = 22.5;
      C->Arc(20, 15, 91, 61, 20 + int(std::trunc(rx + std::cos(0.5) * rx)),
             15 + int(std::trunc(ry + std::sin(0.5) * ry)), 20 + int(std::trunc(rx + std::cos(4.0) * rx)),
             15 + int(std::trunc(ry + std::sin(4.0) * ry)));
    }
    int diff = 0;
    for (int y = 0; y < 80; y++)
      for (int x = 0; x < 120; x++) {
        const TRGB p = ours.GetPixels(x, y);
        diff += (RGB(p.r, p.g, p.b) != (ref->GetPixel(x, y) & 0xFFFFFF));
      }
    EXPECT_EQ(diff, 0);
  }
}

// Drawing into an image of another pixel format changes only the pixels the objects cover.
TEST_F(Render2, OtherFormatsKeepUntouchedPixels)
{
  Add(iekLINE, 5, 5, 40, 5, clWhite);
  for (const TIEPixelFormat f : {ie48RGB, ie16g, ie8p, ie8g}) {
    SCOPED_TRACE(int(f));
    TIEBitmap b(60, 30, ie24RGB);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 60; x++)
        b.SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 3), uint8_t(y * 5), uint8_t(x + y)});
    b.SetPixelFormat(f);
    if (f == ie48RGB)
      for (int y = 0; y < 30; y++)
        for (int x = 0; x < 60; x++)
          b.SetPixels_ie48RGB(x, y, TRGB48{uint16_t(x * 777 + 1), uint16_t(y * 999 + 3), 12345});
    TIEBitmap before;
    before.Assign(&b);
    View->DrawObjectsToBitmap(&b, false);
    EXPECT_EQ(b.GetPixelFormat(), f);
    int changedOff = 0, changedOn = 0;
    const size_t bpp = size_t(IEBitsPerPixel[f] / 8);
    for (int y = 0; y < 30; y++) {
      const auto* p = static_cast<const uint8_t*>(b.GetScanLine(y));
      std::vector<uint8_t> row(p, p + b.GetRowLen());
      const auto* q = static_cast<const uint8_t*>(before.GetScanLine(y));
      for (int x = 0; x < 60; x++) {
        const bool same = std::memcmp(row.data() + x * bpp, q + x * bpp, bpp) == 0;
        const bool onLine = y == 5 && x >= 5 && x <= 40;
        if (onLine)
          changedOn += !same;
        else
          changedOff += !same;
      }
    }
    EXPECT_EQ(changedOff, 0);
    EXPECT_GT(changedOn, 20);
  }
}

// The draw events: handled skips the painter but the after event still fires; an invisible
// object fires nothing and keeps an empty drawn area; the paint lock and the hidden flag.
TEST_F(Render2, EventsLocksAndHiding)
{
  const int32_t h = Add(iekBOX, 10, 10, 40, 40, clRed);
  View->SetObjBrushColor(h, clRed);
  View->SetObjBrushStyle(h, bsSolid);
  int before = 0, after = 0;
  View->OnBeforeDrawObject = [&](TObject*, int32_t, TBitmap*, const TRect&, bool, bool& Handled) {
    before++;
    Handled = true;
  };
  View->OnAfterDrawObject = [&](TObject*, int32_t, TBitmap*, const TRect&, bool, bool&) { after++; };
  Paint();
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(Px(20, 20), TColor(clWhite));
  View->OnBeforeDrawObject = nullptr;
  Paint();
  EXPECT_EQ(Px(20, 20), TColor(clRed));
  View->SetObjStyle(h, ievsSelectable);
  after = 0;
  Paint();
  EXPECT_EQ(after, 0);
  EXPECT_EQ(View->GetObj(h)->DrawnArea.Left, 2000000000);
  EXPECT_EQ(Px(20, 20), TColor(clWhite));
  View->SetObjStyle(h, ievsAll);
  View->ObjLockPaint();
  Paint();
  EXPECT_EQ(Px(20, 20), TColor(clWhite));
  View->ObjUnLockPaint();
  View->SetAllObjectsHidden(true);
  Paint();
  EXPECT_EQ(Px(20, 20), TColor(clWhite));
  View->SetAllObjectsHidden(false);
  Paint();
  EXPECT_EQ(Px(20, 20), TColor(clRed));
  // Handlers that remove the object being drawn, or add many objects while it is drawn, through
  // both paths (the record array moves).
  for (const bool render : {false, true}) {
    View->SetObjGraphicRender(render);
    const int32_t first = Add(iekBOX, 5, 5, 30, 30, clRed);
    Add(iekELLIPSE, 10, 10, 50, 50, clBlue);
    View->OnBeforeDrawObject = [&, first](TObject*, int32_t hobj, TBitmap*, const TRect&, bool, bool&) {
      if (hobj == first) View->RemoveObject(hobj);
    };
    View->OnAfterDrawObject = [&](TObject*, int32_t, TBitmap*, const TRect&, bool, bool&) {
      if (View->ObjectsCount() < 600)
        for (int i = 0; i < 100; i++)
          View->AddVObject(*View->GetObj(-1));
    };
    Paint();
    EXPECT_FALSE(View->GetObjKind(first) == iekBOX && View->GetObjPos(first) >= 0);
    View->OnBeforeDrawObject = nullptr;
    View->OnAfterDrawObject = nullptr;
    View->RemoveAllObjects();
  }
}

// An image object at 150 % covers the whole zoomed area of its last column and row.
TEST_F(Render2, ImagesCoverTheirLastPixel)
{
  const int32_t h = Add(iekBITMAP, 10, 10, 19, 19);
  TIEBitmap red(10, 10, ie24RGB);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++)
      red.SetPixels_ie24RGB(x, y, TRGB{0, 0, 255});
  View->SetObjBitmap(h, &red);
  View->SetZoom(150);
  View->SetViewXY(0, 0);
  Paint();
  const int last = View->XBmp2Scr(20) - 1;
  EXPECT_EQ(Px(View->XBmp2Scr(15), View->YBmp2Scr(15)), TColor(0x0000FF));
  EXPECT_EQ(Px(last, last), TColor(0x0000FF));
  EXPECT_EQ(Px(last + 1, last + 1), TColor(clWhite));
}

// With the graphic renderer a box of transparency 128 blends to half; antialiasing smooths
// edges only through the renderer.
TEST_F(Render2, TransparencyAndAntialiasing)
{
  Load(200, 150, clWhite);
  const int32_t h = Add(iekBOX, 20, 20, 80, 80, clBlack);
  View->SetObjBrushColor(h, clBlack);
  View->SetObjBrushStyle(h, bsSolid);
  View->SetObjTransparency(h, 128);
  View->SetObjGraphicRender(true);
  Paint();
  const TColor half = Px(50, 50);
  EXPECT_NEAR(int(half & 0xFF), 127, 1);
  EXPECT_NEAR(int((half >> 8) & 0xFF), 127, 1);
  EXPECT_EQ(Px(100, 100), TColor(clWhite));
  // A second paint draws the same: the work bitmap was left clear.
  Paint();
  EXPECT_EQ(Px(50, 50), half);
  EXPECT_EQ(Px(100, 100), TColor(clWhite));
  // Antialiased: a diagonal line gets intermediate grays; without the renderer it does not.
  View->RemoveAllObjects();
  Add(iekLINE, 10, 100, 150, 130, clBlack, 1);
  View->SetObjAntialias(true);
  Paint();
  auto grays = [&] {
    int n = 0;
    for (int y = 95; y < 135; y++)
      for (int x = 5; x < 155; x++) {
        const int g = int(Px(x, y) & 0xFF);
        n += g > 20 && g < 235;
      }
    return n;
  };
  EXPECT_GT(grays(), 50);
  View->SetObjGraphicRender(false);
  Paint();
  EXPECT_EQ(grays(), 0);
}

// The soft shadow darkens around the object towards its offset and nowhere far from it.
TEST_F(Render2, SoftShadow)
{
  Load(200, 150, clWhite);
  const int32_t h = Add(iekBOX, 40, 40, 80, 80, clBlue);
  View->SetObjBrushColor(h, clBlue);
  View->SetObjBrushStyle(h, bsSolid);
  TIEVSoftShadow* s = View->GetObjSoftShadow(h);
  s->Enabled = true;
  s->Radius = 3;
  s->OffsetX = 5;
  s->OffsetY = 5;
  View->SetObjGraphicRender(true);
  Paint();
  EXPECT_EQ(Px(60, 60), TColor(clBlue));
  EXPECT_LT(int(Px(84, 84) & 0xFF), 200); // in the shadow, right of and below the box
  EXPECT_EQ(Px(30, 30), TColor(clWhite)); // opposite to the offset
  EXPECT_EQ(Px(150, 120), TColor(clWhite));

  // Into a bitmap at factor 1 the result is _IEAddSoftShadowRect's shadow of the object's
  // region (its drawn area widened by the pen) blended over the image.
  TIEBitmap ours(200, 150, ie24RGB);
  ours.Fill(0xFFFFFF);
  View->DrawObjectsToBitmap(&ours, false);
  TIEBitmap work(200, 150, ie24RGB);
  work.Fill(0xFFFFFF);
  work.GetAlphaChannel()->Fill(0);
  for (int y = 40; y <= 80; y++)
    for (int x = 40; x <= 80; x++) {
      work.SetPixels_ie24RGB(x, y, TRGB{255, 0, 0});
      work.GetAlphaChannel()->SetPixels_ie8(x, y, 255);
    }
  const int t = _IEAddSoftShadowRect(&work, 3, 5, 5, 39, 39, 81, 81);
  EXPECT_GT(t, 0);
  int differ = 0;
  for (int y = 0; y < 150; y++)
    for (int x = 0; x < 200; x++) {
      const TRGB c = work.GetPixels(x, y), o = ours.GetPixels(x, y);
      const int a = work.GetAlphaChannel()->GetPixels_ie8(x, y);
      auto mix = [&](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
      differ += std::abs(mix(c.r) - o.r) > 0 || std::abs(mix(c.g) - o.g) > 0 || std::abs(mix(c.b) - o.b) > 0;
    }
  EXPECT_EQ(differ, 0);
}

// Objects painted into the view's own image stay in the layer; one object alone by its handle.
TEST_F(Render2, CopyObjectsToBackAndOneObject)
{
  Load(100, 80, clWhite);
  const int32_t a = Add(iekBOX, 10, 10, 20, 20, clRed);
  const int32_t b = Add(iekBOX, 50, 10, 60, 20, clBlue);
  TIEBitmap one(100, 80, ie24RGB);
  one.Fill(0xFFFFFF);
  View->DrawOneObjectToBitmap(b, &one, false);
  EXPECT_EQ(one.GetPixels(10, 10).r, 255); // a is not drawn
  EXPECT_EQ(one.GetPixels(50, 10).b, 255);
  EXPECT_EQ(one.GetPixels(50, 10).r, 0);
  View->CopyObjectToBack(a, false);
  const TRGB p = View->GetIEBitmap()->GetPixels(10, 10);
  EXPECT_EQ(p.r, 255);
  EXPECT_EQ(p.g, 0);
  EXPECT_EQ(View->GetIEBitmap()->GetPixels(50, 10).g, 255); // b stays in the layer only
  EXPECT_EQ(View->ObjectsCount(), 2);
  View->CopyObjectsToBack(true);
  EXPECT_LT(View->GetIEBitmap()->GetPixels(55, 10).r, 200); // antialiased: blue over part of the pixel
  // A handle that is not listed draws nothing.
  TIEBitmap none(100, 80, ie24RGB);
  none.Fill(0xFFFFFF);
  View->DrawOneObjectToBitmap(77, &none, false);
  EXPECT_EQ(none.GetPixels(10, 10).g, 255);
}
// Whatever an object paints lies in the area the alpha renderer blends and clears: turned glyphs
// of curved text, ruler numbers and angle values in large fonts leave nothing behind in the work
// bitmap, which an invisible box (transparency 0) over all of them would otherwise show.
TEST_F(Render2, AlphaRendererLeavesNothingBehind)
{
  Load(300, 220, clWhite);
  View->SetObjGraphicRender(true);
  for (const bool aa : {false, true}) {
    SCOPED_TRACE(aa);
    View->SetObjAntialias(aa);
    const int32_t t = Add(iekTEXT, 20, 20, 200, 200, clBlack);
    View->SetObjText(t, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    View->SetObjFontHeight(t, -28);
    View->SetObjTextCurveShape(t, iecEllipse, 0, false);
    const int32_t r = Add(iekRULER, 30, 210, 280, 150, clBlack);
    View->SetObjRulerType(r, iertRULER);
    View->SetObjFontHeight(r, 30);
    const int32_t q = Add(iekRULER, 280, 30, 40, 120, clBlack);
    View->SetObjRulerType(q, iertQUOTECENTER);
    View->SetObjFontHeight(q, 40);
    const int32_t a = Add(iekANGLE, 0, 0, 10, 10, clBlack);
    View->SetObjFontHeight(a, 40);
    Paint();
    View->RemoveAllObjects();
    const int32_t cover = Add(iekBOX, 0, 0, 299, 219, clRed);
    View->SetObjBrushColor(cover, clRed);
    View->SetObjBrushStyle(cover, bsSolid);
    View->SetObjTransparency(cover, 0);
    Paint();
    int ghosts = 0;
    for (int y = 0; y < 220; y++)
      for (int x = 0; x < 300; x++)
        ghosts += Px(x, y) != TColor(clWhite);
    EXPECT_EQ(ghosts, 0);
    View->RemoveAllObjects();
  }
}

} // namespace

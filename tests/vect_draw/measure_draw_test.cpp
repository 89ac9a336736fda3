// Rulers, angles, measures, text objects and hostile objects.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "tests/vect_draw/draw_fixture.h"

namespace {

using Measures = VectDrawFixture;

TEST_F(Measures, AngleValues)
{
  const int32_t h = Add(iekANGLE, 0, 0, 10, 10);
  TIEVObject* o = View->GetObj(h);
  struct Case
  {
    TPoint a, v, c;
    double degrees;
  };
  for (const Case& c : {Case{{0, 0}, {50, 0}, {50, 50}, 90}, Case{{50, 50}, {50, 0}, {0, 0}, 270},
                        Case{{0, 0}, {50, 0}, {100, 0}, 180}, Case{{0, 0}, {1000000, 1}, {2000000, 2}, 180},
                        Case{{-1000000, 5}, {0, 0}, {-1000000, 5}, 0}}) {
    o = View->GetObj(h);
    o->AnglePoints[0] = c.a, o->AnglePoints[1] = c.v, o->AnglePoints[2] = c.c;
    const double v = View->GetAngleValue(h);
    if (c.a.X == -1000000) {
      EXPECT_EQ(v, 0); // the first point unset: no angle
      continue;
    }
    EXPECT_FALSE(std::isnan(v));
    EXPECT_NEAR(std::fmod(v, 360.0), std::fmod(c.degrees, 360.0), 1e-6)
        << c.a.X << " " << c.v.X << " " << c.c.X;
  }
  // Two points set: one leg, no value.
  o = View->GetObj(h);
  o->AnglePoints[0] = {10, 10}, o->AnglePoints[1] = {60, 10}, o->AnglePoints[2] = {-1000000, 0};
  EXPECT_EQ(View->GetAngleValue(h), 0);
  Paint();
  EXPECT_EQ(Px(View->XBmp2Scr(30), View->YBmp2Scr(10)), TColor(clBlack));
}

TEST_F(Measures, PolylinesObjectsAndScale)
{
  const int32_t p = Add(iekPOLYLINE, 0, 0, 10, 10);
  const TPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  View->SetObjPolylinePoints(p, square);
  View->SetObjPolylineClosed(p, false);
  EXPECT_DOUBLE_EQ(View->GetPolylineLen(p), 30);
  View->SetObjPolylineClosed(p, true);
  EXPECT_DOUBLE_EQ(View->GetPolylineLen(p), 40); // with the closing segment
  EXPECT_DOUBLE_EQ(View->GetPolylineArea(p), 100);
  const TPoint c = View->GetPolylineCentroid(p);
  EXPECT_EQ(c.X, 5);
  EXPECT_EQ(c.Y, 5);
  // The centroid leaves the unit and the default object alone.
  View->SetMUnit(ieuCENTIMETERS);
  View->SetObjRulerUnit(-1, ieuINCHES);
  View->GetPolylineCentroid(p);
  EXPECT_EQ(View->MUnit(), ieuCENTIMETERS);
  EXPECT_EQ(View->GetObjRulerUnit(-1), ieuINCHES);
  View->SetMUnit(ieuPIXELS);
  // A 3 x 4 pixel object at scale 2 measures 10, drawn either way.
  const int32_t b = Add(iekBOX, 5, 5, 7, 8);
  View->SetScale(2);
  EXPECT_DOUBLE_EQ(View->GetObjDiagLen(b), 10);
  View->SetObjRect(b, TRect{7, 8, 5, 5});
  EXPECT_DOUBLE_EQ(View->GetObjDiagLen(b), 10);
  View->SetScale(1);
  // 100 pixels measure 2.54 cm afterwards.
  View->SetMUnit(ieuCENTIMETERS);
  View->SetScaleFromPixels(100, 2.54);
  const int32_t l = Add(iekBOX, 0, 0, 99, 0);
  EXPECT_NEAR(View->GetObjDiagLen(l), std::hypot(2.54, 0.0254), 1e-9);
  // No selection: the scale stays (no division by zero).
  const double scale = View->Scale();
  View->SetScaleFromSelectionLen(5);
  View->SetScaleFromPixels(0, 5);
  EXPECT_EQ(View->Scale(), scale);
  EXPECT_TRUE(std::isfinite(View->Scale()));
  // Extents and the selection's area.
  const TRect e = View->GetObjectsExtents();
  EXPECT_EQ(e.Right, 100);
  View->Select(10, 10, 20, 30);
  View->SetMUnit(ieuPIXELS);
  View->SetScale(1);
  EXPECT_NEAR(View->GetSelectionArea(), 200, 1e-9);
}

// The area of a mask selection counts its pixels in its box, whatever the box's first and last
// columns within their bytes.
TEST_F(Measures, MaskAreaCountsEveryPixelOfItsBox)
{
  View->DeSelect();
  View->SetMUnit(ieuPIXELS);
  View->SetScale(1);
  TIEMask* m = View->SelectionMask();
  ASSERT_NE(m, nullptr);
  const struct
  {
    int x1, x2;
  } boxes[] = {{0, 0}, {3, 5}, {7, 8}, {5, 70}, {1, 150}, {8, 15}, {9, 199}, {0, 399}};
  for (const auto& b : boxes) {
    m->AllocateBits(400, 20, 1);
    int64_t expected = 0;
    for (int y = 2; y < 19; y++)
      for (int x = b.x1; x <= b.x2; x++)
        if ((x * 7 + y * 3) % 5 != 0 || x == b.x1 || x == b.x2) {
          m->SetPixel(x, y, 1);
          expected++;
        }
    ASSERT_EQ(View->GetPolySelCount(), 0);
    EXPECT_EQ(View->GetSelectionArea(), double(expected)) << b.x1 << ".." << b.x2;
  }
}

// Rulers in every unit draw a bounded number of ticks; a horizontal centimetre ruler at 96 DPI
// has a tick about every 3.78 pixels.
TEST_F(Measures, RulerTicksStayBounded)
{
  View->SetDPIX(96);
  View->SetDPIY(96);
  const int32_t r = Add(iekRULER, 20, 100, 300, 100);
  View->SetObjRulerType(r, iertRULER);
  View->SetObjRulerUnit(r, ieuCENTIMETERS);
  Paint();
  int ticks = 0;
  for (int x = 20; x <= 300; x++)
    ticks += Px(x, 100 - 4) == TColor(clBlack) ? 1 : 0;
  EXPECT_NEAR(ticks, 280 / 3.78, 3);
  // Right to left the ticks count from the right end: a whole-unit tick stands there.
  View->SetObjRect(r, TRect{300, 100, 20, 100});
  Paint();
  EXPECT_EQ(Px(300, 100 - 10), TColor(clBlack));
  EXPECT_EQ(Px(300, 100 + 10), TColor(clBlack));
  // At 200 % the ticks are twice as long.
  View->SetObjRect(r, TRect{120, 60, 20, 60});
  View->SetZoom(200);
  View->SetViewXY(0, 0);
  Paint();
  EXPECT_EQ(Px(View->XBmp2Scr(120), View->YBmp2Scr(60) - 22), TColor(clBlack));
  EXPECT_EQ(Px(View->XBmp2Scr(120), View->YBmp2Scr(60) - 26), TColor(clWhite));
  View->SetZoom(100);
  View->SetViewXY(0, 0);
  // Units of a micron or a nanometre: tick levels closer than two pixels are left out, so no
  // two neighbouring columns both carry a tick (millions would otherwise be drawn per paint).
  View->SetObjRect(r, TRect{20, 100, 300, 100});
  for (const TIEUnits u : {ieuMICRONS, ieuNANOMETERS, ieuKM, ieuPIXELS}) {
    View->SetObjRulerUnit(r, u);
    Paint();
    int marked = 0, adjacent = 0;
    for (int x = 21; x < 300; x++) {
      const bool on = Px(x, 100 - 4) == TColor(clBlack);
      marked += on;
      adjacent += on && Px(x - 1, 100 - 4) == TColor(clBlack);
    }
    EXPECT_EQ(adjacent, 0) << int(u);
    EXPECT_LE(marked, 141) << int(u);
  }
  // End points that coincide draw nothing; quotes write the value along the ruler.
  View->SetObjRect(r, TRect{50, 50, 50, 50});
  Paint();
  EXPECT_EQ(View->GetObj(r)->DrawnArea.Left, 2000000000);
  View->SetObjRect(r, TRect{20, 150, 250, 150});
  View->SetObjRulerType(r, iertQUOTEEND);
  Paint();
  const TRect a = View->GetObj(r)->DrawnArea;
  EXPECT_LE(a.Left, 20);
  EXPECT_GE(a.Right, 250);
}

// A ruler whose pen covers the whole target (widths go up to 2^20) leaves it all in its colour
// and measures the same drawn area as a thin one: its ticks and numbers past the covering
// stroke are measured, not drawn (each filled the target: seconds for a ruler reaching far off).
TEST_F(Measures, ARulerWhosePenCoversTheTargetMeasuresItsTicksWithoutDrawingThem)
{
  LOGFONTA lf{};
  lf.lfHeight = 120; // numbers of thousands of pixels: their margin reaches far past the target
  std::strcpy(lf.lfFaceName, "Arial");
  struct TCase
  {
    int x1, y1, x2, y2;
  };
  for (const TCase& c :
       {TCase{22, 8, -1116691532, 771061027}, TCase{-5000, 60, 400000, 60}, TCase{80, -90000, 80, 90000}}) {
    SCOPED_TRACE(std::to_string(c.x2) + "," + std::to_string(c.y2));
    TRect thinArea{2000000000, 2000000000, -2000000000, -2000000000}, wideArea = thinArea;
    auto thin = Raster(160, 120, clWhite), wide = Raster(160, 120, clWhite);
    View->DrawRuler(thin->Canvas(), c.x1, c.y1, c.x2, c.y2, ieuCENTIMETERS, clRed, 1, iertRULER, 0.05, 0.05,
                    thinArea, &lf);
    View->DrawRuler(wide->Canvas(), c.x1, c.y1, c.x2, c.y2, ieuCENTIMETERS, clRed, 1 << 20, iertRULER, 0.05,
                    0.05, wideArea, &lf);
    EXPECT_EQ(wideArea, thinArea);
    for (int y = 0; y < 120; y++)
      for (int x = 0; x < 160; x++)
        ASSERT_EQ(wide->Canvas()->Pixels(x, y), TColor(clRed)) << x << "," << y;
  }
}

// A quoted ruler reads the same length at every zoom: ten pixels are "10 pixels" at 400 %
// as at 100 % (the end pixel counted on the screen made it read 9.25 there).
TEST_F(Measures, RulerValueDoesNotDependOnTheZoom)
{
  Form->SetBounds(0, 0, 640, 240);
  View->SetBounds(0, 0, 640, 240);
  View->FloatDigits = 0;
  const int32_t r = Add(iekRULER, 60, 10, 69, 10);
  View->SetObjRulerType(r, iertQUOTECENTER);
  View->SetObjFontHeight(r, -6);
  View->SetZoom(400);
  View->SetViewXY(0, 0);
  Paint();
  // The ink's width: the text is wider than the ruler and its end marks.
  auto inkWidth = [](const std::function<TColor(int, int)>& At, int W, int H) {
    int left = W, right = -1;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        if (At(x, y) != TColor(clWhite)) left = std::min(left, x), right = std::max(right, x);
    return right - left;
  };
  const int drawn = inkWidth([&](int x, int y) { return Px(x, y); }, 640, 240);
  auto written = [&](const std::string& Text) {
    auto probe = Raster(640, 120, clWhite);
    TCanvas* c = probe->Canvas();
    c->Font()->SetName(View->GetObjFontName(r));
    c->Font()->SetSize(6 * 4);
    c->Font()->SetOrientation(-3600);
    c->Brush()->SetStyle(bsClear);
    c->TextOut(10, 10, Text);
    return inkWidth([&](int x, int y) { return TColor(probe->Canvas()->Pixels(x, y) & 0xFFFFFF); }, 640, 120);
  };
  EXPECT_NEAR(drawn, written("10 pixels"), 2) << "the wrong value: " << written("9 pixels") << " wide";
}

TEST_F(Measures, TextObjects)
{
  // The font's resolved metrics: lfHeight 20 at 200 % gives a 40-pixel font.
  const int32_t t = Add(iekTEXT, 10, 10, 200, 80);
  View->SetObjText(t, "HHHH");
  View->SetObjFontHeight(t, -20);
  View->SetObjPenStyle(t, psClear);
  View->SetZoom(200);
  View->SetViewXY(0, 0);
  Paint();
  int top = INT_MAX, bottom = INT_MIN;
  for (int y = View->YBmp2Scr(10) + 1; y < View->YBmp2Scr(80); y++)
    for (int x = View->XBmp2Scr(10) + 1; x < View->XBmp2Scr(200); x++)
      if (Px(x, y) == TColor(clBlack)) top = std::min(top, y), bottom = std::max(bottom, y);
  TFont f;
  f.SetName(View->GetObjFontName(t));
  f.SetHeight(-40);
  auto probe = Raster(10, 10, clWhite);
  probe->Canvas()->Font()->Assign(&f);
  const int cell = probe->Canvas()->TextHeight("H");
  ASSERT_NE(top, INT_MAX);
  EXPECT_GT(bottom - top, cell / 2); // a capital is well over half the cell
  EXPECT_LE(bottom - top, cell);
  View->SetZoom(100);
  View->SetViewXY(0, 0);
  // Curved text: on an ellipse, with a curve shorter than the text (no pile-up on one point).
  View->SetObjTextCurveShape(t, iecEllipse, 0, false);
  ASSERT_GT(View->GetObj(t)->CurvePoints.size(), 300u);
  Paint();
  const TRect around = View->GetObj(t)->DrawnArea;
  EXPECT_GT(around.Right - around.Left, 100);
  View->SetObjRect(t, TRect{10, 10, 12, 12});
  View->SetObjText(t, "a long text on a tiny curve");
  Paint();
  EXPECT_GT(View->GetObj(t)->DrawnArea.Right - View->GetObj(t)->DrawnArea.Left, 2);
  View->SetObjTextCurveShape(t, iecHorizontal, 0, false);
  EXPECT_EQ(View->GetObj(t)->CurvePoints.front(), (TDPoint{1, 0.5}));
  View->SetObjTextCurveShape(t, iecHorizontal, 0, true);
  EXPECT_EQ(View->GetObj(t)->CurvePoints.front(), (TDPoint{0, 0.5}));
  // A flat polyline gives no curve.
  const int32_t p = Add(iekPOLYLINE, 0, 0, 10, 0);
  const TPoint flat[] = {{0, 0}, {10, 0}};
  View->SetObjPolylinePoints(p, flat);
  View->SetObjTextCurveFromPolyline(t, p);
  EXPECT_TRUE(View->GetObj(t)->CurvePoints.empty());
  // A memo's layout string wraps where the layout does.
  const int32_t m = Add(iekMEMO, 0, 0, 60, 200);
  View->SetObjText(m, "one two three four five six seven eight");
  const std::string s = View->GetMemoFormattedString(m);
  EXPECT_NE(s.find('\n'), std::string::npos) << s;
  // A line label with its box above-left of its begin point on a line running right and down.
  const int32_t lab = Add(iekLINELABEL, 100, 100, 180, 160);
  View->SetObjText(lab, "L");
  View->SetObjLabelPos(lab, ielBegin);
  Paint();
  EXPECT_LT(View->GetObj(lab)->DrawnArea.Top, View->YBmp2Scr(100));
  EXPECT_LT(View->GetObj(lab)->DrawnArea.Left, View->XBmp2Scr(100));
}

// Objects at the sentinels and the int32 limits, reversed or empty, with absurd pens, and a
// polyline of a million points draw at several zooms without overflow, hang or report.
TEST_F(Measures, HostileObjects)
{
  const int lim[] = {INT_MIN, -1000000, -1, 0, 1, 1000000, INT_MAX};
  int n = 0;
  for (const TIEVObjectKind k : {iekLINE, iekBOX, iekELLIPSE, iekARC, iekBITMAP, iekTEXT, iekRULER,
                                 iekPOLYLINE, iekANGLE, iekMEMO, iekLINELABEL}) {
    for (size_t i = 0; i < std::size(lim); i++) {
      const int a = lim[i], b = lim[(i * 3 + 2) % std::size(lim)];
      const int32_t h = Add(k, a, b, b, a, clRed, (n++ % 3) == 0 ? 100000 : 1);
      View->SetObjText(h, "x");
      View->SetObjBeginShape(h, iesOUTARROW);
      View->SetObjShapeWidth(h, INT_MAX);
      View->GetObjSoftShadow(h)->Enabled = (i % 2) == 0;
      View->GetObj(h)->AnglePoints[0] = TPoint{a, b};
    }
  }
  // Polylines through far points with a wide pen, open and closed (filled).
  for (const bool closed : {false, true}) {
    const int32_t p = Add(iekPOLYLINE, -1000000, -5, INT_MAX, 900, clBlue, 7);
    const TPoint far[] = {{INT_MIN, 0}, {20, 20}, {INT_MAX, 40}, {100, INT_MAX}, {-1000000, -1000000}};
    View->SetObjPolylinePoints(p, far);
    View->SetObjPolylineClosed(p, closed);
    View->SetObjBrushStyle(p, bsSolid);
  }
  struct Pass
  {
    double zoom;
    bool render;
  };
  for (const Pass p : {Pass{100, false}, Pass{250, false}, Pass{100, true}}) {
    View->SetZoom(p.zoom);
    View->SetObjGraphicRender(p.render);
    View->SetObjAntialias(p.render);
    Paint();
  }
  View->RemoveAllObjects();
  const int32_t big = Add(iekPOLYLINE, 0, 0, 300, 200);
  std::vector<TPoint> pts(1000000);
  for (size_t i = 0; i < pts.size(); i++)
    pts[i] = TPoint{int(i % 997), int((i * 7) % 991)};
  View->SetObjPolylinePoints(big, pts);
  View->SetObjGraphicRender(false);
  View->SetZoom(250);
  Paint();
  EXPECT_EQ(View->GetObj(big)->DrawnPolyPoints.size(), pts.size());
  TIEBitmap image(64, 48, ie24RGB);
  View->DrawObjectsToBitmap(&image, true);
  SUCCEED();
}

// A text whose reference corner is on the target and whose far corner lies at the int32 limit
// (drawn to a bitmap, whose coordinates are the object's own): its clip box took the far
// corner's last pixel as x2 - 1, past the int range. It draws as with the corner a pixel inside.
TEST_F(Measures, TextReachingTheIntLimitDrawsAsJustInside)
{
  auto draw = [&](int x2, int y2, bool alpha) {
    View->RemoveAllObjects();
    const int32_t t = Add(iekTEXT, 10, 10, x2, y2);
    View->SetObjText(t, "HHHH");
    View->SetObjFontHeight(t, -20);
    auto image = std::make_unique<TIEBitmap>(64, 48, ie24RGB);
    image->Fill(clWhite);
    View->DrawObjectsToBitmap(image.get(), alpha);
    return image;
  };
  for (const bool alpha : {false, true})
    for (const TPoint far : {TPoint{INT_MIN, INT_MIN}, TPoint{INT_MIN, 40}, TPoint{50, INT_MIN}}) {
      SCOPED_TRACE(std::to_string(far.X) + "," + std::to_string(far.Y) + (alpha ? " alpha" : ""));
      const auto limit = draw(far.X, far.Y, alpha);
      const auto inside =
          draw(far.X == INT_MIN ? INT_MIN + 1 : far.X, far.Y == INT_MIN ? INT_MIN + 1 : far.Y, alpha);
      for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
          ASSERT_TRUE(limit->GetPixels_ie24RGB(x, y) == inside->GetPixels_ie24RGB(x, y)) << x << "," << y;
    }
}

} // namespace

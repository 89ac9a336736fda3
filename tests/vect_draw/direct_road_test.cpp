// The alpha renderer's direct road (shapes rasterised as exact coverage at the target's
// resolution) against the work bitmaps' road (drawn at twice the resolution and reduced 2:1):
// the same shapes, colours, opacity and pen widths. Exact coverage spreads an edge over fewer
// pixels than the 2:1 filter does, so edges are compared by their ink and on average, insides
// pixel for pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "imaging/vect/ievdirect.h"
#include "tests/vect_draw/draw_fixture.h"

namespace {

constexpr int kRoadW = 400, kRoadH = 300;

struct TRoadOff
{
  TRoadOff() { IEVUseDirectRoad(false); }
  ~TRoadOff() { IEVUseDirectRoad(true); }
};

struct TImages
{
  TIEBitmap Direct{kRoadW, kRoadH, ie24RGB}, Work{kRoadW, kRoadH, ie24RGB};
};

struct TStats
{
  double Mean = 0; // mean channel difference over the pixels either road changed
  int Max = 0;
  double InkRatio = 0; // direct / work, of the summed channel distance from white
  double Shift = 0;    // distance between the two drawings' centres of ink (pixels)
  int Touched = 0;
};

TStats Compare(TIEBitmap& a, TIEBitmap& b)
{
  TStats s;
  double sum = 0, inkA = 0, inkB = 0, ax = 0, ay = 0, bx = 0, by = 0;
  for (int y = 0; y < kRoadH; y++)
    for (int x = 0; x < kRoadW; x++) {
      const TRGB p = a.GetPixels(x, y), q = b.GetPixels(x, y);
      const int pa[3] = {p.r, p.g, p.b}, pb[3] = {q.r, q.g, q.b};
      bool touched = false;
      for (int c = 0; c < 3; c++) {
        inkA += 255 - pa[c], inkB += 255 - pb[c];
        ax += (255 - pa[c]) * x, ay += (255 - pa[c]) * y, bx += (255 - pb[c]) * x, by += (255 - pb[c]) * y;
        touched |= pa[c] != 255 || pb[c] != 255;
      }
      if (!touched) continue;
      s.Touched++;
      for (int c = 0; c < 3; c++) {
        const int d = std::abs(pa[c] - pb[c]);
        sum += d;
        s.Max = std::max(s.Max, d);
      }
    }
  s.Mean = s.Touched ? sum / (3.0 * s.Touched) : 0;
  s.InkRatio = inkB > 0 ? inkA / inkB : 0;
  if (inkA > 0 && inkB > 0) s.Shift = std::hypot(ax / inkA - bx / inkB, ay / inkA - by / inkB);
  return s;
}

using DirectRoad = VectDrawFixture;

void Draw(TVavevOdVect* View, TImages& im)
{
  im.Direct.Fill(0xFFFFFF);
  im.Work.Fill(0xFFFFFF);
  View->DrawObjectsToBitmap(&im.Direct, true);
  TRoadOff off;
  View->DrawObjectsToBitmap(&im.Work, true);
}

TEST_F(DirectRoad, EachShapeKeepsItsInkAndItsInside)
{
  struct TCase
  {
    const char* Name;
    TIEVObjectKind Kind;
    int Pen;
    bool Filled;
    int Transparency;
  } cases[] = {
      {"box", iekBOX, 1, false, 255},
      {"filled box", iekBOX, 3, true, 255},
      {"ellipse", iekELLIPSE, 1, false, 255},
      {"filled ellipse", iekELLIPSE, 2, true, 255},
      {"thick ellipse", iekELLIPSE, 6, false, 255},
      {"arc", iekARC, 2, false, 255},
      {"line with arrows", iekLINE, 1, true, 255},
      {"wide line", iekLINE, 5, false, 255},
      {"closed polyline", iekPOLYLINE, 2, true, 255},
      {"open polyline", iekPOLYLINE, 1, false, 255},
      {"half opaque ellipse", iekELLIPSE, 3, false, 128},
      {"half opaque filled box", iekBOX, 2, true, 128},
  };
  TImages im;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    View->RemoveAllObjects();
    const int32_t h = Add(k.Kind, 40, 50, 330, 240, TColor(0x2050A0), k.Pen);
    View->SetObjBrushColor(h, TColor(0x30C040));
    View->SetObjBrushStyle(h, k.Filled ? bsSolid : bsClear);
    View->SetObjTransparency(h, k.Transparency);
    View->SetObjArcStartingAngle(h, 0.4);
    View->SetObjArcEndingAngle(h, 4.1);
    if (k.Kind == iekLINE) {
      View->SetObjBeginShape(h, iesOUTARROW);
      View->SetObjEndShape(h, iesINARROW);
    }
    if (k.Kind == iekPOLYLINE) {
      const std::vector<TPoint> pts{{40, 50}, {330, 90}, {120, 240}, {300, 200}, {60, 140}};
      View->SetObjPolylinePoints(h, pts);
      View->SetObjPolylineClosed(h, k.Filled);
    }
    Draw(View, im);
    const TStats s = Compare(im.Direct, im.Work);
    EXPECT_GT(s.Touched, 300);
    // Ink: covered area times colour, so shapes, widths and opacity alike. The work bitmaps
    // centred a pen half a pixel up and left of the pixel centres its outline runs through (a
    // one-pixel frame came out as two half-tone lines): the outlines agree in place within that.
    EXPECT_NEAR(s.InkRatio, 1.0, 0.06) << s.Touched;
    EXPECT_LT(s.Shift, 0.9);
    // Filled and framed under partial opacity, the two pieces' union is the work bitmaps'.
    if (k.Transparency < 255 && k.Filled) {
      EXPECT_EQ(s.Max, 0);
    }
    if (k.Filled && k.Kind != iekLINE && k.Kind != iekPOLYLINE) {
      // Well inside, both roads give the brush colour over white by the opacity, exactly.
      const TRGB a = im.Direct.GetPixels(185, 145), b = im.Work.GetPixels(185, 145);
      EXPECT_EQ(a.r, b.r);
      EXPECT_EQ(a.g, b.g);
      EXPECT_EQ(a.b, b.b);
      const int t = k.Transparency;
      EXPECT_NEAR(a.g, (0xC0 * t + 255 * (255 - t)) / 255, 1);
    }
    if (!k.Filled && k.Kind != iekLINE && k.Kind != iekPOLYLINE) {
      const TRGB a = im.Direct.GetPixels(185, 145);
      EXPECT_EQ(a.r + a.g + a.b, 3 * 255) << "an unfilled shape is empty inside";
    }
  }
}

TEST_F(DirectRoad, OpaqueTextsAndMemosKeepTheirInkFramesAndFills)
{
  // Opaque ones are drawn straight onto the target (glyphs at the target's size, the memo's
  // frame as the half pixel it was); others keep the work bitmaps, pixel for pixel.
  TImages im;
  for (const TIEVObjectKind kind : {iekTEXT, iekMEMO})
    for (const int t : {255, 200}) {
      SCOPED_TRACE(kind == iekTEXT ? "text" : "memo");
      SCOPED_TRACE(t);
      View->RemoveAllObjects();
      const int32_t h = Add(kind, 40, 50, 330, 240, TColor(0x2050A0), 1);
      View->SetObjText(h, kind == iekTEXT ? "Label of a text" : "two lines\nof a memo");
      View->SetObjFontHeight(h, -24);
      View->SetObjBrushColor(h, TColor(0x30C040));
      View->SetObjBrushStyle(h, bsSolid);
      View->SetObjMemoBorderColor(h, TColor(0x0000F0));
      View->SetObjTransparency(h, t);
      Draw(View, im);
      const TStats s = Compare(im.Direct, im.Work);
      if (t < 255) {
        EXPECT_EQ(s.Max, 0);
        continue;
      }
      EXPECT_NEAR(s.InkRatio, 1.0, 0.03);
      EXPECT_LT(s.Shift, 0.9); // the text's box moves half a pixel, as the shapes' outlines
      const TRGB a = im.Direct.GetPixels(310, 230), b = im.Work.GetPixels(310, 230);
      EXPECT_EQ(a, b);
      EXPECT_EQ(a.g, 0xC0);
      if (kind == iekMEMO) {
        // The frame's edge pixel: half frame, half fill, through either road.
        const TRGB e = im.Direct.GetPixels(40, 150), f = im.Work.GetPixels(40, 150);
        EXPECT_NEAR(e.r, (0xF0 + 0x40) / 2, 2);
        EXPECT_NEAR(e.r, f.r, 32);
      }
    }
}

TEST_F(DirectRoad, TheDefaultArcIsTheWholeEllipse)
{
  // From 0 to 2 pi the arc's ends meet: the whole outline, on boxes of even and odd height and
  // through either road (sin(2 pi) once put the end a pixel above the start: a sliver).
  TImages arc, ellipse;
  for (const int y2 : {240, 241}) {
    SCOPED_TRACE(y2);
    View->RemoveAllObjects();
    Add(iekARC, 40, 50, 330, y2, clBlack, 2);
    Draw(View, arc);
    View->RemoveAllObjects();
    Add(iekELLIPSE, 40, 50, 330, y2, clBlack, 2);
    Draw(View, ellipse);
    EXPECT_NEAR(Compare(arc.Direct, ellipse.Direct).InkRatio, 1.0, 0.01);
    EXPECT_NEAR(Compare(arc.Work, ellipse.Work).InkRatio, 1.0, 0.01);
  }
}

TEST_F(DirectRoad, ImagesKeepTheirPixelsAndOpacity)
{
  // A 24 x 16 image of stripes, 1:1 and stretched, opaque and half opaque.
  TIEBitmap icon(24, 16, ie24RGB);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 24; x++)
      icon.SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 10), uint8_t(y * 15), uint8_t((x / 4) % 2 ? 200 : 30)});
  TImages im;
  for (const int t : {255, 128}) {
    SCOPED_TRACE(t);
    View->RemoveAllObjects();
    const int32_t a = Add(iekBITMAP, 10, 10, 33, 25);
    View->SetObjBitmap(a, &icon);
    View->SetObjTransparency(a, t);
    const int32_t b = Add(iekBITMAP, 100, 60, 171, 107);
    View->SetObjBitmap(b, &icon);
    View->SetObjTransparency(b, t);
    Draw(View, im);
    const TStats s = Compare(im.Direct, im.Work);
    EXPECT_NEAR(s.InkRatio, 1.0, 0.03);
    EXPECT_LT(s.Shift, 0.3); // the 2:1 filter spread the image's edges
    // At 1:1 the pixels are the image's, blended by the opacity.
    for (int y = 1; y < 15; y++)
      for (int x = 1; x < 23; x++) {
        const TRGB p = im.Direct.GetPixels(10 + x, 10 + y), q = icon.GetPixels(x, y);
        EXPECT_NEAR(p.r, (q.r * t + 255 * (255 - t)) / 255, 1) << x << ", " << y;
        EXPECT_NEAR(p.b, (q.b * t + 255 * (255 - t)) / 255, 1) << x << ", " << y;
      }
    EXPECT_LT(s.Mean, 12.0);
  }
}

TEST_F(DirectRoad, TheViewAtAZoomAndScrollDrawsTheSameShapes)
{
  // On the view's back buffer, in client coordinates at 250 % and scrolled: ink and place as
  // through the work bitmaps.
  Load(400, 300, clWhite);
  const int32_t e = Add(iekELLIPSE, 60, 40, 150, 110, TColor(0x2050A0), 2);
  View->SetObjBrushColor(e, TColor(0x30C040));
  View->SetObjBrushStyle(e, bsSolid);
  const int32_t l = Add(iekLINE, 70, 120, 160, 60, TColor(0x802020), 1);
  View->SetObjEndShape(l, iesINARROW);
  View->SetObjGraphicRender(true);
  View->SetObjAntialias(true);
  View->SetZoom(250);
  View->SetViewXY(90, 50);
  // The client area (320 x 240) copied onto white images of the compared size.
  auto grab = [&](TIEBitmap& b) {
    Paint();
    b.Fill(0xFFFFFF);
    for (int y = 0; y < 240; y++)
      for (int x = 0; x < 320; x++) {
        const TColor c = Px(x, y);
        b.SetPixels_ie24RGB(x, y, TRGB{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
      }
  };
  TImages im;
  grab(im.Direct);
  {
    TRoadOff off;
    grab(im.Work);
  }
  const TStats s = Compare(im.Direct, im.Work);
  EXPECT_GT(s.Touched, 2000);
  EXPECT_NEAR(s.InkRatio, 1.0, 0.03);
  EXPECT_LT(s.Shift, 0.5);
  View->SetZoom(100);
  View->SetViewXY(0, 0);
}

TEST_F(DirectRoad, MixedSceneLooksTheSame)
{
  // Random shapes of every kind the road takes, with pens of 1 to 4 pixels, brushes, arrows,
  // partial opacity and shapes cut by the border.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> px(-30, kRoadW + 10), py(-30, kRoadH + 10), sz(4, 90), pen(1, 4),
      col(0, 0xFFFFFF);
  static const TIEVObjectKind kinds[] = {iekLINE, iekBOX, iekELLIPSE, iekARC, iekPOLYLINE};
  for (int i = 0; i < 150; i++) {
    const int x = px(rng), y = py(rng);
    const int32_t h = Add(kinds[i % 5], x, y, x + sz(rng), y + sz(rng), TColor(col(rng)), pen(rng));
    View->SetObjBrushColor(h, TColor(col(rng)));
    View->SetObjBrushStyle(h, i % 3 ? bsSolid : bsClear);
    View->SetObjTransparency(h, i % 4 ? 255 : 160);
    View->SetObjArcStartingAngle(h, i * 0.37);
    View->SetObjArcEndingAngle(h, i * 0.91);
    View->SetObjBeginShape(h, iesOUTARROW);
    View->SetObjEndShape(h, iesINARROW);
    if (kinds[i % 5] == iekPOLYLINE) {
      std::vector<TPoint> pts;
      for (int k = 0; k < 6; k++)
        pts.push_back(TPoint{x + sz(rng), y + sz(rng)});
      View->SetObjPolylinePoints(h, pts);
      View->SetObjPolylineClosed(h, i % 2 == 0);
    }
  }
  TImages im;
  Draw(View, im);
  const TStats s = Compare(im.Direct, im.Work);
  RecordProperty("mean", std::to_string(s.Mean));
  RecordProperty("max", std::to_string(s.Max));
  EXPECT_NEAR(s.InkRatio, 1.0, 0.03);
  EXPECT_LT(s.Shift, 0.3);
  EXPECT_LT(s.Mean, 10.0);
  std::printf("direct road against work bitmaps: mean %.2f, max %d, ink %.4f over %d pixels\n", s.Mean, s.Max,
              s.InkRatio, s.Touched);
}

} // namespace

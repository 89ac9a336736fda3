// Drawing depends on the state drawn alone: the vector objects painted into the view's back
// buffer at a zoom, a scroll and a render mode, or drawn into an image, give the same bytes
// drawn twice or after any other drawing of the same view (whose alpha work bitmap, pens and
// polyline buffers are kept between paints).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/graphics.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/callstate/callstate_fixture.h"

namespace {

struct TObjectsView
{
  std::unique_ptr<TCustomControl> Form;
  TVavevOdVect* View = nullptr;

  TObjectsView()
  {
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, 220, 160);
    View = new TVavevOdVect(Form.get());
    View->SetParent(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetScrollBars(ssNone);
    View->SetBounds(0, 0, 220, 160);
    View->SetCenter(false);
    Form->Show();
    View->GetIEBitmap()->Allocate(260, 190, ie24RGB);
    FillRandom(*View->GetIEBitmap(), 3, false);
    View->Update();
    // One object of each kind that keeps something between draws: a transparent box and a
    // shadowed ellipse (the alpha work bitmap), a high-lighted box (the pen width it forces), a
    // line with arrows, an arc, a polyline (its screen-point buffer), a text, a bitmap.
    const int32_t box = Add(iekBOX, 10, 10, 70, 50, clRed, 2);
    View->SetObjBrushColor(box, clYellow);
    View->SetObjBrushStyle(box, bsSolid);
    View->SetObjTransparency(box, 140);
    const int32_t ellipse = Add(iekELLIPSE, 80, 20, 150, 90, clBlue, 4);
    View->SetObjBrushStyle(ellipse, bsClear);
    TIEVSoftShadow* shadow = View->GetObjSoftShadow(ellipse);
    shadow->Enabled = true;
    shadow->Radius = 4;
    shadow->OffsetX = shadow->OffsetY = 5;
    View->SetObjBoxHighLight(Add(iekBOX, 160, 10, 230, 60, clLime, 1), true);
    const int32_t line = Add(iekLINE, 20, 120, 200, 95, clGreen, 3);
    View->SetObjBeginShape(line, iesOUTARROW);
    View->SetObjEndShape(line, iesINARROW);
    const int32_t arc = Add(iekARC, 30, 60, 90, 110, clMaroon, 2);
    View->SetObjArcStartingAngle(arc, 0.4);
    View->SetObjArcEndingAngle(arc, 4.0);
    const int32_t poly = Add(iekPOLYLINE, 150, 100, 240, 170, clNavy, 2);
    const TPoint points[] = {{150, 100}, {240, 130}, {190, 170}, {160, 140}};
    View->SetObjPolylinePoints(poly, points);
    View->SetObjPolylineClosed(poly, true);
    View->SetObjText(Add(iekTEXT, 100, 140, 200, 175, clBlack, 1), "Wq 42");
    const int32_t picture = Add(iekBITMAP, 200, 70, 250, 110, clPurple, 2);
    TIEBitmap image(17, 11, ie24RGB);
    FillRandom(image, 9, true);
    View->SetObjBitmap(picture, &image);
    View->SetObjBitmapBorder(picture, true);
  }

  int32_t Add(TIEVObjectKind Kind, int x1, int y1, int x2, int y2, TColor Pen, int Width)
  {
    const int32_t h = View->AddNewObject();
    View->SetObjKind(h, Kind);
    View->SetObjRect(h, TRect{x1, y1, x2, y2});
    View->SetObjPenColor(h, Pen);
    View->SetObjPenWidth(h, Width);
    return h;
  }

  TBytes Paint(bool Graphic, bool Antialias, double Zoom, int X, int Y)
  {
    View->SetObjGraphicRender(Graphic);
    View->SetObjAntialias(Antialias);
    View->SetZoom(Zoom);
    View->SetViewXY(X, Y);
    View->Update();
    View->PaintRect(View->ClientRect());
    TBitmap* b = View->BackBuffer();
    TBytes out;
    for (int y = 0; y < b->Height(); ++y)
      for (int x = 0; x < b->Width(); ++x) {
        const uint32_t p = b->GetPixel(x, y) & 0xFFFFFF;
        Append(out, &p, sizeof p);
      }
    return out;
  }

  // The view's render mode is part of what is drawn: each drawing sets it.
  TBytes Draw(bool Graphic, TIEPixelFormat Format, bool Alpha, bool Antialias, int32_t One = -1)
  {
    View->SetObjGraphicRender(Graphic);
    View->SetObjAntialias(false);
    TIEBitmap target(260, 190, Format);
    target.Fill(Format == ie24RGB ? 0x808080 : 128);
    if (Alpha)
      target.GetAlphaChannel()->Fill(255);
    View->DrawObjectsToBitmapEx(&target, Antialias, One);
    return ImageBytes(target);
  }
};

struct TDrawing
{
  const char* Name;
  std::function<TBytes(TObjectsView&)> Run;
};

} // namespace

TEST(Paints, VectorObjectsDrawTheSameTwiceAndAfterAnyOtherDrawing)
{
  const std::vector<TDrawing> drawings = {
      {"paint 100%", [](TObjectsView& v) { return v.Paint(false, false, 100, 0, 0); }},
      {"paint 250% scrolled", [](TObjectsView& v) { return v.Paint(false, false, 250, 60, 40); }},
      {"paint 45%", [](TObjectsView& v) { return v.Paint(false, false, 45, 0, 0); }},
      {"alpha renderer 100%", [](TObjectsView& v) { return v.Paint(true, false, 100, 0, 0); }},
      {"alpha renderer 170% scrolled", [](TObjectsView& v) { return v.Paint(true, false, 170, 30, 20); }},
      {"antialiased 100%", [](TObjectsView& v) { return v.Paint(true, true, 100, 0, 0); }},
      {"antialiased 60%", [](TObjectsView& v) { return v.Paint(true, true, 60, 0, 0); }},
      {"into an image", [](TObjectsView& v) { return v.Draw(false, ie24RGB, false, false); }},
      {"into an image with alpha, antialiased", [](TObjectsView& v) { return v.Draw(false, ie24RGB, true, true); }},
      {"into an image by the alpha renderer", [](TObjectsView& v) { return v.Draw(true, ie24RGB, true, false); }},
      {"into a gray image", [](TObjectsView& v) { return v.Draw(false, ie8g, false, false); }},
      {"one object into an image", [](TObjectsView& v) { return v.Draw(false, ie24RGB, true, false, 1); }},
  };
  std::vector<std::string> names;
  for (const auto& d : drawings)
    names.emplace_back(d.Name);
  ExpectOrderFree(
      names,
      [&](int b, int a) {
        TObjectsView view;
        if (a >= 0)
          drawings[size_t(a)].Run(view);
        return drawings[size_t(b)].Run(view);
      },
      true, true);
}

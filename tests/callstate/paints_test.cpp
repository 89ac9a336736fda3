// Drawing depends on the state drawn alone: the vector objects painted into the view's back
// buffer at a zoom, a scroll and a render mode, or drawn into an image, give the same bytes
// drawn twice or after any other drawing of the same view (whose alpha work bitmap, pens and
// polyline buffers are kept between paints); a layered view's paint likewise. Each drawing also
// gives its bytes with every image in a temporary file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/core/ieblend.h"
#include "imaging/vect/vavevodvect.h"
#include "imaging/view/ielayers.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/graphics.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/callstate/callstate_fixture.h"

namespace {

// A view's back buffer as bytes, one colour a pixel.
TBytes ColourBytes(TBitmap* B)
{
  TBytes out;
  for (int y = 0; y < B->Height(); ++y)
    for (int x = 0; x < B->Width(); ++x) {
      const uint32_t p = B->GetPixel(x, y) & 0xFFFFFF;
      Append(out, &p, sizeof p);
    }
  return out;
}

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
    return ColourBytes(View->BackBuffer());
  }

  // The view's render mode is part of what is drawn: each drawing sets it.
  TBytes Draw(bool Graphic, TIEPixelFormat Format, bool Alpha, bool Antialias, int32_t One = -1)
  {
    View->SetObjGraphicRender(Graphic);
    View->SetObjAntialias(false);
    TIEBitmap target(260, 190, Format);
    target.Fill(Format == ie24RGB ? 0x808080 : 128);
    if (Alpha) target.GetAlphaChannel()->Fill(255);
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
      {"into an image with alpha, antialiased",
       [](TObjectsView& v) { return v.Draw(false, ie24RGB, true, true); }},
      {"into an image by the alpha renderer",
       [](TObjectsView& v) { return v.Draw(true, ie24RGB, true, false); }},
      {"into a gray image", [](TObjectsView& v) { return v.Draw(false, ie8g, false, false); }},
      {"one object into an image", [](TObjectsView& v) { return v.Draw(false, ie24RGB, true, false, 1); }},
  };
  std::vector<std::string> names;
  for (const auto& d : drawings)
    names.emplace_back(d.Name);
  const auto run = [&](int b, int a) {
    TObjectsView view;
    if (a >= 0) drawings[size_t(a)].Run(view);
    return drawings[size_t(b)].Run(view);
  };
  ExpectOrderFree(names, run, true, true);
  ExpectSameInFiles(names, run);
}

TEST(Paints, VectorObjectsThroughWorkCopiesDrawTheSameInFiles)
{
  // Resampled bitmap objects, conversions back into indexed images and the box-filtered shadow
  // each go through work images that a file may hold.
  const std::vector<TDrawing> drawings = {
      {"bitmap object resampled",
       [](TObjectsView& v) {
         v.View->SetBitmapResampleFilter(rfLanczos3);
         return v.Paint(true, false, 170, 10, 5);
       }},
      {"into a 1-bit image", [](TObjectsView& v) { return v.Draw(true, ie1g, false, false); }},
      {"into a palette image", [](TObjectsView& v) { return v.Draw(false, ie8p, false, true); }},
      {"shadow of radius 0",
       [](TObjectsView& v) {
         v.View->GetObjSoftShadow(v.View->GetObjFromIndex(1))->Radius = 0;
         return v.Draw(true, ie24RGB, true, true);
       }},
  };
  std::vector<std::string> names;
  for (const auto& d : drawings)
    names.emplace_back(d.Name);
  ExpectSameInFiles(names, [&](int b, int) {
    TObjectsView view;
    return drawings[size_t(b)].Run(view);
  });
}

namespace {

struct TLayeredView : TVavevOdView
{
  using TVavevOdView::TVavevOdView;
};

// A view of three layers: an opaque picture, a smaller one with alpha placed over it and
// stretched, and a translucent one blended by another operation, partly outside the first.
struct TLayers
{
  std::unique_ptr<TCustomControl> Form;
  TLayeredView* View = nullptr;

  TLayers()
  {
    View = PlaceLayeredView();
    TIEBitmap* base = View->GetIEBitmap();
    base->Allocate(210, 150, ie24RGB);
    FillRandom(*base, 21, false);
    View->LayersAdd();
    TIEBitmap* top = View->GetIEBitmap();
    top->Allocate(70, 50, ie24RGB);
    FillRandom(*top, 22, true);
    View->CurrentLayer()->PosX = 40;
    View->CurrentLayer()->PosY = 30;
    View->CurrentLayer()->Width = 120;
    View->CurrentLayer()->Height = 70;
    View->LayersAdd();
    TIEBitmap* blend = View->GetIEBitmap();
    blend->Allocate(90, 60, ie8g);
    FillRandom(*blend, 23, false);
    View->CurrentLayer()->PosX = 160;
    View->CurrentLayer()->PosY = 110;
    View->CurrentLayer()->Transparency = 120;
    View->CurrentLayer()->Operation = ielAdd;
    View->SetLayersCurrent(0);
    View->Update();
  }

  TLayeredView* PlaceLayeredView()
  {
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, 180, 130);
    auto* v = new TLayeredView(Form.get());
    v->SetParent(Form.get());
    v->SetBorderStyle(bsNone);
    v->SetScrollBars(ssNone);
    v->SetBounds(0, 0, 180, 130);
    Form->Show();
    return v;
  }

  // Everything a paint depends on is set by the paint.
  TBytes Paint(double Zoom, int X, int Y, TResampleFilter Filter, bool TopVisible)
  {
    View->SetZoomFilter(Filter);
    View->Layers(1)->Visible = TopVisible;
    View->SetZoom(Zoom);
    View->SetViewXY(X, Y);
    View->Update();
    View->PaintRect(View->ClientRect());
    return ColourBytes(View->BackBuffer());
  }
};

} // namespace

TEST(Paints, LayersPaintTheSameTwiceAndAfterAnyOtherPaint)
{
  const std::vector<std::pair<const char*, std::function<TBytes(TLayers&)>>> paints = {
      {"100%", [](TLayers& v) { return v.Paint(100, 0, 0, rfNone, true); }},
      {"100% scrolled", [](TLayers& v) { return v.Paint(100, 50, 33, rfNone, true); }},
      {"37% fast linear", [](TLayers& v) { return v.Paint(37, 0, 0, rfFastLinear, true); }},
      {"64% lanczos", [](TLayers& v) { return v.Paint(64, 0, 0, rfLanczos3, true); }},
      {"230% scrolled bilinear", [](TLayers& v) { return v.Paint(230, 70, 41, rfBilinear, true); }},
      {"400% scrolled", [](TLayers& v) { return v.Paint(400, 300, 200, rfNone, true); }},
      {"100% top hidden", [](TLayers& v) { return v.Paint(100, 0, 0, rfNone, false); }},
      {"150% top hidden bicubic", [](TLayers& v) { return v.Paint(150, 20, 9, rfBicubic, false); }},
  };
  std::vector<std::string> names;
  for (const auto& p : paints)
    names.emplace_back(p.first);
  const auto run = [&](int b, int a) {
    TLayers view;
    if (a >= 0) paints[size_t(a)].second(view);
    return paints[size_t(b)].second(view);
  };
  ExpectOrderFree(names, run, true, true);
  ExpectSameInFiles(names, run);
}

// A handler of the composition may paint another view (a magnifier, a second window): what the
// composition keeps while it runs (row tables, resampling plans, the layers' work images) stays
// this view's, and the paint gives the bytes it gives when the handler paints nothing.
TEST(Paints, LayersPaintTheSameWhenAHandlerPaintsAnotherViewMeanwhile)
{
  const std::vector<std::tuple<const char*, double, TResampleFilter>> paints = {
      {"64% lanczos", 64, rfLanczos3},
      {"230% bilinear", 230, rfBilinear},
      {"37% fast linear", 37, rfFastLinear}};
  for (const auto& [name, zoom, filter] : paints) {
    SCOPED_TRACE(name);
    TLayers view, other;
    view.View->SetLayersDrawBox(true);
    bool nest = false;
    int calls = 0;
    const auto inner = [&] {
      if (!nest) return;
      ++calls;
      other.Paint(calls % 2 ? 150 : 41, 10, 5, calls % 2 ? rfBicubic : rfLanczos3, calls % 2 == 0);
    };
    view.View->OnDrawLayerBox = [&](TObject*, TBitmap*, int) { inner(); };
    view.View->OnDrawBackground = [&](TObject*, TCanvas*, TRect, bool&) { inner(); };
    const TBytes alone = view.Paint(zoom, 20, 10, filter, true);
    nest = true;
    const TBytes nested = view.Paint(zoom, 20, 10, filter, true);
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(nested == alone) << FirstDifference(nested, alone);
  }
}

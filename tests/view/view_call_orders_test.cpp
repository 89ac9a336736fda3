// The view under calls in unusual orders (run under AddressSanitizer): its layer list changed
// or the view freed from inside the events of a paint, a layer gesture or a transition; the image
// replaced during a selection or zoom drag; zooms of 0, negative, NaN and huge; scrolls to the
// ends of int; layer indices -1, count and INT_MAX. The view must stay whole and usable.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "imaging/view/ietransitions.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "tests/selection/selection_fixture.h"

namespace {
struct CallOrders : testing::Test
{
  std::unique_ptr<TCustomControl> Form;
  TTestSelView* View = nullptr;
  void SetUp() override
  {
    View = PlaceTestView<TTestSelView>(Form, 300, 200);
    View->SetCenter(false);
    View->SetBounds(0, 0, 200, 150);
    Form->Show();
    Fill(View->GetIEBitmap(), 120, 90, 1);
    // Two layers over the image, boxes and grips shown.
    for (int i = 1; i <= 2; ++i) {
      View->LayersAdd();
      Fill(View->CurrentLayer()->Bitmap(), 40, 30, i + 1);
      View->CurrentLayer()->PosX = 20 * i;
      View->CurrentLayer()->PosY = 10 * i;
    }
    View->SetLayersDrawBox(true);
    View->SetMouseInteract({miMoveLayers, miResizeLayers});
    View->Update();
    View->Paint(); // the layers' boxes are known from here
  }
  static void Fill(TIEBitmap* b, int w, int h, int seed)
  {
    b->Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
      for (int x = 0; x < w * 3; ++x)
        row[x] = static_cast<uint8_t>(x * 3 + y * 7 + seed * 50);
    }
  }
  // Paints and drags the way its window and its user would.
  void Use()
  {
    if (!View) return;
    View->Paint();
    TBitmap out;
    out.SetPixelFormat(pf24bit);
    out.SetSize(std::max(View->ClientWidth(), 1), std::max(View->ClientHeight(), 1));
    View->PaintToEx(&out, nullptr, nullptr);
    Drag(30, 20, 45, 30);
  }
  // A drag that stops when a handler frees the view.
  void Drag(int x0, int y0, int x1, int y1)
  {
    const std::function<void()> steps[] = {[&] { View->MouseDown(mbLeft, ssLeft, x0, y0); },
                                           [&] { View->MouseMove(ssLeft, (x0 + x1) / 2, (y0 + y1) / 2); },
                                           [&] { View->MouseMove(ssLeft, x1, y1); },
                                           [&] { View->MouseUp(mbLeft, 0, x1, y1); }};
    for (const auto& step : steps)
      if (View) step();
  }
  static void Pump(int ms)
  {
    for (int i = 0; i < ms; i += 2) {
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

struct TAction
{
  const char* Name;
  std::function<void(CallOrders&)> Run;
};

// What a handler does to the view from inside one of its events.
const TAction kHandlerActions[] = {
    {"removes the current layer", [](CallOrders& f) { f.View->LayersRemove(f.View->LayersCurrent()); }},
    {"removes the top layer", [](CallOrders& f) { f.View->LayersRemove(f.View->LayersCount() - 1); }},
    {"moves the top layer down", [](CallOrders& f) { f.View->LayersMove(f.View->LayersCount() - 1, 0); }},
    {"merges the layers", [](CallOrders& f) { f.View->LayersMerge(0, f.View->LayersCount() - 1, true); }},
    {"clears the layers", [](CallOrders& f) { f.View->LayersClear(); }},
    {"frees the image", [](CallOrders& f) { f.View->GetIEBitmap()->FreeImage(true); }},
    {"shrinks every layer's image",
     [](CallOrders& f) {
       for (int i = 0; i < f.View->LayersCount(); ++i)
         f.View->Layers(i)->Bitmap()->Allocate(3, 2, ie24RGB);
     }},
    {"frees the view",
     [](CallOrders& f) {
       delete f.View;
       f.View = nullptr;
     }},
};

// Events fired while the view paints, runs a layer gesture or a transition, and how to make
// them fire.
struct TEventCase
{
  const char* Name;
  std::function<void(CallOrders&, std::function<void()>)> Arm;
  std::function<void(CallOrders&)> Act;
};

const TEventCase kEvents[] = {
    {"OnDrawLayerBox",
     [](CallOrders& f, auto h) { f.View->OnDrawLayerBox = [h](TObject*, TBitmap*, int) { h(); }; },
     [](CallOrders& f) { f.View->Paint(); }},
    {"OnDrawLayerGrip",
     [](CallOrders& f, auto h) {
       f.View->OnDrawLayerGrip = [h](TObject*, TBitmap*, int, int, TRect) { h(); };
     },
     [](CallOrders& f) { f.View->Paint(); }},
    {"OnDrawBackground",
     [](CallOrders& f, auto h) { f.View->OnDrawBackground = [h](TObject*, TCanvas*, TRect, bool&) { h(); }; },
     [](CallOrders& f) { f.View->Paint(); }},
    {"OnDrawBackBuffer", [](CallOrders& f, auto h) { f.View->OnDrawBackBuffer = [h](TObject*) { h(); }; },
     [](CallOrders& f) { f.View->Paint(); }},
    {"OnLayerNotify while moving a layer",
     [](CallOrders& f, auto h) { f.View->OnLayerNotify = [h](TObject*, int, TIELayerEvent) { h(); }; },
     [](CallOrders& f) { f.Drag(45, 25, 60, 40); }},
    {"OnLayerNotify while resizing a layer",
     [](CallOrders& f, auto h) { f.View->OnLayerNotify = [h](TObject*, int, TIELayerEvent) { h(); }; },
     [](CallOrders& f) {
       // The current (top) layer's lower-right grip.
       const TRect r = f.View->CurrentLayer()->ClientAreaBox;
       f.Drag(r.Right, r.Bottom, r.Right + 15, r.Bottom + 12);
     }},
    {"OnViewChange from a zoom",
     [](CallOrders& f, auto h) { f.View->OnViewChange = [h](TObject*, int) { h(); }; },
     [](CallOrders& f) { f.View->SetZoom(250); }},
    {"OnViewChange from a scroll",
     [](CallOrders& f, auto h) { f.View->OnViewChange = [h](TObject*, int) { h(); }; },
     [](CallOrders& f) {
       f.View->SetZoom(400);
       if (f.View) f.View->SetViewXY(60, 40);
     }},
    {"OnMouseInResizingGrip",
     [](CallOrders& f, auto h) { f.View->OnMouseInResizingGrip = [h](TObject*, TIEGrip) { h(); }; },
     [](CallOrders& f) {
       f.View->SetMouseInteract({miSelect});
       f.Drag(10, 10, 50, 50);
       if (f.View) f.View->MouseMove(0, 50, 50);
       f.Drag(50, 50, 70, 65); // the selection's corner grip
     }},
    {"OnDrawCanvas",
     [](CallOrders& f, auto h) { f.View->OnDrawCanvas = [h](TObject*, TCanvas*, TRect) { h(); }; },
     [](CallOrders& f) { f.View->Paint(); }},
    {"OnTransitionStop", [](CallOrders& f, auto h) { f.View->SetOnTransitionStop([h](TObject*) { h(); }); },
     [](CallOrders& f) {
       f.View->PrepareTransition();
       if (f.View) f.View->RunTransition(iettCrossDissolve, 30);
       CallOrders::Pump(120);
     }},
    {"OnProgress of a transition's layer merge",
     [](CallOrders& f, auto h) { f.View->SetOnProgress([h](TObject*, int) { h(); }); },
     [](CallOrders& f) {
       TIEBitmap merged;
       f.View->LayersMergeTo(0, f.View->LayersCount() - 1, &merged);
       CallOrders::Pump(10);
     }},
};
} // namespace

// Every action from inside every event: the event's caller returns without touching what went,
// the view (when kept) paints and drags again.
TEST_F(CallOrders, HandlersChangeTheLayersOrFreeTheView)
{
  for (const TEventCase& e : kEvents)
    for (const TAction& a : kHandlerActions) {
      SCOPED_TRACE(std::string(e.Name) + " " + a.Name);
      SetUp();
      int fired = 0;
      e.Arm(*this, [this, &fired, &a] {
        if (fired++ == 0) a.Run(*this);
      });
      try {
        e.Act(*this);
      } catch (const Exception&) {
      }
      if (View) {
        View->OnDrawLayerBox = nullptr;
        View->OnDrawLayerGrip = nullptr;
        View->OnDrawBackground = nullptr;
        View->OnDrawBackBuffer = nullptr;
        View->OnLayerNotify = nullptr;
        View->OnViewChange = nullptr;
        View->OnMouseInResizingGrip = nullptr;
        View->OnDrawCanvas = nullptr;
        View->SetOnTransitionStop(nullptr);
        View->SetOnProgress(nullptr);
        Use();
      }
      Pump(10);
      Form.reset();
    }
}

// Layers removed, moved, merged or the image freed while a transition plays, then the view freed
// while its timer still runs.
TEST_F(CallOrders, LayersChangeWhileATransitionPlays)
{
  for (const TAction& a : kHandlerActions)
    for (TIETransitionType kind : {iettCrossDissolve, iettPanZoom, iettRandomBoxes}) {
      SCOPED_TRACE(std::string(a.Name) + " kind " + std::to_string(kind));
      SetUp();
      View->SetTransitionStartRect(Rect(0, 0, 30, 20));
      View->SetTransitionEndRect(Rect(10, 10, 100, 80));
      View->PrepareTransition();
      View->RunTransition(kind, 200);
      Pump(20);
      a.Run(*this);
      Pump(30);
      if (View) {
        Use();
        View->AbortTransition();
        Use();
      }
      Form.reset();
    }
}

// The image replaced (smaller, freed, another format) while a selection, a zoom or a layer drag
// is under way; the drag ends inside the new image or does nothing.
TEST_F(CallOrders, TheImageReplacedDuringADrag)
{
  const std::pair<const char*, TIEMouseInteract> gestures[] = {
      {"rectangle selection", TIEMouseInteract{miSelect}},
      {"lasso", TIEMouseInteract{miSelectLasso}},
      {"zoom", TIEMouseInteract{miZoom}},
      {"layer move", TIEMouseInteract{miMoveLayers, miResizeLayers}},
  };
  const std::pair<const char*, std::function<void(TIEBitmap*)>> replacements[] = {
      {"smaller", [](TIEBitmap* b) { b->Allocate(5, 4, ie24RGB); }},
      {"empty", [](TIEBitmap* b) { b->FreeImage(true); }},
      {"1-bit", [](TIEBitmap* b) { b->ConvertToPixelFormat(ie1g); }},
      {"zero wide", [](TIEBitmap* b) { b->SetWidth(0); }},
  };
  for (const auto& [gname, mi] : gestures)
    for (const auto& [rname, replace] : replacements) {
      SCOPED_TRACE(std::string(gname) + " " + rname);
      SetUp();
      View->SetMouseInteract(mi);
      View->SetLayersCurrent(0);
      View->MouseDown(mbLeft, ssLeft, 10, 10);
      View->MouseMove(ssLeft, 40, 30);
      replace(View->GetIEBitmap());
      View->MouseMove(ssLeft, 80, 60);
      View->Paint();
      View->MouseUp(mbLeft, 0, 80, 60);
      View->Update();
      Use();
      Form.reset();
    }
}

// Zoom factors and scroll positions no view can show are refused or clamped: the zoom stays a
// positive finite number, the origin stays on the image, and painting works.
TEST_F(CallOrders, ZoomAndScrollAtTheLimits)
{
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double zooms[] = {0, -1, -100, nan, inf, -inf, 1e300, 1e-300, 5e-324};
  const std::pair<const char*, std::function<void(TVavevOdView*, double)>> setters[] = {
      {"SetZoom", [](TVavevOdView* v, double z) { v->SetZoom(z); }},
      {"SetZoomX", [](TVavevOdView* v, double z) { v->SetZoomX(z); }},
      {"SetZoomY", [](TVavevOdView* v, double z) { v->SetZoomY(z); }},
      {"SetZoomNoUpdate", [](TVavevOdView* v, double z) { v->SetZoomNoUpdate(z); }},
      {"SetZoomXNoUpdate", [](TVavevOdView* v, double z) { v->SetZoomXNoUpdate(z); }},
      {"SetZoomYNoUpdate", [](TVavevOdView* v, double z) { v->SetZoomYNoUpdate(z); }},
      {"ZoomAt", [](TVavevOdView* v, double z) { v->ZoomAt(INT_MAX, INT_MIN, z, true); }},
  };
  for (const auto& [name, set] : setters)
    for (double z : zooms) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(z));
      SetUp();
      set(View, z);
      View->Update();
      EXPECT_TRUE(std::isfinite(View->ZoomX()) && View->ZoomX() > 0);
      EXPECT_TRUE(std::isfinite(View->ZoomY()) && View->ZoomY() > 0);
      Use();
      Form.reset();
    }
  SetUp();
  const std::pair<int, int> origins[] = {
      {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}, {-1, -1}};
  for (double z : {100.0, 1e6, 0.01})
    for (auto [x, y] : origins) {
      View->SetZoom(z);
      View->SetViewXY(x, y);
      int mx, my;
      View->GetMaxViewXY(mx, my);
      EXPECT_GE(View->ViewX(), 0);
      EXPECT_LE(View->ViewX(), std::max(mx, 0));
      EXPECT_GE(View->ViewY(), 0);
      EXPECT_LE(View->ViewY(), std::max(my, 0));
      View->SetViewX(x);
      View->SetViewY(y);
      Use();
    }
}

// Layer indices -1, count and INT_MAX in every call that takes one: a clear error or nothing.
TEST_F(CallOrders, LayerIndicesOutOfRange)
{
  const std::pair<const char*, std::function<void(TTestSelView*, int)>> calls[] = {
      {"Layers", [](TTestSelView* v, int i) { v->Layers(i); }},
      {"SetLayersCurrent", [](TTestSelView* v, int i) { v->SetLayersCurrent(i); }},
      {"LayersInsert", [](TTestSelView* v, int i) { v->LayersInsert(i); }},
      {"LayersRemove", [](TTestSelView* v, int i) { v->LayersRemove(i); }},
      {"LayersMove from", [](TTestSelView* v, int i) { v->LayersMove(i, 0); }},
      {"LayersMove to", [](TTestSelView* v, int i) { v->LayersMove(1, i); }},
      {"LayersMerge", [](TTestSelView* v, int i) { v->LayersMerge(i, 1, true); }},
      {"LayersMerge upper", [](TTestSelView* v, int i) { v->LayersMerge(0, i, false); }},
      {"LayersMergeTo",
       [](TTestSelView* v, int i) {
         TIEBitmap d;
         v->LayersMergeTo(i, i, &d);
       }},
      {"DrawLayerBox",
       [](TTestSelView* v, int i) {
         TBitmap b;
         b.SetPixelFormat(pf24bit);
         b.SetSize(10, 10);
         v->DrawLayerBox(&b, i);
         v->DrawLayerGrips(&b, i);
         v->DrawLayerOuter(&b, i);
       }},
      {"CalcLayerGripCoords",
       [](TTestSelView* v, int i) {
         TRect g[8];
         v->CalcLayerGripCoords(i, g);
       }},
      {"DoLayerNotify", [](TTestSelView* v, int i) { v->DoLayerNotify(i, ielMoved); }},
  };
  for (const auto& [name, call] : calls) {
    SetUp();
    for (int index : {-1, View->LayersCount(), INT_MAX, INT_MIN}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(index));
      const int count = View->LayersCount();
      try {
        call(View, index);
      } catch (const EListError&) {
      }
      EXPECT_LE(View->LayersCount(), count + 1);
      EXPECT_GE(View->LayersCurrent(), 0);
      EXPECT_LT(View->LayersCurrent(), View->LayersCount());
      Use();
    }
    Form.reset();
  }
}

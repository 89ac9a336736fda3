// The object drawing under handlers that change the view from inside the draw events (run under
// AddressSanitizer): the view freed, the object being drawn or every object removed, the layer
// whose image is drawn over removed, the objects drawn again into another image, the view
// zoomed. Each drawing must end cleanly (nothing read or written through freed memory, nothing
// left for the next turn of the event loop to trip on), and a view still there must show the
// new state at its next paint.
#include <gtest/gtest.h>

#include <QWidget>

#include <functional>
#include <string>

#include "tests/vect_draw/draw_fixture.h"

namespace {

struct TPaintedVect : TVavevOdVect
{
  using TVavevOdVect::Paint;
  using TVavevOdVect::TVavevOdVect;
};

struct DrawReentry : VectDrawFixtureOf<TPaintedVect>
{
  int32_t Box = -1;
  void SetUp() override
  {
    MakeView(240, 180);
    Form->Widget()->show();
    Application->ProcessMessages();
    Load(200, 150, clWhite);
    // A second layer, current, so its image is the one the objects are drawn over.
    View->LayersAdd();
    View->CurrentLayer()->Bitmap()->Allocate(60, 40, ie24RGB);
    View->CurrentLayer()->Bitmap()->Fill(clWhite);
    View->CurrentLayer()->PosX = 120;
    View->CurrentLayer()->PosY = 100;
    Box = Add(iekBOX, 10, 10, 40, 40, clRed);
    View->SetObjBrushColor(Box, clRed);
    View->SetObjBrushStyle(Box, bsSolid);
    const int32_t hl = Add(iekBOX, 50, 10, 80, 40, clBlue);
    View->SetObjBoxHighLight(hl, true);
    Add(iekELLIPSE, 10, 50, 60, 90, clBlue, 3);
    View->SetObjText(Add(iekTEXT, 70, 50, 150, 80, clBlack), "text");
    View->Update();
  }
  void TearDown() override
  {
    Application->ProcessMessages();
    Form.reset();
    View = nullptr;
  }
};

// What a draw handler does, once.
struct TAction
{
  const char* Name;
  std::function<void(DrawReentry&, int32_t hobj)> Run;
  bool KeepsTheBox; // the red box is still there to be seen afterwards
};

const TAction kActions[] = {
    {"frees the view",
     [](DrawReentry& f, int32_t) {
       delete f.View;
       f.View = nullptr;
     },
     false},
    {"frees the form", [](DrawReentry& f, int32_t) { f.Form.reset(), f.View = nullptr; }, false},
    {"removes the object drawn", [](DrawReentry& f, int32_t h) { f.View->RemoveObject(h); }, false},
    {"removes every object", [](DrawReentry& f, int32_t) { f.View->RemoveAllObjects(); }, false},
    {"removes the current layer",
     [](DrawReentry& f, int32_t) { f.View->LayersRemove(f.View->LayersCurrent()); }, true},
    {"clears the layers", [](DrawReentry& f, int32_t) { f.View->LayersClear(); }, true},
    {"frees the current layer's image",
     [](DrawReentry& f, int32_t) { f.View->GetIEBitmap()->FreeImage(true); }, true},
    {"draws the objects into another image",
     [](DrawReentry& f, int32_t) {
       TIEBitmap other(90, 70, ie24RGB);
       other.Fill(0);
       f.View->DrawObjectsToBitmap(&other, true);
       TBitmap shown;
       shown.Recreate(300, 200, pf24bit);
       f.View->PaintToEx(&shown, nullptr, nullptr);
     },
     true},
    {"zooms and resizes the view",
     [](DrawReentry& f, int32_t) {
       f.View->SetZoom(200);
       f.View->SetBounds(0, 0, 230, 170);
       f.View->SetZoom(100);
     },
     true},
};

// Ways a drawing runs, each through the whole chain from its own entry.
struct TEntry
{
  const char* Name;
  std::function<void(DrawReentry&)> Run;
};

const TEntry kEntries[] = {
    {"paint", [](DrawReentry& f) { f.View->Paint(); }},
    {"deferred paint",
     [](DrawReentry& f) {
       f.View->Invalidate();
       Application->ProcessMessages();
     }},
    {"paint into a bitmap",
     [](DrawReentry& f) {
       TBitmap b;
       b.Recreate(240, 180, pf24bit);
       f.View->PaintToEx(&b, nullptr, nullptr);
     }},
    {"objects into the view's image", [](DrawReentry& f) { f.View->CopyObjectsToBack(true); }},
    {"objects into a gray image",
     [](DrawReentry& f) {
       TIEBitmap g(200, 150, ie8g);
       g.Fill(255);
       f.View->DrawObjectsToBitmap(&g, false);
     }},
};

} // namespace

TEST_F(DrawReentry, HandlersChangeOrFreeTheViewWhileItDraws)
{
  enum TRender
  {
    plain,
    graphic,
    antialias
  };
  for (const bool after : {false, true})
    for (const TRender render : {plain, graphic, antialias})
      for (const bool alphaPass : {false, true}) {
        if (alphaPass && render == plain) continue; // only the alpha renderer draws a mask
        for (const TEntry& entry : kEntries)
          for (const TAction& action : kActions) {
            SCOPED_TRACE(
                std::string(entry.Name) + ", " + (after ? "OnAfterDrawObject" : "OnBeforeDrawObject") +
                (alphaPass ? " of the mask" : "") + " " + action.Name + ", render " + std::to_string(render));
            SetUp();
            View->SetObjGraphicRender(render != plain);
            View->SetObjAntialias(render == antialias);
            View->Paint();
            int fired = 0;
            auto handler = [this, &fired, &action, alphaPass](TObject*, int32_t h, TBitmap*, const TRect&,
                                                              bool DrawingAlpha, bool&) {
              if (DrawingAlpha == alphaPass && ++fired == 1) action.Run(*this, h);
            };
            (after ? View->OnAfterDrawObject : View->OnBeforeDrawObject) = handler;
            View->UpdateRect(View->ClientRect());
            entry.Run(*this);
            // Whatever Qt still holds for the view (a deferred paint, a timer) runs now.
            Application->ProcessMessages();
            EXPECT_GE(fired, 1);
            if (View) {
              View->OnBeforeDrawObject = nullptr;
              View->OnAfterDrawObject = nullptr;
              // The next paint shows the state the handler left, without any further update.
              View->Paint();
              if (action.KeepsTheBox && View->Zoom() == 100) {
                EXPECT_EQ(Px(20, 20), TColor(clRed));
              }
            }
            TearDown();
          }
      }
}

// The measure hint is measured again at every paint: its event may free the view or the form
// from inside the paint.
TEST_F(DrawReentry, MeasureHintHandlerFreesTheViewWhileItPaints)
{
  for (const TEntry& entry : kEntries) {
    if (std::string(entry.Name) != "paint" && std::string(entry.Name) != "deferred paint") continue;
    for (const bool form : {false, true}) {
      SCOPED_TRACE(std::string(entry.Name) + (form ? ", frees the form" : ", frees the view"));
      SetUp();
      View->AddSelPointEx(10, 10);
      View->AddSelPointEx(60, 10);
      View->AddSelPointEx(60, 50);
      View->EndSelect();
      View->SetMouseInteractVt(IEVMI(miLineLen));
      Application->ProcessMessages();
      int fired = 0;
      View->OnMeasureHint = [this, &fired, form](TObject*, std::string&, double) {
        if (++fired != 1) return;
        if (form) {
          Form.reset();
        } else {
          delete View;
        }
        View = nullptr;
      };
      entry.Run(*this);
      Application->ProcessMessages();
      EXPECT_GE(fired, 1);
      EXPECT_EQ(View, nullptr);
      TearDown();
    }
  }
}

// Public calls of the view's layers, navigator and transitions in orders a careful caller would
// not choose: views freed while others still show their image, layers removed while current or
// merged with themselves, sizes set to 0 mid-transition, streams loaded into an empty view.
// Run under AddressSanitizer, each case must leave every view whole and usable.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/view/ietransitions.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/selection/selection_fixture.h"

namespace {
// Each byte is (x * 5 + y * 11 + seed * 29) cut to 8 bits, where x counts bytes, not pixels. With
// seed 1 the first byte of row 0 is 29, and row 21 starts at 260, which wraps to 4. Another seed
// shifts the whole pattern, so two images never agree byte for byte. Allocate comes first because
// it gives the image the rows written below.
void PaintSeeded(TIEBitmap* b, int w, int h, int seed)
{
  b->Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < w * 3; ++x)
      row[x] = static_cast<uint8_t>(x * 5 + y * 11 + seed * 29);
  }
}

// Two views on one form, the second one free to serve as the first one's navigator.
struct TWorld
{
  // The views are created with this form as owner and parent, so the raw pointers below only refer
  // to them. A case that deletes Main or Nav must also null the pointer here.
  std::unique_ptr<TCustomControl> Form;
  TTestSelView* Main = nullptr;
  TTestSelView* Nav = nullptr;
  TWorld()
  {
    // Must run before AddView and Show, since Form is still empty here and both dereference it.
    Main = PlaceTestView<TTestSelView>(Form, 400, 300);
    Main->SetCenter(false);
    Main->SetBounds(0, 0, 120, 100);
    // 300 x 200 is larger than the 120 x 100 view, which leaves room to scroll. Nav gets no
    // picture of its own.
    PaintSeeded(Main->GetIEBitmap(), 300, 200, 1);
    Nav = AddView(120, 0, 160, 120);
    Form->Show();
  }
  TTestSelView* AddView(int x, int y, int w, int h)
  {
    auto* v = new TTestSelView(Form.get());
    v->SetParent(Form.get());
    v->SetBorderStyle(bsNone);
    v->SetScrollBars(ssNone);
    v->SetCenter(false);
    v->SetBounds(x, y, w, h);
    return v;
  }
  // Draws V the way its window would, and drags in it: both read whatever image it holds.
  static void Use(TTestSelView* V)
  {
    // Holds no expectations: a stale image or layer pointer shows up as a crash or a sanitizer
    // report while the view draws or handles the mouse.
    V->Update();
    TBitmap out;
    out.SetPixelFormat(pf24bit);
    // A view may have been sized to 0, so the target bitmap is kept at least 1 x 1.
    out.SetSize(std::max(V->ClientWidth(), 1), std::max(V->ClientHeight(), 1));
    V->PaintToEx(&out, nullptr, nullptr);
    // The drag starts at the centre and is short: in a 120 x 100 client area it goes from (60, 50)
    // to (63, 52).
    const int x = V->ClientWidth() / 2, y = V->ClientHeight() / 2;
    V->MouseDown(mbLeft, ssLeft, x, y);
    V->MouseMove(ssLeft, x + 3, y + 2);
    V->MouseUp(mbLeft, 0, x + 3, y + 2);
  }
  // Nothing else runs the message loop during the test, so timer messages are delivered only here.
  // Pump(6) makes three rounds, each handling messages and then sleeping 2 ms; sleeps may overrun,
  // so ms is a lower bound on the time spent.
  static void Pump(int ms)
  {
    for (int i = 0; i < ms; i += 2) {
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

struct TCallOrder
{
  const char* Name;
  // Takes the world by reference so that a case can null the pointer of a view it has freed.
  std::function<void(TWorld&)> Run;
};
} // namespace

// Runs a table of independent cases. A failed ASSERT inside a case returns from that lambda only,
// so the loop still goes on to the final use of Main and to the cases after it.
TEST(UnusualCallOrders, LeaveEveryViewWholeAndUsable)
{
  const TCallOrder cases[] = {
      // ---- navigator ----
      {"navigator detached and re-attached, twice in a row",
       [](TWorld& w) {
         w.Main->SetNavigator(w.Nav);
         w.Main->SetNavigator(nullptr);
         EXPECT_NE(w.Nav->GetIEBitmap(), w.Main->GetIEBitmap());
         w.Main->SetNavigator(w.Nav);
         // Giving the same navigator again must leave the link in place, not undo it.
         w.Main->SetNavigator(w.Nav);
         EXPECT_EQ(w.Nav->GetIEBitmap(), w.Main->GetIEBitmap());
         EXPECT_TRUE(w.Nav->OnSelectionChanging);
         TWorld::Use(w.Nav);
         TWorld::Use(w.Main);
       }},
      {"main view freed first: the navigator keeps an image of its own and no link back",
       [](TWorld& w) {
         w.Main->SetNavigator(w.Nav);
         delete w.Main;
         // Tells the loop at the end of the test that there is no main view left to use.
         w.Main = nullptr;
         EXPECT_FALSE(w.Nav->OnSelectionChanging);
         ASSERT_NE(w.Nav->GetIEBitmap(), nullptr);
         TWorld::Use(w.Nav);
       }},
      {"navigator freed first, then the main view scrolled",
       [](TWorld& w) {
         w.Main->SetNavigator(w.Nav);
         delete w.Nav;
         w.Nav = nullptr;
         EXPECT_EQ(w.Main->Navigator(), nullptr);
         // Scrolling gives any link left to the freed navigator a chance to be followed.
         w.Main->SetViewXY(20, 10);
         TWorld::Use(w.Main);
       }},
      {"the main view's current layer removed while the navigator shows it",
       [](TWorld& w) {
         w.Main->LayersAdd();
         PaintSeeded(w.Main->GetIEBitmap(), 50, 40, 2);
         w.Main->SetNavigator(w.Nav);
         // The added layer is current, so this removes the very image the navigator shows; the
         // navigator has to move on to the image of the layer that becomes current.
         w.Main->LayersRemove(w.Main->LayersCurrent());
         EXPECT_EQ(w.Nav->GetIEBitmap(), w.Main->GetIEBitmap());
         TWorld::Use(w.Nav);
       }},
      {"the main view's layers merged away under the navigator, and a new image given",
       [](TWorld& w) {
         w.Main->LayersAdd();
         PaintSeeded(w.Main->GetIEBitmap(), 50, 40, 2);
         w.Main->SetNavigator(w.Nav);
         w.Main->LayersMerge(0, 1, true);
         EXPECT_EQ(w.Nav->GetIEBitmap(), w.Main->GetIEBitmap());
         TWorld::Use(w.Nav);
         auto* external = new TIEBitmap(80, 60, ie24RGB);
         w.Main->SetExternalBitmap(external);
         EXPECT_EQ(w.Nav->GetIEBitmap(), external);
         // The test owns the external image. It must be taken out of the view before it is
         // deleted, or both views would be left showing freed memory.
         w.Main->SetExternalBitmap(nullptr);
         delete external;
         TWorld::Use(w.Nav);
       }},
      {"one navigator taken over by a second view, which is then freed",
       [](TWorld& w) {
         TTestSelView* other = w.AddView(0, 150, 100, 100);
         PaintSeeded(other->GetIEBitmap(), 90, 90, 3);
         w.Main->SetNavigator(w.Nav);
         other->SetNavigator(w.Nav);
         // A navigator serves one main view at a time, so the takeover has to clear the first
         // view's link as well.
         EXPECT_EQ(w.Main->Navigator(), nullptr);
         EXPECT_EQ(w.Nav->GetIEBitmap(), other->GetIEBitmap());
         delete other;
         TWorld::Use(w.Nav);
         TWorld::Use(w.Main);
       }},
      // The layer that was given the image need not be the navigator's current one any more: it
      // kept showing the freed image, and the current layer (the navigator's own) lost its own.
      {"the navigator given a layer of its own, then the main view freed",
       [](TWorld& w) {
         w.Main->SetNavigator(w.Nav);
         w.Nav->LayersAdd();
         PaintSeeded(w.Nav->GetIEBitmap(), 50, 40, 4);
         TIEBitmap* own = w.Nav->GetIEBitmap();
         delete w.Main;
         w.Main = nullptr;
         EXPECT_EQ(w.Nav->Layers(1)->Bitmap(), own);
         EXPECT_EQ(own->GetWidth(), 50);
         // Layer 0 is the one that showed the freed image; making it current lets Use draw it and
         // drag in it.
         w.Nav->SetLayersCurrent(0);
         TWorld::Use(w.Nav);
       }},
      {"the navigator given a layer of its own, then the main view's image replaced and freed",
       [](TWorld& w) {
         w.Main->SetNavigator(w.Nav);
         w.Nav->LayersAdd();
         PaintSeeded(w.Nav->GetIEBitmap(), 50, 40, 4);
         TIEBitmap* own = w.Nav->GetIEBitmap();
         auto* external = new TIEBitmap(80, 60, ie24RGB);
         w.Main->SetExternalBitmap(external);
         // The new image must reach layer 0, which shows the main view's picture, although layer 1
         // is the current one.
         EXPECT_EQ(w.Nav->Layers(0)->Bitmap(), external);
         EXPECT_EQ(w.Nav->Layers(1)->Bitmap(), own);
         w.Main->SetExternalBitmap(nullptr);
         delete external;
         EXPECT_EQ(w.Nav->Layers(0)->Bitmap(), w.Main->GetIEBitmap());
         w.Nav->SetLayersCurrent(0);
         TWorld::Use(w.Nav);
       }},
      {"two views made each other's navigator: the second link is refused",
       [](TWorld& w) {
         TIEBitmap* own = w.Main->GetIEBitmap();
         w.Main->SetNavigator(w.Nav);
         w.Nav->SetNavigator(w.Main);
         EXPECT_EQ(w.Nav->Navigator(), nullptr);
         EXPECT_EQ(w.Main->GetIEBitmap(), own);
         // A view given itself ends up with no navigator, even though Nav was linked just above.
         w.Main->SetNavigator(w.Main);
         EXPECT_EQ(w.Main->Navigator(), nullptr);
         TWorld::Use(w.Main);
         TWorld::Use(w.Nav);
       }},
      // ---- layers ----
      {"the current top layer removed, then the image layer asked to go",
       [](TWorld& w) {
         w.Main->LayersAdd();
         w.Main->LayersAdd();
         // Three layers, 0 to 2, with the last one added current. Removing it passes the current
         // place down to 1.
         w.Main->LayersRemove(2);
         EXPECT_EQ(w.Main->LayersCurrent(), 1);
         EXPECT_EQ(w.Main->GetIEBitmap(), w.Main->Layers(1)->Bitmap());
         w.Main->LayersRemove(0);
         w.Main->LayersRemove(0); // the last layer stays
         EXPECT_EQ(w.Main->LayersCount(), 1);
         TWorld::Use(w.Main);
       }},
      {"a layer merged with itself, removing the upper one",
       [](TWorld& w) {
         w.Main->LayersAdd();
         PaintSeeded(w.Main->GetIEBitmap(), 40, 30, 4);
         // With both indexes equal there is no separate upper layer, so the remove flag must not
         // delete the only copy: both layers and the 40 pixel width stay.
         w.Main->LayersMerge(1, 1, true);
         EXPECT_EQ(w.Main->LayersCount(), 2);
         EXPECT_EQ(w.Main->LayersCurrent(), 1);
         EXPECT_EQ(w.Main->Layers(1)->Bitmap()->GetWidth(), 40);
         TWorld::Use(w.Main);
       }},
      {"a merge of layers out of range changes nothing",
       [](TWorld& w) {
         w.Main->LayersAdd();
         // Two layers exist, so valid indexes are 0 and 1. The indexes have to be checked before
         // anything is merged, as the count afterwards must still be 2.
         EXPECT_THROW(w.Main->LayersMerge(0, 5, true), EListError);
         EXPECT_THROW(w.Main->LayersMerge(-1, 1, false), EListError);
         EXPECT_EQ(w.Main->LayersCount(), 2);
         TWorld::Use(w.Main);
       }},
      {"a handler removes the merged layer while the merge lays the view out",
       [](TWorld& w) {
         w.Main->LayersAdd();
         w.Main->LayersAdd();
         w.Main->Layers(2)->IsMask = true;
         bool once = false;
         w.Main->OnViewChange = [&w, &once](TObject*, int) {
           if (!once && w.Main->LayersCount() > 1) {
             // Set before the removal, because removing a layer may raise the same event again and
             // re-enter this handler.
             once = true;
             w.Main->LayersRemove(w.Main->LayersCurrent());
           }
         };
         // The lower layer is passed second here. Of three layers the merge takes one and the
         // handler may take another, hence the loose lower bound on the count below.
         w.Main->LayersMerge(1, 0, true);
         // The handler refers to a local variable of this case, so it must be cleared before the
         // case returns and the loop uses Main again.
         w.Main->OnViewChange = nullptr;
         EXPECT_GE(w.Main->LayersCount(), 1);
         EXPECT_EQ(w.Main->GetIEBitmap(), w.Main->Layers(w.Main->LayersCurrent())->Bitmap());
         TWorld::Use(w.Main);
       }},
      {"a layers stream loaded into a view with no image, and one saved from it",
       [](TWorld& w) {
         w.Main->LayersAdd();
         PaintSeeded(w.Main->GetIEBitmap(), 30, 20, 5);
         TMemoryStream full;
         w.Main->LayersSaveToStream(&full, -1);
         TTestSelView* empty = w.AddView(0, 150, 100, 100);
         ASSERT_EQ(empty->GetIEBitmap()->GetWidth(), 0);
         // Saving leaves the position at the end of the stream; loading has to start from the
         // beginning.
         full.SetPosition(0);
         EXPECT_TRUE(empty->LayersLoadFromStream(&full));
         EXPECT_EQ(empty->LayersCount(), 2);
         EXPECT_EQ(empty->Layers(0)->Bitmap()->GetWidth(), 300);
         TWorld::Use(empty);
         TTestSelView* blank = w.AddView(100, 150, 100, 100);
         TMemoryStream none;
         blank->LayersSaveToStream(&none, -1);
         none.SetPosition(0);
         // Loading replaces the layers instead of adding to them: Main goes from two layers to the
         // single one of the blank view.
         EXPECT_TRUE(w.Main->LayersLoadFromStream(&none));
         EXPECT_EQ(w.Main->LayersCount(), 1);
         TWorld::Use(w.Main);
       }},
      // ---- transitions ----
      {"a transition playing when its view is freed; the timer keeps running",
       [](TWorld& w) {
         // Called before the new picture is painted, so that the transition has the old one to
         // start from.
         w.Main->PrepareTransition();
         PaintSeeded(w.Main->GetIEBitmap(), 300, 200, 6);
         w.Main->RunTransition(iettCrossDissolve, 5000);
         ASSERT_TRUE(w.Main->TransitionRunning());
         TWorld::Pump(6);
         delete w.Main;
         w.Main = nullptr;
         // Gives timer ticks the chance to arrive after the view is gone; none may reach it.
         TWorld::Pump(10);
         TWorld::Use(w.Nav);
       }},
      {"a transition playing while the view is sized to 0 and back",
       [](TWorld& w) {
         // Kept as a baseline, since each way a transition ends, by resizing or by aborting, must
         // give back the paint locks it took.
         const int locks = w.Main->LockPaintCount();
         w.Main->PrepareTransition();
         w.Main->RunTransition(iettCircularWipeFromCenter, 5000);
         ASSERT_TRUE(w.Main->TransitionRunning());
         // Losing its area has to end the transition at once, without waiting for the next tick.
         w.Main->SetBounds(0, 0, 0, 0);
         EXPECT_FALSE(w.Main->TransitionRunning());
         EXPECT_EQ(w.Main->LockPaintCount(), locks);
         w.Main->PrepareTransition(); // nothing to compose at 0 x 0
         w.Main->RunTransition(iettFadeIn, 100);
         EXPECT_FALSE(w.Main->TransitionRunning());
         TWorld::Pump(4);
         w.Main->SetBounds(0, 0, 120, 100);
         w.Main->PrepareTransition();
         w.Main->RunTransition(iettBarsInFromRight, 5000);
         EXPECT_TRUE(w.Main->TransitionRunning());
         TWorld::Pump(6);
         w.Main->AbortTransition();
         EXPECT_EQ(w.Main->LockPaintCount(), locks);
         TWorld::Use(w.Main);
       }},
      {"the engine sized to 0 and back between frames, and frames of mismatched pictures",
       [](TWorld& w) {
         TIETransitionEffects* t = w.Main->TransitionEffects();
         TBitmap a, b, out;
         a.SetPixelFormat(pf24bit);
         a.SetSize(16, 12);
         b.SetPixelFormat(pf8bit);
         b.SetSize(5, 30); // another format and size: brought to the first picture's
         w.Main->PrepareTransitionBitmap(&a, &b, iettMoveUpDown1);
         w.Main->CreateTransitionBitmapFrame(300, &out);
         EXPECT_EQ(out.Width(), 16);
         // With the engine at 0 x 0 the next frame comes out empty, and a run must not start.
         t->SetSizes(0, 0);
         w.Main->CreateTransitionBitmapFrame(600, &out);
         EXPECT_EQ(out.Width(), 0);
         t->Transition = iettRandomPoints;
         t->Run(false);
         EXPECT_FALSE(t->Running());
         t->SetSizes(16, 12);
         w.Main->CreateTransitionBitmapFrame(900, &out); // pictures undefined, rows not built
         // The same bitmap serves as both start and end picture.
         w.Main->PrepareTransitionBitmap(&a, &a, iettPanZoom);
         w.Main->CreateTransitionBitmapFrame(500, &out);
         EXPECT_EQ(out.Height(), 12);
         // From here on an empty picture, a missing one and a missing output are passed in turn;
         // the calls only have to return.
         TBitmap empty;
         w.Main->PrepareTransitionBitmap(&empty, &a, iettCrossDissolve);
         w.Main->CreateTransitionBitmapFrame(500, &out);
         w.Main->PrepareTransitionBitmap(nullptr, &a, iettCrossDissolve);
         w.Main->CreateTransitionBitmapFrame(500, nullptr);
       }},
  };
  for (const TCallOrder& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh form and pair of views for each case, so nothing a case breaks or frees carries over
    // to the next.
    TWorld w;
    c.Run(w);
    if (w.Main) TWorld::Use(w.Main);
  }
}

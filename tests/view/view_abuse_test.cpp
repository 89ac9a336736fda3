// The view under hostile use: origins, sizes and positions at the int limits, layers whose alpha
// or geometry make no sense, handlers that resize, zoom or destroy the view while it paints.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "imaging/core/iecolor.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/view/view_fixture.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {
struct TTestView : TVavevOdView
{
  using TVavevOdView::MouseDown;
  using TVavevOdView::MouseUp;
  using TVavevOdView::Paint;
  using TVavevOdView::TVavevOdView;
};

struct AbuseFixture : testing::Test
{
  void SetUp() override
  {
    View = PlaceTestView<TTestView>(Form, 400, 300);
    View->SetBounds(0, 0, 120, 90);
    View->SetCenter(false);
    Form->Show();
  }
  void Load(int w, int h, TColor c = 0x204060)
  {
    View->GetIEBitmap()->Allocate(w, h, ie24RGB);
    View->GetIEBitmap()->Fill(c);
    View->Update();
  }
  TIELayer* AddLayer(int w, int h, TColor c)
  {
    View->LayersAdd();
    TIELayer* l = View->CurrentLayer();
    l->Bitmap()->Allocate(w, h, ie24RGB);
    l->Bitmap()->Fill(c);
    return l;
  }
  void Paint() { View->PaintRect(View->ClientRect()); }
  uint32_t Px(int x, int y) { return View->BackBuffer()->GetPixel(x, y) & 0xFFFFFF; }
  std::unique_ptr<TCustomControl> Form;
  TTestView* View = nullptr;
};

// A client smaller than one zoomed pixel: the one-pixel scroll margin used to carry the origin
// past the image, giving a negative paint size and reads beyond the coordinate tables.
TEST_F(AbuseFixture, TheOriginStaysOnTheImageForAnyClient)
{
  Load(50, 40, 0x0000FF);
  View->SetBackGround(clLime);
  for (TRect r : {Rect(0, 0, 1, 1), Rect(0, 0, 1, 300), Rect(0, 0, 300, 1), Rect(0, 0, 0, 0)})
    for (double z : {0.01, 1.0, 6400.0, 1e6}) {
      View->SetBounds(r.Left, r.Top, r.Right, r.Bottom);
      View->SetZoom(z);
      View->SetViewXY(INT_MAX, INT_MAX);
      SCOPED_TRACE(testing::Message() << r.Right << "x" << r.Bottom << " at " << z);
      EXPECT_LE(View->ViewX(), View->ExtentX());
      EXPECT_LE(View->ViewY(), View->ExtentY());
      EXPECT_GE(View->PaintWidth(), 0);
      EXPECT_GE(View->PaintHeight(), 0);
      for (int v : {INT_MIN, -1, 0, 1, INT_MAX}) {
        View->XScr2Bmp(v), View->YScr2Bmp(v);
        View->XBmp2Scr(v), View->YBmp2Scr(v);
      }
      Paint();
      if (r.Right > 0 && z >= 6400) {
        EXPECT_EQ(Px(0, 0), 0x0000FFu); // the last image pixel, not the background
      }
    }
}

// Positions, display sizes, masks and wheel steps at the int limits: sums and products saturate
// (they overflowed), a negative display size no longer stops the whole paint, and the other
// layers are still drawn.
TEST_F(AbuseFixture, LayerAndWheelValuesAtTheIntLimits)
{
  Load(40, 40, 0x0000FF);
  TIELayer* l = AddLayer(10, 10, 0x00FF00);
  TIELayer* m = AddLayer(3, 7, 0xFFFFFF);
  m->IsMask = true;
  for (int pos : {INT_MIN, -5, 5, INT_MAX})
    for (int size : {INT_MIN, -4, 0, INT_MAX})
      for (bool crop : {false, true})
        for (bool magnify : {false, true}) {
          l->PosX = pos, l->PosY = pos, l->Width = size, l->Height = size, l->Cropped = crop;
          m->PosX = pos == INT_MIN ? INT_MAX : -pos, m->PosY = pos;
          l->Magnification.Enabled = magnify;
          View->UpdateRect(View->ClientRect());
          EXPECT_NO_THROW(Paint()) << pos << " " << size;
          View->FindLayerAt(5, 5);
          View->FindLayerGrip(5, 5);
        }
  EXPECT_EQ(Px(39, 39), 0x0000FFu); // layer 0 is drawn
  View->SetZoom(300);
  for (int v : {INT_MIN, -1, INT_MAX})
    for (auto action : {iemwVScroll, iemwZoom})
      for (auto variation : {iemwAbsolute, iemwPercentage}) {
        View->MouseWheelParams.Action = action;
        View->MouseWheelParams.Variation = variation;
        View->MouseWheelParams.Value = v;
        View->DoMouseWheelScroll(120, v, v, false);
        View->DoMouseWheelScroll(-120, v, v, true);
        EXPECT_GE(View->ViewX(), 0);
        EXPECT_GE(View->ViewY(), 0);
      }
}

// A layer whose alpha channel has another size than its image used to make the renderer throw,
// so one bad layer blanked the whole view; it is now skipped alone (as the current image is).
TEST_F(AbuseFixture, ALayerWithAMisfitAlphaIsSkippedAlone)
{
  Load(40, 40, 0x0000FF);
  View->SetEnableAlphaChannel(true);
  TIELayer* l = AddLayer(30, 30, 0x00FF00);
  View->SetLayersCurrent(0);
  for (bool mask : {false, true}) {
    l->Bitmap()->GetAlphaChannel()->Allocate(5, 3, ie8g);
    if (mask && View->LayersCount() == 2) {
      TIELayer* m = AddLayer(30, 30, 0xFFFFFF);
      m->IsMask = true;
      m->Visible = false;
      View->SetLayersCurrent(0);
    }
    View->UpdateRect(View->ClientRect());
    EXPECT_NO_THROW(Paint());
    EXPECT_EQ(Px(10, 10), 0x0000FFu) << mask;
  }
}

// A handler may destroy the view: the code that fired it returns at once (it touched freed
// members, and the handler itself, kept in the view, was freed while it ran).
TEST_F(AbuseFixture, HandlersMayDestroyTheView)
{
  struct TCase
  {
    const char* Name;
    std::function<void(AbuseFixture&, std::function<void()>)> Arm;
    std::function<void(TTestView*)> Act;
  };
  const TCase cases[] = {
      {"OnDrawBackBuffer",
       [](AbuseFixture& f, auto kill) { f.View->OnDrawBackBuffer = [kill](TObject*) { kill(); }; },
       [](TTestView* v) { v->PaintRect(v->ClientRect()); }},
      {"OnDrawBackground",
       [](AbuseFixture& f, auto kill) {
         f.Load(50, 50); // a margin of background around it
         f.View->OnDrawBackground = [kill](TObject*, TCanvas*, TRect, bool&) { kill(); };
       },
       [](TTestView* v) { v->PaintRect(v->ClientRect()); }},
      {"OnPaint", [](AbuseFixture& f, auto kill) { f.View->OnPaint = [kill](TObject*) { kill(); }; },
       [](TTestView* v) { v->Paint(); }},
      {"OnViewChange by ZoomAt",
       [](AbuseFixture& f, auto kill) { f.View->OnViewChange = [kill](TObject*, int) { kill(); }; },
       [](TTestView* v) { v->ZoomAt(10, 10, 300, false); }},
      {"OnViewChange by SetViewXY",
       [](AbuseFixture& f, auto kill) { f.View->OnViewChange = [kill](TObject*, int) { kill(); }; },
       [](TTestView* v) { v->SetViewXY(50, 50); }},
      {"OnViewChange by AutoFit",
       [](AbuseFixture& f, auto kill) {
         f.View->AutoFit = true;
         f.View->OnViewChange = [kill](TObject*, int) { kill(); };
       },
       [](TTestView* v) { v->Stretch(); }},
      {"OnZoomIn",
       [](AbuseFixture& f, auto kill) { f.View->OnZoomIn = [kill](TObject*, double&) { kill(); }; },
       [](TTestView* v) { v->DoMouseWheelScroll(-120, 5, 5, false); }},
      {"OnZoomOut",
       [](AbuseFixture& f, auto kill) { f.View->OnZoomOut = [kill](TObject*, double&) { kill(); }; },
       [](TTestView* v) { v->DoMouseWheelScroll(120, 5, 5, false); }},
      {"OnViewChange by the layout",
       [](AbuseFixture& f, auto kill) {
         f.View->AutoShrink = true;
         f.View->OnViewChange = [kill](TObject*, int) { kill(); };
       },
       [](TTestView* v) { v->Update(); }},
      {"OnViewChange by a resize",
       [](AbuseFixture& f, auto kill) {
         f.View->AutoShrink = true;
         f.View->OnViewChange = [kill](TObject*, int) { kill(); };
       },
       [](TTestView* v) { v->SetBounds(0, 0, 300, 200); }},
      {"OnProgress from a worker",
       [](AbuseFixture& f, auto kill) { f.View->SetOnProgress([kill](TObject*, int) { kill(); }); },
       [](TTestView* v) { PostMessage(v->Handle(), IEM_PROGRESS, 50, 0); }},
      {"OnFinishWork from a worker",
       [](AbuseFixture& f, auto kill) { f.View->SetOnFinishWork([kill](TObject*) { kill(); }); },
       [](TTestView* v) { PostMessage(v->Handle(), IEM_FINISHWORK, 0, 0); }},
      {"OnSpecialKey",
       [](AbuseFixture& f, auto kill) {
         f.View->OnSpecialKey = [kill](TObject*, uint16_t, bool& handled) {
           kill();
           handled = false;
         };
       },
       [](TTestView* v) {
         QKeyEvent e(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
         QCoreApplication::sendEvent(v->Widget(), &e);
       }},
  };
  for (const TCase& c : cases) {
    SetUp();
    Load(200, 200);
    View->UpdateRect(View->ClientRect());
    int killed = 0;
    c.Arm(*this, [this, &killed] {
      ++killed;
      delete View;
      View = nullptr;
    });
    c.Act(View);
    Application->ProcessMessages();
    EXPECT_EQ(killed, 1) << c.Name;
    EXPECT_EQ(View, nullptr) << c.Name;
  }
}

// A handler that zooms and resizes while the back buffer is composed: the nested paint used to
// resize the buffer under the composition (its row table freed while being drawn through); it
// now waits, and the next paint composes the new state.
TEST_F(AbuseFixture, ZoomOrResizeDuringCompositionComposesAgainAfterwards)
{
  Load(20, 20, 0x0000FF);
  int n = 0;
  View->OnDrawBackground = [&](TObject*, TCanvas*, TRect, bool&) {
    if (n++ == 0) {
      View->SetBounds(0, 0, 300, 250);
      View->SetZoom(400);
    }
  };
  View->SetCenter(true);
  View->UpdateRect(View->ClientRect());
  View->Paint();
  EXPECT_EQ(n, 1);
  View->Paint();
  EXPECT_EQ(n, 2); // composed again, at the new size and zoom
  EXPECT_EQ(View->BackBuffer()->Width(), 300);
  EXPECT_EQ(Px(150, 125), 0x0000FFu);
}

// A handler that raises ends that paint only: the next change composes again.
TEST_F(AbuseFixture, AHandlerThatRaisesDoesNotStopLaterCompositions)
{
  Load(20, 20);
  int composed = 0;
  View->OnDrawBackBuffer = [&](TObject*) {
    if (++composed == 1) throw Exception("handler failed");
  };
  View->Paint();
  EXPECT_EQ(composed, 1);
  View->UpdateRect(View->ClientRect());
  View->Paint();
  EXPECT_EQ(composed, 2);
}
} // namespace

// A layer made from the selection of a layer placed at the ends of the int range stays at the
// end, its place not wrapped round to the other.
TEST_F(AbuseFixture, ALayerFromTheSelectionOfALayerAtTheEndOfInt)
{
  Load(40, 30, 0x000000);
  TIELayer* l = AddLayer(20, 20, 0x00FF00);
  l->PosX = INT_MAX, l->PosY = INT_MIN;
  View->SelectionBase = iesbBitmap;
  View->Select(5, 5, 15, 15);
  ASSERT_TRUE(View->SelectionExists());
  const int made = View->LayersCreateFromSelection();
  EXPECT_EQ(View->Layers(made)->PosX, INT_MAX);
}

// A layer's place on the screen at the end of the int range (a huge layer at a large zoom): the
// mouse's point is held inside it without its far edge overflowing.
TEST_F(AbuseFixture, AMouseClickOnALayerThatReachesTheEndOfInt)
{
  Load(40, 30, 0x000000);
  View->CurrentLayer()->ClientAreaBox = TRect{0, 0, INT_MAX, INT_MAX};
  View->MouseDown(mbLeft, ssLeft, INT_MAX, INT_MAX);
  View->MouseUp(mbLeft, 0, INT_MAX, INT_MAX);
  View->MouseDown(mbLeft, ssLeft, 5, 5);
  View->MouseUp(mbLeft, 0, 5, 5);
  EXPECT_NO_THROW(Paint());
}

// A rectangular selection on a layer whose screen place is an end of the int range: its grips sit
// where the corners are (the side grips were placed from a bound of ten million, and their
// middle overflowed).
TEST_F(AbuseFixture, GripsOfASelectionAtTheEndOfInt)
{
  Load(40, 30, 0x000000);
  for (const int at : {INT_MAX, INT_MIN}) {
    SCOPED_TRACE(at);
    TIELayer* l = AddLayer(20, 20, 0x00FF00);
    l->PosX = l->PosY = at;
    View->SelectionBase = iesbBitmap;
    View->Select(2, 2, 10, 10);
    ASSERT_TRUE(View->SelectionExists());
    EXPECT_NO_THROW(View->Paint());
    View->DeSelect();
  }
}

// The image reallocated in another format by the caller, the view not told: its platform bitmap
// is a new one, and the copies must reach that one, not the one it replaced (freed).
TEST_F(AbuseFixture, PolygonCopiesAfterTheImageWasReallocatedUntold)
{
  Load(40, 30, 0x000000);
  ASSERT_TRUE(View->LegacyBitmap());
  View->GetIEBitmap()->FreeImage(true); // its platform bitmap goes
  View->GetIEBitmap()->Allocate(20, 10, ie8g);
  View->GetIEBitmap()->Fill(0);
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(32, 32);
  source.Canvas()->Brush()->SetColor(clWhite);
  source.Canvas()->FillRect(TRect{0, 0, 32, 32});
  const TPoint square[] = {{0, 0}, {10, 0}, {10, 8}, {0, 8}};
  View->CopyToPolygon(&source, square, 4, TPoint{0, 0});
  TBitmap* image = View->GetFBitmap();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 20);
  EXPECT_NE(View->GetIEBitmap()->GetPixels(4, 4).r, 0);
  TBitmap out;
  out.SetPixelFormat(pf24bit);
  out.SetSize(4, 4);
  View->CopyFromPolygon(&out, square, 4, TPoint{0, 0});
  EXPECT_GE(out.Width(), 10);
}

// Polygon copies with points far off the image: the clipping region used to be rasterised over
// the polygon's whole extent (terabytes for points near 2^30); only the pixels on the image count.
TEST_F(AbuseFixture, PolygonCopiesWithFarPointsCostTheImage)
{
  Load(40, 30, 0x000000);
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      source.SetPixel(x, y, static_cast<TColor>(0x010000 * (x * 3) + 0x000100 * (y * 3) + 0x80));
  constexpr int kFar = 1 << 30;
  // Left edge x = 0 and top edge y = 0, the third edge nearly vertical through x = 20.
  const TPoint thin[] = {{0, 0}, {20, 0}, {0, kFar}};
  View->CopyToPolygon(&source, thin, 3, TPoint{0, 0});
  TBitmap* image = View->GetFBitmap();
  ASSERT_NE(image, nullptr);
  for (int y : {0, 15, 29}) {
    EXPECT_EQ(image->GetPixel(5, y) & 0xFFFFFF, source.GetPixel(5, y) & 0xFFFFFF) << y;
    EXPECT_EQ(image->GetPixel(30, y) & 0xFFFFFF, 0u) << y;
  }
  // A polygon holding the whole image (its box at the source's origin), and one wholly off it.
  constexpr int kHalf = 1 << 29;
  const TPoint all[] = {{-kHalf, -kHalf}, {kHalf, -kHalf}, {kHalf, kHalf}, {-kHalf, kHalf}};
  View->CopyToPolygon(&source, all, 4, TPoint{-kHalf, -kHalf});
  EXPECT_EQ(image->GetPixel(39, 29) & 0xFFFFFF, source.GetPixel(39, 29) & 0xFFFFFF);
  const TPoint off[] = {{kFar, kFar}, {kFar + 9, kFar}, {kFar, kFar + 9}};
  View->GetIEBitmap()->Fill(0x000000);
  View->CopyToPolygon(&source, off, 3, TPoint{0, 0});
  EXPECT_EQ(image->GetPixel(0, 0) & 0xFFFFFF, 0u);
  // Offsets at the ends of int: the source rectangle's far edge must not overflow.
  View->CopyToPolygon(&source, thin, 3, TPoint{INT_MAX, INT_MAX});
  View->CopyToPolygon(&source, all, 4, TPoint{INT_MIN, INT_MIN});
}

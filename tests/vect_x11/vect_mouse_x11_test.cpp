// Vector objects edited with the real mouse and keyboard: a shown view on the private Xvfb of this
// program (no window manager, so Alt reaches the view), xdotool pressing, moving, releasing and
// typing. Objects are inserted by drag and by clicks at 100 % and 250 % scrolled, Ctrl squares,
// selection by rectangle with and without Shift, grips with Alt keep the aspect, polyline points
// move, appear and go, and text is typed into text and memo objects (non-ASCII too).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStyleHints>
#include <QWidget>

#include <algorithm>
#include <string>

#include "imaging/vect/vavevodvect.h"
#include "platform/ui/application.h"
#include "tests/support/programs.h"
#include "tests/support/x11pump.h"
#include "tests/view/view_fixture.h"

namespace {
struct TX11VectView : TVavevOdVect
{
  using TVavevOdVect::TVavevOdVect;
};

class VectMouseX11 : public testing::Test
{
protected:
  void SetUp() override
  {
    const char* display = std::getenv("IE_TEST_DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "Xvfb is not installed";
    if (!TestProgramOnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    View = PlaceTestView<TX11VectView>(Form, 420, 320);
    Input = std::make_unique<TInputCount>();
    View->SetCenter(false);
    View->SetBounds(0, 0, 420, 320);
    TIEBitmap* b = View->GetIEBitmap();
    b->Allocate(300, 220, ie24RGB);
    b->Fill(0xFFFFFF);
    View->Update();
    Form->Show();
    Form->Widget()->show();
    // Without a window manager the window maps where it asked.
    WaitShownAndStill(View);
    Settle(10);
  }
  void TearDown() override
  {
    Input.reset();
    Form.reset();
  }
  void ViewAt(double zoom, int vx, int vy)
  {
    View->SetZoom(zoom);
    View->SetViewXY(vx, vy);
    View->Update();
    Settle(5);
  }
  // Screen position of a bitmap point.
  std::string At(int bx, int by)
  {
    const TPoint p = View->ClientToScreen(TPoint{View->XBmp2Scr(bx), View->YBmp2Scr(by)});
    return ' ' + std::to_string(p.X) + " " + std::to_string(p.Y) + " ";
  }
  void Drag(int x0, int y0, int x1, int y1, const std::string& Key = "")
  {
    std::string c = "xdotool mousemove" + At(x0, y0);
    if (!Key.empty()) c += "keydown " + Key + " ";
    c += "mousedown 1 sleep 0.05 mousemove" + At((x0 + x1) / 2, (y0 + y1) / 2) + "sleep 0.05 mousemove" +
         At(x1, y1) + "sleep 0.05 mouseup 1";
    if (!Key.empty()) c += " keyup " + Key;
    const int at = Input->Releases;
    ASSERT_EQ(Shell(c), 0) << c;
    ASSERT_TRUE(Input->Reached(at, 1)) << "the release never came: " << c;
    Settle(3);
  }
  void Click(int x, int y, int Repeat = 1, const std::string& Key = "")
  {
    std::string c = "xdotool mousemove" + At(x, y);
    if (!Key.empty()) c += "keydown " + Key + " ";
    c += "click --repeat " + std::to_string(Repeat) + " --delay 60 1";
    if (!Key.empty()) c += " keyup " + Key;
    // The clicks of a double click stay one however long a loaded machine keeps xdotool
    // between them.
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    if (Repeat > 1) hints->setMouseDoubleClickInterval(5000);
    const int at = Input->Releases;
    const bool ran = Shell(c) == 0, came = ran && Input->Reached(at, Repeat);
    hints->setMouseDoubleClickInterval(interval);
    ASSERT_TRUE(ran) << c;
    ASSERT_TRUE(came) << "the releases never came: " << c;
    Settle(3);
  }
  void Keys(const std::string& K)
  {
    const int at = Input->Releases;
    ASSERT_EQ(Shell("xdotool key --delay 30 " + K), 0);
    ASSERT_TRUE(Input->Reached(at, int(std::count(K.begin(), K.end(), ' ')) + 1)) << K;
    Settle(3);
  }
  void Type(const std::string& Utf8)
  {
    const int at = Input->Releases;
    ASSERT_EQ(Shell("xdotool type --delay 30 '" + Utf8 + "'"), 0);
    // One key a character (a character is a byte that does not continue another).
    const int chars = int(std::count_if(Utf8.begin(), Utf8.end(), [](char b) { return (b & 0xC0) != 0x80; }));
    ASSERT_TRUE(Input->Reached(at, chars)) << Utf8;
    Settle(3);
  }
  TRect Rect(int32_t h) { return View->GetObjRect(h); }
  int32_t Last() { return View->GetObjFromIndex(View->ObjectsCount() - 1); }
  std::unique_ptr<TCustomControl> Form;
  std::unique_ptr<TInputCount> Input;
  TX11VectView* View = nullptr;
};
} // namespace

TEST_F(VectMouseX11, InsertionsAtTwoZoomsAndScrolled)
{
  struct Case
  {
    double zoom;
    int vx, vy;
  } cases[] = {{100, 0, 0}, {250, 120, 90}};
  for (const Case& c : cases) {
    View->RemoveAllObjects();
    ViewAt(c.zoom, c.vx, c.vy);
    const int ox = c.vx * 100 / int(c.zoom), oy = c.vy * 100 / int(c.zoom);
    View->SetObjRect(-1, TRect{0, 0, 20, 20});
    View->SetMouseInteractVt(IEVMI(miPutBox));
    Drag(ox + 10, oy + 10, ox + 50, oy + 30);
    ASSERT_EQ(View->ObjectsCount(), 1) << c.zoom;
    EXPECT_EQ(Rect(Last()), (TRect{ox + 10, oy + 10, ox + 50, oy + 30})) << c.zoom;
    Drag(ox + 60, oy + 10, ox + 80, oy + 14, "ctrl");
    EXPECT_EQ(Rect(Last()), (TRect{ox + 60, oy + 10, ox + 80, oy + 30})) << "Ctrl squares, at " << c.zoom;
    // A click inserts the default size, centred with CenterNewObjects; nothing with miUnStampMode.
    View->SetObjRect(-1, TRect{0, 0, 20, 20});
    View->CenterNewObjects = true;
    Click(ox + 40, oy + 60);
    EXPECT_EQ(Rect(Last()), (TRect{ox + 30, oy + 50, ox + 50, oy + 70})) << c.zoom;
    View->CenterNewObjects = false;
    View->SetMouseInteractVt(IEVMI(miPutEllipse) | IEVMI(miUnStampMode));
    Click(ox + 20, oy + 70);
    EXPECT_EQ(View->ObjectsCount(), 3) << c.zoom;
    // Every kind by drag.
    const TIEMouseInteractVtItems modes[] = {miPutLine, miPutEllipse, miPutBitmap, miPutRuler,
                                             miPutLineLabel};
    for (TIEMouseInteractVtItems m : modes) {
      View->SetMouseInteractVt(IEVMI(m));
      Drag(ox + 10, oy + 40, ox + 30, oy + 50);
      EXPECT_EQ(Rect(Last()), (TRect{ox + 10, oy + 40, ox + 30, oy + 50})) << c.zoom << " mode " << int(m);
    }
    // Ctrl snaps a nearly level line level.
    View->SetMouseInteractVt(IEVMI(miPutLine));
    Drag(ox + 10, oy + 60, ox + 60, oy + 62, "ctrl");
    EXPECT_EQ(Rect(Last()), (TRect{ox + 10, oy + 60, ox + 60, oy + 60})) << c.zoom;
    // A polyline by clicks and a double click; an angle by three clicks.
    View->SetMouseInteractVt(IEVMI(miPutPolyLine));
    Click(ox + 5, oy + 5);
    Click(ox + 40, oy + 6);
    Click(ox + 40, oy + 40, 2);
    const int32_t poly = Last();
    EXPECT_EQ(View->GetObjKind(poly), iekPOLYLINE);
    EXPECT_EQ(View->GetObjPolylinePointsCount(poly), 3) << c.zoom;
    EXPECT_EQ(View->InsertingKind(), iekNONE);
    View->SetMouseInteractVt(IEVMI(miPutAngle));
    Click(ox + 10, oy + 60);
    Click(ox + 40, oy + 60);
    Click(ox + 40, oy + 80);
    EXPECT_EQ(View->GetObjKind(Last()), iekANGLE);
    EXPECT_TRUE(View->IsSelObject(Last()));
  }
}

TEST_F(VectMouseX11, SelectionGripsAndMoves)
{
  for (double zoom : {100.0, 250.0}) {
    View->RemoveAllObjects();
    ViewAt(zoom, 0, 0);
    const int32_t a = View->AddNewObject(), b = View->AddNewObject();
    View->SetObjKind(a, iekBOX);
    View->SetObjRect(a, TRect{10, 10, 50, 30});
    View->SetObjKind(b, iekBOX);
    View->SetObjRect(b, TRect{70, 10, 100, 40});
    View->SetMouseInteractVt(IEVMI(miObjectSelect));
    View->ObjAutoUndo = true;
    View->ObjUndoLimit = 20;
    Drag(5, 5, 55, 35);
    EXPECT_TRUE(View->IsSelObject(a) && !View->IsSelObject(b)) << zoom;
    Drag(65, 5, 105, 45, "shift");
    EXPECT_TRUE(View->IsSelObject(a) && View->IsSelObject(b)) << "Shift adds, at " << zoom;
    View->UnSelAllObjects();
    View->AddSelObject(a);
    const int steps = View->GetObjUndoCount();
    // Grip 4 with Alt keeps the 2:1 ratio.
    Drag(50, 10, 70, 10, "alt");
    EXPECT_EQ(Rect(a), (TRect{10, 0, 70, 30})) << zoom;
    EXPECT_EQ(View->GetObjUndoCount(), steps + 1) << "one drag, one undo step";
    View->ObjUndo();
    EXPECT_EQ(Rect(View->GetObjFromIndex(0)), (TRect{10, 10, 50, 30}));
    // Moving across the image's edge only when allowed.
    const int32_t box = View->GetObjFromIndex(0);
    View->AddSelObject(box);
    View->AllowOutOfBitmapMoving = false;
    Drag(30, 10, 2, 10);
    EXPECT_GE(Rect(box).Left, 0) << zoom;
    View->AllowOutOfBitmapMoving = true;
    View->ObjAutoUndo = false;
  }
}

TEST_F(VectMouseX11, PolylinePointsMoveAppearAndGo)
{
  ViewAt(250, 0, 0);
  const int32_t h = View->AddNewObject();
  View->SetObjKind(h, iekPOLYLINE);
  const TPoint pts[] = {{10, 10}, {60, 10}, {60, 60}};
  View->SetObjPolylinePoints(h, pts);
  View->AddSelObject(h);
  View->SetMouseInteractVt(IEVMI(miEditPolyline));
  Drag(60, 60, 80, 70);
  EXPECT_EQ(View->GetObjPolylinePoints(h, 2), (TPoint{80, 70}));
  Click(35, 10);
  ASSERT_EQ(View->GetObjPolylinePointsCount(h), 4);
  // Far enough in time from the last click not to make a double click of it.
  Shell("sleep 0.6");
  Click(35, 10, 1, "ctrl");
  EXPECT_EQ(View->GetObjPolylinePointsCount(h), 3);
}

TEST_F(VectMouseX11, TypingIntoTextAndMemo)
{
  // A layout with the umlauts on keys of their own, back to the server's own afterwards.
  const bool german = TestProgramOnPath("setxkbmap") && Shell("setxkbmap de") == 0;
  struct TBack
  {
    bool German;
    ~TBack()
    {
      if (German) Shell("setxkbmap us");
    }
  } back{german};
  const int32_t t = View->AddNewObject();
  View->SetObjKind(t, iekTEXT);
  View->SetObjRect(t, TRect{20, 20, 160, 44});
  View->SetObjText(t, "");
  View->SetMouseInteractVt(IEVMI(miObjectSelect));
  Click(60, 30, 2);
  ASSERT_EQ(View->GetObjTextEditMode(), t);
  Type(german ? "Gr\u00FC\u00DFe" : "Hello");
  Keys("Return");
  EXPECT_FALSE(View->IsEditMode());
  EXPECT_EQ(View->GetObjText(t), german ? "Gr\u00FC\u00DFe" : "Hello");
  // F2 opens the selected text again; Esc undoes what was typed.
  Click(60, 30);
  Keys("F2");
  ASSERT_EQ(View->GetObjTextEditMode(), t);
  Type("xyz");
  Keys("Escape");
  EXPECT_EQ(View->GetObjText(t), german ? "Gr\u00FC\u00DFe" : "Hello");
  // Auto-size follows the typing.
  View->SetObjTextAutoSize(t, true);
  Keys("F2");
  Type("!");
  const int before = Rect(t).Right;
  Type("!!!!");
  EXPECT_GT(Rect(t).Right, before);
  Keys("Return");
  // A memo.
  const int32_t m = View->AddNewObject();
  View->SetObjKind(m, iekMEMO);
  View->SetObjRect(m, TRect{20, 80, 200, 160});
  View->SetObjText(m, "");
  View->SetObjTextEditMode(m);
  Settle(10);
  Click(100, 120);
  ASSERT_EQ(View->GetObjTextEditMode(), m) << "a click inside the memo editor stays in it";
  Type(german ? "\u00C4rger" : "Anger");
  Keys("Return");
  Type("two");
  Keys("Escape");
  EXPECT_FALSE(View->IsEditMode());
  EXPECT_EQ(View->GetObjText(m), std::string(german ? "\u00C4rger" : "Anger") + "\ntwo");
}

// In-place text editing: entering and leaving the editors, Enter, Esc with the editor's one-level
// undo, F2, auto-size by the resolved font's widths, memos and their formats, objects that
// cannot be edited, and a view closed while editing.
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <string>

#include "platform/graphics/canvas.h"
#include "tests/vect_mouse/vect_mouse_fixture.h"

namespace {
struct InPlace : VectMouseFixture
{
  int32_t Text(const std::string& s, TRect r = TRect{20, 20, 120, 40})
  {
    const int32_t h = Add(iekTEXT, r);
    View->SetObjText(h, s);
    return h;
  }
  // Width of a string in the editor's font as the view's canvas measures it.
  int Width(const std::string& s)
  {
    TCanvas* c = View->GetCanvas();
    c->SetFont(View->TextEditor()->Font());
    return c->TextWidth(s);
  }
};
} // namespace

TEST_F(InPlace, EnterStoresTheTypedText)
{
  const int32_t h = Text("old");
  int activated = 0, deactivated = 0, changes = 0;
  View->OnActivateTextEdit = [&](TObject*) { activated++; };
  View->OnDeactivateTextEdit = [&](TObject*) { deactivated++; };
  View->OnVectorialChanged = [&](TObject*) { changes++; };
  View->SetObjTextEditMode(h);
  ASSERT_TRUE(View->IsEditMode());
  TIEEdit* e = View->TextEditor();
  EXPECT_TRUE(e->Visible());
  EXPECT_EQ(e->Text(), "old");
  EXPECT_EQ(e->Left(), 20);
  EXPECT_EQ(e->Width(), 100);
  EXPECT_TRUE(View->IsSelObject(h));
  e->SetText("new ÄΩ");
  uint16_t key = 13;
  View->TextEditKeyDown(e, key, 0);
  EXPECT_EQ(key, 0);
  EXPECT_FALSE(View->IsEditMode());
  EXPECT_FALSE(e->Visible());
  EXPECT_EQ(View->GetObjText(h), "new ÄΩ");
  EXPECT_EQ(activated, 1);
  EXPECT_EQ(deactivated, 1);
  EXPECT_EQ(changes, 1) << "one change for Enter";
}

TEST_F(InPlace, EscUndoesTheLastChange)
{
  const int32_t h = Text("keep");
  View->SetObjTextEditMode(h);
  TIEEdit* e = View->TextEditor();
  e->SetText("typed");
  uint16_t key = 27;
  View->TextEditKeyDown(e, key, 0);
  EXPECT_EQ(View->GetObjText(h), "keep");
  // The undo itself swaps back and forth.
  e->SetEditText("a");
  e->SetText("ab");
  e->Perform(WM_UNDO, 0, 0);
  EXPECT_EQ(e->Text(), "a");
  e->Perform(WM_UNDO, 0, 0);
  EXPECT_EQ(e->Text(), "ab");
}

TEST_F(InPlace, F2OpensOnlyAFirstSelectedTextAndEscInTheViewCloses)
{
  const int32_t box = Add(iekBOX, {150, 20, 200, 60});
  const int32_t t = Text("x");
  View->AddSelObject(box);
  View->AddSelObject(t);
  View->Key(113);
  EXPECT_FALSE(View->IsEditMode());
  View->UnSelAllObjects();
  View->AddSelObject(t);
  View->Key(113);
  EXPECT_EQ(View->GetObjTextEditMode(), t);
  View->TextEditor()->SetText("y");
  View->Key(27);
  EXPECT_FALSE(View->IsEditMode());
  EXPECT_EQ(View->GetObjText(t), "y");
  // An object that is not editable never opens an editor.
  View->SetObjTextEditable(t, false);
  View->SetObjTextEditMode(t);
  EXPECT_FALSE(View->IsEditMode());
  EXPECT_FALSE(View->TextEditor()->Visible());
}

TEST_F(InPlace, AutoSizeWidensByAnMAndTrimsOnLeaving)
{
  const int32_t h = Text("");
  View->SetObjTextAutoSize(h, true);
  View->SetObjTextEditMode(h);
  TIEEdit* e = View->TextEditor();
  e->SetText("abc");
  EXPECT_EQ(Rect(h).Right, 20 + Width("abc") + Width("M"));
  View->CancelInteracts();
  EXPECT_EQ(Rect(h).Right, 20 + Width("abc"));
  // At 200 % the object grows by half the client width.
  At(200);
  View->SetObjTextEditMode(h);
  e->SetText("abcd");
  EXPECT_EQ(Rect(h).Right, 20 + (Width("abcd") + Width("M")) / 2);
  View->CancelInteracts();
}

TEST_F(InPlace, DoubleClickOnATextOpensItsEditor)
{
  const int32_t h = Text("hello");
  View->SetMouseInteractVt(IEVMI(miObjectSelect));
  View->DoubleClick(50, 30);
  EXPECT_EQ(View->GetObjTextEditMode(), h);
  // A press elsewhere closes it.
  View->Click(250, 150);
  EXPECT_FALSE(View->IsEditMode());
}

TEST_F(InPlace, NewTextOpensTheEditorAtOnce)
{
  View->SetMouseInteractVt(IEVMI(miPutText));
  View->Drag(30, 30, 150, 60);
  ASSERT_EQ(View->ObjectsCount(), 1);
  EXPECT_EQ(View->GetObjTextEditMode(), View->GetObjFromIndex(0));
  View->EditNewText = false;
  View->Drag(30, 80, 150, 100);
  EXPECT_FALSE(View->IsEditMode());
}

TEST_F(InPlace, MemoEditedOnItsOwnFormatsAndAutoSized)
{
  const int32_t m = Add(iekMEMO, {20, 20, 120, 40});
  View->SetObjText(m, "one\ntwo");
  View->SetObjTextAutoSize(m, true);
  View->SetObjTextEditMode(m);
  TIETextControl* c = View->MemoEditor();
  ASSERT_TRUE(c->Visible());
  EXPECT_EQ(c->Text(), "one\ntwo");
  EXPECT_EQ(View->GetObjText(m), "one\ntwo") << "the object stays whole while edited";
  c->CaretPos = c->TextLen;
  c->TypeText("!");
  TIEMemoEditCharInfo* info = View->MemoEditingGetCharInfo();
  EXPECT_EQ(info->Font->Name(), View->GetObjFontName(m));
  delete info;
  uint16_t key = 27;
  View->MemoEditKeyDown(c, key, 0);
  EXPECT_FALSE(View->IsEditMode());
  EXPECT_EQ(View->GetObjText(m), "one\ntwo!");
  const TIEVObject* o = View->GetObj(m);
  ASSERT_TRUE(o->MemoCharIndexes.has_value());
  EXPECT_EQ(o->MemoCharIndexes->size(), 9u);
  EXPECT_EQ(Rect(m).Bottom, 20 + c->ClientHeight());
}

TEST_F(InPlace, ClosingTheViewWhileEditingFiresNothing)
{
  for (TIEVObjectKind k : {iekTEXT, iekMEMO}) {
    auto* v = new TTestVectView(nullptr);
    const int32_t h = v->AddNewObject();
    v->SetObjKind(h, k);
    v->SetObjRect(h, TRect{0, 0, 10, 10});
    v->SetObjTextAutoSize(h, true);
    int events = 0;
    v->OnDeactivateTextEdit = [&](TObject*) { events++; };
    v->OnVectorialChanged = [&](TObject*) { events++; };
    v->SetObjTextEditMode(h);
    ASSERT_TRUE(v->IsEditMode());
    delete v;
    EXPECT_EQ(events, 0);
  }
}

// The editor follows its object when the view zooms or scrolls, and a resize of the view ends
// the editing with the text stored.
TEST_F(InPlace, EditorFollowsTheViewAndAResizeClosesIt)
{
  const int32_t h = Text("moving", TRect{40, 30, 140, 50});
  View->SetObjTextEditMode(h);
  TIEEdit* e = View->TextEditor();
  EXPECT_EQ(e->Left(), 40);
  At(200, 30, 20);
  EXPECT_TRUE(View->IsEditMode());
  EXPECT_EQ(e->Left(), SX(40));
  EXPECT_EQ(e->Top(), SY(30));
  EXPECT_EQ(e->Width(), SX(140) - SX(40));
  e->SetText("typed");
  View->SetBounds(0, 0, 380, 280);
  EXPECT_FALSE(View->IsEditMode());
  EXPECT_EQ(View->GetObjText(h), "typed");
}

TEST_F(InPlace, MemoCaretFormat)
{
  const int32_t m = Add(iekMEMO, {20, 20, 200, 80});
  View->SetObjText(m, "abc");
  TIEMemoEditCharInfo* none = View->MemoEditingGetCharInfo();
  TFont plain;
  EXPECT_EQ(none->Font->Name(), plain.Name()) << "outside editing: a plain new font";
  View->MemoEditingSetCharInfo(none); // outside editing: nothing
  delete none;
  View->SetObjTextEditMode(m);
  TIETextControl* c = View->MemoEditor();
  TIEMemoEditCharInfo info;
  info.Font->SetName("DejaVu Serif");
  info.Font->SetHeight(-20);
  info.Font->SetStyle(fsBold);
  info.Font->SetColor(clRed);
  info.Align = iejCenter;
  c->CaretPos = 3;
  View->MemoEditingSetCharInfo(&info);
  c->TypeText("Z");
  TIEMemoEditCharInfo* got = View->MemoEditingGetCharInfo();
  EXPECT_EQ(got->Font->Name(), "DejaVu Serif");
  EXPECT_EQ(got->Font->Style(), fsBold);
  EXPECT_EQ(got->Font->Color(), clRed);
  EXPECT_EQ(got->Align, iejCenter);
  delete got;
  View->CancelInteracts();
  EXPECT_EQ(View->GetObjText(m), "abcZ");
}

// The editor shows the text in the face and size the object is drawn with, so the text keeps
// its width when the editor closes (the editor took the desktop's stand-in for the face named,
// the drawing its own fallback: the text shrank by a seventh while typed).
TEST_F(InPlace, TheEditorShowsTheTextAsItIsDrawn)
{
  At(200);
  const std::string text = "Hello world, gjpqy";
  const int32_t h = Text(text, TRect{10, 10, 150, 40});
  View->SetObjPenStyle(h, psClear);
  View->SetObjFontHeight(h, -12);
  // Columns holding dark ink, from the first to the last.
  auto span = [](const QImage& I, int x0, int y0, int x1, int y1) {
    int left = INT32_MAX, right = -1;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        if (qGray(I.pixel(x, y)) < 128) left = std::min(left, x), right = std::max(right, x);
    return right - left;
  };
  View->SetObjTextEditMode(h);
  ASSERT_TRUE(View->IsEditMode());
  const QImage edited = View->TextEditor()->Widget()->grab().toImage();
  const int typed = span(edited, 0, 0, edited.width(), edited.height());
  uint16_t key = 13;
  View->TextEditKeyDown(View->TextEditor(), key, 0);
  ASSERT_FALSE(View->IsEditMode());
  View->UnSelAllObjects(); // no grips
  View->Update();
  View->Paint();
  const QImage drawn = View->Widget()->grab().toImage();
  const int shown = span(drawn, SX(10), SY(10), SX(150), SY(40));
  ASSERT_GT(typed, 0);
  EXPECT_NEAR(typed, shown, 3);
}

// The editor is a window over the object: grips painted under it showed as broken halves along
// its edges. While an object is edited its grips are left out; they are back when it ends.
TEST_F(InPlace, NoGripHalvesAroundTheEditor)
{
  for (const TIEVObjectKind kind : {iekTEXT, iekMEMO}) {
    SCOPED_TRACE(int(kind));
    View->RemoveAllObjects();
    const int32_t h = Add(kind, TRect{40, 40, 160, 100});
    View->SetObjText(h, "");
    View->SetObjPenStyle(h, psClear);
    View->SetObjMemoBorderStyle(h, psClear);
    View->AddSelObject(h);
    // Dark pixels around the object's corners in what the view paints (its editor aside).
    auto aroundCorners = [&] {
      View->Update();
      View->Paint();
      int dark = 0;
      for (const TPoint c : {TPoint{SX(40), SY(40)}, TPoint{SX(161), SY(40)}, TPoint{SX(40), SY(101)},
                             TPoint{SX(161), SY(101)}})
        for (int y = c.Y - 4; y <= c.Y + 4; y++)
          for (int x = c.X - 4; x <= c.X + 4; x++)
            dark += qGray(QRgb(View->BackBuffer()->GetPixel(x, y))) < 128;
      return dark;
    };
    EXPECT_GT(aroundCorners(), 0) << "selected: grips";
    View->SetObjTextEditMode(h);
    ASSERT_TRUE(View->IsEditMode());
    EXPECT_EQ(aroundCorners(), 0) << "edited: no grips";
    View->CancelInteracts();
    EXPECT_GT(aroundCorners(), 0) << "done: grips again";
  }
}

// With automatic undo an in-place edit is one step, however the editor was opened: undo brings
// the former text back (not the state before the object was made); an edit that changes
// nothing leaves the list as it was.
TEST_F(InPlace, AnEditIsOneUndoStep)
{
  enum TOpen
  {
    byCall,
    byDoubleClick,
    byF2
  };
  for (const TOpen open : {byCall, byDoubleClick, byF2}) {
    for (const TIEVObjectKind kind : {iekTEXT, iekMEMO}) {
      SCOPED_TRACE(std::to_string(open) + " " + std::to_string(kind));
      View->RemoveAllObjects();
      View->ObjAutoUndo = true;
      View->ObjUndoLimit = 4;
      View->SetMouseInteractVt(IEVMI(miObjectSelect));
      const int32_t h = Add(kind, {20, 20, 120, 40});
      View->SetObjText(h, "old");
      View->ObjClearAllUndo();
      auto openIt = [&] {
        if (open == byCall) {
          View->SetObjTextEditMode(h);
        } else if (open == byDoubleClick) {
          View->DoubleClick(50, 30);
        } else {
          View->UnSelAllObjects();
          View->AddSelObject(h);
          View->Key(113);
        }
        ASSERT_EQ(View->GetObjTextEditMode(), h);
      };
      openIt();
      View->CancelInteracts();
      EXPECT_EQ(View->GetObjUndoCount(), 0) << "nothing changed";
      openIt();
      if (kind == iekTEXT) {
        View->TextEditor()->SetText("new");
      } else {
        TIETextControl* c = View->MemoEditor();
        c->CaretPos = c->TextLen;
        c->TypeText(" new");
      }
      // A change of zoom places the editor anew: still one edit.
      At(150);
      At(100);
      View->CancelInteracts();
      EXPECT_NE(View->GetObjText(h), "old");
      EXPECT_EQ(View->GetObjUndoCount(), 1);
      View->ObjUndo();
      ASSERT_EQ(View->ObjectsCount(), 1);
      EXPECT_EQ(View->GetObjText(View->GetObjFromIndex(0)), "old");
    }
  }
}

// Esc on a text or memo object just inserted, with nothing typed (or the typing undone), takes
// the insertion back: no empty object stays, and the undo list is as before the insertion.
TEST_F(InPlace, EscOnANewTextTakesTheInsertionBack)
{
  const struct
  {
    TIEMouseInteractVtItems Put;
    TIEVObjectKind Kind;
    bool Typed, InTheView;
  } rows[] = {{miPutText, iekTEXT, false, false},
              {miPutText, iekTEXT, true, false},
              {miPutText, iekTEXT, false, true},
              {miPutMemo, iekMEMO, false, false},
              {miPutMemo, iekMEMO, false, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.Kind) + (r.Typed ? " typed" : "") + (r.InTheView ? " in the view" : ""));
    View->ObjAutoUndo = false;
    View->RemoveAllObjects();
    View->ObjAutoUndo = true;
    View->ObjUndoLimit = 1;
    View->ObjClearAllUndo();
    const int32_t box = Add(iekBOX, {200, 20, 240, 60});
    View->ObjSaveUndo();
    View->SetObjRect(box, {200, 100, 240, 140}); // after the step: undo shows which step is left
    View->SetMouseInteractVt(IEVMI(r.Put));
    View->Drag(30, 30, 150, 60);
    ASSERT_EQ(View->ObjectsCount(), 2);
    ASSERT_TRUE(View->IsEditMode());
    uint16_t key = 27;
    if (r.Typed) View->TextEditor()->SetText("abc");
    if (r.InTheView)
      View->Key(key);
    else if (r.Kind == iekTEXT)
      View->TextEditKeyDown(View->TextEditor(), key, 0);
    else
      View->MemoEditKeyDown(View->MemoEditor(), key, 0);
    EXPECT_FALSE(View->IsEditMode());
    ASSERT_EQ(View->ObjectsCount(), 1);
    EXPECT_EQ(View->GetObjKind(View->GetObjFromIndex(0)), iekBOX);
    ASSERT_EQ(View->GetObjUndoCount(), 1);
    View->ObjUndo();
    EXPECT_EQ(Rect(View->GetObjFromIndex(0)).Top, 20);
  }
  // Typed and closed, the new object stays, and one undo takes the insertion back whole.
  View->SetMouseInteractVt(IEVMI(miPutText));
  View->Drag(30, 30, 150, 60);
  View->TextEditor()->SetText("abc");
  uint16_t enter = 13;
  View->TextEditKeyDown(View->TextEditor(), enter, 0);
  ASSERT_EQ(View->ObjectsCount(), 2);
  View->ObjUndo();
  EXPECT_EQ(View->ObjectsCount(), 1);
}

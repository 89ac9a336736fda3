// The windowed editor offscreen: keys and mouse through its widget, the caret, the dialogs
// behind their hooks and the clipboard with its two formats.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>

#include "imaging/vect/ietextcontrol.h"
#include "platform/ui/application.h"
#include "platform/ui/caret.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"

namespace {
// Stands a text control on a small form with fixed-width metrics, so that the tests below can work
// out pixel positions by hand. Key, Type and Mouse send Qt events straight to the control's widget
// and then pump the application, and the tests read the outcome from the control's public state:
// text, selection, caret and the format of single characters. A format is looked up in two steps,
// CharIndexes giving for a text position the entry of CharInfos that holds it.
struct Shown
{
  TForm Form{nullptr};
  // Created with Form as its owner and not deleted here.
  TIETextControl* C;
  TIEFixedTextMetrics Fixed;
  // The metrics are in place before Init and before the first show, so the expected coordinates
  // rest on Fixed and not on the fonts of the machine.
  Shown()
  {
    Form.SetBounds(0, 0, 320, 240);
    C = new TIETextControl(&Form);
    C->SetParent(&Form);
    C->SetBounds(10, 10, 202, 100);
    C->Metrics = &Fixed;
    C->FillBrush.SetColor(clWhite);
    C->Init();
    Form.Show();
    C->SetFocus();
    Pump();
  }
  // One pass may post further messages, so several passes run before a test looks at the control.
  static void Pump()
  {
    for (int i = 0; i < 5; ++i)
      Application->ProcessMessages();
  }
  void Key(int QtKey, Qt::KeyboardModifiers Mods = Qt::NoModifier, const QString& Text = {})
  {
    QKeyEvent press(QEvent::KeyPress, QtKey, Mods, Text);
    QApplication::sendEvent(C->Widget(), &press);
    QKeyEvent release(QEvent::KeyRelease, QtKey, Mods, Text);
    QApplication::sendEvent(C->Widget(), &release);
    Pump();
  }
  // Key code 0 leaves the text of the event as its sole content. The loop goes by UTF-16 units,
  // one key press each, which fits the characters used here.
  void Type(const QString& S)
  {
    for (QChar ch : S)
      Key(0, Qt::NoModifier, QString(ch));
  }
  void Mouse(QEvent::Type Type, QPoint P, Qt::KeyboardModifiers Mods = Qt::NoModifier)
  {
    // Follows Qt's convention: a move names no button as its cause but reports the left one as
    // held, which makes it a drag, and a release names the left button while none is held any
    // more.
    const Qt::MouseButtons held = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(Type, QPointF(P), QPointF(P), Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  held, Mods);
    QApplication::sendEvent(C->Widget(), &e);
    Pump();
  }
};

// The hooks are globals and the lambdas put there capture locals of a test. Clearing them in a
// destructor also covers a test that an ASSERT leaves early, so no later test calls into a dead
// frame.
struct Hooks
{
  ~Hooks()
  {
    FontDialogHook = nullptr;
    ColorDialogHook = nullptr;
  }
};
} // namespace

TEST(TextControl, MakesNoWidgetForAWindowlessLayout)
{
  const auto before = QApplication::allWidgets().size();
  {
    TIETextLayout painter;
    painter.SetText("memo text");
    TBitmap b;
    b.SetSize(100, 50);
    painter.PaintTo(b.Canvas(), 0, 0, 100, 50);
    // Counted while the layout still lives, since a widget it had made and later destroyed would
    // otherwise go unnoticed.
    EXPECT_EQ(QApplication::allWidgets().size(), before);
  }
}

TEST(TextControl, TypesAndRunsKeyCommandsThroughItsWidget)
{
  Shown s;
  std::vector<uint16_t> downs;
  s.C->OnKeyDown = [&](TObject*, uint16_t& k, TShiftState) { downs.push_back(k); };
  s.Type(QString::fromUtf8("ab\u00E9\u20AC"));
  s.Key(Qt::Key_X, Qt::NoModifier, QString::fromUtf8("\u6F22")); // refused: not in the code page
  EXPECT_EQ(s.C->Text(), "ab\u00E9\u20AC");
  // The length counts characters: 4 here, though the same text takes 7 bytes in UTF-8.
  EXPECT_EQ(s.C->TextLen, 4);
  // Selects from the caret at 4 back to 0, so the two commands that follow format all four
  // characters; position 2 is checked as one of them.
  s.Key(Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_EQ(s.C->SelStart, 0);
  EXPECT_EQ(s.C->SelStop, 4);
  s.Key(Qt::Key_B, Qt::ControlModifier);
  s.Key(Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(s.C->CharInfos[size_t(s.C->CharIndexes[2])].FontStyle, fsBold);
  EXPECT_EQ(s.C->CharInfos[size_t(s.C->CharIndexes[2])].CharAlign, iejRight);
  s.Key(Qt::Key_Escape);
  ASSERT_FALSE(downs.empty());
  EXPECT_EQ(downs.back(), 0x1B);
  // Tab is kept by the control (no focus move) and types nothing.
  s.Key(Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_TRUE(s.C->Focused());
  EXPECT_EQ(s.C->TextLen, 4);
  // Overwrite mode through Insert (End first: Home at the caret's place keeps the selection).
  s.Key(Qt::Key_End);
  s.Key(Qt::Key_Home);
  s.Key(Qt::Key_Insert);
  s.Type("z");
  // The z replaced the a and the length stayed 4; inserting would have given five characters.
  EXPECT_EQ(s.C->Text(), "zb\u00E9\u20AC");
}

TEST(TextControl, FontAndColourDialogsAnswerThroughTheirHooks)
{
  Hooks h;
  Shown s;
  s.Type("ab");
  int asked = 0;
  FontDialogHook = [&](TFontDialog* d) {
    ++asked;
    EXPECT_EQ(d->Font()->Height(), s.C->CurCharInfo.FontHeight);
    d->Font()->SetName("DejaVu Serif");
    d->Font()->SetHeight(-30);
    return true;
  };
  ColorDialogHook = [&](TColorDialog* d) {
    ++asked;
    d->SetColor(clRed);
    return true;
  };
  // From the caret at 2 this selects position 1 alone, so the b takes the dialogs' answers and the
  // a must keep its own height.
  s.Key(Qt::Key_Left, Qt::ShiftModifier);
  s.Key(Qt::Key_F, Qt::ControlModifier);
  s.Key(Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(asked, 2);
  const TIECharInfo& r = s.C->CharInfos[size_t(s.C->CharIndexes[1])];
  EXPECT_EQ(r.FontNameBytes(), "DejaVu Serif");
  EXPECT_EQ(r.FontHeight, -30);
  EXPECT_EQ(r.BackColor, clRed);
  EXPECT_NE(s.C->CharInfos[size_t(s.C->CharIndexes[0])].FontHeight, -30);
  // A locked font refuses both dialogs.
  s.C->SetFontLocked(true);
  s.Key(Qt::Key_F, Qt::ControlModifier);
  s.Key(Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(asked, 2);
}

TEST(TextControl, MouseClickDragAndDoubleClickSelect)
{
  Shown s;
  s.C->SetText("one two three");
  s.C->Update();
  Shown::Pump();
  int moved = 0;
  s.C->OnCursorMoved = [&](TObject*) { ++moved; };
  // Glyphs are 10 wide from x 1: a press at 45 lands before 'two'... the 't' at index 4.
  s.Mouse(QEvent::MouseButtonPress, {45, 5});
  s.Mouse(QEvent::MouseButtonRelease, {45, 5});
  EXPECT_EQ(s.C->CaretPos, 4);
  EXPECT_GT(moved, 0);
  // With (x - 1) / 10 as the character index, 5 gives 0 and 35 gives 3, hence a selection from 0
  // to 3.
  s.Mouse(QEvent::MouseButtonPress, {5, 5});
  s.Mouse(QEvent::MouseMove, {35, 5});
  s.Mouse(QEvent::MouseButtonRelease, {35, 5});
  EXPECT_EQ(s.C->SelStart, 0);
  EXPECT_EQ(s.C->SelStop, 3);
  // The full sequence Qt delivers for a double click. 55 falls on index 5, inside 'two', and the
  // selection grows to the whole word, 4 to 7.
  s.Mouse(QEvent::MouseButtonPress, {55, 5});
  s.Mouse(QEvent::MouseButtonRelease, {55, 5});
  s.Mouse(QEvent::MouseButtonDblClick, {55, 5});
  s.Mouse(QEvent::MouseButtonRelease, {55, 5});
  EXPECT_EQ(s.C->SelStart, 4);
  EXPECT_EQ(s.C->SelStop, 7);
  // Shift+click extends from the previous press.
  s.Mouse(QEvent::MouseButtonPress, {5, 5});
  s.Mouse(QEvent::MouseButtonRelease, {5, 5});
  s.Mouse(QEvent::MouseButtonPress, {75, 5}, Qt::ShiftModifier);
  s.Mouse(QEvent::MouseButtonRelease, {75, 5}, Qt::ShiftModifier);
  EXPECT_EQ(s.C->SelStart, 0);
  EXPECT_EQ(s.C->SelStop, 7);
}

TEST(TextControl, CaretOnlyWhileFocused)
{
  Shown s;
  s.Type("abc");
  s.C->Repaint();
  TSystemCaretState c = SystemCaretState();
  EXPECT_EQ(c.Owner, s.C->Handle());
  EXPECT_TRUE(c.Visible);
  // Three characters of 10 after the starting x of 1: 1 + 3 * 10 = 31. The input method is told
  // the same place below.
  EXPECT_EQ(c.Bounds.Left, 31);
  EXPECT_EQ(c.Bounds.Height(), 10);
  QVariant r = s.C->Widget()->inputMethodQuery(Qt::ImCursorRectangle);
  EXPECT_EQ(r.toRect().x(), 31);
  // The message goes to the control directly, which tests its own handling apart from a real
  // change of focus; that follows with Form.SetFocus.
  s.C->Perform(WM_KILLFOCUS, 0, 0);
  EXPECT_EQ(SystemCaretState().Owner, HWND(0));
  // Painting without the focus makes no caret.
  s.Form.SetFocus();
  Shown::Pump();
  s.C->Update();
  s.C->Repaint();
  EXPECT_FALSE(s.C->Focused());
  EXPECT_EQ(SystemCaretState().Owner, HWND(0));
}

TEST(TextControl, ClipboardCopyCutAndPaste)
{
  Shown s;
  s.C->SetText("a\nb");
  s.C->SelStart = 0, s.C->SelStop = 3;
  TIECharInfo bold = s.C->CharInfos[0];
  s.C->SwitchFontStyle(fsBold);
  s.C->Perform(WM_COPY, 0, 0);
  ASSERT_TRUE(OpenClipboard(0));
  ASSERT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  const std::vector<uint8_t> text = GetClipboardData(CF_TEXT);
  // The length of 4 takes in the closing null, which is part of the clipboard data.
  EXPECT_EQ(std::string(text.begin(), text.end()), std::string("a\nb", 4));
  const std::vector<uint8_t> block = GetClipboardData(IETextMemoClipboardFormat());
  // Three characters and their null, then one format record of 280 bytes for each character: 3 *
  // 280 = 840.
  ASSERT_EQ(block.size(), 3u + 1 + 840);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 4), std::string("a\nb", 4));
  CloseClipboard();

  // Pasting the block gives the formats back.
  s.C->SetText("");
  s.C->Perform(WM_PASTE, 0, 0);
  EXPECT_EQ(s.C->TextBuf, "a\nb");
  EXPECT_EQ(s.C->CharInfos[size_t(s.C->CharIndexes[2])].FontStyle, fsBold);

  // Plain text with CR LF pastes without the CRs, in the current format.
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  SetClipboardData(CF_TEXT, {'x', '\r', '\n', 'y', 0});
  CloseClipboard();
  s.C->SetText("");
  s.C->Perform(WM_PASTE, 0, 0);
  EXPECT_EQ(s.C->TextBuf, "x\ny");

  // A private block shorter than its text says is refused: nothing is inserted.
  std::vector<uint8_t> shortBlock = {'p', 'q', 0};
  // Two characters would need 2 * 280 bytes after the null, and one record is there. Plain text is
  // offered beside it, so an unchanged "keep" also shows that the paste neither falls back to that
  // text nor deletes the selection first.
  shortBlock.resize(3 + 280);
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  SetClipboardData(IETextMemoClipboardFormat(), shortBlock);
  SetClipboardData(CF_TEXT, {'p', 'q', 0});
  CloseClipboard();
  s.C->SetText("keep");
  s.C->SelStart = 0, s.C->SelStop = 4;
  s.C->Perform(WM_PASTE, 0, 0);
  EXPECT_EQ(s.C->TextBuf, "keep");

  // A clipboard held open by someone else: cut keeps the text.
  ASSERT_TRUE(OpenClipboard(0));
  s.C->SelStart = 0, s.C->SelStop = 4;
  s.C->Perform(WM_CUT, 0, 0);
  EXPECT_EQ(s.C->TextBuf, "keep");
  CloseClipboard();
  // With the clipboard closed again the same command works: positions 1 and 2 go, leaving "kp".
  s.C->SelStart = 1, s.C->SelStop = 3;
  s.C->Perform(WM_CUT, 0, 0);
  EXPECT_EQ(s.C->TextBuf, "kp");
  (void)bold;
}

TEST(TextControl, TabAndNavigationKeysAreClaimed)
{
  TIETextControl c(nullptr);
  TIEEdit e(nullptr);
  for (TWinControl* w : {static_cast<TWinControl*>(&c), static_cast<TWinControl*>(&e)}) {
    // Windows key codes and the expected answer: Tab, Page Up and Down are claimed with 1, while
    // Enter and Escape give 0 and stay available to the form.
    struct Case
    {
      int Key;
      intptr_t Want;
    } cases[] = {{9, 1}, {33, 1}, {40, 1}, {13, 0}, {27, 0}};
    for (const Case& k : cases)
      EXPECT_EQ(w->Perform(CM_WANTSPECIALKEY, k.Key, 0), k.Want) << k.Key;
  }
  EXPECT_EQ(c.Perform(CN_CHAR, 'q', 0), 1);
  EXPECT_EQ(c.TextBuf, "q");
  EXPECT_EQ(c.Widget()->cursor().shape(), Qt::IBeamCursor);
  // A Tab typed into the single-line editor stays in it and types nothing.
  auto* line = e.Widget()->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(line, nullptr);
  e.SetText("ab");
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_TRUE(QApplication::sendEvent(line, &tab));
  EXPECT_EQ(e.Text(), "ab");
}

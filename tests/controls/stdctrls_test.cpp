/*
 * Exercises the standard controls from two sides: setters and Click stand for program code, while
 * mouse and key events sent to a widget stand for the user. The tests ask whether the control and
 * its Qt widget agree on the state, how often an event runs, and where a handler's exception ends
 * up. They build their controls on windows of their own, but the exception handler of Application
 * is shared by the whole program, so ExceptionCatcher sets it and clears it again.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/extctrls2.h"
#include "platform/ui/stdctrls.h"

namespace {
// A modal window that records the result its buttons hand it.
struct ModalHost : TCustomControl, TModalResultTarget
{
  ModalHost() : TCustomControl(nullptr) {}
  void SetModalResult(TModalResult Value) override { Result = Value; }
  // Starts as mrNone, so a result that was handed over can be told from none at all.
  TModalResult Result = mrNone;
};

// Exceptions of handlers run by a user's change go to the application object.
struct ExceptionCatcher
{
  ExceptionCatcher()
  {
    Application->OnException = [this](TObject*, const std::exception& e) { Messages.push_back(e.what()); };
  }
  // The handler holds a pointer to this object, so it has to be taken off before the object goes.
  ~ExceptionCatcher() { Application->OnException = nullptr; }
  std::vector<std::string> Messages;
};
} // namespace

TEST(StdCtrls, ButtonShowsItsCaptionAndClicksFromCodeAndFromTheUser)
{
  TestHost h;
  auto* b = new TButton(&h.Host);
  b->SetParent(&h.Host);
  b->SetBounds(10, 10, 80, 25);
  b->SetCaption("Sélect");
  EXPECT_EQ(b->Caption(), "Sélect");
  QPushButton* q = Inner<QPushButton>(b);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->text(), QString::fromUtf8("Sélect"));
  // The geometry is relative to the control's own window, so it starts at 0, 0 and not at the 10,
  // 10 that places the control on the host.
  EXPECT_EQ(q->geometry(), QRect(0, 0, 80, 25));
  // The button covers its window, so a user's click lands on it.
  EXPECT_EQ(b->Widget()->childAt(40, 12), q);

  int clicks = 0;
  b->OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, b);
    ++clicks;
  };
  b->Click();
  UserClick(q);
  EXPECT_EQ(clicks, 2);

  b->SetEnabled(false);
  // Disabling the control has to reach the Qt button inside, which then ignores the mouse, so the
  // count stays at 2.
  UserClick(q);
  EXPECT_EQ(clicks, 2);
  b->SetDefault(true);
  EXPECT_TRUE(q->isDefault());
}

TEST(StdCtrls, ButtonHandsItsModalResultToTheEnclosingWindowAtAnyDepth)
{
  ModalHost host;
  host.SetBounds(0, 0, 200, 200);
  host.Widget()->show();
  auto* panel = new TPanel(&host);
  panel->SetParent(&host);
  panel->SetBounds(10, 10, 150, 150);
  auto* ok = new TButton(&host);
  // The button sits in a panel and not directly on the host, so its result has to pass the panel
  // to reach the window that takes it.
  ok->SetParent(panel);
  ok->SetBounds(10, 10, 80, 25);
  ok->SetModalResult(mrOk);
  TModalResult seenInClick = mrNone;
  // The handler reads the host's result while the click is still running, which is what makes the
  // order visible.
  ok->OnClick = [&](TObject*) { seenInClick = host.Result; };
  UserClick(Inner<QPushButton>(ok));
  EXPECT_EQ(host.Result, mrOk);
  EXPECT_EQ(seenInClick, mrOk) << "the result is handed over before OnClick";

  host.Result = mrNone;
  // This button is given no modal result, so its click must leave the host's mrNone alone.
  auto* plain = new TButton(&host);
  plain->SetParent(panel);
  plain->Click();
  EXPECT_EQ(host.Result, mrNone);

  // Outside any such window a result goes nowhere.
  TestHost other;
  auto* lone = new TButton(&other.Host);
  lone->SetParent(&other.Host);
  lone->SetModalResult(mrOk);
  // The host here is no TModalResultTarget, so the click has nobody to hand mrOk to. The test
  // passes if the call simply returns.
  lone->Click();
}

TEST(StdCtrls, CheckBoxRunsOnClickOnEveryChangeOfItsState)
{
  TestHost h;
  auto* c = new TCheckBox(&h.Host);
  c->SetParent(&h.Host);
  c->SetBounds(0, 0, 120, 20);
  c->SetCaption("Play Sound");
  QCheckBox* q = Inner<QCheckBox>(c);
  EXPECT_EQ(q->text(), "Play Sound");
  std::vector<bool> seen;
  // The state is read inside the handler, so the list also shows that the new state is in place
  // before the event runs.
  c->OnClick = [&](TObject*) { seen.push_back(c->Checked()); };

  c->SetChecked(true);
  c->SetChecked(true); // no change, no event
  EXPECT_TRUE(q->isChecked());
  UserClick(q);
  EXPECT_FALSE(c->Checked());
  UserClick(q);
  // The second user click has checked the box again, so this is a real change and gives the fourth
  // entry.
  c->SetChecked(false);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

TEST(StdCtrls, HandlerExceptionsReachTheCallerFromCodeAndTheApplicationFromTheUser)
{
  TestHost h;
  ExceptionCatcher caught;
  auto* c = new TCheckBox(&h.Host);
  c->SetParent(&h.Host);
  c->SetBounds(0, 0, 100, 20);
  c->OnClick = [](TObject*) { throw EInvalidOperation("refused"); };
  // From code the exception passes out of SetChecked, with the new state already stored: the box
  // is checked although the call threw.
  EXPECT_THROW(c->SetChecked(true), EInvalidOperation);
  EXPECT_TRUE(c->Checked());
  // Qt does not support exceptions thrown through its event delivery, so one raised by a user's
  // click has to be caught on the way and given to Application->OnException instead.
  UserClick(Inner<QCheckBox>(c));
  EXPECT_EQ(caught.Messages, std::vector<std::string>{"refused"});
}

TEST(StdCtrls, RadioButtonsOfOneParentExcludeEachOther)
{
  TestHost h;
  // The host owns all the buttons made here and only the parent differs, so the test shows that
  // grouping goes by parent and not by owner.
  auto make = [&](TWinControl* parent, const char* name) {
    auto* r = new TRadioButton(&h.Host);
    r->SetParent(parent);
    r->SetBounds(0, 0, 60, 20);
    r->SetName(name);
    return r;
  };
  TRadioButton* in = make(&h.Host, "In");
  TRadioButton* at = make(&h.Host, "At");
  auto* box = new TGroupBox(&h.Host);
  box->SetParent(&h.Host);
  TRadioButton* elsewhere = make(box, "Elsewhere");
  // Checked before the handlers are set, so it leaves no entry in clicks.
  elsewhere->SetChecked(true);

  std::vector<std::string> clicks;
  for (TRadioButton* r : {in, at, elsewhere})
    r->OnClick = [&clicks](TObject* s) { clicks.push_back(static_cast<TComponent*>(s)->Name()); };

  // Only the button that becomes checked runs OnClick; the one it displaces is unchecked silently.
  // Checking In, then At, then In again therefore gives three entries and not five.
  in->SetChecked(true);
  at->SetChecked(true);
  EXPECT_FALSE(in->Checked());
  EXPECT_TRUE(at->Checked());
  UserClick(Inner<QRadioButton>(in));
  EXPECT_TRUE(in->Checked());
  EXPECT_FALSE(at->Checked());
  // A click on the checked one keeps it checked and changes nothing.
  UserClick(Inner<QRadioButton>(in));
  EXPECT_TRUE(in->Checked());
  EXPECT_EQ(clicks, (std::vector<std::string>{"In", "At", "In"}));
  EXPECT_TRUE(elsewhere->Checked()) << "another parent is another group";

  // Unchecking leaves the group without a choice and runs nothing.
  in->SetChecked(false);
  EXPECT_FALSE(in->Checked());
  EXPECT_FALSE(at->Checked());
  EXPECT_EQ(clicks.size(), 3u);
}

TEST(StdCtrls, LabelShowsItsTextAndColourAndLeavesTheMouseToTheControl)
{
  TestHost h;
  auto* l = new TLabel(&h.Host);
  l->SetParent(&h.Host);
  l->SetBounds(5, 5, 150, 20);
  l->SetCaption("<b>Sound File:</b>");
  QLabel* q = Inner<QLabel>(l);
  EXPECT_EQ(q->text(), "<b>Sound File:</b>");
  // With QLabel's automatic format the tags would turn the text bold; as plain text they are shown
  // as written.
  EXPECT_EQ(q->textFormat(), Qt::PlainText);

  // Colours keep red in the lowest byte, so 0x0000FF must come out as QColor(255, 0, 0) and
  // 0xFF0000 as pure blue.
  l->Font()->SetColor(0x0000FF);
  EXPECT_EQ(q->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  l->Font()->SetColor(0xFF0000);
  EXPECT_EQ(q->palette().color(QPalette::WindowText), QColor(0, 0, 255));

  // Null means that the point belongs to the control's own window and not to the QLabel on it, so
  // the mouse events arrive at the control.
  EXPECT_EQ(l->Widget()->childAt(10, 10), nullptr);
  int moves = 0, clicks = 0;
  l->OnMouseMove = [&](TObject*, TShiftState, int X, int Y) {
    ++moves;
    EXPECT_EQ(X, 7);
    EXPECT_EQ(Y, 9);
  };
  l->OnClick = [&](TObject*) { ++clicks; };
  UserMouseMove(l->Widget(), 7, 9);
  UserClick(l->Widget());
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(clicks, 1);
}

TEST(StdCtrls, EditKeepsItsTextWithinMaxLength)
{
  TestHost h;
  auto* e = new TEdit(&h.Host);
  e->SetParent(&h.Host);
  e->SetBounds(0, 0, 100, 22);
  QLineEdit* q = Inner<QLineEdit>(e);
  // The control takes and gives UTF-8 while Qt holds a QString, so the Cyrillic part has to
  // survive both conversions.
  e->SetText("/home/ана/alarm/clock1.mp3");
  EXPECT_EQ(e->Text(), "/home/ана/alarm/clock1.mp3");
  EXPECT_EQ(q->text(), QString::fromUtf8("/home/ана/alarm/clock1.mp3"));

  e->SetMaxLength(3);
  // The limit also cuts text set from code: three characters of "2550" leave "255".
  e->SetText("2550");
  EXPECT_EQ(e->Text(), "255");
  e->SetMaxLength(0);
  // QLineEdit has a limit of 32767 characters by default, so 40000 shows that a maximum of 0 lifts
  // that one too.
  e->SetText(std::string(40000, 'x'));
  EXPECT_EQ(e->Text().size(), 40000u) << "no limit";

  e->SetText("");
  UserKey(q, Qt::Key_4, "4");
  UserKey(q, Qt::Key_2, "2");
  EXPECT_EQ(e->Text(), "42");

  e->SetEnabled(false);
  EXPECT_FALSE(q->isEnabled());
}

// Typed characters reach the control's KeyPress first: one it sets to 0 is not typed, and a
// Tab the control claims stays in it (unclaimed, the edit leaves it to the focus chain).
TEST(StdCtrls, EditKeyPressFiltersTypedCharactersAndClaimedTabs)
{
  TestHost h;
  // Records the characters offered to KeyPress and turns down two of them, while Claim decides
  // whether Tab is offered at all.
  struct TClaimingEdit : TEdit
  {
    using TEdit::TEdit;
    bool Claim = false;
    std::string Seen;
    void WndProc(TMessage& M) override
    {
      // The message asks whether the control wants a special key, here Tab (9), and a result of 1
      // claims it. While Claim is false the question goes on to TEdit like other messages.
      if (M.Msg == CM_WANTSPECIALKEY && M.WParam == 9 && Claim) {
        M.Result = 1;
        return;
      }
      TEdit::WndProc(M);
    }

  protected:
    void KeyPress(char& Key) override
    {
      // Recorded before the filter, so Seen holds the x that never gets into the text.
      Seen += Key;
      if (Key == 'x' || Key == 9) Key = 0;
    }
  };
  auto* e = new TClaimingEdit(&h.Host);
  e->SetParent(&h.Host);
  e->SetBounds(0, 0, 100, 22);
  QLineEdit* q = Inner<QLineEdit>(e);
  UserKey(q, Qt::Key_A, "a");
  UserKey(q, Qt::Key_X, "x");
  UserKey(q, Qt::Key_B, "b");
  EXPECT_EQ(e->Text(), "ab");
  EXPECT_EQ(e->Seen, "axb");

  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
  QApplication::sendEvent(q, &tab);
  EXPECT_EQ(e->Seen, "axb") << "an unclaimed Tab is not offered";
  e->Claim = true;
  // sendEvent tells whether the widget took the event, which UserKey does not pass on, so the key
  // is sent by hand.
  QKeyEvent tab2(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_TRUE(QApplication::sendEvent(q, &tab2)) << "a claimed Tab is taken by the edit";
  EXPECT_EQ(e->Seen, "axb\t");
  EXPECT_EQ(e->Text(), "ab");
}

TEST(StdCtrls, MaskEditTextKeepsTheMasksShape)
{
  // A mask has three parts split by semicolons: the shape, 1 or 0 for keeping the literals in the
  // text, and the character for blanks. With 0, "12:34" reads back as "1234"; with '_' as the
  // blank, "1" gives "1_:__". Characters that do not fit their place are left out, so "ab:cd"
  // keeps only the colon, and a backslash makes the next character a literal.
  struct Case
  {
    const char* Mask;
    const char* Set;
    const char* Expect;
  } cases[] = {
      {"!90:00;1; ", "12:00", "12:00"}, {"!90:00;1; ", "", "  :  "},     {"!90:00;1; ", " 7:30", " 7:30"},
      {"!90:00;1; ", "ab:cd", "  :  "}, {"!90:00;0; ", "12:34", "1234"}, {"00:00;1;_", "1", "1_:__"},
      {"00-AA;1;_", "12-x9", "12-x9"},  {"\\D00;1;_", "D42", "D42"},
  };
  TestHost h;
  for (const Case& c : cases) {
    auto* m = new TMaskEdit(&h.Host);
    m->SetParent(&h.Host);
    m->SetEditMask(c.Mask);
    // The mask reads back as it was given, not in the form Qt uses for its own input masks.
    EXPECT_EQ(m->EditMask(), c.Mask);
    m->SetText(c.Set);
    EXPECT_EQ(m->Text(), c.Expect) << c.Mask << " <- \"" << c.Set << "\"";
    delete m;
  }

  // A user types over the mask; the literal is stepped over.
  auto* m = new TMaskEdit(&h.Host);
  m->SetParent(&h.Host);
  m->SetBounds(0, 0, 60, 22);
  m->SetEditMask("!90:00;1; ");
  // The mask is five characters long with its colon, so this limit leaves room for the whole text.
  m->SetMaxLength(5);
  m->SetText("");
  QLineEdit* q = Inner<QLineEdit>(m);
  // Typing has to start at the first blank: 0 and 7 fill the hours, then 3 and 0 land behind the
  // colon.
  q->setCursorPosition(0);
  for (char d : std::string("0730"))
    UserKey(q, Qt::Key_0 + (d - '0'), QString(QChar(d)));
  EXPECT_EQ(m->Text(), "07:30");
  // Without a mask the edit is a plain one again.
  m->SetEditMask("");
  m->SetText("free text");
  // All nine characters come back, so neither the mask nor the limit of 5 set with it applies any
  // longer.
  EXPECT_EQ(m->Text(), "free text");
}

TEST(StdCtrls, ComboBoxItemsAndChoice)
{
  TestHost h;
  auto* c = new TComboBox(&h.Host);
  c->SetParent(&h.Host);
  c->SetBounds(0, 0, 100, 22);
  c->SetStyle(csDropDownList);
  QComboBox* q = Inner<QComboBox>(c);
  EXPECT_FALSE(q->isEditable());
  for (const char* s : {"minute", "hour", "day", "week", "month"})
    c->Items()->Add(s);
  EXPECT_EQ(q->count(), 5);
  // QComboBox by itself chooses the first item added to an empty box that is not editable, so the
  // control has to undo that to keep -1.
  EXPECT_EQ(c->ItemIndex(), -1) << "new items choose none";
  EXPECT_EQ(q->currentIndex(), -1);

  c->SetItemIndex(3);
  EXPECT_EQ(q->currentText(), "week");
  // Replacing an item (as a language file does) keeps the length and the choice.
  c->Items()->SetString(3, "неделя");
  EXPECT_EQ(c->Items()->Count(), 5);
  EXPECT_EQ(c->ItemIndex(), 3);
  EXPECT_EQ(q->currentText(), QString::fromUtf8("неделя"));
  EXPECT_EQ(c->Items()->Strings(3), "неделя");
  // With five items the valid indexes are 0 to 4, and reading or writing outside them throws.
  EXPECT_THROW(c->Items()->Strings(5), EListError);
  EXPECT_THROW(c->Items()->SetString(-1, "x"), EListError);

  // Unlike access to Items, choosing an index outside the list does not throw: it clears the
  // choice.
  c->SetItemIndex(7);
  EXPECT_EQ(c->ItemIndex(), -1);
  c->SetItemIndex(1);
  // The key moves the choice inside Qt from 1 to 2, and the control has to report that.
  UserKey(q, Qt::Key_Down);
  EXPECT_EQ(c->ItemIndex(), 2);
  // A new item keeps the choice.
  c->Items()->Add("year");
  EXPECT_EQ(c->ItemIndex(), 2);
  EXPECT_EQ(q->count(), 6);
  c->SetStyle(csDropDown);
  EXPECT_TRUE(q->isEditable());
}

// Widths are kept by font and text: a text measured again, in another font, or after hundreds
// of others (the table's slots taken over) is measured as the font has it now.
TEST(StdCtrls, ControlTextWidthFollowsTheTextAndTheFont)
{
  TestHost h;
  auto* l = new TLabel(&h.Host);
  l->SetParent(&h.Host);
  std::vector<std::string> texts = {"", "&Save", "Compression quality", "W", "WW"};
  // The running number makes the 600 texts differ, and the letters vary their length: 27 gives
  // "bbbb27".
  for (int i = 0; i < 600; ++i)
    texts.push_back(std::string(size_t(i % 23), char('a' + i % 26)) + std::to_string(i));
  // The size goes back to 11 after 20, so widths kept from the first round are asked for again
  // after a change of font.
  for (int pixels : {11, 20, 11}) {
    SetControlFontPixels(l, pixels);
    // Taken after the size is set, since a QFontMetrics does not follow later changes of the font.
    const QFontMetrics metrics(l->Widget()->font());
    // The second pass asks for the same texts again, so a kept width is compared with Qt's as well
    // as a fresh one.
    for (int pass = 0; pass < 2; ++pass)
      for (const std::string& t : texts)
        ASSERT_EQ(ControlTextWidth(l, t), metrics.horizontalAdvance(QString::fromStdString(t).remove('&')))
            << t << " at " << pixels << " pixels";
  }
  SetControlFontPixels(l, 11);
  const int narrow = ControlTextWidth(l, "Compression quality");
  SetControlFontPixels(l, 20);
  // Checks without Qt's metrics that the width kept for 11 pixels is not given out again at 20.
  EXPECT_GT(ControlTextWidth(l, "Compression quality"), narrow);
}

// A box built in its kind is the box SetStyle makes of a new one, and switches both ways after.
TEST(StdCtrls, ComboBoxBuiltInItsKind)
{
  TestHost h;
  for (TComboBoxStyle style : {csDropDown, csDropDownList}) {
    auto* c = new TComboBox(&h.Host, style);
    c->SetParent(&h.Host);
    QComboBox* q = Inner<QComboBox>(c);
    EXPECT_EQ(c->Style(), style);
    EXPECT_EQ(q->isEditable(), style == csDropDown);
    // QComboBox has a line edit only while it is editable, so this tells the two kinds apart by
    // structure as well as by flag.
    EXPECT_EQ(q->lineEdit() != nullptr, style == csDropDown);
    c->Items()->Add("one");
    c->Items()->Add("two");
    EXPECT_EQ(c->ItemIndex(), -1) << "new items choose none";
    c->SetItemIndex(1);
    EXPECT_EQ(q->currentText(), "two");
    const TComboBoxStyle other = style == csDropDown ? csDropDownList : csDropDown;
    c->SetStyle(other);
    EXPECT_EQ(q->isEditable(), other == csDropDown);
    // The switch adds or removes the line edit inside, and the chosen item must survive that.
    EXPECT_EQ(c->ItemIndex(), 1);
    delete c;
  }
  auto* plain = new TComboBox(&h.Host);
  EXPECT_EQ(plain->Style(), csDropDown);
  EXPECT_TRUE(Inner<QComboBox>(plain)->isEditable());
  delete plain;
}

TEST(StdCtrls, GroupBoxAndPanelHoldControlsAndPassTheMouseToThemselves)
{
  TestHost h;
  auto* g = new TGroupBox(&h.Host);
  g->SetParent(&h.Host);
  g->SetBounds(0, 0, 200, 100);
  g->SetCaption(" Analog Clock Colors ");
  EXPECT_EQ(Inner<QGroupBox>(g)->title(), " Analog Clock Colors ");
  EXPECT_EQ(g->Caption(), " Analog Clock Colors ");
  auto* inside = new TCheckBox(&h.Host);
  inside->SetParent(g);
  inside->SetBounds(10, 20, 100, 20);
  // The host owns the check box, but its parent is the group, and the tree of Qt widgets follows
  // the parent.
  EXPECT_EQ(inside->Widget()->parentWidget(), g->Widget());
  // The point is in the group's coordinates: the box covers x from 10 to 109 and y from 20 to 39,
  // so 50, 30 hits it.
  EXPECT_EQ(g->Widget()->childAt(50, 30), Inner<QCheckBox>(inside));

  auto* p = new TPanel(&h.Host);
  p->SetParent(&h.Host);
  p->SetBounds(0, 100, 200, 100);
  // Although a QFrame is drawn there, the point counts as the panel's own window, so OnMouseMove
  // below gets the event.
  EXPECT_EQ(p->Widget()->childAt(5, 5), nullptr);
  int moves = 0;
  p->OnMouseMove = [&](TObject*, TShiftState, int, int) { ++moves; };
  UserMouseMove(p->Widget(), 5, 5);
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(Inner<QFrame>(p)->frameShadow(), QFrame::Raised);
}

TEST(StdCtrls, RadioGroupChoiceRunsOnClickFromCodeAndFromTheUser)
{
  TestHost h;
  auto* g = new TRadioGroup(&h.Host);
  g->SetParent(&h.Host);
  g->SetBounds(0, 0, 200, 180);
  g->SetCaption(" Options ");
  for (const char* s : {"Shutdown", "Reboot", "Log off", "Power off", "Force"})
    g->Items()->Add(s);
  // These pointers are used again after SetString below, so replacing an item must change the text
  // of the same button and not build a new one.
  QList<QAbstractButton*> buttons = Inner<QGroupBox>(g)->findChild<QButtonGroup*>()->buttons();
  ASSERT_EQ(buttons.size(), 5);
  EXPECT_EQ(buttons[2]->text(), "Log off");
  EXPECT_EQ(g->ItemIndex(), -1);
  for (QAbstractButton* b : buttons)
    EXPECT_FALSE(b->isChecked());

  std::vector<int> seen;
  g->OnClick = [&](TObject*) { seen.push_back(g->ItemIndex()); };
  g->SetItemIndex(0);
  g->SetItemIndex(0);
  EXPECT_TRUE(buttons[0]->isChecked());
  UserClick(buttons[3]);
  EXPECT_EQ(g->ItemIndex(), 3);
  EXPECT_FALSE(buttons[0]->isChecked());
  UserClick(buttons[3]);
  // 9 is outside the five items, so it clears the choice, and that counts as a change with -1. The
  // repeated 0 and the second click on button 3 add nothing, which leaves 0, 3, -1.
  g->SetItemIndex(9);
  EXPECT_EQ(seen, (std::vector<int>{0, 3, -1}));
  for (QAbstractButton* b : buttons)
    EXPECT_FALSE(b->isChecked());

  g->SetItemIndex(4);
  g->Items()->SetString(4, "Принудително");
  EXPECT_EQ(buttons[4]->text(), QString::fromUtf8("Принудително"));
  EXPECT_EQ(g->ItemIndex(), 4);
  EXPECT_TRUE(buttons[4]->isChecked());

  // A new item gets a button of its own and keeps the choice, without an event.
  seen.clear();
  g->Items()->Add("Sleep");
  EXPECT_EQ(g->ItemIndex(), 4);
  // The buttons are looked up again, as the list taken before Add does not hold the sixth one.
  QList<QRadioButton*> now = Inner<QGroupBox>(g)->findChildren<QRadioButton*>();
  ASSERT_EQ(now.size(), 6);
  EXPECT_TRUE(now[4]->isChecked());
  // The new button has to be wired like the others. A single entry of 5 also shows that Add itself
  // ran no event.
  UserClick(now[5]);
  EXPECT_EQ(seen, std::vector<int>{5});
}

TEST(StdCtrls, ALanguageKeyFindsItsControlByNameThroughTheOwners)
{
  TestHost h;
  auto* form = new TCustomControl(&h.Host);
  form->SetName("FormAlarm");
  auto* combo = new TComboBox(form);
  combo->SetName("ComboBoxPeriod");
  combo->SetParent(form);
  auto* check = new TCheckBox(form);
  // The check box gets no parent, yet it is found below, because the search goes by owner.
  check->SetName("CheckBoxAlarm");

  EXPECT_EQ(h.Host.FindComponent("FormAlarm"), form);
  // Names are compared without regard to case.
  EXPECT_EQ(h.Host.FindComponent("formalarm"), form);
  EXPECT_EQ(form->FindComponent("CHECKBOXALARM"), check);
  EXPECT_EQ(form->FindComponent("ComboBoxPeriod"), combo);
  EXPECT_EQ(h.Host.FindComponent("ComboBoxPeriod"), nullptr) << "only the owner's own components";
  EXPECT_EQ(form->FindComponent(""), nullptr);
  // The whole name has to match: one that merely starts with a known name finds nothing.
  EXPECT_EQ(form->FindComponent("CheckBoxAlarm2"), nullptr);
  // Deleting a component has to take it off its owner's list, or the next search would return a
  // dangling pointer.
  delete check;
  EXPECT_EQ(form->FindComponent("CheckBoxAlarm"), nullptr);
}

TEST(StdCtrls, AFontSetOnAParentReachesTheControlsThatKeepParentFont)
{
  TestHost h;
  auto* panel = new TPanel(&h.Host);
  panel->SetParent(&h.Host);
  panel->SetBounds(0, 0, 300, 200);
  auto* label = new TLabel(&h.Host);
  label->SetParent(panel);
  auto* edit = new TEdit(&h.Host);
  edit->SetParent(panel);
  auto* own = new TButton(&h.Host);
  own->SetParent(panel);
  // Changing a control's own font ends its tie to the parent, so ParentFont turns false. A
  // negative height is a size in pixels: -20 is shown as 20.
  own->Font()->SetHeight(-20);
  EXPECT_FALSE(own->ParentFont());

  // Set two levels above the label and the edit, so the font has to pass through the panel to
  // reach them.
  h.Host.Font()->SetName("DejaVu Serif");
  h.Host.Font()->SetHeight(-15);
  h.Host.Font()->SetColor(0x0000FF);
  // Placed after the font was set, it takes it as well.
  auto* late = new TCheckBox(&h.Host);
  late->SetParent(panel);

  // Looks at the font really in use on the Qt widget inside, or on the control's own widget if it
  // has none. QFontInfo gives the family that was matched, so a font replaced by another would
  // fail here.
  auto shows = [](TControl* C, const char* Family, int Pixels) {
    QWidget* inner = C->Widget()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    const QFontInfo info(inner ? inner->font() : C->Widget()->font());
    return info.family() == QString(Family) && info.pixelSize() == Pixels;
  };
  int index = 0;
  for (TControl* c : std::initializer_list<TControl*>{panel, label, edit, late}) {
    SCOPED_TRACE(index++);
    EXPECT_TRUE(c->ParentFont());
    EXPECT_EQ(c->Font()->Name(), "DejaVu Serif");
    EXPECT_EQ(c->Font()->Height(), -15);
    EXPECT_TRUE(shows(c, "DejaVu Serif", 15));
  }
  EXPECT_EQ(Inner<QLabel>(label)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  // QLineEdit draws its text in the Text role and QLabel in WindowText, so the font's colour has
  // to be put in a different role for each.
  EXPECT_EQ(Inner<QLineEdit>(edit)->palette().color(QPalette::Text), QColor(255, 0, 0));
  // A control with a font of its own keeps it until it takes its parent's again.
  EXPECT_EQ(own->Font()->Height(), -20);
  EXPECT_TRUE(shows(own, own->Font()->Name().c_str(), 20));
  own->SetParentFont(true);
  EXPECT_TRUE(shows(own, "DejaVu Serif", 15));
  // A later change still reaches every level.
  h.Host.Font()->SetHeight(-9);
  EXPECT_TRUE(shows(label, "DejaVu Serif", 9));
  // After SetParentFont(true) the button follows the host again, so it takes 9 along with the
  // label.
  EXPECT_TRUE(shows(own, "DejaVu Serif", 9));

  // Moved onto a window without a font of its own, a control keeps no former parent's font.
  TCustomControl plain(nullptr);
  // Read before the label moves over, as the values it must fall back to.
  const std::string desktopName = plain.Font()->Name();
  const int desktopHeight = plain.Font()->Height();
  label->SetParent(&plain);
  EXPECT_TRUE(label->ParentFont());
  EXPECT_EQ(label->Font()->Name(), desktopName);
  EXPECT_EQ(label->Font()->Height(), desktopHeight);
  EXPECT_TRUE(shows(label, desktopName.c_str(), -desktopHeight));
  // The red inherited from the former parent has to go too, not just the family and the size.
  EXPECT_NE(Inner<QLabel>(label)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  // Back on the panel, the label takes up the host's present font. The move also gets it off
  // plain, which is destroyed before h at the end of the test.
  label->SetParent(panel);
  EXPECT_TRUE(shows(label, "DejaVu Serif", 9));
}

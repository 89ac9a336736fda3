/*
 * Wraps Qt widgets as dialog controls: a constructor creates the widget, attaches it over the
 * control's own window and connects its signal, and the destructor gives it back through
 * ReleaseInnerWidget. User actions arrive as Qt signals and run the control's event inside
 * GuardUserEvent. Setters that change a checked state, a radio group's choice or an edit's text
 * block the signal and run the event themselves, so one change gives one event. Item lists keep
 * their own strings and call back into the combo box or radio group, which then brings its widget
 * into line. The two functions at the end measure the wrapped widget for layout.
 */
#include "platform/ui/stdctrls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

#include "platform/graphics/gdiprivate.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/innerwidget.h"

namespace {
QString Q(const std::string& S)
{
  return QString::fromStdString(S);
}

std::string S(const QString& Q)
{
  return Q.toStdString();
}

QColor QColorOf(TColor C)
{
  TColor rgb = ColorToRGB(C);
  // TColor holds red in its lowest byte: 0xFF8040 gives red 0x40, green 0x80 and blue 0xFF.
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// The whole window of a check box takes the click, not only its mark and text.
class TCheckWidget : public QCheckBox
{
protected:
  bool hitButton(const QPoint& Pos) const override { return rect().contains(Pos); }
};

// A click on a checked radio button leaves it checked, as the original platform's do; Qt's
// own exclusion works only among siblings, and each of our buttons has a window of its own.
class TRadioWidget : public QRadioButton
{
public:
  TRadioWidget() { setAutoExclusive(false); }

protected:
  bool hitButton(const QPoint& Pos) const override { return rect().contains(Pos); }
  void nextCheckState() override
  {
    if (!isChecked()) setChecked(true);
  }
};
} // namespace

// ---- TItemStrings -----------------------------------------------------------------------------

const std::string& TItemStrings::Strings(int Index) const
{
  // The check comes before the cast to size_t, which would turn -1 into a huge index.
  if (Index < 0 || Index >= Count()) throw EListError(FormatMsg("List index out of bounds (%d)", Index));
  return FItems[static_cast<size_t>(Index)];
}

void TItemStrings::SetString(int Index, const std::string& S)
{
  if (Index < 0 || Index >= Count()) throw EListError(FormatMsg("List index out of bounds (%d)", Index));
  FItems[static_cast<size_t>(Index)] = S;
  // The text is stored before the call, because the owner's ItemsChanged reads it back through
  // Strings(Index).
  FOnChange(Index);
}

int TItemStrings::Add(const std::string& S)
{
  FItems.push_back(S);
  // -1 does not say whether the list grew or was emptied; the owner finds out by comparing its
  // widget's item count with Count().
  FOnChange(-1);
  return Count() - 1;
}

void TItemStrings::Clear()
{
  FItems.clear();
  FOnChange(-1);
}

// ---- TButton ----------------------------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner), FButton(std::make_unique<QPushButton>())
{
  AttachInnerWidget(this, FButton.get());
  // A user's press comes in through this signal. A direct call of Click does not touch the Qt
  // button, so neither path sets off the other.
  QObject::connect(FButton.get(), &QPushButton::clicked, [this] { GuardUserEvent([this] { Click(); }); });
}

TButton::~TButton()
{
  ReleaseInnerWidget(FButton);
}

std::string TButton::Caption() const
{
  return S(FButton->text());
}

void TButton::SetCaption(const std::string& Value)
{
  FButton->setText(Q(Value));
}

void TButton::SetDefault(bool Value)
{
  FDefault = Value;
  FButton->setDefault(Value);
}

void TButton::Click()
{
  // The search goes up the parents and stops at the nearest one that can take a modal result. It
  // runs before the base Click, so the OnClick handler starts with the result already handed over.
  if (FModalResult != mrNone)
    for (TWinControl* p = Parent(); p; p = p->Parent())
      if (auto* target = dynamic_cast<TModalResultTarget*>(p)) {
        target->SetModalResult(FModalResult);
        break;
      }
  TWinControl::Click();
}

// ---- TCheckBox --------------------------------------------------------------------------------

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner), FBox(std::make_unique<TCheckWidget>())
{
  AttachInnerWidget(this, FBox.get());
  QObject::connect(FBox.get(), &QCheckBox::toggled, [this](bool) { GuardUserEvent([this] { Click(); }); });
}

TCheckBox::~TCheckBox()
{
  ReleaseInnerWidget(FBox);
}

std::string TCheckBox::Caption() const
{
  return S(FBox->text());
}

void TCheckBox::SetCaption(const std::string& Value)
{
  FBox->setText(Q(Value));
}

bool TCheckBox::Checked() const
{
  return FBox->isChecked();
}

void TCheckBox::SetChecked(bool Value)
{
  if (Value == Checked()) return;
  {
    // With the signal blocked, the toggled connection does not run Click as well, and the one call
    // below stands outside GuardUserEvent. The block ends before that call, so it does not cover
    // the handler.
    TSignalBlock block(FBox.get());
    FBox->setChecked(Value);
  }
  Click();
}

// ---- TRadioButton -----------------------------------------------------------------------------

TRadioButton::TRadioButton(TComponent* AOwner)
    : TWinControl(AOwner), FButton(std::make_unique<TRadioWidget>())
{
  AttachInnerWidget(this, FButton.get());
  QObject::connect(FButton.get(), &QRadioButton::toggled, [this](bool on) {
    // Going off is no event of its own, so only the button that comes on continues.
    if (!on) return;
    // The user checked it: the siblings go off, then the event, as for a programmatic check.
    {
      // Qt has already checked the button, and SetChecked(true) returns at once when the state is
      // unchanged. Silently taking the check back lets that call do the whole job: check, clear
      // the siblings, run Click.
      TSignalBlock block(FButton.get());
      FButton->setChecked(false);
    }
    GuardUserEvent([this] { SetChecked(true); });
  });
}

TRadioButton::~TRadioButton()
{
  ReleaseInnerWidget(FButton);
}

std::string TRadioButton::Caption() const
{
  return S(FButton->text());
}

void TRadioButton::SetCaption(const std::string& Value)
{
  FButton->setText(Q(Value));
}

bool TRadioButton::Checked() const
{
  return FButton->isChecked();
}

// Checking B while sibling A is checked sets B, calls A.SetChecked(false), which ends at the
// !Value test, and then runs B's Click. The recursion is therefore one level deep, and the handler
// sees a group in which the siblings are already off.
void TRadioButton::SetChecked(bool Value)
{
  if (Value == Checked()) return;
  {
    TSignalBlock block(FButton.get());
    FButton->setChecked(Value);
  }
  if (!Value) return;
  if (TWinControl* p = Parent())
    for (int i = 0; i < p->ControlCount(); ++i)
      if (auto* other = dynamic_cast<TRadioButton*>(p->Controls(i)); other && other != this)
        other->SetChecked(false);
  Click();
}

// ---- TLabel -----------------------------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner), FLabel(std::make_unique<QLabel>())
{
  // Qt's default would guess the format, so a caption holding tags such as "<b>" could be shown as
  // formatted text instead of as written.
  FLabel->setTextFormat(Qt::PlainText);
  // The label's own window takes the mouse, so OnMouseMove and OnClick are the control's.
  FLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  AttachInnerWidget(this, FLabel.get());
  ShowFontColor();
}

TLabel::~TLabel()
{
  ReleaseInnerWidget(FLabel);
}

std::string TLabel::Caption() const
{
  return S(FLabel->text());
}

void TLabel::SetCaption(const std::string& Value)
{
  FLabel->setText(Q(Value));
}

void TLabel::FontChanged()
{
  TControl::FontChanged();
  ShowFontColor();
}

void TLabel::ShowFontColor()
{
  // The disabled group keeps the style's gray: a disabled label must look disabled.
  QPalette p = FLabel->palette();
  const QColor c = QColorOf(Font()->Color());
  // Active and inactive get the same colour, so the text does not change when its window loses the
  // focus.
  p.setColor(QPalette::Active, QPalette::WindowText, c);
  p.setColor(QPalette::Inactive, QPalette::WindowText, c);
  FLabel->setPalette(p);
}

// ---- TEdit and TMaskEdit ----------------------------------------------------------------------

// Characters typed into the line edit reach the control's KeyPress first, as for any control:
// a character it sets to 0 is not typed, and a Tab the control claims (CM_WANTSPECIALKEY) stays
// in it instead of moving the focus.
class TEditKeyFilter : public QObject
{
public:
  TEditKeyFilter(TEdit* Edit, QObject* Parent) : QObject(Parent), FEdit(Edit), FLife(ControlLife(Edit)) {}
  // Returning true keeps the key from the line edit, false lets it through. The handler may free
  // the control, so FLife is tested before FEdit is used and again after the call; between
  // KeyPress and that second test only locals are touched.
  bool eventFilter(QObject*, QEvent* E) override
  {
    if (E->type() != QEvent::KeyPress) return false;
    // The line edit outlives a control freed inside an event, until the event is over.
    if (FLife.expired()) return true;
    auto* k = static_cast<QKeyEvent*>(E);
    const bool tab = k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab;
    bool swallow = false;
    GuardUserEvent([&] {
      // An answer of 0 means the control does not claim the Tab; swallow stays false and Qt moves
      // the focus as usual.
      if (tab && FEdit->Perform(CM_WANTSPECIALKEY, 0x09, 0) == 0) return;
      const QByteArray text = tab ? QByteArray("\t") : k->text().toUtf8();
      // KeyPress takes a single char, so only keys whose text is one UTF-8 byte go there. An arrow
      // key (no text) or "é" (two bytes) goes straight to the line edit.
      if (text.size() != 1) return;
      char c = text[0];
      FEdit->KeyPress(c);
      // A claimed Tab is held back whatever KeyPress leaves in c, or Qt would still move the
      // focus.
      swallow = tab || c == 0;
    });
    return swallow || FLife.expired();
  }

private:
  TEdit* FEdit;
  std::weak_ptr<const void> FLife;
};

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner), FEdit(std::make_unique<QLineEdit>())
{
  // Qt starts a line edit with a limit of its own; this lifts it, so that MaxLength 0 holds from
  // the start.
  SetMaxLength(0);
  AttachInnerWidget(this, FEdit.get());
  // Focusing the control puts the caret in its line edit, where the typing goes.
  Widget()->setFocusProxy(FEdit.get());
  // The line edit is the filter's parent and deletes it, so the control keeps no pointer to it.
  FEdit->installEventFilter(new TEditKeyFilter(this, FEdit.get()));
  QObject::connect(FEdit.get(), &QLineEdit::textChanged, FEdit.get(), [this](const QString&) {
    if (OnChange) GuardUserEvent([&] { OnChange(this); });
  });
}

TEdit::~TEdit()
{
  // Cleared first, so that a text change signalled while the line edit is being released cannot
  // call a handler with a half-destroyed control.
  OnChange = nullptr;
  ReleaseInnerWidget(FEdit);
}

void TEdit::FontChanged()
{
  const TFont& font = *Font();
  // Starting from the widget's present font keeps what the control's font leaves open: an empty
  // name keeps the family, a height of 0 keeps the size.
  QFont f = FEdit->font();
  // The face and size a canvas draws this font with (its fallback face, the LOGFONT rule of a
  // negative character height and a positive cell height), so text typed here keeps its look
  // when it is drawn (the toolkit's own stand-in for a missing face is another face).
  const QFont drawn = QFontFromLogFont(font.LogFont());
  if (!font.Name().empty()) f.setFamilies(drawn.families());
  if (font.Height() != 0) f.setPixelSize(drawn.pixelSize());
  f.setBold(font.Style() & fsBold);
  f.setItalic(font.Style() & fsItalic);
  f.setUnderline(font.Style() & fsUnderline);
  f.setStrikeOut(font.Style() & fsStrikeOut);
  FEdit->setFont(f);
  QPalette p = FEdit->palette();
  p.setColor(QPalette::Text, QColorOf(font.Color()));
  FEdit->setPalette(p);
}

void TEdit::SetEditColor(TColor Value)
{
  SetColor(Value);
  QPalette p = FEdit->palette();
  // Base is the palette role a line edit fills its background with; setting the control's own
  // colour alone would not reach it.
  p.setColor(QPalette::Base, QColorOf(Value));
  FEdit->setPalette(p);
}

void TEdit::SetFrame(bool Value)
{
  FEdit->setFrame(Value);
  if (!Value) FEdit->setTextMargins(0, 0, 0, 0);
}

bool TEdit::ReadOnly() const
{
  return FEdit->isReadOnly();
}

void TEdit::SetReadOnly(bool Value)
{
  FEdit->setReadOnly(Value);
}

std::string TEdit::Text() const
{
  if (!FMasked) return S(FEdit->text());
  // The displayed text has a character for every mask position, blanks included, so its positions
  // match FLiteral. With the mask "00/00;0;_" and "12/3_" on screen, position 2 is a literal and
  // is left out, giving "123_"; with "1" in the second field the result is "12/3_".
  QString shown = FEdit->displayText();
  std::string out;
  for (qsizetype i = 0; i < shown.size(); ++i)
    if (FSaveLiterals || static_cast<size_t>(i) >= FLiteral.size() || !FLiteral[static_cast<size_t>(i)])
      out += S(QString(shown[i]));
  return out;
}

void TEdit::SetText(const std::string& Value)
{
  // The comparison uses what the line edit made of the value, not the value itself. With MaxLength
  // 3 and "abc" present, setting "abcd" is cut to "abc" again and runs no OnChange.
  const QString before = FEdit->text();
  {
    TSignalBlock block(FEdit.get());
    FEdit->setText(Q(Value));
  }
  // Run here, so that an exception of the handler reaches the caller.
  if (FEdit->text() != before && OnChange) OnChange(this);
}

void TEdit::SetMaxLength(int Value)
{
  // A negative limit counts as none, and none is passed to Qt as the largest int.
  FMaxLength = Value < 0 ? 0 : Value;
  FEdit->setMaxLength(FMaxLength == 0 ? std::numeric_limits<int>::max() : FMaxLength);
}

// Works in two passes: the first splits the value into its fields, the second translates the mask
// letter by letter into qt while noting in FLiteral which positions are fixed. Text() relies on
// that table having one entry per displayed position.
void TMaskEdit::SetEditMask(const std::string& Value)
{
  FEditMask = Value;
  // Fields "mask;save literals;blank", split at ';' not escaped by '\'.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < Value.size(); ++i) {
    if (Value[i] == '\\' && i + 1 < Value.size()) {
      // The pair is copied with its backslash, so the second pass still sees that the character is
      // a literal: "\0" is a fixed 0, not a digit field.
      fields.back() += Value.substr(i, 2);
      ++i;
    } else if (Value[i] == ';' && fields.size() < 3) {
      fields.emplace_back();
    } else {
      fields.back() += Value[i];
    }
  }
  // Literals are kept unless the second field is exactly "0"; a missing or empty field keeps them.
  FSaveLiterals = fields.size() < 2 || fields[1] != "0";
  FBlank = fields.size() >= 3 && !fields[2].empty() ? fields[2][0] : '_';
  FLiteral.clear();
  const std::string& mask = fields[0];
  if (mask.empty()) {
    FMasked = false;
    FEdit->setInputMask(QString());
    return;
  }
  // The original platform's mask letters in Qt's: required and optional are swapped for
  // digits, letters and alphanumerics; a literal that is one of Qt's mask letters is escaped.
  static const std::string kQtMeta = "AaNnXx90Dd#HhBb><!\\[]{}";
  std::string qt;
  auto literal = [&](char c) {
    // For example a literal 'D' is written as "\D", since a bare D is a digit field to Qt. The
    // backslash takes no position on screen, so FLiteral still gets one entry.
    if (kQtMeta.find(c) != std::string::npos) qt += '\\';
    qt += c;
    FLiteral.push_back(true);
  };
  auto field = [&](char c) {
    qt += c;
    FLiteral.push_back(false);
  };
  for (size_t i = 0; i < mask.size(); ++i) {
    char c = mask[i];
    switch (c) {
    case '!':
      // Writes nothing and takes no position. Passed on, it would switch off case conversion,
      // which is what '!' means to Qt.
      break;
    case '>':
      qt += '>';
      break;
    case '<':
      // "<>" has to be recognised before a plain '<'; the extra step of i uses up the '>', which
      // would otherwise turn upper case on.
      if (i + 1 < mask.size() && mask[i + 1] == '>') {
        qt += '!';
        ++i;
      } else {
        qt += '<';
      }
      break;
    case '\\':
      // Takes the next character whatever it is; a backslash at the very end of the mask is
      // dropped.
      if (i + 1 < mask.size()) literal(mask[++i]);
      break;
    case '0':
      field('9');
      break;
    case '9':
      field('0');
      break;
    case '#':
      field('#');
      break;
    case 'L':
      field('A');
      break;
    case 'l':
      field('a');
      break;
    case 'A':
      field('N');
      break;
    case 'a':
      field('n');
      break;
    case 'C':
      field('X');
      break;
    case 'c':
      field('x');
      break;
    case '_':
      literal(' ');
      break;
    default:
      literal(c);
      break;
    }
  }
  FMasked = true;
  // Traced for "00/00;0;*": the digits become "99", the slash stays as it is, and Qt gets
  // "99/99;*", with FLiteral true only at position 2.
  FEdit->setInputMask(Q(qt + ";" + FBlank));
}

// ---- TComboBox --------------------------------------------------------------------------------

TComboBox::TComboBox(TComponent* AOwner) : TComboBox(AOwner, csDropDown) {}

TComboBox::TComboBox(TComponent* AOwner, TComboBoxStyle AStyle)
    : TWinControl(AOwner), FCombo(std::make_unique<QComboBox>()), FItems([this](int i) { ItemsChanged(i); }),
      FStyle(AStyle)
{
  FCombo->setEditable(AStyle == csDropDown);
  AttachInnerWidget(this, FCombo.get());
  // The user's choice of an item (a program's SetItemIndex runs nothing).
  QObject::connect(FCombo.get(), QOverload<int>::of(&QComboBox::activated), [this](int) {
    GuardUserEvent([this] {
      if (OnChange) OnChange(this);
    });
  });
}

TComboBox::~TComboBox()
{
  ReleaseInnerWidget(FCombo);
}

int TComboBox::ItemIndex() const
{
  return FCombo->currentIndex();
}

void TComboBox::SetItemIndex(int Value)
{
  // The check is made against FItems, and anything outside it, such as 5 in a list of three,
  // becomes -1.
  FCombo->setCurrentIndex(Value >= 0 && Value < FItems.Count() ? Value : -1);
}

void TComboBox::SetStyle(TComboBoxStyle Value)
{
  FStyle = Value;
  FCombo->setEditable(Value == csDropDown);
}

void TComboBox::ItemsChanged(int Index)
{
  if (Index >= 0) {
    FCombo->setItemText(Index, Q(FItems.Strings(Index)));
    return;
  }
  // Qt chooses the first item an empty list gets; the original platform chooses none.
  int keep = FCombo->currentIndex();
  // Items are never removed singly, so a widget with more entries than the list means the list was
  // emptied.
  if (FCombo->count() > FItems.Count()) {
    TSignalBlock block(FCombo.get());
    FCombo->clear();
    keep = -1;
  }
  for (int i = FCombo->count(); i < FItems.Count(); ++i)
    FCombo->addItem(Q(FItems.Strings(i)));
  // Puts the earlier choice back. For the first item added to an empty box keep is -1, which
  // undoes Qt's own choice of item 0; with item 2 chosen, adding a sixth item leaves 2 chosen.
  FCombo->setCurrentIndex(keep);
}

// ---- TGroupBox --------------------------------------------------------------------------------

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner), FBox(std::make_unique<QGroupBox>())
{
  // Mouse events pass through the frame to the control's own window beneath it.
  FBox->setAttribute(Qt::WA_TransparentForMouseEvents);
  AttachInnerWidget(this, FBox.get());
}

TGroupBox::~TGroupBox()
{
  ReleaseInnerWidget(FBox);
}

std::string TGroupBox::Caption() const
{
  return S(FBox->title());
}

void TGroupBox::SetCaption(const std::string& Value)
{
  FBox->setTitle(Q(Value));
}

// ---- TRadioGroup ------------------------------------------------------------------------------

TRadioGroup::TRadioGroup(TComponent* AOwner)
    : TWinControl(AOwner), FBox(std::make_unique<QGroupBox>()), FItems([this](int i) { ItemsChanged(i); })
{
  new QVBoxLayout(FBox.get());
  // The box owns the button group and the layout, so both go when it is deleted; FGroup is a plain
  // pointer that must not be deleted separately.
  FGroup = new QButtonGroup(FBox.get());
  AttachInnerWidget(this, FBox.get());
  QObject::connect(FGroup, &QButtonGroup::idToggled, [this](int id, bool on) {
    // Moving the choice signals twice, once for the button going off and once for the one coming
    // on; only the second is used. FItemIndex still holds the old choice here, so SetItemIndex
    // sees a change and runs Click.
    if (on && id != FItemIndex) GuardUserEvent([this, id] { SetItemIndex(id); });
  });
}

TRadioGroup::~TRadioGroup()
{
  ReleaseInnerWidget(FBox);
}

std::string TRadioGroup::Caption() const
{
  return S(FBox->title());
}

void TRadioGroup::SetCaption(const std::string& Value)
{
  FBox->setTitle(Q(Value));
}

void TRadioGroup::SetItemIndex(int Value)
{
  if (Value < 0 || Value >= FItems.Count()) Value = -1;
  // The button's state is tested as well: if the index is the same but its button is not checked,
  // the display is put right without running Click.
  if (Value == FItemIndex && (Value < 0 || FGroup->button(Value)->isChecked())) return;
  bool changed = Value != FItemIndex;
  FItemIndex = Value;
  ShowIndex();
  if (changed) Click();
}

void TRadioGroup::ShowIndex()
{
  // Only the group's signal is blocked; the buttons still exclude each other, so checking one
  // clears the previous one.
  TSignalBlock block(FGroup);
  if (FItemIndex >= 0) {
    FGroup->button(FItemIndex)->setChecked(true);
    return;
  }
  // An exclusive group cannot uncheck its checked button.
  FGroup->setExclusive(false);
  for (QAbstractButton* b : FGroup->buttons())
    b->setChecked(false);
  // Exclusion must come back on, or later clicks could leave several buttons checked.
  FGroup->setExclusive(true);
}

void TRadioGroup::ItemsChanged(int Index)
{
  if (Index >= 0) {
    FGroup->button(Index)->setText(Q(FItems.Strings(Index)));
    return;
  }
  if (static_cast<int>(FGroup->buttons().size()) > FItems.Count()) {
    // Emptied: the buttons go and none is chosen.
    for (QAbstractButton* b : FGroup->buttons()) {
      // buttons() returns a list of its own, so removing from the group does not disturb the loop.
      FGroup->removeButton(b);
      delete b;
    }
    // Set directly rather than through SetItemIndex, so emptying the list runs no Click.
    FItemIndex = -1;
  }
  // The list grew: a button for each new item.
  for (int i = static_cast<int>(FGroup->buttons().size()); i < FItems.Count(); ++i) {
    auto* b = new QRadioButton(Q(FItems.Strings(i)), FBox.get());
    // The button's id is its item index; SetItemIndex, ShowIndex and the idToggled handler all
    // depend on that match.
    FGroup->addButton(b, i);
    FBox->layout()->addWidget(b);
  }
}

// ---- TPanel -----------------------------------------------------------------------------------

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner), FFrame(std::make_unique<QFrame>())
{
  FFrame->setFrameStyle(QFrame::Panel | QFrame::Raised);
  FFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
  AttachInnerWidget(this, FFrame.get());
}

TPanel::~TPanel()
{
  ReleaseInnerWidget(FFrame);
}

// ---- text extents -----------------------------------------------------------------------------

int ControlTextWidth(TControl* Control)
{
  QWidget* inner = nullptr;
  for (QObject* o : Control->Widget()->children())
    if (auto* w = qobject_cast<QWidget*>(o)) {
      inner = w;
      break;
    }
  if (!inner) return 0;
  const QFontMetrics fm(inner->font());
  // The '&' that marks a shortcut letter is not drawn, so it is not measured: "&Open" counts as
  // "Open". The parameter is a copy, so the caption itself keeps its mark.
  auto advance = [&](QString t) { return fm.horizontalAdvance(t.remove(QLatin1Char('&'))); };
  if (auto* l = qobject_cast<QLabel*>(inner)) return l->sizeHint().width();
  if (auto* b = qobject_cast<QPushButton*>(inner)) return advance(b->text()) + 12;
  if (auto* b = qobject_cast<QToolButton*>(inner)) return advance(b->text()) + 12;
  if (auto* b = qobject_cast<QCheckBox*>(inner)) return b->sizeHint().width();
  if (auto* b = qobject_cast<QRadioButton*>(inner)) return b->sizeHint().width();
  if (auto* g = qobject_cast<QGroupBox*>(inner)) return advance(g->title()) + 16;
  // An empty list box falls through to the 0 at the end. Otherwise the widest item gets the frame
  // on both sides and 4 pixels more.
  if (auto* l = qobject_cast<QListWidget*>(inner); l && l->count() > 0)
    return l->sizeHintForColumn(0) + 2 * l->frameWidth() + 4;
  return 0;
}

int ControlTextHeight(TControl* Control)
{
  for (QObject* o : Control->Widget()->children())
    if (auto* l = qobject_cast<QListWidget*>(o)) {
      // Without rows sizeHintForRow(0) has no height to give and returns -1.
      if (l->count() == 0) return 0;
      // Takes the first row's height for every row: 10 rows of 18 pixels with a frame of 1 need
      // 180 + 2 + 2 = 184.
      return l->count() * l->sizeHintForRow(0) + 2 * l->frameWidth() + 2;
    }
  return 0;
}

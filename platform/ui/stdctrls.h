// The standard controls of dialogs: buttons, check boxes, radio buttons, labels, edits (with an
// edit mask), combo boxes, group boxes, radio groups and panels. Each is a thin wrapper that
// puts one Qt widget over its own window, so it works inside any windowed control.
//
// As on the original platform, a programmatic change of a state runs the control's event just
// as a user's change does (OnClick of a check box when Checked changes, of a radio button when
// it becomes checked, of a radio group when ItemIndex changes); setting the state it already
// has runs nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/canvas.h"
#include "platform/ui/controls.h"
#include "platform/ui/modalresult.h"

class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QCheckBox;

// The item texts of a list control. A change shows in the control at once; replacing an item
// keeps the list's length and the control's chosen item.
class TItemStrings
{
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raise EListError outside 0..Count-1.
  const std::string& Strings(int Index) const;
  void SetString(int Index, const std::string& S);
  int Add(const std::string& S);
  // Empties the list; the control then chooses none.
  void Clear();

private:
  friend class TComboBox;
  friend class TRadioGroup;
  friend class TListBox;
  friend class TCheckListBox;
  explicit TItemStrings(std::function<void(int Changed)> OnChange) : FOnChange(std::move(OnChange)) {}
  std::vector<std::string> FItems;
  // Index of the one item replaced, or -1 when the list grew or was emptied.
  std::function<void(int)> FOnChange;
};

class TButton : public TWinControl
{
public:
  explicit TButton(TComponent* AOwner);
  ~TButton() override;
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  // The button Enter presses in a dialog window.
  bool Default() const { return FDefault; }
  void SetDefault(bool Value);
  // Handed to the enclosing TModalResultTarget when the button is clicked.
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  // Clicks the button as the user does: the modal result, then OnClick.
  void Click() override;

private:
  std::unique_ptr<QPushButton> FButton;
  bool FDefault = false;
  TModalResult FModalResult = mrNone;
};

class TCheckBox : public TWinControl
{
public:
  explicit TCheckBox(TComponent* AOwner);
  ~TCheckBox() override;
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  bool Checked() const;
  // A change runs OnClick.
  void SetChecked(bool Value);

private:
  std::unique_ptr<QCheckBox> FBox;
};

// Radio buttons with the same parent exclude each other: checking one unchecks the others.
class TRadioButton : public TWinControl
{
public:
  explicit TRadioButton(TComponent* AOwner);
  ~TRadioButton() override;
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  bool Checked() const;
  // Checking runs OnClick; unchecking leaves none of the group checked and runs nothing.
  void SetChecked(bool Value);

private:
  std::unique_ptr<QRadioButton> FButton;
};

// A text; the mouse events (OnClick, OnMouseDown, OnMouseMove) are the control's own.
class TLabel : public TControl
{
public:
  explicit TLabel(TComponent* AOwner);
  ~TLabel() override;
  std::string Caption() const;
  void SetCaption(const std::string& Value);

protected:
  // The text's colour follows the font's at once.
  void FontChanged() override;

private:
  void ShowFontColor();
  std::unique_ptr<QLabel> FLabel;
};

// A one-line edit. With an EditMask (TMaskEdit) the text keeps the mask's shape.
class TEdit : public TWinControl
{
public:
  explicit TEdit(TComponent* AOwner);
  ~TEdit() override;
  std::string Text() const;
  void SetText(const std::string& Value);
  // 0: no limit.
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int Value);
  // The background colour of the edit field.
  void SetEditColor(TColor Value);
  // Without the frame the text starts at the control's edge.
  void SetFrame(bool Value);
  // The user may select and copy the text but not change it.
  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  // The text changed, by the user or through SetText (setting the same text runs nothing).
  TNotifyEvent OnChange;

protected:
  // The text's face, height, style and colour follow Font() at once.
  void FontChanged() override;
  std::unique_ptr<QLineEdit> FEdit;
  // Set by an edit mask: whether Text keeps the mask's literal characters, which positions are
  // literals, and the character shown for a position left empty.
  bool FMasked = false;
  bool FSaveLiterals = true;
  std::vector<bool> FLiteral;
  char FBlank = '_';

private:
  friend class TEditKeyFilter;
  int FMaxLength = 0;
};

// An edit whose text follows a mask "mask;save literals;blank": '0' a digit, '9' a digit or
// blank, '#' a digit, sign or blank, 'L'/'l' a letter (or blank), 'A'/'a' a letter or digit
// (or blank), 'C'/'c' any character (or blank), '>' and '<' upper and lower case from here,
// '<>' no case change, '\' the next character as a literal, '!' blanks lead; anything else is
// a literal. With "1" Text keeps the literals; empty positions read as the blank character.
class TMaskEdit : public TEdit
{
public:
  explicit TMaskEdit(TComponent* AOwner) : TEdit(AOwner) {}
  const std::string& EditMask() const { return FEditMask; }
  void SetEditMask(const std::string& Value);

private:
  std::string FEditMask;
};

enum TComboBoxStyle : uint8_t
{
  csDropDown,
  csDropDownList
};

class TComboBox : public TWinControl
{
public:
  explicit TComboBox(TComponent* AOwner);
  // Built in its kind at once: switching a new box's kind rebuilds its edit field (an editable
  // box made a pick list would cost a tenth of opening a dialog of many of them).
  TComboBox(TComponent* AOwner, TComboBoxStyle AStyle);
  ~TComboBox() override;
  TItemStrings* Items() { return &FItems; }
  // -1: none chosen; a value outside the items chooses none.
  int ItemIndex() const;
  void SetItemIndex(int Value);
  // csDropDown lets the user type a text of their own; csDropDownList only picks an item.
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle Value);
  // The user chose an item.
  TNotifyEvent OnChange;

private:
  void ItemsChanged(int Index);
  std::unique_ptr<QComboBox> FCombo;
  TItemStrings FItems;
  TComboBoxStyle FStyle = csDropDown;
};

// A framed, captioned area; its child controls lie on it.
class TGroupBox : public TWinControl
{
public:
  explicit TGroupBox(TComponent* AOwner);
  ~TGroupBox() override;
  std::string Caption() const;
  void SetCaption(const std::string& Value);

private:
  std::unique_ptr<QGroupBox> FBox;
};

// A captioned group of radio buttons, one per item, one column.
class TRadioGroup : public TWinControl
{
public:
  explicit TRadioGroup(TComponent* AOwner);
  ~TRadioGroup() override;
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  TItemStrings* Items() { return &FItems; }
  // -1: none chosen. A change runs OnClick; a value outside the items chooses none.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int Value);

private:
  void ItemsChanged(int Index);
  void ShowIndex();
  std::unique_ptr<QGroupBox> FBox;
  QButtonGroup* FGroup = nullptr;
  TItemStrings FItems;
  int FItemIndex = -1;
};

// The width a label, button, check box, radio button or group box needs to show its whole
// caption in its own font (the group box: its title over the frame), a list box its widest
// item; 0 for other controls.
int ControlTextWidth(TControl* Control);
// The height a list box needs to show all its items; 0 for other controls.
int ControlTextHeight(TControl* Control);

// A raised area that holds other controls; its mouse events are the control's own.
class TPanel : public TWinControl
{
public:
  explicit TPanel(TComponent* AOwner);
  ~TPanel() override;

private:
  std::unique_ptr<QFrame> FFrame;
};

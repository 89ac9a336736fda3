// List controls: a list box of texts with one chosen item, and a check list box whose items
// each carry a check mark. Thin wrappers over a Qt list widget placed over the control's own
// window.
//
// As on the original platform, the user's click runs OnClick (after the chosen item or the
// check mark has changed); setting ItemIndex or Checked from the program runs nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/stdctrls.h"

class QListWidget;

class TListBox : public TWinControl
{
public:
  explicit TListBox(TComponent* AOwner);
  ~TListBox() override;
  TItemStrings* Items() { return &FItems; }
  // -1: none chosen; a value outside the items chooses none.
  int ItemIndex() const;
  void SetItemIndex(int Value);
  // A sunken frame around the list (bsSingle), or none (bsNone).
  void SetBorderStyle(TBorderStyle Value);

protected:
  explicit TListBox(TComponent* AOwner, bool Checkable);
  std::unique_ptr<QListWidget> FList;
  TItemStrings FItems;

private:
  void ItemsChanged(int Index);
  bool FCheckable; // items carry a check mark
};

class TCheckListBox : public TListBox
{
public:
  explicit TCheckListBox(TComponent* AOwner);
  // Raise EListError outside 0..Count-1.
  bool Checked(int Index) const;
  void SetChecked(int Index, bool Value);
  // The user toggled an item's mark (before OnClick).
  TNotifyEvent OnClickCheck;
};

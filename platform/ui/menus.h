// Popup menus: TMenuItem (caption, tag, check marks, radio groups, sub-items, click) and
// TPopupMenu, shown at a screen point over a QMenu built from the items when it pops up, or
// mirrored into a QMenu that stays (the notification area's). A caption of "-" is a separator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

class QMenu;

class TMenuItem : public TComponent
{
public:
  explicit TMenuItem(TComponent* AOwner) : TComponent(AOwner), FHandle(std::make_shared<TMenuItem*>(this)) {}
  // Leaves its parent's list and lets its sub-items go (their owner frees them).
  ~TMenuItem() override;
  std::string Caption;
  std::string Name;
  bool Enabled = true;
  bool Visible = true;
  // A radio item shows its check as a dot; checking it unchecks the radio items of its
  // GroupIndex under the same parent.
  bool RadioItem = false;
  uint8_t GroupIndex = 0;
  // Clicking an AutoCheck item turns its check over before OnClick runs.
  bool AutoCheck = false;
  intptr_t Tag = 0;
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  TNotifyEvent OnClick;
  // Sub-items: Add appends, Insert places at Index; both take the item from a former parent.
  void Add(TMenuItem* Item) { Insert(Count(), Item); }
  void Insert(int Index, TMenuItem* Item);
  void Remove(TMenuItem* Item);
  // Frees every sub-item.
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  int IndexOf(const TMenuItem* Item) const;
  TMenuItem* Parent() const { return FParent; }
  bool IsLine() const { return Caption == "-"; }
  virtual void Click();
  // Holds this item while it lives and nullptr after: a menu entry shown by the platform
  // reaches its item through it, so a click on an item that went meanwhile does nothing.
  const std::shared_ptr<TMenuItem*>& Handle() const { return FHandle; }

private:
  std::shared_ptr<TMenuItem*> FHandle;
  std::vector<TMenuItem*> FItems;
  TMenuItem* FParent = nullptr;
  bool FChecked = false;
};

class TPopupMenu : public TComponent
{
public:
  explicit TPopupMenu(TComponent* AOwner);
  ~TPopupMenu() override;
  // The menu's top level: its items are owned by the menu.
  TMenuItem* Items() { return FItems; }
  bool AutoPopup = true;
  TComponent* PopupComponent = nullptr;
  TNotifyEvent OnPopup;
  // Shows the menu with its top-left corner at the screen point; returns at once.
  void Popup(int X, int Y);
  // The menu shown now, for tests (nullptr before the first Popup).
  QMenu* ShownMenu() const { return FMenu.get(); }
  // Makes Menu, one that stays (such as the menu a notification-area host shows), show the
  // items as they are now. While the entries are the same items, captions, checks and states
  // change in place, so each entry keeps its identity; otherwise Menu is filled anew.
  void Mirror(QMenu* Menu);

private:
  TMenuItem* FItems;
  std::unique_ptr<QMenu> FMenu;
};

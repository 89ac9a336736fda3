// Popup menus: TMenuItem (caption, tag, click) and TPopupMenu, shown at a screen point over a
// QMenu built from the items when it pops up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

class QMenu;

class TMenuItem : public TComponent
{
public:
  explicit TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}
  std::string Caption;
  bool Enabled = true;
  bool Checked = false;
  TNotifyEvent OnClick;
  // Sub-items belong to the item.
  void Add(TMenuItem* Item) { FItems.push_back(Item); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  virtual void Click();

private:
  std::vector<TMenuItem*> FItems;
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
  // Shows the menu with its top-left corner at the screen point; returns at once.
  void Popup(int X, int Y);

private:
  TMenuItem* FItems;
  std::unique_ptr<QMenu> FMenu;
};

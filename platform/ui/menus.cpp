#include "platform/ui/menus.h"

#include <QActionGroup>
#include <QMenu>
#include <algorithm>

#include "platform/ui/application.h"

TMenuItem::~TMenuItem()
{
  if (FParent)
    FParent->Remove(this);
  for (TMenuItem* it : FItems)
    it->FParent = nullptr;
}

void TMenuItem::SetChecked(bool Value)
{
  FChecked = Value;
  if (Value && RadioItem && FParent)
    for (TMenuItem* it : FParent->FItems)
      if (it != this && it->RadioItem && it->GroupIndex == GroupIndex)
        it->FChecked = false;
}

void TMenuItem::Insert(int Index, TMenuItem* Item)
{
  if (!Item || Item == this)
    return;
  if (Item->FParent)
    Item->FParent->Remove(Item);
  Index = std::clamp(Index, 0, Count());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
}

void TMenuItem::Remove(TMenuItem* Item)
{
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end())
    return;
  FItems.erase(it);
  Item->FParent = nullptr;
}

void TMenuItem::Clear()
{
  while (!FItems.empty())
    delete FItems.back();
}

int TMenuItem::IndexOf(const TMenuItem* Item) const
{
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TMenuItem::Click()
{
  if (!Enabled)
    return;
  if (AutoCheck)
    SetChecked(!FChecked);
  if (OnClick)
    OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {}

TPopupMenu::~TPopupMenu() = default;

namespace {
void Fill(QMenu* Menu, TMenuItem* Item)
{
  for (int i = 0; i < Item->Count(); ++i) {
    TMenuItem* it = Item->Items(i);
    if (!it->Visible)
      continue;
    if (it->IsLine()) {
      Menu->addSeparator();
      continue;
    }
    QString caption = QString::fromStdString(it->Caption);
    if (it->Count() > 0) {
      QMenu* sub = Menu->addMenu(caption);
      sub->setEnabled(it->Enabled);
      Fill(sub, it);
      continue;
    }
    QAction* a = Menu->addAction(caption);
    a->setEnabled(it->Enabled);
    a->setCheckable(it->Checked() || it->RadioItem || it->AutoCheck);
    a->setChecked(it->Checked());
    if (it->RadioItem) {
      // A group only draws the radio dot; the checks themselves stay with the items.
      auto* g = new QActionGroup(a);
      g->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
      g->addAction(a);
    }
    // Queued, so the menu is closed (and may be rebuilt) before the handler runs.
    QObject::connect(
        a, &QAction::triggered, Menu,
        [it] {
          try {
            it->Click();
          } catch (const std::exception& e) {
            Application->HandleException(e);
          }
        },
        Qt::QueuedConnection);
  }
}
}  // namespace

void TPopupMenu::Popup(int X, int Y)
{
  EnsureApplication();
  if (OnPopup)
    OnPopup(this);
  auto menu = std::make_unique<QMenu>();
  Fill(menu.get(), FItems);
  menu->popup(QPoint(X, Y));
  // The former menu may still be delivering a click; it goes later.
  if (FMenu)
    FMenu.release()->deleteLater();
  FMenu = std::move(menu);
}

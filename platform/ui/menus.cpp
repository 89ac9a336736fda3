#include "platform/ui/menus.h"

#include <QActionGroup>
#include <QMenu>
#include <QVariant>
#include <algorithm>

#include "platform/ui/application.h"

TMenuItem::~TMenuItem()
{
  *FHandle = nullptr;
  if (FParent) FParent->Remove(this);
  for (TMenuItem* it : FItems)
    it->FParent = nullptr;
}

void TMenuItem::SetChecked(bool Value)
{
  FChecked = Value;
  if (Value && RadioItem && FParent)
    for (TMenuItem* it : FParent->FItems)
      if (it != this && it->RadioItem && it->GroupIndex == GroupIndex) it->FChecked = false;
}

void TMenuItem::Insert(int Index, TMenuItem* Item)
{
  if (!Item || Item == this) return;
  if (Item->FParent) Item->FParent->Remove(Item);
  Index = std::clamp(Index, 0, Count());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
}

void TMenuItem::Remove(TMenuItem* Item)
{
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end()) return;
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
  if (!Enabled) return;
  if (AutoCheck) SetChecked(!FChecked);
  if (OnClick) OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {}

TPopupMenu::~TPopupMenu() = default;

namespace {
// An entry knows its item by the item's handle cell, which the entry's click keeps alive, so
// a new item at a freed item's address is never taken for the old one.
QVariant Key(const TMenuItem* Item)
{
  return QVariant::fromValue(reinterpret_cast<quintptr>(Item->Handle().get()));
}

std::vector<TMenuItem*> Shown(TMenuItem* Item)
{
  std::vector<TMenuItem*> out;
  for (int i = 0; i < Item->Count(); ++i)
    if (Item->Items(i)->Visible) out.push_back(Item->Items(i));
  return out;
}

void SetState(QAction* A, const TMenuItem* It)
{
  A->setText(QString::fromStdString(It->Caption));
  A->setEnabled(It->Enabled);
  A->setCheckable(It->Checked() || It->RadioItem || It->AutoCheck);
  A->setChecked(It->Checked());
}

void Fill(QMenu* Menu, TMenuItem* Item)
{
  for (TMenuItem* it : Shown(Item)) {
    if (it->IsLine()) {
      Menu->addSeparator();
      continue;
    }
    QString caption = QString::fromStdString(it->Caption);
    if (it->Count() > 0) {
      QMenu* sub = Menu->addMenu(caption);
      sub->setEnabled(it->Enabled);
      sub->menuAction()->setData(Key(it));
      Fill(sub, it);
      continue;
    }
    QAction* a = Menu->addAction(caption);
    a->setData(Key(it));
    SetState(a, it);
    if (it->RadioItem) {
      // A group only draws the radio dot; the checks themselves stay with the items.
      auto* g = new QActionGroup(a);
      g->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
      g->addAction(a);
    }
    // Queued, so the menu is closed (and may be rebuilt) before the handler runs.
    QObject::connect(
        a, &QAction::triggered, Menu,
        [handle = it->Handle()] {
          try {
            if (TMenuItem* item = *handle) item->Click();
          } catch (const std::exception& e) {
            Application->HandleException(e);
          }
        },
        Qt::QueuedConnection);
  }
}

// Whether Menu's entries are Item's shown sub-items, of the same kinds, in the same order.
bool SameEntries(QMenu* Menu, TMenuItem* Item)
{
  const QList<QAction*> actions = Menu->actions();
  const std::vector<TMenuItem*> items = Shown(Item);
  if (static_cast<size_t>(actions.size()) != items.size()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    QAction* a = actions[static_cast<qsizetype>(i)];
    TMenuItem* it = items[i];
    if (it->IsLine() != a->isSeparator()) return false;
    if (it->IsLine()) continue;
    const bool sub = it->Count() > 0;
    if (a->data() != Key(it) || sub != (a->menu() != nullptr) ||
        it->RadioItem != (a->actionGroup() != nullptr))
      return false;
    if (sub && !SameEntries(a->menu(), it)) return false;
  }
  return true;
}

void Update(QMenu* Menu, TMenuItem* Item)
{
  const QList<QAction*> actions = Menu->actions();
  const std::vector<TMenuItem*> items = Shown(Item);
  for (size_t i = 0; i < items.size(); ++i) {
    QAction* a = actions[static_cast<qsizetype>(i)];
    TMenuItem* it = items[i];
    if (it->IsLine()) continue;
    if (QMenu* sub = a->menu()) {
      sub->setTitle(QString::fromStdString(it->Caption));
      sub->setEnabled(it->Enabled);
      Update(sub, it);
    } else {
      SetState(a, it);
    }
  }
}
} // namespace

void TPopupMenu::Popup(int X, int Y)
{
  EnsureApplication();
  if (OnPopup) OnPopup(this);
  auto menu = std::make_unique<QMenu>();
  Fill(menu.get(), FItems);
  menu->popup(QPoint(X, Y));
  // The former menu may still be delivering a click; it goes later.
  if (FMenu) FMenu.release()->deleteLater();
  FMenu = std::move(menu);
}

void TPopupMenu::Mirror(QMenu* Menu)
{
  if (SameEntries(Menu, FItems)) {
    Update(Menu, FItems);
    return;
  }
  // The submenus are the menu's children, which clear() leaves behind.
  const QList<QMenu*> subs = Menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
  Menu->clear();
  qDeleteAll(subs);
  Fill(Menu, FItems);
}

#include "platform/ui/menus.h"

#include <QMenu>

#include "platform/ui/application.h"

void TMenuItem::Click()
{
  if (Enabled && OnClick)
    OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {}

TPopupMenu::~TPopupMenu() = default;

namespace {
void Fill(QMenu* Menu, TMenuItem* Item)
{
  for (int i = 0; i < Item->Count(); ++i) {
    TMenuItem* it = Item->Items(i);
    QString caption = QString::fromStdString(it->Caption);
    if (it->Count() > 0) {
      Fill(Menu->addMenu(caption), it);
      continue;
    }
    QAction* a = Menu->addAction(caption);
    a->setEnabled(it->Enabled);
    a->setCheckable(it->Checked);
    a->setChecked(it->Checked);
    QObject::connect(a, &QAction::triggered, [it] {
      try {
        it->Click();
      } catch (const std::exception& e) {
        Application->HandleException(e);
      }
    });
  }
}
}  // namespace

void TPopupMenu::Popup(int X, int Y)
{
  EnsureApplication();
  FMenu = std::make_unique<QMenu>();
  Fill(FMenu.get(), FItems);
  FMenu->popup(QPoint(X, Y));
}

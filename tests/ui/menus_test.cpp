// A menu mirrored into a QMenu that stays (the notification area's): entries keep their
// identity while only captions and checks change, a changed list of items is filled anew, and
// a click on an entry whose item is gone does nothing.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "platform/ui/application.h"
#include "platform/ui/menus.h"

namespace {
TMenuItem* Add(TPopupMenu& M, TMenuItem* Parent, const std::string& Caption, int* Clicks = nullptr)
{
  auto* it = new TMenuItem(&M);
  it->Caption = Caption;
  if (Clicks) it->OnClick = [Clicks](TObject*) { ++*Clicks; };
  Parent->Add(it);
  return it;
}

void Pump()
{
  for (int i = 0; i < 3; ++i)
    Application->ProcessMessages();
}
} // namespace

TEST(MenuMirror, EntriesKeepTheirIdentityUntilTheItemsChange)
{
  EnsureApplication();
  TPopupMenu m(nullptr);
  int clicks = 0;
  TMenuItem* date = Add(m, m.Items(), "Show Date", &clicks);
  Add(m, m.Items(), "-");
  TMenuItem* type = Add(m, m.Items(), "Clock Type");
  TMenuItem* analog = Add(m, type, "Analog");
  QMenu q;
  m.Mirror(&q);
  ASSERT_EQ(q.actions().size(), 3);
  QAction* dateEntry = q.actions()[0];
  EXPECT_EQ(dateEntry->text(), "Show Date");
  EXPECT_TRUE(q.actions()[1]->isSeparator());
  ASSERT_NE(q.actions()[2]->menu(), nullptr);
  QAction* analogEntry = q.actions()[2]->menu()->actions().at(0);

  // Checks, captions and states change in place.
  date->SetChecked(true);
  analog->Caption = "Analogue";
  type->Enabled = false;
  m.Mirror(&q);
  EXPECT_EQ(q.actions()[0], dateEntry);
  EXPECT_TRUE(dateEntry->isChecked());
  EXPECT_EQ(q.actions()[2]->menu()->actions().at(0), analogEntry);
  EXPECT_EQ(analogEntry->text(), "Analogue");
  EXPECT_FALSE(q.actions()[2]->menu()->isEnabled());
  dateEntry->trigger();
  Pump();
  EXPECT_EQ(clicks, 1);

  // An item gone and one hidden: the menu is filled anew, without them.
  delete analog;
  Add(m, type, "Digital");
  date->Visible = false;
  m.Mirror(&q);
  ASSERT_EQ(q.actions().size(), 2);
  EXPECT_TRUE(q.actions()[0]->isSeparator());
  EXPECT_EQ(q.actions()[1]->menu()->actions().at(0)->text(), "Digital");
  EXPECT_EQ(q.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 1); // the old submenu went
}

TEST(MenuMirror, AClickOnAnEntryWhoseItemWentDoesNothing)
{
  EnsureApplication();
  TPopupMenu m(nullptr);
  int clicks = 0;
  TMenuItem* gone = Add(m, m.Items(), "Gone", &clicks);
  QMenu q;
  m.Mirror(&q);
  QAction* entry = q.actions().at(0);
  delete gone;
  // A new item may take the freed address: it is still not the entry's item.
  Add(m, m.Items(), "New", &clicks);
  entry->trigger();
  Pump();
  EXPECT_EQ(clicks, 0);
}

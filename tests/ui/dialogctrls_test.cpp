#include <gtest/gtest.h>

#include <QListWidget>
#include <QTabBar>

#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "platform/ui/listctrls.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"

namespace {
TTabSheet* Sheet(TPageControl* pc, const char* caption)
{
  auto* s = new TTabSheet(pc);
  s->SetCaption(caption);
  s->SetPageControl(pc);
  return s;
}
} // namespace

TEST(PageControl, TabsListVisiblePagesAndOnlyTheUsersChoiceRunsOnChange)
{
  TForm form(nullptr);
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  pc->SetBounds(0, 0, 300, 200);
  TTabSheet* a = Sheet(pc, "A");
  TTabSheet* b = Sheet(pc, "B");
  TTabSheet* c = Sheet(pc, "C");
  int changes = 0;
  pc->OnChange = [&](TObject*) { ++changes; };

  b->SetTabVisible(false);
  auto* bar = pc->Widget()->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->count(), 2);
  EXPECT_EQ(bar->tabText(1).toStdString(), "C");
  EXPECT_EQ(pc->FindNextPage(nullptr, true, true), a);
  EXPECT_EQ(pc->FindNextPage(a, true, true), c);
  EXPECT_EQ(pc->FindNextPage(c, true, true), a); // wraps
  EXPECT_EQ(pc->FindNextPage(a, true, false), b);

  pc->SetActivePage(a);
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(a->Visible());
  EXPECT_FALSE(c->Visible());

  bar->setCurrentIndex(1); // as the user's click on "C"
  EXPECT_EQ(pc->ActivePage(), c);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(a->Visible());
  EXPECT_TRUE(c->Visible());
  // The pages fill the area under the tabs.
  EXPECT_EQ(c->Top(), pc->DisplayRect().Top);
  EXPECT_GT(c->Top(), 0);

  // A page whose tab is hidden can still be made active by the program; a click on the tab
  // Qt keeps current then still chooses that tab's page.
  pc->SetActivePage(b);
  EXPECT_EQ(pc->ActivePageIndex(), 1);
  emit bar->tabBarClicked(bar->currentIndex());
  EXPECT_EQ(pc->ActivePage(), c);
  EXPECT_EQ(changes, 2);
  pc->SetActivePage(b);
  EXPECT_THROW(pc->Pages(3), EListError);

  // A page freed before its control leaves it; a page of another control is never active.
  delete b;
  EXPECT_EQ(pc->PageCount(), 2);
  EXPECT_EQ(pc->ActivePage(), nullptr);
  TPageControl other(nullptr);
  pc->SetActivePage(Sheet(&other, "X"));
  EXPECT_EQ(pc->ActivePage(), nullptr);
}

TEST(UpDown, ArrowsStepFromTheTypedNumberWithinTheLimitsButTypingStaysFree)
{
  TForm form(nullptr);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  edit->SetBounds(10, 20, 33, 21);
  auto* ud = new TUpDown(&form);
  ud->SetMin(-100);
  ud->SetMax(100);
  ud->SetThousands(false);
  ud->SetAssociate(edit);
  EXPECT_EQ(ud->Left(), 43);
  EXPECT_EQ(ud->Top(), 20);
  EXPECT_EQ(edit->Text(), "0");
  int clicks = 0;
  ud->OnClick = [&](TObject*) { ++clicks; };

  struct Case
  {
    const char* typed;
    bool up;
    int position;
    const char* shown;
  };
  const Case cases[] = {
      {"5", true, 6, "6"},
      {"300", false, 100, "100"}, // a typed value beyond the range: the step lands on the end
      {"100", true, 100, "100"},
      {"abc", true, 100, "100"}, // no number: the step starts at the last position
      {"-100", false, -100, "-100"},
  };
  for (const Case& c : cases) {
    edit->SetText(c.typed);
    EXPECT_EQ(edit->Text(), c.typed); // the up-down never corrects what was typed
    ud->Step(c.up);
    EXPECT_EQ(ud->Position(), c.position) << c.typed;
    EXPECT_EQ(edit->Text(), c.shown) << c.typed;
  }
  EXPECT_EQ(clicks, 5);

  ud->SetWrap(true);
  ud->Step(false);
  EXPECT_EQ(ud->Position(), 100);
  ud->SetThousands(true);
  ud->SetMax(5000);
  ud->SetPosition(1234);
  EXPECT_NE(edit->Text(), "1234"); // grouped in the user's locale
  ud->SetThousands(false);
  EXPECT_EQ(edit->Text(), "1234");

  delete edit; // the up-down lets the freed edit go
  EXPECT_EQ(ud->Associate(), nullptr);
  ud->Step(true);
  EXPECT_EQ(ud->Position(), 1235);
}

TEST(SpeedButton, GroupsKeepOneDownAndAllowAllUpLetsItRise)
{
  TForm form(nullptr);
  TSpeedButton* b[3];
  for (auto*& x : b) {
    x = new TSpeedButton(&form);
    x->SetParent(&form);
    x->SetGroupIndex(1);
  }
  auto* plain = new TSpeedButton(&form);
  plain->SetParent(&form);
  std::vector<bool> seen;
  b[1]->OnClick = [&](TObject*) { seen.push_back(b[1]->Down()); };

  b[0]->Click();
  b[1]->Click();
  EXPECT_FALSE(b[0]->Down());
  EXPECT_TRUE(b[1]->Down());
  b[1]->Click(); // stays down: not all may be up
  EXPECT_TRUE(b[1]->Down());
  b[2]->SetAllowAllUp(true); // taken by the whole group
  b[1]->Click();
  EXPECT_FALSE(b[1]->Down());
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));

  plain->Click();
  plain->SetDown(true);
  EXPECT_FALSE(plain->Down());
  b[2]->SetDown(true);
  b[0]->SetDown(true);
  EXPECT_FALSE(b[2]->Down());
}

TEST(ListBoxes, ProgramChangesRunNothingAndUserChangesRunOnClick)
{
  TForm form(nullptr);
  auto* list = new TListBox(&form);
  list->SetParent(&form);
  int clicks = 0;
  list->OnClick = [&](TObject*) { ++clicks; };
  for (const char* s : {"Maximum", "Minimum", "Opening", "Closing"})
    list->Items()->Add(s);
  EXPECT_EQ(list->ItemIndex(), -1);
  list->SetItemIndex(2);
  EXPECT_EQ(list->ItemIndex(), 2);
  list->SetItemIndex(9);
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_EQ(clicks, 0);
  list->Widget()->findChild<QListWidget*>()->setCurrentRow(1); // as the user's click
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(list->ItemIndex(), 1);
  list->Items()->Clear();
  list->Items()->Add("one");
  EXPECT_EQ(list->Widget()->findChild<QListWidget*>()->count(), 1);
  EXPECT_EQ(list->ItemIndex(), -1);

  auto* checks = new TCheckListBox(&form);
  checks->SetParent(&form);
  for (const char* s : {"Red", "Green", "Blue", "Gray"})
    checks->Items()->Add(s);
  std::vector<std::string> order;
  checks->OnClickCheck = [&](TObject*) { order.push_back("check"); };
  checks->OnClick = [&](TObject*) { order.push_back(checks->Checked(0) ? "click on" : "click off"); };
  checks->SetChecked(3, true);
  EXPECT_TRUE(checks->Checked(3));
  EXPECT_FALSE(checks->Checked(0));
  EXPECT_TRUE(order.empty());
  checks->Widget()->findChild<QListWidget*>()->item(0)->setCheckState(Qt::Checked); // the user's tick
  EXPECT_EQ(order, (std::vector<std::string>{"check", "click on"}));
  EXPECT_EQ(checks->ItemIndex(), 0);
  EXPECT_THROW(checks->Checked(4), EListError);
  EXPECT_THROW(checks->SetChecked(-1, true), EListError);
}

TEST(ComboBox, ClearedItemsLeaveNoStaleEntries)
{
  TForm form(nullptr);
  auto* combo = new TComboBox(&form);
  combo->Items()->Add("a");
  combo->Items()->Add("b");
  combo->SetItemIndex(1);
  combo->Items()->Clear();
  combo->Items()->Add("c");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Items()->Count(), 1);
  combo->SetItemIndex(0);
  EXPECT_EQ(combo->ItemIndex(), 0);
}

TEST(SaveDialog, HookAnswersAndNobodyAnswersOffscreen)
{
  TSaveDialog dlg(nullptr);
  dlg.SetDefaultExt("flt");
  dlg.SetTitle("Save filter");
  EXPECT_FALSE(dlg.Execute()); // offscreen: cancelled, never a modal loop
  SaveDialogHook = [](TSaveDialog* d) {
    d->SetFileName("/tmp/x.flt");
    return true;
  };
  TOpenDialog* asOpen = &dlg;
  EXPECT_TRUE(asOpen->Execute()); // the save dialog's own run, even through its base
  EXPECT_EQ(dlg.FileName(), "/tmp/x.flt");
  SaveDialogHook = nullptr;
}

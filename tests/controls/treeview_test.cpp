/*
 * Builds small trees through the node collection and checks them both through the control's own
 * nodes and through the QTreeWidget inside it, so a mismatch between the two shows up. The
 * pointers returned by the adding calls serve as node identities in later comparisons. The
 * selection test logs OnClick calls in a vector, which separates choices made in code from those
 * arriving through Qt.
 */
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "helpers.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/treeview.h"

// Nodes added at several levels come out in the view's order, with their captions, data and
// places; the Qt tree shows the same shape.
TEST(TreeView, NodesKeepTheirCaptionDataAndPlace)
{
  TestHost h;
  auto* t = new TTreeView(&h.Host);
  t->SetParent(&h.Host);
  TTreeNodes* n = t->Items();
  int a = 1, b = 2;
  TTreeNode* root = n->AddObject(nullptr, "root", &a);
  TTreeNode* folder = n->AddChild(root, "folder");
  TTreeNode* leaf = n->AddChildObject(folder, "leaf", &b);
  // Add takes a sibling, not a parent: given folder, the new node lands under root at index 1,
  // level 1.
  TTreeNode* sibling = n->Add(folder, "sibling");
  TTreeNode* second = n->Add(root, "second top");

  ASSERT_EQ(n->Count(), 5);
  const std::vector<TTreeNode*> order = {root, folder, leaf, sibling, second};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(n->Item(i), order[size_t(i)]) << i;
  EXPECT_EQ(n->GetFirstNode(), root);
  EXPECT_EQ(root->Data(), &a);
  EXPECT_EQ(leaf->Data(), &b);
  EXPECT_EQ(folder->Data(), nullptr);
  EXPECT_EQ(leaf->Parent(), folder);
  EXPECT_EQ(sibling->Parent(), root);
  EXPECT_EQ(second->Parent(), nullptr);
  EXPECT_EQ(leaf->Level(), 2);
  EXPECT_EQ(sibling->Index(), 1);
  // Index counts among siblings, so second is 1 here although its place in the whole list is 4.
  EXPECT_EQ(second->Index(), 1);
  ASSERT_EQ(root->Count(), 2);
  EXPECT_EQ(root->Item(1), sibling);
  // Only direct children count: leaf is a grandchild, so 2 is already past the end.
  EXPECT_THROW(root->Item(2), EListError);
  EXPECT_THROW(n->Item(5), EListError);
  EXPECT_THROW(n->Item(-1), EListError);

  QTreeWidget* q = Inner<QTreeWidget>(t);
  ASSERT_EQ(q->topLevelItemCount(), 2);
  EXPECT_EQ(q->topLevelItem(0)->child(0)->child(0)->text(0), "leaf");
  leaf->SetText("renamed");
  EXPECT_EQ(leaf->Text(), "renamed");
  EXPECT_EQ(q->topLevelItem(0)->child(0)->child(0)->text(0), "renamed");

  n->Clear();
  EXPECT_EQ(n->Count(), 0);
  EXPECT_EQ(n->GetFirstNode(), nullptr);
  EXPECT_EQ(q->topLevelItemCount(), 0);
  EXPECT_EQ(t->Selected(), nullptr);
}

// The user's choice runs OnClick with Selected already set; the program's runs nothing. A node
// of another tree is refused.
TEST(TreeView, SelectionFromTheUserAndTheProgram)
{
  TestHost h;
  auto* t = new TTreeView(&h.Host);
  t->SetParent(&h.Host);
  TTreeNode* top = t->Items()->Add(nullptr, "top");
  TTreeNode* child = t->Items()->AddChild(top, "child");
  std::vector<TTreeNode*> clicks;
  t->OnClick = [&](TObject* s) {
    EXPECT_EQ(s, t);
    clicks.push_back(t->Selected());
  };
  t->SetSelected(child);
  EXPECT_EQ(t->Selected(), child);
  t->SetSelected(nullptr);
  EXPECT_EQ(t->Selected(), nullptr);
  EXPECT_TRUE(clicks.empty());

  QTreeWidget* q = Inner<QTreeWidget>(t);
  // Qt signals only a change of current item, so this relies on top not being current beforehand.
  q->setCurrentItem(q->topLevelItem(0)); // as a click or a key does
  EXPECT_EQ(clicks, (std::vector<TTreeNode*>{top}));

  child->SetExpanded(false);
  top->SetExpanded(true);
  EXPECT_TRUE(top->Expanded());

  TTreeView other(nullptr);
  TTreeNode* foreign = other.Items()->Add(nullptr, "elsewhere");
  EXPECT_THROW(t->SetSelected(foreign), EListError);
  EXPECT_THROW(t->Items()->AddChild(foreign, "x"), EListError);
  // The refused AddChild must leave no node behind: top and child remain.
  EXPECT_EQ(t->Items()->Count(), 2);
}

/*
 * Keeps two trees in step: the program's nodes and the Qt items that draw them. A node points to
 * its item and the item carries the node's address, so either leads to the other. The collection
 * owns all nodes in one flat list, while FTop and FChildren hold plain pointers that give the
 * order. Changes to items and selection made by the program run under a signal block, which leaves
 * Click to the user's choices.
 */
#include "platform/ui/treeview.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/innerwidget.h"

namespace {
// With a count of 3 it lets 0 to 2 pass; with a count of 0 it refuses every index.
void CheckIndex(int Index, int Count)
{
  if (Index < 0 || Index >= Count) throw EListError(FormatMsg("Tree index out of bounds (%d)", Index));
}

// The node a Qt item stands for (each item carries its node's address).
TTreeNode* NodeOf(QTreeWidgetItem* Item)
{
  // A null item is normal: the tree has no current item when nothing is chosen.
  return Item == nullptr ? nullptr
                         : reinterpret_cast<TTreeNode*>(Item->data(0, Qt::UserRole).value<quintptr>());
}
} // namespace

// ---- TTreeNode --------------------------------------------------------------------------------

void TTreeNode::SetText(const std::string& Value)
{
  FText = Value;
  TSignalBlock block(FItem->treeWidget());
  FItem->setText(0, QString::fromStdString(Value));
}

TTreeNode* TTreeNode::Item(int Index) const
{
  CheckIndex(Index, Count());
  return FChildren[static_cast<size_t>(Index)];
}

int TTreeNode::Level() const
{
  int level = 0;
  // One step for each ancestor: a child of a top-level node has one, so its level is 1.
  for (const TTreeNode* p = FParent; p != nullptr; p = p->FParent)
    ++level;
  return level;
}

int TTreeNode::Index() const
{
  // A top-level node has no parent to list it, so its siblings are in FTop.
  const std::vector<TTreeNode*>& siblings = FParent != nullptr ? FParent->FChildren : FOwner->FTop;
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i] == this) return static_cast<int>(i);
  return -1;
}

bool TTreeNode::Expanded() const
{
  return FItem->isExpanded();
}

void TTreeNode::SetExpanded(bool Value)
{
  TSignalBlock block(FItem->treeWidget());
  FItem->setExpanded(Value);
}

// ---- TTreeNodes -------------------------------------------------------------------------------

TTreeNode* TTreeNodes::Item(int Index) const
{
  CheckIndex(Index, Count());
  // Depth first, each node before its children, without recursion (trees may be deep).
  std::vector<const std::vector<TTreeNode*>*> levels{&FTop};
  // For each open level, the position of the next node to visit.
  std::vector<size_t> at{0};
  int n = 0;
  while (!levels.empty()) {
    // This level is used up: go on in the parent's list, whose position has already moved past the
    // parent.
    if (at.back() == levels.back()->size()) {
      levels.pop_back();
      at.pop_back();
      continue;
    }
    // With A holding B, followed by C, the visits are A as 0, B as 1 and C as 2.
    TTreeNode* node = (*levels.back())[at.back()++];
    if (n++ == Index) return node;
    if (!node->FChildren.empty()) {
      levels.push_back(&node->FChildren);
      at.push_back(0);
    }
  }
  return nullptr; // not reached: Count nodes are linked
}

TTreeNode* TTreeNodes::GetFirstNode() const
{
  return FTop.empty() ? nullptr : FTop.front();
}

// Null passes, as it stands for the top level or for no choice. The check reads the node, so it
// must still be alive.
void TTreeNodes::CheckNode(const TTreeNode* Node) const
{
  if (Node != nullptr && Node->FOwner != this) throw EListError("The node belongs to another tree");
}

TTreeNode* TTreeNodes::AddObject(TTreeNode* Sibling, const std::string& S, void* Data)
{
  CheckNode(Sibling);
  // Sibling only names the level: the new node goes to its end, not next to Sibling.
  return AddChildObject(Sibling != nullptr ? Sibling->FParent : nullptr, S, Data);
}

TTreeNode* TTreeNodes::AddChildObject(TTreeNode* Parent, const std::string& S, void* Data)
{
  CheckNode(Parent);
  QTreeWidget* tree = FOwner->FTree.get();
  TSignalBlock block(tree);
  auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(S)});
  std::unique_ptr<TTreeNode> node(new TTreeNode(this, Parent, item));
  node->FText = S;
  node->FData = Data;
  // The address stays good when the owning pointer moves into FNodes below, since the node itself
  // stays in place.
  item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node.get())));
  if (Parent != nullptr) {
    Parent->FItem->addChild(item);
    Parent->FChildren.push_back(node.get());
  } else {
    tree->addTopLevelItem(item);
    FTop.push_back(node.get());
  }
  FNodes.push_back(std::move(node));
  return FNodes.back().get();
}

void TTreeNodes::Clear()
{
  TSignalBlock block(FOwner->FTree.get());
  // Deletes the items, so from here on the nodes' FItem pointers are dead until the nodes go too.
  // Node pointers the program kept are dead after this call.
  FOwner->FTree->clear();
  FTop.clear();
  FNodes.clear();
}

// ---- TTreeView --------------------------------------------------------------------------------

TTreeView::TTreeView(TComponent* AOwner)
    : TWinControl(AOwner), FTree(std::make_unique<QTreeWidget>()), FNodes(this)
{
  FTree->setColumnCount(1);
  FTree->header()->hide();
  FTree->setSelectionMode(QAbstractItemView::SingleSelection);
  SetBounds(0, 0, 121, 97);
  AttachInnerWidget(this, FTree.get());
  // Qt emits this once the new current item is set, so Selected already gives the new node when
  // Click runs.
  QObject::connect(FTree.get(), &QTreeWidget::currentItemChanged,
                   [this](QTreeWidgetItem*, QTreeWidgetItem*) { GuardUserEvent([this] { Click(); }); });
}

TTreeView::~TTreeView()
{
  // No user event from a tree being taken apart; the nodes point into its items: they go first.
  FTree->blockSignals(true);
  FNodes.FTop.clear();
  FNodes.FNodes.clear();
  ReleaseInnerWidget(FTree);
}

TTreeNode* TTreeView::Selected() const
{
  return NodeOf(FTree->currentItem());
}

void TTreeView::SetSelected(TTreeNode* Value)
{
  FNodes.CheckNode(Value);
  TSignalBlock block(FTree.get());
  FTree->setCurrentItem(Value != nullptr ? Value->FItem : nullptr);
  // Qt keeps the current item and the highlighted selection apart, so both are cleared.
  if (Value == nullptr) FTree->clearSelection();
}

void TTreeView::SetBorderStyle(TBorderStyle Value)
{
  FTree->setFrameShape(Value == bsNone ? QFrame::NoFrame : QFrame::StyledPanel);
}

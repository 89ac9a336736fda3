// A tree view: nodes with a caption and a pointer of the program's, in levels under each other,
// over a Qt tree widget placed over the control's own window. The view's node collection owns
// the nodes; a node lives until the collection is cleared or the view is destroyed.
//
// As with the list controls, the user's choice of a node runs OnClick (after Selected has
// changed); choosing a node from the program runs nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class QTreeWidget;
class QTreeWidgetItem;
class TTreeNodes;
class TTreeView;

class TTreeNode
{
public:
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;
  const std::string& Text() const { return FText; }
  void SetText(const std::string& Value);
  // The program's pointer; the node never looks at it.
  void* Data() const { return FData; }
  void SetData(void* Value) { FData = Value; }
  // nil for a node of the top level.
  TTreeNode* Parent() const { return FParent; }
  // The node's children, in order; Item raises EListError outside 0..Count-1.
  int Count() const { return static_cast<int>(FChildren.size()); }
  TTreeNode* Item(int Index) const;
  // 0 for the top level.
  int Level() const;
  // The position among its siblings.
  int Index() const;
  bool Expanded() const;
  void SetExpanded(bool Value);
  TTreeNodes* Owner() const { return FOwner; }

private:
  friend class TTreeNodes;
  friend class TTreeView;
  TTreeNode(TTreeNodes* Owner, TTreeNode* Parent, QTreeWidgetItem* Item)
      : FOwner(Owner), FParent(Parent), FItem(Item)
  {
  }
  TTreeNodes* FOwner;
  TTreeNode* FParent;
  QTreeWidgetItem* FItem; // owned by the Qt tree
  std::string FText;
  void* FData = nullptr;
  std::vector<TTreeNode*> FChildren;
};

class TTreeNodes
{
public:
  TTreeNodes(const TTreeNodes&) = delete;
  TTreeNodes& operator=(const TTreeNodes&) = delete;
  // Every node, the top level and all below it.
  int Count() const { return static_cast<int>(FNodes.size()); }
  // The nodes in the order the view shows them fully expanded (each node before its children);
  // raises EListError outside 0..Count-1.
  TTreeNode* Item(int Index) const;
  // The first node of the top level; nil when there is none.
  TTreeNode* GetFirstNode() const;
  // A new last node on the level of Sibling (nil: the top level).
  TTreeNode* Add(TTreeNode* Sibling, const std::string& S) { return AddObject(Sibling, S, nullptr); }
  TTreeNode* AddObject(TTreeNode* Sibling, const std::string& S, void* Data);
  // A new last child of Parent (nil: a node of the top level).
  TTreeNode* AddChild(TTreeNode* Parent, const std::string& S) { return AddChildObject(Parent, S, nullptr); }
  TTreeNode* AddChildObject(TTreeNode* Parent, const std::string& S, void* Data);
  // Frees every node.
  void Clear();
  TTreeView* Owner() const { return FOwner; }

private:
  friend class TTreeView;
  friend class TTreeNode;
  explicit TTreeNodes(TTreeView* Owner) : FOwner(Owner) {}
  void CheckNode(const TTreeNode* Node) const;
  TTreeView* FOwner;
  std::vector<std::unique_ptr<TTreeNode>> FNodes;
  std::vector<TTreeNode*> FTop;
};

class TTreeView : public TWinControl
{
public:
  explicit TTreeView(TComponent* AOwner);
  ~TTreeView() override;
  TTreeNodes* Items() { return &FNodes; }
  // The chosen node; nil when none is.
  TTreeNode* Selected() const;
  // nil chooses none. A node of another view raises EListError.
  void SetSelected(TTreeNode* Value);
  // A sunken frame around the tree (bsSingle), or none (bsNone).
  void SetBorderStyle(TBorderStyle Value);

private:
  friend class TTreeNodes;
  friend class TTreeNode;
  std::unique_ptr<QTreeWidget> FTree;
  TTreeNodes FNodes;
};

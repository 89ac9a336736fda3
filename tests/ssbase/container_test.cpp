// The container base through a small list of pointers: which of event and function answers,
// the numbered failures, node protection (data shared by two lists is freed exactly once, which
// the sanitizers check), copying between containers, files, class references, and the
// formatted messages of the exception family.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/ssbase.h"
#include "app/sscontainer.h"
#include "helpers.h"
#include "platform/rtl/streams.h"

namespace {
// The tests drive the container base through two small subclasses: one keeps its nodes in a
// vector, the other keeps nothing. Data travels as untyped pointers inside nodes, and the Do
// methods pass each pointer to an event or a plain function set on the list. The list owns its
// nodes, while whether their data is freed with them depends on its dispose setting and its
// protection counter. Helpers turn a raised container error into its number, so that a failure can
// be compared like any other value. Heap integers serve as data where a list is to free them,
// stack integers where it is not.
class TCountedNode : public TStNode
{
public:
  using TStNode::TStNode;
};
// A sibling of TCountedNode: both derive from TStNode but neither from the other, which gives the
// class reference test a pair that must not match.
class TOtherNode : public TStNode
{
public:
  using TStNode::TStNode;
};

// Nodes in a vector; the file form is a count, then each item through DoStoreData.
class TPointerList : public TStContainer
{
public:
  TPointerList() : TStContainer(TStNodeClass::Of<TCountedNode>()) {}
  // The nodes have to go here, because FNodes no longer exists once the base destructor runs.
  ~TPointerList() override { Clear(); }
  void Add(void* Data) { FNodes.push_back(NodeClass().Create(Data)); }
  size_t Count() const { return FNodes.size(); }
  TStNode* Node(size_t I) const { return FNodes[I]; }
  void Clear() override
  {
    // DestroyNode gets the list as well as the node, since the list's dispose setting and
    // protection counter decide what happens to the data.
    for (TStNode* n : FNodes)
      DestroyNode(this, n);
    FNodes.clear();
  }
  void LoadFromStream(TStream* S) override
  {
    // Loading replaces the content: old nodes are destroyed before the count is read. A count of
    // zero or less leaves the list empty.
    Clear();
    int32_t n = 0;
    S->ReadBuffer(&n, 4);
    for (int32_t i = 0; i < n; ++i)
      Add(DoLoadData(S));
  }
  void StoreToStream(TStream* S) override
  {
    int32_t n = static_cast<int32_t>(FNodes.size());
    S->WriteBuffer(&n, 4);
    for (TStNode* p : FNodes)
      DoStoreData(S, p->Data);
  }
  bool StoresPointers() const override { return true; }
  // Reports one column of pointers, so three nodes give 3, 1 and the size of a pointer.
  void GetArraySizes(int32_t& R, int32_t& C, int32_t& E) override
  {
    R = static_cast<int32_t>(FNodes.size());
    C = 1;
    E = sizeof(void*);
  }
  // Only records what it was given, so that a test can see which sizes AssignPointers handed over.
  void SetArraySizes(int32_t R, int32_t C, int32_t E) override { Sizes = {R, C, E}; }
  void ForEachPointer(TIteratePointerFunc Action, void* OtherData) override
  {
    // The walk ends at the first item for which Action returns false.
    for (TStNode* p : FNodes)
      if (!Action(this, p->Data, OtherData)) break;
  }
  std::vector<int32_t> Sizes;

private:
  std::vector<TStNode*> FNodes;
};

// The base's own answers.
class TBareContainer : public TStContainer
{
public:
  TBareContainer() : TStContainer(TStNodeClass::Of<TStNode>()) {}
  void Clear() override {}
  void LoadFromStream(TStream*) override {}
  void StoreToStream(TStream*) override {}
};

int32_t ByValue(const void* A, const void* B)
{
  return *static_cast<const int*>(A) - *static_cast<const int*>(B);
}
// Pairs with the malloc in NewInt and LoadInt; data from anywhere else must not be given to a list
// that uses this function.
void FreeData(void* P)
{
  std::free(P);
}
void* LoadInt(TStream* R)
{
  auto* p = static_cast<int*>(std::malloc(sizeof(int)));
  R->ReadBuffer(p, sizeof(int));
  return p;
}
void StoreInt(TStream* W, void* P)
{
  W->WriteBuffer(P, sizeof(int));
}
int* NewInt(int V)
{
  auto* p = static_cast<int*>(std::malloc(sizeof(int)));
  *p = V;
  return p;
}

// 0 means that no container error was raised. Exceptions of other types pass through and fail the
// calling test.
int32_t CodeOf(const std::function<void()>& F)
{
  try {
    F();
  } catch (const ESsContainerError& e) {
    return e.ErrorCode;
  }
  return 0;
}
} // namespace

TEST(Container, EventsTakePrecedenceOverFunctions)
{
  TPointerList l;
  int one = 1, two = 2;
  // With neither an event nor a function ever set, comparing is error 51. Compare this with the
  // result after both are set back to null below.
  EXPECT_EQ(CodeOf([&] { l.DoCompare(&one, &two); }), 51);
  l.SetCompare(ByValue);
  EXPECT_EQ(l.DoCompare(&one, &two), -1);
  l.OnCompare = [](TObject*, const void*, const void*, int32_t& C) { C = 7; };
  EXPECT_EQ(l.DoCompare(&one, &two), 7);
  l.OnCompare = nullptr;
  // Null set explicitly is not the same as never set: the comparison now gives 0, "equal", where
  // the fresh list raised 51.
  l.SetCompare(nullptr);
  EXPECT_EQ(l.DoCompare(&one, &two), 0);

  TMemoryStream m;
  EXPECT_EQ(CodeOf([&] { l.DoStoreData(&m, &one); }), 59);
  EXPECT_EQ(CodeOf([&] { l.DoLoadData(&m); }), 60);
  try {
    l.DoLoadData(&m);
  } catch (const ESsContainerError& e) {
    EXPECT_STREQ(e.what(), "Container's LoadData property is unassigned");
  }
  // Both ways of storing are now set. StoreInt would write four bytes to the stream, so a size of
  // 0 afterwards shows that it was not called as well.
  l.SetStoreData(StoreInt);
  int stored = 0;
  l.OnStoreData = [&](TObject* S, TStream*, void* P) {
    EXPECT_EQ(S, &l);
    stored = *static_cast<int*>(P);
  };
  l.DoStoreData(&m, &two);
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(m.Size(), 0); // the event answered, not the function

  std::vector<void*> disposed;
  l.SetDisposeData(FreeData);
  l.OnDisposeData = [&](TObject*, void* P) { disposed.push_back(P); };
  // The node's data is a stack variable. If FreeData were called in addition to the event, it
  // would free memory that never came from malloc.
  TStNode n(&one);
  l.DisposeNodeData(&n);
  EXPECT_EQ(disposed, std::vector<void*>{&one});
}

TEST(Container, ProtectedNodesAreFreedWithoutTheirData)
{
  auto owner = std::make_unique<TPointerList>();
  owner->SetDisposeData(FreeData);
  for (int v : {3, 1, 2})
    owner->Add(NewInt(v));
  // The borrower shares the owner's data while its nodes are protected.
  auto borrower = std::make_unique<TPointerList>();
  borrower->SetDisposeData(FreeData);
  // Other arrives as the borrower, so each of the owner's pointers is added to it in turn;
  // returning true keeps the walk going.
  ASSERT_TRUE(borrower->AssignPointers(owner.get(), [](TStContainer*, void* Data, void* Other) {
    static_cast<TPointerList*>(Other)->Add(Data);
    return true;
  }));
  ASSERT_EQ(borrower->Count(), 3u);
  EXPECT_EQ(borrower->Sizes, (std::vector<int32_t>{3, 1, int32_t(sizeof(void*))}));
  EXPECT_EQ(borrower->Node(0)->Data, owner->Node(0)->Data);
  // Protection is a counter, not a flag: 1, 2, then back to 1, so the borrower is still protected
  // when it is destroyed.
  borrower->IncNodeProtection();
  borrower->IncNodeProtection();
  borrower->DecNodeProtection();
  EXPECT_EQ(borrower->NodeProtection(), 1);
  // The borrower must go first and while protected. Otherwise the read of the owner's first value,
  // 3, would touch freed memory.
  borrower.reset(); // nodes freed, data kept
  EXPECT_EQ(*static_cast<int*>(owner->Node(0)->Data), 3);
  owner.reset(); // data freed once; a leak or a double free fails under the sanitizers

  TPointerList l;
  // The counter stops at 0. A surplus decrement must not leave it negative, or a later increment
  // would fail to protect.
  l.DecNodeProtection();
  EXPECT_EQ(l.NodeProtection(), 0);
  // Both a null node and a null container are accepted; in the second case the node itself is
  // still freed.
  DestroyNode(&l, nullptr);
  DestroyNode(nullptr, new TStNode(nullptr));
}

TEST(Container, AssignOnlyFromContainersOfTheRightKind)
{
  TPointerList target;
  int keep = 5;
  target.Add(&keep);
  TBareContainer bare;
  TPersistent plain;
  auto copy = [](TStContainer*, void*, void*) { return true; };
  // Each source is refused for its own reason: a container without pointers, an object that is no
  // container, null, and a pointer list asked for untyped values. The count of 1 afterwards shows
  // that a refusal leaves the target's content alone.
  EXPECT_FALSE(target.AssignPointers(&bare, copy));
  EXPECT_FALSE(target.AssignPointers(&plain, copy));
  EXPECT_FALSE(target.AssignPointers(nullptr, copy));
  EXPECT_FALSE(target.AssignUntypedVars(&target, [](TStContainer*, const void*, void*) { return true; }));
  EXPECT_EQ(target.Count(), 1u);

  // The sizes start at 1 so that the zeros must have been written by the base.
  int32_t r = 1, c = 1, e = 1;
  bare.GetArraySizes(r, c, e);
  EXPECT_EQ(r + c + e, 0);
  EXPECT_FALSE(bare.StoresPointers());
  EXPECT_FALSE(bare.StoresUntypedVars());
}

TEST(Container, FilesRoundTripAndAFailedStoreKeepsTheOldFile)
{
  std::string path = Scratch("list.bin");
  TPointerList out;
  out.SetDisposeData(FreeData);
  out.SetStoreData(StoreInt);
  for (int v : {10, 20, 30})
    out.Add(NewInt(v));
  out.StoreToFile(path);
  std::vector<uint8_t> good = ReadBytes(path);
  // Four bytes of count and three integers of four bytes: 4 + 3 * 4 = 16.
  EXPECT_EQ(good.size(), 16u);

  TPointerList in;
  in.SetDisposeData(FreeData);
  in.SetLoadData(LoadInt);
  in.LoadFromFile(path);
  ASSERT_EQ(in.Count(), 3u);
  EXPECT_EQ(*static_cast<int*>(in.Node(2)->Data), 30);
  EXPECT_NE(dynamic_cast<TCountedNode*>(in.Node(0)), nullptr);

  // Fails on the second item, when the count and the value 10 have already been written, so an
  // incomplete file would be noticed.
  out.OnStoreData = [](TObject*, TStream* W, void* P) {
    if (*static_cast<int*>(P) == 20) throw EWriteError("disk full");
    W->WriteBuffer(P, sizeof(int));
  };
  EXPECT_THROW(out.StoreToFile(path), EWriteError);
  EXPECT_EQ(ReadBytes(path), good);
  size_t files = 0;
  // Searching for the name anywhere in the entry also finds a temporary file with a prefix or a
  // suffix.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Scratch("")))
    files += e.path().filename().string().find("list.bin") != std::string::npos;
  EXPECT_EQ(files, 1u); // no temporary file left beside it (hidden or not)
  EXPECT_THROW(in.LoadFromFile(Scratch("missing.bin")), EFOpenError);

  // Replaced as every saver replaces a file: a private file stays private, and a symbolic link
  // is written through.
  namespace fs = std::filesystem;
  const std::string link = Scratch("list-link.bin");
  // Creating a link fails if the name is taken, so one left by an earlier run is removed first;
  // this removes the link, not its target.
  fs::remove(link);
  fs::create_symlink(path, link);
  const fs::perms priv = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(path, priv);
  // Without the event StoreInt answers again, and the same three values must give the same bytes
  // as the first store.
  out.OnStoreData = nullptr;
  out.StoreToFile(link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(path), good);
  EXPECT_EQ(fs::status(path).permissions(), priv);
  fs::remove(link);
}

TEST(Container, ClassReferences)
{
  auto node = TSsClassRef::Of<TStNode>(), counted = TSsClassRef::Of<TCountedNode>(),
       other = TSsClassRef::Of<TOtherNode>(), list = TSsClassRef::Of<TPointerList>(),
       base = TSsClassRef::Of<TStContainer>();
  // The pairs cover a class with itself, child and parent in both directions, siblings, and
  // unrelated families.
  struct Case
  {
    TSsClassRef Class, Ancestor;
    bool Want;
  } cases[] = {{node, node, true},      {counted, node, true}, {node, counted, false},
               {other, counted, false}, {list, base, true},    {list, node, false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsOrInheritsFrom(c.Class, c.Ancestor), c.Want)
        << c.Class.Type().name() << " " << c.Ancestor.Type().name();
  EXPECT_TRUE(TStNodeClass::Of<TCountedNode>().Class == counted);
}

TEST(SsException, FormattedMessages)
{
  try {
    RaiseContainerErrorFmt(57, {"TStTree"});
  } catch (const ESsContainerError& e) {
    EXPECT_STREQ(e.what(), "Container class name TStTree read from stream is unregistered");
    EXPECT_EQ(e.ErrorCode, 57);
  }
  EXPECT_EQ(CodeOf([] { RaiseContainerError(55); }), 55);
  // Width, left alignment, precision and a literal percent sign in one format: 0x409 becomes 0409
  // and 65001 becomes fde9, which join to 0409fde9.
  EXPECT_EQ(SsFormat("%5d|%-4s|%.4x%.4x|%%|%.2f|%u", {42, "ab", 0x409, 65001, 1.5, 7u}),
            "   42|ab  |0409fde9|%|1.50|7");
  // A missing argument or one of another kind never reaches printf.
  EXPECT_THROW(SsFormat("%s and %s", {"one"}), EConvertError);
  EXPECT_THROW(SsFormat("%d", {"text"}), EConvertError);
  EXPECT_THROW(SsFormat("%s", {3}), EConvertError);
  EXPECT_THROW(SsFormat("100%", {}), EConvertError);
  EXPECT_EQ(ESsShellError(58, {"TNode"}).ErrorCode, 58);
}

// The container base.
#include "app/sscontainer.h"

#include <mutex>

#include "app/ssbase.h"
#include "app/ssconst.h"
#include "platform/rtl/sysutils.h"

bool IsOrInheritsFrom(const TSsClassRef& Class, const TSsClassRef& Ancestor)
{
  return Class.InheritsFrom(Ancestor);
}

// Needs no return value, because RaiseContainerError never returns.
int32_t StCompareUnassigned(const void*, const void*)
{
  RaiseContainerError(ssscNoCompare);
}

TStContainer::TStContainer(TStNodeClass NodeClass) : FNodeClass(NodeClass) {}

// A new container starts with StCompareUnassigned, so comparing before anything is set raises 51;
// the result 0 needs SetCompare(nullptr) first, or an event that leaves its Compare argument
// alone.
int32_t TStContainer::DoCompare(const void* Data1, const void* Data2)
{
  int32_t result = 0;
  if (OnCompare)
    OnCompare(this, Data1, Data2, result);
  else if (FCompare)
    result = FCompare(Data1, Data2);
  return result;
}

void TStContainer::DoDisposeData(void* Data)
{
  if (OnDisposeData)
    OnDisposeData(this, Data);
  else if (FDisposeData)
    FDisposeData(Data);
}

// An event that does not set its Data argument makes this return null.
void* TStContainer::DoLoadData(TStream* Reader)
{
  void* data = nullptr;
  if (OnLoadData)
    OnLoadData(this, Reader, data);
  else if (FLoadData)
    data = FLoadData(Reader);
  else
    RaiseContainerError(ssscNoLoadData);
  return data;
}

void TStContainer::DoStoreData(TStream* Writer, void* Data)
{
  if (OnStoreData)
    OnStoreData(this, Writer, Data);
  else if (FStoreData)
    FStoreData(Writer, Data);
  else
    RaiseContainerError(ssscNoStoreData);
}

void TStContainer::DisposeNodeData(TStNode* P)
{
  // The lock stays held while the owner's dispose event or function runs. A null node or null data
  // is skipped.
  std::lock_guard lock(FLock);
  if (P && P->Data) DoDisposeData(P->Data);
}

void TStContainer::DecNodeProtection()
{
  // Stops at 0, so a surplus call cannot make the count negative and upset the test for 0 in
  // DestroyNode.
  if (FNodeProtection > 0) --FNodeProtection;
}

void TStContainer::LoadFromFile(const std::string& FileName)
{
  TFileStream s(FileName, fmOpenRead);
  LoadFromStream(&s);
}

void TStContainer::StoreToFile(const std::string& FileName)
{
  TReplacingFileStream s(FileName);
  StoreToStream(&s);
  s.Commit();
}

bool TStContainer::AssignPointers(TPersistent* Source, TIteratePointerFunc AssignProc)
{
  // A null Source fails the cast as well, and both tests come before Clear, which would lose the
  // contents.
  auto* src = dynamic_cast<TStContainer*>(Source);
  if (!src || !src->StoresPointers()) return false;
  Clear();
  int32_t rows = 0, cols = 0, size = 0;
  src->GetArraySizes(rows, cols, size);
  // The sizes must be in place before the items arrive through AssignProc.
  SetArraySizes(rows, cols, size);
  src->ForEachPointer(std::move(AssignProc), this);
  return true;
}

bool TStContainer::AssignUntypedVars(TPersistent* Source, TIterateUntypedFunc AssignProc)
{
  // Same steps as AssignPointers, but for sources that store untyped values.
  auto* src = dynamic_cast<TStContainer*>(Source);
  if (!src || !src->StoresUntypedVars()) return false;
  Clear();
  int32_t rows = 0, cols = 0, size = 0;
  src->GetArraySizes(rows, cols, size);
  SetArraySizes(rows, cols, size);
  src->ForEachUntypedVar(std::move(AssignProc), this);
  return true;
}

void TStContainer::ForEachPointer(TIteratePointerFunc, void*) {}

void TStContainer::ForEachUntypedVar(TIterateUntypedFunc, void*) {}

// All three are set, so a caller never reads leftovers from its own variables.
void TStContainer::GetArraySizes(int32_t& RowCount, int32_t& ColCount, int32_t& ElSize)
{
  RowCount = 0;
  ColCount = 0;
  ElSize = 0;
}

void TStContainer::SetArraySizes(int32_t, int32_t, int32_t) {}

void DestroyNode(TStContainer* Container, TStNode* Node)
{
  if (!Node) return;
  // Has to precede the delete, since the data pointer is read from the node.
  if (Container && Container->NodeProtection() == 0) Container->DisposeNodeData(Node);
  delete Node;
}

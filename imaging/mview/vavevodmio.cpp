#include "imaging/mview/vavevodmio.h"

#include <string>

#include "imaging/mview/vavevodmview.h"
#include "platform/rtl/exceptions.h"

namespace {
void CheckIndex(int Index, int Count)
{
  if (Index < 0 || Index >= Count)
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}
} // namespace

TVavevOdMIO::TVavevOdMIO(TComponent* Owner) : TComponent(Owner) {}

TVavevOdMIO::~TVavevOdMIO()
{
  SetAttachedMView(nullptr);
}

void TVavevOdMIO::SetAttachedMView(TIEView* View)
{
  if (FView && FCallback >= 0)
    FView->RemoveBitmapChangeEvent(FCallback);
  FView = View;
  FCallback = -1;
  if (!FView)
    return;
  FCallback = FView->RegisterBitmapChangeEvent([this](TObject* Sender, bool Destroying) {
    OnBitmapChange(Sender, Destroying);
  });
  if (auto* mview = dynamic_cast<TVavevOdMView*>(FView))
    while (GetParamsCount() < mview->GetImageCount())
      InsertIOParam(GetParamsCount());
}

TIOParamsVals* TVavevOdMIO::GetParams(int Index) const
{
  return Index >= 0 && Index < GetParamsCount() ? FParams[static_cast<size_t>(Index)].get() : nullptr;
}

void TVavevOdMIO::InsertIOParam(int Index)
{
  auto record = std::make_unique<TIOParamsVals>(nullptr);
  if (!FParams.empty()) {
    const int from = Index >= 0 && Index < GetParamsCount() ? Index : GetParamsCount() - 1;
    record->AssignCompressionInfo(FParams[static_cast<size_t>(from)].get());
  }
  if (Index < 0)
    Index = 0;
  if (Index >= GetParamsCount())
    FParams.push_back(std::move(record));
  else
    FParams.insert(FParams.begin() + Index, std::move(record));
}

void TVavevOdMIO::RemoveIOParam(int Index)
{
  CheckIndex(Index, GetParamsCount());
  FParams.erase(FParams.begin() + Index);
}

void TVavevOdMIO::MoveIOParams(int Index, int NewIndex)
{
  const int count = GetParamsCount();
  if (Index < 0 || Index >= count || NewIndex < 0 || Index == NewIndex)
    return;
  std::unique_ptr<TIOParamsVals> record = std::move(FParams[static_cast<size_t>(Index)]);
  FParams.erase(FParams.begin() + Index);
  FParams.insert(FParams.begin() + std::min(NewIndex, count - 1), std::move(record));
}

void TVavevOdMIO::SwapIOParams(int Index1, int Index2)
{
  CheckIndex(Index1, GetParamsCount());
  CheckIndex(Index2, GetParamsCount());
  std::swap(FParams[static_cast<size_t>(Index1)], FParams[static_cast<size_t>(Index2)]);
}

void TVavevOdMIO::OnBitmapChange(TObject*, bool Destroying)
{
  if (Destroying) {
    FView = nullptr; // the view goes: nothing to unregister
    FCallback = -1;
    return;
  }
  auto* mview = dynamic_cast<TVavevOdMView*>(FView);
  if (!mview)
    return;
  const int idx = mview->GetLastOpIdx(), p1 = mview->GetLastOpP1();
  switch (mview->GetLastOp()) {
  case ieloInsert: InsertIOParam(idx); break;
  case ieloDelete:
    if (idx >= 0 && idx < GetParamsCount())
      RemoveIOParam(idx);
    break;
  case ieloMove: MoveIOParams(idx, p1); break;
  case ieloSwap:
    if (GetParams(idx) && GetParams(p1))
      SwapIOParams(idx, p1);
    break;
  default: break;
  }
}

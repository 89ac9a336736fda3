// TVavevOdMIO: the multi-image I/O component's parameter records, one TIOParamsVals per image
// of the attached thumbnail view, kept in step with the view's list through its bitmap-change
// callbacks (each insert, delete, move and swap is mirrored as the view reports it). The
// loaders and writers of multi-frame files build on these records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/ieview.h"
#include "imaging/io/ieparams.h"

class TVavevOdMView;

class TVavevOdMIO : public TComponent
{
public:
  explicit TVavevOdMIO(TComponent* Owner);
  ~TVavevOdMIO() override;

  TIEView* AttachedMView() const { return FView; }
  // Detaches from the view of before; attaches and adds a record per image the new view has
  // beyond the records there are (surplus records of an earlier view stay).
  void SetAttachedMView(TIEView* View);

  // The record of image Index; nullptr outside the list.
  TIOParamsVals* GetParams(int Index) const;
  int GetParamsCount() const { return static_cast<int>(FParams.size()); }

  // A record at Index (appended at or past the end) with its neighbour's compression settings.
  void InsertIOParam(int Index);
  // Raises EListError for an index outside the list.
  void RemoveIOParam(int Index);
  void MoveIOParams(int Index, int NewIndex);
  void SwapIOParams(int Index1, int Index2);

  void OnBitmapChange(TObject* Sender, bool Destroying);

  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool Aborted = false;
  TIEProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

private:
  TIEView* FView = nullptr;
  intptr_t FCallback = -1;
  std::vector<std::unique_ptr<TIOParamsVals>> FParams;
};

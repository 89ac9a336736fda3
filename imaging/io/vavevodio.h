// TVavevOdIO: the non-visual I/O component. It loads and saves the image it works on (its own,
// or borrowed from an attached view, image control, platform bitmap or bare TIEBitmap) through
// the format registry, in the foreground or in worker threads, and carries the parameter record.
#pragma once

#include <memory>

#include "imaging/io/ieparams.h"
#include "platform/rtl/classes.h"

class TIEView;
class TIEBitmap;

class TVavevOdIO : public TComponent
{
public:
  explicit TVavevOdIO(TComponent* AOwner);
  ~TVavevOdIO() override;

  TIEView* AttachedVavevOd() const { return FAttachedVavevOd; }
  // The size of the attached platform bitmap; false when none is attached.
  bool GetAttachedBitmapSize(int32_t& Width, int32_t& Height) const;

  TIOParamsVals* Params() { return FParams.get(); }

private:
  TIEView* FAttachedVavevOd = nullptr;
  std::unique_ptr<TIOParamsVals> FParams;
};

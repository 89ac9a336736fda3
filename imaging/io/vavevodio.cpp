// TVavevOdIO: construction, attachment and progress.
#include "imaging/io/vavevodio.h"

#include "imaging/core/iestartup.h"

TVavevOdIO::TVavevOdIO(TComponent* AOwner) : TComponent(AOwner)
{
  IEEnsureInitialized();
  FParams = std::make_unique<TIOParamsVals>(this);
}

TVavevOdIO::~TVavevOdIO() = default;

bool TVavevOdIO::GetAttachedBitmapSize(int32_t&, int32_t&) const { return false; }

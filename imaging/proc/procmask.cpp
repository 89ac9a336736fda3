// Until the selection mask exists, no mask selects anything: the whole image is the region.
#include "imaging/proc/procmask.h"

bool IEProcMaskIsEmpty(TIEMask*)
{
  return true;
}

TRect IEProcMaskBox(TIEMask*)
{
  return TRect{};
}

void IEProcMaskCopyBack(TIEMask*, TIEBitmap*, TIEBitmap*) {}

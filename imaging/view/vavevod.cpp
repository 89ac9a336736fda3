/*
 * Both component getters build on first call; calling them here suffices.
 */
#include "imaging/view/vavevod.h"

TVavevOd::TVavevOd(TComponent* Owner) : TVavevOdView(Owner)
{
  GetVavevOdIO();
  GetVavevOdProc();
}

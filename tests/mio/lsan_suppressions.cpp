// Leaks this test program accepts beside the system libraries': the SANE and gphoto2 libraries'
// own allocations, told by the calls they happen in (tests/support/sane_leaks.h).
#include "tests/support/sane_leaks.h"

extern "C" const char* IETestLsanExtraSuppressions()
{
  return IESaneLeakSuppressions();
}

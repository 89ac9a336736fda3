// Feeds arbitrary bytes to the packed-DIB reader (as a clipboard DIB from another program).
#include <cstddef>
#include <cstdint>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/iedibconv.h"
#include "platform/rtl/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  IEDefMinFileSize = 1 << 24;
  try {
    TIEBitmap b;
    _CopyDIB2BitmapEx(data, size, &b);
  } catch (const Exception&) {
  }
  return 0;
}

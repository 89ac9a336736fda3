// Feeds arbitrary bytes to the imaging-annotation reader and writes what it read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iestartup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  TIEImagingAnnot a;
  a.LoadFromStandardBuffer(data, static_cast<int32_t>(size));
  void* buf = nullptr;
  int32_t len = 0;
  a.SaveToStandardBuffer(buf, len);
  TIEImagingAnnot b;
  b.LoadFromStandardBuffer(buf, len);
  std::free(buf);
  return 0;
}

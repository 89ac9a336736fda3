// Feeds arbitrary bytes to the vector view's All stream reader (layers, then objects).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TVavevOdVect v(nullptr);
  try {
    TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    v.LoadFromStreamAll(&s);
  } catch (const Exception&) {
  }
  return 0;
}

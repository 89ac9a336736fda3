// Feeds arbitrary bytes to the raw image dump reader, as a block and as a stream.
#include <cstddef>
#include <cstdint>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "fuzz/fuzzlimits.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  try {
    TIEBitmap b;
    b.LoadRAWFromBufferOrStream(data, static_cast<int64_t>(size), nullptr);
  } catch (const Exception&) {
  }
  try {
    TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    TIEBitmap b;
    b.LoadRAWFromBufferOrStream(nullptr, 0, &s);
  } catch (const Exception&) {
  }
  return 0;
}

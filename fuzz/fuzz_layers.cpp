// Feeds arbitrary bytes to the layers stream reader, in the raw form and in file formats, with
// images in file formats loaded in native formats or not (by the input's length).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/view/ielayersstream.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  try {
    TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    std::vector<std::unique_ptr<TIELayer>> layers;
    IEReadLayersStream(&s, nullptr, nullptr, (size & 1) != 0, layers);
  } catch (const Exception&) {
  }
  return 0;
}

// The JPEG marker list's stream form as found in saved parameter records.
#include <cstdint>

#include "imaging/core/iemarkers.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
  TIEMarkerList l;
  try {
    l.LoadFromStream(&s);
  } catch (const Exception&) {
    return 0;
  }
  TMemoryStream out;
  l.SaveToStream(&out);
  return 0;
}

// IPTC data from files: the IIM standard buffer (wrapped or bare) and the list's stream form.
// The first byte picks the reader.
#include <cstdint>
#include <cstdlib>

#include "imaging/core/iemarkers.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || size > (1u << 24)) return 0;
  TIEIPTCInfoList l;
  if (data[0] & 1) {
    l.LoadFromStandardBuffer(data + 1, static_cast<int32_t>(size - 1));
  } else {
    TReadOnlyMemoryStream s(data + 1, static_cast<int64_t>(size - 1));
    try {
      l.LoadFromStream(&s);
    } catch (const Exception&) {
      return 0;
    }
  }
  // Whatever was read must write out again.
  void* buf;
  int32_t len;
  l.SaveToStandardBuffer(buf, len, (data[0] & 2) != 0);
  std::free(buf);
  return 0;
}

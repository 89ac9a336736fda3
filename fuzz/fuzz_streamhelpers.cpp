// Feeds arbitrary bytes to the readers of the length-prefixed string forms and to the byte
// array's stream append: any input must end in a result or an EReadError, never a crash or a
// large allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/core/iestreamhelpers.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The first byte picks the reader, as a parameter record or layer stream would mix them.
  if (size == 0) return 0;
  TReadOnlyMemoryStream m(data + 1, static_cast<int64_t>(size - 1));
  try {
    switch (data[0] % 3) {
    case 0: {
      std::string s;
      while (m.Remaining() > 0)
        LoadStringFromStream(&m, s);
      break;
    }
    case 1: {
      TStringList list;
      LoadStringListFromStream(&m, &list);
      break;
    }
    default: {
      TIEByteArray a;
      while (m.Remaining() > 0) {
        uint8_t n = 0;
        m.Read(&n, 1);
        a.AppendFromStream(&m, n == 255 ? INT32_MAX : n);
      }
      break;
    }
    }
  } catch (const EReadError&) {
  }
  return 0;
}

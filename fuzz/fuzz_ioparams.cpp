// Reads the input as a parameter-record stream; a successful read must write back a stream
// that reads again to the same bytes, and a failed one must leave the record as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/io/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
  TIOParamsVals p(nullptr);
  p.FILENAME = "untouched";
  try {
    p.LoadFromStream(&in);
  } catch (const Exception&) {
    if (p.FILENAME != "untouched")
      std::abort();
    return 0;
  }
  TMemoryStream once, twice;
  p.SaveToStream(&once);
  once.SetPosition(0);
  TIOParamsVals q(nullptr);
  q.LoadFromStream(&once);
  q.SaveToStream(&twice);
  if (once.Size() != twice.Size() || std::memcmp(once.Memory(), twice.Memory(), once.Size()) != 0)
    std::abort();
  return 0;
}

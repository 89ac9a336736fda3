// Runs content detection over arbitrary bytes: it must never fail, and must leave the stream
// where it found it.
#include <cstdint>
#include <cstdlib>

#include "imaging/core/iestartup.h"
#include "imaging/io/ieformats.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
  const int64_t start = size > 0 ? data[0] % (size + 1) : 0;
  in.SetPosition(start);
  FindStreamFormat(&in);
  if (in.Position() != start) std::abort();
  return 0;
}

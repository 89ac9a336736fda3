// Compressed data from files (layer and vector-object streams): the one-shot inflate, the
// stream routine and the decompression filter read in odd-sized chunks.
#include <climits>
#include <cstdint>

#include "imaging/core/iezlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > (1u << 20)) return 0;
  try {
    TZBlock out;
    int n;
    ZDecompress(data, static_cast<int>(size), out, n);
  } catch (const Exception&) {
  }
  try {
    TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
    TMemoryStream out;
    ZDecompressStream(&in, &out);
  } catch (const Exception&) {
  }
  try {
    TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
    TZDecompressionStream z(&in);
    uint8_t buf[4099];
    int64_t chunk = 1;
    while (z.Read(buf, chunk) > 0)
      chunk = chunk * 3 % 4099 + 1;
    z.Seek(0, soBeginning);
    z.Seek(100, soCurrent);
  } catch (const Exception&) {
  }
  return 0;
}

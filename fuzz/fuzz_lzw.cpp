// Feeds arbitrary bytes to the TIFF LZW decoder: the first byte chooses the row length, the rest
// is the strip; every row is taken until the data is found corrupt.
#include <cstddef>
#include <cstdint>

#include "imaging/formats/tiflzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) return 0;
  const int rowLength = 1 + data[0] * 7;
  intptr_t handle = 0;
  for (int r = 0; r < 512; r++) {
    const uint8_t* row = TIFFLZWDecompress(data + 1, static_cast<int64_t>(size - 1), rowLength, handle);
    if (row == nullptr) break;
    volatile uint8_t sink = row[rowLength - 1];
    (void)sink;
  }
  TIFFLZWDecompress(nullptr, 0, rowLength, handle);
  return 0;
}

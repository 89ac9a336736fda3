// Feeds arbitrary bytes to the CCITT decoders: the first two bytes choose the coding, the fill
// order and the row width, the rest is the strip.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/formats/tifccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2) return 0;
  const int mode = data[0] & 3, fillOrder = (data[0] >> 2 & 1) + 1;
  const int width = 1 + data[1] * 9 + (data[0] >> 3) * 301;
  TCCITTDecoder d(data + 2, static_cast<int64_t>(size - 2), fillOrder, width);
  std::vector<uint8_t> row(static_cast<size_t>((width + 7) / 8));
  for (int r = 0; r < 64 && !d.AtEnd(); r++) {
    switch (mode) {
    case 0:
      d.DecodeRow1D();
      d.AlignToByte();
      break;
    case 1:
      d.DecodeRow1D();
      break;
    case 2:
      d.DecodeRow2D(true);
      break;
    default:
      d.DecodeRow2D(false);
      break;
    }
    d.WriteRow(row.data());
  }
  CCITT3_2D_GetLine(row.data(), data + 2, static_cast<int64_t>(size - 2), mode == 2, fillOrder, 0, row.data(),
                    width);
  return 0;
}

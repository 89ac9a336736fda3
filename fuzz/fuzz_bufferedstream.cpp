// Drives TIEBufferedReadStream with seeks and reads taken from the input and checks every byte
// read against the plain memory stream under it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/iestreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 4)
    return 0;
  // The first bytes choose the buffer size and the source length; the rest are commands.
  int32_t bufSize = 1 + (data[0] | (data[1] << 8)) % 4096;
  size_t srcLen = (data[2] | (data[3] << 8)) % 20000;
  TMemoryStream src;
  std::vector<uint8_t> content(srcLen);
  for (size_t i = 0; i < srcLen; ++i)
    content[i] = static_cast<uint8_t>(i * 131 + 7);
  if (srcLen)
    src.WriteBuffer(content.data(), static_cast<int64_t>(srcLen));
  src.SetPosition(0);
  TIEBufferedReadStream r(&src, bufSize);
  int64_t pos = 0;
  std::vector<uint8_t> out;
  for (size_t i = 4; i + 3 <= size; i += 3) {
    int32_t arg = static_cast<int16_t>(data[i + 1] | (data[i + 2] << 8));
    switch (data[i] % 4) {
    case 0: pos = r.Seek(arg, soBeginning); break;
    case 1: pos = r.Seek(arg, soCurrent); break;
    case 2: pos = r.Seek(arg, soEnd); break;
    default: {
      int32_t n = std::abs(arg) * 3;
      out.assign(static_cast<size_t>(n), 0);
      int64_t got = r.Read(out.data(), n);
      int64_t expect = (pos < 0 || pos >= static_cast<int64_t>(srcLen))
                           ? 0
                           : std::min<int64_t>(n, static_cast<int64_t>(srcLen) - pos);
      if (got != expect || (got > 0 && std::memcmp(out.data(), content.data() + pos, static_cast<size_t>(got)) != 0))
        std::abort();
      pos += got;
      break;
    }
    }
    if (r.Position() != pos)
      std::abort();
  }
  return 0;
}

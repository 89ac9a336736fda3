// Fuzzes the RIFF/WAVE header reader: any bytes give a header inside the file or ESoundError,
// over the bytes in memory and through the reading callback, also when the file claims to be
// larger than the bytes it gives (a file cut while it is read: the callback reads fewer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/system/sound.h"

namespace {
void Check(const TWaveHeader& h, uint64_t FileSize)
{
  if (h.DataOffset + h.DataSize > FileSize + 8 || (h.BlockAlign && h.DataSize % h.BlockAlign))
    __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  try {
    Check(ParseWaveHeader(Data, Size, Size), Size);
  } catch (const ESoundError&) {
  }
  // The last byte claims up to 2^40 bytes more than there are.
  const uint64_t claimed = Size + (Size ? uint64_t(Data[Size - 1]) << 32 : 0);
  const TWaveBytes read = [&](uint64_t At, uint8_t* Out, size_t N) -> size_t {
    if (At >= Size) return 0;
    const size_t n = std::min<uint64_t>(N, Size - At);
    if (n) std::memcpy(Out, Data + At, n);
    return n;
  };
  try {
    Check(ParseWaveHeader(read, claimed), claimed);
  } catch (const ESoundError&) {
  }
  return 0;
}

// Fuzzes the RIFF/WAVE header reader: any bytes give a header inside the file or ESoundError.
#include <cstddef>
#include <cstdint>

#include "platform/system/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  try {
    TWaveHeader h = ParseWaveHeader(Data, Size, Size);
    if (h.DataOffset + h.DataSize > Size + 8 || (h.BlockAlign && h.DataSize % h.BlockAlign))
      __builtin_trap();
  } catch (const ESoundError&) {
  }
  return 0;
}

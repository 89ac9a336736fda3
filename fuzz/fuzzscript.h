// The input of a harness read as a script of numbers: a read past the end gives zeros, so a
// harness never checks the length between reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct TFuzzScript
{
  const uint8_t* P = nullptr;
  size_t N = 0;

  bool Empty() const { return N == 0; }
  uint8_t U8()
  {
    if (N == 0) return 0;
    --N;
    return *P++;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // Size bytes into D (what the input still has; the rest of D is left alone).
  void Fill(uint8_t* D, size_t Size)
  {
    const size_t n = std::min(Size, N);
    if (D != nullptr && n > 0) std::memcpy(D, P, n);
    P += n;
    N -= n;
  }
};

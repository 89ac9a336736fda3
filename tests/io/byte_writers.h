// Byte writers of the I/O tests that build files by hand: 16- and 32-bit fields appended in
// little-endian order, or big-endian when asked.
#pragma once

#include <cstdint>
#include <vector>

inline void Put16(std::vector<uint8_t>& B, uint32_t V, bool Big = false)
{
  if (Big) {
    B.push_back(uint8_t(V >> 8)), B.push_back(uint8_t(V));
  } else {
    B.push_back(uint8_t(V)), B.push_back(uint8_t(V >> 8));
  }
}
inline void Put32(std::vector<uint8_t>& B, uint32_t V, bool Big = false)
{
  if (Big) {
    Put16(B, V >> 16, true), Put16(B, V & 0xFFFF, true);
  } else {
    Put16(B, V & 0xFFFF), Put16(B, V >> 16);
  }
}

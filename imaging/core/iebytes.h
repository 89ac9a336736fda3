// The byte helpers of the library: integers read from and written to bytes in a given order,
// whatever the host's, and FourCC codes. Every file format and stream form reads its fields
// through these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline uint16_t IEGet16LE(const uint8_t* p)
{
  return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t IEGet32LE(const uint8_t* p)
{
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
inline int32_t IEGetInt32LE(const uint8_t* p)
{
  return static_cast<int32_t>(IEGet32LE(p));
}
inline uint16_t IEGet16BE(const uint8_t* p)
{
  return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t IEGet32BE(const uint8_t* p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void IEPut16LE(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void IEPut32LE(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void IEPutInt32LE(uint8_t* p, int32_t v)
{
  IEPut32LE(p, static_cast<uint32_t>(v));
}

// A four-character code as it lies in a little-endian file: the first character lowest.
constexpr uint32_t IEFourCC(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Each byte with its bits in reverse order (bit 0 becomes bit 7): data written least
// significant bit first (TIFF's FillOrder 2) and masks gathered lowest pixel first.
inline constexpr std::array<uint8_t, 256> kIEReversedBits = [] {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v)
    for (int k = 0; k < 8; ++k)
      if (v & (1 << k)) t[std::size_t(v)] = uint8_t(t[std::size_t(v)] | (0x80 >> k));
  return t;
}();

// The byte helpers of the library: integers read from and written to bytes in a given order,
// whatever the host's, and FourCC codes. Every file format and stream form reads its fields
// through these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/rtl/byteorder.h"

// The library's names over the platform's one definition (platform/rtl/byteorder.h).
inline uint16_t IEGet16LE(const uint8_t* p)
{
  return LoadLE16(p);
}
inline uint32_t IEGet32LE(const uint8_t* p)
{
  return LoadLE32(p);
}
inline uint64_t IEGet64LE(const uint8_t* p)
{
  return LoadLE64(p);
}
inline int32_t IEGetInt32LE(const uint8_t* p)
{
  return static_cast<int32_t>(LoadLE32(p));
}
inline uint16_t IEGet16BE(const uint8_t* p)
{
  return LoadBE16(p);
}
inline uint32_t IEGet32BE(const uint8_t* p)
{
  return LoadBE32(p);
}
inline uint64_t IEGet64BE(const uint8_t* p)
{
  return LoadBE64(p);
}
inline void IEPut16LE(uint8_t* p, uint32_t v)
{
  StoreLE16(p, uint16_t(v));
}
inline void IEPut32LE(uint8_t* p, uint32_t v)
{
  StoreLE32(p, v);
}
inline void IEPut64LE(uint8_t* p, uint64_t v)
{
  StoreLE64(p, v);
}
inline void IEPutInt32LE(uint8_t* p, int32_t v)
{
  StoreLE32(p, static_cast<uint32_t>(v));
}
inline void IEPut16BE(uint8_t* p, uint32_t v)
{
  StoreBE16(p, uint16_t(v));
}
inline void IEPut32BE(uint8_t* p, uint32_t v)
{
  StoreBE32(p, v);
}
inline void IEPut64BE(uint8_t* p, uint64_t v)
{
  StoreBE64(p, v);
}
// In the order a file's header chose (TIFF's "II" or "MM", CIFF's).
inline uint16_t IEGet16(const uint8_t* p, bool LittleEndian)
{
  return Load16(p, LittleEndian);
}
inline uint32_t IEGet32(const uint8_t* p, bool LittleEndian)
{
  return Load32(p, LittleEndian);
}
inline uint64_t IEGet64(const uint8_t* p, bool LittleEndian)
{
  return Load64(p, LittleEndian);
}
inline void IEPut16(uint8_t* p, uint16_t v, bool LittleEndian)
{
  Store16(p, v, LittleEndian);
}
inline void IEPut32(uint8_t* p, uint32_t v, bool LittleEndian)
{
  Store32(p, v, LittleEndian);
}
inline void IEPut64(uint8_t* p, uint64_t v, bool LittleEndian)
{
  Store64(p, v, LittleEndian);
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

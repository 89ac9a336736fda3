// Integers of 16, 32 and 64 bits read from and written to bytes in a given order (little- or
// big-endian), whatever the host's, and their bytes reversed: the one definition that file
// formats, streams and devices of the platform and the library read their fields through.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

constexpr uint16_t ByteSwap16(uint16_t V)
{
  return uint16_t(V >> 8 | V << 8);
}
constexpr uint32_t ByteSwap32(uint32_t V)
{
  return __builtin_bswap32(V);
}
constexpr uint64_t ByteSwap64(uint64_t V)
{
  return __builtin_bswap64(V);
}

// Through memcpy, so any address will do: the compiler makes one load or store of it, with a
// byte swap where the host's order differs.
namespace byteorder_detail {
constexpr bool kLittleHost = std::endian::native == std::endian::little;
template <class T> T Raw(const uint8_t* P)
{
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}
template <class T> void PutRaw(uint8_t* P, T V)
{
  std::memcpy(P, &V, sizeof V);
}
} // namespace byteorder_detail

inline uint16_t LoadLE16(const uint8_t* P)
{
  const auto V = byteorder_detail::Raw<uint16_t>(P);
  return byteorder_detail::kLittleHost ? V : ByteSwap16(V);
}
inline uint32_t LoadLE32(const uint8_t* P)
{
  const auto V = byteorder_detail::Raw<uint32_t>(P);
  return byteorder_detail::kLittleHost ? V : ByteSwap32(V);
}
inline uint64_t LoadLE64(const uint8_t* P)
{
  const auto V = byteorder_detail::Raw<uint64_t>(P);
  return byteorder_detail::kLittleHost ? V : ByteSwap64(V);
}
inline uint16_t LoadBE16(const uint8_t* P)
{
  const auto V = byteorder_detail::Raw<uint16_t>(P);
  return byteorder_detail::kLittleHost ? ByteSwap16(V) : V;
}
inline uint32_t LoadBE32(const uint8_t* P)
{
  const auto V = byteorder_detail::Raw<uint32_t>(P);
  return byteorder_detail::kLittleHost ? ByteSwap32(V) : V;
}
inline uint64_t LoadBE64(const uint8_t* P)
{
  const auto V = byteorder_detail::Raw<uint64_t>(P);
  return byteorder_detail::kLittleHost ? ByteSwap64(V) : V;
}

inline void StoreLE16(uint8_t* P, uint16_t V)
{
  byteorder_detail::PutRaw(P, byteorder_detail::kLittleHost ? V : ByteSwap16(V));
}
inline void StoreLE32(uint8_t* P, uint32_t V)
{
  byteorder_detail::PutRaw(P, byteorder_detail::kLittleHost ? V : ByteSwap32(V));
}
inline void StoreLE64(uint8_t* P, uint64_t V)
{
  byteorder_detail::PutRaw(P, byteorder_detail::kLittleHost ? V : ByteSwap64(V));
}
inline void StoreBE16(uint8_t* P, uint16_t V)
{
  byteorder_detail::PutRaw(P, byteorder_detail::kLittleHost ? ByteSwap16(V) : V);
}
inline void StoreBE32(uint8_t* P, uint32_t V)
{
  byteorder_detail::PutRaw(P, byteorder_detail::kLittleHost ? ByteSwap32(V) : V);
}
inline void StoreBE64(uint8_t* P, uint64_t V)
{
  byteorder_detail::PutRaw(P, byteorder_detail::kLittleHost ? ByteSwap64(V) : V);
}

// The order chosen at run time, as a file's header says (TIFF's "II" or "MM").
inline uint16_t Load16(const uint8_t* P, bool LittleEndian)
{
  return LittleEndian ? LoadLE16(P) : LoadBE16(P);
}
inline uint32_t Load32(const uint8_t* P, bool LittleEndian)
{
  return LittleEndian ? LoadLE32(P) : LoadBE32(P);
}
inline uint64_t Load64(const uint8_t* P, bool LittleEndian)
{
  return LittleEndian ? LoadLE64(P) : LoadBE64(P);
}
inline void Store16(uint8_t* P, uint16_t V, bool LittleEndian)
{
  LittleEndian ? StoreLE16(P, V) : StoreBE16(P, V);
}
inline void Store32(uint8_t* P, uint32_t V, bool LittleEndian)
{
  LittleEndian ? StoreLE32(P, V) : StoreBE32(P, V);
}
inline void Store64(uint8_t* P, uint64_t V, bool LittleEndian)
{
  LittleEndian ? StoreLE64(P, V) : StoreBE64(P, V);
}

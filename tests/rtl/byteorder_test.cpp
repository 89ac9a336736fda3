// The byte-order helpers and the DIB row length of platform/rtl, on which the library's byte
// helpers (imaging/core/iebytes.h) and every row count build.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/rtl/byteorder.h"
#include "platform/rtl/rowbytes.h"

// Eight distinct bytes at every offset of a word (unaligned), with a guard byte on each side.
TEST(ByteOrder, LoadsReadEachOrderAtAnyAddress)
{
  const uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  for (int at = 0; at < 8; ++at) {
    uint8_t buf[24];
    std::memset(buf, 0x5A, sizeof buf);
    std::memcpy(buf + at + 1, bytes, 8);
    const uint8_t* p = buf + at + 1;
    EXPECT_EQ(LoadLE16(p), 0x2301u) << at;
    EXPECT_EQ(LoadBE16(p), 0x0123u) << at;
    EXPECT_EQ(LoadLE32(p), 0x67452301u) << at;
    EXPECT_EQ(LoadBE32(p), 0x01234567u) << at;
    EXPECT_EQ(LoadLE64(p), 0xEFCDAB8967452301u) << at;
    EXPECT_EQ(LoadBE64(p), 0x0123456789ABCDEFu) << at;
    for (bool le : {true, false}) {
      EXPECT_EQ(Load16(p, le), le ? LoadLE16(p) : LoadBE16(p));
      EXPECT_EQ(Load32(p, le), le ? LoadLE32(p) : LoadBE32(p));
      EXPECT_EQ(Load64(p, le), le ? LoadLE64(p) : LoadBE64(p));
    }
  }
}

// Stores of 0, all ones, the top bit alone and distinct bytes, at odd and even addresses: the
// bytes land in the order asked, nothing beside them changes, and the load gives the value back.
TEST(ByteOrder, StoresWriteEachOrderAndLoadBack)
{
  const uint64_t values[] = {0, UINT64_MAX, uint64_t(1) << 63 | 1, 0x0123456789ABCDEFu, 0x8000000000000000u};
  for (uint64_t v : values)
    for (int at = 0; at < 8; ++at)
      for (int size : {2, 4, 8})
        for (bool le : {true, false}) {
          uint8_t buf[24];
          std::memset(buf, 0x5A, sizeof buf);
          uint8_t* p = buf + at + 1;
          if (size == 2) Store16(p, uint16_t(v), le);
          if (size == 4) Store32(p, uint32_t(v), le);
          if (size == 8) Store64(p, v, le);
          for (int i = 0; i < size; ++i) {
            const int shift = 8 * (le ? i : size - 1 - i);
            ASSERT_EQ(p[i], uint8_t(v >> shift)) << v << " at " << at << " size " << size << " le " << le;
          }
          EXPECT_EQ(buf[at], 0x5A);
          EXPECT_EQ(p[size], 0x5A);
          const uint64_t back = size == 2 ? Load16(p, le) : size == 4 ? Load32(p, le) : Load64(p, le);
          EXPECT_EQ(back, size == 8 ? v : v & ((uint64_t(1) << (8 * size)) - 1));
        }
  // The named forms are the same stores.
  uint8_t a[8], b[8];
  StoreLE64(a, 0x0123456789ABCDEFu);
  Store64(b, 0x0123456789ABCDEFu, true);
  EXPECT_EQ(std::memcmp(a, b, 8), 0);
  StoreBE32(a, 0x01234567u);
  EXPECT_EQ(LoadLE32(a), 0x67452301u);
  StoreBE16(a, 0x0123);
  StoreLE16(a + 2, 0x0123);
  EXPECT_EQ(LoadBE32(a), 0x01232301u);
}

TEST(ByteOrder, SwapsReverseTheBytes)
{
  EXPECT_EQ(ByteSwap16(0x0123), 0x2301);
  EXPECT_EQ(ByteSwap32(0x01234567u), 0x67452301u);
  EXPECT_EQ(ByteSwap64(0x0123456789ABCDEFu), 0xEFCDAB8967452301u);
  EXPECT_EQ(ByteSwap16(0), 0);
  EXPECT_EQ(ByteSwap32(UINT32_MAX), UINT32_MAX);
  EXPECT_EQ(ByteSwap64(1), uint64_t(1) << 56);
  static_assert(ByteSwap32(0x11223344u) == 0x44332211u);
}

// Rows padded to 32 bits, counted in 64 bits: widths and depths whose bit count passes 2^31
// (an int product overflowed) or 2^32 (an unsigned one wrapped).
TEST(RowBytes, PaddedTo32BitsWithoutOverflow)
{
  struct Case
  {
    int64_t width, bits, bytes;
  } cases[] = {
      {0, 24, 0},
      {1, 1, 4},
      {10, 1, 4},
      {33, 1, 8},
      {10, 24, 32},
      {3, 24, 12},
      {1, 48, 8},
      {int64_t(1) << 26, 32, int64_t(1) << 28},
      {268435455, 16, 536870912},
      {INT32_MAX, 1, 268435456},
      {INT32_MAX, 32, int64_t(INT32_MAX) * 4},
      {INT32_MAX, 64, int64_t(INT32_MAX) * 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DIBRowBytes(c.width, c.bits), c.bytes) << c.width << " x " << c.bits;
  static_assert(DIBRowBytes(5, 24) == 16);
}

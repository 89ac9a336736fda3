/*
 * Checks the low-level helpers for row sizes, bit counts, 64-bit arithmetic on split words, stream
 * writes and gray palettes against hand-computed results. The tests share no state, and the
 * palette test runs in sequence, each step relying on the colour table left by the one before.
 */
#include <gtest/gtest.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedefs.h"
#include "platform/rtl/streams.h"

TEST(RowLength, TableOfCases)
{
  struct Case
  {
    int w, bits, align, expected;
  } cases[] = {{10, 24, 32, 32},
               {10, 1, 32, 4},
               {10, 1, 8, 2},
               {3, 24, 16, 10},
               {0, 24, 32, 0},
               {1, 48, 32, 8},
               // 2^32 - 16 bits: the padded sum wrapped in 32 bits and gave 0.
               {268435455, 16, 32, 536870912}};
  for (const Case& c : cases)
    EXPECT_EQ(IEBitmapRowLen(c.w, c.bits, c.align), c.expected) << c.w << " " << c.bits << " " << c.align;
  // Ten 4-bit pixels take 40 bits, padded to 64, hence 8 bytes.
  EXPECT_EQ(_PixelFormat2RowLen(10, pf4bit), 8);
  EXPECT_EQ(IEVCLPixelFormat2VavevOdPixelFormat(pf16bit), ie24RGB);
  EXPECT_EQ(IEVCLPixelFormat2VavevOdPixelFormat(pf4bit), ie8p);
}

TEST(BitCounts, MasksAndColourCounts)
{
  EXPECT_EQ(_GetBitCount(0x00FF0000), 8);
  EXPECT_EQ(_GetBitCount(0x0000001F), 5);
  EXPECT_EQ(_GetBitCount(0), 0);
  EXPECT_EQ(_GetBitCount(-1), 32);
  EXPECT_EQ(_NColToBitsPixel(0), -1);
  EXPECT_EQ(_NColToBitsPixel(256), 8);
  EXPECT_EQ(_NColToBitsPixel(2), 1);
  // Counts between powers of two round up: 255 colours need 8 bits, 3 need 2.
  EXPECT_EQ(_NColToBitsPixel(255), 8);
  EXPECT_EQ(_NColToBitsPixel(3), 2);
}

TEST(Arithmetic64, CarryAndCompare)
{
  uint32_t lo, hi;
  // Operands go low word first; the result is true only when the carry leaves the high word.
  EXPECT_FALSE(IEAdd64(0xFFFFFFFF, 0, 1, 0, lo, hi));
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 1u);
  EXPECT_TRUE(IEAdd64(0, 0xFFFFFFFF, 0, 1, lo, hi));
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
  EXPECT_FALSE(IEGreater64(5, 7, 5, 7));
  EXPECT_TRUE(IEGreater64(0, 2, 0xFFFFFFFF, 1));
  IEMul64(0xFFFFFFFF, 0xFFFFFFFF, lo, hi);
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, 0xFFFFFFFEu);
}

TEST(SafeStreamWrite, AbortOnlyWhenShort)
{
  TMemoryStream m;
  std::atomic<bool> aborting{false};
  SafeStreamWrite(&m, aborting, "abc", 3);
  EXPECT_FALSE(aborting);
  char buf[4] = {};
  // The three bytes would fit in this buffer, so it is the refused write that sets the flag.
  TReadOnlyMemoryStream ro(buf, 4);
  SafeStreamWrite(&ro, aborting, "abc", 3);
  EXPECT_TRUE(aborting);
}

TEST(GrayPalette, SetTestAndCopy)
{
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  b.SetSize(2, 2);
  EXPECT_FALSE(IEIsGrayPalette(&b));
  IESetGrayPalette(&b);
  EXPECT_TRUE(IEIsGrayPalette(&b));
  // TRGBQuad starts with blue, so this one unequal entry reads back as CreateRGB(5, 5, 6).
  TRGBQuad q{6, 5, 5, 0};
  b.SetColorTable(5, 1, &q);
  EXPECT_FALSE(IEIsGrayPalette(&b));

  TIEBitmap t;
  t.SetMinFileSize(1 << 30);
  t.Allocate(2, 2, ie8p);
  IECopyTBitmapPaletteToTIEBitmap(&b, &t);
  EXPECT_EQ(t.GetPalette(5), CreateRGB(5, 5, 6));
  EXPECT_EQ(t.GetPalette(200), CreateRGB(200, 200, 200));

  // Only pf8bit into ie8p.
  TIEBitmap g;
  g.Allocate(2, 2, ie8g);
  IECopyTBitmapPaletteToTIEBitmap(&b, &g);
  EXPECT_EQ(g.GetPaletteLen(), 0);
}

/*
 * Checks how a logical font's fields become style bits: a weight of 700 gives bold, 699 does not.
 */
#include <gtest/gtest.h>

#include "imaging/core/ieutils.h"

TEST(Utils, StylesFromALogicalFont)
{
  LOGFONT f;
  EXPECT_EQ(IEExtractStylesFromLogFont(&f), 0);
  f.lfWeight = 699;
  f.lfUnderline = 1;
  EXPECT_EQ(IEExtractStylesFromLogFont(&f), fsUnderline);
  f.lfWeight = 700;
  f.lfItalic = 1;
  f.lfStrikeOut = 1;
  EXPECT_EQ(IEExtractStylesFromLogFont(&f), fsBold | fsItalic | fsUnderline | fsStrikeOut);
}

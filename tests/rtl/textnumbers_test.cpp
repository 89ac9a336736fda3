// Numbers from text read one way whatever the locale, and the small string helpers beside them:
// the lower-cased extension and the split of a separated list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/textnumbers.h"
#include "tests/support/commalocale.h"

namespace {

// Whole text, optional sign, blanks around it; a value past int is no value (atoi's behaviour is
// undefined there, std::stoi raises).
TEST(TextNumbers, IntegersAreTheWholeTextWithinTheirType)
{
  struct
  {
    const char* Text;
    bool Ok;
    int32_t Value;
  } cases[] = {
      {"42", true, 42},
      {" \t-17\r\n", true, -17},
      {"+8", true, 8},
      {"007", true, 7},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"4294967299", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {"12x", false, 0},
      {"1 2", false, 0},
      {"+-1", false, 0},
      {"-+1", false, 0},
      {"++1", false, 0},
      {"-", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = -99;
    EXPECT_EQ(TryTextToInt(c.Text, v), c.Ok) << '"' << c.Text << '"';
    EXPECT_EQ(v, c.Ok ? c.Value : -99) << '"' << c.Text << '"';
    EXPECT_EQ(TextToIntDef(c.Text, int32_t(-7)), c.Ok ? c.Value : -7) << '"' << c.Text << '"';
  }
  // Each type's own range, and other bases.
  EXPECT_EQ(TextToIntDef<int64_t>("-9223372036854775808", 0), INT64_MIN);
  EXPECT_EQ(TextToIntDef<uint32_t>("-1", 5), 5u);
  EXPECT_EQ(TextToIntDef<uint8_t>("ff", 0, 16), 255);
  EXPECT_EQ(TextToIntDef<uint8_t>("100", 7, 16), 7);
  EXPECT_EQ(TextToIntDef<uint32_t>(" 0022\n", 0, 8), 022u);
  // The runtime's words add "$" and "0x" hexadecimal ("$" alone read as 0).
  EXPECT_EQ(StrToInt64Def("$FF", 0), 255);
  EXPECT_EQ(StrToInt64Def(" 0x1f ", 0), 31);
  EXPECT_EQ(StrToIntDef("$", 7), 7);
  EXPECT_EQ(StrToIntDef("4294967299", 7), 7);
  EXPECT_EQ(StrToIntDef("-2147483648", 7), INT32_MIN);
}

TEST(TextNumbers, LeadingNumbersOfTheKernelsTexts)
{
  uint64_t n = 0;
  std::string_view rest;
  EXPECT_TRUE(TryLeadingInt("\t 123 kB", n, &rest));
  EXPECT_EQ(n, 123u);
  EXPECT_EQ(rest, " kB");
  long inode = 0;
  EXPECT_TRUE(TryLeadingInt("4521]", inode));
  EXPECT_EQ(inode, 4521);
  for (const char* text : {"", "kB", "-5", "+5", "99999999999999999999999 kB"})
    EXPECT_FALSE(TryLeadingInt(text, n)) << '"' << text << '"';
}

// "." as the point, the whole text; infinity and NaN are no numbers, nor is a value past a
// double's range, while one too small for it is 0.
TEST(TextNumbers, RealsAreTheWholeTextInCNotation)
{
  struct
  {
    const char* Text;
    bool Ok;
    double Value;
  } cases[] = {
      {"1.5", true, 1.5},   {" -2.5e2 ", true, -250}, {"+.5", true, 0.5},  {"5.", true, 5},
      {"1E3", true, 1000},  {"0", true, 0},           {"1e-400", true, 0}, {"1e400", false, 0},
      {"inf", false, 0},    {"-Infinity", false, 0},  {"nan", false, 0},   {"+NAN", false, 0},
      {"1,5", false, 0},    {"1.2.3", false, 0},      {"0x1p3", false, 0}, {"", false, 0},
      {".", false, 0},      {"e5", false, 0},         {"1e", false, 0},    {"+-1", false, 0},
      {"1.5 mm", false, 0},
  };
  for (const auto& c : cases) {
    double v = -99;
    EXPECT_EQ(TryTextToFloat(c.Text, v), c.Ok) << '"' << c.Text << '"';
    EXPECT_EQ(v, c.Ok ? c.Value : -99) << '"' << c.Text << '"';
  }
  double tiny = 1;
  EXPECT_TRUE(TryTextToFloat("-1e-400", tiny));
  EXPECT_TRUE(tiny == 0 && std::signbit(tiny));
  // A caller that reads what a user typed in the locale's form names its point.
  EXPECT_EQ(TextToFloatDef("1,5", 9, ','), 1.5);
  EXPECT_EQ(TextToFloatDef("1.5", 9, ','), 9);
  EXPECT_EQ(TextToFloatDef("1,2,3", 9, ','), 9);
}

// Under a comma locale "1.5" still reads as 1.5 (strtod read 1), and the locale's point is
// what the user's interface shows.
TEST(TextNumbers, TheSameUnderACommaLocale)
{
  IE_NEED_COMMA_LOCALE(comma);
  double v = 0;
  EXPECT_TRUE(TryTextToFloat("1.5", v));
  EXPECT_EQ(v, 1.5);
  EXPECT_FALSE(TryTextToFloat("1,5", v));
  EXPECT_EQ(LocaleDecimalPoint(), ',');
  EXPECT_EQ(TextToFloatDef("1,5", 0, LocaleDecimalPoint()), 1.5);
}

TEST(TextHelpers, LowerCasedExtensionAndSeparatedLists)
{
  EXPECT_EQ(ExtractFileExtLower("/a/Photo.JPG"), ".jpg");
  EXPECT_EQ(ExtractFileExtLower("/a.B/photo"), "");
  EXPECT_EQ(ExtractFileExtLower("/a/.WAV"), ".wav");
  using TList = std::vector<std::string>;
  EXPECT_EQ(SplitText("tif;TIFF;;fax", ';'), (TList{"tif", "TIFF", "", "fax"}));
  EXPECT_EQ(SplitText("", ';'), TList{""});
  EXPECT_EQ(SplitText("xcb;", ';'), (TList{"xcb", ""}));
}

} // namespace

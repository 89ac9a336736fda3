// The toolkit's text routines, case by case, with short strings at their 255-character limit
// and the one int32 value whose magnitude needs 64 bits.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "app/sstext.h"

TEST(SsText, Padding)
{
  struct Case
  {
    std::string S;
    char C;
    uint32_t Len;
    std::string Want;
  } cases[] = {
      {"42", '0', 5, "00042"},
      {"12345", '0', 3, "12345"},
      {"", '*', 2, "**"},
      {"abc", '-', 3, "abc"},
      {"x", '.', 1000, std::string(254, '.') + "x"},           // at most 255 characters
      {std::string(300, 'a'), '.', 10, std::string(255, 'a')}, // a short string holds 255
  };
  for (const Case& c : cases)
    EXPECT_EQ(LeftPadChS(c.S, c.C, c.Len), c.Want) << c.S.size() << " " << c.Len;
  EXPECT_EQ(LeftPadS("7", 3), "  7");
}

TEST(SsText, Search)
{
  uint32_t pos = 99;
  EXPECT_TRUE(StrChPosS("hello", 'l', pos));
  EXPECT_EQ(pos, 3u);
  EXPECT_FALSE(StrChPosS("hello", 'z', pos));
  EXPECT_EQ(pos, 0u);
  EXPECT_TRUE(CharExistsS("a:b", ':'));
  EXPECT_FALSE(CharExistsS("", ':'));
  // Beyond the 255th character a short string has nothing.
  std::string longS = std::string(255, 'a') + "z";
  EXPECT_FALSE(CharExistsS(longS, 'z'));
  EXPECT_FALSE(StrChPosS(longS, 'z', pos));
}

TEST(SsText, NumbersAndPaths)
{
  EXPECT_EQ(Long2StrL(-17), "-17");
  EXPECT_EQ(Long2StrL(INT32_MIN), "-2147483648");
  struct Num
  {
    int32_t L;
    std::string Want;
  } nums[] = {{0, "0"},
              {999, "999"},
              {1000, "1,000"},
              {1234567, "1,234,567"},
              {-1234, "-1,234"},
              {-100, "-100"},
              {INT32_MAX, "2,147,483,647"},
              {INT32_MIN, "-2,147,483,648"}};
  for (const Num& n : nums)
    EXPECT_EQ(CommaizeL(n.L), n.Want);
  EXPECT_EQ(CommaizeChL(1234567, '.'), "1.234.567");

  EXPECT_EQ(TrimL("\t \x01 text  \r\n"), "text");
  EXPECT_EQ(TrimL("\xC3\xA9 "), "\xC3\xA9"); // bytes above 127 stay
  struct Path
  {
    std::string In, Want;
  } paths[] = {{"C:", "C:\\"},
               {"", ""},
               {"ab", "ab"},
               {"1:", "1:"},
               {"C:\\", "C:\\"},
               {"dir", "dir\\"},
               {"C:\\dir\\", "C:\\dir\\"},
               {"C:\\dir", "C:\\dir\\"}};
  for (const Path& p : paths)
    EXPECT_EQ(AddBackSlashL(p.In), p.Want) << p.In;
}

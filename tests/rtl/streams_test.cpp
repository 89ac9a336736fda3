#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

TEST(MemoryStream, WriteSeekReadAndShortRead)
{
  TMemoryStream m;
  m.WriteBuffer("hello world", 11);
  EXPECT_EQ(m.Size(), 11);
  m.SetPosition(6);
  char buf[16] = {};
  EXPECT_EQ(m.Read(buf, 16), 5);
  EXPECT_STREQ(buf, "world");
  m.SetPosition(8);
  EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
  // Writing past the end fills the gap with zeros.
  m.SetPosition(13);
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.Size(), 14);
  EXPECT_EQ(static_cast<const char*>(m.Memory())[11], 0);
}

TEST(FileStream, CreateOpenAndErrorsNameTheFile)
{
  std::string name = GetTempFolder() + "rtl-stream-test.bin";
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("abc", 3);
    f.SetSize(10);
    EXPECT_EQ(f.Size(), 10);
  }
  {
    TFileStream f(name, fmOpenRead);
    char b[3];
    f.ReadBuffer(b, 3);
    EXPECT_EQ(std::string(b, 3), "abc");
  }
  EXPECT_THROW(TFileStream(name, fmCreateNew), EFCreateError);
  EXPECT_TRUE(DeleteFile(name));
  try {
    TFileStream f(name, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos);
  }
}

TEST(StringList, SortedFindValuesAndText)
{
  TStringList l;
  l.SetText("b=2\r\na=1\nc=3");
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Values("A"), "1");  // names compare without case by default
  l.SetSorted(true);
  EXPECT_EQ(l.Strings(0), "a=1");
  EXPECT_THROW(l.Strings(3), EListError);
  l.SetValue("b", "");
  EXPECT_EQ(l.IndexOfName("b"), -1);
  l.SetSorted(false);
  l.SetCommaText("x,\"y z\",\"q\"\"\"");
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Strings(1), "y z");
  EXPECT_EQ(l.Strings(2), "q\"");
  EXPECT_EQ(l.CommaText(), "x,\"y z\",\"q\"\"\"");
}

TEST(SysUtils, RoundingAndPaths)
{
  EXPECT_EQ(Round(0.5), 0);
  EXPECT_EQ(Round(1.5), 2);
  EXPECT_EQ(Round(2.5), 2);
  EXPECT_EQ(Round(-2.5), -2);
  EXPECT_EQ(Trunc(-2.7), -2);
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ExtractFileExt("/a/c.JPG"), ".JPG");
  EXPECT_EQ(ChangeFileExt("/a/c.jpg", ".ini"), "/a/c.ini");
  EXPECT_EQ(ExtractFilePath("/a/c.jpg"), "/a/");
  EXPECT_GT(GetFreePhysicalMemory(), 0u);
  EXPECT_EQ(StrToIntDef("12x", 7), 7);
  EXPECT_EQ(StrToIntDef(" 42 ", 7), 42);
}

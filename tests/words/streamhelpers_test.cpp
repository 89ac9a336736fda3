// The length-prefixed string forms, the byte array, the measuring stream and _GetNumCol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/iestreamhelpers.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"

static std::string Bytes(TMemoryStream& m)
{
  return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

TEST(StringForms, RoundTripAndLayout)
{
  TMemoryStream m;
  SaveStringToStream(&m, "");
  EXPECT_EQ(Bytes(m), std::string(4, '\0'));
  const std::string utf8 = "Prévisualisation \xE9\xA0\x90\xE8\xA6\xBD";
  SaveStringToStream(&m, utf8);
  std::string withNul("a\0b", 3);
  SaveStringToStream(&m, withNul);
  EXPECT_EQ(m.Size(), 4 + (4 + int64_t(utf8.size())) + (4 + 3));
  // Little-endian length, then the bytes, no terminator.
  EXPECT_EQ(Bytes(m).substr(4, 4), std::string(1, char(utf8.size())) + std::string(3, '\0'));

  m.SetPosition(0);
  std::string s = "old";
  LoadStringFromStream(&m, s);
  EXPECT_EQ(s, "");
  LoadStringFromStream(&m, s);
  EXPECT_EQ(s, utf8);
  LoadStringFromStream(&m, s);
  EXPECT_EQ(s, withNul);
  EXPECT_EQ(m.Position(), m.Size());
}

TEST(StringForms, HostileLengthsRaiseAndLeaveTheStringAlone)
{
  const struct
  {
    std::string Data;
    const char* Fragment;
  } cases[] = {
      {std::string("\xFF\xFF\xFF\x7F", 4) + "abc",
       "exceeds the 3 bytes left"}, // 2 GiB asked, nothing allocated
      {std::string("\x05\0\0\0abcd", 8), "exceeds the 4 bytes left"},
      {std::string("\xFF\xFF\xFF\xFF", 4), "-1 is negative"},
      {std::string("\x01\0", 2), "ends inside the string length"},
      {"", "ends inside the string length"},
  };
  for (const auto& c : cases) {
    TReadOnlyMemoryStream m(c.Data.data(), int64_t(c.Data.size()));
    std::string s = "kept";
    try {
      LoadStringFromStream(&m, s);
      ADD_FAILURE() << "no error for " << c.Fragment;
    } catch (const EReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Fragment), std::string::npos) << e.what();
    }
    EXPECT_EQ(s, "kept");
  }
}

TEST(StringForms, ListRoundTripAndHostileCounts)
{
  TStringList src;
  src.Add("one");
  src.Add("");
  src.Add("drei \xC3\xBC");
  TMemoryStream m;
  SaveStringListToStream(&m, &src);
  EXPECT_EQ(m.Size(), 4 + (4 + 3) + (4 + 0) + (4 + 7));

  TStringList dst;
  dst.Add("stale");
  m.SetPosition(0);
  LoadStringListFromStream(&m, &dst);
  ASSERT_EQ(dst.Count(), 3);
  EXPECT_EQ(dst.Strings(0), "one");
  EXPECT_EQ(dst.Strings(1), "");
  EXPECT_EQ(dst.Strings(2), "drei \xC3\xBC");

  // A count that the remaining bytes cannot hold, a negative count, and a string cut short in
  // the middle of the list: each raises and the list keeps what it had.
  std::string cutShort = Bytes(m).substr(0, size_t(m.Size() - 2));
  const std::string inputs[] = {std::string("\x00\x00\x00\x40", 4) + std::string(12, '\0'),
                                std::string("\xFE\xFF\xFF\xFF", 4), cutShort};
  for (const auto& in : inputs) {
    TReadOnlyMemoryStream r(in.data(), int64_t(in.size()));
    EXPECT_THROW(LoadStringListFromStream(&r, &dst), EReadError);
    ASSERT_EQ(dst.Count(), 3);
    EXPECT_EQ(dst.Strings(0), "one");
  }
}

TEST(ByteArray, GrowsAndShrinksInSteps)
{
  TIEByteArray a;
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.Capacity(), 8192);
  for (int i = 0; i < 8193; ++i)
    a.AddByte(uint8_t(i));
  EXPECT_EQ(a.Size(), 8193);
  EXPECT_EQ(a.Capacity(), 16385);
  EXPECT_EQ(a.Data()[8192], uint8_t(8192));
  EXPECT_EQ(a.Data()[255], 255);

  a.SetSize(100); // far below: the block shrinks to one step above the need, keeping the bytes
  EXPECT_EQ(a.Capacity(), 100 + 8192);
  EXPECT_EQ(a.Data()[99], 99);
  a.SetSize(4000); // growth within the block and a shrink within one step of it: only the length
  a.SetSize(120);
  EXPECT_EQ(a.Size(), 120);
  EXPECT_EQ(a.Capacity(), 100 + 8192);
  a.SetSize(50);
  EXPECT_EQ(a.Capacity(), 50 + 8192);
  EXPECT_EQ(a.Data()[49], 49);

  a.Clear();
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.Capacity(), 8192);
  EXPECT_THROW(a.SetSize(-1), EInvalidOperation);
  EXPECT_THROW(a.SetSize(INT32_MAX), EInvalidOperation);
}

TEST(ByteArray, AppendFromStreamReadsWhatIsThere)
{
  std::vector<uint8_t> data(150);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 7);
  TReadOnlyMemoryStream m(data.data(), int64_t(data.size()));
  m.SetPosition(50);
  TIEByteArray a;
  a.AddByte(0xAA);
  EXPECT_EQ(a.AppendFromStream(&m, 20000), 100);
  EXPECT_EQ(a.Size(), 101);
  EXPECT_EQ(a.Capacity(), 8192); // the count was cut to what remained before growing
  EXPECT_EQ(std::memcmp(a.Data() + 1, data.data() + 50, 100), 0);
  EXPECT_EQ(a.AppendFromStream(&m, 10), 0);
  EXPECT_EQ(a.AppendFromStream(&m, -5), 0);
  EXPECT_EQ(a.Size(), 101);

  m.SetPosition(0);
  EXPECT_EQ(a.AppendFromStream(&m, INT32_MAX), 150); // a hostile count allocates nothing extra
  EXPECT_EQ(a.Size(), 251);
}

TEST(NulStream, MeasuresWithoutStoring)
{
  TNulStream n;
  char buf[16] = {};
  EXPECT_EQ(n.Write(buf, 10), 10);
  EXPECT_EQ(n.Write(buf, 5), 5);
  EXPECT_EQ(n.Seek(3, soBeginning), 3);
  EXPECT_EQ(n.Write(buf, 2), 2);
  EXPECT_EQ(n.Position(), 5);
  EXPECT_EQ(n.Size(), 15);
  EXPECT_EQ(n.Seek(0, soEnd), 15);
  EXPECT_EQ(n.Seek(-4, soEnd), 11); // from the end as every runtime stream counts it
  EXPECT_EQ(n.Seek(10, soCurrent), 21);
  EXPECT_EQ(n.Size(), 21);
  EXPECT_EQ(n.Seek(5, 7), 21); // an unknown origin leaves the position
  EXPECT_EQ(n.Read(buf, 4), 4);
  EXPECT_EQ(n.Size(), 25);
  EXPECT_EQ(n.Write(buf, -3), 0);

  // The generic writers work through it: a string form measures 4 + its length.
  TNulStream m;
  SaveStringToStream(&m, "measure");
  EXPECT_EQ(m.Size(), 11);
  EXPECT_THROW(m.Seek(INT64_MAX, soCurrent), EStreamError);
}

TEST(GetNumCol, PowersWrapAndDegenerateInputs)
{
  const struct
  {
    int32_t Bits, Samples, Expected;
  } cases[] = {
      {8, 3, 16777216},   {1, 1, 2},          {16, 2, 0},         {8, 1, 256}, {4, 1, 16},
      {1, 0, 1},          {8, -3, 1},         {31, 1, INT32_MIN}, {32, 5, 1},  {33, 2, 4},
      {0, 2000000000, 1}, {1, 2000000000, 0}, {-1, 1, INT32_MIN},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_GetNumCol(c.Bits, c.Samples), c.Expected) << c.Bits << "," << c.Samples;
}

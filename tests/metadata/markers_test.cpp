// JPEG marker lists and IPTC lists: stream forms, the IIM standard buffer with and without the
// image-resource wrapper, and hostile counts and lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/iemarkers.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

// Pins the byte layouts and the failure behaviour of TIEMarkerList and TIEIPTCInfoList. Two
// helpers copy saved output into vectors, which the tests compare with literal bytes or load into
// a second list. The stream forms store counts and lengths low byte first, the IIM standard buffer
// high byte first. Failure differs too: the stream loaders raise EReadError and leave the list as
// it was, while the standard-buffer loader is expected to raise nothing and keep what it read
// before the fault.
static std::vector<uint8_t> Bytes(TMemoryStream& m)
{
  auto* p = static_cast<const uint8_t*>(m.Memory());
  return std::vector<uint8_t>(p, p + m.Size());
}

// The list allocates the buffer and the caller owns it, so it is copied into a vector and released
// here with std::free, not delete.
static std::vector<uint8_t> StandardBuffer(const TIEIPTCInfoList& l, bool wrapper)
{
  void* buf;
  int32_t len;
  l.SaveToStandardBuffer(buf, len, wrapper);
  std::vector<uint8_t> v(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  std::free(buf);
  return v;
}

TEST(MarkerList, StreamFormIsExactAndRoundTrips)
{
  TIEMarkerList l;
  EXPECT_EQ(l.AddMarker(225, "abc", 3), 0);
  TMemoryStream m;
  l.SaveToStream(&m);
  // Traced: a leading 0, the count 1 in four bytes, the type 225 (0xE1) in one byte, the length 3
  // in four bytes, then the data, 13 bytes in all.
  EXPECT_EQ(Bytes(m), (std::vector<uint8_t>{0, 1, 0, 0, 0, 0xE1, 3, 0, 0, 0, 'a', 'b', 'c'}));

  // 65535 is the longest marker a load accepts; the hostile cases below refuse 65536.
  std::vector<uint8_t> big(65535, 0x5A);
  l.AddMarker(237, big.data(), 65535);
  // InsertMarker takes the data before the type, unlike AddMarker. Inserting at 0 shifts the rest,
  // so the saved order is 254, 225, 237, 226.
  l.InsertMarker(0, "zz", 254, 2);
  l.AddMarker(226, nullptr, 0);
  m.Clear();
  l.SaveToStream(&m);
  // Saving leaves the position at the end of what was written, so the stream is rewound before the
  // load.
  m.SetPosition(0);
  TIEMarkerList r;
  r.AddMarker(1, "x", 1); // loading replaces
  r.LoadFromStream(&m);
  ASSERT_EQ(r.Count(), 4);
  EXPECT_EQ(r.GetMarkerType(0), 254);
  EXPECT_EQ(r.GetMarkerType(1), 225);
  EXPECT_EQ(r.GetMarkerLength(2), 65535);
  EXPECT_EQ(std::memcmp(r.GetMarkerData(2), big.data(), 65535), 0);
  EXPECT_EQ(r.GetMarkerLength(3), 0);
  EXPECT_EQ(r.IndexOf(237), 2);
  EXPECT_EQ(r.IndexOf(100), -1);

  r.SetMarker(1, 231, "qq", 2);
  EXPECT_EQ(r.GetMarkerStream(1)->Size(), 2);
  r.DeleteMarker(0);
  EXPECT_EQ(r.GetMarkerType(0), 231);
  TIEMarkerList c;
  c.Assign(&r);
  // Assigning null changes nothing: the copy keeps the three markers left after the deletion.
  c.Assign(nullptr);
  EXPECT_EQ(c.Count(), 3);
  EXPECT_THROW(c.GetMarkerType(3), EListError);
  EXPECT_THROW(c.InsertMarker(-1, "a", 1, 1), EListError);
}

TEST(MarkerList, HostileStreamsRaiseAndKeepTheList)
{
  struct Case
  {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The count sits in bytes 1 to 4 and the first length in bytes 6 to 9. For example 00 00 01 00
  // is 65536, one over the limit, and the last case announces two markers but holds one.
  const Case cases[] = {
      {"empty", {}},
      {"negative count", {0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"huge count", {0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 0}},
      {"length over 65535", {0, 1, 0, 0, 0, 0xE1, 0x00, 0x00, 0x01, 0x00}},
      {"negative length", {0, 1, 0, 0, 0, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"length past the end", {0, 1, 0, 0, 0, 0xE1, 9, 0, 0, 0, 'a'}},
      {"missing marker", {0, 2, 0, 0, 0, 0xE1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TIEMarkerList l;
    // A marker already in the list shows that a failed load neither clears the list nor leaves it
    // half replaced.
    l.AddMarker(225, "keep", 4);
    TReadOnlyMemoryStream s(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_THROW(l.LoadFromStream(&s), EReadError) << c.name;
    ASSERT_EQ(l.Count(), 1) << c.name;
    EXPECT_EQ(l.GetMarkerLength(0), 4) << c.name;
  }
}

TEST(IPTCList, EditingSetsUserChangedAndInsertKeepsHeadersWithData)
{
  TIEIPTCInfoList l;
  EXPECT_FALSE(l.FUserChanged);
  l.AddStringItem(2, 120, "caption");
  EXPECT_TRUE(l.FUserChanged);
  // Record and dataset numbers are checked along with the text, since an insertion must move all
  // three together.
  l.InsertStringItem(0, 2, 25, "k");
  EXPECT_EQ(l.GetStrings(0), "k");
  EXPECT_EQ(l.GetRecordNumber(0), 2);
  EXPECT_EQ(l.GetDataSet(0), 25);
  EXPECT_EQ(l.GetDataSet(1), 120);
  EXPECT_EQ(l.GetStrings(1), "caption");
  // Reading text outside the list gives an empty string, whereas setting a dataset there raises
  // EListError.
  EXPECT_EQ(l.GetStrings(2), "");
  EXPECT_EQ(l.GetStrings(-1), "");
  l.SetStrings(1, "new");
  EXPECT_EQ(l.GetStrings(1), "new");
  EXPECT_EQ(l.IndexOf(2, 120), 1);
  l.DeleteItem(0);
  EXPECT_EQ(l.IndexOf(2, 120), 0);
  EXPECT_THROW(l.SetDataSet(5, 1), EListError);
}

TEST(IPTCList, StreamFormRoundTripsAndRefusesHostileLengths)
{
  TIEIPTCInfoList l;
  l.AddStringItem(2, 120, "hello");
  // Holds a zero and the tag byte 0x1C: items are delimited by their stored length, so neither may
  // end the data.
  const uint8_t bin[] = {0, 1, 0x1C, 0xFF};
  l.AddBufferItem(2, 202, bin, 4);
  l.AddStringItem(1, 90, "");
  TMemoryStream m;
  l.SaveToStream(&m);
  m.SetPosition(0);
  TIEIPTCInfoList r;
  r.LoadFromStream(&m);
  ASSERT_EQ(r.Count(), 3);
  EXPECT_EQ(r.GetStrings(0), "hello");
  EXPECT_EQ(r.GetStrings(1), std::string(reinterpret_cast<const char*>(bin), 4));
  EXPECT_EQ(r.GetRecordNumber(2), 1);
  EXPECT_EQ(r.GetDataSet(2), 90);
  // A new list starts with the flag false, so it is the stream load that sets it.
  EXPECT_TRUE(r.FUserChanged);

  // After four leading bytes come the count and, for each item, two header numbers and a length,
  // each four bytes wide.
  const std::vector<uint8_t> hostile[] = {
      {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},                                     // count beyond the data
      {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, // 2 GiB item
      {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x80},          // negative length
      {0, 0, 0, 0, 1, 0, 0, 0, 2, 0},                                           // truncated header
  };
  // The same list serves every case, which works only because each refused load leaves its three
  // items in place.
  for (const auto& h : hostile) {
    TReadOnlyMemoryStream s(h.data(), static_cast<int64_t>(h.size()));
    EXPECT_THROW(r.LoadFromStream(&s), EReadError);
    EXPECT_EQ(r.Count(), 3);
  }
}

TEST(IPTCStandardBuffer, LayoutsOfTheTwoForms)
{
  TIEIPTCInfoList l;
  EXPECT_TRUE(StandardBuffer(l, false).empty());
  EXPECT_TRUE(StandardBuffer(l, true).empty());

  l.AddStringItem(2, 120, "Hello");
  // The plain form opens with a record-version dataset (2:0, seven bytes). The caption adds 5 + 5
  // bytes, and a final zero brings 17 up to an even 18.
  auto plain = StandardBuffer(l, false);
  EXPECT_EQ(plain,
            (std::vector<uint8_t>{0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 0x78, 0, 5, 'H', 'e', 'l', 'l', 'o', 0}));

  auto wrapped = StandardBuffer(l, true);
  // 14 bytes of signature with its zero, 4 of 8BIM, 2 of resource id, 2 of empty name and 4 of
  // size make 26; the ten-byte caption item makes 36. No record version is written here.
  ASSERT_EQ(wrapped.size(), 36u);
  EXPECT_EQ(std::memcmp(wrapped.data(), "Photoshop 3.0\0008BIM\x04\x04\0\0", 22), 0);
  EXPECT_EQ(std::vector<uint8_t>(wrapped.begin() + 22, wrapped.begin() + 26),
            (std::vector<uint8_t>{0, 0, 0, 10}));
}

TEST(IPTCStandardBuffer, RoundTripsWithAndWithoutWrapper)
{
  TIEIPTCInfoList l;
  l.AddStringItem(2, 0, "\x00\x04"); // record version: never written
  l.AddStringItem(2, 25, "");        // no data: never written
  // 23 bytes of text make the wrapper's size field 0x1C, the tag byte of a dataset.
  l.AddStringItem(2, 120, std::string(23, 'c'));
  std::string big(40000, '\0');
  // The pattern runs through all 256 byte values, 0x1C and 0 among them, so the item reads back
  // whole only if its length is followed.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7);
  l.AddStringItem(2, 202, big);
  l.AddStringItem(1, 90, "\x1B%G");

  auto plain = StandardBuffer(l, false);
  // 40000 does not fit the 15-bit short length, so the length field becomes 0x8004, meaning four
  // length bytes follow, and those hold 0x00009C40.
  const uint8_t ext[] = {0x1C, 2, 202, 0x80, 0x04, 0x00, 0x00, 0x9C, 0x40};
  EXPECT_NE(std::search(plain.begin(), plain.end(), ext, ext + 9), plain.end());

  // Alone, the caption item is 5 + 23 = 28 = 0x1C bytes long, so only this list gives the size
  // field that value; the other items in the first list make it larger.
  TIEIPTCInfoList only;
  only.AddStringItem(2, 120, std::string(23, 'c'));
  for (const auto* src : {&l, &only}) {
    for (bool wrapper : {false, true}) {
      auto buf = StandardBuffer(*src, wrapper);
      TIEIPTCInfoList r;
      r.LoadFromStandardBuffer(buf.data(), static_cast<int32_t>(buf.size()));
      // Unlike a stream load, a successful standard-buffer load leaves the flag false.
      EXPECT_FALSE(r.FUserChanged);
      // The unwrapped form reads back its own record-version dataset first.
      int first = wrapper ? 0 : 1;
      if (!wrapper) {
        EXPECT_EQ(r.GetRecordNumber(0), 2);
        EXPECT_EQ(r.GetDataSet(0), 0);
      }
      // Two of the five items in the first list are never written, which leaves three.
      int expected = src == &l ? 3 : 1;
      ASSERT_EQ(r.Count(), first + expected) << "wrapper " << wrapper;
      EXPECT_EQ(r.GetStrings(first), std::string(23, 'c'));
      if (src == &l) {
        EXPECT_EQ(r.GetStrings(first + 1), big);
        EXPECT_EQ(r.GetRecordNumber(first + 2), 1);
        EXPECT_EQ(r.GetStrings(first + 2), "\x1B%G");
      }
    }
  }
}

TEST(IPTCStandardBuffer, WrappedBlockWithOtherResourcesFirst)
{
  // A resolution resource (0x03ED) whose bytes hold 1C, with a two-letter name, before 0x0404.
  std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>("Photoshop 3.0"),
                         reinterpret_cast<const uint8_t*>("Photoshop 3.0") + 14);
  // The name (length byte plus two letters) and the three data bytes are both odd in size, so each
  // is followed by a pad byte that has to be counted to reach the next 8BIM.
  const uint8_t res1[] = {'8', 'B', 'I', 'M', 0x03, 0xED, 2, 'a', 'b', 0, 0, 0, 0, 3, 0x1C, 0x1C, 0x1C, 0};
  b.insert(b.end(), res1, res1 + sizeof res1);
  const uint8_t res2[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 7, 0x1C, 2, 5, 0, 2, 'o', 'k', 0};
  b.insert(b.end(), res2, res2 + sizeof res2);
  TIEIPTCInfoList r;
  r.LoadFromStandardBuffer(b.data(), static_cast<int32_t>(b.size()));
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r.GetDataSet(0), 5);
  EXPECT_EQ(r.GetStrings(0), "ok");
}

TEST(IPTCStandardBuffer, MalformedBuffersKeepTheItemsBeforeTheFault)
{
  struct Case
  {
    const char* name;
    std::vector<uint8_t> bytes;
    int items;
  };
  // Bytes before the first tag are skipped, but a stray byte after an item ends the reading, so
  // 'b' is not loaded. A length that runs past the end drops its item, yet an oversized wrapper
  // size still yields the item that is there.
  const Case cases[] = {
      {"last header without data", {0x1C, 2, 120, 0, 1, 'a', 0x1C, 2, 25, 0, 3}, 1},
      {"length past the end", {0x1C, 2, 120, 0, 1, 'a', 0x1C, 2, 25, 0x7F, 0xFF, 'x', 'y'}, 1},
      {"extended 0x80000000", {0x1C, 2, 120, 0, 1, 'a', 0x1C, 2, 25, 0x80, 4, 0x80, 0, 0, 0, 'x'}, 1},
      {"extended -1 reads as 1", {0x1C, 2, 25, 0x80, 4, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}, 1},
      {"extended header cut", {0x1C, 2, 25, 0x80, 4, 0, 0}, 0},
      {"garbage then item", {9, 9, 9, 0x1C, 2, 120, 0, 2, 'h', 'i'}, 1},
      {"no tag byte", {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {"stray byte after item", {0x1C, 2, 120, 0, 1, 'a', 0x55, 0x1C, 2, 25, 0, 1, 'b'}, 1},
      {"wrapper cut",
       {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0, '8', 'B', 'I', 'M', 4, 4},
       0},
      {"wrapper size past end",
       {'P', 'h', 'o', 't', 'o', 's', 'h',  'o',  'p',  ' ',  '3',  '.', '0', 0, '8', 'B',
        'I', 'M', 4,   4,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF, 0x1C, 2,   120, 0, 1,   'a'},
       1},
  };
  for (const auto& c : cases) {
    TIEIPTCInfoList r;
    r.LoadFromStandardBuffer(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(r.Count(), c.items) << c.name;
  }
  TIEIPTCInfoList e;
  // An empty buffer is accepted without an error, but it sets the changed flag, which the
  // successful loads above leave false.
  e.LoadFromStandardBuffer(nullptr, 0);
  EXPECT_EQ(e.Count(), 0);
  EXPECT_TRUE(e.FUserChanged);
}

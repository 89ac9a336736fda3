// Value lists (change flags, insertion and deletion, kinds and ranges) and the hash set.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/core/ielists.h"
#include "platform/rtl/exceptions.h"

TEST(ValueLists, NewDoubleListAndRangeFlags)
{
  TIEDoubleList l;
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.ItemSize(), 8);
  EXPECT_EQ(l.RangeMin(), 0);
  EXPECT_EQ(l.CurrentValue(), 0);
  EXPECT_EQ(l.Changed(), 0);
  // Each setter adds its own bit to the change flags, so the second setter leaves both bits set;
  // Clear drops the flags and the range step together.
  l.SetRangeStep(0.5);
  EXPECT_EQ(l.Changed(), ielRange);
  l.SetCurrentValue(2);
  EXPECT_EQ(l.Changed(), ielRange | ielCurrentValue);
  l.Clear();
  EXPECT_EQ(l.Changed(), 0);
  EXPECT_EQ(l.RangeStep(), 0);
  TIEIntegerList i;
  EXPECT_EQ(i.ItemSize(), 4);
}

TEST(ValueLists, InsertDeleteAndSetEdges)
{
  TIEIntegerList l;
  for (int v : {10, 20, 30, 40, 50})
    l.Add(v);
  // Adding items raises ielItems, so the flags are zeroed first; otherwise the check after the two
  // ignored deletes would prove nothing.
  l.SetChanged(0);
  l.Delete(5);
  l.Delete(-1);
  EXPECT_EQ(l.Count(), 5);
  EXPECT_EQ(l.Changed(), 0);
  l.Delete(1);
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.GetItem(1), 30);
  EXPECT_EQ(l.Changed(), ielItems);

  l.Clear();
  l.Add(1);
  l.Delete(0);
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Changed(), ielItems);

  for (int v : {1, 2, 3})
    l.Add(v);
  l.Insert(10, 99); // past the end: appended
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.GetItem(3), 99);
  l.Insert(0, 7);
  EXPECT_EQ(l.GetItem(0), 7);
  EXPECT_EQ(l.GetItem(1), 1);
  // The insertion at the front shifted every item up one, giving {7, 1, 2, 3, 99}, so 99 moved
  // from index 3 to 4.
  EXPECT_EQ(l.IndexOf(99), 4);
  EXPECT_EQ(l.IndexOf(5), -1);
  l.SetItem(5, 123); // not below the count: ignored
  EXPECT_EQ(l.IndexOf(123), -1);
  l.SetItem(4, 123);
  EXPECT_EQ(l.GetItem(4), 123);
  EXPECT_THROW(l.Insert(-1, 0), EListError);
  EXPECT_THROW(l.GetItem(5), EListError);
  EXPECT_THROW(l.GetItem(-1), EListError);
  EXPECT_THROW(l.SetCount(-1), EListError);
  // Shrinking keeps the front of the list: {7, 1, 2, 3, 123} becomes {7, 1}.
  l.SetCount(2);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.GetItem(1), 1);
}

TEST(ValueLists, DoubleIndexOfComparesBytes)
{
  TIEDoubleList l;
  l.Add(0.0);
  EXPECT_EQ(l.IndexOf(0.0), 0);
  // The two zeros are equal under ==, but the sign bit differs, so a comparison of bytes finds no
  // match.
  EXPECT_EQ(l.IndexOf(-0.0), -1);
}

TEST(ValueLists, AssignCopiesKindRangeAndFlags)
{
  TIEIntegerList a, b;
  a.Add(4);
  a.Add(5);
  a.SetRangeMin(1);
  a.SetRangeMax(9);
  a.SetCurrentValue(5);
  b.Add(100);
  b.Assign(&a);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ(b.GetItem(1), 5);
  EXPECT_EQ(b.RangeMax(), 9);
  EXPECT_EQ(b.CurrentValue(), 5);
  EXPECT_EQ(b.Changed(), a.Changed());
  b.Assign(nullptr);
  EXPECT_EQ(b.Count(), 2);

  // Another kind is refused before anything is copied, so the list keeps 4-byte items.
  TIEDoubleList d;
  d.Add(1.5);
  EXPECT_THROW(b.Assign(&d), EInvalidCast);
  EXPECT_EQ(b.ItemSize(), 4);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ(b.GetItem(0), 4);
}

TEST(ValueLists, RecordList)
{
  struct Rec
  {
    int32_t row, left, right, dir;
  };
  TIERecordList l(sizeof(Rec));
  Rec r{1, 2, 3, -1};
  EXPECT_EQ(l.Add(&r), 0);
  // The list holds its own copy of the record: changing r after Add leaves the stored row at 1,
  // which Insert then moves to index 1.
  r.row = 7;
  l.Insert(0, &r);
  EXPECT_EQ(static_cast<Rec*>(l.GetItem(1))->row, 1);
  EXPECT_EQ(l.IndexOf(&r), 0);
  l.Clear();
  EXPECT_EQ(l.ItemSize(), 16);
  EXPECT_THROW(TIERecordList(0), EListError);
}

TEST(Hash1, SharedBucketKeepsInsertionOrderAndValues)
{
  THash1 h(13);
  EXPECT_EQ(h.BucketCount(), 8192);
  int32_t bucket;
  THash1Item* item;
  // A null item with a true result means the key went into the bucket's first entry, and SetValue
  // takes the same null to address it. Key 8193 lands in bucket 1 too (8193 - 8192 = 1) and gets a
  // non-null item.
  ASSERT_TRUE(h.Insert2(1, bucket, item));
  EXPECT_EQ(bucket, 1);
  EXPECT_EQ(item, nullptr);
  h.SetValue(bucket, item, 7);
  ASSERT_TRUE(h.Insert2(8193, bucket, item));
  EXPECT_EQ(bucket, 1);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(h.Insert(1));
  EXPECT_EQ(h.Count(), 2);
  EXPECT_TRUE(h.KeyPresent(8193));
  // 16385 is 2 x 8192 + 1, so it also maps to the occupied bucket 1; only comparing the keys tells
  // it is absent.
  EXPECT_FALSE(h.KeyPresent(16385));

  ASSERT_TRUE(h.IterateBegin());
  EXPECT_EQ(h.IterateGetKey(), 1);
  EXPECT_EQ(h.IterateGetValue(), 7);
  ASSERT_TRUE(h.IterateNext());
  EXPECT_EQ(h.IterateGetKey(), 8193);
  EXPECT_EQ(h.IterateGetValue(), 0);
  EXPECT_FALSE(h.IterateNext());
  EXPECT_FALSE(h.IterateNext());
}

TEST(Hash1, IterationAcrossBucketsAndEdges)
{
  THash1 empty(4);
  EXPECT_FALSE(empty.IterateBegin());

  THash1 h(2); // 4 buckets
  // With 4 buckets the low two bits choose: -1 has both set and joins 3 in bucket 3.
  for (int k : {3, -1, 5, 9, 0})
    h.Insert(k);
  // Buckets ascending: 0 -> {0}; 1 -> {5, 9}; 3 -> {3, -1}.
  std::vector<int> keys;
  for (bool more = h.IterateBegin(); more; more = h.IterateNext())
    keys.push_back(h.IterateGetKey());
  EXPECT_EQ(keys, (std::vector<int>{0, 5, 9, 3, -1}));
  EXPECT_EQ(THash1(32 + 3).BucketCount(), 8); // bits taken modulo 32
  EXPECT_THROW(THash1(31), EListError);
  // Buckets run from 0 to 3, so 4 is the first index refused.
  EXPECT_THROW(h.GetValue(4, nullptr), EListError);
}

// Value lists and a hash set of integers. TIEList keeps items of one byte size in one block
// and remembers what changed; the integer and double kinds add a range and a current value,
// the form in which scanner capabilities travel (a list of allowed values or a range, plus the
// value in force, and flags telling which of them the application set). THash1 counts the
// colours of an image: 2^n buckets, the first key of a bucket held inline, later ones chained.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/rtl/classes.h"

// A set of change flags.
using TIEListChanges = uint8_t;
constexpr TIEListChanges ielItems = 1;
constexpr TIEListChanges ielRange = 2;
constexpr TIEListChanges ielCurrentValue = 4;

class TIEList : public TObject
{
public:
  TIEList() = default;
  // Index operations raise EListError for an index outside 0..Count - 1.
  virtual void SetCount(int32_t n);
  virtual void Delete(int32_t index);
  virtual void Clear();
  // Copies the items, item size and flags; nothing for nullptr.
  virtual void Assign(const TIEList* Source);

  int32_t Count() const { return FCount; }
  int32_t ItemSize() const { return FItemSize; }
  TIEListChanges Changed() const { return FChanged; }
  void SetChanged(TIEListChanges v) { FChanged = v; }

  int32_t AddItem(const void* Item);
  // An index at or past Count appends.
  void InsertItem(int32_t index, const void* Item);
  int32_t IndexOfItem(const void* Item) const;
  void* BaseGetItem(int32_t index);
  const void* BaseGetItem(int32_t index) const;
  // Ignored when index is not below Count.
  void BaseSetItem(int32_t index, const void* Item);

protected:
  void CheckIndex(int32_t index) const;

  int32_t FCount = 0;
  int32_t FItemSize = 0;
  std::vector<uint8_t> FData;
  TIEListChanges FChanged = 0;
};

// The two kinds that carry a range and a current value.
template <typename T> class TIERangeList : public TIEList
{
public:
  TIERangeList() { TIERangeList::Clear(); }
  void Clear() override;
  // Raises EInvalidCast, leaving this list as it was, when Source is another kind.
  void Assign(const TIEList* Source) override;

  int32_t Add(T Value) { return AddItem(&Value); }
  T GetItem(int32_t index) const;
  void SetItem(int32_t index, T Value) { BaseSetItem(index, &Value); }
  void Insert(int32_t index, T Value) { InsertItem(index, &Value); }
  // Compares the stored bytes, so for doubles 0 and -0 differ.
  int32_t IndexOf(T Value) const { return IndexOfItem(&Value); }

  T RangeMin() const { return FRangeMin; }
  T RangeMax() const { return FRangeMax; }
  T RangeStep() const { return FRangeStep; }
  T CurrentValue() const { return FCurrentValue; }
  void SetRangeMin(T v)
  {
    FRangeMin = v;
    FChanged |= ielRange;
  }
  void SetRangeMax(T v)
  {
    FRangeMax = v;
    FChanged |= ielRange;
  }
  void SetRangeStep(T v)
  {
    FRangeStep = v;
    FChanged |= ielRange;
  }
  void SetCurrentValue(T v)
  {
    FCurrentValue = v;
    FChanged |= ielCurrentValue;
  }

protected:
  T FRangeMin{}, FRangeMax{}, FRangeStep{}, FCurrentValue{};
};

class TIEDoubleList : public TIERangeList<double>
{
};
class TIEIntegerList : public TIERangeList<int32_t>
{
};
extern template class TIERangeList<double>;
extern template class TIERangeList<int32_t>;

class TIERecordList : public TIEList
{
public:
  // RecordSize must be 1 or more (EListError otherwise).
  explicit TIERecordList(int32_t RecordSize);
  void Clear() override;

  void* GetItem(int32_t index) { return BaseGetItem(index); }
  void SetItem(int32_t index, const void* Record) { BaseSetItem(index, Record); }
  int32_t Add(const void* Record) { return AddItem(Record); }
  void Insert(int32_t index, const void* Record) { InsertItem(index, Record); }
  int32_t IndexOf(const void* Record) const { return IndexOfItem(Record); }
};

class THash1Item : public TObject
{
public:
  int32_t FKey = 0;
  THash1Item* FNext = nullptr;
  int32_t FValue = 0;
};

class THash1 : public TObject
{
public:
  // 2^(n mod 32) buckets; raises EListError when that is 2^31 (beyond a list's count).
  explicit THash1(int32_t n);
  THash1(const THash1&) = delete;
  THash1& operator=(const THash1&) = delete;

  int32_t HashFunc(int32_t Key) const { return Key & (FBucketCount - 1); }
  // True when Key was new. Bucket and Item tell where its value lives (Item nullptr: inline).
  bool Insert2(int32_t Key, int32_t& Bucket, THash1Item*& Item);
  bool Insert(int32_t Key);
  bool KeyPresent(int32_t Key) const;
  // Bucket and Item as Insert2 returned them; EListError for a bucket out of range.
  void SetValue(int32_t Bucket, THash1Item* Item, int32_t Value);
  int32_t GetValue(int32_t Bucket, THash1Item* Item) const;

  bool IterateBegin();
  bool IterateNext();
  int32_t IterateGetValue() const;
  // The key at the iteration's position.
  int32_t IterateGetKey() const;

  int32_t Count() const { return FCount; }
  int32_t HashBits() const { return FHashBits; }
  int32_t BucketCount() const { return FBucketCount; }

private:
  THash1Item* NewItem(int32_t Key, int32_t Value, THash1Item* Next);
  void CheckBucket(int32_t Bucket) const;

  std::vector<int32_t> FKeys;      // state 1: the bucket's only key
  std::vector<THash1Item*> FHeads; // state 2: the head of the bucket's chain
  std::vector<uint8_t> FStates;    // 0 empty, 1 inline key, 2 chain
  std::vector<int32_t> FValues;    // state 1: the inline key's value
  std::deque<THash1Item> FItems;   // owns every chain entry; addresses stay put
  int32_t FHashBits = 0;
  int32_t FBucketCount = 0;
  int32_t FIterBucket = -1;
  THash1Item* FIterItem = nullptr;
  int32_t FCount = 0;
};

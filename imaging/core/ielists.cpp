// Value lists and the integer hash set (see ielists.h). Sizes are computed in 64 bits so that
// a count times an item size cannot wrap; index errors raise instead of reading past the block.
#include "imaging/core/ielists.h"

#include <cstring>

#include "platform/rtl/exceptions.h"

// Guards the accessors that hand out item addresses. Delete and BaseSetItem do their own test and
// ignore a bad index instead of raising.
void TIEList::CheckIndex(int32_t index) const
{
  if (index < 0 || index >= FCount)
    throw EListError(FormatMsg("TIEList: index %d out of bounds (count %d)", index, FCount));
}

// Growing adds items whose bytes are all zero, and shrinking drops the tail. The resize may move
// the block, so pointers from BaseGetItem do not outlive this call.
void TIEList::SetCount(int32_t n)
{
  if (n < 0) throw EListError(FormatMsg("TIEList: count %d is negative", n));
  FData.resize(static_cast<size_t>(n) * static_cast<size_t>(FItemSize));
  FCount = n;
  FChanged |= ielItems;
}

// An index outside the list is ignored and sets no change flag. Later items move down by one, so a
// loop that deletes as it goes should run from the end.
void TIEList::Delete(int32_t index)
{
  if (index < 0 || index >= FCount) return;
  auto first = FData.begin() + static_cast<ptrdiff_t>(index) * FItemSize;
  FData.erase(first, first + FItemSize);
  --FCount;
  FChanged |= ielItems;
}

// Unlike removing items one by one, this resets the change flags to 0, so an emptied list reads as
// unchanged. The item size stays, and the block's memory is given up rather than kept for reuse.
void TIEList::Clear()
{
  FCount = 0;
  FData.clear();
  FData.shrink_to_fit();
  FChanged = 0;
}

// The item size and the flags come over with the bytes, so this list then reports the same changes
// as Source.
void TIEList::Assign(const TIEList* Source)
{
  if (!Source || Source == this) return;
  FCount = Source->FCount;
  FItemSize = Source->FItemSize;
  FChanged = Source->FChanged;
  FData = Source->FData;
}

// The list grows first and Item is copied into the new last slot. Item must therefore not point
// into this list's own block, which the growth may move.
int32_t TIEList::AddItem(const void* Item)
{
  SetCount(FCount + 1);
  std::memcpy(BaseGetItem(FCount - 1), Item, static_cast<size_t>(FItemSize));
  return FCount - 1;
}

// Only a negative index raises. With 3 items, index 1 moves items 1 and 2 up, while index 3 or 50
// appends at position 3.
void TIEList::InsertItem(int32_t index, const void* Item)
{
  if (index < 0) throw EListError(FormatMsg("TIEList: insertion index %d is negative", index));
  if (index >= FCount) {
    AddItem(Item);
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(Item);
  FData.insert(FData.begin() + static_cast<ptrdiff_t>(index) * FItemSize, p, p + FItemSize);
  ++FCount;
  FChanged |= ielItems;
}

// Linear search for the first item whose bytes all match, so any padding inside a record counts in
// the comparison too.
int32_t TIEList::IndexOfItem(const void* Item) const
{
  for (int32_t i = 0; i < FCount; ++i)
    if (std::memcmp(FData.data() + static_cast<size_t>(i) * FItemSize, Item,
                    static_cast<size_t>(FItemSize)) == 0)
      return i;
  return -1;
}

void* TIEList::BaseGetItem(int32_t index)
{
  CheckIndex(index);
  return FData.data() + static_cast<size_t>(index) * FItemSize;
}

const void* TIEList::BaseGetItem(int32_t index) const
{
  CheckIndex(index);
  return FData.data() + static_cast<size_t>(index) * FItemSize;
}

void TIEList::BaseSetItem(int32_t index, const void* Item)
{
  if (index < 0 || index >= FCount) return;
  std::memcpy(BaseGetItem(index), Item, static_cast<size_t>(FItemSize));
  FChanged |= ielItems;
}

// The constructor also comes through here, which is how a new list gets its item size of 4 or 8
// bytes. The range and the current value return to zero along with the items.
template <typename T> void TIERangeList<T>::Clear()
{
  TIEList::Clear();
  FItemSize = sizeof(T);
  FRangeMin = FRangeMax = FRangeStep = FCurrentValue = T{};
}

template <typename T> void TIERangeList<T>::Assign(const TIEList* Source)
{
  // nullptr leaves before the cast below, whose failure message reads Source.
  if (!Source) return;
  // The kind is checked first: copying 8-byte items into an integer list and failing after
  // would leave it with the wrong item size.
  auto* src = dynamic_cast<const TIERangeList<T>*>(Source);
  if (!src)
    throw EInvalidCast(FormatMsg("TIEList: cannot assign a list of %d-byte items to a list of %d-byte values",
                                 Source->ItemSize(), static_cast<int>(sizeof(T))));
  TIEList::Assign(Source);
  // The fields are copied directly instead of through the setters, which would raise flags on top
  // of those just taken from Source.
  FRangeMin = src->FRangeMin;
  FRangeMax = src->FRangeMax;
  FRangeStep = src->FRangeStep;
  FCurrentValue = src->FCurrentValue;
}

template <typename T> T TIERangeList<T>::GetItem(int32_t index) const
{
  T v;
  // The items live in a plain byte block, so the value is copied out rather than read through a
  // cast pointer.
  std::memcpy(&v, BaseGetItem(index), sizeof(T));
  return v;
}

// The header declares these two instantiations extern. A list of another value type needs its own
// line here and there, because the member bodies are only in this file.
template class TIERangeList<double>;
template class TIERangeList<int32_t>;

TIERecordList::TIERecordList(int32_t RecordSize)
{
  if (RecordSize < 1) throw EListError(FormatMsg("TIERecordList: record size %d is below 1", RecordSize));
  FItemSize = RecordSize;
}

// The record size given at construction survives, so records can be added again after a clear.
void TIERecordList::Clear()
{
  int32_t size = FItemSize;
  TIEList::Clear();
  FItemSize = size;
}

THash1::THash1(int32_t n)
{
  FHashBits = n;
  // Only the low five bits count: 35 gives 3 bits and 8 buckets, while FHashBits still reports 35.
  // The bucket count is always a power of two, which HashFunc needs for its mask.
  int bits = n & 31;
  if (bits == 31) throw EListError(FormatMsg("THash1: %d hash bits give more buckets than a list holds", n));
  FBucketCount = 1 << bits;
  FKeys.assign(static_cast<size_t>(FBucketCount), 0);
  FHeads.assign(static_cast<size_t>(FBucketCount), nullptr);
  FStates.assign(static_cast<size_t>(FBucketCount), 0);
  FValues.assign(static_cast<size_t>(FBucketCount), 0);
}

THash1Item* THash1::NewItem(int32_t Key, int32_t Value, THash1Item* Next)
{
  THash1Item& item = FItems.emplace_back();
  item.FKey = Key;
  item.FValue = Value;
  item.FNext = Next;
  return &item;
}

// With 4 buckets the keys 1, 5 and 9 all fall into bucket 1. Key 1 is stored inline, 5 turns the
// bucket into the chain 1, 5, and 9 goes on its end. Item stays nullptr for a new inline key and
// points to the new entry for a chained one.
bool THash1::Insert2(int32_t Key, int32_t& Bucket, THash1Item*& Item)
{
  Item = nullptr;
  Bucket = HashFunc(Key);
  size_t b = static_cast<size_t>(Bucket);
  switch (FStates[b]) {
  case 0:
    FStates[b] = 1;
    FKeys[b] = Key;
    FValues[b] = 0;
    break;
  case 1: {
    if (FKeys[b] == Key) return false;
    // The older key moves into the chain first, with its value.
    Item = NewItem(Key, 0, nullptr);
    FHeads[b] = NewItem(FKeys[b], FValues[b], Item);
    FStates[b] = 2;
    break;
  }
  default: {
    THash1Item* p = FHeads[b];
    // The walk has to reach the tail anyway to rule out a duplicate, so the new entry is linked
    // there and the chain keeps insertion order.
    for (;;) {
      if (p->FKey == Key) return false;
      if (!p->FNext) break;
      p = p->FNext;
    }
    Item = NewItem(Key, 0, nullptr);
    p->FNext = Item;
    break;
  }
  }
  ++FCount;
  return true;
}

bool THash1::Insert(int32_t Key)
{
  int32_t bucket;
  THash1Item* item;
  return Insert2(Key, bucket, item);
}

bool THash1::KeyPresent(int32_t Key) const
{
  size_t b = static_cast<size_t>(HashFunc(Key));
  if (FStates[b] == 1) return FKeys[b] == Key;
  if (FStates[b] == 2)
    for (THash1Item* p = FHeads[b]; p; p = p->FNext)
      if (p->FKey == Key) return true;
  return false;
}

void THash1::CheckBucket(int32_t Bucket) const
{
  if (Bucket < 0 || Bucket >= FBucketCount)
    throw EListError(FormatMsg("THash1: bucket %d out of bounds (0..%d)", Bucket, FBucketCount - 1));
}

// A non-null Item decides alone, and Bucket is then not even checked. The inline slot is used only
// when Item is nullptr.
void THash1::SetValue(int32_t Bucket, THash1Item* Item, int32_t Value)
{
  if (Item) {
    Item->FValue = Value;
    return;
  }
  CheckBucket(Bucket);
  FValues[static_cast<size_t>(Bucket)] = Value;
}

int32_t THash1::GetValue(int32_t Bucket, THash1Item* Item) const
{
  if (Item) return Item->FValue;
  CheckBucket(Bucket);
  return FValues[static_cast<size_t>(Bucket)];
}

// Starts before bucket 0 and steps once, so false means the set is empty. Positions come in bucket
// order, not in order of insertion.
bool THash1::IterateBegin()
{
  FIterBucket = -1;
  FIterItem = nullptr;
  return IterateNext();
}

bool THash1::IterateNext()
{
  // The rest of the current chain goes first. An inline key leaves FIterItem null, so the next
  // call moves straight on to the following buckets.
  if (FIterItem && FIterItem->FNext) {
    FIterItem = FIterItem->FNext;
    return true;
  }
  FIterItem = nullptr;
  while (++FIterBucket < FBucketCount) {
    uint8_t state = FStates[static_cast<size_t>(FIterBucket)];
    if (state == 1) return true;
    if (state == 2) {
      FIterItem = FHeads[static_cast<size_t>(FIterBucket)];
      return true;
    }
  }
  // Pins the position just past the last bucket, so further calls keep returning false and the
  // getters return 0.
  FIterBucket = FBucketCount;
  return false;
}

// Returns 0 before the start and after the end. A stored value may be 0 too, so the result of
// IterateNext is what tells whether there is a position.
int32_t THash1::IterateGetValue() const
{
  if (FIterItem) return FIterItem->FValue;
  return FIterBucket >= 0 && FIterBucket < FBucketCount ? FValues[static_cast<size_t>(FIterBucket)] : 0;
}

int32_t THash1::IterateGetKey() const
{
  if (FIterItem) return FIterItem->FKey;
  return FIterBucket >= 0 && FIterBucket < FBucketCount ? FKeys[static_cast<size_t>(FIterBucket)] : 0;
}

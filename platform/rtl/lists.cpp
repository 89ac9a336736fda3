/*
 * Implements two lists over vectors: TList holds bare pointers, TStringList holds strings with an
 * object pointer beside each. Removing an item only drops its pointer; nothing here frees what it
 * points to. Bad indexes raise EListError before the items are touched. While FSorted is set, Find
 * searches by halving and relies on the items standing in Compare order, which is why SetSorted,
 * SetCaseSensitive and Assign sort and why inserting at a chosen place is refused.
 */
#include "platform/rtl/lists.h"

#include <algorithm>
#include <strings.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

// ---- TList ------------------------------------------------------------------------------------

void TList::Check(int Index) const
{
  // Negative indexes are caught here, before callers cast to size_t.
  if (Index < 0 || Index >= Count()) throw EListError(FormatMsg("List index out of bounds (%d)", Index));
}

void TList::SetCount(int NewCount)
{
  if (NewCount < 0) throw EListError(FormatMsg("List count out of bounds (%d)", NewCount));
  // Growing fills the new places with null; shrinking drops items from the end.
  FItems.resize(static_cast<size_t>(NewCount), nullptr);
}

void* TList::Items(int Index) const
{
  Check(Index);
  return FItems[static_cast<size_t>(Index)];
}

void TList::SetItem(int Index, void* Item)
{
  Check(Index);
  FItems[static_cast<size_t>(Index)] = Item;
}

int TList::Add(void* Item)
{
  FItems.push_back(Item);
  return Count() - 1;
}

void TList::Insert(int Index, void* Item)
{
  // Index may equal Count(), which appends.
  if (Index < 0 || Index > Count()) throw EListError(FormatMsg("List index out of bounds (%d)", Index));
  FItems.insert(FItems.begin() + Index, Item);
}

void TList::Delete(int Index)
{
  Check(Index);
  FItems.erase(FItems.begin() + Index);
}

int TList::Remove(void* Item)
{
  // Only the first match goes; the result is the index it had, or -1.
  int i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

int TList::IndexOf(void* Item) const
{
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TList::Exchange(int Index1, int Index2)
{
  // Both indexes are checked before the swap, so a bad one leaves the list unchanged.
  Check(Index1);
  Check(Index2);
  std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
}

void TList::Move(int CurIndex, int NewIndex)
{
  if (CurIndex == NewIndex) return;
  Check(CurIndex);
  Check(NewIndex);
  void* item = FItems[static_cast<size_t>(CurIndex)];
  FItems.erase(FItems.begin() + CurIndex);
  // NewIndex is the place in the finished list: moving 0 to 2 in A B C D gives B C A D. With one
  // item taken out, the last index is still a valid place to insert.
  FItems.insert(FItems.begin() + NewIndex, item);
}

void* TList::Extract(void* Item)
{
  int i = IndexOf(Item);
  if (i < 0) return nullptr;
  Delete(i);
  return Item;
}

void TList::Pack()
{
  // The remaining items keep their order, but their indexes shift.
  std::erase(FItems, nullptr);
}

// ---- TStringList ------------------------------------------------------------------------------

void TStringList::Check(int Index) const
{
  if (Index < 0 || Index >= Count()) throw EListError(FormatMsg("List index out of bounds (%d)", Index));
}

// Gives the order and equality used by Find, IndexOf, IndexOfName and Sort. Without case
// sensitivity the strings are compared as C strings, so only up to a zero byte.
int TStringList::Compare(const std::string& a, const std::string& b) const
{
  return FCaseSensitive ? a.compare(b) : strcasecmp(a.c_str(), b.c_str());
}

const std::string& TStringList::Strings(int Index) const
{
  Check(Index);
  return FItems[static_cast<size_t>(Index)].S;
}

void TStringList::SetString(int Index, const std::string& S)
{
  // New text could belong at another place in the order.
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  Check(Index);
  FItems[static_cast<size_t>(Index)].S = S;
}

TObject* TStringList::Objects(int Index) const
{
  Check(Index);
  return FItems[static_cast<size_t>(Index)].Obj;
}

void TStringList::SetObject(int Index, TObject* Obj)
{
  Check(Index);
  FItems[static_cast<size_t>(Index)].Obj = Obj;
}

int TStringList::AddObject(const std::string& S, TObject* Obj)
{
  // An unsorted list takes duplicates whatever Duplicates says.
  if (!FSorted) {
    FItems.push_back({S, Obj});
    return Count() - 1;
  }
  int idx;
  if (Find(S, idx)) {
    // The caller gets the index of the item already there; Obj is not stored.
    if (Duplicates == dupIgnore) return idx;
    if (Duplicates == dupError) throw EListError("String list does not allow duplicates");
  }
  // Find sets idx even when it finds nothing, to the place that keeps the order.
  FItems.insert(FItems.begin() + idx, Item{S, Obj});
  return idx;
}

void TStringList::Insert(int Index, const std::string& S)
{
  InsertObject(Index, S, nullptr);
}

void TStringList::InsertObject(int Index, const std::string& S, TObject* Obj)
{
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  if (Index < 0 || Index > Count()) throw EListError(FormatMsg("List index out of bounds (%d)", Index));
  FItems.insert(FItems.begin() + Index, Item{S, Obj});
}

void TStringList::Delete(int Index)
{
  Check(Index);
  FItems.erase(FItems.begin() + Index);
}

void TStringList::Exchange(int Index1, int Index2)
{
  Check(Index1);
  Check(Index2);
  std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
}

int TStringList::IndexOf(const std::string& S) const
{
  if (FSorted) {
    int idx;
    return Find(S, idx) ? idx : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (Compare(FItems[static_cast<size_t>(i)].S, S) == 0) return i;
  return -1;
}

int TStringList::IndexOfName(const std::string& Name) const
{
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = FItems[static_cast<size_t>(i)].S;
    size_t eq = s.find('=');
    // Items without "=" have no name and never match.
    if (eq != std::string::npos && Compare(s.substr(0, eq), Name) == 0) return i;
  }
  return -1;
}

int TStringList::IndexOfObject(TObject* Obj) const
{
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].Obj == Obj) return i;
  return -1;
}

// Binary search for the first item not below S; the items must be sorted. Looking for "bb" in a,
// b, c returns false with Index 2, the place to insert it.
bool TStringList::Find(const std::string& S, int& Index) const
{
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = Compare(FItems[static_cast<size_t>(mid)].S, S);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates one match is enough: lo = mid passes hi and ends the loop.
        // With dupAccept the search goes on to the left, so in a, b, b, c it finds "b" at index 1.
        if (Duplicates != dupAccept) lo = mid;
      }
    }
  }
  Index = lo;
  return found;
}

std::string TStringList::Names(int Index) const
{
  const std::string& s = Strings(Index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int Index) const
{
  const std::string& s = Strings(Index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

std::string TStringList::Values(const std::string& Name) const
{
  int i = IndexOfName(Name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& Name, const std::string& Value)
{
  int i = IndexOfName(Name);
  // An empty value removes the item rather than storing "Name=".
  if (Value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i < 0)
    Add(Name + "=" + Value);
  else
    FItems[static_cast<size_t>(i)].S = Name + "=" + Value;
}

std::string TStringList::Text() const
{
  std::string r;
  for (const auto& it : FItems) {
    // The last item gets a line feed too, and SetText adds no empty item for it.
    r += it.S;
    r += '\n';
  }
  return r;
}

void TStringList::SetText(const std::string& Value)
{
  // Accepts "\n", "\r\n" and a lone "\r" as line ends: "a\r\nb\n\nc" gives a, b, an empty item and
  // c.
  Clear();
  size_t i = 0, n = Value.size();
  while (i < n) {
    size_t j = i;
    while (j < n && Value[j] != '\n' && Value[j] != '\r')
      ++j;
    Add(Value.substr(i, j - i));
    if (j < n && Value[j] == '\r') ++j;
    if (j < n && Value[j] == '\n') ++j;
    i = j;
  }
}

std::string TStringList::CommaText() const
{
  std::string r;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::string& s = FItems[i].S;
    if (i) r += ',';
    // Blanks and commas would split an item when read back, and an empty one needs quotes to be
    // seen. The items a b, x"y and an empty one give "a b","x""y","".
    bool quote = s.empty() || s.find_first_of(" ,\"\t") != std::string::npos;
    if (!quote) {
      r += s;
      continue;
    }
    r += '"';
    for (char c : s) {
      if (c == '"') r += '"';
      r += c;
    }
    r += '"';
  }
  return r;
}

void TStringList::SetCommaText(const std::string& Value)
{
  Clear();
  size_t i = 0, n = Value.size();
  while (i < n) {
    while (i < n && Value[i] == ' ')
      ++i;
    std::string item;
    if (i < n && Value[i] == '"') {
      ++i;
      while (i < n) {
        if (Value[i] == '"') {
          // A doubled quote stands for one quote in the text; a single one closes the item.
          if (i + 1 < n && Value[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += Value[i++];
      }
      // Text between the closing quote and the next comma is passed over.
      while (i < n && Value[i] != ',')
        ++i;
    } else {
      // A blank ends an unquoted item as a comma does, so a b,c gives three items.
      while (i < n && Value[i] != ',' && Value[i] != ' ')
        item += Value[i++];
      while (i < n && Value[i] == ' ')
        ++i;
    }
    Add(item);
    if (i < n && Value[i] == ',') ++i;
  }
}

void TStringList::SetSorted(bool Value)
{
  if (Value && !FSorted) {
    FSorted = true;
    Sort();
  }
  // Turning sorting off leaves the items in their present order.
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value)
{
  FCaseSensitive = Value;
  // The order depends on the case rule: B comes before a by bytes, but after it when case is
  // ignored.
  if (FSorted) Sort();
}

void TStringList::Sort()
{
  // Stable, so strings that compare equal keep their order. FSorted is not changed, so an unsorted
  // list can be sorted once.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const Item& a, const Item& b) { return Compare(a.S, b.S) < 0; });
}

void TStringList::LoadFromStream(TStream* Stream)
{
  int64_t n = Stream->Remaining();
  std::string s(static_cast<size_t>(n), '\0');
  if (n > 0) Stream->ReadBuffer(s.data(), n);
  // A UTF-8 byte-order mark is not part of the first line.
  if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
      static_cast<unsigned char>(s[2]) == 0xBF)
    s.erase(0, 3);
  SetText(s);
}

void TStringList::SaveToStream(TStream* Stream) const
{
  std::string s = Text();
  Stream->WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

void TStringList::LoadFromFile(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  LoadFromStream(&f);
}

void TStringList::SaveToFile(const std::string& FileName) const
{
  TReplacingFileStream f(FileName);
  SaveToStream(&f);
  // Comes last, so it is not reached if writing throws.
  f.Commit();
}

void TStringList::Assign(TPersistent* Source)
{
  if (auto* src = dynamic_cast<TStringList*>(Source)) {
    if (src == this) return;
    // The object pointers are copied, so both lists refer to the same objects. This list keeps its
    // own sorting and case rules, hence the new sort.
    FItems = src->FItems;
    if (FSorted) Sort();
    return;
  }
  TPersistent::Assign(Source);
}

// TList (a list of pointers) and TStringList (strings with an object each, optionally sorted),
// with the index checks and messages of the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

// Keeps two index-addressed containers over std::vector: one of bare pointers, one of strings that
// each carry an object pointer. Both hand out counts as int and hold their pointers without owning
// what they point to. In the string list, the sorted and case flags sit behind setters, while the
// duplicate rule is a plain field.
class TStream;

class TList : public TObject
{
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  void SetCount(int NewCount);
  void* Items(int Index) const;
  void SetItem(int Index, void* Item);
  int Add(void* Item);
  void Insert(int Index, void* Item);
  void Delete(int Index);
  int Remove(void* Item);
  int IndexOf(void* Item) const;
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  void* First() const { return Items(0); }
  // On an empty list this asks Items for index -1, so Items decides what happens.
  void* Last() const { return Items(Count() - 1); }
  void* Extract(void* Item);
  // Drops the pointers only; whatever they point to is not freed.
  void Clear() { FItems.clear(); }
  void Pack();
  // The address is the vector's own storage, so a call that grows the list can leave it dangling;
  // fetch it again afterwards.
  void** List() { return FItems.data(); }

private:
  void Check(int Index) const;
  std::vector<void*> FItems;
};

enum TDuplicates : uint8_t
{
  dupIgnore,
  dupAccept,
  dupError
};

class TStringList : public TPersistent
{
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int Index) const;
  void SetString(int Index, const std::string& S);
  TObject* Objects(int Index) const;
  void SetObject(int Index, TObject* Obj);

  int Add(const std::string& S) { return AddObject(S, nullptr); }
  int AddObject(const std::string& S, TObject* Obj);
  void Insert(int Index, const std::string& S);
  void InsertObject(int Index, const std::string& S, TObject* Obj);
  void Delete(int Index);
  // Frees the strings, but the attached objects live on and stay their owner's concern.
  void Clear() { FItems.clear(); }
  void Exchange(int Index1, int Index2);
  int IndexOf(const std::string& S) const;
  int IndexOfName(const std::string& Name) const;
  int IndexOfObject(TObject* Obj) const;
  // Binary search of a sorted list: true when found; Index is the place either way.
  bool Find(const std::string& S, int& Index) const;

  // "name=value" lines.
  std::string Names(int Index) const;
  std::string ValueFromIndex(int Index) const;
  std::string Values(const std::string& Name) const;
  void SetValue(const std::string& Name, const std::string& Value);

  // Lines joined by "\n" (read: split at CR LF, LF or CR).
  std::string Text() const;
  void SetText(const std::string& Value);
  std::string CommaText() const;
  void SetCommaText(const std::string& Value);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  // Assigning this runs no code, so entries already in the list are not checked again.
  TDuplicates Duplicates = dupIgnore;
  void Sort();

  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream) const;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

  void Assign(TPersistent* Source) override;

private:
  // String and object share one element, so moving or erasing an entry keeps the pair together.
  struct Item
  {
    std::string S;
    TObject* Obj;
  };
  int Compare(const std::string& a, const std::string& b) const;
  void Check(int Index) const;
  std::vector<Item> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
};

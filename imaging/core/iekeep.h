// Objects a handler may delete inside one of their own operations. Each such operation runs
// under a keep (Enter/Leave); the object's destroying operator delete, called meanwhile on the
// same thread, only marks it and lets it retire; the outermost operation destroys it when it
// returns. Deleted from another thread, or with nothing running, it is destroyed at once.
// T keeps a private `bool FGone` (set when it retires) and befriends TIEThreadKeep<T>.
#pragma once

#include <algorithm>
#include <iterator>
#include <new>
#include <vector>

template <class T> class TIEThreadKeeps
{
public:
  // Registers an operation of Obj on this thread: true for the outermost one, which must Leave.
  static bool Enter(T* Obj)
  {
    if (Find(Obj) != nullptr) return false;
    Running().push_back({Obj, false});
    return true;
  }
  // The outermost operation ends: Obj is destroyed if a handler deleted it meanwhile.
  static void Leave(T* Obj)
  {
    std::vector<TEntry>& running = Running();
    // Operations nest on a thread: this one's entry is the last with its object.
    auto it = std::find_if(running.rbegin(), running.rend(), [Obj](const TEntry& e) { return e.Obj == Obj; });
    const bool deleted = it->Deleted;
    running.erase(std::next(it).base());
    if (deleted) Destroy(Obj);
  }
  // From T's destroying operator delete: while an operation of Obj runs on this thread, Obj is
  // marked and Retire runs once; otherwise Obj is destroyed now.
  template <class F> static void Delete(T* Obj, F&& Retire)
  {
    if (TEntry* e = Find(Obj)) {
      if (!e->Deleted) {
        e->Deleted = true;
        Retire();
      }
      return;
    }
    Destroy(Obj);
  }

private:
  struct TEntry
  {
    T* Obj;
    bool Deleted;
  };
  static std::vector<TEntry>& Running()
  {
    thread_local std::vector<TEntry> running;
    return running;
  }
  static TEntry* Find(const T* Obj)
  {
    for (TEntry& e : Running())
      if (e.Obj == Obj) return &e;
    return nullptr;
  }
  static void Destroy(T* Obj)
  {
    // The block starts at the most-derived object: ask before the destructor runs.
    void* block = dynamic_cast<void*>(Obj);
    Obj->~T();
    ::operator delete(block);
  }
};

// Keeps Obj on this thread for the time of work that spans its events; Gone() tells that a
// handler deleted it meanwhile. Only the outermost keep of an object lets it go.
template <class T> class TIEThreadKeep
{
public:
  explicit TIEThreadKeep(T* Obj) : FObj(Obj), FOutermost(TIEThreadKeeps<T>::Enter(Obj)) {}
  ~TIEThreadKeep()
  {
    if (FOutermost) TIEThreadKeeps<T>::Leave(FObj);
  }
  TIEThreadKeep(const TIEThreadKeep&) = delete;
  TIEThreadKeep& operator=(const TIEThreadKeep&) = delete;
  bool Gone() const { return FObj->FGone; }

private:
  T* FObj;
  bool FOutermost;
};

// The container base of the shell library's toolkit: TStContainer holds nodes (TStNode, one
// data pointer each) of a node class it is given, and lets its owner decide how data is
// compared, disposed, loaded and stored: a plain function each, or an event, which takes
// precedence. Concrete containers add the storage and Clear, LoadFromStream, StoreToStream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <typeindex>

#include "platform/rtl/classes.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sync.h"

// A class reference: a class's identity, and whether it is another class or descends from it
// (asked of the language's own rules by throwing a pointer of the class and catching it as one
// of the other).
class TSsClassRef
{
public:
  template <class T> static TSsClassRef Of()
  {
    return TSsClassRef(
        typeid(T), [] { throw static_cast<T*>(nullptr); },
        [](void (*Throw)()) {
          try {
            Throw();
          } catch (T*) {
            return true;
          } catch (...) {
          }
          return false;
        });
  }
  std::type_index Type() const { return FType; }
  bool operator==(const TSsClassRef& Other) const { return FType == Other.FType; }
  // Whether this class is Ancestor or a public descendant of it.
  bool InheritsFrom(const TSsClassRef& Ancestor) const { return Ancestor.FCatches(FThrow); }

private:
  TSsClassRef(std::type_index Type, void (*Throw)(), bool (*Catches)(void (*)()))
      : FType(Type), FThrow(Throw), FCatches(Catches)
  {
  }
  std::type_index FType;
  void (*FThrow)();
  bool (*FCatches)(void (*)());
};

// Whether Class is Ancestor or descends from it.
bool IsOrInheritsFrom(const TSsClassRef& Class, const TSsClassRef& Ancestor);

class TStNode : public TPersistent
{
public:
  explicit TStNode(void* AData) : Data(AData) {}
  void* Data = nullptr;
};

// A node class: its reference and how a node of it is made.
struct TStNodeClass
{
  TSsClassRef Class;
  TStNode* (*Create)(void* Data);
  template <class N> static TStNodeClass Of()
  {
    return {TSsClassRef::Of<N>(), [](void* Data) -> TStNode* { return new N(Data); }};
  }
};

class TStContainer;

using TCompareFunc = int32_t (*)(const void* Data1, const void* Data2);
using TDisposeDataProc = void (*)(void* Data);
using TLoadDataFunc = void* (*)(TStream* Reader);
using TStoreDataProc = void (*)(TStream* Writer, void* Data);
using TStCompareEvent =
    std::function<void(TObject* Sender, const void* Data1, const void* Data2, int32_t& Compare)>;
using TStDisposeDataEvent = std::function<void(TObject* Sender, void* Data)>;
using TStLoadDataEvent = std::function<void(TObject* Sender, TStream* Reader, void*& Data)>;
using TStStoreDataEvent = std::function<void(TObject* Sender, TStream* Writer, void* Data)>;
// Called for each item until it answers false; OtherData is the caller's.
using TIteratePointerFunc = std::function<bool(TStContainer* Container, void* Data, void* OtherData)>;
using TIterateUntypedFunc = std::function<bool(TStContainer* Container, const void* Data, void* OtherData)>;

// The default compare function: raises ESsContainerError 51.
int32_t StCompareUnassigned(const void* Data1, const void* Data2);

class TStContainer : public TPersistent
{
public:
  explicit TStContainer(TStNodeClass NodeClass);
  // A concrete container's destructor calls its Clear, which frees its nodes with DestroyNode:
  // nodes are always freed, their data only while no node protection is on.
  ~TStContainer() override = default;
  TStContainer(const TStContainer&) = delete;
  TStContainer& operator=(const TStContainer&) = delete;

  virtual void Clear() = 0;
  virtual void LoadFromStream(TStream* S) = 0;
  virtual void StoreToStream(TStream* S) = 0;

  const TStNodeClass& NodeClass() const { return FNodeClass; }

  // The event, else the function: compare gives 0 when neither is set; load raises 60 and
  // store 59; dispose does nothing.
  int32_t DoCompare(const void* Data1, const void* Data2);
  void DoDisposeData(void* Data);
  void* DoLoadData(TStream* Reader);
  void DoStoreData(TStream* Writer, void* Data);
  // Disposes the node's data under the container's lock.
  void DisposeNodeData(TStNode* P);

  void EnterCS() { FLock.Enter(); }
  void LeaveCS() { FLock.Leave(); }
  // While above 0, nodes are freed without their data, which belongs elsewhere for the time.
  void IncNodeProtection() { ++FNodeProtection; }
  void DecNodeProtection();
  int32_t NodeProtection() const { return FNodeProtection; }

  // LoadFromStream over the file opened for reading. StoreToFile writes a new file beside
  // the old one and puts it in place only when StoreToStream has finished (TReplacingFileStream),
  // so a failure never leaves half a file and a reader never sees one.
  void LoadFromFile(const std::string& FileName);
  void StoreToFile(const std::string& FileName);

  // From a container that stores pointers (untyped values): clears this one, takes the
  // source's array sizes and lets the source hand each item to AssignProc with this container
  // as OtherData. False (and nothing changed) for any other source.
  bool AssignPointers(TPersistent* Source, TIteratePointerFunc AssignProc);
  bool AssignUntypedVars(TPersistent* Source, TIterateUntypedFunc AssignProc);
  // The base stores neither kind: it iterates nothing and has no array sizes.
  virtual void ForEachPointer(TIteratePointerFunc Action, void* OtherData);
  virtual void ForEachUntypedVar(TIterateUntypedFunc Action, void* OtherData);
  virtual void GetArraySizes(int32_t& RowCount, int32_t& ColCount, int32_t& ElSize);
  virtual void SetArraySizes(int32_t RowCount, int32_t ColCount, int32_t ElSize);
  virtual bool StoresPointers() const { return false; }
  virtual bool StoresUntypedVars() const { return false; }

  TCompareFunc Compare() const { return FCompare; }
  virtual void SetCompare(TCompareFunc Value) { FCompare = Value; }
  TDisposeDataProc DisposeData() const { return FDisposeData; }
  virtual void SetDisposeData(TDisposeDataProc Value) { FDisposeData = Value; }
  TLoadDataFunc LoadData() const { return FLoadData; }
  virtual void SetLoadData(TLoadDataFunc Value) { FLoadData = Value; }
  TStoreDataProc StoreData() const { return FStoreData; }
  virtual void SetStoreData(TStoreDataProc Value) { FStoreData = Value; }

  TStCompareEvent OnCompare;
  TStDisposeDataEvent OnDisposeData;
  TStLoadDataEvent OnLoadData;
  TStStoreDataEvent OnStoreData;

private:
  TCriticalSection FLock;
  TStNodeClass FNodeClass;
  int32_t FNodeProtection = 0;
  TCompareFunc FCompare = StCompareUnassigned;
  TDisposeDataProc FDisposeData = nullptr;
  TLoadDataFunc FLoadData = nullptr;
  TStoreDataProc FStoreData = nullptr;
};

// Frees Node: its data through Container (unless Container's nodes are protected or there is
// no container), then the node itself. A null node is nothing to free.
void DestroyNode(TStContainer* Container, TStNode* Node);

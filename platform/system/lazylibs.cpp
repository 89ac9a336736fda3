// The binder behind the stubs of libraries loaded on first use (cmake/lazystubs.cmake generates
// one stub per function; its first call lands here with the function's index and its table).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
// As the generated assembly lays it out.
struct TIELazyLibraries
{
  void** Table;
  const char* const* Names;
  const char* const* Sonames;
  const uint16_t* LibraryOf;
  void** Handles;
  uint32_t Count;
  uint32_t LibraryCount;
};
void* IELazyResolveIn(uint64_t Index, const TIELazyLibraries* Libraries);
}

namespace {

[[noreturn]] void Fail(const char* What, const char* Name, const char* Soname)
{
  // A library the package depends on is missing or older than the one built against: nothing
  // the program can do without it, and continuing would jump into nothing.
  const char* err = dlerror();
  std::fprintf(stderr, "tivorra: %s %s of %s: %s\n", What, Name, Soname, err ? err : "not found");
  std::abort();
}

} // namespace

void* IELazyResolveIn(uint64_t Index, const TIELazyLibraries* L)
{
  static std::mutex lock;
  if (Index >= L->Count) std::abort();
  std::lock_guard<std::mutex> guard(lock);
  const unsigned lib = L->LibraryOf[Index];
  if (lib >= L->LibraryCount) std::abort();
  if (!L->Handles[lib]) {
    L->Handles[lib] = dlopen(L->Sonames[lib], RTLD_NOW | RTLD_LOCAL);
    if (!L->Handles[lib]) Fail("cannot load", "the library", L->Sonames[lib]);
  }
  void* f = dlsym(L->Handles[lib], L->Names[Index]);
  if (!f) Fail("cannot find", L->Names[Index], L->Sonames[lib]);
  // Later calls jump straight to the function; a racing binder stores the same address.
  __atomic_store_n(&L->Table[Index], f, __ATOMIC_RELEASE);
  return f;
}

// The binder behind the stubs of libraries loaded on first use (cmake/lazylink.cmake generates
// one stub per exported function; its first call lands here with the function's index).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
extern void* ie_lazy_table[];
extern const char* const ie_lazy_names[];
extern const char* const ie_lazy_sonames[];
extern const uint16_t ie_lazy_library_of[];
extern const uint32_t ie_lazy_count;
extern const uint32_t ie_lazy_library_count;
void* IELazyResolve(uint64_t Index);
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

void* IELazyResolve(uint64_t Index)
{
  static std::mutex lock;
  static void* handles[64];
  if (Index >= ie_lazy_count) std::abort();
  std::lock_guard<std::mutex> guard(lock);
  const unsigned lib = ie_lazy_library_of[Index];
  if (lib >= ie_lazy_library_count || lib >= 64) std::abort();
  if (!handles[lib]) {
    handles[lib] = dlopen(ie_lazy_sonames[lib], RTLD_NOW | RTLD_LOCAL);
    if (!handles[lib]) Fail("cannot load", "the library", ie_lazy_sonames[lib]);
  }
  void* f = dlsym(handles[lib], ie_lazy_names[Index]);
  if (!f) Fail("cannot find", ie_lazy_names[Index], ie_lazy_sonames[lib]);
  // Later calls jump straight to the function; a racing binder stores the same address.
  __atomic_store_n(&ie_lazy_table[Index], f, __ATOMIC_RELEASE);
  return f;
}

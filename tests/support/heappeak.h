// The heap's growth during a test, at its highest, through the sanitizer runtime's allocator
// hooks (GCC ships no header for them). Without AddressSanitizer, Available is false and the
// growth reads 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define IE_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IE_HEAP_HOOKS 1
#endif
#endif

#ifdef IE_HEAP_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);

namespace heappeak {
inline std::atomic<int64_t> gLive{0}, gPeak{0};

inline void OnMalloc(const volatile void*, size_t Size)
{
  const int64_t now = gLive.fetch_add(int64_t(Size)) + int64_t(Size);
  int64_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}

inline void OnFree(const volatile void* P)
{
  gLive.fetch_sub(int64_t(__sanitizer_get_allocated_size(P)));
}
} // namespace heappeak

// The heap's growth above its level at construction, at its highest.
struct THeapPeak
{
  THeapPeak()
  {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(heappeak::OnMalloc, heappeak::OnFree) != 0;
    Available = installed;
    heappeak::gPeak = heappeak::gLive.load();
    FStart = heappeak::gLive.load();
  }
  int64_t Growth() const { return heappeak::gPeak.load() - FStart; }
  bool Available = false;

private:
  int64_t FStart = 0;
};
#else
struct THeapPeak
{
  int64_t Growth() const { return 0; }
  bool Available = false;
};
#endif

/* The counting allocator of the cost programs: every malloc-family call and every anonymous
 * mapping of the process (the library's large pixel blocks are mapped directly) goes through
 * these definitions, which keep the live bytes, their peak and the bytes allocated in all, and
 * refuse what would pass a limit (as the fuzzer's -malloc_limit_mb does, but for the sum).
 * Defined in the program itself, they replace glibc's for every library in the process. */
#define _GNU_SOURCE
#include <errno.h>
#include <malloc.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fuzz/cost_alloc.h"

extern void* __libc_malloc(size_t);
extern void __libc_free(void*);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static size_t gLive, gPeak, gTotal, gLimit = SIZE_MAX, gRefused;

static int Take(size_t n)
{
  size_t live = __atomic_add_fetch(&gLive, n, __ATOMIC_RELAXED);
  if (live > gLimit) {
    __atomic_sub_fetch(&gLive, n, __ATOMIC_RELAXED);
    __atomic_add_fetch(&gRefused, 1, __ATOMIC_RELAXED);
    return 0;
  }
  __atomic_add_fetch(&gTotal, n, __ATOMIC_RELAXED);
  size_t peak = __atomic_load_n(&gPeak, __ATOMIC_RELAXED);
  while (live > peak &&
         !__atomic_compare_exchange_n(&gPeak, &peak, live, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return 1;
}

static void Give(size_t n)
{
  __atomic_sub_fetch(&gLive, n, __ATOMIC_RELAXED);
}

static void Add(size_t n, size_t total)
{
  size_t live = __atomic_add_fetch(&gLive, n, __ATOMIC_RELAXED);
  __atomic_add_fetch(&gTotal, total, __ATOMIC_RELAXED);
  size_t peak = __atomic_load_n(&gPeak, __ATOMIC_RELAXED);
  while (live > peak &&
         !__atomic_compare_exchange_n(&gPeak, &peak, live, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

/* A request is checked against the limit before the block exists, then counted at the block's
 * usable size (what free will give back). */
static void* Counted(void* p, size_t asked)
{
  if (!p) return NULL;
  size_t got = malloc_usable_size(p);
  Give(asked);
  __atomic_sub_fetch(&gTotal, asked, __ATOMIC_RELAXED);
  Add(got, got);
  return p;
}

static void* Refused(void)
{
  errno = ENOMEM;
  return NULL;
}

void* malloc(size_t n)
{
  if (!Take(n)) return Refused();
  void* p = __libc_malloc(n);
  if (!p) Give(n);
  return Counted(p, n);
}

void free(void* p)
{
  if (!p) return;
  Give(malloc_usable_size(p));
  __libc_free(p);
}

void* calloc(size_t n, size_t size)
{
  size_t bytes;
  if (__builtin_mul_overflow(n, size, &bytes)) return Refused();
  if (!Take(bytes)) return Refused();
  void* p = __libc_calloc(n, size);
  if (!p) Give(bytes);
  return Counted(p, bytes);
}

void* realloc(void* old, size_t n)
{
  if (!old) return malloc(n);
  if (n == 0) {
    free(old);
    return NULL;
  }
  size_t before = malloc_usable_size(old);
  if (n > before && !Take(n - before)) return Refused();
  void* p = __libc_realloc(old, n);
  if (!p) {
    if (n > before) Give(n - before);
    return NULL;
  }
  /* Settle to the new block's usable size; only growth counts as allocated. */
  size_t grown = n > before ? n - before : 0, got = malloc_usable_size(p);
  Give(before + grown);
  __atomic_sub_fetch(&gTotal, grown, __ATOMIC_RELAXED);
  Add(got, got > before ? got - before : 0);
  return p;
}

void* reallocarray(void* old, size_t n, size_t size)
{
  size_t bytes;
  if (__builtin_mul_overflow(n, size, &bytes)) return Refused();
  return realloc(old, bytes);
}

static void* Aligned(size_t align, size_t n)
{
  if (!Take(n)) return Refused();
  void* p = __libc_memalign(align, n);
  if (!p) Give(n);
  return Counted(p, n);
}

void* memalign(size_t align, size_t n)
{
  return Aligned(align, n);
}

void* aligned_alloc(size_t align, size_t n)
{
  return Aligned(align, n);
}

int posix_memalign(void** out, size_t align, size_t n)
{
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = Aligned(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t n)
{
  return Aligned((size_t)sysconf(_SC_PAGESIZE), n);
}

void* pvalloc(size_t n)
{
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return Aligned(page, (n + page - 1) & ~(page - 1));
}

/* Anonymous mappings are kept as ranges, since the library maps a span and unmaps its ends. */
enum
{
  kRanges = 4096
};
static struct
{
  uintptr_t Start, End;
} gRanges[kRanges];
static int gRangeCount;
static int gRangeLock;

static void Lock(void)
{
  while (__atomic_exchange_n(&gRangeLock, 1, __ATOMIC_ACQUIRE)) {
  }
}

static void Unlock(void)
{
  __atomic_store_n(&gRangeLock, 0, __ATOMIC_RELEASE);
}

static void* Map(void* addr, size_t len, int prot, int flags, int fd, off_t off)
{
  int anon = (flags & MAP_ANONYMOUS) != 0;
  if (anon && !Take(len)) return Refused();
  long r = syscall(SYS_mmap, addr, len, prot, flags, fd, off);
  if (r == -1) {
    if (anon) Give(len);
    return MAP_FAILED;
  }
  if (anon) {
    Lock();
    if (gRangeCount < kRanges) {
      gRanges[gRangeCount].Start = (uintptr_t)r;
      gRanges[gRangeCount].End = (uintptr_t)r + len;
      gRangeCount++;
    } else {
      Give(len); /* untracked from here on: it cannot be given back */
    }
    Unlock();
  }
  return (void*)r;
}

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off)
{
  return Map(addr, len, prot, flags, fd, off);
}

void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off_t off)
{
  return Map(addr, len, prot, flags, fd, off);
}

int munmap(void* addr, size_t len)
{
  long r = syscall(SYS_munmap, addr, len);
  if (r != 0) return -1;
  uintptr_t a = (uintptr_t)addr, b = a + len;
  Lock();
  for (int i = 0; i < gRangeCount; i++) {
    uintptr_t s = gRanges[i].Start, e = gRanges[i].End;
    if (e <= a || s >= b) continue;
    uintptr_t cs = s > a ? s : a, ce = e < b ? e : b;
    Give(ce - cs);
    if (s < cs && ce < e && gRangeCount < kRanges) { /* a hole in the middle splits the range */
      gRanges[gRangeCount].Start = ce;
      gRanges[gRangeCount].End = e;
      gRangeCount++;
      gRanges[i].End = cs;
    } else if (s < cs) {
      gRanges[i].End = cs;
    } else if (ce < e) {
      gRanges[i].Start = ce;
    } else {
      gRanges[i] = gRanges[--gRangeCount];
      i--;
    }
  }
  Unlock();
  return 0;
}

void CostReset(size_t limit)
{
  size_t live = __atomic_load_n(&gLive, __ATOMIC_RELAXED);
  __atomic_store_n(&gPeak, live, __ATOMIC_RELAXED);
  __atomic_store_n(&gTotal, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&gRefused, 0, __ATOMIC_RELAXED);
  gLimit = limit > SIZE_MAX - live ? SIZE_MAX : live + limit;
}

TCostCounts CostCounts(void)
{
  TCostCounts c;
  c.Live = __atomic_load_n(&gLive, __ATOMIC_RELAXED);
  c.Peak = __atomic_load_n(&gPeak, __ATOMIC_RELAXED);
  c.Total = __atomic_load_n(&gTotal, __ATOMIC_RELAXED);
  c.Refused = __atomic_load_n(&gRefused, __ATOMIC_RELAXED);
  return c;
}

#include "imaging/core/ieblockcache.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int kMaxBlocks = 4;
constexpr size_t kMinBlockBytes = size_t(1) << 20;
constexpr size_t kPage = 4096;

// A size class: steps of an eighth of the highest power of two below the size, so a block
// serves every request of its class while wasting at most an eighth (pages never touched).
size_t ClassOf(size_t bytes)
{
  if (bytes < kMinBlockBytes) return (bytes + kPage - 1) & ~(kPage - 1);
  size_t step = std::bit_floor(bytes) / 8;
  return (bytes + step - 1) / step * step;
}

// A sixteenth of the physical memory, for every kept block together.
size_t ShareOfMemory()
{
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return size_t(64) << 20;
  return static_cast<size_t>(pages) / 16 * static_cast<size_t>(page);
}

void Release(void* block, size_t capacity, TIEMemoryAllocator kind)
{
  ASAN_UNPOISON_MEMORY_REGION(block, capacity);
  if (kind == iemaSystem)
    IESystemFree(block);
  else
    std::free(block);
}

// Large blocks ask for transparent huge pages: writing a fresh block then faults once per
// 2 MiB instead of once per 4 KiB, which on a virtual machine is most of the cost of a first
// conversion or copy. Only whole 2 MiB pieces inside the bytes asked for are advised: a huge
// page across their end would be resident whole although the pixels stop in it (up to 2 MiB
// more for nothing; the block's capacity rounds up to its size class beyond them). The advice is
// a hint the kernel may ignore.
constexpr size_t kHugePage = size_t(2) << 20;
void AdviseHugePages(void* block, size_t bytes)
{
  if (!block || bytes < 2 * kHugePage) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1), to = (start + bytes) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void* Fresh(size_t bytes, size_t capacity, TIEMemoryAllocator kind)
{
  void* block = kind == iemaSystem ? IESystemAlloc(capacity) : std::malloc(capacity);
  AdviseHugePages(block, bytes);
  return block;
}

struct TKept
{
  void* Block;
  size_t Capacity;
  TIEMemoryAllocator Kind;
};

// Trivially destructible, so it outlives every static bitmap; TDrain empties it at exit and
// closes it, after which freed blocks go straight back to their allocator.
struct TStore
{
  std::mutex Lock;
  TKept Kept[kMaxBlocks] = {};
  int Count = 0; // Kept[0] is the oldest
  size_t Bytes = 0;
  size_t MaxBytes = 0;
  size_t InUse = 0; // capacity of the large blocks handed out and not given back
  bool Closed = false;

  // Takes out the blocks up to the returned count into Out (the caller releases them).
  int TakeAll(TKept* Out)
  {
    int n = Count;
    std::copy(Kept, Kept + n, Out);
    Count = 0;
    Bytes = 0;
    return n;
  }
};
constinit TStore gStore;

struct TDrain
{
  ~TDrain()
  {
    TKept out[kMaxBlocks];
    int n;
    {
      std::lock_guard<std::mutex> g(gStore.Lock);
      gStore.Closed = true;
      n = gStore.TakeAll(out);
    }
    for (int i = 0; i < n; ++i)
      Release(out[i].Block, out[i].Capacity, out[i].Kind);
  }
} gDrain;

size_t MaxBytes()
{
  // Under the lock.
  if (gStore.MaxBytes == 0) gStore.MaxBytes = ShareOfMemory();
  return gStore.MaxBytes;
}

} // namespace

void* IEPixelBlockAlloc(size_t Bytes, TIEMemoryAllocator Kind, size_t& Capacity)
{
  Capacity = ClassOf(Bytes);
  if (Capacity >= kMinBlockBytes) {
    std::lock_guard<std::mutex> g(gStore.Lock);
    for (int i = gStore.Count - 1; i >= 0; --i) {
      TKept k = gStore.Kept[i];
      if (k.Capacity == Capacity && k.Kind == Kind) {
        std::copy(gStore.Kept + i + 1, gStore.Kept + gStore.Count, gStore.Kept + i);
        --gStore.Count;
        gStore.Bytes -= k.Capacity;
        gStore.InUse += k.Capacity;
        ASAN_UNPOISON_MEMORY_REGION(k.Block, k.Capacity);
        return k.Block;
      }
    }
  }
  void* block = Fresh(Bytes, Capacity, Kind);
  if (!block && IEPixelBlockCacheState().Blocks > 0) {
    // Kept blocks of other classes may be what stands in the way.
    IEPixelBlockCacheClear();
    block = Fresh(Bytes, Capacity, Kind);
  }
  if (block && Capacity >= kMinBlockBytes) {
    std::lock_guard<std::mutex> g(gStore.Lock);
    gStore.InUse += Capacity;
  }
  return block;
}

namespace {

// IEPixelBlockFree, and IEPixelBlockFreeOutgrown when Outgrown.
void GiveBack(void* Block, size_t Capacity, TIEMemoryAllocator Kind, bool Outgrown)
{
  if (!Block) return;
  TKept out[kMaxBlocks];
  int n = 0;
  bool kept = false;
  if (Capacity >= kMinBlockBytes) {
    std::lock_guard<std::mutex> g(gStore.Lock);
    gStore.InUse -= std::min(gStore.InUse, Capacity);
    size_t maxBytes = MaxBytes();
    if (!gStore.Closed && Capacity <= maxBytes && (!Outgrown || gStore.InUse >= Capacity)) {
      // The oldest blocks make room.
      while (gStore.Count > 0 && (gStore.Count == kMaxBlocks || gStore.Bytes + Capacity > maxBytes)) {
        out[n++] = gStore.Kept[0];
        gStore.Bytes -= gStore.Kept[0].Capacity;
        std::copy(gStore.Kept + 1, gStore.Kept + gStore.Count, gStore.Kept);
        --gStore.Count;
      }
      // A kept block is out of bounds until handed out again.
      ASAN_POISON_MEMORY_REGION(Block, Capacity);
      gStore.Kept[gStore.Count++] = TKept{Block, Capacity, Kind};
      gStore.Bytes += Capacity;
      kept = true;
    }
  }
  for (int i = 0; i < n; ++i)
    Release(out[i].Block, out[i].Capacity, out[i].Kind);
  if (!kept) Release(Block, Capacity, Kind);
}

} // namespace

void IEPixelBlockFree(void* Block, size_t Capacity, TIEMemoryAllocator Kind)
{
  GiveBack(Block, Capacity, Kind, false);
}

void IEPixelBlockFreeOutgrown(void* Block, size_t Capacity, TIEMemoryAllocator Kind)
{
  GiveBack(Block, Capacity, Kind, true);
}

TIEPixelBlockCacheState IEPixelBlockCacheState()
{
  std::lock_guard<std::mutex> g(gStore.Lock);
  TIEPixelBlockCacheState s;
  s.Blocks = gStore.Count;
  s.Bytes = gStore.Bytes;
  s.MaxBlocks = kMaxBlocks;
  s.MaxBytes = MaxBytes();
  s.MinBlockBytes = kMinBlockBytes;
  return s;
}

void IEPixelBlockCacheClear()
{
  TKept out[kMaxBlocks];
  int n;
  {
    std::lock_guard<std::mutex> g(gStore.Lock);
    n = gStore.TakeAll(out);
  }
  for (int i = 0; i < n; ++i)
    Release(out[i].Block, out[i].Capacity, out[i].Kind);
}

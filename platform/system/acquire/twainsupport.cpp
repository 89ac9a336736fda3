// Movable memory blocks, the message poster and the loading of the source manager.
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>

#include "platform/system/acquire/sanedsm.h"
#include "platform/system/acquire/twain.h"

namespace {

// A block starts with this header; the handle is the header's address.
struct TGlobalBlock
{
  // Block() accepts a handle only while this holds kBlockMagic; IEGlobalFree clears it before the
  // memory goes back.
  uint64_t Magic;
  size_t Size;
  // Raised by IEGlobalLock and lowered by IEGlobalUnlock, never below zero. It is a count only:
  // IEGlobalFree does not look at it.
  int32_t Locks;
};
constexpr uint64_t kBlockMagic = 0x5457474C4F42414CULL;
// The header size rounded up to a multiple of 16, so the data keeps a 16-byte aligned start. With
// 8-byte size_t the struct takes 24 bytes and (24 + 15) / 16 * 16 gives 32.
constexpr size_t kHeader = (sizeof(TGlobalBlock) + 15) / 16 * 16;

TGlobalBlock* Block(TW_HANDLE Handle)
{
  auto* b = static_cast<TGlobalBlock*>(Handle);
  return b != nullptr && b->Magic == kBlockMagic ? b : nullptr;
}

std::atomic<TIETWPostMessage> gPost{nullptr};

// Guards the three variables below.
std::mutex gDSMLock;
bool gReplaced = false;
DSMENTRYPROC gReplacement = nullptr;
int gLoads = 0;
// The module handle given out for our own manager and for a test's.
char gOwnModule, gTestModule;

} // namespace

TW_HANDLE IEGlobalAlloc(size_t Size)
{
  // The cap also keeps kHeader + Size from wrapping round to a small allocation.
  if (Size > (size_t(1) << 40)) return nullptr;
  void* p = std::calloc(1, kHeader + Size);
  if (p == nullptr) return nullptr;
  auto* b = static_cast<TGlobalBlock*>(p);
  b->Magic = kBlockMagic;
  b->Size = Size;
  return b;
}

void* IEGlobalLock(TW_HANDLE Handle)
{
  TGlobalBlock* b = Block(Handle);
  if (b == nullptr) return nullptr;
  ++b->Locks;
  // The data starts kHeader bytes after the handle, so the two addresses are not interchangeable.
  // The block never moves, and repeated locks give the same pointer.
  return reinterpret_cast<uint8_t*>(b) + kHeader;
}

void IEGlobalUnlock(TW_HANDLE Handle)
{
  if (TGlobalBlock* b = Block(Handle); b != nullptr && b->Locks > 0) --b->Locks;
}

size_t IEGlobalSize(TW_HANDLE Handle)
{
  TGlobalBlock* b = Block(Handle);
  return b != nullptr ? b->Size : 0;
}

void IEGlobalFree(TW_HANDLE Handle)
{
  if (TGlobalBlock* b = Block(Handle)) {
    b->Magic = 0;
    std::free(b);
  }
}

void IETWSetPostMessage(TIETWPostMessage Post)
{
  gPost.store(Post);
}

namespace {

// One per thread, so a transfer reports only to the indicator set on the thread that runs it.
thread_local TIETWTransferIndicator tIndicator;

} // namespace

void IETWSetTransferIndicator(TIETWTransferIndicator Indicator)
{
  tIndicator = std::move(Indicator);
}

bool IETWIndicateTransfer(int32_t Percent)
{
  if (!tIndicator) return true;
  // A copy: the indicator may replace itself.
  const TIETWTransferIndicator keep = tIndicator;
  return keep(Percent);
}

namespace {

struct TQueueWindow
{
  std::deque<TIETWMessage> Messages;
};
// Guards gQueues and gNextQueue.
std::mutex gQueueLock;
std::condition_variable gQueueSignal;
std::map<uintptr_t, TQueueWindow> gQueues;
uintptr_t gNextQueue = 1;
constexpr uintptr_t kQueueBit = uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1);

} // namespace

uintptr_t IETWCreateQueueWindow()
{
  std::lock_guard lock(gQueueLock);
  const uintptr_t w = kQueueBit | gNextQueue++;
  // The lookup itself inserts the empty queue; a window exists exactly as long as its key is in
  // the map.
  gQueues[w];
  return w;
}

void IETWDestroyQueueWindow(uintptr_t Window)
{
  std::lock_guard lock(gQueueLock);
  gQueues.erase(Window);
}

bool IETWIsQueueWindow(uintptr_t Window)
{
  std::lock_guard lock(gQueueLock);
  return gQueues.count(Window) != 0;
}

bool IETWQueueWait(uintptr_t Window, TIETWMessage& Message, int TimeoutMs)
{
  std::unique_lock lock(gQueueLock);
  // A window that is gone also ends the wait, since no message can arrive for it.
  auto ready = [&] {
    auto it = gQueues.find(Window);
    return it == gQueues.end() || !it->second.Messages.empty();
  };
  gQueueSignal.wait_for(lock, std::chrono::milliseconds(TimeoutMs), ready);
  // Looked up afresh: the lock is released during the wait, so the window may have been destroyed,
  // or the time may have run out with nothing queued.
  auto it = gQueues.find(Window);
  if (it == gQueues.end() || it->second.Messages.empty()) return false;
  Message = it->second.Messages.front();
  it->second.Messages.pop_front();
  return true;
}

bool IETWOnGuiThread()
{
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void IETWProcessGuiEvents()
{
  if (IETWOnGuiThread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool IETWPost(uintptr_t Window, uint32_t Message, intptr_t WParam, intptr_t LParam)
{
  if (Window & kQueueBit) {
    std::lock_guard lock(gQueueLock);
    auto it = gQueues.find(Window);
    if (it == gQueues.end()) return false;
    it->second.Messages.push_back(TIETWMessage{Window, Message, WParam, LParam});
    // All queues share one condition variable, so every waiter is woken and checks its own window;
    // waking just one could pick a thread waiting on another queue.
    gQueueSignal.notify_all();
    return true;
  }
  TIETWPostMessage post = gPost.load();
  return post != nullptr && post(Window, Message, WParam, LParam);
}

TIEDSMLibrary IEDSMLoad()
{
  std::lock_guard lock(gDSMLock);
  TIEDSMLibrary lib;
  if (gReplaced) {
    if (gReplacement == nullptr) return lib;
    lib.Module = &gTestModule;
    lib.Entry = gReplacement;
  } else {
    lib.Entry = IESaneDSMAttach();
    if (lib.Entry == nullptr) return lib;
    lib.Module = &gOwnModule;
  }
  ++gLoads;
  return lib;
}

void IEDSMFree(void* Module)
{
  std::lock_guard lock(gDSMLock);
  // The module's address decides what is released, not gReplaced, so a library loaded before a
  // call of IEDSMReplace is still matched correctly. Other pointers, nullptr included, leave the
  // count alone.
  if (Module == &gOwnModule)
    IESaneDSMDetach();
  else if (Module != &gTestModule)
    return;
  --gLoads;
}

void IEDSMReplace(bool Replace, DSMENTRYPROC Entry)
{
  std::lock_guard lock(gDSMLock);
  gReplaced = Replace;
  gReplacement = Entry;
}

int IEDSMLoadCount()
{
  std::lock_guard lock(gDSMLock);
  return gLoads;
}

// Critical sections: a recursive lock, as the library's process-wide lock and the I/O
// component's thread list expect (the same thread may enter again).
#pragma once

#include <mutex>

class TCriticalSection
{
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // std::lock_guard<TCriticalSection> works through these.
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  std::recursive_mutex FMutex;
};

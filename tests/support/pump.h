// Handling the program's messages for a while, or until a condition holds, in tests that wait
// for timers: a condition with a bound in seconds holds on a loaded machine, where a fixed time
// does not.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/ui/application.h"

// Handles messages until Done holds, for at most Ms milliseconds; whether it held.
inline bool PumpUntil(const std::function<bool()>& Done, int Ms)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Handles messages for Ms milliseconds.
inline void Pump(int Ms)
{
  PumpUntil([] { return false; }, Ms);
}

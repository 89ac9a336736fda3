// The private X server every test of this program shares (started before Qt reads DISPLAY),
// and a message pump that gives the server and the window manager time to answer.
#pragma once

#include <chrono>
#include <thread>

#include "platform/ui/application.h"
#include "tests/support/xvfb.h"

extern TXvfb* gClockXvfb;

inline void Settle(int Rounds = 10)
{
  for (int i = 0; i < Rounds; ++i) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

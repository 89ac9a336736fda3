// Keeping a test program answering its X server while it waits: for events after xdotool has
// ended (on a busy machine they may still be on their way) and for shell commands to finish.
#pragma once

#include <poll.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/support/dbus.h"

inline void Settle(int Rounds = 8)
{
  for (int i = 0; i < Rounds; ++i) {
    Application->ProcessMessages();
    poll(nullptr, 0, 20);
  }
}

// Waits, pumping events, until Cond holds: for at most fifteen seconds, which a loaded
// machine may need for what takes milliseconds at rest.
inline bool Until(const std::function<bool()>& Cond)
{
  return TestWaitUntil(Cond, [] { Settle(1); }, 15000);
}

// Runs Command through sh to its end while this program keeps answering the X server.
inline int Shell(const std::string& Command)
{
  pid_t p = TestSpawn({"sh", "-c", Command});
  int status = -1;
  if (!TestWaitUntil([&] { return waitpid(p, &status, WNOHANG) == p; }, [] { Settle(1); }, 20000)) {
    TestKill(p);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The window manager maps and places a window in its own time: waits until it manages the
// window WindowId and Probe's place on the screen holds still, or the pointer would land where
// it was. False when the window is never managed.
inline bool WaitManagedAndStill(unsigned long long WindowId, TControl* Probe)
{
  const std::string id = std::to_string(WindowId);
  if (!Until([&] {
        return Shell("xprop -root _NET_CLIENT_LIST | tr ',' '\\n' | grep -qi \"$(printf '0x%x' " + id + ")\"") == 0;
      }))
    return false;
  TPoint last = Probe->ClientToScreen(Point(0, 0));
  int still = 0;
  Until([&] {
    const TPoint now = Probe->ClientToScreen(Point(0, 0));
    still = now == last ? still + 1 : 0;
    last = now;
    return still >= 10;
  });
  return true;
}

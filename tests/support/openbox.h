// A window manager on the test's private X server: openbox, as the tests that need windows
// placed, framed and activated as on a desktop start it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>

#include "tests/support/dbus.h"
#include "tests/support/programs.h"

// The first of Programs that is not installed, or nullptr when all are.
inline const char* TestMissingProgram(std::initializer_list<const char*> Programs)
{
  for (const char* p : Programs)
    if (!TestProgramOnPath(p)) return p;
  return nullptr;
}

// Starts openbox with Settings inside its configuration (written to Dir/rc.xml; empty: its own
// defaults), its output dropped, and waits, running Pump, until it manages the screen: thirty
// seconds at the most, which a loaded machine may need. Its pid (it dies with the test
// program), or -1 when it did not come up.
inline pid_t TestStartOpenbox(const std::string& Dir, const std::string& Settings = {},
                              const std::function<void()>& Pump = {})
{
  const std::string rc = Dir + "/rc.xml";
  std::ofstream(rc) << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                    << Settings << "</openbox_config>\n";
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t wm = TestSpawn({"openbox", "--sm-disable", "--config-file", rc}, {}, null);
  if (null >= 0) close(null);
  // Up once the root names a check window that exists: one left by a window manager that has
  // just gone may still be named there.
  const std::string up =
      "w=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p'); "
      "[ -n \"$w\" ] && xprop -id \"$w\" _NET_SUPPORTING_WM_CHECK 2>/dev/null";
  if (wm > 0 && !TestWaitUntil([&] { return TestCommandOutput(up).find("window id") != std::string::npos; },
                               Pump, 30000))
    TestKill(wm);
  return wm;
}

// One openbox for the whole test program, started on the first call: restarting it between
// tests leaves the previous one's mark on the root window while the next comes up. False when
// it does not come up.
inline bool TestOpenboxOnce(const std::string& Dir, const std::function<void()>& Pump = {})
{
  static pid_t wm = -1;
  if (wm < 0) wm = TestStartOpenbox(Dir, {}, Pump);
  return wm > 0;
}

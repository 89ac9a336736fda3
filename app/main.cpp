// The clock's program entry: the application object, the main window, the message loop. An
// exception that escapes a handler is shown in a message box.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/displays.h"
#include "app/tivorra1.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/displayprobe.h"
#include "platform/ui/singleinstance.h"

namespace {
bool Set(const char* Value)
{
  return Value && *Value;
}

// Whether a Wayland compositor listens at WAYLAND_DISPLAY (a socket name under XDG_RUNTIME_DIR,
// or an absolute path).
bool WaylandReachable()
{
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!Set(name)) return false;
  std::string path = name[0] == '/' ? std::string(name)
                     : Set(runtime) ? std::string(runtime) + "/" + name
                                    : "";
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return reached;
}

const char* Env(const char* Name)
{
  const char* value = std::getenv(Name);
  return value ? value : "";
}
} // namespace

int main()
{
  // Without a display the window would be drawn nowhere and the clock would run unseen.
  if (!Set(std::getenv("DISPLAY")) && !Set(std::getenv("WAYLAND_DISPLAY")) &&
      !Set(std::getenv("QT_QPA_PLATFORM"))) {
    std::fputs(
        "tivorra: no graphical display to show the clock on (DISPLAY and WAYLAND_DISPLAY are not set)\n",
        stderr);
    return 1;
  }
  const TDisplayEnvironment displays{Env("QT_QPA_PLATFORM"), Env("DISPLAY"), Env("WAYLAND_DISPLAY")};
  const std::string why = UnreachableDisplays(displays, [](TDisplayKind Kind) {
    return Kind == TDisplayKind::X11 ? XReachable() : WaylandReachable();
  });
  if (!why.empty()) {
    std::fprintf(stderr, "tivorra: %s\n", why.c_str());
    return 1;
  }
  Application->Initialize();
  Application->OnException = [](TObject*, const std::exception& E) { ShowMessage(E.what()); };
  // One clock per settings file: a second would open over the first, and whichever ended last
  // would write its settings over the other's. A later start brings the running clock forward.
  std::unique_ptr<TForm1> form;
  const TInstanceClaim claim = ClaimSingleInstance("tivorra", ClockSettingsPath(ClockProgramPath()), [&form] {
    if (form) form->AnotherStart();
  });
  if (claim == TInstanceClaim::Rang) {
    std::fputs("tivorra: the clock is already running; its window is brought forward\n", stderr);
    return 0;
  }
  form = std::make_unique<TForm1>(nullptr);
  form->Show();
  Application->Run();
  return 0;
}

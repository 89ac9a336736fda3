// The clock's program entry: the application object, the main window, the message loop. An
// exception that escapes a handler is shown in a message box.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/tivorra1.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/singleinstance.h"

namespace {
// Whether the toolkit will draw on an X server: asked for, or its choice when nothing is asked
// and no Wayland session is there to take instead.
bool UsesX11()
{
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform)
    return std::strncmp(platform, "xcb", 3) == 0;
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(wayland && *wayland && session && std::strcmp(session, "wayland") == 0);
}
}  // namespace

int main()
{
  const char* display = std::getenv("DISPLAY");
  // Without a display the window would be drawn nowhere and the clock would run unseen.
  if (!display && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fputs("tivorra: no graphical display to show the clock on (DISPLAY and WAYLAND_DISPLAY are not set)\n",
               stderr);
    return 1;
  }
  // The toolkit ends the program with an abort and advice to reinstall it when the X server
  // cannot be reached: asked first, the user hears what is wrong.
  if (display && *display && UsesX11()) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool reached = c && !xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (!reached) {
      std::fprintf(stderr, "tivorra: the display \"%s\" cannot be reached (is the X server running, and may this user "
                           "use it?)\n", display);
      return 1;
    }
  }
  Application->Initialize();
  Application->OnException = [](TObject*, const std::exception& E) { ShowMessage(E.what()); };
  // One clock per settings file: a second would open over the first, and whichever ended last
  // would write its settings over the other's. A later start brings the running clock forward.
  std::unique_ptr<TForm1> form;
  const TInstanceClaim claim = ClaimSingleInstance("tivorra", ClockSettingsPath(ClockProgramPath()), [&form] {
    if (form)
      form->AnotherStart();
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

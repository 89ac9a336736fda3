// The clock's program entry: the application object, the main window, the message loop. An
// exception that escapes a handler is shown in a message box.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/tivorra1.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"

int main()
{
  // Without a display the window would be drawn nowhere and the clock would run unseen.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fputs("tivorra: no graphical display to show the clock on (DISPLAY and WAYLAND_DISPLAY are not set)\n",
               stderr);
    return 1;
  }
  Application->Initialize();
  Application->OnException = [](TObject*, const std::exception& E) { ShowMessage(E.what()); };
  auto form = std::make_unique<TForm1>(nullptr);
  form->Show();
  Application->Run();
  return 0;
}

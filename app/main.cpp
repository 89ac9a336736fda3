// The clock's program entry: the application object, the main window, the message loop. An
// exception that escapes a handler is shown in a message box.
#include <exception>
#include <memory>

#include "app/tivorra1.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"

int main()
{
  Application->Initialize();
  Application->OnException = [](TObject*, const std::exception& E) { ShowMessage(E.what()); };
  auto form = std::make_unique<TForm1>(nullptr);
  form->Show();
  Application->Run();
  return 0;
}

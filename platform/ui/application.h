// The application object: creates the Qt application once (widgets need one), runs the message
// loop, shows exceptions that escape an event handler, and ends the program in order when the
// session ends or a termination signal arrives, so the main form's OnDestroy still runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

class Exception;

// Creates the process's QApplication once; idempotent. Controls and timers call it.
void EnsureApplication();
// True when the process already has a GUI application (one that can open windows); creates none.
bool IsGuiApplicationRunning();
// Runs Fn on the interface thread at its event loop's next turn; callable from any thread.
// Without an application object nothing runs.
void QueueOnInterfaceThread(std::function<void()> Fn);
// The toolkit's own texts (message box buttons, the colour, file and font dialogs) in the
// language of a locale name such as "de_DE"; empty, or one Qt has no translation for: English.
// True when a translation was found. TApplication::Initialize gives it the user's locale.
bool SetToolkitLanguage(const std::string& Locale);

class TApplication : public TComponent
{
public:
  TApplication() : TComponent(nullptr) {}
  // Creates the Qt application and starts watching for the end of the program from outside:
  // SIGTERM, SIGINT and SIGHUP (unless inherited as ignored) call Terminate from the message
  // loop, the session manager's request to save (commitDataRequest) runs EndSession, and so
  // does a quit of the loop that did not come through Terminate (aboutToQuit). The toolkit's own
  // texts follow the user's locale.
  void Initialize();
  // Runs the message loop until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // Handles the messages that are waiting, then returns.
  void ProcessMessages();
  // Called for an exception that escaped an event handler; without OnException, the message
  // is written to standard error.
  void HandleException(const std::exception& E);
  // HandleException once the current event is done (the message is kept; the exception's own
  // type is not): a message box opened from inside a timer's handler would hold that timer,
  // and with it the clock, until the box is answered.
  void QueueException(const std::exception& E);
  std::function<void(TObject* Sender, const std::exception& E)> OnException;
  // The session is ending: closes the main form (OnClose), terminates, and runs the main form's
  // OnDestroy at once, so what it saves is on disk before the session manager goes on. Runs
  // once per Initialize or Run; OnDestroy runs once whatever follows.
  void EndSession();
  std::string Title;
  // The program's icon from picture files (PNG), one per size: every window shows it, and so does
  // a notification-area icon without a picture of its own. Files that cannot be read are
  // skipped; an empty list (or none readable) leaves the system's default icon.
  void SetIconFiles(const std::vector<std::string>& Files);
  // The sizes of the program's icon, smallest first; empty while it has none.
  std::vector<int> IconSizes() const;

private:
  void TerminationSignal();
  // Ends the program for a termination signal: terminates, runs the main form's OnDestroy, then
  // gives the signals back to the system.
  void EndBySignal();
  bool FTerminated = false;
  bool FSessionEnded = false;
  // A termination signal taken outside Run (in ProcessMessages) must still end the next Run.
  bool FSignalled = false;
  bool FRunning = false;
};

extern TApplication* Application;

// The application object: creates the Qt application once (widgets need one), runs the message
// loop and shows exceptions that escape an event handler.
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/classes.h"

class Exception;

// Creates the process's QApplication once; idempotent. Controls and timers call it.
void EnsureApplication();
// True when the process already has a GUI application (one that can open windows); creates none.
bool IsGuiApplicationRunning();

class TApplication : public TComponent
{
public:
  TApplication() : TComponent(nullptr) {}
  void Initialize() { EnsureApplication(); }
  // Runs the message loop until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // Handles the messages that are waiting, then returns.
  void ProcessMessages();
  // Called for an exception that escaped an event handler; without OnException, the message
  // is written to standard error.
  void HandleException(const std::exception& E);
  std::function<void(TObject* Sender, const std::exception& E)> OnException;
  std::string Title;

private:
  bool FTerminated = false;
};

extern TApplication* Application;

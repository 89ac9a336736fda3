#include "platform/ui/application.h"

#include <QApplication>
#include <cstdio>

#include "platform/rtl/exceptions.h"

namespace {
TApplication gApplication;
}
TApplication* Application = &gApplication;

void EnsureApplication()
{
  if (QCoreApplication::instance())
    return;
  static int argc = 1;
  static char name[] = "tivorra";
  static char* argv[] = {name, nullptr};
  // Lives for the rest of the process: Qt objects of static lifetime may outlive main.
  new QApplication(argc, argv);
}

void TApplication::Run()
{
  EnsureApplication();
  FTerminated = false;
  while (!FTerminated) {
    try {
      QApplication::exec();
      break;
    } catch (const std::exception& e) {
      HandleException(e);
    }
  }
}

void TApplication::Terminate()
{
  FTerminated = true;
  if (QCoreApplication::instance())
    QCoreApplication::quit();
}

void TApplication::ProcessMessages()
{
  EnsureApplication();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::HandleException(const std::exception& E)
{
  if (OnException)
    OnException(this, E);
  else
    std::fprintf(stderr, "%s\n", E.what());
}

#include "platform/ui/application.h"

#include <QApplication>
#include <cstdio>

#include "platform/graphics/canvas.h"
#include "platform/rtl/exceptions.h"

namespace {
TApplication gApplication;
}
TApplication* Application = &gApplication;

void EnsureApplication()
{
  EnsureGuiApplication();
}

bool IsGuiApplicationRunning()
{
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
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

#include "platform/ui/application.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QPixmap>
#include <QSocketNotifier>
#include <QThread>
#include <QTranslator>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "platform/graphics/canvas.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/forms.h"
#include "platform/ui/toolkitwords.h"

namespace {
TApplication gApplication;

// Self-pipe: the handler only writes a byte, which the message loop reads through a socket
// notifier; nothing else is safe inside a signal handler.
int gSignalPipe[2] = {-1, -1};
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction gPrevious[sizeof(kEndSignals) / sizeof(kEndSignals[0])];
bool gInstalled[sizeof(kEndSignals) / sizeof(kEndSignals[0])] = {};

void OnEndSignal(int)
{
  const int saved = errno;
  const char b = 1;
  // Non-blocking: a full pipe already holds a request.
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &b, 1);
  errno = saved;
}

void InstallSignalHandlers()
{
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    if (gInstalled[i]) continue;
    struct sigaction old
    {
    };
    sigaction(kEndSignals[i], nullptr, &old);
    // A signal the starter chose to ignore (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa
    {
    };
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int other : kEndSignals)
      sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESTART;
    if (sigaction(kEndSignals[i], &sa, &gPrevious[i]) == 0) gInstalled[i] = true;
  }
}

// Once the end has saved what it saves, a further signal acts as it would without us, so a
// program stuck on its way out can still be stopped. Not before: a second signal sent at once
// (as timeout and systemd send SIGTERM then SIGHUP) would end the program before it saved.
void RestoreSignalHandlers()
{
  for (size_t i = 0; i < std::size(kEndSignals); ++i)
    if (gInstalled[i]) {
      sigaction(kEndSignals[i], &gPrevious[i], nullptr);
      gInstalled[i] = false;
    }
}

void DrainSignalPipe()
{
  char buf[64];
  while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
  }
}

template <typename F> void Guarded(F&& Body)
{
  // Nothing may unwind through Qt's signal dispatch.
  try {
    Body();
  } catch (const std::exception& e) {
    Application->HandleException(e);
  }
}
} // namespace
TApplication* Application = &gApplication;

void EnsureApplication()
{
  EnsureGuiApplication();
}

bool IsGuiApplicationRunning()
{
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

void QueueOnInterfaceThread(std::function<void()> Fn)
{
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(Fn), Qt::QueuedConnection);
}

namespace {
std::unique_ptr<QTranslator> gToolkitTranslator;
} // namespace

bool SetToolkitLanguage(const std::string& Locale)
{
  EnsureApplication();
  if (gToolkitTranslator) {
    QCoreApplication::removeTranslator(gToolkitTranslator.get());
    gToolkitTranslator.reset();
  }
  if (Locale.empty()) return false;
  std::unique_ptr<QTranslator> t = MakeToolkitTranslator(Locale);
  if (!t) return false;
  QCoreApplication::installTranslator(t.get());
  gToolkitTranslator = std::move(t);
  return true;
}

void TApplication::SetIconFiles(const std::vector<std::string>& Files)
{
  EnsureApplication();
  QIcon icon;
  for (const std::string& f : Files) {
    QPixmap p(QString::fromStdString(f));
    if (!p.isNull()) icon.addPixmap(p);
  }
  QApplication::setWindowIcon(icon);
}

std::vector<int> TApplication::IconSizes() const
{
  std::vector<int> out;
  if (!QCoreApplication::instance()) return out;
  for (const QSize& s : QApplication::windowIcon().availableSizes())
    out.push_back(s.width());
  std::sort(out.begin(), out.end());
  return out;
}

void TApplication::Initialize()
{
  EnsureApplication();
  // As the desktop's own dialogs do: a German user's colour dialog says "Abbrechen".
  if (!gToolkitTranslator) SetToolkitLanguage(QLocale::system().name().toStdString());
  FSessionEnded = false;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  static QObject* watcher = nullptr;
  if (!watcher) {
    if (pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    watcher = new QObject(app);
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, watcher);
    QObject::connect(notifier, &QSocketNotifier::activated, watcher, [this] { TerminationSignal(); });
    QObject::connect(app, &QGuiApplication::commitDataRequest, watcher, [this] { EndSession(); });
    QObject::connect(app, &QCoreApplication::aboutToQuit, watcher, [this] {
      if (!FTerminated) EndSession();
    });
  }
  InstallSignalHandlers();
}

void TApplication::TerminationSignal()
{
  DrainSignalPipe();
  if (!FRunning) {
    // Taken before the loop runs (a message box at start-up pumps messages): the main form may
    // not be whole yet, so the end waits for Run, and the handlers stay ours until then.
    FSignalled = true;
    Terminate();
    return;
  }
  EndBySignal();
}

void TApplication::EndBySignal()
{
  Terminate();
  // The main form's end (which saves the program's state) runs now, while a second signal is
  // still only a byte in the pipe; later it runs no more.
  if (TForm* main = MainForm()) Guarded([main] { main->DoDestroy(); });
  RestoreSignalHandlers();
  // A second signal taken meanwhile asked for this same end.
  DrainSignalPipe();
}

void TApplication::EndSession()
{
  if (FSessionEnded) return;
  FSessionEnded = true;
  if (TForm* main = MainForm()) Guarded([main] { main->Close(); });
  // The session ends whatever OnClose decided or raised.
  Terminate();
  if (TForm* main = MainForm()) Guarded([main] { main->DoDestroy(); });
}

void TApplication::Run()
{
  EnsureApplication();
  FTerminated = FSignalled;
  FSessionEnded = false;
  if (FSignalled) {
    FSignalled = false;
    EndBySignal();
    return;
  }
  FRunning = true;
  while (!FTerminated) {
    try {
      QApplication::exec();
      break;
    } catch (const std::exception& e) {
      HandleException(e);
    }
  }
  FRunning = false;
}

void TApplication::Terminate()
{
  FTerminated = true;
  // exit, not quit: Qt's quit first closes every window and gives up when one refuses (a form
  // that closes to the tray), which would leave the program running. Outside a running loop
  // the flag is enough, and exit's "quit now" would make the next nested loop return at once.
  if (QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

void TApplication::ProcessMessages()
{
  EnsureApplication();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::QueueException(const std::exception& E)
{
  EnsureApplication();
  QMetaObject::invokeMethod(
      qApp, [this, Message = std::string(E.what())] { HandleException(Exception(Message)); },
      Qt::QueuedConnection);
}

void TApplication::HandleException(const std::exception& E)
{
  if (OnException)
    OnException(this, E);
  else
    std::fprintf(stderr, "%s\n", E.what());
}

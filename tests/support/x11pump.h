// Keeping a test program answering its X server while it waits: for events after xdotool has
// ended (on a busy machine they may still be on their way) and for shell commands to finish.
#pragma once

#include <poll.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>

#include <functional>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/support/dbus.h"

inline void Settle(int Rounds = 8)
{
  for (int i = 0; i < Rounds; ++i) {
    Application->ProcessMessages();
    poll(nullptr, 0, 20);
  }
}

// Waits, pumping events, until Cond holds: for at most fifteen seconds, which a loaded
// machine may need for what takes milliseconds at rest.
inline bool Until(const std::function<bool()>& Cond)
{
  return TestWaitUntil(
      Cond, [] { Settle(1); }, 15000);
}

// Runs Command through sh to its end while this program keeps answering the X server.
inline int Shell(const std::string& Command)
{
  pid_t p = TestSpawn({"sh", "-c", Command});
  int status = -1;
  if (!TestWaitUntil([&] { return waitpid(p, &status, WNOHANG) == p; }, [] { Settle(1); }, 20000)) {
    TestKill(p);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server maps a window, and a window manager places it, in their own time: waits until
// Probe shows and its place on the screen has held still for ten looks, or the pointer would
// land where it was. Whether it did.
inline bool WaitShownAndStill(TControl* Probe)
{
  TPoint last = Probe->ClientToScreen(Point(0, 0));
  int still = 0;
  return Until([&] {
    const TPoint now = Probe->ClientToScreen(Point(0, 0));
    still = now == last ? still + 1 : 0;
    last = now;
    return still >= 10 && Probe->Showing();
  });
}

// Waits until the window manager manages the window WindowId and Probe's place holds still.
// False when the window is never managed.
inline bool WaitManagedAndStill(unsigned long long WindowId, TControl* Probe)
{
  const std::string id = std::to_string(WindowId);
  if (!Until([&] {
        return Shell("xprop -root _NET_CLIENT_LIST | tr ',' '\\n' | grep -qi \"$(printf '0x%x' " + id +
                     ")\"") == 0;
      }))
    return false;
  WaitShownAndStill(Probe);
  return true;
}

// Counts the mouse button and key releases the program has taken (each once, however many
// objects it passes through; modifier keys left out), so that a test can wait until what
// xdotool sent has arrived before it looks: a loaded machine delivers input late.
class TInputCount : public QObject
{
public:
  TInputCount()
  {
    EnsureApplication();
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~TInputCount() override
  {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }
  int Releases = 0;
  // Waits until Count more releases than At have come.
  bool Reached(int At, int Count)
  {
    return Until([&] { return Releases >= At + Count; });
  }

protected:
  bool eventFilter(QObject*, QEvent* E) override
  {
    const bool mouse = E->type() == QEvent::MouseButtonRelease;
    if (mouse || E->type() == QEvent::KeyRelease) {
      const auto* input = static_cast<QInputEvent*>(E);
      const int key = mouse ? 0 : static_cast<QKeyEvent*>(E)->key();
      const bool modifier = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
                            key == Qt::Key_AltGr || key == Qt::Key_Meta || key == Qt::Key_Super_L ||
                            key == Qt::Key_Super_R;
      if (!modifier && (input->timestamp() != FLast || FLastType != E->type())) {
        FLast = input->timestamp();
        FLastType = E->type();
        ++Releases;
      }
    }
    return false;
  }

private:
  quint64 FLast = 0;
  QEvent::Type FLastType = QEvent::None;
};

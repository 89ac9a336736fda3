#include "platform/ui/wintimer.h"

#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace {

// Timers by window and id; the user-interface thread alone uses them.
std::map<std::pair<HWND, uintptr_t>, std::unique_ptr<QTimer>>& Timers()
{
  static std::map<std::pair<HWND, uintptr_t>, std::unique_ptr<QTimer>> timers;
  return timers;
}

} // namespace

uintptr_t SetTimer(HWND Wnd, uintptr_t IDEvent, uint32_t Elapse)
{
  if (IDEvent == 0 || !FindControl(Wnd)) return 0;
  std::unique_ptr<QTimer>& timer = Timers()[{Wnd, IDEvent}];
  if (!timer) {
    timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [Wnd, IDEvent] {
      TWinControl* control = FindControl(Wnd);
      if (!control) {
        // The window went: its timer goes too (later, not inside its own signal).
        auto it = Timers().find({Wnd, IDEvent});
        if (it != Timers().end()) {
          it->second->stop();
          it->second.release()->deleteLater();
          Timers().erase(it);
        }
        return;
      }
      control->Perform(WM_TIMER, static_cast<intptr_t>(IDEvent), 0);
    });
  }
  timer->start(static_cast<int>(std::max<uint32_t>(Elapse, 10)));
  return IDEvent;
}

bool KillTimer(HWND Wnd, uintptr_t IDEvent)
{
  auto it = Timers().find({Wnd, IDEvent});
  if (it == Timers().end()) return false;
  it->second->stop();
  // KillTimer may be called from the timer's own WM_TIMER: the object goes after the signal.
  it->second.release()->deleteLater();
  Timers().erase(it);
  return true;
}

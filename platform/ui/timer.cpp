#include "platform/ui/timer.h"

#include <QTimer>

#include "platform/ui/application.h"

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner)
{
  EnsureApplication();
  FTimer = std::make_unique<QTimer>();
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
    if (!OnTimer) return;
    try {
      // Through a copy: the handler may assign the event or free the timer.
      const TNotifyEvent keep = OnTimer;
      keep(this);
    } catch (const std::exception& e) {
      Application->QueueException(e);
    }
  });
  Restart();
}

TTimer::~TTimer() = default;

void TTimer::SetInterval(uint32_t Value)
{
  if (Value == FInterval) return;
  FInterval = Value;
  Restart();
}

void TTimer::SetEnabled(bool Value)
{
  if (Value == FEnabled) return;
  FEnabled = Value;
  Restart();
}

void TTimer::Restart()
{
  FTimer->stop();
  // An interval of 0 stops the timer, as on the original platform.
  if (FEnabled && FInterval > 0) FTimer->start(static_cast<int>(FInterval));
}

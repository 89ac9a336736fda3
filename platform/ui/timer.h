// TTimer: fires OnTimer every Interval milliseconds on the message loop while Enabled.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/controls.h"

class QTimer;

class TTimer : public TComponent
{
public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TNotifyEvent OnTimer;

private:
  void Restart();
  std::unique_ptr<QTimer> FTimer;
  uint32_t FInterval = 1000;
  bool FEnabled = true;
};

// The result a modal window closes with, and the window that takes it from a button inside it.
#pragma once

#include <cstdint>

using TModalResult = int32_t;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2;

// A window that a button with a ModalResult closes: a modal form implements it, and a click on
// such a button inside it (at any depth) hands the form the button's result.
class TModalResultTarget
{
public:
  virtual void SetModalResult(TModalResult Value) = 0;

protected:
  ~TModalResultTarget() = default;
};

// Window timers: a timer of a window sends WM_TIMER (WParam its id) to the window's control at
// every elapse, on the message loop. They are precise (a frame delay of 40 ms is 40 ms, not
// the coarse timer's 5 % slack) and end with their window.
#pragma once

#include <cstdint>

#include "platform/ui/controls.h"

constexpr uint32_t WM_TIMER = 0x0113;

// Starts timer IDEvent of the window, or restarts it with the new elapse when it runs; at
// least 10 ms. Returns IDEvent, or 0 when no such window exists (or IDEvent is 0).
uintptr_t SetTimer(HWND Wnd, uintptr_t IDEvent, uint32_t Elapse);
// Stops the timer; false when the window has no such timer.
bool KillTimer(HWND Wnd, uintptr_t IDEvent);

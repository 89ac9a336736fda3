// The system caret: one per program, owned by one window at a time, drawn by the platform over
// the owner's painting as an inverted bar that blinks at the desktop's cursor flash time. Its
// place is given to input methods, so their candidate windows open beside it.
#pragma once

#include "platform/rtl/types.h"
#include "platform/ui/controls.h"

// Makes the caret Width x Height (width 0: one pixel) for a window, hidden, replacing any other;
// the bitmap form is not supported (Bitmap must be null).
bool CreateCaret(HWND Wnd, const void* Bitmap, int Width, int Height);
// Removes the caret, whoever owns it; false when there is none.
bool DestroyCaret();
// Moves the caret, in its window's client coordinates.
bool SetCaretPos(int X, int Y);
bool GetCaretPos(TPoint* Point);
// Shows and hides the caret of a window (0: the caret's own); hidings count, as many shows
// undo them.
bool ShowCaret(HWND Wnd);
bool HideCaret(HWND Wnd);

// What the caret is now, for the platform's painting and for tests.
struct TSystemCaretState
{
  HWND Owner = 0;       // 0: no caret
  TRect Bounds{};       // client coordinates
  bool Visible = false; // shown (not hidden)
  bool BlinkOn = false; // in the visible half of its blink
};
TSystemCaretState SystemCaretState();

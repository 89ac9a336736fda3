// Cursors: numbered shapes in a process-wide table, as the screen's cursor table of the
// library's views. A shape is registered from a small picture drawn in text ('X' black,
// '.' white, anything else transparent) with its hot spot; a control shows one by number.
#pragma once

#include <cstdint>

#include "platform/ui/controls.h"

using TCursor = int16_t;
constexpr TCursor crDefault = 0, crArrow = -2, crCross = -3, crIBeam = -4, crHandPoint = -21;

// Rows of equal length, at most 32 x 32; replaces an earlier shape of that number.
void RegisterCursor(TCursor Id, const char* const* Rows, int RowCount, int HotX, int HotY);
void UnregisterCursor(TCursor Id);
bool CursorRegistered(TCursor Id);
// Shows the cursor of that number over the control (an unknown number shows the arrow).
void SetControlCursor(TControl* Control, TCursor Id);

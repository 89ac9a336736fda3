// The system caret as the controls' painting draws it: over the owner window's painting, and
// its rectangle there. For the controls' painting only (it names Qt types).
#pragma once

#include <QPainter>
#include <QRect>

#include "platform/ui/controls.h"

// Draws the caret over a window's painting when the window owns it and it is on; Offset is the
// client area's place in the widget.
void PaintSystemCaret(HWND Wnd, QPainter& Painter, QPoint Offset);
// The caret's rectangle in the widget of its owner (empty for another window).
QRect SystemCaretRect(HWND Wnd, QPoint Offset);

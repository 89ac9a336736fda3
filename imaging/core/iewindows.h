// Utilities on windows: the window of a component, placing a dialog, the scroll bars of a
// window and the printer's defaults. The scroll-bar calls take a last flag Flat that chose the
// flat variant of the original system's bars; this desktop has one kind of bar, so both go to
// the window's own bars (platform/ui/scrollbar.h) and return what they return.
#pragma once

#include <cstdint>

#include "platform/ui/controls.h"
#include "platform/ui/scrollbar.h"

// The handle of the first windowed control met walking from C through its owners, when that
// control has a window; 0 otherwise.
HWND IEFindHandle(TComponent* C);
// IEDefDialogCenter, when set, places the window; otherwise the window keeps its size and goes to
// x = (screen width - its width) div 2, y = (screen height - its height) div 3.
void IECenterWindow(HWND Wnd);
// Returns the current printer's settings to their defaults.
void IEResetPrinter();

bool IESetScrollRange(HWND Wnd, int Bar, int Min, int Max, bool Redraw, bool Flat);
int IESetScrollInfo(HWND Wnd, int Bar, const TScrollInfo& Info, bool Redraw, bool Flat);
int IESetScrollPos(HWND Wnd, int Bar, int Pos, bool Redraw, bool Flat);
bool IEEnableScrollBar(HWND Wnd, int Bar, uint32_t Arrows, bool Flat);
bool IEShowScrollBar(HWND Wnd, int Bar, bool Show, bool Flat);
// IESetScrollInfo with only the page size.
int IESetSBPageSize(HWND Wnd, int Bar, int PageSize, bool Redraw, bool Flat);

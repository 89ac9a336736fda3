/*
 * Finds the window of a component, places dialogs, reselects the printer and passes scroll-bar
 * calls on to the window's own bars. The scroll-bar functions ignore their last flag, and a
 * page-size change goes through IESetScrollInfo like any other.
 */
#include "imaging/core/iewindows.h"

#include "imaging/core/ieglobals.h"
#include "platform/ui/printers.h"
#include "platform/ui/screen.h"

HWND IEFindHandle(TComponent* C)
{
  // The first windowed control decides: if it has no handle yet the answer is 0, and its owners
  // are not tried.
  for (; C; C = C->Owner())
    if (auto* w = dynamic_cast<TWinControl*>(C)) return w->HandleAllocated() ? w->Handle() : 0;
  return 0;
}

void IECenterWindow(HWND Wnd)
{
  if (IEDefDialogCenter) {
    IEDefDialogCenter(reinterpret_cast<void*>(Wnd));
    return;
  }
  TWinControl* w = FindControl(Wnd);
  if (!w) return;
  const TScreenMetrics m = GetScreenMetrics();
  // On a 1920 x 1080 screen a 400 x 300 window lands at (760, 260).
  w->SetBounds((m.Width - w->Width()) / 2, (m.Height - w->Height()) / 3, w->Width(), w->Height());
}

void IEResetPrinter()
{
  TPrinter* p = Printer();
  p->SetPrinterName(p->PrinterName());
}

bool IESetScrollRange(HWND Wnd, int Bar, int Min, int Max, bool Redraw, bool)
{
  return SetScrollRange(Wnd, Bar, Min, Max, Redraw);
}

int IESetScrollInfo(HWND Wnd, int Bar, const TScrollInfo& Info, bool Redraw, bool)
{
  return SetScrollInfo(Wnd, Bar, Info, Redraw);
}

int IESetScrollPos(HWND Wnd, int Bar, int Pos, bool Redraw, bool)
{
  return SetScrollPos(Wnd, Bar, Pos, Redraw);
}

bool IEEnableScrollBar(HWND Wnd, int Bar, uint32_t Arrows, bool)
{
  return EnableScrollBar(Wnd, Bar, Arrows);
}

bool IEShowScrollBar(HWND Wnd, int Bar, bool Show, bool)
{
  return ShowScrollBar(Wnd, Bar, Show);
}

int IESetSBPageSize(HWND Wnd, int Bar, int PageSize, bool Redraw, bool Flat)
{
  TScrollInfo info;
  info.Mask = SIF_PAGE;
  info.Page = static_cast<uint32_t>(PageSize);
  return IESetScrollInfo(Wnd, Bar, info, Redraw, Flat);
}

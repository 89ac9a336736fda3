#include "imaging/core/ieview.h"

#include <algorithm>
#include <exception>

#include "imaging/core/iestartup.h"
#include "platform/ui/controlevents.h"

TIEView::TIEView(TComponent* Owner) : TCustomControl(Owner)
{
  IEEnsureInitialized();
  SetCtl3D(true);
  ApplyBorder();
}

TIEView::~TIEView()
{
  // Every attached component hears once that the view goes, so none keeps a pointer to it.
  while (!FBitmapChangeEvents.empty()) {
    TCallback* c = FBitmapChangeEvents.front();
    FBitmapChangeEvents.erase(FBitmapChangeEvents.begin());
    if (c->Event) c->Event(this, true);
    delete c;
  }
}

void TIEView::SetBackGround(TColor Value)
{
  FBackground = Value;
}

void TIEView::SetBorderStyle(TBorderStyle Value)
{
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  ApplyBorder();
  RecreateWnd();
}

void TIEView::SetCtl3D(bool Value)
{
  if (Value == FCtl3D) return;
  FCtl3D = Value;
  ApplyBorder();
  RecreateWnd();
}

// bsSingle: the sunken edge with Ctl3D, else the plain border.
void TIEView::ApplyBorder()
{
  SetBorderValue(FBorderStyle, FCtl3D);
}

void TIEView::SetDPIX(int Value)
{
  if (Value != 0) FDPIX = Value;
}

void TIEView::SetDPIY(int Value)
{
  if (Value != 0) FDPIY = Value;
}

void TIEView::SetDPI(int X, int Y)
{
  SetDPIX(X);
  SetDPIY(Y);
}

void TIEView::CallBitmapChangeEvents()
{
  // A callback may remove itself or others while the list is walked: walk a snapshot and skip
  // entries that are gone, so no removed entry is called or read.
  std::vector<TCallback*> snapshot = FBitmapChangeEvents;
  // A callback may also free the view.
  const auto life = ControlLife(this);
  // One that raises does not keep the change from the others: the first error goes on afterwards.
  std::exception_ptr failure;
  for (TCallback* c : snapshot) {
    if (life.expired()) break;
    if (std::find(FBitmapChangeEvents.begin(), FBitmapChangeEvents.end(), c) == FBitmapChangeEvents.end())
      continue;
    if (c->Event) {
      TIEBitmapChangeEvent ev = c->Event;
      try {
        ev(this, false);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TIEView::WndProc(TMessage& Message)
{
  TCustomControl::WndProc(Message);
  if (Message.Msg == CM_MOUSEENTER && OnMouseEnter)
    OnMouseEnter(this);
  else if (Message.Msg == CM_MOUSELEAVE && OnMouseLeave)
    OnMouseLeave(this);
}

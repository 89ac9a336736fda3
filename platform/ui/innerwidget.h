// Shared by the standard controls' sources only (it includes Qt, so no header of the
// application may include it): each standard control puts one Qt widget over the whole of its
// own window, and user changes reach the control's events through a guard.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <exception>
#include <memory>

#include "platform/ui/application.h"
#include "platform/ui/controlevents.h"
#include "platform/ui/controls.h"

// Keeps the inner widget as large as the control's window. A hidden window hears of its size
// when it is shown, so the filter also catches that late resize.
class TFillFilter : public QObject
{
public:
  explicit TFillFilter(QWidget* Inner) : QObject(Inner), FInner(Inner) {}
  bool eventFilter(QObject* Watched, QEvent* E) override
  {
    if (E->type() == QEvent::Resize && Watched == FInner->parentWidget())
      FInner->setGeometry(FInner->parentWidget()->rect());
    return false;
  }

private:
  QWidget* FInner;
};

inline void AttachInnerWidget(TControl* Control, QWidget* Inner)
{
  QWidget* outer = Control->Widget();
  Inner->setParent(outer);
  Inner->setAutoFillBackground(true);
  // A click the inner widget declines (outside a check box's text, say) is not the control's
  // own click either.
  Inner->setAttribute(Qt::WA_NoMousePropagation);
  Inner->setGeometry(0, 0, Control->Width(), Control->Height());
  // The focus given to the control is the inner widget's, which takes the keys: with the
  // window's own, Space would not toggle a check box focused from code, nor Enter reach OK.
  outer->setFocusProxy(Inner);
  outer->installEventFilter(new TFillFilter(Inner));
  Inner->show();
}

// A control's destructor lets go of its inner widget through this. Inside an event the inner
// widget may be the one being dispatched: it then goes with the control's window after the event
// (see ~TControl), and nothing of the freed control hears from it meanwhile.
template <class T> void ReleaseInnerWidget(std::unique_ptr<T>& Inner)
{
  if (Inner && TControlEventScope::Inside() && Inner->parent() != nullptr) {
    Inner->blockSignals(true);
    (void)Inner.release();
  }
}

// A user's change runs the control's event inside Qt's dispatch, which an exception must not
// cross: the application object shows it, as for every other event.
template <class F> void GuardUserEvent(F&& Fn)
{
  const TControlEventScope scope;
  try {
    Fn();
  } catch (const std::exception& e) {
    Application->HandleException(e);
  }
}

// A programmatic change runs the event after Qt is done, so its exception reaches the caller.
class TSignalBlock
{
public:
  explicit TSignalBlock(QObject* O) : FObject(O), FWas(O->blockSignals(true)) {}
  ~TSignalBlock() { FObject->blockSignals(FWas); }
  TSignalBlock(const TSignalBlock&) = delete;
  TSignalBlock& operator=(const TSignalBlock&) = delete;

private:
  QObject* FObject;
  bool FWas;
};

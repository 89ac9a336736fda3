#include "platform/ui/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "platform/graphics/canvas.h"
#include "platform/graphics/gdiprivate.h"
#include "platform/ui/application.h"
#include "platform/ui/controlevents.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/x11.h"

namespace {
TForm* gMainForm = nullptr;

// Turns the window manager's close into the form's Close, and activation into OnActivate.
class TFormFilter : public QObject
{
public:
  TFormFilter(TForm* F, QObject* Parent) : QObject(Parent), FForm(F), FLife(ControlLife(F)) {}
  bool eventFilter(QObject*, QEvent* e) override
  {
    // The window outlives a form freed inside an event (see ~TControl).
    if (FLife.expired()) return false;
    const TControlEventScope scope;
    try {
      if (e->type() == QEvent::Close && e->spontaneous()) {
        e->ignore();
        FForm->Close();
        return true;
      }
      if (e->type() == QEvent::WindowActivate) {
        FireEvent(FForm->OnActivate, FForm);
        if (FLife.expired()) return false;
      }
      // A dialog frame cannot be minimised, but some window managers offer it anyway: a modal
      // dialog gone to a task bar the desktop may not have would hold its program unseen.
      if (e->type() == QEvent::WindowStateChange && FForm->BorderStyle() == bsDialog &&
          FForm->Widget()->isMinimized()) {
        QPointer<QWidget> w = FForm->Widget();
        QTimer::singleShot(0, w, [w] {
          if (w && w->isVisible() && w->isMinimized()) {
            w->showNormal();
            w->raise();
            w->activateWindow();
          }
        });
      }
    } catch (const std::exception& ex) {
      Application->HandleException(ex);
    }
    return false;
  }

private:
  TForm* FForm;
  std::weak_ptr<const void> FLife;
};

// A move without the window manager: the window follows the pointer's travel from where the
// move began until the left button goes up, wherever inside the application those events land.
class TPointerMove : public QObject
{
public:
  explicit TPointerMove(QWidget* W) : QObject(W), FWindow(W), FStart(W->pos()), FAnchor(QCursor::pos())
  {
    setObjectName(kName);
    qApp->installEventFilter(this);
  }
  static constexpr const char* kName = "TPointerMove";
  bool eventFilter(QObject*, QEvent* e) override
  {
    if (e->type() == QEvent::MouseMove) {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->buttons() & Qt::LeftButton) FWindow->move(FStart + m->globalPosition().toPoint() - FAnchor);
      return true;
    }
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      qApp->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

private:
  QWidget* FWindow;
  QPoint FStart, FAnchor;
};
} // namespace

namespace {
// The form's button that Enter (its default button) or Esc (the one that cancels: modal result
// Cancel) presses: shown and enabled in the form's window, found among what the form owns.
TButton* DialogButton(TComponent* Owner, QWidget* Window, bool Cancel)
{
  for (int i = 0; i < Owner->ComponentCount(); ++i) {
    TComponent* c = Owner->Components(i);
    if (auto* b = dynamic_cast<TButton*>(c); b && (Cancel ? b->ModalResult() == mrCancel : b->Default()) &&
                                             b->Widget()->window() == Window &&
                                             b->Widget()->isVisibleTo(Window) && b->Widget()->isEnabled())
      return b;
    if (TButton* b = DialogButton(c, Window, Cancel)) return b;
  }
  return nullptr;
}

// Enter presses the form's default button and Esc its cancel button, as in a dialog of the
// desktop; true when the key was used.
bool DialogKey(TForm* Form, QKeyEvent* Event)
{
  const bool enter = (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) &&
                     (Event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const bool escape = Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier;
  if (!enter && !escape) return false;
  TButton* target = DialogButton(Form, Form->Widget(), escape);
  if (!target) return false;
  target->Click();
  return true;
}
} // namespace

// Key preview: one filter on the application sees every key before the widget it is bound for.
// A key for a control inside a form whose KeyPreview is set is offered to the form first.
class TKeyPreviewFilter : public QObject
{
public:
  static constexpr const char* kFormProperty = "tivorraForm";

  static void Install()
  {
    static QPointer<QObject> installed;
    if (installed || !qApp) return;
    installed = new TKeyPreviewFilter(qApp);
    qApp->installEventFilter(installed);
  }

  bool eventFilter(QObject* Receiver, QEvent* e) override
  {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    auto* w = qobject_cast<QWidget*>(Receiver);
    if (!w) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    const TControlEventScope scope;
    QWidget* focus = QApplication::focusWidget();
    if (w->isWindow()) {
      // A key the form has had already, passed on by a control that ignored it: once is enough.
      if (k == FPreviewed && k->timestamp() == FPreviewedAt) return true;
      // Enter and Esc for the form itself (a click on its background focuses it) or let go by
      // a control placed right on it are the dialog's, as on the way up from any other control.
      if (e->type() != QEvent::KeyPress || (focus && focus != w && !w->isAncestorOf(focus))) return false;
      auto* form = static_cast<TForm*>(w->property(kFormProperty).value<void*>());
      // The copy PreviewKey hands the form's window goes to its handlers as it is.
      if (!form || form->FPreviewing) return false;
      try {
        if (focus == w && form->KeyPreview) {
          // The form's handlers hear the key first, through the copy PreviewKey hands them.
          if (!form->PreviewKey(k)) DialogKey(form, k);
          return true;
        }
        return DialogKey(form, k);
      } catch (const std::exception& ex) {
        Application->HandleException(ex);
        return true;
      }
    }
    if (w != focus) {
      // The focused control let the key go (a check box's Enter, a spin box's once it has taken
      // what was typed): on its way up, Enter and Esc are the dialog's.
      if (e->type() != QEvent::KeyPress || !focus || !w->isAncestorOf(focus)) return false;
      auto* form = static_cast<TForm*>(w->window()->property(kFormProperty).value<void*>());
      try {
        return form && DialogKey(form, k);
      } catch (const std::exception& ex) {
        Application->HandleException(ex);
        return true;
      }
    }
    // Only the focused control's own delivery: the steps up to its parents follow from it.
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) return false;
    auto* form = static_cast<TForm*>(w->window()->property(kFormProperty).value<void*>());
    if (!form) return false;
    if (form->KeyPreview) {
      FPreviewed = nullptr;
      if (form->PreviewKey(k)) return true;
      FPreviewed = k;
      FPreviewedAt = k->timestamp();
    }
    // Enter on a button presses that button, as Space does.
    if (auto* button = qobject_cast<QPushButton*>(w);
        button && e->type() == QEvent::KeyPress &&
        (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
      if (button->isEnabled()) button->click();
      return true;
    }
    return false;
  }

private:
  using QObject::QObject;
  const QKeyEvent* FPreviewed = nullptr;
  quint64 FPreviewedAt = 0;
};

bool TForm::PreviewKey(const QKeyEvent* Event)
{
  // The form's own window handles a copy as it handles its own keys, so the key reaches the
  // form's handlers exactly as it would with the focus on the form.
  std::unique_ptr<QKeyEvent> copy(Event->clone());
  QWidget* window = Widget();
  const auto life = ControlLife(this);
  FPreviewing = true;
  FPreviewTaken = false;
  QCoreApplication::sendEvent(window, copy.get());
  if (life.expired()) return true; // a handler freed the form (its window goes after the event)
  FPreviewing = false;
  return FPreviewTaken || !window->isVisible();
}

void TForm::KeyDown(uint16_t& Key, TShiftState Shift)
{
  const auto life = ControlLife(this);
  TCustomControl::KeyDown(Key, Shift);
  if (life.expired()) return;
  FPreviewTaken = FPreviewTaken || (FPreviewing && Key == 0);
}

void TForm::KeyUp(uint16_t& Key, TShiftState Shift)
{
  const auto life = ControlLife(this);
  TCustomControl::KeyUp(Key, Shift);
  if (life.expired()) return;
  FPreviewTaken = FPreviewTaken || (FPreviewing && Key == 0);
}

void TForm::KeyPress(char& Key)
{
  const auto life = ControlLife(this);
  TCustomControl::KeyPress(Key);
  if (life.expired()) return;
  FPreviewTaken = FPreviewTaken || (FPreviewing && Key == 0);
}

TForm* MainForm()
{
  return gMainForm;
}

void SetMainForm(TForm* Form)
{
  gMainForm = Form;
}

TForm::TForm(TComponent* AOwner) : TCustomControl(AOwner)
{
  FVisible = false;
  FColor = clBtnFace;
  if (!gMainForm) gMainForm = this;
  Widget()->installEventFilter(new TFormFilter(this, Widget()));
  Widget()->setFocusPolicy(Qt::StrongFocus);
  Widget()->setProperty(TKeyPreviewFilter::kFormProperty, QVariant::fromValue(static_cast<void*>(this)));
  TKeyPreviewFilter::Install();
  ApplyFlags();
}

TForm::~TForm()
{
  DoDestroy();
  // The window may outlive the form (a form freed by its own event).
  Widget()->setProperty(TKeyPreviewFilter::kFormProperty, QVariant());
  if (gMainForm == this) gMainForm = nullptr;
}

void TForm::DoCreate()
{
  FireEvent(OnCreate, this);
}

void TForm::DoDestroy()
{
  if (FDestroyed) return;
  FDestroyed = true;
  if (OnDestroy) OnDestroy(this);
}

void TForm::SetCaption(const std::string& Value)
{
  FCaption = Value;
  Widget()->setWindowTitle(QString::fromStdString(Value));
}

void TForm::ApplyFlags()
{
  QWidget* w = Widget();
  bool shown = w->isVisible();
  // Asked before the new flags hide the window, after which only the toolkit's record is left.
  const int left = Left(), top = Top();
  Qt::WindowFlags f = Qt::Window;
  switch (FBorderStyle) {
  case bsNone:
    f = Qt::Tool | Qt::FramelessWindowHint;
    break;
  case bsDialog:
    f = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    break;
  case bsToolWindow:
    f = Qt::Tool;
    break;
  default:
    break;
  }
  if (FFormStyle == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
  w->setWindowFlags(f);
  FLeft = left;
  FTop = top;
  w->setGeometry(left, top, Width(), Height());
  ApplySizeLimits();
  if (shown) w->show();
}

void TForm::ApplySizeLimits()
{
  QWidget* w = Widget();
  if (FBorderStyle == bsSingle || FBorderStyle == bsDialog)
    w->setFixedSize(Width(), Height());
  else {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
  // The limits go first, so the old size does not hold the new one back.
  Widget()->setMinimumSize(0, 0);
  Widget()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  TCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  ApplySizeLimits();
}

void TForm::SetBorderStyle(TBorderStyle Value)
{
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  ApplyFlags();
}

void TForm::SetFormStyle(TFormStyle Value)
{
  if (Value == FFormStyle) return;
  FFormStyle = Value;
  ApplyFlags();
}

void TForm::SetAlphaBlendValue(uint8_t Value)
{
  FAlphaBlendValue = Value;
  Widget()->setWindowOpacity(Value / 255.0);
}

namespace {
// The form a dialog window stays above: its owner, else the program's shown main window (a
// dialog the library makes for itself).
TForm* DialogOwnerOf(TForm* Dialog)
{
  if (auto* owner = dynamic_cast<TForm*>(Dialog->Owner()); owner && owner != Dialog) return owner;
  if (gMainForm && gMainForm != Dialog && gMainForm->Widget()->isVisible()) return gMainForm;
  return nullptr;
}
} // namespace

void TForm::Show()
{
  QWidget* w = Widget();
  if (!FPlaced && FPosition != poDesigned) {
    QWidget* centre = nullptr;
    if (FPosition == poMainFormCenter && gMainForm && gMainForm != this) centre = gMainForm->Widget();
    QRect area = centre ? QRect(gMainForm->Left(), gMainForm->Top(), centre->width(), centre->height())
                        : QGuiApplication::primaryScreen()->geometry();
    SetBounds(area.x() + (area.width() - Width()) / 2, area.y() + (area.height() - Height()) / 2, Width(),
              Height());
  }
  FPlaced = true;
  FVisible = true;
  // A dialog belongs to the form that owns it: the window manager keeps it above that form,
  // also when the form stays on top of other windows (a dialog under it was partly hidden).
  if (FBorderStyle == bsDialog)
    if (TForm* owner = DialogOwnerOf(this))
      if (QWindow* parent = owner->Widget()->windowHandle()) {
        w->winId();
        if (QWindow* own = w->windowHandle(); own && own->transientParent() != parent)
          own->setTransientParent(parent);
      }
  if (FWindowState == wsMaximized)
    w->showMaximized();
  else
    w->show();
  FireEvent(OnShow, this);
}

TWindowState TForm::WindowState() const
{
  if (!Widget()->isVisible()) return FWindowState;
  return Widget()->isMaximized() ? wsMaximized : wsNormal;
}

void TForm::SetWindowState(TWindowState Value)
{
  FWindowState = Value;
  if (!Widget()->isVisible()) return;
  if (Value == wsMaximized)
    Widget()->showMaximized();
  else
    Widget()->showNormal();
}

void TForm::Hide()
{
  // Shown again, the window is mapped where the toolkit's record has it.
  CorrectWindowPlace();
  FVisible = false;
  Widget()->hide();
}

bool TForm::Showing() const
{
  return Widget()->isVisible();
}

void TForm::BringToFront()
{
  // A minimised window comes back first: raising it alone leaves it on the task bar.
  if (Widget()->isMinimized()) Widget()->showNormal();
  Widget()->raise();
  Widget()->activateWindow();
}

namespace {
// Whether the left button is still down, by the X server's account (true where it cannot be
// asked). A click shorter than the time its press takes to reach us has already ended there:
// a move asked of the window manager then would wait for a release that came before it and
// drag the window along until the next click.
bool LeftButtonStillDown()
{
  xcb_connection_t* c = X11Connection();
  if (!c) return true;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto pointer = X11Reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  return !pointer || (pointer->mask & XCB_BUTTON_MASK_1);
}
} // namespace

bool TForm::StartSystemMove()
{
  QWidget* w = Widget();
  if (!LeftButtonStillDown()) return true; // a click, not a drag: nothing to move
  // The move starts from the place the toolkit has on record, corrected first: a wrong one
  // would make the window leap by its own distance from the corner.
  CorrectWindowPlace();
  if (QWindow* h = w->windowHandle(); h && h->startSystemMove()) return true;
  // A move whose button-up never came (the classes have no meta-object: found by name).
  for (QObject* old : w->findChildren<QObject*>(TPointerMove::kName, Qt::FindDirectChildrenOnly))
    delete old;
  new TPointerMove(w);
  return false;
}

void TForm::Close()
{
  TCloseAction action = this == gMainForm ? caFree : caHide;
  const auto life = ControlLife(this);
  FireEvent(OnClose, this, action);
  if (life.expired() || action == caNone) return;
  if (FModal && FModalResult == mrNone) FModalResult = mrCancel;
  if (action == caMinimize) {
    Widget()->showMinimized();
    return;
  }
  Hide();
  if (this == gMainForm) Application->Terminate();
}

TModalResult TForm::ShowModal()
{
  FModalResult = mrNone;
  FModal = true;
  Widget()->setWindowModality(Qt::ApplicationModal);
  // A handler inside the loop may free the form: the loop then ends, cancelled.
  const auto life = ControlLife(this);
  Show();
  while (!life.expired() && FModalResult == mrNone && Widget()->isVisible() && !Application->Terminated())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (life.expired()) return mrCancel;
  if (FModalResult == mrNone) FModalResult = mrCancel;
  Hide();
  Widget()->setWindowModality(Qt::NonModal);
  FModal = false;
  return FModalResult;
}

void TForm::Paint()
{
  TCanvas* c = Canvas();
  c->Brush()->SetColor(Color());
  c->FillRect(ClientRect());
}

void SetWindowRgn(TWinControl* Window, HRGN Region, bool Redraw)
{
  if (!Window) return;
  if (Region) {
    Window->Widget()->setMask(Region->Region);
    DeleteObject(Region);
  } else {
    Window->Widget()->clearMask();
  }
  if (Redraw) Window->Invalidate();
}

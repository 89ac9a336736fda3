#include "platform/ui/controls.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/graphics/canvas.h"
#include "platform/graphics/gdiprivate.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/caretprivate.h"
#include "platform/ui/controlevents.h"
#include "platform/ui/keytext.h"
#include "platform/ui/menus.h"
#include "platform/ui/x11.h"

namespace {
std::optional<QPoint> ServerWindowOrigin(const QWidget* W);
// Controls whose Paint is running (the interface thread's nesting depth).
int gPaintingControls = 0;
} // namespace

// ---- window handle table ----------------------------------------------------------------------
// Worker threads post by handle; the table lock is held while posting and while a control
// leaves the table, so a post never reaches a destroyed widget.

namespace {
std::mutex gWindowsLock;
std::unordered_map<HWND, TWinControl*> gWindows;
HWND gNextHandle = 0x10000;

const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Qt hands a posted event to the receiving thread under a lock ThreadSanitizer cannot see (Qt
// is not instrumented): the post and the delivery are marked as the release and acquire they
// are, so what a worker wrote before posting counts as seen by the handler.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* Addr);
extern "C" void __tsan_release(void* Addr);
inline void PostedEventSent(QEvent* E)
{
  __tsan_release(E);
}
inline void PostedEventReceived(QEvent* E)
{
  __tsan_acquire(E);
}
#else
inline void PostedEventSent(QEvent*) {}
inline void PostedEventReceived(QEvent*) {}
#endif

struct TPostedMessage : QEvent
{
  TPostedMessage(uint32_t m, intptr_t w, intptr_t l)
      : QEvent(kPostedMessageEvent), Msg(m), WParam(w), LParam(l)
  {
  }
  uint32_t Msg;
  intptr_t WParam, LParam;
};

TShiftState ShiftOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons)
{
  TShiftState s = 0;
  if (mods & Qt::ShiftModifier) s |= ssShift;
  if (mods & Qt::AltModifier) s |= ssAlt;
  if (mods & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

TMouseButton ButtonOf(Qt::MouseButton b)
{
  return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

// Virtual-key codes of the keys the library reacts to; letters and digits are their
// upper-case character.
uint16_t VirtualKey(int key)
{
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return static_cast<uint16_t>(key);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<uint16_t>(0x70 + (key - Qt::Key_F1));
  switch (key) {
  case Qt::Key_Backspace:
    return 0x08;
  case Qt::Key_Tab:
    return 0x09;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    return 0x0D;
  case Qt::Key_Shift:
    return 0x10;
  case Qt::Key_Control:
    return 0x11;
  case Qt::Key_Alt:
    return 0x12;
  case Qt::Key_Escape:
    return 0x1B;
  case Qt::Key_Space:
    return 0x20;
  case Qt::Key_PageUp:
    return 0x21;
  case Qt::Key_PageDown:
    return 0x22;
  case Qt::Key_End:
    return 0x23;
  case Qt::Key_Home:
    return 0x24;
  case Qt::Key_Left:
    return 0x25;
  case Qt::Key_Up:
    return 0x26;
  case Qt::Key_Right:
    return 0x27;
  case Qt::Key_Down:
    return 0x28;
  case Qt::Key_Insert:
    return 0x2D;
  case Qt::Key_Delete:
    return 0x2E;
  case Qt::Key_Plus:
    return 0x6B;
  case Qt::Key_Minus:
    return 0x6D;
  default:
    return 0;
  }
}
} // namespace

// ---- the widget under every control -----------------------------------------------------------

class TControlWidget : public QWidget
{
public:
  // Transparent until a control says it paints every pixel (TCustomControl): a label, a
  // panel or a tab page shows what lies under it, as the parent painted it.
  explicit TControlWidget(TControl* c) : FControl(c) { setMouseTracking(true); }
  void Forget() { FControl = nullptr; }
  // Inside one of its own event handlers (a control destroyed by its own event): the widget
  // must then outlive the handler.
  bool Busy() const { return FBusy > 0; }

protected:
  bool event(QEvent* e) override
  {
    PostedEventReceived(e);
    // The deferred deletion ends this object: nothing may be touched after it.
    if (e->type() == QEvent::DeferredDelete) return QWidget::event(e);
    const TControlEventScope scope;
    ++FBusy;
    struct TLeave
    {
      int& Busy;
      ~TLeave() { --Busy; }
    } leave{FBusy};
    return Dispatch(e);
  }

private:
  int FBusy = 0;
  // The key being delivered is Enter or Esc and the control does not claim it.
  bool FDialogKey = false;
  bool Dispatch(QEvent* e)
  {
    if (FControl && e->type() == kPostedMessageEvent) {
      auto* m = static_cast<TPostedMessage*>(e);
      Guard([&] { FControl->Perform(m->Msg, m->WParam, m->LParam); });
      return true;
    }
    // Navigation keys are offered to the control first; a Tab it takes does not move the focus.
    if (e->type() == QEvent::KeyPress && dynamic_cast<TWinControl*>(FControl)) {
      auto* k = static_cast<QKeyEvent*>(e);
      const bool tab = k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab;
      const uint16_t key = tab ? 0x09 : VirtualKey(k->key());
      FDialogKey = false;
      if (key == 0x09 || key == 0x0D || key == 0x1B || (key >= 0x21 && key <= 0x28)) {
        intptr_t want = 0;
        Guard(
            [&] { want = FControl->Perform(CM_WANTSPECIALKEY, key, ShiftOf(k->modifiers(), Qt::NoButton)); });
        // A form's own window has no parent to pass the key to: its handlers have it whole.
        FDialogKey = (key == 0x0D || key == 0x1B) && want == 0 && !isWindow() &&
                     (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (tab && want != 0 && FControl) {
          keyPressEvent(k);
          return true;
        }
      }
    }
    return QWidget::event(e);
  }

protected:
  void paintEvent(QPaintEvent*) override
  {
    if (FControl) {
      // A synchronous load inside Paint (a thumbnail decoded for the cell it shows) reports
      // progress to handlers that may ask for repaints.
      ++gPaintingControls;
      struct TLeave
      {
        ~TLeave() { --gPaintingControls; }
      } leave;
      Guard([&] { FControl->PaintWindow(); });
    }
    auto* cc = dynamic_cast<TCustomControl*>(FControl);
    QPainter p(this);
    int b = FControl ? FControl->BorderWidth() : 0;
    if (b == 1) {
      // A plain border: one line in the window-frame colour.
      p.setPen(QColor(0, 0, 0));
      p.drawRect(0, 0, width() - 1, height() - 1);
    } else if (b > 0) {
      // A sunken edge: dark above and left, light below and right.
      p.setPen(QColor(160, 160, 160));
      p.drawLine(0, 0, width() - 1, 0);
      p.drawLine(0, 0, 0, height() - 1);
      p.setPen(QColor(255, 255, 255));
      p.drawLine(0, height() - 1, width() - 1, height() - 1);
      p.drawLine(width() - 1, 0, width() - 1, height() - 1);
      p.setPen(QColor(105, 105, 105));
      p.drawLine(1, 1, width() - 2, 1);
      p.drawLine(1, 1, 1, height() - 2);
      p.setPen(QColor(227, 227, 227));
      p.drawLine(1, height() - 2, width() - 2, height() - 2);
      p.drawLine(width() - 2, 1, width() - 2, height() - 2);
    }
    if (cc && cc->FSurface && !cc->FSurface->Empty()) {
      TBitmap* s = cc->FSurface.get();
      // The surface's rows lie bottom-up: draw it through a vertical flip, without a copy.
      QImage img(s->Bits(), s->Width(), s->Height(), s->RowBytes(), QImage::Format_RGB32);
      p.setTransform(QTransform(1, 0, 0, -1, b, b + s->Height()));
      p.drawImage(0, 0, img);
    }
    if (auto* wc = dynamic_cast<TWinControl*>(FControl)) PaintSystemCaret(wc->Handle(), p, QPoint(b, b));
  }
  QVariant inputMethodQuery(Qt::InputMethodQuery q) const override
  {
    auto* wc = dynamic_cast<TWinControl*>(FControl);
    if (q == Qt::ImCursorRectangle && wc) {
      const int b = FControl->BorderWidth();
      const QRect r = SystemCaretRect(wc->Handle(), QPoint(b, b));
      if (!r.isNull()) return r;
    }
    return QWidget::inputMethodQuery(q);
  }
  void resizeEvent(QResizeEvent*) override
  {
    if (!FControl) return;
    FControl->FWidth = width();
    FControl->FHeight = height();
    FControl->PlaceChildren();
    Guard([&] { FControl->Resize(); });
  }
  void moveEvent(QMoveEvent*) override
  {
    if (!FControl) return;
    // A window moved by the user (or its window manager) keeps its place known: the X
    // server's, where it can be asked (the toolkit's record may be wrong, see Left); its
    // client origin is what SetBounds gave it.
    QPoint p = pos();
    if (isWindow())
      p = ServerWindowOrigin(this).value_or(geometry().topLeft());
    else if (FControl->FParent && FControl->FParent->FRightToLeft)
      return; // placed by PlaceWidget only: FLeft keeps the designed side
    FControl->FLeft = p.x();
    FControl->FTop = p.y();
  }
  void mousePressEvent(QMouseEvent* e) override
  {
    if (!FControl) return;
    int b = FControl->BorderWidth();
    TShiftState s = ShiftOf(e->modifiers(), e->buttons());
    QPoint pt = e->position().toPoint();
    Guard([&] { FControl->MouseDown(ButtonOf(e->button()), s, pt.x() - b, pt.y() - b); });
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override
  {
    if (!FControl) return;
    int b = FControl->BorderWidth();
    TShiftState s = ShiftOf(e->modifiers(), e->buttons()) | ssDouble;
    QPoint pt = e->position().toPoint();
    Guard([&] {
      FControl->MouseDown(ButtonOf(e->button()), s, pt.x() - b, pt.y() - b);
      if (FControl) FControl->DblClick();
    });
  }
  void mouseReleaseEvent(QMouseEvent* e) override
  {
    if (!FControl) return;
    int b = FControl->BorderWidth();
    TShiftState s = ShiftOf(e->modifiers(), e->buttons());
    QPoint pt = e->position().toPoint();
    bool inside = rect().contains(pt);
    Guard([&] {
      FControl->MouseUp(ButtonOf(e->button()), s, pt.x() - b, pt.y() - b);
      if (inside && e->button() == Qt::LeftButton && FControl) FControl->Click();
    });
  }
  void mouseMoveEvent(QMouseEvent* e) override
  {
    if (!FControl) return;
    int b = FControl->BorderWidth();
    QPoint pt = e->position().toPoint();
    Guard([&] { FControl->MouseMove(ShiftOf(e->modifiers(), e->buttons()), pt.x() - b, pt.y() - b); });
  }
  void wheelEvent(QWheelEvent* e) override
  {
    if (!FControl) return;
    // Client coordinates, like the other mouse events.
    int b = FControl->BorderWidth();
    QPoint pt = e->position().toPoint();
    bool handled = false;
    Guard([&] {
      handled = FControl->DoMouseWheel(ShiftOf(e->modifiers(), e->buttons()), e->angleDelta().y(),
                                       Point(pt.x() - b, pt.y() - b));
    });
    e->setAccepted(handled);
  }
  void keyPressEvent(QKeyEvent* e) override
  {
    auto* w = dynamic_cast<TWinControl*>(FControl);
    if (!w) return;
    uint16_t key = e->key() == Qt::Key_Backtab ? 0x09 : VirtualKey(e->key());
    TShiftState s = ShiftOf(e->modifiers(), Qt::NoButton);
    const bool dialogKey = FDialogKey;
    FDialogKey = false;
    Guard([&] {
      if (key) w->KeyDown(key, s);
      // The key's handler may have freed the control (or its parent, or its form).
      if (!FControl) return;
      // Enter or Esc that the control neither claims nor used goes up to its parents, and so
      // to its form's default or cancel button.
      if (dialogKey && key != 0) {
        e->ignore();
        return;
      }
      const QByteArray text = e->text().toUtf8();
      if (text.size() == 1) {
        char c = text[0];
        w->KeyPress(c);
      } else if (!text.isEmpty()) {
        const std::string utf8(text.constData(), static_cast<size_t>(text.size()));
        w->Perform(CM_KEYTEXT, reinterpret_cast<intptr_t>(&utf8), 0);
      }
    });
  }
  void keyReleaseEvent(QKeyEvent* e) override
  {
    auto* w = dynamic_cast<TWinControl*>(FControl);
    if (!w) return;
    uint16_t key = VirtualKey(e->key());
    if (key) Guard([&] { w->KeyUp(key, ShiftOf(e->modifiers(), Qt::NoButton)); });
  }
  void contextMenuEvent(QContextMenuEvent* e) override
  {
    if (!FControl || !FControl->PopupMenu || !FControl->PopupMenu->AutoPopup) {
      e->ignore();
      return;
    }
    QPoint g = e->globalPos();
    Guard([&] {
      TPopupMenu* menu = FControl->PopupMenu;
      menu->PopupComponent = FControl;
      menu->Popup(g.x(), g.y());
    });
  }
  void enterEvent(QEnterEvent*) override
  {
    if (FControl) Guard([&] { FControl->Perform(CM_MOUSEENTER, 0, 0); });
  }
  void leaveEvent(QEvent*) override
  {
    if (FControl) Guard([&] { FControl->Perform(CM_MOUSELEAVE, 0, 0); });
  }
  void focusInEvent(QFocusEvent* e) override
  {
    QWidget::focusInEvent(e);
    if (FControl) Guard([&] { FControl->Perform(WM_SETFOCUS, 0, 0); });
  }
  void focusOutEvent(QFocusEvent* e) override
  {
    QWidget::focusOutEvent(e);
    if (FControl) Guard([&] { FControl->Perform(WM_KILLFOCUS, 0, 0); });
  }

private:
  // An exception must not cross Qt's event dispatch: the application shows it.
  template <class F> void Guard(F&& f)
  {
    try {
      f();
    } catch (const std::exception& e) {
      Application->HandleException(e);
    }
  }
  TControl* FControl;
};

// ---- TControl ---------------------------------------------------------------------------------

namespace {
// The desktop's font as a control's font starts: what its window shows until a font is set.
struct TDesktopFont
{
  std::string Name;
  int Height;
};

const TDesktopFont& DesktopFont()
{
  static const TDesktopFont f = [] {
    const QFontInfo info(QApplication::font());
    return TDesktopFont{info.family().toStdString(), -std::max(1, info.pixelSize())};
  }();
  return f;
}
} // namespace

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FFont(std::make_unique<TFont>())
{
  EnsureApplication();
  FWidgetOwner = std::make_unique<TControlWidget>(this);
  FWidget = FWidgetOwner.get();
  FWidget->hide();
  FFont->SetName(DesktopFont().Name);
  FFont->SetHeight(DesktopFont().Height);
  FFont->OnChange = [this](TObject*) { FontSet(); };
  ShowColor();
}

void TControl::ShowColor()
{
  // The window's background role is the control's colour: what fills behind a standard
  // control's inner widget (a label's, a check box's) is the colour its parent paints, not the
  // toolkit's own shade of it.
  const TColor rgb = ColorToRGB(FColor);
  QPalette p = FWidget->palette();
  p.setColor(QPalette::Window, QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
  FWidget->setPalette(p);
}

namespace {
thread_local int gControlEvents = 0;
} // namespace

TControlEventScope::TControlEventScope()
{
  ++gControlEvents;
}

TControlEventScope::~TControlEventScope()
{
  --gControlEvents;
}

bool TControlEventScope::Inside()
{
  return gControlEvents > 0;
}

std::weak_ptr<const void> ControlLife(const TControl* Control)
{
  return Control->FLife;
}

TControl::~TControl()
{
  FLife.reset();
  FFont->OnChange = nullptr;
  FWidget->Forget();
  if (TControlEventScope::Inside()) {
    // Destroyed from inside an event (a handler of its own, of a control on it, or of its
    // form): the toolkit may still be working on this widget, on one of the widgets on it, or
    // on its place among its siblings, so it stays where it is, empty (hidden unless it is the
    // one being dispatched), until the event is over.
    if (FParent) std::erase(FParent->FControls, this);
    FParent = nullptr;
    if (!FWidget->Busy()) FWidget->hide();
    FWidgetOwner.release()->deleteLater();
    return;
  }
  // The widget goes with its place on the parent: making it a window first (SetParent(nullptr))
  // resolved its font and palette again, and those of every widget on it, for nothing.
  if (FParent) std::erase(FParent->FControls, this);
  FParent = nullptr;
  FWidgetOwner.reset();
}

QWidget* TControl::Widget() const
{
  return FWidget;
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
  // Within the toolkit's range: its rectangles compute edges as left + width - 1 in int.
  ALeft = std::clamp(ALeft, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  ATop = std::clamp(ATop, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  AWidth = std::clamp(AWidth, 0, QWIDGETSIZE_MAX);
  AHeight = std::clamp(AHeight, 0, QWIDGETSIZE_MAX);
  bool resized = AWidth != FWidth || AHeight != FHeight;
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  PlaceWidget();
  if (resized) PlaceChildren();
  // A hidden widget gets no resize event; the control still hears of its new size.
  if (resized && !FWidget->isVisible()) Resize();
}

void TControl::PlaceWidget()
{
  const bool mirrored = FParent && FParent->FRightToLeft && !FWidget->isWindow();
  FWidget->setGeometry(mirrored ? FParent->FWidth - FLeft - FWidth : FLeft, FTop, FWidth, FHeight);
}

void TControl::PlaceChildren()
{
  if (auto* w = dynamic_cast<TWinControl*>(this); w && FRightToLeft)
    for (TControl* c : w->FControls)
      c->PlaceWidget();
}

void TControl::SetRightToLeft(bool Value)
{
  FRightToLeft = Value;
  // A control that draws itself keeps its picture, and the toolkit's parts inside it (a view's
  // scroll bars) go with the picture; a form's own window is mirrored with what it holds.
  const bool picture = dynamic_cast<TCustomControl*>(this) && !FWidget->isWindow();
  FWidget->setLayoutDirection(Value && !picture ? Qt::RightToLeft : Qt::LeftToRight);
  if (auto* w = dynamic_cast<TWinControl*>(this))
    for (TControl* c : w->FControls) {
      c->SetRightToLeft(Value);
      c->PlaceWidget();
    }
}

int TControl::ClientWidth() const
{
  return std::max(0, FWidth - 2 * BorderWidth());
}

int TControl::ClientHeight() const
{
  return std::max(0, FHeight - 2 * BorderWidth());
}

namespace {
// The origin of a shown top-level window as the X server has it now. A window manager may place
// or reshape a window after mapping it and send the toolkit a configure notice with the wrong
// place, which nothing corrects later (seen with a shaped frameless window under openbox), so
// the toolkit's record of a window's place cannot be trusted. Empty off X11 or for a window not
// on the screen.
std::optional<QPoint> ServerWindowOrigin(const QWidget* W)
{
  if (!W || !W->isWindow() || !W->isVisible() || !W->internalWinId()) return std::nullopt;
  xcb_connection_t* c = X11Connection();
  if (!c) return std::nullopt;
  const auto win = static_cast<xcb_window_t>(W->internalWinId());
  const auto geometry = X11Reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr));
  if (!geometry) return std::nullopt;
  const auto origin = X11Reply(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, geometry->root, 0, 0), nullptr));
  if (!origin) return std::nullopt;
  return QPoint(origin->dst_x, origin->dst_y);
}

// The screen offset of a point of W: through its window's place as the server has it, where that
// can be asked.
QPoint ToScreenOffset(const QWidget* W)
{
  const QWidget* window = W->window();
  if (const auto origin = ServerWindowOrigin(window)) return *origin + W->mapTo(window, QPoint(0, 0));
  return W->mapToGlobal(QPoint(0, 0));
}
} // namespace

int TControl::Left() const
{
  const auto p = ServerWindowOrigin(FWidget);
  return p ? p->x() : FLeft;
}

int TControl::Top() const
{
  const auto p = ServerWindowOrigin(FWidget);
  return p ? p->y() : FTop;
}

void TControl::CorrectWindowPlace()
{
  const auto p = ServerWindowOrigin(FWidget);
  if (!p) return;
  FLeft = p->x();
  FTop = p->y();
  // The request that carries the record asks for the place the window already has.
  if (FWidget->geometry().topLeft() != *p) FWidget->setGeometry(QRect(*p, FWidget->size()));
}

TPoint TControl::ClientToScreen(TPoint P) const
{
  const QPoint q = ToScreenOffset(FWidget) + QPoint(P.X + BorderWidth(), P.Y + BorderWidth());
  return Point(q.x(), q.y());
}

TPoint TControl::ScreenToClient(TPoint P) const
{
  const QPoint q = QPoint(P.X, P.Y) - ToScreenOffset(FWidget);
  return Point(q.x() - BorderWidth(), q.y() - BorderWidth());
}

void TControl::SetVisible(bool Value)
{
  FVisible = Value;
  // A control shows only inside a parent; forms (top-level windows) show themselves.
  if (FParent || FWidget->isWindow() == false) FWidget->setVisible(Value && FParent);
}

bool TControl::Showing() const
{
  return FWidget->isVisible();
}

void TControl::SetEnabled(bool Value)
{
  FEnabled = Value;
  FWidget->setEnabled(Value);
}

void TControl::SetColor(TColor Value)
{
  if (Value == FColor) return;
  FColor = Value;
  ShowColor();
  Invalidate();
}

void TControl::FontSet()
{
  if (!FTakingParentFont) FParentFont = false;
  FFontShown = true;
  // The controls on this one first, so a control that lays itself out by its texts' widths
  // measures them in the new font.
  if (auto* w = dynamic_cast<TWinControl*>(this)) {
    // A handler may add or remove controls: walk a copy, checking each is still there.
    const std::vector<TControl*> children = w->FControls;
    for (TControl* c : children)
      if (c->FParentFont && std::find(w->FControls.begin(), w->FControls.end(), c) != w->FControls.end())
        c->TakeParentFont();
  }
  FontChanged();
}

void TControl::TakeParentFont()
{
  TakeFont(FParent->FFont.get());
}

void TControl::TakeDesktopFont()
{
  TFont desktop;
  desktop.SetName(DesktopFont().Name);
  desktop.SetHeight(DesktopFont().Height);
  TakeFont(&desktop);
}

void TControl::TakeFont(TFont* Source)
{
  struct TTaking
  {
    bool& Flag;
    explicit TTaking(bool& F) : Flag(F) { Flag = true; }
    ~TTaking() { Flag = false; }
  } taking(FTakingParentFont);
  FFont->Assign(Source);
}

void TControl::SetParentFont(bool Value)
{
  if (Value == FParentFont) return;
  FParentFont = Value;
  if (!Value) return;
  if (FParent && FParent->FFontShown)
    TakeParentFont();
  else if (FFontShown)
    TakeDesktopFont();
}

void TControl::FontChanged()
{
  FWidget->setFont(QFontFromLogFont(FFont->LogFont()));
  // The disabled group keeps the style's gray: disabled text must look disabled.
  QPalette p = FWidget->palette();
  const TColor rgb = ColorToRGB(FFont->Color());
  const QColor c(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      p.setColor(g, r, c);
  FWidget->setPalette(p);
}

void TControl::SetFloatingPopup()
{
  FWidget->setParent(nullptr);
  FWidget->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
  FWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
  FWidget->setAttribute(Qt::WA_ShowWithoutActivating);
  FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
  FWidget->setVisible(FVisible);
}

void TControl::SetParent(TWinControl* AParent)
{
  if (AParent == FParent) return;
  if (FParent) std::erase(FParent->FControls, this);
  FParent = AParent;
  if (AParent) {
    AParent->FControls.push_back(this);
    FWidget->setParent(AParent->FWidget);
    if (AParent->FRightToLeft != FRightToLeft) SetRightToLeft(AParent->FRightToLeft);
    PlaceWidget();
    FWidget->setVisible(FVisible);
    if (FParentFont && AParent->FFontShown)
      TakeParentFont();
    else if (FParentFont && FFontShown)
      TakeDesktopFont(); // a former parent's font does not stay
  } else {
    FWidget->hide();
    FWidget->setParent(nullptr);
  }
}

void TControl::Invalidate()
{
  FWidget->update();
}

bool IsPaintingControl()
{
  return gPaintingControls > 0;
}

void TControl::Repaint()
{
  if (IsPaintingControl())
    FWidget->update();
  else
    FWidget->repaint();
}

void TControl::Update()
{
  Repaint();
}

intptr_t TControl::Perform(uint32_t Msg, intptr_t WParam, intptr_t LParam)
{
  TMessage m{Msg, WParam, LParam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage&) {}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  FireEvent(OnMouseDown, this, Button, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  FireEvent(OnMouseUp, this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int X, int Y)
{
  FireEvent(OnMouseMove, this, Shift, X, Y);
}

bool TControl::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos)
{
  bool handled = false;
  FireEvent(OnMouseWheel, this, Shift, WheelDelta, MousePos, handled);
  return handled;
}

void TControl::Click()
{
  FireEvent(OnClick, this);
}

void TControl::DblClick()
{
  FireEvent(OnDblClick, this);
}

void TControl::Resize()
{
  FireEvent(OnResize, this);
}

// ---- TWinControl ------------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner)
{
  std::lock_guard lock(gWindowsLock);
  FHandle = gNextHandle++;
  gWindows[FHandle] = this;
}

TWinControl::~TWinControl()
{
  {
    std::lock_guard lock(gWindowsLock);
    gWindows.erase(FHandle);
  }
  while (!FControls.empty())
    delete FControls.back();
}

bool TWinControl::Focused() const
{
  return FWidget->hasFocus();
}

void TWinControl::SetFocus()
{
  FWidget->setFocusPolicy(Qt::StrongFocus);
  FWidget->setFocus();
}

void TWinControl::RecreateWnd()
{
  FWidget->update();
}

void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift)
{
  FireEvent(OnKeyDown, this, Key, Shift);
}

void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift)
{
  FireEvent(OnKeyUp, this, Key, Shift);
}

void TWinControl::KeyPress(char& Key)
{
  FireEvent(OnKeyPress, this, Key);
}

// ---- TCustomControl ---------------------------------------------------------------------------

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner)
{
  // Its canvas covers the window: nothing under it needs painting first.
  Widget()->setAttribute(Qt::WA_OpaquePaintEvent);
}

TCustomControl::~TCustomControl() = default;

void BoundedSurfaceSize(int W, int H, int& SurfaceW, int& SurfaceH)
{
  constexpr int kSide = 16384;
  constexpr int64_t kArea = int64_t(1) << 25;
  SurfaceW = std::clamp(W, 0, kSide);
  SurfaceH = std::clamp(H, 0, kSide);
  if (SurfaceW > 0 && int64_t(SurfaceW) * SurfaceH > kArea) SurfaceH = static_cast<int>(kArea / SurfaceW);
}

TCanvas* TCustomControl::Canvas()
{
  if (!FSurface) {
    FSurface = std::make_unique<TBitmap>();
    FSurface->SetPixelFormat(pf32bit);
  }
  int w = 0, h = 0;
  BoundedSurfaceSize(ClientWidth(), ClientHeight(), w, h);
  if (FSurface->Width() != w || FSurface->Height() != h) {
    FSurface->SetSize(w, h);
    // New pixels show the control's colour, as an erased window does, until its Paint draws
    // over them (a control that paints nothing of its own is its colour, not black).
    TCanvas* c = FSurface->Canvas();
    const TColor colour = c->Brush()->Color();
    const TBrushStyle style = c->Brush()->Style();
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(Color());
    c->FillRect(Rect(0, 0, w, h));
    c->Brush()->SetColor(colour);
    c->Brush()->SetStyle(style);
  }
  return FSurface->Canvas();
}

void TCustomControl::PaintWindow()
{
  Canvas();
  Paint();
}

void TCustomControl::SetBorderValue(TBorderStyle B, bool Sunken)
{
  FBorder = B;
  FPlainBorder = !Sunken;
}

// ---- messages ---------------------------------------------------------------------------------

bool PostMessage(HWND Wnd, uint32_t Msg, intptr_t WParam, intptr_t LParam)
{
  std::lock_guard lock(gWindowsLock);
  auto it = gWindows.find(Wnd);
  if (it == gWindows.end()) return false;
  auto* e = new TPostedMessage(Msg, WParam, LParam);
  PostedEventSent(e);
  QCoreApplication::postEvent(it->second->Widget(), e);
  return true;
}

TWinControl* FindControl(HWND Wnd)
{
  std::lock_guard lock(gWindowsLock);
  auto it = gWindows.find(Wnd);
  return it == gWindows.end() ? nullptr : it->second;
}

intptr_t SendMessage(HWND Wnd, uint32_t Msg, intptr_t WParam, intptr_t LParam)
{
  TWinControl* c = FindControl(Wnd);
  return c ? c->Perform(Msg, WParam, LParam) : 0;
}

/*
 * Keeps the single caret's state and turns each change into repaint requests for the owner's
 * widget. Nothing is drawn when the state changes: Refresh marks a rectangle, and PaintSystemCaret
 * later draws from the state it finds then. A change of place therefore marks the old rectangle
 * first and the new one after. The blink timer runs only while a shown caret has an owner and the
 * desktop's flash time is above zero.
 */
#include "platform/ui/caret.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#include "platform/ui/caretprivate.h"

namespace {
struct TCaret
{
  HWND Owner = 0;
  int X = 0, Y = 0, Width = 1, Height = 0;
  int HideCount = 1; // made hidden
  bool BlinkOn = true;
  // Owned by the application object, so it goes with it.
  QPointer<QTimer> Blink;
};

TCaret& Caret()
{
  static TCaret c;
  return c;
}

QWidget* OwnerWidget()
{
  TWinControl* c = FindControl(Caret().Owner);
  return c ? c->Widget() : nullptr;
}

int Border(HWND Wnd)
{
  TWinControl* c = FindControl(Wnd);
  if (!c) return 0;
  // The client area starts inside the border: the difference of the sizes, halved.
  return (c->Width() - c->ClientWidth()) / 2;
}

// Asks the owner to repaint where the caret is (its drawing inverts what lies there).
void Refresh()
{
  TCaret& c = Caret();
  if (QWidget* w = OwnerWidget()) {
    const int b = Border(c.Owner);
    w->update(QRect(c.X + b, c.Y + b, c.Width, c.Height));
  }
}

void Restart()
{
  // Each restart begins with the lit half, so a caret that moves stays visible. The flash time
  // covers a full cycle: 1000 ms makes the timer toggle every 500 ms.
  TCaret& c = Caret();
  c.BlinkOn = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (!c.Blink) {
    if (!QCoreApplication::instance()) return;
    c.Blink = new QTimer(QCoreApplication::instance());
    QObject::connect(c.Blink.data(), &QTimer::timeout, [] {
      Caret().BlinkOn = !Caret().BlinkOn;
      Refresh();
    });
  }
  // A flash time of 0 means a caret that does not blink.
  if (flash > 0 && c.Owner && c.HideCount == 0)
    c.Blink->start(flash / 2);
  else
    c.Blink->stop();
}

void TellInputMethod()
{
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    app->inputMethod()->update(Qt::ImCursorRectangle);
}
} // namespace

bool CreateCaret(HWND Wnd, const void* Bitmap, int Width, int Height)
{
  if (!FindControl(Wnd) || Bitmap) return false;
  DestroyCaret();
  TCaret& c = Caret();
  c.Owner = Wnd;
  c.Width = Width > 0 ? Width : 1;
  c.Height = std::max(0, Height);
  c.X = c.Y = 0;
  c.HideCount = 1;
  if (QWidget* w = OwnerWidget()) w->setAttribute(Qt::WA_InputMethodEnabled);
  Restart();
  return true;
}

bool DestroyCaret()
{
  TCaret& c = Caret();
  if (!c.Owner) return false;
  // The repaint must be requested while Owner is still set, because Refresh finds the widget
  // through it.
  if (c.HideCount == 0) Refresh();
  c.Owner = 0;
  c.HideCount = 1;
  if (c.Blink) c.Blink->stop();
  return true;
}

bool SetCaretPos(int X, int Y)
{
  TCaret& c = Caret();
  if (!c.Owner) return false;
  // A move to the same place succeeds without restarting the blink.
  if (X == c.X && Y == c.Y) return true;
  const bool shown = c.HideCount == 0;
  if (shown) Refresh();
  c.X = X;
  c.Y = Y;
  if (shown) {
    Restart();
    Refresh();
  }
  TellInputMethod();
  return true;
}

bool GetCaretPos(TPoint* P)
{
  TCaret& c = Caret();
  if (!c.Owner || !P) return false;
  *P = TPoint{c.X, c.Y};
  return true;
}

bool ShowCaret(HWND Wnd)
{
  TCaret& c = Caret();
  if (!c.Owner || (Wnd && Wnd != c.Owner)) return false;
  // The count stops at zero, so surplus shows are not saved up. A new caret starts at 1; one
  // HideCaret makes it 2, and two shows are then needed.
  if (c.HideCount > 0 && --c.HideCount == 0) {
    Restart();
    Refresh();
    TellInputMethod();
  }
  return true;
}

bool HideCaret(HWND Wnd)
{
  TCaret& c = Caret();
  if (!c.Owner || (Wnd && Wnd != c.Owner)) return false;
  // Only the step from 0 to 1 changes the screen. Restart then sees a count above zero and stops
  // the timer.
  if (c.HideCount++ == 0) {
    Refresh();
    Restart();
  }
  return true;
}

TSystemCaretState SystemCaretState()
{
  const TCaret& c = Caret();
  TSystemCaretState s;
  s.Owner = c.Owner;
  if (c.Owner) {
    s.Bounds = Rect(c.X, c.Y, c.X + c.Width, c.Y + c.Height);
    s.Visible = c.HideCount == 0;
    s.BlinkOn = c.BlinkOn;
  }
  return s;
}

QRect SystemCaretRect(HWND Wnd, QPoint Offset)
{
  const TCaret& c = Caret();
  if (!c.Owner || c.Owner != Wnd) return {};
  return QRect(c.X + Offset.x(), c.Y + Offset.y(), c.Width, c.Height);
}

void PaintSystemCaret(HWND Wnd, QPainter& Painter, QPoint Offset)
{
  const TCaret& c = Caret();
  if (!c.Owner || c.Owner != Wnd || c.HideCount != 0 || !c.BlinkOn || c.Height <= 0) return;
  Painter.save();
  Painter.resetTransform();
  // Inverted, as a caret is: visible on any background.
  Painter.setCompositionMode(QPainter::CompositionMode_Difference);
  // Difference with white turns each colour channel v into 255 - v, so 200 becomes 55.
  Painter.fillRect(QRect(c.X + Offset.x(), c.Y + Offset.y(), c.Width, c.Height), Qt::white);
  Painter.restore();
}

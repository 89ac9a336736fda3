// What the controls' tests share: a parent window of the custom kind, and a user's clicks and
// keys sent straight to the Qt widget inside a control.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "platform/ui/controls.h"

// A user's left click in the middle of a widget.
inline void UserClick(QWidget* W)
{
  QPointF p(W->width() / 2.0, W->height() / 2.0);
  QPointF g = W->mapToGlobal(p);
  QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(W, &press);
  QApplication::sendEvent(W, &release);
}

inline void UserMouseMove(QWidget* W, int X, int Y)
{
  QPointF p(X, Y);
  QMouseEvent move(QEvent::MouseMove, p, W->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(W, &move);
}

inline void UserKey(QWidget* W, int Key, const QString& Text = QString())
{
  QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
  QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
  QApplication::sendEvent(W, &press);
  QApplication::sendEvent(W, &release);
}

// The Qt widget a control shows (the one child of its window of that kind).
template <class W> W* Inner(TControl* C)
{
  return C->Widget()->findChild<W*>(QString(), Qt::FindDirectChildrenOnly);
}

// A shown window of the custom kind that the controls go on.
struct TestHost
{
  TestHost() : Host(nullptr)
  {
    Host.SetBounds(0, 0, 400, 300);
    Host.Widget()->show();
  }
  TCustomControl Host;
};

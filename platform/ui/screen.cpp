/*
 * Reads screen and style measurements from Qt and finds a place for a window on one of the
 * screens. Both functions create the application first, since Qt has no screens or style before
 * that. Values Qt cannot supply keep the defaults of TScreenMetrics.
 */
#include "platform/ui/screen.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cstdlib>

#include "platform/ui/application.h"

TScreenMetrics GetScreenMetrics()
{
  EnsureApplication();
  TScreenMetrics m;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    m.Width = s->geometry().width();
    m.Height = s->geometry().height();
    m.BitsPerPixel = s->depth() > 0 ? s->depth() : 32;
    m.PixelsPerInchX = static_cast<int32_t>(s->logicalDotsPerInchX() + 0.5);
    m.PixelsPerInchY = static_cast<int32_t>(s->logicalDotsPerInchY() + 0.5);
  }
  if (QStyle* st = QApplication::style()) {
    int sb = st->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (sb > 0) m.VScrollWidth = m.HScrollHeight = sb;
    int frame = st->pixelMetric(QStyle::PM_DefaultFrameWidth);
    if (frame > 0) m.EdgeX = m.EdgeY = frame;
  }
  // A desktop reached over the network: X11 forwarded over SSH or a remote-desktop session.
  const char* ssh = std::getenv("SSH_CONNECTION");
  const char* display = std::getenv("DISPLAY");
  // Inside an SSH session a display such as "localhost:10.0" counts as remote, while ":0" names a
  // local one.
  m.RemoteSession = ssh && display && display[0] && display[0] != ':';
  return m;
}

TPoint PlaceOnScreen(int32_t Left, int32_t Top, int32_t Width, int32_t Height)
{
  EnsureApplication();
  // A size of at least 1 lets an empty window still overlap a screen.
  const QRect want(Left, Top, std::max(Width, 1), std::max(Height, 1));
  QScreen* best = QGuiApplication::primaryScreen();
  int64_t bestArea = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->geometry().intersected(want);
    const int64_t area = int64_t(common.width()) * common.height();
    if (area > bestArea) {
      best = s;
      bestArea = area;
    }
  }
  if (!best) return Point(Left, Top);
  const QRect g = best->geometry();
  // The far edge is applied first and the near edge last, so the near edge wins for an oversized
  // window. On a screen 1920 wide at 0, a window 800 wide wanted at 1500 goes to min(1500, 1120) =
  // 1120.
  return Point(std::max(g.left(), std::min(Left, g.left() + g.width() - Width)),
               std::max(g.top(), std::min(Top, g.top() + g.height() - Height)));
}

#include "platform/ui/screen.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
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
    if (sb > 0)
      m.VScrollWidth = m.HScrollHeight = sb;
    int frame = st->pixelMetric(QStyle::PM_DefaultFrameWidth);
    if (frame > 0)
      m.EdgeX = m.EdgeY = frame;
  }
  // A desktop reached over the network: X11 forwarded over SSH or a remote-desktop session.
  const char* ssh = std::getenv("SSH_CONNECTION");
  const char* display = std::getenv("DISPLAY");
  m.RemoteSession = ssh && display && display[0] && display[0] != ':';
  return m;
}

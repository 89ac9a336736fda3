/*
 * Keeps numbered cursors in two process-wide tables behind one lock: one maps a number to its
 * cursor, the other maps a picture's text and hot spot to the cursor built from them. Registering
 * draws a picture only when that text is new, then points the number at the result. Showing a
 * cursor gives the widget its own copy, so later table changes do not reach widgets already set.
 */
#include "platform/ui/cursors.h"

#include <QBitmap>
#include <QCursor>
#include <QImage>
#include <QWidget>
#include <map>
#include <mutex>
#include <string>

#include "platform/ui/application.h"

namespace {
std::mutex gCursorLock;
std::map<TCursor, QCursor>& Cursors()
{
  // Never freed, so no QCursor is destroyed at process exit, when the Qt application may already
  // be gone.
  static auto* table = new std::map<TCursor, QCursor>();
  return *table;
}

// Cursors made from rows, by their rows and hot spot.
std::map<std::string, QCursor>& Shapes()
{
  static auto* table = new std::map<std::string, QCursor>();
  return *table;
}

QCursor CursorOf(TCursor Id)
{
  // These numbers are answered before the table is read, so a shape registered under one of them
  // is not shown.
  switch (Id) {
  case crCross:
    return QCursor(Qt::CrossCursor);
  case crIBeam:
    return QCursor(Qt::IBeamCursor);
  case crHandPoint:
    return QCursor(Qt::PointingHandCursor);
  case crDefault:
  case crArrow:
    return QCursor(Qt::ArrowCursor);
  default:
    break;
  }
  std::lock_guard lock(gCursorLock);
  auto it = Cursors().find(Id);
  return it == Cursors().end() ? QCursor(Qt::ArrowCursor) : it->second;
}
} // namespace

void RegisterCursor(TCursor Id, const char* const* Rows, int RowCount, int HotX, int HotY)
{
  EnsureApplication();
  // Callers register the same shapes again (every new view registers its 33): a shape already
  // made is taken as it is, since making the picture and the pixmap is what costs.
  std::string shape = std::to_string(HotX) + ',' + std::to_string(HotY);
  // The line breaks keep row boundaries in the key: hot spot 1,2 with rows "X." and "X" gives
  // "1,2\nX.\nX", distinct from rows "X" and ".X".
  for (int y = 0; y < RowCount && y < 32; ++y) {
    shape += '\n';
    for (int x = 0; x < 32 && Rows[y][x]; ++x)
      shape += Rows[y][x];
  }
  std::lock_guard lock(gCursorLock);
  auto made = Shapes().find(shape);
  if (made == Shapes().end()) {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int y = 0; y < RowCount && y < 32; ++y)
      for (int x = 0; x < 32 && Rows[y][x]; ++x) {
        if (Rows[y][x] == 'X')
          img.setPixel(x, y, qRgba(0, 0, 0, 255));
        else if (Rows[y][x] == '.')
          img.setPixel(x, y, qRgba(255, 255, 255, 255));
      }
    made = Shapes().emplace(std::move(shape), QCursor(QPixmap::fromImage(img), HotX, HotY)).first;
  }
  Cursors()[Id] = made->second;
}

void UnregisterCursor(TCursor Id)
{
  std::lock_guard lock(gCursorLock);
  // The picture stays in Shapes, so registering it again needs no new pixmap.
  Cursors().erase(Id);
}

bool CursorRegistered(TCursor Id)
{
  std::lock_guard lock(gCursorLock);
  return Cursors().count(Id) != 0;
}

void SetControlCursor(TControl* Control, TCursor Id)
{
  if (Control && Control->Widget()) Control->Widget()->setCursor(CursorOf(Id));
}

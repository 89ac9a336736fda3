// What a dialog's picture shows of one of its tab pages: the page must show a colour of its
// own (not black, as a page that paints nothing shows), and every label on it must stand on that
// colour (not in a box of another).
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"

// "" when the page looks right in Shot, where Origin is the top-left corner of Form's window
// (the picture may be the window's own or the screen's); else what is wrong with it.
inline std::string PageFaultsIn(const QImage& Shot, QPoint Origin, TForm* Form, TTabSheet* Page)
{
  const QPoint origin = Origin + Page->Widget()->mapTo(Form->Widget(), QPoint(0, 0));
  const QRect area = QRect(origin, Page->Widget()->size()) & Shot.rect();
  if (area.isEmpty()) return "the page is not in the picture";
  std::map<QRgb, int> count;
  int black = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb c = Shot.pixel(x, y) & 0xFFFFFF;
      ++count[c];
      black += qGray(c) < 24;
    }
  QRgb page = 0;
  int most = 0;
  for (const auto& [c, n] : count)
    if (n > most) page = c, most = n;
  std::string faults;
  const int total = area.width() * area.height();
  if (black * 4 > total) faults += "a black page (" + std::to_string(black * 100 / total) + " % black); ";
  for (int i = 0; i < Page->ControlCount(); ++i) {
    auto* label = dynamic_cast<TLabel*>(Page->Controls(i));
    if (!label || !label->Visible() || label->Width() < 2 || label->Height() < 2) continue;
    const QPoint at = Origin + label->Widget()->mapTo(Form->Widget(), QPoint(0, 0));
    if (!Shot.rect().contains(at)) continue;
    if ((Shot.pixel(at) & 0xFFFFFF) != page)
      faults += "label \"" + label->Caption() + "\" on another colour than the page's (" +
                std::to_string(Shot.pixel(at) & 0xFFFFFF) + " vs " + std::to_string(page) + "); ";
  }
  return faults;
}

// The same of the window's own picture, as the toolkit draws it offscreen. IE_PAGE_SHOT names
// a file to keep the picture in.
inline std::string PagePictureFaults(TForm* Form, TTabSheet* Page)
{
  const QImage shot = Form->Widget()->grab().toImage();
  if (const char* keep = std::getenv("IE_PAGE_SHOT")) shot.save(keep);
  return PageFaultsIn(shot, QPoint(0, 0), Form, Page);
}

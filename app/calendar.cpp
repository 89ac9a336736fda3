#include "app/calendar.h"

TFormCalendar* FormCalendar = nullptr;

TFormCalendar::TFormCalendar(TComponent* AOwner) : TForm(AOwner)
{
  SetCaption("Calendar");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetBounds(0, 0, 240, 200);
}

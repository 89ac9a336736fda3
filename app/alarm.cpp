#include "app/alarm.h"

TFormAlarm* FormAlarm = nullptr;

TFormAlarm::TFormAlarm(TComponent* AOwner) : TForm(AOwner)
{
  SetCaption("Set Alarm");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetBounds(0, 0, 320, 300);
}

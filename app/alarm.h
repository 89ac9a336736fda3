// TFormAlarm: the clock's "Set Alarm" window. The main window creates it at start-up and shows it from its
// menu; its controls come with the dialogs' own work.
#pragma once

#include "platform/ui/forms.h"

class TFormAlarm : public TForm
{
public:
  explicit TFormAlarm(TComponent* AOwner);
};

extern TFormAlarm* FormAlarm;

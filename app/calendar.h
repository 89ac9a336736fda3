// TFormCalendar: the clock's "Calendar" window. The main window creates it at start-up and shows it from its
// menu; its controls come with the dialogs' own work.
#pragma once

#include "platform/ui/forms.h"

class TFormCalendar : public TForm
{
public:
  explicit TFormCalendar(TComponent* AOwner);
};

extern TFormCalendar* FormCalendar;

// TFormCalendar: the clock's "Calendar" window, a month calendar shown over the clock without
// waiting, centred on the main window and opened at today.
#pragma once

#include "platform/ui/forms.h"

class TForm1;
class TMonthCalendar;

class TFormCalendar : public TForm
{
public:
  // The owner is the main window.
  explicit TFormCalendar(TComponent* AOwner);
  ~TFormCalendar() override;

  TMonthCalendar* MonthCalendar1;

  void FormShow(TObject* Sender);

private:
  TForm1& FForm;
};

extern TFormCalendar* FormCalendar;

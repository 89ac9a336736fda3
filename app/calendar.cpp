#include "app/calendar.h"

#include <algorithm>

#include "app/dialogparts.h"
#include "app/tivorra1.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/screen.h"

TFormCalendar* FormCalendar = nullptr;

TFormCalendar::TFormCalendar(TComponent* AOwner) : TForm(AOwner), FForm(ClockMainWindowOf(AOwner, "calendar window"))
{
  SetCaption("Calendar");
  SetBorderStyle(bsDialog);
  SetFormStyle(fsStayOnTop);
  SetBounds(0, 0, 260, 200);
  MonthCalendar1 = new TMonthCalendar(this);
  MonthCalendar1->SetName("MonthCalendar1");
  MonthCalendar1->SetParent(this);
  MonthCalendar1->SetBounds(0, 0, ClientWidth(), ClientHeight());
  OnShow = [this](TObject* S) { FormShow(S); };
}

TFormCalendar::~TFormCalendar()
{
  if (FormCalendar == this)
    FormCalendar = nullptr;
}

void TFormCalendar::FormShow(TObject*)
{
  // The calendar's client area is centred on the clock's, but kept on the screen: the clock's
  // own first place is the screen's bottom-right corner, where the centred calendar would stick
  // out past the edges.
  const TScreenMetrics sm = GetScreenMetrics();
  const int left = FForm.Left() - (ClientWidth() - FForm.ClientWidth()) / 2,
            top = FForm.Top() - (ClientHeight() - FForm.ClientHeight()) / 2;
  SetLeft(std::max(0, std::min(left, sm.Width - Width())));
  SetTop(std::max(0, std::min(top, sm.Height - Height())));
  MonthCalendar1->SetDate(gClockEnvironment.TimeSource ? gClockEnvironment.TimeSource() : Now());
}

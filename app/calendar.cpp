#include "app/calendar.h"

#include <algorithm>

#include "app/dialogparts.h"
#include "app/tivorra1.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/screen.h"

TFormCalendar* FormCalendar = nullptr;

TFormCalendar::TFormCalendar(TComponent* AOwner)
    : TForm(AOwner), FForm(ClockMainWindowOf(AOwner, "calendar window"))
{
  SetCaption("Calendar");
  SetBorderStyle(bsDialog);
  SetFormStyle(fsStayOnTop);
  SetBounds(0, 0, 260, 200);
  MonthCalendar1 = new TMonthCalendar(this);
  MonthCalendar1->SetName("MonthCalendar1");
  MonthCalendar1->SetParent(this);
  // The month fills the window, which grows to the size the month needs in the desktop's font:
  // at 260 x 200 the first day column and the last week were cut.
  const TSize need = MonthCalendar1->PreferredSize();
  SetClientWidth(std::max(ClientWidth(), need.cx));
  SetClientHeight(std::max(ClientHeight(), need.cy));
  MonthCalendar1->SetBounds(0, 0, ClientWidth(), ClientHeight());
  OnShow = [this](TObject* S) { FormShow(S); };
  CloseOnEscape(this);
}

TFormCalendar::~TFormCalendar()
{
  if (FormCalendar == this) FormCalendar = nullptr;
}

void TFormCalendar::FormShow(TObject*)
{
  // The calendar's client area is centred on the clock's, but kept wholly on the clock's screen
  // (the screen the clock's centre, and so the calendar's, lies on): the clock's own first place
  // is the screen's bottom-right corner, where the centred calendar would stick out past the
  // edges. One move: set apart, the top's move took the left from before the left's.
  const TPoint p =
      PlaceOnScreen(FForm.Left() - (ClientWidth() - FForm.ClientWidth()) / 2,
                    FForm.Top() - (ClientHeight() - FForm.ClientHeight()) / 2, Width(), Height());
  SetBounds(p.X, p.Y, Width(), Height());
  MonthCalendar1->SetDate(gClockEnvironment.TimeSource ? gClockEnvironment.TimeSource() : Now());
}

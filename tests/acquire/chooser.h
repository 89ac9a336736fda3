// Answers the source chooser from a timer once its modal loop runs: item Answer and OK, or
// Cancel for a negative Answer.
#pragma once

#include "imaging/acquire/ietwaindialog.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/timer.h"

inline void AnswerSourceChooser(TTimer& Press, TIETWSourceChooserForm* D, int Answer)
{
  Press.SetInterval(1);
  Press.OnTimer = [&Press, D, Answer](TObject*) {
    Press.SetEnabled(false);
    if (Answer >= 0) D->List->SetItemIndex(Answer);
    (Answer >= 0 ? D->OKButton : D->CancelButton)->Click();
  };
  Press.SetEnabled(true);
}

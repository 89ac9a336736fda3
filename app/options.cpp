#include "app/options.h"

TFormOptions* FormOptions = nullptr;

TFormOptions::TFormOptions(TComponent* AOwner) : TForm(AOwner)
{
  SetCaption("Options");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetBounds(0, 0, 360, 330);
}

// TFormOptions: the clock's "Options" window. The main window creates it at start-up and shows it from its
// menu; its controls come with the dialogs' own work.
#pragma once

#include "platform/ui/forms.h"

class TFormOptions : public TForm
{
public:
  explicit TFormOptions(TComponent* AOwner);
};

extern TFormOptions* FormOptions;

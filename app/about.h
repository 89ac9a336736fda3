// TAboutBox: the clock's "About Program" window. The main window creates it at start-up and shows it from its
// menu; its controls come with the dialogs' own work.
#pragma once

#include "platform/ui/forms.h"

class TAboutBox : public TForm
{
public:
  explicit TAboutBox(TComponent* AOwner);
};

extern TAboutBox* AboutBox;

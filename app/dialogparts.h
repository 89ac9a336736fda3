// Small pieces every dialog of the clock shares: finding the main window it belongs to, and
// placing a control on a parent at a position.
#pragma once

#include "app/tivorra1.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"

// The clock's main window a dialog works for: its owner, else the program's main window.
inline TForm1& ClockMainWindowOf(TComponent* Owner, const char* Dialog)
{
  if (auto* f = dynamic_cast<TForm1*>(Owner)) return *f;
  if (Form1) return *Form1;
  throw EInvalidOperation(std::string("The ") + Dialog + " needs the clock's main window");
}

// A new control owned by Owner, named Name (the language files find it by that name), shown
// on Parent at (L, T) with the given size.
template <class T>
T* PlaceControl(TComponent* Owner, TWinControl* Parent, const char* Name, int L, int Top, int W, int H)
{
  auto* c = new T(Owner);
  c->SetName(Name);
  c->SetParent(Parent);
  c->SetBounds(L, Top, W, H);
  return c;
}

// Esc closes the dialog from whichever of its controls has the focus, as if its window were
// closed (nothing the dialog holds is applied).
inline void CloseOnEscape(TForm* Dialog)
{
  Dialog->KeyPreview = true;
  Dialog->OnKeyPress = [Dialog](TObject*, char& Key) {
    if (Key == 27) {
      Key = 0;
      Dialog->Close();
    }
  };
}

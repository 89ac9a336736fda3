// TVavevOdPaletteDialog: a small modal window that shows up to 256 colours as cells of 16 x 16
// pixels, 32 to a row, highlights the cell under the mouse and closes when one is clicked.
// The format-parameters dialogs pick a palette colour with it.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/core/iedefs.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TVavevOdPaletteDialog : public TForm
{
public:
  explicit TVavevOdPaletteDialog(TComponent* Owner);

  // Keeps the pointer (not a copy): the caller keeps the colours alive while the dialog shows.
  void SetPalette(TRGB* Palette, int Count);
  // Shows the dialog modally; true when it was closed by clicking a colour.
  bool Execute();

  int HighlightedIndex() const { return FHighlighted; }
  // The colour clicked last.
  TColor ChosenColor() const { return FChosenColor; }
  TButton* CancelButton() const { return FCancelButton; }

  // The cells on any canvas (the dialog paints them on its own).
  void PaintCells(TCanvas* Canvas);
  // The user's actions, public so an answer hook can act them out.
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void Click() override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

protected:
  void Paint() override;

private:
  TRGB* FPalette = nullptr;
  int FCount = 0;
  int FHighlighted = -1;
  TColor FChosenColor = 0;
  TButton* FCancelButton;
};

// Answers in place of the user (tests): called by Execute instead of the modal loop, it acts
// on the dialog (MouseMove, Click, KeyDown); Execute then returns whether a colour was chosen.
extern std::function<void(TVavevOdPaletteDialog* Dialog)> PaletteDialogHook;

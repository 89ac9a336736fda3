/*
 * Lets the user pick one palette colour from a grid. Mouse movement turns a position into a cell
 * index and repaints, a click copies that cell's colour and ends the dialog with mrOk, and Escape
 * goes through the Cancel button. SetPalette must come before Execute, since painting, hit testing
 * and clicking all read the borrowed array.
 */
#include "imaging/core/iepalettedialog.h"

#include "imaging/core/iecolor.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/dialogs.h"

std::function<void(TVavevOdPaletteDialog* Dialog)> PaletteDialogHook;

namespace {
constexpr int kCell = 16, kColumns = 32;
constexpr uint16_t kEscape = 27;
} // namespace

TVavevOdPaletteDialog::TVavevOdPaletteDialog(TComponent* Owner) : TForm(Owner)
{
  SetCaption("Palette");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetBounds(0, 0, 520, 199);
  // Lets the form's KeyDown see Escape even while the button has the focus.
  KeyPreview = true;
  FCancelButton = new TButton(this);
  FCancelButton->SetParent(this);
  FCancelButton->SetCaption("&Cancel");
  FCancelButton->SetBounds(4, 136, 75, 25);
  FCancelButton->SetModalResult(mrCancel);
}

void TVavevOdPaletteDialog::SetPalette(TRGB* Palette, int Count)
{
  // A null palette counts as zero colours, so no loop or index test reaches the pointer.
  FPalette = Palette;
  FCount = Palette ? Count : 0;
}

bool TVavevOdPaletteDialog::Execute()
{
  if (PaletteDialogHook) {
    // Clears the result of an earlier run, so a hook that chooses nothing yields false.
    TForm::SetModalResult(mrNone);
    PaletteDialogHook(this);
    return ModalResult() == mrOk;
  }
  if (NobodyCanAnswerDialogs()) return false;
  return ShowModal() == mrOk;
}

void TVavevOdPaletteDialog::PaintCells(TCanvas* Canvas)
{
  Canvas->Pen()->SetStyle(psSolid);
  Canvas->Brush()->SetStyle(bsSolid);
  for (int i = 0; i < FCount; ++i) {
    const int c = i % kColumns, r = i / kColumns;
    Canvas->Brush()->SetColor(TRGB2TColor(FPalette[i]));
    Canvas->Pen()->SetColor(i == FHighlighted ? clBlack : clWhite);
    Canvas->Rectangle(kCell * c + 1, kCell * r + 1, kCell * c + kCell, kCell * r + kCell);
  }
}

void TVavevOdPaletteDialog::Paint()
{
  TForm::Paint();
  PaintCells(Canvas());
}

void TVavevOdPaletteDialog::MouseMove(TShiftState Shift, int X, int Y)
{
  TForm::MouseMove(Shift, X, Y);
  // Right of the 32nd column the index formula would name a cell of the next row; nothing
  // is highlighted there.
  if (X - 1 >= kCell * kColumns) return;
  // Cells start at pixel 1: the point (17, 17) gives 1 + 1 * 32 = 33, the second cell of the
  // second row.
  const int index = (X - 1) / kCell + (Y - 1) / kCell * kColumns;
  if (index >= 0 && index < FCount && index != FHighlighted) {
    FHighlighted = index;
    Invalidate();
  }
}

void TVavevOdPaletteDialog::Click()
{
  TForm::Click();
  // A click before any cell was highlighted names no colour: it is ignored.
  if (FHighlighted < 0 || FHighlighted >= FCount) return;
  FChosenColor = TRGB2TColor(FPalette[FHighlighted]);
  SetModalResult(mrOk);
}

void TVavevOdPaletteDialog::KeyDown(uint16_t& Key, TShiftState Shift)
{
  if (Key == kEscape) {
    FCancelButton->Click();
    Key = 0;
    return;
  }
  TForm::KeyDown(Key, Shift);
}

// The window side of the dialogs held as models (the parameters dialog, the print forms): a
// form built from a table of controls (kind, name, parent, place) whose state mirrors the
// model's TIEDlgControls both ways. A user's change is copied into the model and reported by
// name; after the model's handler ran, every control takes the model's state again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/dialogs/ieiopreviews.h"
#include "platform/ui/forms.h"

enum TIEDlgKind : uint8_t
{
  dkLabel, // Extra: the control it names, whose visibility, state and hint it shares
  dkEdit,
  dkUpDown, // arrows beside the edit named in Extra
  dkCombo,  // drop-down list
  dkCheck,
  dkTrack,  // track bar; Extra: "min,max,frequency"
  dkSwatch, // a colour panel the user clicks
  dkGroup,
  dkPanel,
  dkPages,  // page control
  dkSheet,  // a page of the page control named as parent
  dkButton, // Extra: "default" (Enter presses it) or "cancel" (Esc does)
  dkSpeed,  // speed button of group 1 (Extra: caption)
  dkProgress,
  dkBevel, // Extra: "top" or "left"
  dkHost,  // a control made by the caller (its view), placed here
};

struct TIEDlgItem
{
  const char* Name;
  TIEDlgKind Kind;
  const char* Parent; // "" for the form
  int Left, Top, Width, Height;
  const char* Extra = "";
};

class TIEDlgView
{
public:
  TIEDlgView(TIEDlgControls& Model, const std::vector<TIEDlgItem>& Items, int ClientWidth, int ClientHeight,
             const std::map<std::string, TControl*>& Hosted = {});
  ~TIEDlgView();
  TForm* Form() { return FForm.get(); }
  TControl* Control(const std::string& Name) const;
  // A control the user changed (after its state went into the model), and the up-down arrows
  // of a field (Up true for the upper one).
  std::function<void(const std::string& Name)> OnChanged;
  std::function<void(const std::string& Name, bool Up)> OnUpDown;
  // The page the user chose.
  std::function<void(int Page)> OnPageChange;
  // Every control takes the model's state now.
  void ToControls();
  void SetActivePage(int Page);
  // The controls whose text would be cut (name, text): a caption wider than its control, a
  // label running into the next control of its row or out of its parent.
  std::vector<std::pair<std::string, std::string>> CutTexts() const;
  // Widens what a translation would cut and moves the controls after it on its row to the
  // right, growing the parents (up to the form) as needed: order and grouping stay.
  void FitTexts();

private:
  void Build(const std::vector<TIEDlgItem>& Items, const std::map<std::string, TControl*>& Hosted);
  void FromControl(const std::string& Name);
  int Need(size_t I) const;
  TControl* NextOnRow(TControl* C, const std::vector<size_t>* Among = nullptr) const;
  void ShiftRight(TControl* C, int From, int Delta);
  void GrowParents();
  TIEDlgControls& FModel;
  std::unique_ptr<TForm> FForm;
  // From the table: where each control was designed, and the room it left to its parent's
  // right edge (kept when a translation widens it).
  struct TDesign
  {
    std::string Parent;
    int Left, Width, Gap;
  };
  std::map<std::string, TDesign> FDesign;
  std::map<std::string, TControl*> FCtl;
  std::map<std::string, TIEDlgKind> FKind;
  std::map<std::string, std::string> FNames; // a label and the control it names
  std::vector<std::string> FOrder;
  // FOrder's controls with their kind and design, for the layout's loops: they meet every
  // control for each moved one, and looking each up by name on every step made a layout of
  // the parameters dialog (done after every change) cost tens of thousands of map lookups.
  struct TEntry
  {
    TControl* Ctl;
    TIEDlgKind Kind;
    const TDesign* Design;
  };
  std::vector<TEntry> FEntries;
  std::vector<std::string> FSheets;
  bool FSyncing = false;
};

// The scanner sources' dialog (see ietwaindialog.h).
#include "imaging/acquire/ietwaindialog.h"

#include <mutex>

#include "platform/rtl/textnumbers.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/stdctrls.h"

// Builds two modal forms, a list of sources and a page of device settings, and registers the
// callbacks through which the scanner sources show them. The settings form creates one editor per
// option, checks typed numbers when Scan is pressed and writes to the options only when Collect is
// called after an accepted dialog. The two hooks here run between construction and ShowModal, so
// they see a complete form and may be left empty.
std::function<void(TIETWSourceDialogForm* Dialog)> IETWSourceDialogShown;
std::function<void(TIETWSourceChooserForm* Dialog)> IETWSourceChooserShown;

TIETWSourceChooserForm::TIETWSourceChooserForm(const std::vector<std::string>& Names, int Default)
    : TForm(nullptr)
{
  SetCaption("Select Source");
  SetBorderStyle(bsDialog);
  List = new TComboBox(this);
  // Pick lists: a typed name or value matches no source or setting (Enter then took the typed
  // text as a new entry and the choice failed).
  List->SetStyle(csDropDownList);
  List->SetParent(this);
  List->SetBounds(10, 10, 300, 24);
  for (const std::string& n : Names)
    List->Items()->Add(n);
  List->SetItemIndex(Default);
  OKButton = new TButton(this);
  OKButton->SetParent(this);
  OKButton->SetCaption("OK");
  OKButton->SetModalResult(mrOk);
  OKButton->SetDefault(true);
  OKButton->SetBounds(140, 46, 80, 26);
  CancelButton = new TButton(this);
  CancelButton->SetParent(this);
  CancelButton->SetCaption("Cancel");
  CancelButton->SetModalResult(mrCancel);
  CancelButton->SetBounds(230, 46, 80, 26);
  SetBounds(0, 0, 320, 84);
  SetPosition(poScreenCenter);
}

namespace {

constexpr int kRow = 28, kLabelWidth = 250, kEditorWidth = 220, kMargin = 10;

// What follows a number's title: its range and unit, "(0..215.9 mm)", or the unit alone.
std::string NumberHint(const TIETWDialogOption& O)
{
  if (O.Kind != TIETWDialogOption::dkNumber) return {};
  const std::string unit = O.Unit.empty() ? "" : " " + O.Unit;
  if (!O.IsRange) return O.Unit.empty() ? "" : " (" + O.Unit + ")";
  return " (" + IETWNumberText(O.Min) + ".." + IETWNumberText(O.Max) + unit + ")";
}

// Why a typed number cannot be scanned with (empty when it can): not a number, or outside the
// option's range. The device would refuse it, and the scan would silently keep the old value.
// Numbers are written in C notation, as the dialog shows them, whatever the locale.
std::string NumberProblem(const TIETWDialogOption& O, const std::string& Text)
{
  // Without a range every number passes. With one, both ends are allowed: for 0 to 215.9, the text
  // 215.9 is accepted and 216 is reported.
  double v = 0;
  const std::string unit = O.Unit.empty() ? "" : " " + O.Unit;
  const std::string range = IETWNumberText(O.Min) + " and " + IETWNumberText(O.Max) + unit;
  if (!TryTextToFloat(Text, v))
    return O.Title + ": \"" + Text + "\" is not a number" + (O.IsRange ? " between " + range : "") + ".";
  if (O.IsRange && (v < O.Min || v > O.Max)) return O.Title + ": " + Text + " is not between " + range + ".";
  return {};
}

} // namespace

// The form keeps a reference to the caller's vector, which must outlive it. Editors[i] belongs to
// FOptions[i], and both the Scan check and Collect rely on that pairing, so options must not be
// added, removed or reordered while the form exists.
TIETWSourceDialogForm::TIETWSourceDialogForm(const std::string& Title,
                                             std::vector<TIETWDialogOption>& Options)
    : TForm(nullptr), FOptions(Options)
{
  SetCaption(Title);
  SetBorderStyle(bsDialog);
  int y = kMargin;
  for (const TIETWDialogOption& o : FOptions) {
    auto* label = new TLabel(this);
    label->SetParent(this);
    label->SetBounds(kMargin, y + 4, kLabelWidth, kRow - 6);
    label->SetCaption(o.Title + NumberHint(o));
    TWinControl* editor = nullptr;
    if (o.Kind == TIETWDialogOption::dkBool) {
      auto* box = new TCheckBox(this);
      // Any value except "0" shows as checked; Collect writes back just "1" or "0".
      box->SetChecked(o.Value != "0");
      editor = box;
    } else if (!o.Choices.empty() || !o.Numbers.empty()) {
      auto* combo = new TComboBox(this);
      combo->SetStyle(csDropDownList);
      std::vector<std::string> values = o.Choices;
      for (double n : o.Numbers)
        values.push_back(IETWNumberText(n));
      int index = -1;
      for (size_t i = 0; i < values.size(); ++i) {
        combo->Items()->Add(values[i]);
        // The match is by text, so a number is preselected only if the option's value is spelled
        // as IETWNumberText writes it. If nothing matches the index stays -1, and Collect then
        // leaves the option's value alone unless the user picks an entry.
        if (values[i] == o.Value) index = static_cast<int>(i);
      }
      combo->SetItemIndex(index);
      editor = combo;
    } else {
      auto* edit = new TEdit(this);
      edit->SetText(o.Value);
      editor = edit;
    }
    editor->SetParent(this);
    editor->SetBounds(kMargin + kLabelWidth, y, kEditorWidth, kRow - 4);
    Editors.push_back(editor);
    y += kRow;
  }
  ScanButton = new TButton(this);
  ScanButton->SetParent(this);
  ScanButton->SetCaption("Scan");
  ScanButton->SetDefault(true);
  // Scans only with numbers the device takes; otherwise says which one and stays open.
  ScanButton->OnClick = [this](TObject*) {
    for (size_t i = 0; i < FOptions.size() && i < Editors.size(); ++i)
      if (auto* edit = dynamic_cast<TEdit*>(Editors[i]);
          edit && FOptions[i].Kind == TIETWDialogOption::dkNumber)
        if (const std::string problem = NumberProblem(FOptions[i], edit->Text()); !problem.empty()) {
          ShowMessage(problem);
          return;
        }
    SetModalResult(mrOk);
  };
  // The buttons line up with the editors' right edge at 480: Scan spans 310 to 390 and Cancel 400
  // to 480. After three rows y is 94, so they sit at 104 and the form is 144 high.
  ScanButton->SetBounds(kMargin + kLabelWidth + kEditorWidth - 170, y + kMargin, 80, 26);
  CancelButton = new TButton(this);
  CancelButton->SetParent(this);
  CancelButton->SetCaption("Cancel");
  CancelButton->SetModalResult(mrCancel);
  CancelButton->SetBounds(kMargin + kLabelWidth + kEditorWidth - 80, y + kMargin, 80, 26);
  SetBounds(0, 0, 2 * kMargin + kLabelWidth + kEditorWidth, y + 2 * kMargin + 30);
  SetPosition(poScreenCenter);
}

// To be called only after the dialog was accepted, since it overwrites the options in place. Typed
// numbers are stored as text, exactly as entered.
void TIETWSourceDialogForm::Collect()
{
  for (size_t i = 0; i < FOptions.size() && i < Editors.size(); ++i) {
    TIETWDialogOption& o = FOptions[i];
    if (auto* box = dynamic_cast<TCheckBox*>(Editors[i]))
      o.Value.assign(1, box->Checked() ? '1' : '0');
    else if (auto* combo = dynamic_cast<TComboBox*>(Editors[i])) {
      if (combo->ItemIndex() >= 0) o.Value = combo->Items()->Strings(combo->ItemIndex());
    } else if (auto* edit = dynamic_cast<TEdit*>(Editors[i]))
      o.Value = edit->Text();
  }
}

void IETWInstallSourceDialog()
{
  static std::once_flag once;
  std::call_once(once, [] {
    IETWSetSourceDialog([](const std::string& Title, std::vector<TIETWDialogOption>& Options) {
      // With no windowing application the options stay as they are and true lets the scan go
      // ahead. The chooser below answers -1 in that case, the same result as Cancel.
      if (!IsGuiApplicationRunning()) return true;
      TIETWSourceDialogForm form(Title, Options);
      if (IETWSourceDialogShown) IETWSourceDialogShown(&form);
      if (form.ShowModal() != mrOk) return false;
      form.Collect();
      return true;
    });
    IETWSetSourceChooser([](const std::vector<std::string>& Names, int Default) {
      if (!IsGuiApplicationRunning()) return -1;
      TIETWSourceChooserForm form(Names, Default);
      if (IETWSourceChooserShown) IETWSourceChooserShown(&form);
      return form.ShowModal() == mrOk ? form.List->ItemIndex() : -1;
    });
  });
}

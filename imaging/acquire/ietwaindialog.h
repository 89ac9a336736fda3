// The dialog of our scanner sources: one row per setting of the device (a list to choose from, a
// number or text to type, a check box), Scan and Cancel. The source shows it when it is enabled
// with its user interface (ShowSourceDialog).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/system/acquire/sanedsm.h"
#include "platform/ui/forms.h"

class TButton;

class TIETWSourceDialogForm : public TForm
{
public:
  TIETWSourceDialogForm(const std::string& Title, std::vector<TIETWDialogOption>& Options);
  // Copies what the user set back into the options.
  void Collect();
  TButton* ScanButton = nullptr;
  TButton* CancelButton = nullptr;
  std::vector<TWinControl*> Editors; // one per option, in order
  const std::vector<TIETWDialogOption>& Options() const { return FOptions; }

private:
  std::vector<TIETWDialogOption>& FOptions;
};

// The source manager's choice of a source: the sources' names in a list, OK and Cancel.
class TIETWSourceChooserForm : public TForm
{
public:
  TIETWSourceChooserForm(const std::vector<std::string>& Names, int Default);
  class TComboBox* List = nullptr;
  TButton* OKButton = nullptr;
  TButton* CancelButton = nullptr;
};

// Installs the dialog for the sources (once; the source manager calls it on the interface
// thread). Without a windowing application the sources scan at once.
void IETWInstallSourceDialog();
// Called with each dialog just before it is shown (tests answer it).
extern std::function<void(TIETWSourceDialogForm* Dialog)> IETWSourceDialogShown;
extern std::function<void(TIETWSourceChooserForm* Dialog)> IETWSourceChooserShown;

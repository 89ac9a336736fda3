// TVavevOdIO::DoPrintPreviewDialog: the print and print-preview dialogs on the working image.
// It lives with the dialogs it opens, so the I/O component's folder never includes them.
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iewindows.h"
#include "imaging/dialogs/ieprint.h"
#include "imaging/io/ieprintparams.h"
#include "imaging/io/vavevodio.h"
#include "platform/ui/printers.h"

bool TVavevOdIO::DoPrintPreviewDialog(TIEDialogType DialogType, const std::string& TaskName,
                                      bool PrintAnnotations, const std::string& Caption)
{
  const TKeep op(this);
  if (ResetPrinter) {
    IEResetPrinter();
  }
  if (!MakeConsistentBitmap({}) || (FIEBitmap->GetWidth() <= 1 && FIEBitmap->GetHeight() <= 1)) {
    return false;
  }
  if (DialogType != iedtDialog && DialogType != iedtMaxi) {
    return false;
  }
  std::unique_ptr<TIEPrintFormBase> form;
  if (DialogType == iedtDialog)
    form = std::make_unique<TfiePrnForm2>(nullptr);
  else
    form = std::make_unique<TfiePrnForm1>(nullptr);
  form->IO = this;
  form->MeasureUnit = DialogsMeasureUnit;
  form->SetLanguage(MsgLanguage);
  form->Font.Assign(FPreviewFont.get());
  form->JobTitle = TaskName;
  form->Params = &PrintPreviewParams;
  form->Annotations = PrintAnnotations;
  form->Caption = Caption;
  if (!IEPrintFormHostFactory) {
    return false; // no window to show the form in
  }
  std::unique_ptr<TIEPrintFormHost> host = IEPrintFormHostFactory(*form);
  if (!host) {
    return false;
  }
  form->Host = host.get();
  if (auto keep = OnIOPreview) {
    keep(this, form.get());
  }
  // A handler that freed the component gets no dialog.
  const bool ok = !FGone && host->ShowModal(*form) == mrOk;
  form->Host = nullptr;
  // A print the form refused (it said why to the user) is a failure of the component's too,
  // unless a later one from the same form went through.
  if (!FGone && !form->PrintFailure.empty()) {
    Aborting = true;
    ClearFailure();
    NoteFailure(form->PrintFailure, "");
  }
  return ok;
}

#include "platform/ui/printdialogs.h"

#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrinter>

#include "platform/ui/application.h"
#include "platform/ui/printers.h"

std::function<bool(TPrinterSetupDialog* Dialog)> PrinterSetupDialogHook;

bool TPrinterSetupDialog::Execute()
{
  if (PrinterSetupDialogHook) {
    const bool ok = PrinterSetupDialogHook(this);
    if (ok) Printer()->SetupChanged();
    return ok;
  }
  EnsureApplication();
  // Without a screen (offscreen, minimal) nobody could answer: the dialog is not shown.
  if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
      QGuiApplication::platformName() == QLatin1String("minimal"))
    return false;
  TPrinter* p = Printer();
  if (p->Printing()) return false; // the job's printer cannot change under it
  QPrintDialog dialog(p->Handle());
  dialog.setWindowModality(Qt::ApplicationModal);
  // Setup only: the pages to print are the caller's business.
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  const bool ok = dialog.exec() == QDialog::Accepted;
  if (ok) p->SetupChanged();
  return ok;
}

// The printer setup dialog: the desktop's printers (CUPS queues and Qt's "Print to File (PDF)")
// with their paper, orientation and options, applied to the process's printer.
#pragma once

#include <functional>

#include "platform/rtl/classes.h"

class TPrinterSetupDialog : public TComponent
{
public:
  explicit TPrinterSetupDialog(TComponent* AOwner) : TComponent(AOwner) {}
  // Shows the dialog over Printer() and waits; true when the user confirmed, and the printer
  // then has the choice (a PDF file chosen becomes its output file).
  bool Execute();
};

// Answers in place of the user (tests); nullptr brings the real dialog back.
extern std::function<bool(TPrinterSetupDialog* Dialog)> PrinterSetupDialogHook;

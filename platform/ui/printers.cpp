#include "platform/ui/printers.h"

#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>

#include "platform/ui/application.h"

TPrinter::TPrinter()
{
  SetPrinterName(QPrinterInfo::defaultPrinter().printerName().toStdString());
}

TPrinter::~TPrinter() = default;

std::string TPrinter::PrinterName() const
{
  return FPrinter->outputFormat() == QPrinter::NativeFormat ? FPrinter->printerName().toStdString() : std::string();
}

void TPrinter::SetPrinterName(const std::string& Name)
{
  const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(Name));
  // A new printer object is one with the printer's defaults and nothing a job changed.
  FPrinter = info.isNull() ? std::make_unique<QPrinter>() : std::make_unique<QPrinter>(info);
  if (info.isNull())
    FPrinter->setOutputFormat(QPrinter::PdfFormat);
}

TPrinterOrientation TPrinter::Orientation() const
{
  return FPrinter->pageLayout().orientation() == QPageLayout::Landscape ? poLandscape : poPortrait;
}

void TPrinter::SetOrientation(TPrinterOrientation Value)
{
  FPrinter->setPageOrientation(Value == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

int TPrinter::Copies() const
{
  return FPrinter->copyCount();
}

void TPrinter::SetCopies(int Value)
{
  FPrinter->setCopyCount(Value > 0 ? Value : 1);
}

TPrinter* Printer()
{
  EnsureApplication();
  // Never destroyed: it may be used until the application object is gone.
  static TPrinter* printer = new TPrinter;
  return printer;
}

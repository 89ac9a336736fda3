// The desktop's printers (CUPS, through Qt Print Support): the current printer and the settings
// a print job takes from it. Without any printer the current one is the PDF file printer Qt
// always has, so printing code and its tests run on any machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QPrinter;

enum TPrinterOrientation : uint8_t { poPortrait, poLandscape };

class TPrinter
{
public:
  TPrinter();
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // The current printer's name; empty for the PDF file printer.
  std::string PrinterName() const;
  // Selects the named printer with its own default settings (an unknown name selects the
  // PDF file printer).
  void SetPrinterName(const std::string& Name);
  TPrinterOrientation Orientation() const;
  void SetOrientation(TPrinterOrientation Value);
  int Copies() const;
  void SetCopies(int Value);
  QPrinter* Handle() const { return FPrinter.get(); }

private:
  std::unique_ptr<QPrinter> FPrinter;
};

// The process's printer object (created with the application on first use).
TPrinter* Printer();

// The desktop's printers (CUPS, through Qt Print Support): the current printer and the settings
// a print job takes from it. Without any printer the current one is the PDF file printer Qt
// always has, so printing code and its tests run on any machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPrinter;
class QPainter;
class TBitmap;
class TCanvas;

enum TPrinterOrientation : uint8_t
{
  poPortrait,
  poLandscape
};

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

  // A print job. Pages are drawn on Canvas(): a white raster of the whole sheet at XDpi() x
  // YDpi() (the printer's resolution, at most 600; 300 for PDF files), which GetDeviceCaps
  // reports as its size. BeginDoc starts a job (into OutputFileName as PDF when that is set;
  // the PDF printer, used when no CUPS queue is chosen, needs one: the caller or the printer
  // setup dialog's "Print to File (PDF)" names it, and a printer reset keeps it),
  // NewPage sends the page and starts a blank one, EndDoc sends the last and ends the job.
  void SetOutputFileName(const std::string& FileName);
  const std::string& OutputFileName() const { return FOutputFileName; }
  // Takes what a dialog changed on Handle() (printer, output file, paper, resolution).
  void SetupChanged();
  void SetTitle(const std::string& Title);
  void BeginDoc();
  void NewPage();
  void EndDoc();
  void Abort();
  bool Printing() const { return FPainter != nullptr; }
  TCanvas* Canvas();
  int PageWidth();
  int PageHeight();
  int XDpi();
  int YDpi();
  // Whether Canvas draws on this printer's page (so its resolution is XDpi() x YDpi()).
  bool IsPrinterCanvas(TCanvas* Canvas) const;
  // Puts a 24-bit image on the current page, scaled into the rectangle (in page pixels), so
  // the job carries the image itself rather than the page raster it would cover. When the
  // page is sent, whatever was drawn on Canvas goes first (nothing when it stayed white), then
  // the images in the order they were placed.
  void PlaceImage(const TBitmap& Image, int X, int Y, int Width, int Height);

private:
  struct TPlaced;
  void PreparePage();
  void SendPage();
  std::vector<TPlaced> FPlaced;
  std::unique_ptr<QPrinter> FPrinter;
  std::unique_ptr<QPainter> FPainter;
  std::unique_ptr<TBitmap> FPage;
  std::string FOutputFileName;
  int FDpi = 0;
};

// The process's printer object (created with the application on first use).
TPrinter* Printer();

/*
 * Renders each page of a print job into a 24-bit bitmap and paints it on the current QPrinter when
 * the page is finished. FPainter exists only while a job runs, so BeginDoc, NewPage, EndDoc, Abort
 * and SetupChanged use it as the job's state. FPage and FDpi are caches: choosing a printer, an
 * output file or a new setup drops them, and the next use builds them again. A job runs from
 * BeginDoc through drawing, with NewPage between pages, to EndDoc or Abort.
 */
#include "platform/ui/printers.h"

#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cstring>

#include "platform/graphics/canvas.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"

// An image waiting for its page to be sent. It holds its own copy of the pixels, so the source
// bitmap may change or go away before then.
struct TPrinter::TPlaced
{
  QImage Image;
  QRect Rect;
};

TPrinter::TPrinter()
{
  // Without a default printer the name is empty, which selects the PDF printer.
  SetPrinterName(QPrinterInfo::defaultPrinter().printerName().toStdString());
}

TPrinter::~TPrinter()
{
  Abort();
}

std::string TPrinter::PrinterName() const
{
  return FPrinter->outputFormat() == QPrinter::NativeFormat ? FPrinter->printerName().toStdString()
                                                            : std::string();
}

void TPrinter::SetPrinterName(const std::string& Name)
{
  const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(Name));
  // A new printer object is one with the printer's defaults and nothing a job changed.
  Abort();
  FPrinter = info.isNull() ? std::make_unique<QPrinter>() : std::make_unique<QPrinter>(info);
  // The page is the whole sheet, its origin the paper's corner: margins given by the user are
  // measured from the paper's edge, not from where the printer's printable area begins.
  FPrinter->setFullPage(true);
  if (info.isNull()) {
    FPrinter->setOutputFormat(QPrinter::PdfFormat);
    // The file chosen for the PDF printer outlives a reset to the printer's defaults.
    if (!FOutputFileName.empty()) FPrinter->setOutputFileName(QString::fromStdString(FOutputFileName));
  } else {
    // A real printer forgets the PDF file, so a later return to the PDF printer starts without
    // one.
    FOutputFileName.clear();
  }
  FPage.reset();
  FDpi = 0;
}

int TPrinter::XDpi()
{
  // Zero means not settled yet. A printer at 1200 per inch gives min(1200, 600) = 600 and is
  // itself set to 600, so one raster pixel stays one painter unit.
  if (FDpi == 0) {
    // Pages are rasters: a PDF page at 300 per inch, a printer at its own resolution up to 600
    // (a page at 1200 would take some 500 MB).
    if (FPrinter->outputFormat() == QPrinter::PdfFormat) FPrinter->setResolution(300);
    FDpi = std::min(FPrinter->resolution(), 600);
    if (FDpi != FPrinter->resolution()) FPrinter->setResolution(FDpi);
  }
  return FDpi;
}

int TPrinter::YDpi()
{
  return XDpi();
}

int TPrinter::PageWidth()
{
  // The whole sheet, margins included: Letter paper in portrait at 300 per inch is 8.5 * 300 =
  // 2550 pixels wide.
  return FPrinter->pageLayout().fullRectPixels(XDpi()).width();
}

int TPrinter::PageHeight()
{
  return FPrinter->pageLayout().fullRectPixels(XDpi()).height();
}

void TPrinter::PreparePage()
{
  const int w = PageWidth(), h = PageHeight();
  if (!FPage) FPage = std::make_unique<TBitmap>();
  FPage->SetPixelFormat(pf24bit);
  // Shrinking to nothing first makes every pixel a new one, so nothing of the previous page shows
  // through.
  FPage->SetSize(0, 0);
  FPage->SetSize(w, h); // new pixels are white
  FPlaced.clear();
}

void TPrinter::PlaceImage(const TBitmap& Image, int X, int Y, int Width, int Height)
{
  const int w = Image.Width(), h = Image.Height();
  // An empty image, an empty target or another pixel format is ignored without an error.
  if (w <= 0 || h <= 0 || Width <= 0 || Height <= 0 || Image.PixelFormat() != pf24bit) return;
  QImage img(w, h, QImage::Format_BGR888);
  // Copied row by row because QImage pads its rows to four bytes: 5 pixels use 15 bytes of a
  // 16-byte row.
  for (int y = 0; y < h; ++y)
    std::memcpy(img.scanLine(y), Image.ScanLine(y), size_t(w) * 3);
  FPlaced.push_back({std::move(img), QRect(X, Y, Width, Height)});
}

TCanvas* TPrinter::Canvas()
{
  // Drawing works outside a job too, but BeginDoc prepares a fresh page and discards what was
  // drawn before it.
  if (!FPage) PreparePage();
  return FPage->Canvas();
}

bool TPrinter::IsPrinterCanvas(TCanvas* Canvas) const
{
  return FPage && Canvas == FPage->Canvas();
}

void TPrinter::SetOutputFileName(const std::string& FileName)
{
  FOutputFileName = FileName;
  FPrinter->setOutputFileName(QString::fromStdString(FileName));
  FDpi = 0;
  FPage.reset();
}

void TPrinter::SetupChanged()
{
  // A running job keeps the settings it began with.
  if (FPainter) return;
  FOutputFileName = FPrinter->outputFormat() == QPrinter::PdfFormat ? FPrinter->outputFileName().toStdString()
                                                                    : std::string();
  FPrinter->setFullPage(true);
  FDpi = 0;
  FPage.reset();
}

void TPrinter::SetTitle(const std::string& Title)
{
  FPrinter->setDocName(QString::fromStdString(Title));
}

void TPrinter::BeginDoc()
{
  if (FPainter) throw EInvalidOperation("Printing in progress");
  // Settles the resolution before the painter begins, as QPrinter does not change it during a job.
  XDpi();
  if (FPrinter->outputFormat() == QPrinter::PdfFormat && FPrinter->outputFileName().isEmpty())
    throw EInvalidOperation("The PDF printer has no output file (SetOutputFileName)");
  FPainter = std::make_unique<QPainter>();
  if (!FPainter->begin(FPrinter.get())) {
    // Without this Printing() would stay true after the failure and block the next BeginDoc.
    FPainter.reset();
    throw EInvalidOperation("The printer cannot start a job");
  }
  PreparePage();
}

void TPrinter::SendPage()
{
  const int w = FPage->Width(), h = FPage->Height();
  // The scan stops at the first byte that is not 0xFF. A white page is left out only when placed
  // images stand in for it; a wholly empty page is still sent.
  bool blank = true;
  for (int y = 0; y < h && blank; ++y) {
    const auto* row = static_cast<const uint8_t*>(FPage->ScanLine(y));
    for (size_t i = 0, n = size_t(w) * 3; i < n; ++i) {
      if (row[i] != 0xFF) {
        blank = false;
        break;
      }
    }
  }
  if (!blank || FPlaced.empty()) {
    QImage page(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
      std::memcpy(page.scanLine(y), FPage->ScanLine(y), size_t(w) * 3);
    FPainter->drawImage(QRect(0, 0, w, h), page);
  }
  FPainter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  for (const TPlaced& p : FPlaced)
    FPainter->drawImage(p.Rect, p.Image);
  FPlaced.clear();
}

void TPrinter::NewPage()
{
  if (!FPainter) throw EInvalidOperation("Printer is not currently printing");
  SendPage();
  FPrinter->newPage();
  PreparePage();
}

void TPrinter::EndDoc()
{
  if (!FPainter) throw EInvalidOperation("Printer is not currently printing");
  SendPage();
  FPainter->end();
  FPainter.reset();
  PreparePage();
}

void TPrinter::Abort()
{
  // Does nothing without a job, so the destructor and SetPrinterName can call it at any time.
  if (FPainter) {
    FPrinter->abort();
    FPainter->end();
    FPainter.reset();
  }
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
  // QPrinter needs the application object, so this comes before the constructor runs.
  EnsureApplication();
  // Never destroyed: it may be used until the application object is gone.
  static TPrinter* printer = new TPrinter;
  return printer;
}

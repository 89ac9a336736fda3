// Printing the working image: the page arithmetic (position and size in inches, turned into
// device pixels), the preview of a page drawn into a bitmap, and the print-preview settings.
// The image's own renderer draws the pixels. The print and print-preview dialogs come with the
// dialogs (imaging/dialogs/ieprint), and so does DoPrintPreviewDialog, which shows them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iesupport.h"
#include "imaging/core/ieview.h"
#include "imaging/core/iewindows.h"
#include "imaging/io/ieprintparams.h"
#include "imaging/io/vavevodio.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/printers.h"

// ---- TIOPrintPreviewParams ----

namespace {
// Writes the eight bytes lowest first whatever the machine's own order, so a saved record reads
// back anywhere: 1.0 becomes 00 00 00 00 00 00 F0 3F.
void PutDouble(TStream* S, double V)
{
  uint64_t bits;
  std::memcpy(&bits, &V, 8);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) {
    b[i] = uint8_t(bits >> (8 * i));
  }
  S->WriteBuffer(b, 8);
}

double GetDouble(const uint8_t* p)
{
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    // The byte is widened before the shift; as a plain int it could not be shifted by 32 or more.
    bits |= uint64_t(p[i]) << (8 * i);
  }
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::string CleanKey(const std::string& Key)
{
  std::string k = IERemoveCtrlChars(Key);
  for (char& c : k) {
    // The unsigned char cast matters: toupper is undefined for the negative values a plain char
    // can hold.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return k;
}
} // namespace

// The record is 58 bytes: four margins at 0, 8, 16 and 24, Position at 32, Size at 33, then Width,
// Height and Gamma at 34, 42 and 50. LoadFromStream reads by these offsets, so a change here must
// be made there too.
void TIOPrintPreviewParams::SaveToStream(TStream* Stream) const
{
  for (double v : {MarginTop, MarginLeft, MarginRight, MarginBottom}) {
    PutDouble(Stream, v);
  }
  const uint8_t e[2] = {Position, Size};
  Stream->WriteBuffer(e, 2);
  for (double v : {Width, Height, Gamma}) {
    PutDouble(Stream, v);
  }
}

void TIOPrintPreviewParams::LoadFromStream(TStream* Stream)
{
  uint8_t b[58];
  Stream->ReadBuffer(b, 58); // all or nothing: a short stream changes no field
  // Not a number or infinite, a margin, size or gamma has no place on a page: such a record is
  // refused whole, as a short one is.
  static const struct
  {
    int At;
    const char* Name;
  } doubles[] = {{0, "MarginTop"}, {8, "MarginLeft"}, {16, "MarginRight"}, {24, "MarginBottom"},
                 {34, "Width"},    {42, "Height"},    {50, "Gamma"}};
  // All seven numbers are tested before the first field is assigned, so the exception leaves the
  // settings as they were.
  for (const auto& d : doubles) {
    if (!std::isfinite(GetDouble(b + d.At))) {
      throw EReadError(FormatMsg("Print preview settings: %s is not a finite number", d.Name));
    }
  }
  MarginTop = GetDouble(b);
  MarginLeft = GetDouble(b + 8);
  MarginRight = GetDouble(b + 16);
  MarginBottom = GetDouble(b + 24);
  // Values past the enumerations keep the field as it was.
  if (b[32] <= ppBottomRight) {
    Position = static_cast<TIOPrintPreviewPosition>(b[32]);
  }
  if (b[33] <= psSpecifiedSize) {
    Size = static_cast<TIOPrintPreviewSize>(b[33]);
  }
  Width = GetDouble(b + 34);
  Height = GetDouble(b + 42);
  Gamma = GetDouble(b + 50);
}

void TIOPrintPreviewParams::SaveToFile(const std::string& FileName) const
{
  TReplacingFileStream f(FileName);
  SaveToStream(&f);
  // Reached only when the whole record has been written; an error in SaveToStream skips it.
  f.Commit();
}

void TIOPrintPreviewParams::LoadFromFile(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  LoadFromStream(&f);
}

// Keys match without regard to case. Position and Size come back as their enumeration numbers, the
// form SetProperty takes, and an unknown key gives an empty string.
std::string TIOPrintPreviewParams::GetProperty(const std::string& Key) const
{
  const std::string k = CleanKey(Key);
  if (k == "MARGINTOP") return IEFloatToStr(MarginTop);
  if (k == "MARGINLEFT") return IEFloatToStr(MarginLeft);
  if (k == "MARGINRIGHT") return IEFloatToStr(MarginRight);
  if (k == "MARGINBOTTOM") return IEFloatToStr(MarginBottom);
  if (k == "POSITION") return std::to_string(int(Position));
  if (k == "SIZE") return std::to_string(int(Size));
  if (k == "WIDTH") return IEFloatToStr(Width);
  if (k == "HEIGHT") return IEFloatToStr(Height);
  if (k == "GAMMA") return IEFloatToStr(Gamma);
  return {};
}

// An unknown key changes nothing. Text that is no number counts as 0, so it zeroes a margin or
// size and selects the first Position or Size, while a number outside the enumeration leaves the
// field alone.
void TIOPrintPreviewParams::SetProperty(const std::string& Key, const std::string& Value)
{
  const std::string k = CleanKey(Key);
  const std::string v = IERemoveCtrlChars(Value);
  const auto d = [&] { return static_cast<double>(IEStrToFloatDef(v, 0)); };
  if (k == "MARGINTOP")
    MarginTop = d();
  else if (k == "MARGINLEFT")
    MarginLeft = d();
  else if (k == "MARGINRIGHT")
    MarginRight = d();
  else if (k == "MARGINBOTTOM")
    MarginBottom = d();
  else if (k == "WIDTH")
    Width = d();
  else if (k == "HEIGHT")
    Height = d();
  else if (k == "GAMMA")
    Gamma = d();
  else if (k == "POSITION") {
    const int32_t n = StrToIntDef(v, 0);
    if (n >= 0 && n <= ppBottomRight) Position = static_cast<TIOPrintPreviewPosition>(n);
  } else if (k == "SIZE") {
    const int32_t n = StrToIntDef(v, 0);
    if (n >= 0 && n <= psSpecifiedSize) Size = static_cast<TIOPrintPreviewSize>(n);
  }
}

// ---- Printing ----

namespace {
int32_t CanvasDpi(TCanvas* Canvas, int Index)
{
  // The printer object answers for its own canvas, other canvases are asked through their device
  // handle. Index must be LOGPIXELSX or LOGPIXELSY, as anything else would get the vertical value
  // from a printer.
  if (Printer()->IsPrinterCanvas(Canvas)) {
    return Index == LOGPIXELSX ? Printer()->XDpi() : Printer()->YDpi();
  }
  return GetDeviceCaps(Canvas->Handle(), Index);
}
} // namespace

void TVavevOdIO::PrintImagePosEx(TCanvas* Canvas, int32_t DpiX, int32_t DpiY, double X, double Y,
                                 double Width, double Height, double GammaCorrection)
{
  const TKeep op(this);
  // The width test also protects the division by GetWidth in the choice of filter.
  if (Canvas == nullptr || !MakeConsistentBitmap({}) || FIEBitmap->GetWidth() == 0) {
    return;
  }
  // Inches become whole device pixels, the fraction cut off: at 300 dpi a position of 0.5 is 150
  // and a width of 2.505 is 751. They stay doubles until checked, because converting an oversized
  // value to int is undefined.
  const double dx = std::trunc(DpiX * X), dy = std::trunc(DpiY * Y);
  const double dw = std::trunc(DpiX * Width), dh = std::trunc(DpiY * Height);
  // A place or size no device could hold (or not a number) draws nothing.
  constexpr double kLimit = 1 << 24;
  for (double v : {dx, dy, dw, dh}) {
    // Written as "not less than" so that NaN, which fails every comparison, is turned away too.
    if (!(std::fabs(v) < kLimit)) return;
  }
  const auto x = static_cast<int>(dx), y = static_cast<int>(dy), w = static_cast<int>(dw),
             h = static_cast<int>(dh);
  // A gamma whose inverse is no number (the smallest denormals, NaN) leaves the image's gamma
  // table undefined: such a gamma prints the image uncorrected.
  if (!std::isfinite(1 / GammaCorrection)) GammaCorrection = 1;
  // Resampling helps only where the image is shrunk.
  const TResampleFilter filter =
      PrintingFilter != rfNone && double(w) / FIEBitmap->GetWidth() < 1 ? PrintingFilter : rfNone;
  TPrinter* printer = Printer();
  if (printer->Printing() && printer->IsPrinterCanvas(Canvas) && w > 0 && h > 0) {
    // On a printer's page the image goes to the job as itself: gamma applied and, where the
    // page shows fewer pixels than the image has, reduced to those; the device enlarges it.
    const int bw = std::min(w, FIEBitmap->GetWidth()), bh = std::min(h, FIEBitmap->GetHeight());
    // For a 3000 x 2000 image, a 1200 x 800 area gets a 1200 x 800 bitmap, while a 6000 x 4000
    // area gets the full 3000 x 2000 and no more.
    TBitmap image;
    image.SetPixelFormat(pf24bit);
    image.SetSize(bw, bh);
    FIEBitmap->RenderToCanvas(image.Canvas(), 0, 0, bw, bh, filter, GammaCorrection);
    // Gamma and filter are already in the bitmap, so only the place and the final size on the page
    // go along.
    printer->PlaceImage(image, x, y, w, h);
    return;
  }
  FIEBitmap->RenderToCanvas(Canvas, x, y, w, h, filter, GammaCorrection);
}

void TVavevOdIO::PrintImagePos(TCanvas* Canvas, double X, double Y, double Width, double Height,
                               double GammaCorrection)
{
  const TKeep op(this);
  // Without a canvas the printer's own is used. The resolution is then asked of the canvas
  // actually chosen, so inches match the device drawn on.
  TCanvas* c = Canvas ? Canvas : Printer()->Canvas();
  PrintImagePosEx(c, CanvasDpi(c, LOGPIXELSX), CanvasDpi(c, LOGPIXELSY), X, Y, Width, Height,
                  GammaCorrection);
}

void TVavevOdIO::PrintImageEx(TCanvas* Canvas, int32_t DpiX, int32_t DpiY, double PageWidth,
                              double PageHeight, double MarginLeft, double MarginTop, double MarginRight,
                              double MarginBottom, TIEVerticalPos VerticalPos, TIEHorizontalPos HorizontalPos,
                              TIESize Size, double SpecWidth, double SpecHeight, double GammaCorrection)
{
  const TKeep op(this);
  if (Canvas == nullptr || !MakeConsistentBitmap({}) || DpiX <= 0 || DpiY <= 0) {
    return; // no device resolution: nothing can be placed
  }
  // An attached view's resolution takes precedence over the one in the parameters.
  int32_t imageDpiX = FAttachedVavevOd ? FAttachedVavevOd->DPIX() : FParams->DPIX;
  int32_t imageDpiY = FAttachedVavevOd ? FAttachedVavevOd->DPIY() : FParams->DPIY;
  // A resolution of 1 or less counts as unknown, and the device's is used: one image pixel then
  // covers one device dot, so 600 pixels at 300 dpi print 2 inches wide. This also keeps zero out
  // of the divisions below.
  imageDpiX = imageDpiX <= 1 ? DpiX : imageDpiX;
  imageDpiY = imageDpiY <= 1 ? DpiY : imageDpiY;
  const double usableW = PageWidth - (MarginLeft + MarginRight);
  const double usableH = PageHeight - (MarginTop + MarginBottom);
  const double iw = FIEBitmap->GetWidth(), ih = FIEBitmap->GetHeight();
  double w = 0, h = 0;
  switch (Size) {
  case iesNORMAL:
    w = iw / imageDpiX;
    h = ih / imageDpiY;
    break;
  case iesFITTOPAGE:
    // An empty image keeps w and h at 0 and avoids dividing by zero.
    if (iw > 0 && ih > 0) {
      // a and b are the image's size in inches at one pixel per dot, and the smaller ratio fits
      // both ways. 3000 x 2000 at 300 dpi is 10 x 6.67; on a usable 7.5 x 10 the ratios are 0.75
      // and 1.5, so it prints 7.5 x 5. A ratio above 1 enlarges.
      const double a = iw / DpiX, b = ih / DpiY;
      const double r = std::min(usableW / a, usableH / b);
      w = a * r;
      h = b * r;
    }
    break;
  case iesFITTOPAGESTRETCH:
    w = usableW;
    h = usableH;
    break;
  case iesSPECIFIEDSIZE:
    w = SpecWidth;
    h = SpecHeight;
    break;
  }
  // Left and top are the defaults. An image larger than the usable area is not clipped: centred, 8
  // inches in a usable 7.5 with a 0.5 margin starts at 0.25, inside the margin.
  double x = MarginLeft, y = MarginTop;
  if (HorizontalPos == iehpCENTER)
    x = (usableW - w) / 2 + MarginLeft;
  else if (HorizontalPos == iehpRIGHT)
    x = MarginLeft + usableW - w;
  if (VerticalPos == ievpCENTER)
    y = (usableH - h) / 2 + MarginTop;
  else if (VerticalPos == ievpBOTTOM)
    y = MarginTop + usableH - h;
  PrintImagePosEx(Canvas, DpiX, DpiY, x, y, w, h, GammaCorrection);
}

void TVavevOdIO::PrintImage(TCanvas* Canvas, double MarginLeft, double MarginTop, double MarginRight,
                            double MarginBottom, TIEVerticalPos VerticalPos, TIEHorizontalPos HorizontalPos,
                            TIESize Size, double SpecWidth, double SpecHeight, double GammaCorrection)
{
  const TKeep op(this);
  TCanvas* c = Canvas ? Canvas : Printer()->Canvas();
  const int32_t dx = CanvasDpi(c, LOGPIXELSX), dy = CanvasDpi(c, LOGPIXELSY);
  // The division is done in doubles to keep part inches: 2550 dots at 300 dpi are 8.5 inches, not
  // 8.
  const double pageW = double(GetDeviceCaps(c->Handle(), HORZRES)) / dx;
  const double pageH = double(GetDeviceCaps(c->Handle(), VERTRES)) / dy;
  PrintImageEx(c, dx, dy, pageW, pageH, MarginLeft, MarginTop, MarginRight, MarginBottom, VerticalPos,
               HorizontalPos, Size, SpecWidth, SpecHeight, GammaCorrection);
}

void TVavevOdIO::PreviewPrintImage(TBitmap* Bitmap, int32_t MaxBitmapWidth, int32_t MaxBitmapHeight,
                                   TPrinter* APrinter, double MarginLeft, double MarginTop,
                                   double MarginRight, double MarginBottom, TIEVerticalPos VerticalPos,
                                   TIEHorizontalPos HorizontalPos, TIESize Size, double SpecWidth,
                                   double SpecHeight, double GammaCorrection)
{
  const TKeep op(this);
  TPrinter* p = APrinter ? APrinter : Printer();
  const double pageW = p->PageWidth(), pageH = p->PageHeight();
  // Five pixels are taken off each limit below, so a limit of 5 or less would leave no room for a
  // page.
  if (Bitmap == nullptr || pageW <= 0 || pageH <= 0 || MaxBitmapWidth <= 5 || MaxBitmapHeight <= 5) {
    return;
  }
  // The scale in percent at which the page fits both limits. A 2550 x 3300 page within 515 x 665
  // gives 510 / 25.5 = 20 and 660 / 33 = 20, so the bitmap is 510 x 660 and 300 dpi becomes 60.
  const double s = std::min((MaxBitmapWidth - 5) / (pageW / 100), (MaxBitmapHeight - 5) / (pageH / 100));
  const double f = s / 100;
  const auto W = static_cast<int>(std::trunc(pageW * f)), H = static_cast<int>(std::trunc(pageH * f));
  const auto dx = static_cast<int32_t>(std::trunc(p->XDpi() * f)),
             dy = static_cast<int32_t>(std::trunc(p->YDpi() * f));
  // Shrunk first, so the format change has a single pixel to deal with and not the old picture.
  Bitmap->SetSize(1, 1);
  Bitmap->SetPixelFormat(pf24bit);
  Bitmap->SetSize(W, H);
  TCanvas* c = Bitmap->Canvas();
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(clWhite);
  c->FillRect(TRect{0, 0, W, H});
  // A strong reduction can truncate the resolution to 0, which would divide by zero below. The
  // caller then gets the blank white page.
  if (dx <= 0 || dy <= 0) {
    return;
  }
  // Pixels and resolution are scaled alike, so the page keeps its size in inches (510 / 60 = 8.5)
  // and the layout code for real printing serves unchanged.
  PrintImageEx(c, dx, dy, double(W) / dx, double(H) / dy, MarginLeft, MarginTop, MarginRight, MarginBottom,
               VerticalPos, HorizontalPos, Size, SpecWidth, SpecHeight, GammaCorrection);
  // A clear brush leaves the image visible inside the margin frame, and the pmNot pen inverts what
  // it crosses, so the dashes show on white paper and dark pixels alike.
  c->Brush()->SetStyle(bsClear);
  c->Pen()->SetColor(clBlack);
  c->Pen()->SetMode(pmNot);
  c->Pen()->SetStyle(psDash);
  c->Pen()->SetWidth(1);
  // Margins far past the page (or not numbers) still give a frame of pixels an int holds.
  const auto px = [](double V) {
    // NaN fails both range comparisons and the test for above zero, so it ends at the lower limit.
    return V >= -(1 << 24) && V <= (1 << 24) ? static_cast<int>(std::trunc(V))
           : V > 0                           ? (1 << 24)
                                             : -(1 << 24);
  };
  // Right and bottom are measured back from the page's edge: with W 510, 60 dpi and half-inch
  // margins the frame runs from 30 to 480.
  c->Rectangle(px(dx * MarginLeft), px(dy * MarginTop), px(W - MarginRight * dx), px(H - MarginBottom * dy));
}

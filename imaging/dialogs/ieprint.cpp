/*
 * Turns the text and check states of named controls into print arguments and hands them to an I/O
 * component, which either draws a preview bitmap or prints a job. Settings and arguments are in
 * inches, while the fields hold inches or centimetres, so values are scaled by XMult on the way in
 * and out. Field handlers change the control map C and end in the virtual PrintPreview, which the
 * multi-image form overrides to work from a page holder filled from its source view. FormActivate
 * has to run once the form is up, because it fills the controls and draws the first preview.
 */
#include "imaging/dialogs/ieprint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iesupport.h"
#include "imaging/core/iewords_messages.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/textnumbers.h"
#include "platform/ui/printers.h"

// Formats twice: a scientific pass finds the exponent after rounding, then either its mantissa is
// reused or the value is formatted again in fixed form. With Precision 4 and Digits 4, 2.54 gives
// "2.54" and 12346 gives "1.235E+0004".
std::string IEFloatToStrG(double Value, int Precision, int Digits)
{
  if (!std::isfinite(Value)) return std::isnan(Value) ? "NAN" : Value > 0 ? "INF" : "-INF";
  if (Value == 0) return "0";
  Precision = std::clamp(Precision, 1, 18);
  // to_chars, not printf: "." whatever the locale (printf wrote "6,000" under a comma locale,
  // and its trailing zeros stayed).
  char buf[400];
  // One digit before the point plus Precision - 1 after it makes Precision significant digits.
  // Rounding can raise the exponent: 9.9996 at 4 digits becomes 1.000e+01, so exp10 is 1 and not
  // 0.
  auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, Precision - 1);
  const std::string_view sci(buf, size_t(r.ptr - buf));
  const size_t e = sci.find('e');
  // The exponent after rounding to Precision digits decides the form.
  const int exp10 = TextToIntDef(sci.substr(e + 1), 0);
  const auto trimZeros = [](std::string t) {
    // Only zeros behind a decimal point are dropped, so a whole number such as "6000" keeps its
    // zeros. The point itself goes when nothing is left behind it.
    if (t.find('.') != std::string::npos) {
      while (t.back() == '0')
        t.pop_back();
      if (t.back() == '.') t.pop_back();
    }
    return t;
  };
  // The exponent form takes over when the integer part has more digits than Precision, or for
  // values below 0.00001. An exponent of exactly -5 still prints in fixed form.
  if (exp10 >= Precision || exp10 < -5) {
    std::string exp = std::to_string(std::abs(exp10));
    while (int(exp.size()) < Digits)
      exp.insert(exp.begin(), '0');
    return trimZeros(std::string(sci.substr(0, e))) + "E" + (exp10 < 0 ? "-" : "+") + exp;
  }
  // The number of decimals shrinks as the integer part grows: 15.24 has exponent 1, so Precision 4
  // leaves 4 - 1 - 1 = 2 decimals.
  r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed,
                    std::max(0, Precision - 1 - exp10));
  return trimZeros(std::string(buf, r.ptr));
}

// Out-of-range input is replaced by Default, not clamped: "12000" gives Default, while 10000
// itself is still accepted. Default is in the same unit as the text, so callers scale the result
// afterwards.
double IEFieldToFloat(const std::string& Text, double Default)
{
  const double v = static_cast<double>(IEStrToFloatDef(Text, Default));
  if (!std::isfinite(v) || std::fabs(v) > 10000) return Default;
  return v;
}

namespace {
// The text form of the number fields. Four significant digits are kept, so a value that passes
// through a field comes back rounded: 8.26772 is shown, and later read, as 8.268.
std::string G4(double v)
{
  return IEFloatToStrG(v, 4, 4);
}
// Entry 0 is a placeholder, so that an index equals the number at the end of the control's name.
const char* const kEdits[] = {"", "Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7"};
} // namespace

// Fills every control with usable values, so ReadArgs works before LoadParameters has run and also
// when no Params are given.
TIEPrintFormBase::TIEPrintFormBase(TComponent* AOwner, int FormNumber)
    : TComponent(AOwner), FForm(FormNumber), FPreview(std::make_unique<TBitmap>())
{
  for (int i = 1; i <= 4; ++i)
    C[kEdits[i]].Text.assign(1, '1');
  C["Edit5"].Text = "6";
  C["Edit6"].Text = "4";
  C["Edit7"].Text = "1";
  C["ComboBox1"].Items = {"Normal", "Fit to page", "Stretch to page", "Specified size"};
  C["ComboBox2"].Items = FForm == 2 ? std::vector<std::string>{"Inches", "cm"} : std::vector<std::string>{};
  // The size fields start hidden. LoadParameters or ComboBox1Change shows them when the specified
  // size is the chosen mode.
  for (const char* n : {"Edit5", "Edit6", "UpDown5", "UpDown6", "Label5", "Label6", "Label7", "Label8"}) {
    C[n].Visible = C[n].Enabled = false;
  }
  C["SpeedButton5"].Checked = true;
  // With a size of 0, PrintPreview of form 1 returns early until the window has set the real size.
  if (FForm == 1) {
    FormWidth = FormHeight = 0; // maximised: the window sets it
  }
  static const char* const hints[] = {"Top Left",     "Top Center",  "Top Right",     "Center Left", "Center",
                                      "Center Right", "Bottom Left", "Bottom Center", "Bottom Right"};
  // Buttons 1 to 9 run row by row from the top left. SetLanguage replaces these hints for the
  // forms other than form 2.
  for (int i = 0; i < 9; ++i)
    C["SpeedButton" + std::to_string(i + 1)].Hint = hints[i];
  SetLanguage(msEnglish);
}

TIEPrintFormBase::~TIEPrintFormBase() = default;

// The factor from inches to the unit on display. Values are multiplied by it when shown and
// divided by it when read, so 1 inch shows as 2.54 in either centimetre mode.
double TIEPrintFormBase::XMult() const
{
  return MeasureUnit == ieduCm || MeasureUnit == ieduSelectableDefCm ? 2.54 : 1;
}

void TIEPrintFormBase::FormActivate()
{
  if (FActivated) return; // once per showing: a closing colour or printer dialog reloads nothing
  FActivated = true;
  // While Updating is set, the base PrintPreview returns at once, so filling the controls can't
  // cause a preview of half-loaded values. One preview follows after it is cleared.
  Updating = true;
  LoadParameters();
  // Without Params nothing has chosen a size mode, so fit to page is taken.
  if (C["ComboBox1"].ItemIndex < 0) C["ComboBox1"].ItemIndex = 1;
  if (FForm == 2) {
    const bool selectable = MeasureUnit == ieduSelectableDefInches || MeasureUnit == ieduSelectableDefCm;
    C["GroupBox6"].Visible = selectable;
    // ComboBox2 lists inches first and centimetres second. The index is set even when the group is
    // hidden because the unit is fixed.
    C["ComboBox2"].ItemIndex = MeasureUnit == ieduSelectableDefCm || MeasureUnit == ieduCm ? 1 : 0;
  }
  Updating = false;
  PrintPreview(false);
}

// The settings are kept in inches, so a dialog shown later in the other unit finds the same
// sizes.
void TIEPrintFormBase::LoadParameters()
{
  // Without Params the constructor's values stay in the controls.
  if (Params == nullptr) return;
  const double f = XMult();
  C["Edit1"].Text = G4(Params->MarginTop * f);
  C["Edit2"].Text = G4(Params->MarginLeft * f);
  C["Edit3"].Text = G4(Params->MarginRight * f);
  C["Edit4"].Text = G4(Params->MarginBottom * f);
  // Stored positions count from 0 and the buttons from 1, so position 4, the centre, presses
  // SpeedButton5.
  for (int i = 1; i <= 9; ++i)
    C["SpeedButton" + std::to_string(i)].Checked = Params->Position == i - 1;
  C["ComboBox1"].ItemIndex = Params->Size;
  if (Params->Size == psSpecifiedSize) {
    for (const char* n : {"Edit5", "Edit6", "UpDown5", "UpDown6", "Label5", "Label6", "Label7", "Label8"})
      C[n].Visible = C[n].Enabled = true;
  }
  TIEBitmap* bmp = IO ? IO->IEBitmap() : nullptr;
  // Gives the size to show: a stored size above 0 wins, otherwise the image's own size at its
  // resolution. 1200 pixels at 300 dpi give 4 inches, shown as 10.16 in centimetres. With no image
  // the result is 0.
  const auto own = [&](double stored, int pixels, int32_t dpi) {
    if (stored > 0) return stored * f;
    // An image without a resolution is measured at the default one.
    const int32_t d = dpi > 1 ? dpi : (gDefaultDPIX > 1 ? gDefaultDPIX : 96);
    return double(pixels) / d * f;
  };
  C["Edit5"].Text = G4(own(Params->Width, bmp ? bmp->GetWidth() : 0, IO ? IO->Params()->DPIX : 0));
  C["Edit6"].Text = G4(own(Params->Height, bmp ? bmp->GetHeight() : 0, IO ? IO->Params()->DPIY : 0));
  C["Edit7"].Text = G4(Params->Gamma);
}

// The reverse of LoadParameters: reads the fields in the shown unit and stores inches.
void TIEPrintFormBase::SaveParameters()
{
  if (Params == nullptr) return;
  const double f = XMult();
  // The fallback f divided by f is 1, so an unreadable margin is stored as 1 inch in either unit.
  Params->MarginTop = IEFieldToFloat(C["Edit1"].Text, f) / f;
  Params->MarginLeft = IEFieldToFloat(C["Edit2"].Text, f) / f;
  Params->MarginRight = IEFieldToFloat(C["Edit3"].Text, f) / f;
  Params->MarginBottom = IEFieldToFloat(C["Edit4"].Text, f) / f;
  for (int i = 1; i <= 9; ++i) {
    if (C["SpeedButton" + std::to_string(i)].Checked) {
      Params->Position = static_cast<TIOPrintPreviewPosition>(i - 1);
      break;
    }
  }
  const int size = C["ComboBox1"].ItemIndex;
  // An index outside the known modes, such as -1 for no choice, leaves the stored mode as it was.
  if (size >= 0 && size <= psSpecifiedSize) Params->Size = static_cast<TIOPrintPreviewSize>(size);
  // A stored size of 0 means that the image's own size is used. It stays 0 here, so the next
  // LoadParameters measures whatever image is then given.
  if (Params->Width > 0) Params->Width = IEFieldToFloat(C["Edit5"].Text, 6) / f;
  if (Params->Height > 0) Params->Height = IEFieldToFloat(C["Edit6"].Text, 4) / f;
  const double g = IEFieldToFloat(C["Edit7"].Text, 1);
  Params->Gamma = g > 0 ? g : 1;
}

// Takes a snapshot of the controls that serves preview and printing alike, so the page shown and
// the page printed come from the same rules.
TIEPrintArgs TIEPrintFormBase::ReadArgs() const
{
  // Looking a control up by name needs a mutable C. Nothing here assigns to a control.
  auto& c = const_cast<TIEDlgControls&>(C);
  const auto down = [&](std::initializer_list<int> b) {
    for (int i : b)
      if (c["SpeedButton" + std::to_string(i)].Checked) return true;
    return false;
  };
  TIEPrintArgs a;
  // The 3 x 3 grid is split into a row and a column. Button 6 is in neither the top nor the bottom
  // row, so it is centred vertically, and it is in the third column, so it goes right. With no
  // button down both default to the centre.
  a.VerticalPos = down({7, 8, 9}) ? ievpBOTTOM : down({1, 2, 3}) ? ievpTOP : ievpCENTER;
  a.HorizontalPos = down({1, 4, 7}) ? iehpLEFT : down({3, 6, 9}) ? iehpRIGHT : iehpCENTER;
  const int s = c["ComboBox1"].ItemIndex;
  // The list index is cast straight to the size mode, so the order of ComboBox1's items must match
  // the enumeration. An index outside 0 to 3 reads as fit to page.
  a.Size = s >= 0 && s <= 3 ? static_cast<TIESize>(s) : iesFITTOPAGE;
  const double f = XMult();
  // Negative margins would place the image off the sheet: they read as 0.
  const auto margin = [&](const char* e) { return std::max(0.0, IEFieldToFloat(c[e].Text, 0)) / f; };
  a.MarginLeft = margin("Edit2");
  a.MarginTop = margin("Edit1");
  a.MarginRight = margin("Edit3");
  a.MarginBottom = margin("Edit4");
  a.Width = IEFieldToFloat(c["Edit5"].Text, 1) / f;
  a.Height = IEFieldToFloat(c["Edit6"].Text, 1) / f;
  if (FForm != 3) { // the multi-image form prints a size of 0 as nothing
    // A size of exactly 0 becomes a thousandth of an inch, so these forms never pass 0 on to the
    // I/O component.
    if (a.Width == 0) a.Width = 0.001;
    if (a.Height == 0) a.Height = 0.001;
  }
  a.Gamma = IEFieldToFloat(c["Edit7"].Text, 1);
  if (a.Gamma <= 0) a.Gamma = 1; // gamma 0 would divide by zero in the correction
  return a;
}

// Returns IO itself, or the I/O component of a temporary copy with the annotations drawn in. In
// the second case the result belongs to the object in Temporary, so the caller must keep that
// alive until it has finished printing. Returns null only when IO is null.
TVavevOdIO* TIEPrintFormBase::PrintingComponent(std::unique_ptr<TComponent>& Temporary)
{
  if (!Annotations || IO == nullptr || IO->IEBitmap() == nullptr) return IO;
  auto vect = std::make_unique<TVavevOdVect>(nullptr);
  // The annotations are drawn into a copy, so the caller's image keeps its pixels and its pixel
  // format.
  vect->GetIEBitmap()->Assign(IO->IEBitmap());
  TIOParamsVals* p = IO->Params();
  if (p->HasImagingAnnot() && p->GetImagingAnnot()->GetObjectsCount() > 0) {
    p->GetImagingAnnot()->CopyToTVavevOdVect(vect.get());
    // The bitmap is made 24-bit before drawing, so that coloured objects don't depend on the
    // image's own format. Once they are part of the pixels, the objects themselves are removed.
    vect->GetIEBitmap()->SetPixelFormat(ie24RGB);
    vect->DrawObjectsToBitmap(vect->GetIEBitmap(), false);
    vect->RemoveAllObjects();
  }
  TVavevOdIO* io = vect->GetVavevOdIO();
  // Assigning the bitmap doesn't fill in the I/O parameters of the copy, so the resolution and the
  // printing filter are carried over separately.
  io->Params()->DPIX = p->DPIX;
  io->Params()->DPIY = p->DPIY;
  vect->SetDPIX(p->DPIX);
  vect->SetDPIY(p->DPIY);
  io->PrintingFilter = IO->PrintingFilter;
  // Ownership passes to the caller here. Otherwise the copy would be destroyed on return and io
  // would dangle.
  Temporary = std::move(vect);
  return io;
}

// Draws the preview or prints one job with the same arguments. It returns without doing either
// while Updating is set, while form 1 has no real size yet, or when there is no I/O component.
void TIEPrintFormBase::PrintPreview(bool Print)
{
  if (Updating) return;
  if (FForm == 1 && !(FormWidth > 99 && FormHeight > 99)) return;
  const TIEPrintArgs a = ReadArgs();
  // Declared outside the branches so that an annotated copy lives until the drawing or the job is
  // done.
  std::unique_ptr<TComponent> temporary;
  TVavevOdIO* io = PrintingComponent(temporary);
  if (io == nullptr) return;
  TPrinter* printer = APrinter ? APrinter : Printer();
  if (Print) {
    printer->SetTitle(JobTitle); // before the job starts, so the document carries it
    printer->BeginDoc();
    try {
      io->PrintImage(printer->Canvas(), a.MarginLeft, a.MarginTop, a.MarginRight, a.MarginBottom,
                     a.VerticalPos, a.HorizontalPos, a.Size, a.Width, a.Height, a.Gamma);
    } catch (...) {
      // The started job is dropped before the exception goes on to Print, which turns it into a
      // message. EndDoc is reached only when the page was drawn.
      printer->Abort();
      throw;
    }
    printer->EndDoc();
  } else {
    io->PreviewPrintImage(FPreview.get(), PreviewWidth, PreviewHeight, printer, a.MarginLeft, a.MarginTop,
                          a.MarginRight, a.MarginBottom, a.VerticalPos, a.HorizontalPos, a.Size, a.Width,
                          a.Height, a.Gamma);
    if (Host) Host->PreviewChanged(*this);
  }
}

void TIEPrintFormBase::ComboBox1Change()
{
  const bool specified = C["ComboBox1"].ItemIndex == 3; // the size typed in, width and height
  for (const char* n : {"Edit5", "Edit6", "UpDown5", "UpDown6"})
    C[n].Visible = C[n].Enabled = specified;
  // Only form 2 has captions and unit labels beside the size fields. In the other forms these
  // labels stay hidden, as the constructor left them.
  if (FForm == 2) {
    for (const char* n : {"Label5", "Label6", "Label7", "Label8"})
      C[n].Visible = C[n].Enabled = specified;
  }
  PrintPreview(false);
}

// Steps a field by 0.01 in the shown unit, or by 0.1 for the gamma, and stops at 0. Unreadable
// text counts as 0, so a step up from it gives "0.01".
void TIEPrintFormBase::incdecmargins(const std::string& Edit, bool Up)
{
  const double step = Edit == "Edit7" ? 0.1 : 0.01;
  double v = IEFieldToFloat(C[Edit].Text, 0) + (Up ? step : -step);
  if (v < 0) v = 0;
  C[Edit].Text = G4(v);
  FieldChanged();
}

void TIEPrintFormBase::UpDownClick(int Index, bool Up)
{
  // Index 0 is the placeholder in kEdits and also what a name without a number yields, so it is
  // ignored with the rest outside 1 to 7.
  if (Index >= 1 && Index <= 7) incdecmargins(kEdits[Index], Up);
}

void TIEPrintFormBase::SpeedButtonClick(int Index)
{
  if (Index < 1 || Index > 9) return;
  // Rewriting all nine states leaves exactly one button down, which ReadArgs and SaveParameters
  // rely on to find the position.
  for (int i = 1; i <= 9; ++i)
    C["SpeedButton" + std::to_string(i)].Checked = i == Index;
  PrintPreview(false);
}

void TIEPrintFormBase::FieldChanged()
{
  PrintPreview(false);
}

// The preview is drawn again even when the setup was cancelled; without a Host that is all that
// happens.
void TIEPrintFormBase::PrinterSetup()
{
  if (Host) Host->PrinterSetup(*this);
  PrintPreview(false);
}

void TIEPrintFormBase::SetLanguage(TMsgLanguage L)
{
  // Stored before anything else, because SetLanguage_units reads Language instead of taking a
  // parameter.
  Language = L;
  const auto w = [L](TMsgLanguageWords Word) { return iemsg(Word, L); };
  const auto group = [&](TMsgLanguageWords Word) { return ' ' + w(Word) + ' '; };
  Caption = w(IEMSG_PRINT);
  // Only the words change. The order must stay, since the item index is read as the size mode.
  C["ComboBox1"].Items = {w(IEMSG_NORMAL), w(IEMSG_FITTOPAGE), w(IEMSG_STRETCHTOPAGE),
                          w(IEMSG_SPECIFIEDSIZE)};
  if (FForm == 2) {
    SetLanguage_units();
    C["Label1"].Text = w(IEMSG_TOP);
    C["Label2"].Text = w(IEMSG_LEFT);
    C["Label3"].Text = w(IEMSG_RIGHT);
    C["Label4"].Text = w(IEMSG_BOTTOM);
    C["GroupBox2"].Text = group(IEMSG_POSITION);
    C["GroupBox5"].Text = group(IEMSG_PREVIEW);
    C["GroupBox3"].Text = group(IEMSG_SIZE);
    C["GroupBox4"].Text = group(IEMSG_GAMMACORRECTION);
    C["Label5"].Text = w(IEMSG_WIDTH);
    C["Label6"].Text = w(IEMSG_HEIGHT);
    C["Label9"].Text = w(IEMSG_VALUE2);
    C["Button1"].Text = w(IEMSG_OK);
    C["Button2"].Text = w(IEMSG_CANCEL);
    C["Button4"].Text = w(IEMSG_PRINTSETUP) + "...";
    C["GroupBox6"].Text = w(IEMSG_MEASUREUNITS);
    C["Label10"].Text = w(IEMSG_UNITS);
    C["ComboBox2"].Items = {w(IEMSG_INCHES), "cm"};
    return;
  }
  // The window's menu takes its captions from Print1, PrintSetup1 and Exit1, so the language has
  // to be set before the window is built.
  C["Print1"].Text = w(IEMSG_PRINT);
  C["PrintSetup1"].Text = w(IEMSG_PRINTSETUP) + "...";
  C["Exit1"].Text = C["SpeedButton12"].Text = w(IEMSG_CLOSE2);
  C["Edit1"].Hint = w(IEMSG_TOPMARGIN);
  C["Edit2"].Hint = w(IEMSG_LEFTMARGIN);
  C["Edit3"].Hint = w(IEMSG_RIGHTMARGIN);
  C["Edit4"].Hint = w(IEMSG_BOTTOMMARGIN);
  C["ComboBox1"].Hint = w(IEMSG_LOCATIONSIZE);
  C["Edit5"].Hint = w(IEMSG_WIDTH);
  C["Edit6"].Hint = w(IEMSG_HEIGHT);
  static const TMsgLanguageWords hints[] = {IEMSG_TOPLEFT,    IEMSG_TOPCENTER,    IEMSG_TOPRIGHT,
                                            IEMSG_CENTERLEFT, IEMSG_CENTER,       IEMSG_CENTERRIGHT,
                                            IEMSG_BOTTOMLEFT, IEMSG_BOTTOMCENTER, IEMSG_BOTTOMRIGHT};
  for (int i = 0; i < 9; ++i)
    C["SpeedButton" + std::to_string(i + 1)].Hint = w(hints[i]);
  C["Edit7"].Hint = w(IEMSG_GAMMACORRECTION);
  C["SpeedButton10"].Hint = w(IEMSG_PRINTSETUP);
  C["SpeedButton11"].Hint = w(IEMSG_PRINT);
}

// Puts the current unit into the margins' caption and behind the size fields. It is separate from
// SetLanguage because a change of unit needs it too.
void TIEPrintFormBase::SetLanguage_units()
{
  const bool inches = MeasureUnit == ieduInches || MeasureUnit == ieduSelectableDefInches;
  const std::string unit = inches ? iemsg(IEMSG_INCHES, Language) : "cm";
  C["GroupBox1"].Text = ' ' + iemsg(IEMSG_MARGINS, Language) + " (" + unit + ") ";
  C["Label7"].Text = C["Label8"].Text = unit;
}

// Converts the numbers in the fields when the unit changes, so the physical sizes stay the same
// apart from rounding to four digits: a width of 6 inches becomes 15.24 cm.
void TIEPrintFormBase::ComboBox2Change()
{
  const TIEDialogsMeasureUnit unit =
      C["ComboBox2"].ItemIndex == 1 ? ieduSelectableDefCm : ieduSelectableDefInches;
  const bool wasCm = XMult() != 1;
  if (unit != MeasureUnit) {
    MeasureUnit = unit;
    const bool nowCm = XMult() != 1;
    // A move from the fixed to the selectable form of the same unit changes MeasureUnit but not
    // the factor, so the numbers must not be scaled.
    if (wasCm != nowCm) {
      const double k = nowCm ? 2.54 : 0.3937007874015748;
      // Fields 1 to 6 are lengths. Edit7 holds the gamma, which has no unit, and is left out.
      for (int i = 1; i <= 6; ++i)
        C[kEdits[i]].Text = G4(IEFieldToFloat(C[kEdits[i]].Text, 0) * k);
    }
  }
  SetLanguage_units();
}

bool TIEPrintFormBase::Print()
{
  PrintFailure.clear();
  TPrinter* printer = APrinter ? APrinter : Printer();
  // The PDF printer, which stands in when the desktop has none, prints only into a named file.
  if (printer->PrinterName().empty() && printer->OutputFileName().empty()) {
    PrintFailure = iedlgmsg(IEDLG_NOPRINTER, Language);
  } else {
    try {
      // The call is virtual, so the multi-image form prints its own set of pages through this same
      // error handling.
      PrintPreview(true);
      return true;
    } catch (const std::exception& e) {
      PrintFailure = iedlgmsg(IEDLG_PRINTFAILED, Language) + ":\n" + e.what();
    }
  }
  // Reached only after a failure, since a finished print has already returned.
  IEShowMessageIn(PrintFailure, Language);
  return false;
}

// The settings are saved before printing, so they are kept even if the job fails. In that case
// ModalResult stays unset and the dialog remains open for another try.
void TIEPrintFormBase::Button1Click()
{
  SaveParameters();
  if (Print()) ModalResult = mrOk;
}

void TIEPrintFormBase::SpeedButton12Click()
{
  SaveParameters();
  ModalResult = mrOk;
}

void TIEPrintFormBase::Exit1Click()
{
  ModalResult = mrOk;
}

// The result is not used: the window stays open after printing, whether or not it worked.
void TIEPrintFormBase::Print1Click()
{
  Print();
}

// ---- the multi-image form ----

TfiePrnForm3::TfiePrnForm3(TComponent* AOwner)
    : TIEPrintFormBase(AOwner, 3), FList(std::make_unique<TVavevOdMView>(nullptr)),
      FPage(std::make_unique<TVavevOdVect>(nullptr))
{
  // These values are above the limit of 100 in this form's PrintPreview, so it can preview before
  // a window has reported its size.
  FormWidth = 898, FormHeight = 626;
  C["ComboBox1"].ItemIndex = 1;
  // The list keeps thumbnails only: the pages are printed from the source view.
  FList->StoreType = ietThumb;
  FList->SetThumbWidth(150);
  FList->SetThumbHeight(190);
  FList->SetGridWidth(-1);
  FList->SetBottomGap(5);
  FList->SetSelectionWidth(3);
  FList->SetSelectionColor(clGreen);
  FList->SetStyle(iemsFlat);
  FList->SetEnableMultiSelect(true);
  FList->SetThumbnailsBorderWidth(1);
  FList->SetThumbnailsBorderColor(clGray);
  SetLanguage3(msEnglish);
}

TfiePrnForm3::~TfiePrnForm3() = default;

// The item order matters: PrintPreview takes index 1 as the selected images and any other index as
// all of them.
void TfiePrnForm3::SetLanguage3(TMsgLanguage L)
{
  SetLanguage(L); // form 1's hints and captions are the same words
  C["ComboBox2"].Items = {iemsg(IEMSG_PRINTALL, L), iemsg(IEMSG_PRINTSELECTED, L)};
}

void TfiePrnForm3::FormActivate()
{
  if (FActivated) return; // once per showing: a second fill would append every image again
  FActivated = true;
  FList->SetFillThumbnail(false);
  FList->SoftShadow.Enabled = true;
  FList->SetGradientEndColor(clGray);
  // A SourceView set by the caller wins. If the component's attached view is of another type the
  // cast gives null, and the list stays empty.
  if (SourceView == nullptr && Component != nullptr) {
    SourceView = dynamic_cast<TVavevOdMView*>(Component->AttachedMView());
  }
  if (SourceView != nullptr) {
    TVavevOdMIO* srcMio = Annotations ? SourceView->GetVavevOdMIO() : nullptr;
    TVavevOdMIO* listMio = Annotations ? FList->GetVavevOdMIO() : nullptr;
    for (int k = 0; k < SourceView->GetImageCount(); ++k) {
      // An entry is appended even when the source has no bitmap for it. That keeps list and source
      // indices equal, which ImageSelect relies on when it passes a list index to GetPage.
      const int idx = FList->AppendImage();
      TIEBitmap* b = SourceView->GetTIEBitmap(k);
      if (b != nullptr) FList->SetIEBitmapEx(idx, b);
      // Each bitmap is released before the next one is fetched, so this loop doesn't hold all the
      // full images at once.
      SourceView->ReleaseBitmap(k);
      FList->GetImageTopText(idx)->SetCaption(iedlgmsg(IEDLG_IMAGE, Language) + ' ' + std::to_string(k + 1));
      if (srcMio && listMio && srcMio->GetParams(k) && listMio->GetParams(idx)) {
        listMio->GetParams(idx)->Assign(srcMio->GetParams(k));
      }
    }
  }
  if (FList->GetImageCount() > 0) FList->SetSelectedItem(0);
  C["ComboBox1"].ItemIndex = 1;
  C["ComboBox2"].ItemIndex = 0;
  ImageSelect();
}

// Loads one source image into FPage, with its annotations drawn in when they are wanted. Preview
// and printing share FPage, so each call replaces the page before it. An index out of range leaves
// the old page in place.
void TfiePrnForm3::GetPage(int Index)
{
  if (SourceView == nullptr || Index < 0 || Index >= SourceView->GetImageCount()) return;
  SourceView->CopyToIEBitmap(Index, FPage->GetIEBitmap());
  TVavevOdMIO* mio = Annotations ? SourceView->GetVavevOdMIO() : nullptr;
  TIOParamsVals* rec = mio ? mio->GetParams(Index) : nullptr;
  if (rec && rec->HasImagingAnnot() && rec->GetImagingAnnot()->GetObjectsCount() > 0) {
    rec->GetImagingAnnot()->CopyToTVavevOdVect(FPage.get());
    FPage->GetIEBitmap()->SetPixelFormat(ie24RGB);
    FPage->DrawObjectsToBitmap(FPage->GetIEBitmap(), false);
    FPage->RemoveAllObjects();
  }
  FPage->Update();
}

void TfiePrnForm3::ImageSelect()
{
  const int sel = FList->SelectedItem();
  // With nothing selected the page already in FPage is previewed again.
  if (sel >= 0) GetPage(sel);
  PrintPreview(false);
}

// Prints onto the current sheet only. The caller starts the job and changes sheets, and must load
// the selected image again afterwards, because GetPage overwrites the one on preview.
void TfiePrnForm3::PrintOne(int Index, const TIEPrintArgs& A, TPrinter* P)
{
  GetPage(Index);
  TVavevOdIO* io = FPage->GetVavevOdIO();
  io->PrintingFilter = PrintFilter;
  io->PrintImage(P->Canvas(), A.MarginLeft, A.MarginTop, A.MarginRight, A.MarginBottom, A.VerticalPos,
                 A.HorizontalPos, A.Size, A.Width, A.Height, A.Gamma);
}

void TfiePrnForm3::PrintPreview(bool Print)
{
  // A form below 100 x 100 neither previews nor prints.
  if (FormWidth < 100 || FormHeight < 100) return;
  const TIEPrintArgs a = ReadArgs();
  TPrinter* printer = APrinter ? APrinter : Printer();
  if (!Print) {
    TVavevOdIO* io = FPage->GetVavevOdIO();
    io->PrintingFilter = PrintFilter;
    io->PreviewPrintImage(FPreview.get(), PreviewWidth, PreviewHeight, printer, a.MarginLeft, a.MarginTop,
                          a.MarginRight, a.MarginBottom, a.VerticalPos, a.HorizontalPos, a.Size, a.Width,
                          a.Height, a.Gamma);
    if (Host) Host->PreviewChanged(*this);
    return;
  }
  std::vector<int> pages;
  if (C["ComboBox2"].ItemIndex == 1) {
    for (int i = 0; i < FList->GetMultiSelectedImagesCount(); ++i)
      pages.push_back(FList->GetMultiSelectedImages(i));
  } else if (SourceView != nullptr) {
    for (int i = 0; i < SourceView->GetImageCount(); ++i)
      pages.push_back(i);
  }
  // Nothing chosen starts no job: an empty document would still reach the printer.
  if (pages.empty()) return;
  printer->SetTitle(JobTitle);
  printer->BeginDoc();
  try {
    for (size_t i = 0; i < pages.size(); ++i) {
      // The job begins with a sheet of its own, so a new one is asked for only between images:
      // three images need two calls.
      if (i > 0) printer->NewPage();
      PrintOne(pages[i], a, printer);
    }
  } catch (...) {
    printer->Abort();
    throw;
  }
  printer->EndDoc();
  // FPage now holds the last image printed, so the selected one is loaded and previewed again.
  ImageSelect();
}

void TfiePrnForm3::Add1Click()
{
  FList->SetThumbWidth(FList->ThumbWidth() + 50);
  FList->SetThumbHeight(FList->ThumbHeight() + 50);
}

// Each side shrinks by 10 and stops on its own: from 150 x 190 the width reaches 20 after 13
// steps, when the height is still 60, and the height follows after 17.
void TfiePrnForm3::Delete1Click()
{
  // Zooming out stops at 20 x 20: smaller thumbnails would vanish or go negative.
  FList->SetThumbWidth(std::max(20, FList->ThumbWidth() - 10));
  FList->SetThumbHeight(std::max(20, FList->ThumbHeight() - 10));
}

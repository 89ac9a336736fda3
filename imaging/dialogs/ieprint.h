// The print and print-preview dialogs of one image: TfiePrnForm2 (a dialog with a preview
// pane) and TfiePrnForm1 (a maximised preview window with a tool bar and a menu). Both gather
// margins, one of nine positions, a size mode, a specified size and a gamma correction, preview
// the printed page and print through the I/O component's PrintImage.
//
// Like the parameters dialog, each form is a model without a window: its controls by name in
// C, the handlers, and the preview bitmap the window shows. A TIEPrintFormHost (registered by
// the platform side, scripted by tests) shows it modally and runs the printer setup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imaging/core/ieresamplefilter.h"
#include "imaging/core/iewords.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/io/ieprintparams.h"
#include "imaging/io/vavevodio.h"

class TBitmap;
class TPrinter;
class TIEPrintFormBase;

// FloatToStrF in general format with Precision significant digits (exponent of at least Digits
// digits), "." as the decimal separator.
std::string IEFloatToStrG(double Value, int Precision, int Digits);
// A number typed into a field: its value, or Default when it is not a number, not finite or
// beyond +-10000 (the up-downs' range), so no absurd size reaches the printer.
double IEFieldToFloat(const std::string& Text, double Default);

class TIEPrintFormHost
{
public:
  virtual ~TIEPrintFormHost() = default;
  // Shows the form modally (its FormActivate once it is up); the modal result.
  virtual TModalResult ShowModal(TIEPrintFormBase& Form) = 0;
  // The printer setup dialog on the form's printer; true when confirmed.
  virtual bool PrinterSetup(TIEPrintFormBase& Form) = 0;
  // The preview bitmap changed.
  virtual void PreviewChanged(TIEPrintFormBase& /*Form*/) {}
};
extern std::function<std::unique_ptr<TIEPrintFormHost>(TIEPrintFormBase& Form)> IEPrintFormHostFactory;

// The nine values PrintImage takes.
struct TIEPrintArgs
{
  double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  TIEVerticalPos VerticalPos = ievpCENTER;
  TIEHorizontalPos HorizontalPos = iehpCENTER;
  TIESize Size = iesFITTOPAGE;
  double Width = 1, Height = 1, Gamma = 1;
};

class TIEPrintFormBase : public TComponent
{
public:
  explicit TIEPrintFormBase(TComponent* AOwner, int FormNumber);
  ~TIEPrintFormBase() override;
  int FormNumber() const { return FForm; }

  // ---- given by the caller ----
  TVavevOdIO* IO = nullptr;
  TIEDialogsMeasureUnit MeasureUnit = ieduInches;
  TMsgLanguage Language = msEnglish;
  std::string JobTitle;
  TIOPrintPreviewParams* Params = nullptr;
  bool Annotations = false;
  bool Updating = false;
  std::string Caption = "Print";
  TFont Font;                   // the caller's preview font, which the window's controls show
  TPrinter* APrinter = nullptr; // nullptr: the process's printer
  TIEPrintFormHost* Host = nullptr;
  TIEDlgControls C;
  TModalResult ModalResult = mrNone;
  // The room of the preview view, set by the window (the page is scaled into it).
  int PreviewWidth = 313, PreviewHeight = 330;
  // The form's own size (form 1 previews only above 99 x 99).
  int FormWidth = 664, FormHeight = 356;
  TBitmap* PreviewBitmap() const { return FPreview.get(); }

  double XMult() const;
  virtual void FormActivate();
  void LoadParameters();
  void SaveParameters();
  // The values the controls give now, in inches.
  TIEPrintArgs ReadArgs() const;
  // Preview, or print when Print is set.
  virtual void PrintPreview(bool Print);
  // Prints; when no job could be made, says why in a message box in the form's language, keeps
  // the reason in PrintFailure and answers false (the form stays open).
  bool Print();
  std::string PrintFailure;
  void ComboBox1Change();
  void incdecmargins(const std::string& Edit, bool Up);
  void UpDownClick(int Index, bool Up); // 1..6 margins and sizes, 7 gamma
  void SpeedButtonClick(int Index);     // 1..9: the position
  void FieldChanged();                  // a number field's change: preview
  void PrinterSetup();
  void SetLanguage(TMsgLanguage L);

  // ---- form 2 ----
  void SetLanguage_units();
  void ComboBox2Change();
  void Button1Click(); // OK
  // ---- form 1 ----
  void SpeedButton12Click(); // save and close
  void Exit1Click();         // close without saving
  void Print1Click();        // print

protected:
  TVavevOdIO* PrintingComponent(std::unique_ptr<TComponent>& Temporary);
  int FForm;
  std::unique_ptr<TBitmap> FPreview;
  bool FActivated = false;
};

class TfiePrnForm2 : public TIEPrintFormBase
{
public:
  explicit TfiePrnForm2(TComponent* AOwner) : TIEPrintFormBase(AOwner, 2) {}
};

class TfiePrnForm1 : public TIEPrintFormBase
{
public:
  explicit TfiePrnForm1(TComponent* AOwner) : TIEPrintFormBase(AOwner, 1) {}
};

class TVavevOdMView;
class TVavevOdMIO;
class TVavevOdVect;

// The images of a thumbnail view printed one per sheet: a thumbnail list on the left, the
// selected image's page previewed on the right. Keeps no settings between showings.
class TfiePrnForm3 : public TIEPrintFormBase
{
public:
  explicit TfiePrnForm3(TComponent* AOwner);
  ~TfiePrnForm3() override;

  TVavevOdMIO* Component = nullptr;
  // The view whose images are printed (the component's attached view when it is one).
  TVavevOdMView* SourceView = nullptr;
  TResampleFilter PrintFilter = rfFastLinear;
  TVavevOdMView* List() const { return FList.get(); }
  TVavevOdVect* PageHolder() const { return FPage.get(); }

  // Fills the list (once per showing), selects the first image, previews.
  void FormActivate() override;
  void GetPage(int Index);
  void ImageSelect();
  // Preview, or print (all images, or the selected ones in selection order, one per sheet).
  void PrintPreview(bool Print) override;
  void Add1Click();    // thumbnails larger
  void Delete1Click(); // thumbnails smaller, never below a readable size
  void SetLanguage3(TMsgLanguage L);

private:
  void PrintOne(int Index, const TIEPrintArgs& A, TPrinter* Printer);
  std::unique_ptr<TVavevOdMView> FList;
  std::unique_ptr<TVavevOdVect> FPage;
};

// TfPreviews: the processing-previews dialog. A source view holds the working copy of the
// caller's image, a result view a small copy of what the source view shows; fourteen pages
// (contrast, HSV, HSL, RGB, user filter, equalisation, bump map, lens, wave, morph filters,
// rotate, FFT, gamma, sharpen) each try their operation on the result ("Lock Preview" or
// "Preview"), "<<" commits the page to the source and OK commits it once more, writes every
// visited page back into the caller's record and closes.
//
// The values, load steps, operations and write-back of the pages are iepreviewsmodel.h's; this
// form holds the controls that show them and the handlers that move them.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "imaging/core/iewords.h"
#include "imaging/dialogs/iepreviewsmodel.h"
#include "platform/ui/forms.h"

class TButton;
class TCheckBox;
class TCheckListBox;
class TEdit;
class TGroupBox;
class THSVBox;
class THistogramBox;
class TIEFtImage;
class TLabel;
class TListBox;
class TOpenDialog;
class TPageControl;
class TPanel;
class TProgressBar;
class TRulerBox;
class TSaveDialog;
class TSpeedButton;
class TTabSheet;
class TTrackBar;
class TUpDown;
class TVavevOdProc;
class TVavevOdView;

class TfPreviews : public TForm
{
public:
  explicit TfPreviews(TComponent* AOwner);
  ~TfPreviews() override;

  // ---- what the caller sets and reads back ----
  TPreviewEffects PreviewEffects = 0;
  TProgressRec ProgressInfo;
  bool DefaultLockPreview = false;
  TTabSheet* StartPage = nullptr;
  std::string UndoCaption;
  // Not owned; read by each page's load step, written on OK.
  TIPDialogParams* ParamRecord = nullptr;

  // ---- the dialog's state ----
  TPreviewsValues Values;
  bool FilterCellsEnabled = false;
  bool HandlersEnabled = false;
  bool FinalRun = false;
  int ProgressOffset = 0;
  std::unique_ptr<TIEFtImage> FtImage;
  std::array<bool, PreviewsPageCount + 1> PageLoaded{};
  std::array<std::string, PreviewsPageCount + 1> PageCaptions{};

  // ---- frame ----
  TLabel *Label1, *Label2;
  TVavevOdView *VavevOd1, *VavevOd2;
  TButton *Button1, *Button2, *Button3, *Button6;
  TPageControl* PageControl1;
  TCheckBox* chkLockPreview;
  TOpenDialog* OpenDialog1;
  TSaveDialog* SaveDialog1;
  // The page of each tag (index 0 unused).
  std::array<TTabSheet*, PreviewsPageCount + 1> Sheets{};
  TTabSheet* Sheet(TPreviewsTag Tag) const { return Sheets[Tag]; }
  TPreviewsTag ActiveTag() const;

  // ---- pages ----
  // Contrast (Edit1, TrackBar1: contrast; Edit21, TrackBar12: brightness).
  TEdit *Edit1, *Edit21;
  TTrackBar *TrackBar1, *TrackBar12;
  // HSV (hue, saturation, value), base and new colour.
  TEdit *Edit19, *Edit18, *Edit17;
  TTrackBar *TrackBar9, *TrackBar10, *TrackBar11;
  THSVBox *HSVBox3, *HSVBox1;
  // HSL, RGB.
  TEdit *Edit4, *Edit2, *Edit3, *Edit7, *Edit6, *Edit5;
  TTrackBar *TrackBar2, *TrackBar3, *TrackBar5, *TrackBar6, *TrackBar7, *TrackBar8;
  // User filter: the cells by tag (0..8 the kernel, 9 the divisor).
  std::array<TEdit*, 10> FilterCells{};
  std::array<TUpDown*, 10> FilterUpDowns{};
  TButton *Button4, *Button5;
  TListBox* ListBox1;
  // Equalization.
  TRulerBox *RulerBox1, *RulerBox2;
  THistogramBox* HistogramBox1;
  TLabel *Label16, *Label17, *Label20, *Label21;
  TSpeedButton* SpeedButton3;
  TCheckListBox* CheckListBox1;
  // Bump map (left, top, width, height, source quantity) and its light colour.
  std::array<TEdit*, 5> BumpEdits{};
  THSVBox* HSVBox2;
  // Lens (left, top, width, height, refraction).
  std::array<TEdit*, 5> LensEdits{};
  // Wave (amplitude, length, phase) and "Reflective".
  std::array<TEdit*, 3> WaveEdits{};
  TCheckBox* CheckBox2;
  // Morph filters.
  TListBox* ListBox2;
  TEdit* Edit35;
  // Rotate.
  TEdit* EditRotate;
  TTrackBar* TrackBarRotate;
  TCheckBox *CheckBox3, *CheckBox4;
  // FFT.
  TVavevOdView* VavevOdView1;
  TVavevOdProc* VavevOdProc2;
  TProgressBar* ProgressBar1;
  TButton *Clear, *Button7;
  TCheckBox* CheckBox1;
  // Gamma.
  TEdit* edtGamma;
  TTrackBar* trkGamma;
  TCheckListBox* cbxGamma;
  TVavevOdView* VavevOdView2;
  // Sharpen.
  TEdit *Edit36, *Edit37;
  TTrackBar* TrackBar4;

  // ---- operations ----
  // Opens the dialog on its first page; runs once per showing (the form's OnShow).
  void FormActivate();
  void SetLanguage(TMsgLanguage Language);
  // The language of the texts and of the messages the dialog shows.
  TMsgLanguage Language = msEnglish;
  void ResetParameters(bool Forget);
  void applyAct(TVavevOdView* View);
  void CopyOrg();
  void CopyModToOrg();
  void UpdatePreviewZoom();
  void UpdatePreview();
  void GetIPParams();
  // Restores the result view's copy and applies the active page to it.
  void TrialRun();
  void TrialWhenLocked();

  // ---- frame handlers ----
  bool Button1Click();      // OK; false when the page refuses the image (a message said why)
  void Button3Click();      // Preview
  void Button6Click();      // "<<"
  void SpeedButton1Click(); // "Lock Preview" clicked
  void PageControl1Change();
  void VavevOd1ViewChange();
  // A press or release on the result view: the HSV page's base colour (left button), the
  // light's and the lens's place (any button).
  void VavevOd2MouseUp(int X, int Y, TMouseButton Button = mbLeft);
  void DrawGammaGraph(double Gamma);

  // ---- page handlers ----
  void TrackBar1Change();
  void Edit1Change();
  void TrackBar9Change();
  void Edit19Change();
  void HSVBox3Change();
  void TrackBar2Change();
  void Edit4Change();
  void TrackBar6Change();
  void Edit7Change();
  void Edit8Change(int Tag);
  void ListBox1Click();
  void Button4Click();
  void Button5Click();
  void LoadFilt();
  void RulerBox1RulerPosChange(int Grip);
  void RulerBox2RulerPosChange(int Grip);
  void CheckListBox1Click();
  void Edit22Change();
  void HSVBox2Change();
  void Edit27Change();
  void Edit32Change();
  void Edit35Change();
  void TrackBarRotateChange();
  void EditRotateChange();
  void SpeedButtonFlipHorClick();
  void ClearClick();
  void Button7Click();
  void CheckBox1Click();
  void trkGammaChange();
  void cbxGammaClick();
  void TrackBar4Change();
  void Edit36Change();

protected:
  // The texts are measured again in the new font: what it would cut widens.
  void FontChanged() override;

private:
  struct TTriple
  {
    std::array<TEdit*, 3> Edits;
    std::array<TTrackBar*, 3> Bars;
    std::array<int32_t*, 3> Fields;
  };
  void TripleTrackChange(TTriple& T);
  void TripleEditChange(TTriple& T, void (TfPreviews::*TrackHandler)());
  void LoadTriple(TTriple& T);
  void LoadPage(TPreviewsTag Tag);
  void ShowRuler(TRulerBox* Ruler, TRGB Down, TRGB Up);
  void RulerChange(TRulerBox* Ruler, int Grip, TLabel* LowLabel, TLabel* HighLabel, TRGB& Down, TRGB& Up);
  TPreviewsScale ResultScale() const;
  void SyncFFTSel();
  void FitTexts();
  void ShowFFTSel();
  void Build();
  TTriple FContrast, FHsv, FHsl, FRgb;
  bool FBuilt = false;
  // CopyOrg and applyAct run once at a time: a fit they cause does not start them again.
  bool FCopying = false;
  // The small copy's side, whose spectrum the FFT page shows.
  int FSmallSide = 0;
};

// Answers in place of the user when set (tests): called with the dialog activated, returns its
// modal result. Without it, where nobody can answer dialogs, the dialog reads as cancelled.
extern std::function<TModalResult(TfPreviews* Dialog)> PreviewsDialogHook;
// Shows the dialog modally (through the hook when set); FormActivate runs once.
TModalResult ExecutePreviewsDialog(TfPreviews* Dialog);

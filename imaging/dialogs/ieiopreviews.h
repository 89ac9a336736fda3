// The format-parameters dialog: the user tunes how the working image is saved (JPEG quality,
// TIFF compression, GIF colours...) while the image is encoded with those values, the encoded
// size shown and the result decoded or reduced into a second image.
//
// TfIOPreviews holds the whole dialog without a window: the state of every control by the
// control's name (TIEDlgControls), the working copy of the parameters, the page handlers, the
// preview run and the write-back. A window (a TIEIOPreviewsHost the platform side registers)
// mirrors the controls and calls the handlers; tests drive the handlers directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iedefs.h"
#include "imaging/core/iewords.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/classes.h"
#include "platform/ui/modalresult.h"

class TIEBitmap;
class TVavevOdIO;

// The state of one control of a model-held dialog.
struct TIEDlgCtl
{
  std::string Text;     // caption or edit text
  int ItemIndex = -1;   // lists: the chosen item
  int Position = 0;     // track bars
  bool Checked = false; // check boxes, speed buttons
  bool Enabled = true;
  bool Visible = true;
  TColor Color = 0; // colour swatches
  int Top = -1;     // -1: where the view places it
  std::vector<std::string> Items;
  std::string Hint;
};

class TIEDlgControls
{
public:
  TIEDlgCtl& operator[](const std::string& Name) { return FCtl[Name]; }
  const TIEDlgCtl* Find(const std::string& Name) const
  {
    auto it = FCtl.find(Name);
    return it == FCtl.end() ? nullptr : &it->second;
  }
  const std::map<std::string, TIEDlgCtl>& All() const { return FCtl; }

private:
  std::map<std::string, TIEDlgCtl> FCtl;
};

// The dialog's pages in page-control order.
enum TIOPreviewsPage : uint8_t
{
  iopJPEG1,
  iopJPEG2,
  iopTIFF1,
  iopTIFF2,
  iopGIF1,
  iopGIF2,
  iopBMP1,
  iopPCX1,
  iopPNG1,
  iopTGA1,
  iopJ20001,
  iopPageCount
};
// The control name of each page ("TabSheetJPEG1"...), its caption and its element.
const char* IOPreviewsPageName(TIOPreviewsPage Page);

struct TIOPreviewsWorking
{
  int32_t FJpegQuality = 0;
  TIOJPEGColorspace FJpegColorSpace = ioJPEG_RGB;
  int32_t FJpegDctMethod = 0;
  bool FJpegOptimalHuffman = false;
  int32_t FJpegSmooth = 0;
  bool FJpegProgressive = false;
  double FJ2000Rate = 0;
  int32_t FJ2000ColorSpace = 0;
  TTIFFLZWDecompFunc FTiffLzwDecompress = nullptr;
  TTIFFLZWCompFunc FTiffLzwCompress = nullptr;
  TIOTIFFCompression FTiffCompression = ioTIFF_UNCOMPRESSED;
  int32_t FTiffImageIndex = 0;
  TIOTIFFPhotometInterpret FTiffPhotometric = ioTIFF_WHITEISZERO;
  int32_t FTiffXPos = 0, FTiffYPos = 0;
  std::string FTiffDocumentName, FTiffImageDescription, FTiffPageName;
  int32_t FTiffPageNumber = 0, FTiffPageCount = 0;
  int32_t FTiffBitsPerSample = 0, FTiffSamplesPerPixel = 0;
  int32_t FGifImageIndex = 0, FGifXPos = 0, FGifYPos = 0, FGifDelayTime = 0;
  bool FGifTransparent = false;
  TRGB FGifTranspColor{0, 0, 0};
  bool FGifInterlaced = false;
  TRGB FGifBackground{0, 0, 0};
  int32_t FGifBitsPerSample = 0;
  TIOBMPCompression FBmpCompression = ioBMP_UNCOMPRESSED;
  int32_t FBmpColors = 0;
  TIOPCXCompression FPcxCompression = ioPCX_UNCOMPRESSED;
  int32_t FPcxColors = 0;
  int32_t FPngColors = 0;
  bool FPngInterlaced = false;
  TRGB FPngBackground{0, 0, 0};
  int32_t FPngFilter = 0;
  int32_t FPngCompression = 0;
  int32_t FTgaColors = 0;
  TRGB FTgaBackground{0, 0, 0};
  bool FTgaCompressed = false;
  std::string FTgaImageName, FTgaDescriptor;
};

class TfIOPreviews;

// The window of the dialog: shows the form modally (the form's FormActivate when it is up) and
// returns the modal result.
class TIEIOPreviewsHost
{
public:
  virtual ~TIEIOPreviewsHost() = default;
  virtual TModalResult ShowModal(TfIOPreviews& Form) = 0;
  // The result image changed (after a preview run): repaint it.
  virtual void ResultChanged(TfIOPreviews& /*Form*/) {}
  // The palette picker over Count entries of Map; true with Picked when the user chose one.
  virtual bool PickFromPalette(const std::vector<TRGB>& Map, int Count, const std::string& CancelCaption,
                               TRGB& Picked) = 0;
  // The colour dialog starting at Color; true with Color when confirmed.
  virtual bool PickColor(TColor& Color) = 0;
};

// Makes the window of each showing; the platform view sets it (tests set their own). Unset,
// DoPreviews shows nothing and answers false.
extern std::function<std::unique_ptr<TIEIOPreviewsHost>()> IEIOPreviewsHostFactory;

// The font both previews dialogs give their views' I/O components when they are made: the
// dialogs' designed font (11-pixel "MS Sans Serif", window-text colour, no style).
void IESetPreviewsViewFont(TFont* Font);

class TfIOPreviews : public TComponent
{
public:
  explicit TfIOPreviews(TComponent* AOwner);
  ~TfIOPreviews() override;

  // ---- entry ----
  TPreviewParams ShownPages = 0;
  std::string CancelCaption;
  bool HandlersEnabled = false;
  bool SimplifiedDialog = false;
  TIOParamsVals* TargetParams = nullptr;
  TIOPreviewsWorking W;
  bool DefaultLockPreview = false;
  int32_t ProgressOffset = 0, ProgressDivisor = 1;
  TIEDitherMethod DitherMethod = ieThreshold;
  bool Activated = false;
  std::string Caption;
  TIEDlgControls C;
  TIOPreviewsPage ActivePage = iopJPEG1;
  bool PageControlVisible = true;
  TIEBitmap* Source() const { return FSource; }
  TIEBitmap* Result() const { return FResult.get(); }
  TVavevOdIO* SourceIO() const { return FSourceIO.get(); }
  TVavevOdIO* ResultIO() const { return FResultIO.get(); }
  TIEDlgCtl& PageTab(TIOPreviewsPage Page) { return C[IOPreviewsPageName(Page)]; }
  // The image shown as the source (the caller's, not copied; nullptr detaches it).
  void AttachSource(TIEBitmap* Bitmap);
  void BlankResult();
  TIEIOPreviewsHost* Host = nullptr;
  // The progress bar's position (0 to 100), and who hears of each change (the window).
  int32_t Progress = 0;
  std::function<void(int32_t Position)> OnProgressChanged;
  // The screen's pixels per inch, which the simplified layout is measured in.
  int32_t ScreenPPI = 96;
  // The font of every text of the window (the caller's preview font).
  TFont Font;

  bool SetPreviewParams(TPreviewParams Pages);
  void SetLanguage(TMsgLanguage Language);
  // The language of the texts (the window reads right to left in one written so).
  TMsgLanguage Language = msEnglish;
  void ResetParameters();
  void ApplyParameters();
  void applyAct();
  bool HasTIFFLZW() const;
  int CompToCombo(TIOTIFFCompression Comp) const;
  TIOTIFFCompression ComboToComp(int Item) const;

  // ---- frame events ----
  void FormCreate();
  // The first activation of a showing fills the form and runs the first preview; later ones
  // (after the colour dialog, the palette picker) change nothing.
  void FormActivate();
  void PageControl1Changing();
  // Shows Page (its tab must be visible) and runs the page change.
  void ChangePage(TIOPreviewsPage Page);
  void PageControl1Change();
  void SpeedButton1Click(); // "Lock Preview" clicked (C["chkLockPreview"].Checked already set)
  void Button3Click();      // Preview
  void Button1Click();      // OK: write back, modal result OK
  void Button4Click();      // Apply
  void VavevOd1Progress(int Percent);
  TModalResult ModalResult = mrNone;

  // ---- page handlers (the control named changed first in C) ----
  void TrackBar13Change();
  void Edit22Change();
  void TrackBar2Change();
  void Edit16Change();
  void TrackBar1Change();
  void Edit15Change();
  void ComboBox2Click(const std::string& Sender);
  void ComboBox16Change(const std::string& Sender);
  void ComboBox5Click();
  void ComboBox18Change();
  void Panel3Click();
  void Panel4Click();
  void ComboBox6Change();
  void ComboBox8Change();
  void ComboBox10Change();
  void Panel1Click();
  void ComboBox14Click();
  void Panel5Click();

  // Runs one handler by the name of the control that changed, as the window does.
  void ControlChanged(const std::string& Name);

  // "Original size"/"Compressed size" value labels of each page.
  static const char* OriginalSizeLabel(TIOPreviewsPage Page);
  static std::vector<const char*> CompressedSizeLabels(TIOPreviewsPage Page);

private:
  bool Locked() { return C["chkLockPreview"].Checked; }
  void Changed(bool Preview);
  void EnableApply() { C["Button4"].Enabled = true; }
  void WriteBack();
  void BuildPages();
  void PaletteSwatch(const char* Panel, TRGB& Field, bool GifCount, bool ColorDialogFallback);
  void ResultFromSource(int32_t Bits, int32_t Samples, int Rule);
  TIEBitmap* FSource = nullptr;
  // Shared with a running preview, which keeps them while a progress handler frees the dialog.
  std::shared_ptr<TIEBitmap> FResult;
  std::shared_ptr<TVavevOdIO> FSourceIO, FResultIO;
  std::shared_ptr<bool> FLife = std::make_shared<bool>(true);
};

// Colour items of the pages from bits and samples, and back (also used by the write-back).
int IOPreviewsBmpColors(int32_t Bits, int32_t Samples, int Current);
int IOPreviewsPcxColors(int32_t Bits, int32_t Samples, int Current);
void IOPreviewsColorsBits(TIOPreviewsPage Page, int Item, int32_t& Bits, int32_t& Samples);

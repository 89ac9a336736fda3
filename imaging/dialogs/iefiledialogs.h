// The open and save image dialogs without their window: the filter built from the format
// registry, the option table, the run protocol with a file-dialog host, the parsing of the
// selected names, the filter index of a name, the default-extension rules and, for the save
// dialog, the format of the current choice, the extension that follows the chosen type and the
// snapshot of the attached component's parameters.
//
// The window is a host (TIEFileDialogHost) that the platform layer provides: it shows a file
// dialog modally and calls the Host... entry points of the dialog as its events arrive. The
// model owns every rule, so it runs headless under a scripted host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ieresamplefilter.h"
#include "imaging/core/iewords.h"
#include "imaging/iobase/ieiotypes.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/filedialoghost.h"

class TIOParamsVals;
class TIEPreviewPane;
class TVavevOdIO;
class TVavevOdMIO;
class TOpenVavevOdDialog;

IE_DECLARE_EXCEPTION(EIEFileDialog, Exception)

// Asked when the user confirms; CanClose false keeps the dialog open.
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// Base of the file dialogs: the settings every dialog carries and the show/close events.
class TIECommonDialog : public TComponent
{
public:
  explicit TIECommonDialog(TComponent* AOwner) : TComponent(AOwner) {}

  bool Ctl3D = true; // kept for stored settings; nothing depends on it
  int32_t HelpContext = 0;
  TNotifyEvent OnClose;
  TNotifyEvent OnShow;
  TMsgLanguage MsgLanguage = msSystem;
  bool ShowPlacesBar = true;
  bool ExtendedDialog = true;

  virtual bool Execute() = 0;
  // The host's Help button: true (handled) when HelpContext is set and ShowHelp was called.
  bool DoHelp(const std::function<void(int32_t HelpContext)>& ShowHelp);
  // True between the host's initialisation and its close.
  bool Shown() const { return FShown; }

protected:
  virtual void DoClose();
  virtual void DoShow();

  bool FShown = false;
  // The save dialog's watch timer: running from the host's initialisation to its close.
  bool FHasWatchTimer = false;
  bool FWatchTimerEnabled = false;
};

// What the host is asked to show, and what it answers after a confirmed run.
using TIEFileDialogRequest = TFileDialogRequest;
using TIEFileDialogAnswer = TFileDialogAnswer;

// The window side of a file dialog. Run shows it modally; while it runs, the host calls the
// dialog's Host... entry points and answers the accessors below.
class TIEFileDialogHost
{
public:
  virtual ~TIEFileDialogHost() = default;
  // True when the user confirmed; Answer is filled then.
  virtual bool Run(TOpenVavevOdDialog& Dialog, const TIEFileDialogRequest& Request,
                   TIEFileDialogAnswer& Answer) = 0;
  virtual std::string CurrentPath() = 0; // the full path of the current selection
  virtual std::string NameBoxText() = 0; // the text of the file-name box
  virtual void SetNameBoxText(const std::string& Text) = 0;
  virtual void SetDefaultSuffix(const std::string& Suffix) = 0; // without its dot
  // The file list's rectangle in the window's client coordinates; empty without a window.
  virtual TRect StaticRect() { return {}; }
};

// Makes the host of each run: by default the platform's file-dialog window (see
// platform/ui/filedialoghost.h); tests put a scripted host here. Set to nullptr, Execute
// raises EIEFileDialog.
extern std::function<std::unique_ptr<TIEFileDialogHost>()> IEFileDialogHostFactory;
// The application's help, called with HelpContext by the dialogs' Help button.
extern std::function<void(int32_t HelpContext)> IEApplicationHelp;
// The language code of Qt's translations for a dialog language ("en" for English; for the
// system's language, that language's, or "" when the dialogs have no words of it).
std::string IEQtLocaleOf(TMsgLanguage Language);

// How the preview pane frames its image.
enum TIEDBorderStyle : uint8_t
{
  iepsDefault,
  iepsCropped,
  iepsCropShadow
};

class TOpenVavevOdDialog : public TIECommonDialog
{
public:
  // Ordinals as stored; the set holds bit n for ordinal n.
  enum TOpenOption : uint8_t
  {
    ofReadOnly,
    ofOverwritePrompt,
    ofHideReadOnly,
    ofNoChangeDir,
    ofShowHelp,
    ofNoValidate,
    ofAllowMultiSelect,
    ofExtensionDifferent,
    ofPathMustExist,
    ofFileMustExist,
    ofCreatePrompt,
    ofShareAware,
    ofNoReadOnlyReturn,
    ofNoTestFileCreate,
    ofNoNetworkButton,
    ofNoLongNames,
    ofOldStyleDialog,
    ofNoDereferenceLinks,
    ofEnableIncludeNotify,
    ofEnableSizing
  };
  using TOpenOptions = uint32_t;
  static constexpr TOpenOptions OpenOptionSet(TOpenOption o) { return TOpenOptions(1) << o; }
  // The stored flag value of each option, by ordinal.
  static constexpr uint32_t OpenOptionFlags[20] = {
      0x1,    0x2,    0x4,    0x8,     0x10,    0x100,   0x200,   0x400,    0x800,    0x1000,
      0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x400000, 0x800000};
  static uint32_t OptionsToFlags(TOpenOptions Options);

  explicit TOpenVavevOdDialog(TComponent* AOwner);
  ~TOpenVavevOdDialog() override;

  std::string DefaultExt;
  std::string Filter;
  int32_t FilterIndex = 1;
  TOpenOptions Options = OpenOptionSet(ofHideReadOnly);
  std::string Title;
  TCloseQueryEvent OnCanClose;
  TNotifyEvent OnFolderChange;
  TNotifyEvent OnSelectionChange;
  TNotifyEvent OnTypeChange;
  bool AutoSetFilter = true;
  bool AlwaysAnimate = false;                       // written through SetAlwaysAnimate
  TIEDBorderStyle PreviewBorderStyle = iepsDefault; // written through SetPreviewBorderStyle
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool ShowAllFrames = true;

  std::vector<std::string> Files;
  int32_t SelectedFrameIndex = 0;
  std::string ExtraFilters;
  bool ShowVideoFilters = true;

  bool Execute() override;
  std::string BuildStrFilter();

  // FileName: the current selection while the dialog is shown, else the stored name.
  std::string GetFileName();
  void SetFileName(const std::string& Value) { FFileName = Value; }
  // The text of the name box while shown, else the stored name.
  std::string GetFileName2();
  int32_t GetFilterIndex() const { return FShown ? FCurrentFilterIndex : FilterIndex; }
  const std::string& InitialDir() const { return FInitialDir; }
  void SetInitialDir(const std::string& Value);
  const std::vector<std::string>& HistoryList() const { return FHistoryList; }
  void SetHistoryList(const std::vector<std::string>& Value) { FHistoryList = Value; }
  int32_t FileName2FilterIndex(const std::string& Name) const;
  // The rectangle of the standard file controls in the dialog window; empty when not shown.
  virtual void GetStaticRect(TRect& R);

  // The pane's texts in MsgLanguage, set by SetLang.
  struct TTexts
  {
    std::string Preview;  // the preview button's hint and the preview check box
    std::string Advanced; // the advanced button
    std::string Animate;  // the play button's hint
  };
  const TTexts& Texts() const { return FTexts; }
  void SetLang();

  // The pattern part of filter entry n (1-based; below 2 the first), "" past the last.
  static std::string FilterPatterns(const std::string& Filter, int32_t n);
  // Each pair of Filter as a Qt name filter: the patterns space-separated inside the last
  // parentheses, "*.*" as "*".
  static std::vector<std::string> QtNameFilters(const std::string& Filter);
  // The first extension of a pattern list with its dot (".tif" of "*.tif;*.tiff"); "" when it
  // has none or it holds a wildcard or a "/".
  static std::string FirstExtension(const std::string& Masks);

  // Entry points of the host, in the order its events arrive. A type change to an entry the
  // filter does not hold is ignored.
  void HostInitDone();
  void HostSelectionChange();
  void HostFolderChange();
  void HostTypeChange(int32_t Index);
  // The user confirmed with these names (TIEFileDialogAnswer::Names); false keeps it open.
  bool HostFileOk(const std::string& Names);
  void HostClose();
  // A tick of the 100 ms watch timer; nothing unless the timer runs.
  void HostWatchTick();
  bool WatchTimerEnabled() const { return FWatchTimerEnabled; }

  const std::string& CurrentMasks() const { return FCurrentMasks; }
  // The default extension handed to the host (with its dot).
  const std::string& DefExtText() const { return FDefExtText; }
  bool PreviewEnabled() const { return FPreviewEnabled; }
  // The preview pane and the information row (its views are made when first shown).
  TIEPreviewPane& Pane() { return *FPane; }
  void SetAlwaysAnimate(bool Value);
  void SetPreviewBorderStyle(TIEDBorderStyle Value);
  TResampleFilter GetZoomFilter();
  void SetZoomFilter(TResampleFilter Value);

protected:
  virtual bool IsSaveDialog() const { return false; }
  void DoShow() override;
  void DoClose() override;
  virtual void DoCanClose(bool& CanClose);
  virtual void DoSelectionChange();
  virtual void DoFolderChange();
  virtual void DoTypeChange();
  virtual void OnWatchTimer() {}
  bool DoExecute();
  void GetFileNames(const std::string& Names);
  bool CanClose(const std::string& Names);
  TIEFileDialogHost* Host() const { return FHost; }

  std::string FFileName;
  std::string FInitialDir;
  std::vector<std::string> FHistoryList;
  int32_t FCurrentFilterIndex = 1;
  std::string FCurrentMasks;
  std::string FDefExtText;
  bool FPreviewEnabled = true;
  TTexts FTexts;
  std::unique_ptr<TIEPreviewPane> FPane;

private:
  TIEFileDialogRequest MakeRequest();
  TIEFileDialogHost* FHost = nullptr;
};

enum TIESaveDlgOption : uint8_t
{
  sdShowPreview,
  sdShowAdvanced
};
using TIESaveDlgOpt = uint8_t; // bit n for value n

class TSaveVavevOdDialog : public TOpenVavevOdDialog
{
public:
  explicit TSaveVavevOdDialog(TComponent* AOwner);
  ~TSaveVavevOdDialog() override;

  TIESaveDlgOpt ExOptions = (1u << sdShowPreview) | (1u << sdShowAdvanced);
  TComponent* AttachedVavevOdIO() const { return FAttached; }
  // Takes a TVavevOdIO, a TVavevOdMIO, a TVavevOdMView or a TVavevOdView; anything else,
  // nullptr included, changes nothing.
  void SetAttachedVavevOdIO(TComponent* Value);

  bool Execute() override;
  void GetAdvancedType(TPreviewParams& Pages, int32_t& FileType);
  void EnableDisableAdvanced();
  void DoAdvanced(TObject* Sender);
  virtual void SetFileNameExt();
  bool AdvancedEnabled() const { return FAdvancedEnabled; }
  bool AdvancedVisible() const { return (ExOptions & (1u << sdShowAdvanced)) != 0; }

protected:
  bool IsSaveDialog() const override { return true; }
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void DoTypeChange() override;
  void OnWatchTimer() override { EnableDisableAdvanced(); }

private:
  // The parameter records of the attached component, empty when none is attached.
  std::vector<TIOParamsVals*> AttachedRecords();
  TVavevOdIO* AttachedIO();
  TVavevOdMIO* AttachedMIO();

  TComponent* FAttached = nullptr;
  std::vector<std::unique_ptr<TIOParamsVals>> FParamsSnapshot;
  bool FAdvancedEnabled = false;
};

// The I/O component's dialog openers: a dialog with the component's settings; the chosen name,
// or "" when the user cancelled (the component's parameters then stay as they were). The open
// dialog also sets the parameters' image index to the frame chosen in the dialog; the save
// dialog is attached to the component, so its advanced button edits the parameters.
std::string IEExecuteOpenDialog(TVavevOdIO& IO, const std::string& InitialDir,
                                const std::string& InitialFileName, bool AlwaysAnimate, int32_t FilterIndex,
                                const std::string& ExtendedFilters);
std::string IEExecuteSaveDialog(TVavevOdIO& IO, const std::string& InitialDir,
                                const std::string& InitialFileName, bool AlwaysAnimate, int32_t FilterIndex,
                                const std::string& ExtendedFilters);

// The window of the library's open and save dialogs: Qt's own (non-native) file dialog, with a
// preview column to its right and an information row below it, shown application-modal. The
// dialog's rules live in the library; this host shows what they ask (a request, the state of
// the pane) and reports what the user does through TFileDialogEvents, in the order the events
// arrive: initialised, selection, folder and type changes, the confirmation (which may be
// vetoed), then the close.
//
// Nobody can answer a dialog where no user sees the screen: FileDialogHostHook then plays the
// user (it runs once the dialog is up and may drive it, then accept or reject it). Without a
// hook, on the offscreen platform the dialog reads as cancelled without being shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/types.h"

class QDialog;
class QFileDialog;
class QLocale;
class QMimeType;
class QString;
class TWinControl;

// What the dialog asks the host to show; every value already follows the dialog's rules.
struct TFileDialogRequest
{
  enum TFileMode : uint8_t
  {
    fmExistingFile,
    fmExistingFiles,
    fmAnyFile
  };
  bool SaveDialog = false;
  std::string Title;
  std::string InitialDir;
  std::string FileName;
  // One entry per filter pair, in the form Qt's file dialog reads ("TIFF Bitmap (*.tif *.tiff)").
  std::vector<std::string> NameFilters;
  int32_t FilterIndex = 1;   // 1-based entry of NameFilters shown first
  std::string DefaultSuffix; // without its dot; empty: none
  TFileMode FileMode = fmExistingFile;
  bool ConfirmOverwrite = false;
  bool CreatePrompt = false;
  bool ResolveSymlinks = true;
  bool ShowHelp = false;
  bool ShowPlacesBar = true;
  bool PreviewPane = true;
  bool ExtendedDialog = true;
  // The language of Qt's own texts in the dialog ("de", "zh_CN", ...); empty: the system's.
  std::string Locale;
  // The dialog's language is written right to left: the whole dialog is mirrored.
  bool RightToLeft = false;
};

// What the host answers after a confirmed run.
struct TFileDialogAnswer
{
  // The chosen names: one full path, or the folder, NUL, each name, NUL, and a closing NUL.
  std::string Names;
  int32_t FilterIndex = 1;
  bool ExtensionDifferent = false;
};

// The preview column and the information row as the dialog wants them drawn.
struct TFileDialogPaneState
{
  std::string PicLabel1;     // pixel size, and the frame count when above 1
  std::string PicLabel2;     // colours
  std::string PicLabel3;     // resolution
  std::string InfoLabel1;    // file type
  std::string InfoLabel2;    // file size and memory
  std::string Notice;        // why the file shows no picture, shown in the view's place; "" for none
  bool LabelsVisible = true; // the picture labels and the zoom list
  bool ZoomComboEnabled = true;
  int32_t ZoomIndex = 0;
  bool PreviewButtonEnabled = false;
  bool PlayButtonVisible = true;
  bool PlayButtonEnabled = false;
  bool PlayButtonDown = false;
  bool PreviewCheckVisible = false;
  bool PreviewChecked = true;
  bool SingleViewVisible = true; // the views show themselves; these tell which one
  bool MultiViewVisible = false;
  bool ProgressVisible = false;
  int32_t ProgressPosition = 0;
  // The save dialog's button.
  bool AdvancedVisible = false;
  bool AdvancedEnabled = false;
  // Texts in the dialog's language.
  std::string PreviewText;  // the preview check box and the preview button's hint
  std::string AdvancedText; // the advanced button
  std::string AnimateText;  // the play button's hint
  std::vector<std::string> ZoomItems;
};

// What the host reports to the dialog. Exceptions thrown by these go to the application's
// exception handler; the dialog stays open.
class TFileDialogEvents
{
public:
  virtual ~TFileDialogEvents() = default;
  virtual void InitDone() = 0;
  virtual void SelectionChange() = 0;
  virtual void FolderChange() = 0;
  virtual void TypeChange(int32_t Index) = 0; // 1-based
  // The user confirmed these names (TFileDialogAnswer::Names); false keeps the dialog open.
  virtual bool FileOk(const std::string& Names) = 0;
  virtual void Close() = 0;
  // Every 100 ms from InitDone to Close.
  virtual void WatchTick() = 0;
  virtual void Help() = 0;

  // The pane: its state, the window holding its views (shown in the preview column, sized to
  // it; it stays the dialog's; nullptr: none) and what the user does with its controls.
  virtual const TFileDialogPaneState& PaneState() = 0;
  virtual TWinControl* PreviewViews() = 0;
  virtual void ZoomChange(int32_t Index) = 0;
  virtual void PlayClick(bool Down) = 0;
  virtual void PreviewClick() = 0;
  virtual void PreviewCheck(bool Checked) = 0;
  virtual void AdvancedClick() = 0;
};

class TFileDialogHost
{
public:
  TFileDialogHost();
  ~TFileDialogHost();
  TFileDialogHost(const TFileDialogHost&) = delete;
  TFileDialogHost& operator=(const TFileDialogHost&) = delete;

  // Shows the dialog application-modal and waits; true when the user confirmed (Answer holds
  // the choice). A second Run while one is shown raises.
  bool Run(TFileDialogEvents& Events, const TFileDialogRequest& Request, TFileDialogAnswer& Answer);

  // While shown: the full path of the current selection, the text of the name box.
  std::string CurrentPath() const;
  std::string NameBoxText() const;
  void SetNameBoxText(const std::string& Text);
  void SetDefaultSuffix(const std::string& Suffix);
  // Draws the pane's state again.
  void PaneChanged();
  // The rectangle of the file dialog in the host's client coordinates; empty when not shown.
  TRect StaticRect() const;

  // The windows, for tests that drive them; nullptr when not shown.
  QDialog* Window() const;
  QFileDialog* FileDialog() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Plays the user where nobody can (see above): runs once the dialog is up.
extern std::function<void(TFileDialogHost& Host)> FileDialogHostHook;

// Keeps the detail view's columns of Qt's file dialog as wide as what they show (Qt sizes them
// once, for English words and short names), from now on: each time a folder has been read and
// each time the detail view is shown; its places list too, as wide as its longest name.
void KeepFileListColumnsFitted(QFileDialog* Dialog);
// Fits them now (nothing when the detail view is not shown).
void FitFileListColumns(QFileDialog* Dialog);
// Widens the dialog's places list to its longest name.
void FitFileDialogSidebar(QFileDialog* Dialog);

// A MIME type's description in Locale's language, as QMimeType::comment() gives it for the
// default locale: from the shared MIME database's file of that type, the nearest language it
// has, then its description without a language, then the type's name. The file dialog words
// its type column with it and so leaves the process's default locale alone.
QString MimeTypeComment(const QMimeType& Type, const QLocale& Locale);

// The common dialogs: an open dialog with a filter, a colour dialog, and ShowMessage.
//
// Nobody can answer a dialog where no user sees the screen: tests set the hooks below, which
// answer in place of the user without running a modal loop. Without a hook, on the offscreen
// platform an open or colour dialog reads as cancelled and a message goes to standard error,
// so no program ever waits for an answer that cannot come.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <memory>

#include "platform/graphics/graphics.h"
#include "platform/rtl/classes.h"

class TFont;

using TOpenOptions = uint32_t;
constexpr TOpenOptions ofHideReadOnly = 1, ofFileMustExist = 2, ofEnableSizing = 4, ofOverwritePrompt = 8,
                       ofPathMustExist = 16;

class TOpenDialog : public TComponent
{
public:
  explicit TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}
  // Pairs of description and patterns, all separated by '|': "Text files|*.txt;*.text|...".
  const std::string& Filter() const { return FFilter; }
  void SetFilter(const std::string& Value) { FFilter = Value; }
  // The folder shown first; a file's path shows its folder with that file chosen.
  const std::string& InitialDir() const { return FInitialDir; }
  void SetInitialDir(const std::string& Value) { FInitialDir = Value; }
  TOpenOptions Options() const { return FOptions; }
  void SetOptions(TOpenOptions Value) { FOptions = Value; }
  // The file picked (and the one proposed when the dialog opens).
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { FFileName = Value; }
  // The window title; empty: the toolkit's own ("Open", "Save As").
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value) { FTitle = Value; }
  // Added (without its dot) to a name the user gives without an extension.
  const std::string& DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const std::string& Value) { FDefaultExt = Value; }
  // Shows the dialog and waits; true when the user picked a file (FileName holds it).
  virtual bool Execute();

protected:
  std::string FFilter, FInitialDir, FFileName, FTitle, FDefaultExt;
  TOpenOptions FOptions = ofHideReadOnly | ofEnableSizing;
};

// Asks for a name to save under, in the toolkit's own (not the desktop's) file dialog, so that
// it looks and answers alike everywhere. A file that exists is replaced without a question
// unless ofOverwritePrompt is set.
class TSaveDialog : public TOpenDialog
{
public:
  explicit TSaveDialog(TComponent* AOwner) : TOpenDialog(AOwner) {}
  bool Execute() override;
};

using TColorDialogOptions = uint32_t;
constexpr TColorDialogOptions cdFullOpen = 1;

class TColorDialog : public TComponent
{
public:
  explicit TColorDialog(TComponent* AOwner) : TComponent(AOwner) {}
  // The colour chosen (and the one shown when the dialog opens).
  TColor Color() const { return FColor; }
  void SetColor(TColor Value) { FColor = Value; }
  // Qt's colour dialog always shows its custom-colour part, as cdFullOpen asks.
  TColorDialogOptions Options() const { return FOptions; }
  void SetOptions(TColorDialogOptions Value) { FOptions = Value; }
  // Shows the dialog and waits; true when the user confirmed a colour (Color holds it).
  bool Execute();

private:
  TColor FColor = clBlack;
  TColorDialogOptions FOptions = 0;
};

// The font dialog: face, height and style (the colour stays the font's own).
class TFontDialog : public TComponent
{
public:
  explicit TFontDialog(TComponent* AOwner);
  ~TFontDialog() override;
  // The font chosen (and the one shown when the dialog opens).
  TFont* Font() const { return FFont.get(); }
  void SetFont(TFont* Value);
  // Shows the dialog and waits; true when the user confirmed a font (Font holds it).
  bool Execute();

private:
  std::unique_ptr<TFont> FFont;
};

// A message with an OK button, titled with the application's title.
void ShowMessage(const std::string& Msg);
// The same in a dialog's own language: the button says OkText ("" leaves the toolkit's word),
// and the box reads right to left when RightToLeft is set. The hook hears Msg alike.
void ShowMessage(const std::string& Msg, const std::string& OkText, bool RightToLeft);

// True where no user sees the screen (the offscreen and minimal platforms): a dialog of our
// own reads as cancelled there instead of entering a modal loop that cannot end.
bool NobodyCanAnswerDialogs();

// An open dialog's filter in Qt's form: "Text files (*.txt *.text);;...".
std::string QtFileFilter(const std::string& Filter);

// Answers in place of the user: a dialog hook sets FileName or Color and returns whether the
// user confirmed. Setting nullptr brings the real dialogs back.
extern std::function<bool(TOpenDialog* Dialog)> OpenDialogHook;
extern std::function<bool(TSaveDialog* Dialog)> SaveDialogHook;
extern std::function<bool(TColorDialog* Dialog)> ColorDialogHook;
extern std::function<bool(TFontDialog* Dialog)> FontDialogHook;
extern std::function<void(const std::string& Msg)> ShowMessageHook;

// TForm1: the clock's main window. It reads and writes the settings file, builds the popup menu
// PM1 and dispatches it, holds the dial and read-out views and the off-screen image holders,
// ticks once a second (hands on the dial's back buffer, the read-out rebuilt from its untinted
// copy, a tint and glyphs cut from the digit strip), and applies the eight styles and the
// dial backgrounds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/clocksettings.h"
#include "app/pictures.h"
#include "platform/rtl/datenames.h"
#include "platform/ui/forms.h"

class TVavevOdView;
class TPopupMenu;
class TMenuItem;
class TTimer;
class TWindowHook;
class TStTrayIcon;
class TBitmap;
class TCanvas;
class TIEView;
class TVavevOdIO;

// Where the clock finds itself, and its time: empty parts mean the running program's own path
// and the system clock. Tests set them before the window is made.
struct TClockEnvironment
{
  std::string ProgramPath;
  std::function<TDateTime()> TimeSource;
};
extern TClockEnvironment gClockEnvironment;

// The settings file of a program: beside it when that folder is writable and holds the clock's
// files (a build or unpacked folder), else under $XDG_CONFIG_HOME/<program>/.
std::string ClockSettingsPath(const std::string& ProgramPath);
// The program file: the injected path in tests, else the running executable.
std::string ClockProgramPath();

// The date patterns of the read-out, by the "Date Format" setting.
extern const char* const kClockDateFormats[8];

// End points of the hour, minute and second hands for a dial of centre (C, C) and radius R.
struct THandEnds
{
  TPoint Hour, Minute, Second;
};
THandEnds ComputeHandEnds(uint16_t Hour, uint16_t Minute, uint16_t Second, int32_t Centre, float Radius);

// One glyph of the read-out: which rectangle of the strip goes where on the read-out.
enum TGlyphKind : uint8_t
{
  gkDigit,
  gkColon,
  gkAmPm
};
struct TGlyphPlacement
{
  TGlyphKind Kind;
  TRect Source;
  TRect Target;
};
struct TReadoutInput
{
  std::string HourText, MinuteText, SecondText;
  uint16_t Hour = 0;
  bool ColonPhase = false;
  bool ShowAM = false;
  int32_t Zoom = 100;
  int32_t StripWidth = 0, StripHeight = 0;
};
// The glyphs in drawing order: two hour digits, the colon, two minute digits, two second
// digits at half size, then the AM/PM mark when asked for. Empty for an empty strip.
std::vector<TGlyphPlacement> ComposeReadout(const TReadoutInput& In);

class TForm1 : public TForm
{
public:
  explicit TForm1(TComponent* AOwner);
  ~TForm1() override;

  // Components.
  TVavevOdView* ImageAnalog;
  TVavevOdView* ImageDigital;
  TPopupMenu* PM1;
  TTimer* Timer1;
  TStTrayIcon* StTrayIcon1;
  TMenuItem *PMClockType, *PMTypeAnalog, *PMTypeDigital, *PMTypeBoth;
  TMenuItem *PMClockBG, *PMClockBGArt, *PMClockBGSimple;
  TMenuItem *PMClockStyle, *PMStyleNone, *PMStyleBlack, *PMStyleBlue, *PMStyleGreen, *PMStyleYellow,
      *PMStylePink, *PMStyleRed, *PMStyleWhite;
  TMenuItem *PMShowDate, *PMCalendar, *PMAlarm, *PMOptions;
  TMenuItem *MLanguage, *PMLangEnglish, *PMLangRussian, *PMLangBulgarian;
  TMenuItem *PMAbout, *PMExit;

  // Handlers.
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormKeyPress(TObject* Sender, char& Key);
  void Timer1Timer(TObject* Sender);
  void ImageAnalogDrawBackBuffer(TObject* Sender);
  void PMTypeAnalogClick(TObject*) { SetClockType(0); }
  void PMTypeDigitalClick(TObject*) { SetClockType(1); }
  void PMTypeBothClick(TObject*) { SetClockType(2); }
  void PMShowDateClick(TObject* Sender);
  void PMStyleClick(TObject* Sender);
  void PMBackgroundClick(TObject* Sender);
  void PMCalendarClick(TObject* Sender);
  void PMAlarmClick(TObject* Sender);
  void PMOptionsClick(TObject* Sender);
  void PMAboutClick(TObject* Sender);
  void PMExitClick(TObject* Sender);
  void StTrayIcon1Click(TObject* Sender);
  // The program was started again: this clock comes forward (also from the notification
  // area), with a dialog it shows above it.
  void AnotherStart();
  void PMLangEnglishClick(TObject*) { SelectLanguage("English"); }
  void PMLangRussianClick(TObject*) { SelectLanguage("Russian"); }
  void PMLangBulgarianClick(TObject*) { SelectLanguage("Bulgarian"); }
  // The left button on either view drags the window.
  void ImageAnalogMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void ImageDigitalMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

  // Runs the style of that name; false (nothing changed) for a name that is none of the eight.
  bool ApplyStyle(const std::string& Name);
  // Redraws the hands and the read-out from the current snapshot.
  void Redraw();
  void DrawHands(TCanvas* Canvas);
  void Shape(int32_t Type);
  // Moves the window wholly onto the screen it is on: a saved place from another screen size,
  // or a window grown by the zoom, the type or the date line, would stand out of the screen.
  void KeepOnScreen();
  void Opacity(uint8_t Alpha);
  // Zoom Z percent (60..200; others are brought into that range): sizes, window, shape, redraw.
  void ZoomChange(int32_t Z);
  // The read-out's height at the current zoom: the base, or 1.5 times it with the date line.
  int32_t DigitalHeight() const;
  // Stay on top or not; the window keeps its shape and translucency.
  void SetOnTop(bool Value);
  // Start with logon: writes the autostart entry (named after the caption, starting this
  // program) or removes it, then stores the choice; raises EInOutError, the choice unchanged,
  // when the entry cannot be written or removed.
  void SetAutoStart(bool Value);
  // Checks the language's menu item and applies language/<Name>.ini to the menu and dialogs;
  // returns how many of the language keys found their text (all of them once the dialogs exist).
  int ApplyLanguage(const std::string& Name);
  void SelectLanguage(const std::string& Name);
  // A message of the clock's own in the current language (English when its file lacks it).
  std::string LanguageText(const std::string& Key, const std::string& English) const;
  // One of the clock's read-only files (a path relative to the data folder), looked up through
  // every data folder in turn, so a user's own files add to the installed ones.
  std::string DataFile(const std::string& Relative) const;
  // Writes every setting to the settings file now; nothing when the file held settings that
  // start-up could not read (they would be lost under these).
  void WriteSettings();
  // Writes the settings when they changed since they were last read or written: called as a
  // change is made (a menu choice, a dialog closed, a move ended), so what the user set is on
  // disk whatever ends the program later.
  void SaveSettings();
  // The settings as the window holds them now: the members, its place and its client width.
  TClockSettings CurrentSettings() const;
  // Takes a settings record as start-up reads it: the members, the window's place and its
  // client width (the dial's side at the record's zoom).
  void ApplySettings(const TClockSettings& S);
  // What the settings' defaults depend on: the screen, this window, its data folder.
  TClockSettingsBase SettingsBase() const;

  // State (read by the other windows and by tests).
  std::string FAppDir, FBackgroundsDir, FDefaultSound, FSettingsPath;
  std::string FLanguage = "English";
  std::string FToolkitLocale; // the language Qt's own words were last given
  bool FAutoStart = true, FOnTop = true;
  int32_t FOpacity = 255, FClockType = 2;
  bool FShowDate = true, FShowAM = false;
  int32_t FDateFormat = 1, FZoom = 100;
  std::string FStyle = "None", FBackground;
  TColor FArrowsColor = 0, FDigitalBGColor = 0x808000, FDateColor = 0xFFFFDE;
  bool FAlarmOn = false, FCountdown = true;
  int32_t FCountStart = 1, FPeriod = 0;
  std::string FAlarmDate, FAlarmTime;
  bool FPlaySound = false;
  std::string FSoundFile;
  bool FShutdown = false;
  int32_t FShutdownType = 0;
  int32_t FAnalogSide = 128, FDigitalBase = 48, FAnalogHeight = 128, FDigitalHeight = 72;

  TDateTime FNow = 0;
  uint16_t FYear = 0, FMonth = 0, FDay = 0, FHour = 0, FMinute = 0, FSecond = 0, FMillisecond = 0;
  int32_t FLastSecond = 0;
  std::string FHourText, FMinuteText, FSecondText, FDateText, FTimeText;
  // The current language's day and month names (empty: the desktop locale's).
  TDateNames FDateNames;
  bool FColonPhase = false;
  int32_t FCentreX = 0, FCentreY = 0;
  float FRadius = 0;

  TVavevOdView* FDigitStrip;
  TVavevOdView* FDialCopy;
  TVavevOdView* FDigitalCopy;
  std::unique_ptr<TBitmap> FDigitGlyph, FColonGlyph, FAmPmGlyph;

private:
  void BuildMenu();
  void BuildBackgroundMenus();
  void ApplyStoredColours(const TClockSettings& S);
  void SaveSettingsReported();
  void Snapshot();
  void AnalogRedraw();
  void DigitalRedraw();
  void DrawGlyph(TCanvas* Target, TBitmap* Glyph, const TGlyphPlacement& P);
  void SetClockType(int32_t Type);
  void SizeGlyphs();
  void SizeReadoutImage();
  bool LoadDial(const std::string& Path);
  void Load(TVavevOdView* View, const std::string& Path);
  TMenuItem* NewItem(TMenuItem* Parent, const std::string& Name, const std::string& Caption,
                     TNotifyEvent Click = {});
  // The settings as last read or written (none yet: SaveSettings writes).
  std::optional<TClockSettings> FSavedSettings;
  // Whether start-up read the settings file, and why it could not read the whole of it: unread,
  // or read in part, nothing is written over it.
  bool FSettingsRead = false;
  std::string FSettingsUnread;
  // A move of the window is saved once it has come to rest (a drag moves it many times).
  TTimer* FMoveSave = nullptr;
  std::unique_ptr<TWindowHook> FMoveHook;
};

extern TForm1* Form1;

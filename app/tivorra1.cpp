#include "app/tivorra1.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <unistd.h>

#include "app/about.h"
#include "app/alarm.h"
#include "app/calendar.h"
#include "app/clockfiles.h"
#include "app/effects.h"
#include "app/language.h"
#include "app/options.h"
#include "app/pictures.h"
#include "app/sttricon.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/colortext.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/system/autostart.h"
#include "platform/ui/application.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/menus.h"
#include "platform/ui/screen.h"
#include "platform/ui/timer.h"
#include "platform/ui/trayicon.h"

TClockEnvironment gClockEnvironment;
TForm1* Form1 = nullptr;

const char* const kClockDateFormats[8] = {"dd/mm/yy",    "dd/mm/yy ddd",   "dd mmm yy ddd", "dd/mm/yyyy",
                                          "dd mmm yyyy", "dd/mm/yyyy ddd", "ddd mmm yyyy",  "dddd dd"};

std::string ClockProgramPath()
{
  if (!gClockEnvironment.ProgramPath.empty()) return gClockEnvironment.ProgramPath;
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "./tivorra" : p.string();
}

namespace {
// How long the window must stay put after a move before its place is saved: a drag moves it
// many times a second.
constexpr uint32_t kMoveRestMs = 500;
const auto& kDateFormats = kClockDateFormats;
constexpr TColor kGlyphKey = 0x808080;
// The digit strip is 12 cells of one glyph width: the digits 0 to 9, then the AM mark over the PM
// mark, then the colon's two phases side by side (half a cell each).
constexpr int32_t kStripCells = 12;
constexpr int32_t kAmPmCell = 10;
constexpr double kColonCell = 11, kColonPhaseWidth = 0.5;
// At zoom Z (percent) a glyph is drawn at Z / 200 of its size in the strip, seconds at half that,
// and the read-out starts 9 % of the zoom in from the left and 8 % down.
constexpr int32_t kGlyphZoomDivisor = 200;
constexpr int32_t kReadoutLeftPercent = 9, kReadoutTopPercent = 8;
// The date line's font, in points at zoom 200 (9 at zoom 100).
constexpr int32_t kDateFontPoints = 18;
// The window at zoom 100: a dial of 128 pixels, a read-out of 48 (72 with the date line).
constexpr int32_t kDialSidePercent = 128, kReadoutBasePercent = 48;
// The size the window is made at, before the settings give it its own.
constexpr int32_t kFirstWidth = 150, kFirstHeight = 176;
// How strongly a style tints the dial and the read-out (of 255: a quarter).
constexpr int32_t kTintAmount = 64;
// The style menu's items are named this prefix followed by the style's name.
constexpr std::string_view kStyleItemPrefix = "PMStyle";
constexpr char kEscape = 27;

// A plain image in place of a picture that could not be read, so the window stays usable.
void PlainImage(TVavevOdView* View, int W, int H, TColor Color)
{
  View->GetIEBitmap()->Allocate(W, H, ie24RGB);
  View->GetIEBitmap()->Fill(Color);
  View->Update();
}

void ShowError(const std::exception& E)
{
  Application->HandleException(E);
}
} // namespace

std::string ClockSettingsPath(const std::string& Program)
{
  std::string name = ChangeFileExt(ExtractFileName(Program), ".ini");
  std::string dir = ExtractFilePath(Program);
  // An installed program keeps nothing beside itself, even where it could (run by root, or from
  // a folder that happens to be writable): only a clock whose files lie beside it does.
  if (!dir.empty() && access(dir.c_str(), W_OK) == 0 && ClockFilesBesideProgram(Program)) return dir + name;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = xdg && *xdg ? std::string(xdg)
                                 : std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/.config";
  std::string folder = IncludeTrailingPathDelimiter(base) + ChangeFileExt(ExtractFileName(Program), "") + "/";
  ForceDirectories(folder);
  return folder + name;
}

THandEnds ComputeHandEnds(uint16_t Hour, uint16_t Minute, uint16_t Second, int32_t Centre, float Radius)
{
  // Degrees to radians through the single-precision pi, as the angles themselves are single.
  const double K = 0.017453293005625408;
  const float ah = 90.0f - (static_cast<float>(Hour) + static_cast<float>(Minute) * (1.0f / 60.0f)) * 30.0f;
  const float am = 90.0f - 6.0f * static_cast<float>(Minute);
  const float as = -6.0f * static_cast<float>(Second) - 90.0f;
  const float c = static_cast<float>(Centre);
  auto end = [&](float dx, float dy) { return Point(Trunc(c + dx), Trunc(c + dy)); };
  THandEnds e;
  e.Hour = end(static_cast<float>(std::cos(ah * K)) * (0.6f * Radius),
               static_cast<float>(std::sin(ah * K)) * (-0.6f * Radius));
  e.Minute = end(static_cast<float>(std::cos(am * K)) * (0.9f * Radius),
                 static_cast<float>(std::sin(am * K)) * (-0.9f * Radius));
  e.Second = end(static_cast<float>(std::cos(as * K)) * (-0.7f * Radius),
                 static_cast<float>(std::sin(as * K)) * (0.7f * Radius));
  return e;
}

std::vector<TGlyphPlacement> ComposeReadout(const TReadoutInput& In)
{
  std::vector<TGlyphPlacement> out;
  const int32_t gw = In.StripWidth / kStripCells, gh = In.StripHeight, Z = In.Zoom;
  if (gw <= 0 || gh <= 0) return out;
  const int32_t colonW = gw / 2, colonH = gh, ampmW = gw, ampmH = gh / 2;
  const int32_t top = Z * kReadoutTopPercent / 100;
  int32_t D = 1, x = Z * kReadoutLeftPercent / 100, y = top;
  auto digit = [&](const std::string& Text, size_t I) {
    int n = I < Text.size() ? Text[I] - '0' : 0;
    if (n < 0 || n > 9) n = 0;
    int32_t w = (gw * Z / kGlyphZoomDivisor) / D, h = (gh * Z / kGlyphZoomDivisor) / D;
    out.push_back({gkDigit, Rect(gw * n, 0, gw * (n + 1), gh), Rect(x, y, x + w, y + h)});
  };
  auto advance = [&] { x += (gw * Z / kGlyphZoomDivisor) / D; };
  digit(In.HourText, 0);
  advance();
  digit(In.HourText, 1);
  advance();
  const int32_t cw = (colonW * Z / kGlyphZoomDivisor) / D, ch = (colonH * Z / kGlyphZoomDivisor) / D;
  const int32_t colonMid = Trunc(gw * (kColonCell + kColonPhaseWidth));
  TRect src = In.ColonPhase ? Rect(Trunc(gw * kColonCell), 0, colonMid, In.StripHeight)
                            : Rect(colonMid, 0, gw * kStripCells, In.StripHeight);
  out.push_back({gkColon, src, Rect(x, y, x + cw, y + ch)});
  x += cw;
  digit(In.MinuteText, 0);
  advance();
  digit(In.MinuteText, 1);
  advance();
  D = 2;
  y += ((colonH - 4) * Z / kGlyphZoomDivisor) / D;
  digit(In.SecondText, 0);
  advance();
  digit(In.SecondText, 1);
  if (In.ShowAM) {
    x -= (gw * Z / kGlyphZoomDivisor) / D - 1;
    y = top;
    D = 1;
    TRect s = In.Hour < 12 ? Rect(gw * kAmPmCell, 0, gw * (kAmPmCell + 1), In.StripHeight / 2)
                           : Rect(gw * kAmPmCell, In.StripHeight / 2, gw * (kAmPmCell + 1), In.StripHeight);
    out.push_back(
        {gkAmPm, s, Rect(x, y, x + ampmW * Z / kGlyphZoomDivisor, y + ampmH * Z / kGlyphZoomDivisor)});
  }
  return out;
}

// ---- construction ---------------------------------------------------------------------------

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner)
{
  Form1 = this;
  SetCaption("ag");
  SetBorderStyle(bsNone);
  SetBounds(0, 0, kFirstWidth, kFirstHeight);
  SetColor(clBlack);
  KeyPreview = true;

  ImageAnalog = new TVavevOdView(this);
  ImageDigital = new TVavevOdView(this);
  for (TVavevOdView* v : {ImageAnalog, ImageDigital}) {
    v->SetParent(this);
    v->SetBorderStyle(bsNone);
    v->SetScrollBars(ssNone);
    v->SetCenter(false);
    v->SetEnableAlphaChannel(true);
    // Both are drawn smaller or larger than their pictures: filtered, the dial's numerals stay
    // readable at 60 %.
    v->SetZoomFilter(rfBilinear);
    // The read-out is tinted every second: its one undo copy stays in memory, not in a
    // temporary file written once a second.
    ViewProc(v)->SetUndoLocation(ieMemory);
  }
  ImageAnalog->SetBounds(0, 0, 150, 128);
  ImageAnalog->AutoFit = true;
  ImageAnalog->OnDrawBackBuffer = [this](TObject* S) { ImageAnalogDrawBackBuffer(S); };
  ImageAnalog->OnMouseDown = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    ImageAnalogMouseDown(S, B, Sh, X, Y);
  };
  ImageDigital->OnMouseDown = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    ImageDigitalMouseDown(S, B, Sh, X, Y);
  };
  ImageDigital->SetBounds(0, 128, 150, 48);

  FDigitStrip = new TVavevOdView(this);
  FDigitStrip->SetEnableAlphaChannel(true);
  FDialCopy = new TVavevOdView(this);
  FDigitalCopy = new TVavevOdView(this);
  for (auto* g : {&FDigitGlyph, &FColonGlyph, &FAmPmGlyph}) {
    *g = std::make_unique<TBitmap>();
    (*g)->SetPixelFormat(pf24bit);
    (*g)->Transparent = true;
    (*g)->TransparentColor = kGlyphKey;
  }

  PM1 = new TPopupMenu(this);
  BuildMenu();
  ImageAnalog->PopupMenu = PM1;
  ImageDigital->PopupMenu = PM1;

  Timer1 = new TTimer(this);
  Timer1->SetInterval(1000);
  Timer1->OnTimer = [this](TObject* S) { Timer1Timer(S); };

  StTrayIcon1 = new TStTrayIcon(this);
  StTrayIcon1->MinimizeToTray = true;
  StTrayIcon1->SetPopupMenu(PM1);
  StTrayIcon1->OnClick = [this](TObject* S, TMouseButton, TShiftState) { StTrayIcon1Click(S); };
  StTrayIcon1->OnDblClick = [](TObject*, TMouseButton, TShiftState, bool& Restore) { Restore = false; };

  FMoveSave = new TTimer(this);
  FMoveSave->SetEnabled(false);
  FMoveSave->SetInterval(kMoveRestMs);
  FMoveSave->OnTimer = [this](TObject*) {
    FMoveSave->SetEnabled(false);
    SaveSettingsReported();
  };
  // Each change of the window's place starts the wait anew; the end of a drag is the last one.
  FMoveHook = std::make_unique<TWindowHook>(this, [this](TMessage& M) {
    if (M.Msg == WM_WINDOWPOSCHANGING) {
      FMoveSave->SetEnabled(false);
      FMoveSave->SetEnabled(true);
    }
    return false;
  });
  OnCreate = [this](TObject* S) { FormCreate(S); };
  OnDestroy = [this](TObject* S) { FormDestroy(S); };
  OnKeyPress = [this](TObject* S, char& K) { FormKeyPress(S, K); };
  try {
    DoCreate();
  } catch (const std::exception& e) {
    ShowError(e);
  }
  StTrayIcon1->Loaded();
}

TForm1::~TForm1()
{
  DoDestroy();
  FMoveHook.reset();
  FMoveSave->SetEnabled(false);
  Timer1->SetEnabled(false);
  FormAlarm = nullptr;
  FormCalendar = nullptr;
  FormOptions = nullptr;
  AboutBox = nullptr;
  if (Form1 == this) Form1 = nullptr;
}

TMenuItem* TForm1::NewItem(TMenuItem* Parent, const std::string& Name, const std::string& Caption,
                           TNotifyEvent Click)
{
  auto* it = new TMenuItem(this);
  it->Name = Name;
  it->SetName(Name); // the language files find the items by name
  it->Caption = Caption;
  it->OnClick = std::move(Click);
  Parent->Add(it);
  return it;
}

void TForm1::BuildMenu()
{
  TMenuItem* root = PM1->Items();
  // A choice from the menu is saved as it is made (a dialog it opens, once that closes).
  auto click = [this](void (TForm1::*H)(TObject*)) {
    return [this, H](TObject* S) {
      (this->*H)(S);
      SaveSettingsReported();
    };
  };
  PMClockType = NewItem(root, "PMClockType", "Clock Type");
  PMTypeAnalog = NewItem(PMClockType, "PMTypeAnalog", "Analog", click(&TForm1::PMTypeAnalogClick));
  PMTypeDigital = NewItem(PMClockType, "PMTypeDigital", "Digital", click(&TForm1::PMTypeDigitalClick));
  PMTypeBoth = NewItem(PMClockType, "PMTypeBoth", "Both", click(&TForm1::PMTypeBothClick));
  PMClockBG = NewItem(root, "PMClockBG", "Clock Background");
  PMClockBGArt = NewItem(PMClockBG, "PMClockBGArt", "Art");
  PMClockBGSimple = NewItem(PMClockBG, "PMClockBGSimple", "Simple");
  PMClockStyle = NewItem(root, "PMClockStyle", "Clock Style");
  TMenuItem** styles[] = {&PMStyleNone,   &PMStyleBlack, &PMStyleBlue, &PMStyleGreen,
                          &PMStyleYellow, &PMStylePink,  &PMStyleRed,  &PMStyleWhite};
  for (int i = 0; i < 8; ++i) {
    std::string name = kClockStyles[i].Name;
    *styles[i] = NewItem(PMClockStyle, "PMStyle" + name, name, click(&TForm1::PMStyleClick));
    if (i == 0) NewItem(PMClockStyle, "", "-");
  }
  PMShowDate = NewItem(root, "PMShowDate", "Show Date", click(&TForm1::PMShowDateClick));
  PMCalendar = NewItem(root, "PMCalendar", "Calendar", click(&TForm1::PMCalendarClick));
  PMAlarm = NewItem(root, "PMAlarm", "Set Alarm", click(&TForm1::PMAlarmClick));
  NewItem(root, "", "-");
  PMOptions = NewItem(root, "PMOptions", "Options", click(&TForm1::PMOptionsClick));
  MLanguage = NewItem(root, "MLanguage", "Language");
  PMLangEnglish = NewItem(MLanguage, "PMLangEnglish", "English", click(&TForm1::PMLangEnglishClick));
  PMLangEnglish->SetChecked(true);
  PMLangRussian = NewItem(MLanguage, "PMLangRussian", "Russian", click(&TForm1::PMLangRussianClick));
  PMLangBulgarian = NewItem(MLanguage, "PMLangBulgarian", "Bulgarian", click(&TForm1::PMLangBulgarianClick));
  PMAbout = NewItem(root, "PMAbout", "About Program", click(&TForm1::PMAboutClick));
  NewItem(root, "", "-");
  PMExit = NewItem(root, "PMExit", "Exit", click(&TForm1::PMExitClick));
}

void TForm1::BuildBackgroundMenus()
{
  for (int i = 1; i <= 7; ++i)
    NewItem(PMClockBGArt, "", std::to_string(i), [this](TObject* S) {
      PMBackgroundClick(S);
      SaveSettingsReported();
    })->Tag = i;
  for (int i = 1; i <= 9; ++i)
    NewItem(PMClockBGSimple, "", std::to_string(i), [this](TObject* S) {
      PMBackgroundClick(S);
      SaveSettingsReported();
    })->Tag = i;
}

// ---- settings -------------------------------------------------------------------------------

TClockSettingsBase TForm1::SettingsBase() const
{
  const TScreenMetrics sm = GetScreenMetrics();
  TClockSettingsBase b;
  b.ScreenWidth = sm.Width;
  b.ScreenHeight = sm.Height;
  b.WindowWidth = Width();
  b.WindowHeight = Height();
  b.Program = ClockProgramPath();
  b.DataFolder = FAppDir;
  b.DefaultSound = FDefaultSound;
  return b;
}

void TForm1::ApplySettings(const TClockSettings& S)
{
  FLanguage = S.Language;
  FAutoStart = S.AutoStart;
  FOnTop = S.OnTop;
  SetLeft(S.Left);
  SetTop(S.Top);
  FZoom = S.Zoom;
  SetClientWidth(ClockDialSide(FZoom));
  FOpacity = S.Opacity;
  FClockType = S.ClockType;
  FShowDate = S.ShowDate;
  FShowAM = S.ShowAM;
  FDateFormat = S.DateFormat;
  FStyle = S.Style;
  FBackground = S.Background;
  FArrowsColor = S.ArrowsColor;
  FDigitalBGColor = S.DigitalBGColor;
  FDateColor = S.DateColor;
  FAlarmOn = S.AlarmOn;
  FCountdown = S.Countdown;
  FCountStart = S.CountStart;
  FPeriod = S.Period;
  FAlarmDate = S.AlarmDate;
  FAlarmTime = S.AlarmTime;
  FPlaySound = S.PlaySound;
  FSoundFile = S.SoundFile;
  FShutdown = S.Shutdown;
  FShutdownType = S.ShutdownType;
}

// The style has set its colours: the hands' and the date's stored ones go over them ("DClockBG"
// stays the style's).
void TForm1::ApplyStoredColours(const TClockSettings& S)
{
  FArrowsColor = S.ArrowsColor;
  FDateColor = S.DateColor;
}

TClockSettings TForm1::CurrentSettings() const
{
  TClockSettings s;
  s.Language = FLanguage;
  s.AutoStart = FAutoStart;
  s.OnTop = FOnTop;
  s.Left = Left();
  s.Top = Top();
  s.ClientWidth = ClientWidth();
  s.Opacity = FOpacity;
  s.ClockType = FClockType;
  s.ShowDate = FShowDate;
  s.ShowAM = FShowAM;
  s.DateFormat = FDateFormat;
  s.Zoom = FZoom;
  s.Style = FStyle;
  s.Background = FBackground;
  s.ArrowsColor = FArrowsColor;
  s.DigitalBGColor = FDigitalBGColor;
  s.DateColor = FDateColor;
  s.AlarmOn = FAlarmOn;
  s.Countdown = FCountdown;
  s.CountStart = FCountStart;
  s.Period = FPeriod;
  s.AlarmDate = FAlarmDate;
  s.AlarmTime = FAlarmTime;
  s.PlaySound = FPlaySound;
  s.SoundFile = FSoundFile;
  s.Shutdown = FShutdown;
  s.ShutdownType = FShutdownType;
  return s;
}

void TForm1::WriteSettings()
{
  // Settings that were not read (start-up stopped before, or the file could not be read whole)
  // are not written: these would go over what the file holds.
  if (!FSettingsRead || !FSettingsUnread.empty()) return;
  const TClockSettings now = CurrentSettings();
  WriteClockSettings(FSettingsPath, now, SettingsBase());
  FSavedSettings = now;
}

void TForm1::SaveSettings()
{
  if (FSavedSettings && CurrentSettings() == *FSavedSettings) return;
  WriteSettings();
}

void TForm1::SaveSettingsReported()
{
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

// ---- start-up and end -----------------------------------------------------------------------

std::string TForm1::DataFile(const std::string& Relative) const
{
  return ClockDataResolve(ClockProgramPath(), FAppDir, Relative);
}

void TForm1::FormCreate(TObject*)
{
  std::string program = ClockProgramPath();
  Application->Title = Caption();
  // The folder of the clock's pictures, sounds and language files: beside the program, or the
  // data folder of an installed clock.
  FAppDir = ClockDataFolder(program);
  Application->SetIconFiles(ClockIconFiles(program, FAppDir));
  StTrayIcon1->SetHint(Caption());
  FormAlarm = new TFormAlarm(this);
  FormCalendar = new TFormCalendar(this);
  FormOptions = new TFormOptions(this);
  AboutBox = new TAboutBox(this);
  FBackgroundsDir = FAppDir + "images/backgrounds/";
  FDefaultSound = DataFile("alarm/clock1.mp3");
  FSoundFile = FDefaultSound;
  FSettingsPath = ClockSettingsPath(program);
  // Read once: the stored colours are applied again after the style below.
  const TClockSettings stored = ReadClockSettings(FSettingsPath, SettingsBase(), &FSettingsUnread);
  ApplySettings(stored);
  FSettingsRead = true;
  if (!FSettingsUnread.empty())
    ShowError(EInOutError("The settings file " + FSettingsPath + " could not be read (" + FSettingsUnread +
                          "): the clock starts with its defaults and leaves that file as it is"));
  ApplyLanguage(FLanguage);

  // The dial is aligned to the client: it takes the client width just read.
  ImageAnalog->SetWidth(ClientWidth());
  FCentreX = FCentreY = ImageAnalog->Width() / 2;
  FRadius = static_cast<float>(FCentreX);
  FCountStart = 1;
  FAnalogSide = FZoom * kDialSidePercent / 100;
  FDigitalBase = FZoom * kReadoutBasePercent / 100;
  FAnalogHeight = ClientWidth();
  FAlarmDate.clear();
  FAlarmTime.clear();
  SetFormStyle(FOnTop ? fsStayOnTop : fsNormal);
  PMShowDate->SetChecked(FShowDate);
  // The one rule of the read-out's height (as a zoom change applies it), so that opening the
  // options at the same zoom leaves the window as it is.
  FDigitalHeight = DigitalHeight();

  // A picture that cannot be read is reported and replaced, and start-up goes on, so the
  // clock always comes up whole and a broken path is not written back.
  std::string defaultDial = DataFile("images/backgrounds/simple/01.jpg");
  if (!LoadDial(FBackground)) {
    bool fallback = FBackground != defaultDial && LoadDial(defaultDial);
    FBackground = defaultDial;
    if (!fallback) {
      PlainImage(ImageAnalog, 256, 256, clWhite);
      FDialCopy->Assign(ImageAnalog);
    }
  }
  try {
    Load(ImageDigital, DataFile("images/digital.jpg"));
  } catch (const std::exception& e) {
    ShowError(e);
    PlainImage(ImageDigital, 256, 144, clGray);
  }
  FDigitalCopy->Assign(ImageDigital);

  ApplyStyle(FStyle);
  ApplyStoredColours(stored);

  ImageAnalog->SetBounds(0, 0, ClientWidth(), ClientWidth());
  SetClientHeight(FAnalogHeight + FDigitalHeight);
  SizeGlyphs();
  Shape(FClockType);
  Opacity(static_cast<uint8_t>(FOpacity));
  PMTypeAnalog->SetChecked(FClockType == 0);
  PMTypeDigital->SetChecked(FClockType == 1);
  PMTypeBoth->SetChecked(FClockType == 2);
  PMClockBG->Enabled = FClockType != 1;
  BuildBackgroundMenus();
  Timer1Timer(this);
  // What start-up made of the file is not a change: nothing is written until one is made.
  FSavedSettings = CurrentSettings();
}

void TForm1::FormDestroy(TObject*)
{
  try {
    WriteSettings();
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TForm1::FormKeyPress(TObject*, char& Key)
{
  if (Key == kEscape) Close();
}

void TForm1::Load(TVavevOdView* View, const std::string& Path)
{
  LoadPicture(View, Path);
}

bool TForm1::LoadDial(const std::string& Path)
{
  try {
    Load(ImageAnalog, Path);
    FDialCopy->Assign(ImageAnalog);
    return true;
  } catch (const std::exception& e) {
    ShowError(e);
    return false;
  }
}

// ---- the tick ---------------------------------------------------------------------------------

void TForm1::Snapshot()
{
  FLastSecond = FSecond;
  FNow = gClockEnvironment.TimeSource ? gClockEnvironment.TimeSource() : Now();
  DecodeDate(FNow, FYear, FMonth, FDay);
  DecodeTime(FNow, FHour, FMinute, FSecond, FMillisecond);
  FHourText = FormatDateTime("hh", FNow);
  FMinuteText = FormatDateTime("nn", FNow);
  FSecondText = FormatDateTime("ss", FNow);
  if (FDateFormat >= 0 && FDateFormat <= 7)
    FDateText = FormatDateTime(kDateFormats[FDateFormat], FNow, FDateNames);
  FTimeText = FormatDateTime("hh:nn", FNow);
}

void TForm1::Timer1Timer(TObject*)
{
  Snapshot();
  Redraw();
  if (FormAlarm) FormAlarm->Alarm().Step();
}

void TForm1::Redraw()
{
  AnalogRedraw();
  DigitalRedraw();
}

void TForm1::DrawHands(TCanvas* Canvas)
{
  FCentreX = FCentreY = ImageAnalog->Width() / 2;
  FRadius = static_cast<float>(FCentreX);
  THandEnds e = ComputeHandEnds(FHour, FMinute, FSecond, FCentreX, FRadius);
  Canvas->Pen()->SetColor(FArrowsColor);
  Canvas->Pen()->SetWidth(FZoom * 3 / 100);
  for (TPoint p : {e.Hour, e.Minute, e.Second}) {
    Canvas->MoveTo(FCentreX, FCentreY);
    Canvas->LineTo(p.X, p.Y);
  }
}

void TForm1::AnalogRedraw()
{
  if (TBitmap* bb = ImageAnalog->BackBuffer(); bb && !bb->Empty()) DrawHands(bb->Canvas());
  ImageAnalog->Update();
}

void TForm1::ImageAnalogDrawBackBuffer(TObject*)
{
  if (TBitmap* bb = ImageAnalog->BackBuffer(); bb && !bb->Empty()) DrawHands(bb->Canvas());
}

void TForm1::DrawGlyph(TCanvas* Target, TBitmap* Glyph, const TGlyphPlacement& P)
{
  if (Glyph->Empty()) return;
  Glyph->Canvas()->CopyRect(Rect(0, 0, Glyph->Width(), Glyph->Height()),
                            FDigitStrip->GetIEBitmap()->GetCanvas(), P.Source);
  Target->StretchDraw(P.Target, Glyph);
}

void TForm1::DigitalRedraw()
{
  const int W = ImageDigital->Width(), H = ImageDigital->Height();
  ImageDigital->GetIEBitmap()->GetCanvas()->StretchDraw(Rect(0, 0, W, H), FDigitalCopy->GetFBitmap());
  ColorMixer(ImageDigital, kTintAmount, FDigitalBGColor);
  TCanvas* c = ImageDigital->GetIEBitmap()->GetCanvas();

  TReadoutInput in;
  in.HourText = FHourText;
  in.MinuteText = FMinuteText;
  in.SecondText = FSecondText;
  in.Hour = FHour;
  in.ColonPhase = FColonPhase;
  in.ShowAM = FShowAM;
  in.Zoom = FZoom;
  in.StripWidth = FDigitStrip->GetIEBitmap()->GetWidth();
  in.StripHeight = FDigitStrip->GetIEBitmap()->GetHeight();
  for (const TGlyphPlacement& p : ComposeReadout(in))
    DrawGlyph(c,
              p.Kind == gkDigit   ? FDigitGlyph.get()
              : p.Kind == gkColon ? FColonGlyph.get()
                                  : FAmPmGlyph.get(),
              p);
  if (FSecond != FLastSecond) {
    FColonPhase = !FColonPhase;
    FLastSecond = FSecond;
  }

  if (FShowDate) {
    c->Font()->SetSize(FZoom * kDateFontPoints / kGlyphZoomDivisor);
    c->Font()->SetColor(FDateColor);
    c->Brush()->SetColor(FDigitalBGColor);
    c->Brush()->SetStyle(bsClear);
    TSize ts = c->TextExtent(" " + FDateText + " ");
    c->TextOut((W - ts.cx) / 2 + 4, H / 2 + (H / 2 - ts.cy) / 2, FDateText);
  }
  ImageDigital->Update();
}

void TForm1::SizeGlyphs()
{
  TIEBitmap* s = FDigitStrip->GetIEBitmap();
  const int gw = s->GetWidth() / kStripCells, gh = s->GetHeight();
  FDigitGlyph->SetSize(gw, gh);
  FColonGlyph->SetSize(gw / 2, gh);
  FAmPmGlyph->SetSize(gw, gh / 2);
}

// ---- styles and backgrounds -------------------------------------------------------------------

bool TForm1::ApplyStyle(const std::string& Name)
{
  TMenuItem* items[] = {PMStyleNone,   PMStyleBlack, PMStyleBlue, PMStyleGreen,
                        PMStyleYellow, PMStylePink,  PMStyleRed,  PMStyleWhite};
  int row = -1;
  for (int i = 0; i < 8; ++i)
    if (Name == kClockStyles[i].Name) row = i;
  if (row < 0) return false;
  const TClockStyle& st = kClockStyles[row];
  for (int i = 0; i < 8; ++i)
    items[i]->SetChecked(i == row);
  ImageAnalog->Assign(FDialCopy);
  try {
    Load(FDigitStrip, DataFile(st.Strip));
  } catch (const std::exception& e) {
    ShowError(e);
    return false;
  }
  // Every strip sets the glyph sizes, so a strip loaded after an empty start shows its digits.
  SizeGlyphs();
  if (st.Tints) ColorMixer(ImageAnalog, kTintAmount, st.DialTint);
  FStyle = st.Name;
  FArrowsColor = st.Arrows;
  FDigitalBGColor = st.DigitalBG;
  FDateColor = st.Date;
  Redraw();
  return true;
}

void TForm1::PMStyleClick(TObject* Sender)
{
  // Item names are "PMStyle" + the style's name; captions change with the language.
  ApplyStyle(static_cast<TMenuItem*>(Sender)->Name.substr(kStyleItemPrefix.size()));
}

void TForm1::PMBackgroundClick(TObject* Sender)
{
  auto* it = static_cast<TMenuItem*>(Sender);
  std::string family = it->Parent() == PMClockBGArt ? "art/0" : "simple/0";
  std::string path = DataFile("images/backgrounds/" + family + std::to_string(it->Tag) + ".jpg");
  // The path is kept only once the picture is shown, so a broken one is never saved.
  Load(ImageAnalog, path);
  FBackground = path;
  FDialCopy->Assign(ImageAnalog);
  // The style in use tints the new dial as it tints the saved one at the next start: untinted,
  // the clock changed its look when it was restarted.
  for (const TClockStyle& st : kClockStyles)
    if (st.Name == FStyle && st.Tints) ColorMixer(ImageAnalog, kTintAmount, st.DialTint);
}

// ---- window type, shape and translucency ------------------------------------------------------

void TForm1::SetClockType(int32_t Type)
{
  PMTypeAnalog->SetChecked(Type == 0);
  PMTypeDigital->SetChecked(Type == 1);
  PMTypeBoth->SetChecked(Type == 2);
  PMClockBG->Enabled = Type != 1;
  FClockType = Type;
  Shape(Type);
}

void TForm1::Shape(int32_t Type)
{
  const int d = Trunc(2 * FRadius + 1);
  const int W = ClientWidth();
  HRGN rgn = nullptr;
  switch (Type) {
  case 0:
    ImageDigital->Hide();
    ImageAnalog->Show();
    SetClientHeight(FAnalogHeight);
    ImageAnalog->SetHeight(FAnalogHeight);
    rgn = CreateEllipticRgn(0, 0, d, d);
    break;
  case 1:
    ImageAnalog->Hide();
    ImageDigital->Show();
    SetClientHeight(FDigitalHeight);
    ImageDigital->SetBounds(0, 0, W, FDigitalHeight);
    SizeReadoutImage();
    rgn = CreateRectRgn(0, 0, W, ImageDigital->Height());
    break;
  case 2: {
    ImageAnalog->Show();
    ImageDigital->Show();
    SetClientHeight(FAnalogHeight + FDigitalHeight);
    ImageDigital->SetBounds(0, FAnalogHeight, W, FDigitalHeight);
    SizeReadoutImage();
    const int aw = ImageAnalog->Width();
    rgn = CreateEllipticRgn(0, 0, d, d);
    HRGN rect = CreateRectRgn(0, aw, aw, aw + ImageDigital->Height());
    CombineRgn(rgn, rgn, rect, RGN_OR);
    DeleteObject(rect);
    break;
  }
  default:
    return;
  }
  SetWindowRgn(this, rgn, true);
  KeepOnScreen();
}

void TForm1::KeepOnScreen()
{
  const int left = Left(), top = Top();
  const TPoint p = PlaceOnScreen(left, top, Width(), Height());
  if (p.X != left || p.Y != top) SetBounds(p.X, p.Y, Width(), Height());
}

void TForm1::SizeReadoutImage()
{
  // The read-out is stretched over the view's rectangle of its image every tick: an image
  // smaller than the view (after a smaller zoom, or another type) would leave rows unpainted.
  TIEBitmap* b = ImageDigital->GetIEBitmap();
  if (b->GetWidth() == ImageDigital->Width() && b->GetHeight() == FDigitalHeight) return;
  b->Allocate(ImageDigital->Width(), FDigitalHeight, b->GetPixelFormat());
  DigitalRedraw();
}

void TForm1::Opacity(uint8_t Alpha)
{
  SetAlphaBlendValue(Alpha);
}

int32_t TForm1::DigitalHeight() const
{
  return FShowDate ? Trunc(FDigitalBase * 1.5) : FDigitalBase;
}

void TForm1::ZoomChange(int32_t Z)
{
  Z = std::clamp<int32_t>(Z, 60, 200);
  FZoom = Z;
  FAnalogSide = Z * kDialSidePercent / 100;
  FDigitalBase = Z * kReadoutBasePercent / 100;
  FAnalogHeight = FAnalogSide;
  FDigitalHeight = DigitalHeight();
  SetClientWidth(FAnalogSide);
  SetClientHeight(FClockType == 0   ? FAnalogSide
                  : FClockType == 1 ? FDigitalHeight
                                    : FAnalogSide + FDigitalHeight);
  FRadius = static_cast<float>(FAnalogSide / 2);
  // The dial is aligned to the client; fitted to its picture, it zooms with it.
  ImageAnalog->SetBounds(0, 0, FAnalogSide, FAnalogSide);
  Shape(FClockType);
  Redraw();
}

void TForm1::SetOnTop(bool Value)
{
  FOnTop = Value;
  SetFormStyle(Value ? fsStayOnTop : fsNormal);
  // The window was rebuilt: give it its shape and its translucency again.
  Shape(FClockType);
  Opacity(AlphaBlendValue());
}

void TForm1::SetAutoStart(bool Value)
{
  const std::string name = Caption();
  if (Value) {
    WriteAutostartEntry(name, ClockProgramPath(), ClockIconName(ClockProgramPath()));
  } else {
    RemoveAutostartEntry(name);
    if (FileExists(AutostartEntryPath(name)))
      throw EInOutError("Autostart entry: cannot remove " + AutostartEntryPath(name));
  }
  FAutoStart = Value;
}

void TForm1::ImageAnalogMouseDown(TObject*, TMouseButton Button, TShiftState, int, int)
{
  // Only the left button: the right one opens the menu (where the alarm may be looked at)
  // and leaves a ringing alarm ringing.
  if (Button != mbLeft) return;
  StartSystemMove();
  if (FormAlarm) FormAlarm->Alarm().Silence();
}

void TForm1::ImageDigitalMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)
{
  ImageAnalogMouseDown(Sender, Button, Shift, X, Y);
}

// ---- language ---------------------------------------------------------------------------------

int TForm1::ApplyLanguage(const std::string& Name)
{
  for (TMenuItem* it : {PMLangEnglish, PMLangRussian, PMLangBulgarian})
    it->SetChecked(it->Name == "PMLang" + Name);
  const std::string file = DataFile("language/" + Name + ".ini");
  // The dates speak the language as the menu does, the calendar's month and days too.
  ReadLanguageDateNames(file, FDateNames);
  const std::string locale = ReadLanguageText(file, "Dates->Locale", "");
  if (FormCalendar && !locale.empty()) FormCalendar->MonthCalendar1->SetLanguage(locale);
  // Qt's own words (the sound file dialog, message box buttons) speak the clock's language, not
  // the desktop's: a dialog showing both read "Öffnen" over "Все поддерживаемые файлы". Only on
  // a change, since every window re-texts itself when the toolkit's language changes.
  if (!locale.empty() && locale != FToolkitLocale) {
    SetToolkitLanguage(locale);
    FToolkitLocale = locale;
  }
  return ApplyLanguageFile(file, [this](const std::string& N) -> TComponent* {
    if (N == "FormCalendar") return FormCalendar;
    if (N == "FormOptions") return FormOptions;
    if (N == "FormAlarm") return FormAlarm;
    if (N == "AboutBox") return AboutBox;
    return FindComponent(N);
  });
}

std::string TForm1::LanguageText(const std::string& Key, const std::string& English) const
{
  return ReadLanguageText(DataFile("language/" + FLanguage + ".ini"), Key, English);
}

void TForm1::SelectLanguage(const std::string& Name)
{
  FLanguage = Name;
  ApplyLanguage(Name);
}

// ---- other menu items -------------------------------------------------------------------------

void TForm1::PMShowDateClick(TObject*)
{
  PMShowDate->SetChecked(!PMShowDate->Checked());
  FShowDate = PMShowDate->Checked();
  FDigitalHeight = DigitalHeight();
  Shape(FClockType);
  Redraw();
}

void TForm1::PMCalendarClick(TObject*)
{
  ApplyLanguage(FLanguage);
  FormCalendar->Show();
}

void TForm1::PMAlarmClick(TObject*)
{
  ApplyLanguage(FLanguage);
  FormAlarm->ShowModal();
}

void TForm1::PMOptionsClick(TObject*)
{
  ApplyLanguage(FLanguage);
  FormOptions->ShowModal();
}

void TForm1::PMAboutClick(TObject*)
{
  ApplyLanguage(FLanguage);
  AboutBox->ShowModal();
}

void TForm1::PMExitClick(TObject*)
{
  Application->Terminate();
}

void TForm1::StTrayIcon1Click(TObject*)
{
  // Shown, unminimised, as well as raised: a clock hidden to the icon (also one that first
  // appeared minimised, which stays so while hidden) must be able to come back.
  ShowWindowNormal(this);
  BringToFront();
}

void TForm1::AnotherStart()
{
  StTrayIcon1Click(this);
  for (TForm* dialog : std::initializer_list<TForm*>{FormCalendar, FormOptions, FormAlarm, AboutBox})
    if (dialog && dialog->Showing()) dialog->BringToFront();
}

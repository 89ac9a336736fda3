#include "app/clocksettings.h"

#include <algorithm>

#include "app/clockfiles.h"
#include "platform/graphics/colortext.h"
#include "platform/rtl/inifiles.h"

const TClockStyle kClockStyles[8] = {
    {"None", "images/digits/blue.bmp", false, 0, 0x000000, 0x808080, 0xFFFFFF},
    {"Black", "images/digits/black.bmp", true, 0x000000, 0x000000, 0xFFFFFF, 0xFFFFFF},
    {"Blue", "images/digits/blue.bmp", true, 0xFF0000, 0x800000, 0x808000, 0xFFFFDE},
    {"Green", "images/digits/green.bmp", true, 0x008000, 0x808000, 0x008000, 0xDEFFDE},
    {"Yellow", "images/digits/yellow.bmp", true, 0x00FFFF, 0x008080, 0x008080, 0xDEFFFF},
    {"Pink", "images/digits/pink.bmp", true, 0xFF00FF, 0xFF00FF, 0x800080, 0xFFDEFF},
    {"Red", "images/digits/red.bmp", true, 0x0000FF, 0x0000FF, 0x000080, 0xDEDEFF},
    {"White", "images/digits/white.bmp", true, 0xFFFFFF, 0xC0C0C0, 0x808080, 0xFFFFFF},
};

namespace {
const char* const kSection = "Options";

TColor ReadColour(const TIniFile& Ini, const std::string& Key, TColor Default)
{
  TColor c = Default;
  if (!TryStringToColor(Ini.ReadString(kSection, Key, std::to_string(Default)), c) || c < 0 || c > 0xFFFFFF)
    return Default;
  return c;
}

int32_t ReadRange(const TIniFile& Ini, const std::string& Key, int32_t Default, int32_t Low, int32_t High)
{
  int32_t v = Ini.ReadInteger(kSection, Key, Default);
  return v < Low || v > High ? Default : v;
}
}  // namespace

TClockSettings ReadClockSettings(const std::string& Path, const TClockSettingsBase& Base)
{
  const TIniFile ini(Path, kClockSettingsMaxBytes);
  TClockSettings s;
  // The name of a file in the language folder: a name with a path in it, control bytes or more
  // than 200 bytes (damage, or a path out of the folder) reads as English.
  s.Language = ini.ReadString(kSection, "Language", "English");
  if (s.Language.empty() || s.Language.size() > 200 || s.Language == "." || s.Language == ".." ||
      std::any_of(s.Language.begin(), s.Language.end(),
                  [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    s.Language = "English";
  s.AutoStart = ini.ReadBool(kSection, "Auto Start", true);
  s.OnTop = ini.ReadBool(kSection, "On Top", true);
  s.Left = ini.ReadInteger(kSection, "Left", Base.ScreenWidth - Base.WindowWidth - 30);
  s.Top = ini.ReadInteger(kSection, "Top", Base.ScreenHeight - Base.WindowHeight - 100);
  // The zoom and the dial's side (60 % to 200 % of 128: anything else would size the back buffer
  // blindly) are kept apart but are one thing: the side follows a valid zoom, the zoom a valid
  // side when no zoom is stored, so the dial and the read-out never disagree.
  const int32_t side = ReadRange(ini, "ClientWidth", 0, ClockDialSide(60), ClockDialSide(200));
  s.Zoom = ReadRange(ini, "zoom", 0, 60, 200);
  if (s.Zoom == 0)
    s.Zoom = side ? std::clamp((side * 100 + 64) / 128, 60, 200) : 100;
  // Opacity 0 (or nearly) hides the clock, and many desktops show no notification area to find
  // it by: such a stored value starts the clock opaque.
  s.Opacity = ReadRange(ini, "Opacity", 255, 0, 255);
  if (s.Opacity < kLeastVisibleOpacity)
    s.Opacity = 255;
  s.ClockType = ReadRange(ini, "Type", 2, 0, 2);
  s.ShowDate = ini.ReadInteger(kSection, "Show Date", 1) != 0;
  s.ShowAM = ini.ReadBool(kSection, "showAM", false);
  s.DateFormat = ReadRange(ini, "Date Format", 1, 0, 7);
  s.Style = ini.ReadString(kSection, "Style", "None");
  if (std::none_of(std::begin(kClockStyles), std::end(kClockStyles),
                   [&](const TClockStyle& Row) { return s.Style == Row.Name; }))
    s.Style = "None";
  // Paths into the clock's own data are kept relative to it (see TForm1::WriteSettings); one into
  // an earlier data folder that is gone is read as such a path too.
  auto dataPath = [&](const char* Key, const std::string& Default) {
    return ClockDataResolve(Base.Program, Base.DataFolder,
                            ClockDataRelative(Base.Program, Base.DataFolder, ini.ReadString(kSection, Key, Default)));
  };
  s.Background = dataPath("Background", "images/backgrounds/simple/01.jpg");
  s.ArrowsColor = ReadColour(ini, "AClockArrows", 0);
  s.DigitalBGColor = ReadColour(ini, "DClockBG", 0x808000);
  s.DateColor = ReadColour(ini, "DClockDate", 0xFFFFDE);
  s.AlarmOn = ini.ReadBool(kSection, "Alarm", false);
  s.Countdown = ini.ReadBool(kSection, "Countdown", true);
  s.CountStart = ini.ReadInteger(kSection, "CountStart", 1);
  s.Period = ReadRange(ini, "Period", 0, 0, 4);
  s.AlarmDate = ini.ReadString(kSection, "Date", "");
  s.AlarmTime = ini.ReadString(kSection, "Time", "");
  s.PlaySound = ini.ReadBool(kSection, "Play Sound", false);
  s.SoundFile = dataPath("Sound File", Base.DefaultSound);
  s.Shutdown = ini.ReadBool(kSection, "Shutdown", false);
  s.ShutdownType = ReadRange(ini, "Shutdown Type", 0, 0, 4);
  return s;
}

#include "app/clocksettings.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "app/clockfiles.h"
#include "platform/graphics/colortext.h"
#include "platform/rtl/inifiles.h"
#include "platform/rtl/sysutils.h"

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

const char* const kClockSection = "Options";

namespace {
using TS = TClockSettings;
using K = TClockKeyKind;
constexpr int32_t kNoColour = 0xFFFFFF;
} // namespace

// The file's format: the names, their order and what each holds are what stored files rely on.
const TClockKey kClockKeys[kClockKeyCount] = {
    {.Name = "Language", .Kind = K::Text, .Text = &TS::Language, .TextDefault = "English"},
    {.Name = "Auto Start", .Kind = K::Flag, .Flag = &TS::AutoStart, .Default = 1},
    {.Name = "On Top", .Kind = K::Flag, .Flag = &TS::OnTop, .Default = 1},
    {.Name = "Left", .Kind = K::Number, .Number = &TS::Left, .Base = TClockKeyBase::Left},
    {.Name = "Top", .Kind = K::Number, .Number = &TS::Top, .Base = TClockKeyBase::Top},
    // 60 % to 200 % of 128: anything else would size the back buffer blindly. 0: not stored.
    {.Name = "ClientWidth",
     .Kind = K::Number,
     .Number = &TS::ClientWidth,
     .Default = 0,
     .Low = ClockDialSide(60),
     .High = ClockDialSide(200)},
    {.Name = "Opacity", .Kind = K::Number, .Number = &TS::Opacity, .Default = 255, .Low = 0, .High = 255},
    {.Name = "Type", .Kind = K::Number, .Number = &TS::ClockType, .Default = 2, .Low = 0, .High = 2},
    // Written as an integer; any integer but 0 reads as shown.
    {.Name = "Show Date", .Kind = K::Flag, .Flag = &TS::ShowDate, .Default = 1},
    {.Name = "showAM", .Kind = K::Flag, .Flag = &TS::ShowAM, .Default = 0},
    {.Name = "Date Format", .Kind = K::Number, .Number = &TS::DateFormat, .Default = 1, .Low = 0, .High = 7},
    {.Name = "zoom", .Kind = K::Number, .Number = &TS::Zoom, .Default = 0, .Low = 60, .High = 200},
    {.Name = "Style", .Kind = K::Text, .Text = &TS::Style, .TextDefault = "None"},
    {.Name = "Background",
     .Kind = K::DataPath,
     .Text = &TS::Background,
     .TextDefault = "images/backgrounds/simple/01.jpg"},
    {.Name = "AClockArrows",
     .Kind = K::Colour,
     .Number = &TS::ArrowsColor,
     .Default = 0x000000,
     .Low = 0,
     .High = kNoColour},
    {.Name = "DClockBG",
     .Kind = K::Colour,
     .Number = &TS::DigitalBGColor,
     .Default = 0x808000,
     .Low = 0,
     .High = kNoColour},
    {.Name = "DClockDate",
     .Kind = K::Colour,
     .Number = &TS::DateColor,
     .Default = 0xFFFFDE,
     .Low = 0,
     .High = kNoColour},
    {.Name = "Alarm", .Kind = K::Flag, .Flag = &TS::AlarmOn, .Default = 0},
    {.Name = "Countdown", .Kind = K::Flag, .Flag = &TS::Countdown, .Default = 1},
    {.Name = "CountStart", .Kind = K::Number, .Number = &TS::CountStart, .Default = 1},
    {.Name = "Period", .Kind = K::Number, .Number = &TS::Period, .Default = 0, .Low = 0, .High = 4},
    {.Name = "Date", .Kind = K::Text, .Text = &TS::AlarmDate},
    {.Name = "Time", .Kind = K::Text, .Text = &TS::AlarmTime},
    {.Name = "Play Sound", .Kind = K::Flag, .Flag = &TS::PlaySound, .Default = 0},
    {.Name = "Sound File", .Kind = K::DataPath, .Text = &TS::SoundFile, .Base = TClockKeyBase::Sound},
    {.Name = "Shutdown", .Kind = K::Flag, .Flag = &TS::Shutdown, .Default = 0},
    {.Name = "Shutdown Type",
     .Kind = K::Number,
     .Number = &TS::ShutdownType,
     .Default = 0,
     .Low = 0,
     .High = 4},
};

namespace {
// Names compare without regard to ASCII case, as the profile functions compare them.
bool SameName(std::string_view A, std::string_view B)
{
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
           auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return fold(a) == fold(b);
         });
}

int32_t NumberDefault(const TClockKey& Key, const TClockSettingsBase& Base)
{
  switch (Key.Base) {
  case TClockKeyBase::Left:
    return Base.ScreenWidth - Base.WindowWidth - 30;
  case TClockKeyBase::Top:
    return Base.ScreenHeight - Base.WindowHeight - 100;
  default:
    return Key.Default;
  }
}

// One key's value, from its stored text (nullptr: not in the file), into the record.
void ReadKey(const TClockKey& Key, const std::string* Stored, const TClockSettingsBase& Base,
             TClockSettings& S)
{
  const int32_t def = NumberDefault(Key, Base);
  // As the profile functions read an integer: an empty or missing value, or none, is the default.
  auto integer = [&]() -> int32_t { return Stored && !Stored->empty() ? StrToIntDef(*Stored, def) : def; };
  switch (Key.Kind) {
  case K::Text:
    S.*Key.Text = Stored ? *Stored : Key.TextDefault;
    break;
  case K::Flag:
    S.*Key.Flag = integer() != 0;
    break;
  case K::Number: {
    const int32_t v = integer();
    S.*Key.Number = v < Key.Low || v > Key.High ? def : v;
    break;
  }
  case K::Colour: {
    TColor c = def;
    S.*Key.Number = Stored && TryStringToColor(*Stored, c) && c >= Key.Low && c <= Key.High ? c : def;
    break;
  }
  case K::DataPath: {
    // Paths into the clock's own data are kept relative to it (see WriteClockSettings); one into
    // an earlier data folder that is gone is read as such a path too.
    const std::string stored = Stored                             ? *Stored
                               : Key.Base == TClockKeyBase::Sound ? Base.DefaultSound
                                                                  : Key.TextDefault;
    S.*Key.Text = ClockDataResolve(Base.Program, Base.DataFolder,
                                   ClockDataRelative(Base.Program, Base.DataFolder, stored));
    break;
  }
  }
}
} // namespace

TClockSettings ReadClockSettings(const std::string& Path, const TClockSettingsBase& Base, std::string* Unread)
{
  // Only the clock's keys are kept, the first of each as a profile read finds it: memory stays
  // at their values whatever else the file holds, and a section behind megabytes of anything is
  // still found.
  std::optional<std::string> stored[kClockKeyCount];
  bool ours = false;
  const TIniScan scan =
      ScanIniFile(Path, std::numeric_limits<size_t>::max(),
                  [&](std::string_view Section, std::string_view Key, std::string_view Value) {
                    if (Key.empty()) {
                      ours = SameName(Section, kClockSection);
                      return;
                    }
                    if (!ours) return;
                    for (size_t i = 0; i < kClockKeyCount; ++i)
                      if (!stored[i] && SameName(Key, kClockKeys[i].Name)) {
                        stored[i].emplace(Value);
                        return;
                      }
                  });
  if (Unread) *Unread = scan.Error;
  TClockSettings s;
  for (size_t i = 0; i < kClockKeyCount; ++i)
    ReadKey(kClockKeys[i], stored[i] ? &*stored[i] : nullptr, Base, s);

  // The name of a file in the language folder: a name with a path in it, control bytes or more
  // than 200 bytes (damage, or a path out of the folder) reads as English.
  if (s.Language.empty() || s.Language.size() > 200 || s.Language == "." || s.Language == ".." ||
      std::any_of(s.Language.begin(), s.Language.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      }))
    s.Language = "English";
  // The zoom and the dial's side are kept apart but are one thing: the side follows a valid zoom,
  // the zoom a valid side when no zoom is stored, so the dial and the read-out never disagree.
  if (s.Zoom == 0) s.Zoom = s.ClientWidth ? std::clamp((s.ClientWidth * 100 + 64) / 128, 60, 200) : 100;
  s.ClientWidth = ClockDialSide(s.Zoom);
  // Opacity 0 (or nearly) hides the clock, and many desktops show no notification area to find
  // it by: such a stored value starts the clock opaque.
  if (s.Opacity < kLeastVisibleOpacity) s.Opacity = 255;
  if (std::none_of(std::begin(kClockStyles), std::end(kClockStyles),
                   [&](const TClockStyle& Row) { return s.Style == Row.Name; }))
    s.Style = "None";
  return s;
}

void WriteClockSettings(const std::string& Path, const TClockSettings& S, const TClockSettingsBase& Base)
{
  // Written anew with the clock's own keys: whatever else the file held (sections and keys of no
  // meaning to the clock, damage) would otherwise be read and written again at every start and
  // end.
  TIniFile ini(Path, 0);
  for (const TClockKey& key : kClockKeys) {
    switch (key.Kind) {
    case K::Text:
      ini.WriteString(kClockSection, key.Name, S.*key.Text);
      break;
    case K::Flag:
      ini.WriteBool(kClockSection, key.Name, S.*key.Flag);
      break;
    case K::Number:
      ini.WriteInteger(kClockSection, key.Name, S.*key.Number);
      break;
    case K::Colour:
      ini.WriteString(kClockSection, key.Name, ColorToString(S.*key.Number));
      break;
    // Relative to the data folder: the settings hold when the clock's data moves to another
    // prefix (from a local install to the package, say).
    case K::DataPath:
      ini.WriteString(kClockSection, key.Name, ClockDataRelative(Base.Program, Base.DataFolder, S.*key.Text));
      break;
    }
  }
  ini.UpdateFile();
}

// The clock's settings file and a plain record of it: the 27 keys of section "Options", each
// with its default and range in one table (kClockKeys) that the read and the write both go by.
// A read replaces values out of their ranges by the default, makes the zoom and the dial's side
// agree and resolves the dial and sound paths in the clock's data folders; a write puts the
// record's keys alone in the file. No window is needed: the main window applies the record
// (TForm1::ApplySettings) and makes one of its state (TForm1::CurrentSettings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/graphics/graphics.h"

// The least opacity a clock starts with from its settings: below it the clock could hardly be
// seen, nor found again; a lower stored value starts it opaque.
constexpr int32_t kLeastVisibleOpacity = 26;

// One style row: menu name, strip, dial tint (or none), hands, read-out tint, date colour. The
// "Style" setting names one of the eight; any other name reads as "None".
struct TClockStyle
{
  const char* Name;
  const char* Strip;
  bool Tints;
  TColor DialTint, Arrows, DigitalBG, Date;
};
extern const TClockStyle kClockStyles[8];

// What the defaults depend on: the screen and the window's size from its resource (for "Left"
// and "Top"), the program, its data folder (for the two paths) and the default sound.
struct TClockSettingsBase
{
  int32_t ScreenWidth = 0, ScreenHeight = 0;
  int32_t WindowWidth = 150, WindowHeight = 176;
  std::string Program, DataFolder, DefaultSound;
};

struct TClockSettings
{
  std::string Language = "English";
  bool AutoStart = true, OnTop = true;
  int32_t Left = 0, Top = 0;
  // The dial's side as the file holds it; a read sets it to ClockDialSide(Zoom).
  int32_t ClientWidth = 128;
  int32_t Opacity = 255, ClockType = 2;
  bool ShowDate = true, ShowAM = false;
  int32_t DateFormat = 1;
  // Percent, 60..200; the window's client width (the dial's side) is Zoom x 128 div 100.
  int32_t Zoom = 100;
  std::string Style = "None", Background;
  TColor ArrowsColor = 0, DigitalBGColor = 0x808000, DateColor = 0xFFFFDE;
  bool AlarmOn = false, Countdown = true;
  int32_t CountStart = 1, Period = 0;
  std::string AlarmDate, AlarmTime;
  bool PlaySound = false;
  std::string SoundFile;
  bool Shutdown = false;
  int32_t ShutdownType = 0;
  bool operator==(const TClockSettings&) const = default;
};

// How a key's value is written: a text as it is, a flag as "1" or "0", a number in decimal, a
// colour as its colour text ("clTeal", "$00123456"), a path into the clock's data relative to it.
enum class TClockKeyKind
{
  Text,
  Flag,
  Number,
  Colour,
  DataPath
};

// A default that depends on where the clock runs, not on the table.
enum class TClockKeyBase
{
  None,
  Left,  // the screen's width - the window's width - 30
  Top,   // the screen's height - the window's height - 100
  Sound, // TClockSettingsBase::DefaultSound
};

// One key of the file: its name as stored, the record's field (the one of its kind), its default
// (TextDefault for texts and paths, Default for the rest) and the range a number or colour must
// lie in; a value outside it, or one that is no value of the kind, reads as the default.
struct TClockKey
{
  const char* Name;
  TClockKeyKind Kind;
  std::string TClockSettings::*Text = nullptr;
  bool TClockSettings::*Flag = nullptr;
  int32_t TClockSettings::*Number = nullptr;
  int32_t Default = 0;
  const char* TextDefault = "";
  int32_t Low = std::numeric_limits<int32_t>::min(), High = std::numeric_limits<int32_t>::max();
  TClockKeyBase Base = TClockKeyBase::None;
};

// The clock's section and its keys, in the order the file holds them.
extern const char* const kClockSection;
constexpr size_t kClockKeyCount = 27;
extern const TClockKey kClockKeys[kClockKeyCount];

// The dial's side in pixels at a zoom.
constexpr int32_t ClockDialSide(int32_t Zoom)
{
  return Zoom * 128 / 100;
}

// Reads the file at Path, the whole of it, wherever the clock's section stands (in parts, behind
// any amount of other text): the cost is one pass, and what is kept is the 27 keys' values. A
// missing file, or a missing key, gives the defaults. Of a file that is there but cannot be read
// to its end, what was read is taken and the rest is defaults, and Unread (when given) says why:
// the settings it holds were not all seen, and must not be written over with these.
TClockSettings ReadClockSettings(const std::string& Path, const TClockSettingsBase& Base,
                                 std::string* Unread = nullptr);

// Writes S to the file at Path, the clock's keys alone, the paths relative to the clock's data:
// the file is written anew beside the old one and renamed over it. Raises EIniFileException
// when it cannot be written.
void WriteClockSettings(const std::string& Path, const TClockSettings& S, const TClockSettingsBase& Base);

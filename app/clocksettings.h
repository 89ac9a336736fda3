// The clock's settings file read into a plain record: the 27 keys of section "Options", each
// with its default, values out of their ranges replaced by the default, the zoom and the dial's
// side made to agree, and the dial and sound paths resolved in the clock's data folders. No
// window is needed: the main window applies the record (TForm1::ApplySettings).
#pragma once

#include <cstddef>
#include <cstdint>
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
  // Percent, 60..200; the window's client width (the dial's side) is Zoom x 128 div 100.
  int32_t Zoom = 100;
  int32_t Opacity = 255, ClockType = 2;
  bool ShowDate = true, ShowAM = false;
  int32_t DateFormat = 1;
  std::string Style = "None", Background;
  TColor ArrowsColor = 0, DigitalBGColor = 0x808000, DateColor = 0xFFFFDE;
  bool AlarmOn = false, Countdown = true;
  int32_t CountStart = 1, Period = 0;
  std::string AlarmDate, AlarmTime;
  bool PlaySound = false;
  std::string SoundFile;
  bool Shutdown = false;
  int32_t ShutdownType = 0;
};

// What a start reads of the settings file at most: the clock writes about 700 bytes, and the
// bound still passes over a line longer than any kept (64 KiB) to read what follows. A longer
// file (damaged, or grown by hand) is read no further, so a start costs milliseconds whatever
// the file holds; the next exit writes the clock's own keys alone.
constexpr size_t kClockSettingsMaxBytes = 256 * 1024;

// The dial's side in pixels at a zoom.
constexpr int32_t ClockDialSide(int32_t Zoom) { return Zoom * 128 / 100; }

// Reads the file at Path; a missing or unreadable file, or a missing key, gives the defaults.
TClockSettings ReadClockSettings(const std::string& Path, const TClockSettingsBase& Base);

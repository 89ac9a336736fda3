// Where the clock's files are: its read-only files (pictures, sounds, language files, icon)
// beside the program when it runs from its build or unpacked folder, else in the desktop's data
// folders ($XDG_DATA_HOME, $XDG_DATA_DIRS, then the install's own share folder); and its icon.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/graphics.h"

// The icon's sizes: one PNG each, images/icon/<size>.png, and the icon theme's sizes at install.
constexpr int kClockIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Whether the clock's read-only files lie beside Program (its folder holds "images").
bool ClockFilesBesideProgram(const std::string& Program);
// The folder of the read-only files, with a trailing "/": beside Program when they are there,
// else the first of $XDG_DATA_HOME/<name>/, each of $XDG_DATA_DIRS/<name>/ (default
// /usr/local/share and /usr/share) and <program folder>/<relative data folder>/<name>/ that
// holds "images" (<name> is the program file's name). None holds them: beside Program, so the
// clock reports the missing pictures as before. Each file is still looked up through all of them
// (ClockDataResolve): a user's own pictures under $XDG_DATA_HOME add to the installed set and
// never hide it.
std::string ClockDataFolder(const std::string& Program);
// A path the settings keep: one inside Data (a folder as ClockDataFolder gives), or inside any
// other data folder of the clock, relative to it,
// so the settings hold when the data moves (another prefix, another package); any other as it
// is. A path into a data folder of the clock that is gone ("<prefix>/share/<name>/...") is taken
// as relative to the data folder too.
std::string ClockDataRelative(const std::string& Program, const std::string& Data, const std::string& Path);
// A path read from the settings: a relative one is looked up in Data, then in the desktop's data
// folders as ClockDataFolder lists them, and is Data + Path when none holds it; an absolute one
// is returned as it is.
std::string ClockDataResolve(const std::string& Program, const std::string& Data, const std::string& Path);
// The icon's files, each looked up as ClockDataResolve does, smallest first.
std::vector<std::string> ClockIconFiles(const std::string& Program, const std::string& Data);
// The icon at Size pixels drawn over Background into B (24 bits); false, B untouched, when the
// file cannot be read.
bool DrawClockIcon(TBitmap* B, const std::string& Program, const std::string& Data, int Size,
                   TColor Background);
// The Icon value of a desktop entry for the clock: the icon theme's name when the program is
// installed, else the full path of its largest icon file (empty when there is none).
std::string ClockIconName(const std::string& Program);

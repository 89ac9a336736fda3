// Start with logon: an XDG autostart entry $XDG_CONFIG_HOME/autostart/<name>.desktop stands
// where the registry's Run value stood (value name = entry name, value data = program path).
#pragma once

#include <string>

// The entry's file path for a name (XDG_CONFIG_HOME, else ~/.config).
std::string AutostartEntryPath(const std::string& Name);
// Writes (or replaces) the entry that starts Program at logon, with Icon (an icon theme's name
// or a file's full path; none when empty); raises EInOutError on failure. The name must be a
// non-empty file name without "/".
void WriteAutostartEntry(const std::string& Name, const std::string& Program, const std::string& Icon = {});
// Removes the entry; true when one was there.
bool RemoveAutostartEntry(const std::string& Name);
// The program the entry starts, empty when there is no entry (or it starts nothing).
std::string QueryAutostartEntry(const std::string& Name);

// Opening a document or web address with the desktop's own handler, as the shell's open verb
// does: xdg-open and the like, through Qt's desktop services. Tests set the hook so that no
// browser is ever started.
#pragma once

#include <functional>
#include <string>

// Opens Target (a URL, or a file path) with the user's preferred program; false when the
// desktop could not open it.
bool ShellOpen(const std::string& Target);

// Answers in place of the desktop when set; nullptr brings the real one back.
extern std::function<bool(const std::string& Target)> ShellOpenHook;

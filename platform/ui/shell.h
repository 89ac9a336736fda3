// Opening a document or web address with the desktop's own handler, as the shell's open verb
// does: xdg-open and the like, through Qt's desktop services. Tests set the hook so that no
// browser is ever started. Also the desktop's named folders and the toolkit's version.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Opens Target (a URL, or a file path) with the user's preferred program; false when the
// desktop could not open it.
bool ShellOpen(const std::string& Target);

// Answers in place of the desktop when set; nullptr brings the real one back.
extern std::function<bool(const std::string& Target)> ShellOpenHook;

// The run-time version of the toolkit under the tray icon and these services ("6.4.2").
std::string ShellToolkitVersion();

// Folders the desktop names. The user's own come from $XDG_*_HOME and user-dirs.dirs; the
// system-wide ones are the first folder of $XDG_CONFIG_DIRS or $XDG_DATA_DIRS.
enum TXdgFolder : uint8_t
{
  xfDesktop,           // XDG_DESKTOP_DIR
  xfDocuments,         // XDG_DOCUMENTS_DIR
  xfTemplates,         // XDG_TEMPLATES_DIR
  xfFonts,             // $XDG_DATA_HOME/fonts
  xfApplications,      // $XDG_DATA_HOME/applications
  xfData,              // $XDG_DATA_HOME
  xfConfig,            // $XDG_CONFIG_HOME
  xfCache,             // $XDG_CACHE_HOME
  xfSystemConfig,      // the first of $XDG_CONFIG_DIRS (/etc/xdg)
  xfSystemApplications // the first of $XDG_DATA_DIRS + /applications
};
// The folder's path without a trailing "/" (it may not exist yet); empty when there is none.
std::string XdgFolderPath(TXdgFolder Folder);

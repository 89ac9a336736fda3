// Files and folders of the shell library's toolkit: walking a folder tree into a string list,
// and the desktop's special folders. Special folders are the XDG folders of the same meaning;
// those with none on Linux (the recycle bin, the printers, the network...) raise ESsShellError
// 110, as the shell does for a folder without a file-system path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TStringList;

// Attributes of a listed entry.
constexpr uint32_t faReadOnly = 0x01;  // the owner may not write it
constexpr uint32_t faHidden = 0x02;    // its name starts with "."
constexpr uint32_t faDirectory = 0x10; // a folder, or a link to one
constexpr uint32_t faSymLink = 0x40;   // a symbolic link

struct TSsSearchRec
{
  std::string Name;
  int64_t Size = 0;
  uint32_t Attr = 0;
  int64_t Time = 0; // last change, seconds since 1970
};

// Asked for each entry: with ForInclusion true whether to list it, with false (folders only)
// whether to walk into it.
using TIncludeItemFunc = std::function<bool(const TSsSearchRec& SR, bool ForInclusion)>;

// Adds "<folder>/<name>" to FL for every entry of StartDir ("." and ".." included, the rest by
// name) that IncludeItem accepts (all without one); with SubDirs, then walks each accepted
// subfolder the same way. Folders are named from StartDir's real path. Links to folders are
// listed but not walked, so a link to an ancestor cannot make the walk endless; a folder that
// cannot be read lists nothing. The process's current folder is never changed. Raises
// Exception "Invalid starting directory" unless StartDir is a folder.
void EnumerateFiles(const std::string& StartDir, TStringList* FL, bool SubDirs, TIncludeItemFunc IncludeItem);
// Whether the name is a folder (or a link to one).
bool IsDirectory(const std::string& DirName);

enum TStSpecialRootFolder : uint8_t
{
  sfAltStartup,
  sfAppData,
  sfBitBucket,
  sfCommonAltStartup,
  sfCommonDesktopDir,
  sfCommonFavorites,
  sfCommonPrograms,
  sfCommonStartMenu,
  sfCommonStartup,
  sfConnections,
  sfControls,
  sfCookies,
  sfDesktop,
  sfDesktopDir,
  sfDrives,
  sfFavorites,
  sfFonts,
  sfHistory,
  sfInternet,
  sfInternetCache,
  sfNetHood,
  sfNetwork,
  sfNone,
  sfPersonal,
  sfPrinters,
  sfPrintHood,
  sfPrograms,
  sfRecentFiles,
  sfSendTo,
  sfStartMenu,
  sfStartup,
  sfTemplates
};

// The folder's path (it may not exist yet). sfStartup is $XDG_CONFIG_HOME/autostart,
// sfCommonStartup the system's autostart folder, sfDesktop, sfDesktopDir and sfNone the XDG
// desktop folder, sfAppData $XDG_DATA_HOME, sfPersonal the documents folder, sfTemplates the
// templates folder, sfFonts $XDG_DATA_HOME/fonts, sfPrograms and sfStartMenu the user's menu
// entries ($XDG_DATA_HOME/applications), sfCommonPrograms and sfCommonStartMenu the system's,
// sfRecentFiles $XDG_DATA_HOME/RecentDocuments, sfInternetCache $XDG_CACHE_HOME. Every other
// folder raises ESsShellError 110.
std::string GetSpecialFolderPath(TStSpecialRootFolder SpecialFolder);
// Adds the files of the special folder (not its folders, not its subfolders' files) to Files;
// 110 when the folder has no path or is not a folder.
void GetSpecialFolderFiles(TStSpecialRootFolder SpecialFolder, TStringList* Files);

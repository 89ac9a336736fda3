// Folder walks and special folders. The walk reads folders by their full paths, never through
// the process's current folder, which every thread shares.
#include "app/ssfiles.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sys/stat.h>
#include <vector>

#include <dirent.h>

#include "app/ssbase.h"
#include "app/ssconst.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/ui/shell.h"

namespace {
// Lists a folder tree into a string list and maps special folder codes to paths. EnumerateFiles
// resolves the start folder to its real path and hands it to Walk, which reads one folder at a
// time through ReadFolder and Describe, adds the accepted entries and then calls itself for the
// accepted subfolders. GetSpecialFolderFiles ties the two halves together: it looks up a path,
// checks that it is a folder and lists it without subfolders. Nothing is kept between calls.
std::string Join(const std::string& Dir, const std::string& Name)
{
  // Dir must not be empty, as back() would have no character to look at; the walk starts from an
  // absolute path. The test keeps the root from doubling its slash: "/" and "etc" give "/etc".
  return Dir.back() == '/' ? Dir + Name : Dir + "/" + Name;
}

// The entry's record; false when it vanished since the folder was read.
bool Describe(const std::string& Path, const std::string& Name, TSsSearchRec& R)
{
  struct stat link, target;
  // lstat does not follow links, so isLink describes the entry itself; size, time and the folder
  // bit come from the target when it can be reached.
  if (::lstat(Path.c_str(), &link) != 0) return false;
  bool isLink = S_ISLNK(link.st_mode);
  // A dangling link is listed as the link itself.
  const struct stat& st = isLink && ::stat(Path.c_str(), &target) == 0 ? target : link;
  R.Name = Name;
  R.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  R.Time = static_cast<int64_t>(st.st_mtime);
  // A link to a folder gets 0x10 | 0x40 = 0x50, so Walk can list it as a folder and still not
  // enter it.
  R.Attr = (S_ISDIR(st.st_mode) ? faDirectory : 0) | (isLink ? faSymLink : 0) |
           (Name[0] == '.' && Name != "." && Name != ".." ? faHidden : 0) |
           (st.st_mode & S_IWUSR ? 0 : faReadOnly);
  return true;
}

// The folder's entries: "." and ".." first, then the rest by name; none when it cannot be read.
std::vector<TSsSearchRec> ReadFolder(const std::string& Dir)
{
  std::vector<TSsSearchRec> out;
  DIR* d = ::opendir(Dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    names.emplace_back(e->d_name);
  ::closedir(d);
  // The ranks are needed because a plain byte sort would put "-a" ahead of ".".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
  });
  for (const std::string& n : names) {
    TSsSearchRec r;
    if (Describe(Join(Dir, n), n, r)) out.push_back(std::move(r));
  }
  return out;
}

void Walk(const std::string& Dir, TStringList* FL, bool SubDirs, const TIncludeItemFunc& IncludeItem)
{
  // The folder is read whole and closed before any recursion, so a deep tree does not hold one
  // open handle per level.
  std::vector<TSsSearchRec> entries = ReadFolder(Dir);
  for (const TSsSearchRec& e : entries)
    if (!IncludeItem || IncludeItem(e, true)) {
      try {
        FL->Add(Join(Dir, e.Name));
      } catch (const std::bad_alloc&) {
        throw EOutOfMemory("..\\source\\String list is full");
      }
    }
  if (!SubDirs) return;
  // A second pass, so a folder's own entries all precede those of its subfolders. Entering "." or
  // ".." would never end.
  for (const TSsSearchRec& e : entries)
    if ((e.Attr & faDirectory) && !(e.Attr & faSymLink) && e.Name != "." && e.Name != ".." &&
        (!IncludeItem || IncludeItem(e, false)))
      Walk(Join(Dir, e.Name), FL, SubDirs, IncludeItem);
}
} // namespace

bool IsDirectory(const std::string& DirName)
{
  struct stat st;
  return !DirName.empty() && ::stat(DirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void EnumerateFiles(const std::string& StartDir, TStringList* FL, bool SubDirs, TIncludeItemFunc IncludeItem)
{
  // realpath allocates its result when given a null buffer, hence the free below.
  char* real = IsDirectory(StartDir) ? ::realpath(StartDir.c_str(), nullptr) : nullptr;
  if (!real) throw Exception("Invalid starting directory");
  std::string root(real);
  std::free(real);
  Walk(root, FL, SubDirs, IncludeItem);
}

std::string GetSpecialFolderPath(TStSpecialRootFolder SpecialFolder)
{
  std::string path;
  switch (SpecialFolder) {
  case sfAppData:
    path = XdgFolderPath(xfData);
    break;
  case sfCommonPrograms:
  case sfCommonStartMenu:
    path = XdgFolderPath(xfSystemApplications);
    break;
  case sfCommonStartup:
    // Without the empty test a missing base folder would turn into "/autostart".
    if (std::string dir = XdgFolderPath(xfSystemConfig); !dir.empty()) path = dir + "/autostart";
    break;
  case sfDesktop:
  case sfDesktopDir:
  case sfNone:
    path = XdgFolderPath(xfDesktop);
    break;
  case sfFonts:
    path = XdgFolderPath(xfFonts);
    break;
  case sfInternetCache:
    path = XdgFolderPath(xfCache);
    break;
  case sfPersonal:
    path = XdgFolderPath(xfDocuments);
    break;
  case sfPrograms:
  case sfStartMenu:
    path = XdgFolderPath(xfApplications);
    break;
  case sfRecentFiles:
    if (std::string dir = XdgFolderPath(xfData); !dir.empty()) path = dir + "/RecentDocuments";
    break;
  case sfStartup:
    if (std::string dir = XdgFolderPath(xfConfig); !dir.empty()) path = dir + "/autostart";
    break;
  case sfTemplates:
    path = XdgFolderPath(xfTemplates);
    break;
  default:
    break; // no folder of that meaning on Linux
  }
  // Reached with an empty path both for folders without a case above and when the XDG lookup gave
  // nothing.
  if (path.empty()) RaiseStError<ESsShellError>(ssscShellVersionError);
  return path;
}

void GetSpecialFolderFiles(TStSpecialRootFolder SpecialFolder, TStringList* Files)
{
  std::string path = GetSpecialFolderPath(SpecialFolder);
  if (!IsDirectory(path)) RaiseStError<ESsShellError>(ssscShellVersionError);
  // With SubDirs false the filter is asked only about listing, so it ignores its second argument.
  // Links to folders carry faDirectory and are dropped too.
  EnumerateFiles(path, Files, false, [](const TSsSearchRec& SR, bool) { return !(SR.Attr & faDirectory); });
}

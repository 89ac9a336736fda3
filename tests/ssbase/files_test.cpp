// Folder walks over a scratch tree (with a link back to its root, which must not make the
// walk endless) and the special folders under the scratch HOME and XDG_* of the test main.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/ssbase.h"
#include "app/ssfiles.h"
#include "helpers.h"
#include "platform/rtl/lists.h"

namespace fs = std::filesystem;

namespace {
// The walk tests build a small tree in the scratch folder, run EnumerateFiles over it and compare
// the resulting string list, order included, with the paths expected. The special folder tests
// instead write a user-dirs file and set environment variables, then compare the path found for
// each folder constant. Both the scratch tree and the environment are shared by the whole program,
// so a test rebuilds what it needs first and unsets the variables it added.
void Touch(const std::string& Path)
{
  // One byte of content, which the filter test relies on when it asks for files of size 1.
  std::ofstream(Path) << "x";
}

// scratch/tree: a.txt, .hidden, b/ (c.txt, d/ (e.txt)), loop -> tree
std::string MakeTree()
{
  std::string root = Scratch("tree");
  // Start from nothing: an existing link would make its creation below fail. The removal deletes
  // the loop link without following it.
  fs::remove_all(root);
  fs::create_directories(root + "/b/d");
  Touch(root + "/a.txt");
  Touch(root + "/.hidden");
  Touch(root + "/b/c.txt");
  Touch(root + "/b/d/e.txt");
  fs::create_directory_symlink(root, root + "/loop");
  return root;
}

std::vector<std::string> Lines(const TStringList& L)
{
  std::vector<std::string> out;
  for (int i = 0; i < L.Count(); ++i)
    out.push_back(L.Strings(i));
  return out;
}

// Gives 0 when a path was found, and checks the message along with the number when the shell error
// is raised.
int32_t ShellErrorOf(TStSpecialRootFolder F)
{
  try {
    GetSpecialFolderPath(F);
  } catch (const ESsShellError& e) {
    EXPECT_STREQ(e.what(), "Operation not supported in this version of the shell");
    return e.ErrorCode;
  }
  return 0;
}
} // namespace

TEST(EnumerateFiles, EveryEntryThenEachSubfolder)
{
  std::string root = MakeTree();
  std::string cwd = fs::current_path();
  TStringList l;
  // Reached through a detour: names come from the real path.
  EnumerateFiles(root + "/b/..", &l, true, nullptr);
  // A folder's entries are listed completely and in name order before its subfolders are entered,
  // so /b stands before /loop while the content of b follows both. The link is listed but not
  // entered.
  std::vector<std::string> want = {"/.",    "/..",      "/.hidden", "/a.txt", "/b",      "/loop",     "/b/.",
                                   "/b/..", "/b/c.txt", "/b/d",     "/b/d/.", "/b/d/..", "/b/d/e.txt"};
  for (auto& w : want)
    w = root + w;
  EXPECT_EQ(Lines(l), want);
  EXPECT_EQ(fs::current_path(), cwd);

  TStringList flat;
  EnumerateFiles(root, &flat, false, nullptr);
  // The root's own entries only: the two dot entries, .hidden, a.txt, b and loop.
  EXPECT_EQ(flat.Count(), 6);
}

TEST(EnumerateFiles, TheFilterChoosesWhatIsListedAndWhereTheWalkGoes)
{
  std::string root = MakeTree();
  std::vector<std::pair<std::string, bool>> asked;
  TStringList l;
  // The callback serves two questions, told apart by ForInclusion. Refusing d for the walk is what
  // keeps e.txt out of the result, although it would pass the file condition.
  EnumerateFiles(root, &l, true, [&](const TSsSearchRec& SR, bool ForInclusion) {
    asked.emplace_back(SR.Name, ForInclusion);
    if (!ForInclusion) return SR.Name == "b"; // into b, not into b/d
    return !(SR.Attr & faDirectory) && !(SR.Attr & faHidden) && SR.Size == 1;
  });
  EXPECT_EQ(Lines(l), (std::vector<std::string>{root + "/a.txt", root + "/b/c.txt"}));
  // Folders are asked about twice: for the list, then for the walk; "." "..", links and files
  // never for the walk.
  std::vector<std::pair<std::string, bool>> walks;
  for (auto& a : asked)
    if (!a.second) walks.push_back(a);
  EXPECT_EQ(walks, (std::vector<std::pair<std::string, bool>>{{"b", false}, {"d", false}}));
}

TEST(EnumerateFiles, BadStartsAndUnreadableFolders)
{
  std::string root = MakeTree();
  TStringList l;
  // The same list is used again below, so a refused start must also add nothing to it.
  for (std::string start : {root + "/a.txt", root + "/none", std::string()}) {
    try {
      EnumerateFiles(start, &l, true, nullptr);
      ADD_FAILURE() << start;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid starting directory");
    }
  }
  if (geteuid() != 0) { // root reads every folder
    ::chmod((root + "/b/d").c_str(), 0);
    // The closed folder d is still listed as an entry of b, but its content is skipped without an
    // exception. Its permissions are put back afterwards so that the tree can be deleted by the
    // next test.
    EnumerateFiles(root + "/b", &l, true, nullptr);
    ::chmod((root + "/b/d").c_str(), 0755);
    EXPECT_EQ(Lines(l),
              (std::vector<std::string>{root + "/b/.", root + "/b/..", root + "/b/c.txt", root + "/b/d"}));
  }
  // A link to a folder counts as a folder here, even though the walk does not enter it.
  EXPECT_TRUE(IsDirectory(root + "/loop"));
  EXPECT_TRUE(IsDirectory(root));
  EXPECT_FALSE(IsDirectory(root + "/a.txt"));
  EXPECT_FALSE(IsDirectory(""));
}

TEST(SpecialFolders, XdgFoldersOfTheSameMeaning)
{
  // Scratch("") ends in a slash, so the expected paths below append a folder name to home
  // directly, but add a slash after config and data.
  std::string home = Scratch(""), config = getenv("XDG_CONFIG_HOME"), data = getenv("XDG_DATA_HOME");
  {
    // The inner block closes the stream, so the file is complete on disk before any folder is
    // looked up.
    std::ofstream dirs(config + "/user-dirs.dirs");
    dirs << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
            "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n";
  }
  setenv("XDG_CONFIG_DIRS", "/etc/xdg", 1);
  setenv("XDG_DATA_DIRS", "/usr/share", 1);
  struct Case
  {
    TStSpecialRootFolder F;
    std::string Want;
  } cases[] = {
      {sfStartup, config + "/autostart"},
      {sfCommonStartup, "/etc/xdg/autostart"},
      {sfDesktopDir, home + "Schreibtisch"},
      {sfDesktop, home + "Schreibtisch"},
      {sfNone, home + "Schreibtisch"},
      {sfPersonal, home + "Dokumente"},
      {sfTemplates, home + "Vorlagen"},
      {sfAppData, data},
      {sfFonts, data + "/fonts"},
      {sfPrograms, data + "/applications"},
      {sfStartMenu, data + "/applications"},
      {sfCommonPrograms, "/usr/share/applications"},
      {sfRecentFiles, data + "/RecentDocuments"},
      {sfInternetCache, getenv("XDG_CACHE_HOME")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetSpecialFolderPath(c.F), c.Want) << int(c.F);
  // These folders have no counterpart here, so each must raise error 110 instead of returning a
  // made-up path.
  for (TStSpecialRootFolder f :
       {sfAltStartup, sfBitBucket, sfCommonAltStartup, sfCommonDesktopDir, sfCommonFavorites, sfConnections,
        sfControls, sfCookies, sfDrives, sfFavorites, sfHistory, sfInternet, sfNetHood, sfNetwork, sfPrinters,
        sfPrintHood, sfSendTo})
    EXPECT_EQ(ShellErrorOf(f), 110) << int(f);
  // The environment outlives this test, so the two variables set above are taken out again.
  unsetenv("XDG_CONFIG_DIRS");
  unsetenv("XDG_DATA_DIRS");
}

TEST(SpecialFolders, FilesOfAFolderWithoutItsFolders)
{
  std::string autostart = std::string(getenv("XDG_CONFIG_HOME")) + "/autostart";
  // An earlier run may have left the folder behind, and the first half of the test needs it to be
  // missing.
  fs::remove_all(autostart);
  TStringList l;
  try {
    GetSpecialFolderFiles(sfStartup, &l);
    ADD_FAILURE() << "a missing folder was listed";
  } catch (const ESsShellError& e) {
    EXPECT_EQ(e.ErrorCode, 110);
  }
  fs::create_directories(autostart + "/sub");
  Touch(autostart + "/one.desktop");
  Touch(autostart + "/sub/two.desktop");
  GetSpecialFolderFiles(sfStartup, &l);
  // Neither the folder sub nor the file inside it appears: folders are left out and not entered.
  EXPECT_EQ(Lines(l), std::vector<std::string>{autostart + "/one.desktop"});
}

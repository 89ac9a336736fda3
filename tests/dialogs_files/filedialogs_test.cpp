// The open and save image dialogs run headless under a scripted host: the filter, the names a
// host hands back, the filter index of a name, the default extensions, the advanced type and
// the parameters snapshot of the save dialog.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iestartup.h"
#include "imaging/dialogs/iefiledialogs.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmio.h"

namespace {

using Dlg = TOpenVavevOdDialog;

// What the dialog asked of the host in its last run; kept by the fixture, past the host.
struct HostRecord
{
  // A copy, so a test can still read the request after Execute has returned and the host that
  // received it is gone.
  TIEFileDialogRequest Request;
  // Both lists keep the order of the calls, so back() is the last write and the size tells how
  // often the dialog wrote.
  std::vector<std::string> NameBoxWrites, Suffixes;
};

// A host that plays a script in place of a window and records what the dialog asked of it.
struct ScriptHost : TIEFileDialogHost
{
  // Stands for the user: it drives the dialog through its Host... calls, fills the answer and
  // returns true to confirm. An empty Script counts as a cancel.
  std::function<bool(TOpenVavevOdDialog&, TIEFileDialogAnswer&)> Script;
  // A reference into the fixture, because the host itself is handed over as a unique_ptr and its
  // own fields can't be read after the run.
  HostRecord& Rec;
  std::string Path, NameBox;

  // Clears the record whenever a host is made, so a second Execute in the same test doesn't add to
  // the writes of the first.
  explicit ScriptHost(HostRecord& R) : Rec(R) { Rec = HostRecord{}; }

  // The request is recorded before the script runs, so even a cancelled run leaves it readable.
  // HostInitDone comes before any scripted step and HostClose after the last one. A script that
  // throws skips HostClose, which the exception test relies on.
  bool Run(TOpenVavevOdDialog& Dialog, const TIEFileDialogRequest& R, TIEFileDialogAnswer& Answer) override
  {
    Rec.Request = R;
    Dialog.HostInitDone();
    const bool ok = Script ? Script(Dialog, Answer) : false;
    Dialog.HostClose();
    return ok;
  }
  std::string CurrentPath() override { return Path; }
  std::string NameBoxText() override { return NameBox; }
  void SetNameBoxText(const std::string& Text) override
  {
    // The box keeps the written text, so the next NameBoxText call sees it and two type changes in
    // a row build on each other as they would in a real window.
    NameBox = Text;
    Rec.NameBoxWrites.push_back(Text);
  }
  void SetDefaultSuffix(const std::string& Suffix) override { Rec.Suffixes.push_back(Suffix); }
};

// Installs a factory that makes a ScriptHost for each run. Script, Path and NameBox are copied
// into the host when the factory is called, so a test must set them before Execute; changing them
// in the middle of a run doesn't reach the host already running.
class FileDialogs : public ::testing::Test
{
protected:
  void SetUp() override
  {
    IEFileDialogHostFactory = [this] {
      auto h = std::make_unique<ScriptHost>(Rec);
      h->Script = Script;
      h->Path = Path;
      h->NameBox = NameBox;
      return std::unique_ptr<TIEFileDialogHost>(std::move(h));
    };
  }
  // The factory is a global whose lambda holds this fixture's address. Left in place, it would
  // point at a destroyed fixture once the test ends.
  void TearDown() override { IEFileDialogHostFactory = nullptr; }
  // Confirms with these names after the steps.
  void ConfirmWith(const std::string& Names, std::function<void(TOpenVavevOdDialog&)> Steps = {})
  {
    // Names and Steps are captured by value because the lambda runs later, inside Execute, when
    // the arguments of ConfirmWith are gone. What a caller's Steps capture by reference must still
    // be alive at that point.
    Script = [Names, Steps](TOpenVavevOdDialog& d, TIEFileDialogAnswer& a) {
      if (Steps) {
        Steps(d);
      }
      // The dialog may refuse the names. The answer then stays unfilled and the run ends as a
      // cancel.
      if (!d.HostFileOk(Names)) {
        return false;
      }
      a.Names = Names;
      // Read after Steps, so a type changed there reaches the answer: after HostTypeChange(3) the
      // answer carries 3.
      a.FilterIndex = d.GetFilterIndex();
      return true;
    };
  }

  std::function<bool(TOpenVavevOdDialog&, TIEFileDialogAnswer&)> Script;
  std::string Path, NameBox;
  HostRecord Rec;
};

// Splits at every bar and keeps empty fields, so descriptions sit at even positions and masks at
// odd ones: "A|*.a" gives {"A", "*.a"}. An empty filter still gives one empty part, and "|||"
// gives four.
std::vector<std::string> Pairs(const std::string& Filter)
{
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = Filter.find('|', start);
    // For the last field end is npos; end - start is then still a huge count, which substr cuts to
    // the rest of the string.
    parts.push_back(Filter.substr(start, end - start));
    if (end == std::string::npos) {
      return parts;
    }
    start = end + 1;
  }
}

TEST_F(FileDialogs, OpenFilterListsReadableFormatsAfterCommonAndAllFiles)
{
  Dlg d(nullptr);
  d.MsgLanguage = msEnglish;
  const std::string f = d.BuildStrFilter();
  const std::vector<std::string> p = Pairs(f);
  // Descriptions and masks come in pairs. An odd count would shift the fixed positions used below:
  // 0 and 1 for the common entry, 2 and 3 for all files, 4 and 5 for TIFF, and the last six for
  // the three videos.
  ASSERT_EQ(p.size() % 2, 0u) << f;
  EXPECT_EQ(p[0].rfind(iemsg(IEMSG_COMMONGRAPHICFILES, msEnglish) + " (", 0), 0u);
  EXPECT_EQ(p[2], iemsg(IEMSG_ALLFILES, msEnglish) + " (*.*)");
  EXPECT_EQ(p[3], "*.*");
  // The first built-in readable format is TIFF, with all its patterns.
  const TIEFileFormatInfo* tiff = IEFileFormatGetInfo(ioTIFF);
  ASSERT_NE(tiff, nullptr);
  EXPECT_EQ(p[4], tiff->FullName + " (" + p[5] + ")");
  EXPECT_EQ(p[5].rfind("*.tif;*.tiff", 0), 0u) << p[5];
  // The common list: the first pattern of each readable built-in format, then the videos.
  EXPECT_EQ(p[1].rfind("*.tif;", 0), 0u) << p[1];
  EXPECT_NE(p[1].find(";*.jpg;"), std::string::npos);
  // 17 is the length of the expected text: three masks of five characters and two semicolons.
  EXPECT_EQ(p[1].substr(p[1].size() - 17), "*.avi;*.mpg;*.wmv");
  EXPECT_EQ(p[p.size() - 2], "Windows Media Video (*.wmv)");
  EXPECT_EQ(p[p.size() - 4], "Mpeg (*.mpeg;*.mpg)");
  EXPECT_EQ(p[p.size() - 6], iemsg(IEMSG_VIDEOFORWINDOWS, msEnglish) + " (*.avi)");
  // Every listed format can be read.
  for (size_t i = 5; i + 6 < p.size(); i += 2) {
    // Cuts the first extension out of the masks: in "*.tif;*.tiff" the semicolon is at 5, so
    // substr(1, 4) is ".tif". With a single mask find gives npos and the rest of the string is
    // taken. The loop stops before the six video fields, which aren't looked up here.
    const TIEFileFormatInfo* info = IEFileFormatGetInfo2(p[i].substr(1, p[i].find(';') - 1));
    ASSERT_NE(info, nullptr) << p[i];
    EXPECT_TRUE(info->ReadFunction != nullptr && info->ReadFunction != IEUnavailableRead) << p[i];
  }
}

TEST_F(FileDialogs, SaveFilterListsWritableFormatsOnlyAndNoVideosButAvi)
{
  TSaveVavevOdDialog d(nullptr);
  EXPECT_EQ(d.Filter.rfind("JPEG Bitmap (JPG)|*.jpg|", 0), 0u) << "the constructor's fixed list";
  EXPECT_TRUE(d.Filter.ends_with("|Multipage PCX (DCX)|*.dcx"));
  d.MsgLanguage = msEnglish;
  const std::string f = d.BuildStrFilter();
  ASSERT_FALSE(f.empty());
  // The save filter has no common or all-files entry in front, so the first format must not bring
  // a leading separator with it.
  EXPECT_NE(f[0], '|');
  EXPECT_EQ(f.find(iemsg(IEMSG_ALLFILES, msEnglish)), std::string::npos);
  EXPECT_EQ(f.find("*.wmv"), std::string::npos);
  EXPECT_EQ(f.substr(f.size() - 6), "|*.avi");
  const std::vector<std::string> p = Pairs(f);
  // The last mask, the one for AVI, is left out of the loop; the check on the filter's end above
  // covers it.
  for (size_t i = 1; i + 2 < p.size(); i += 2) {
    const TIEFileFormatInfo* info = IEFileFormatGetInfo2(p[i].substr(1, p[i].find(';') - 1));
    ASSERT_NE(info, nullptr) << p[i];
    EXPECT_TRUE(info->WriteFunction != nullptr && info->WriteFunction != IEUnavailableWrite) << p[i];
  }
}

TEST_F(FileDialogs, GifDisappearsWithoutItsCodecs)
{
  // The codecs are set when the library starts: taken before that, the "saved" ones would be
  // none, and the GIF codecs would stay off for the tests after this one.
  IEEnsureInitialized();
  // Both pointers are globals shared by all tests, so they are saved here and put back before the
  // expectations on the filters run.
  const TGIFLZWDecompFunc dec = DefGIF_LZWDECOMPFUNC;
  const TGIFLZWCompFunc comp = DefGIF_LZWCOMPFUNC;
  ASSERT_NE(dec, nullptr);
  ASSERT_NE(comp, nullptr);
  Dlg d(nullptr);
  DefGIF_LZWDECOMPFUNC = nullptr;
  DefGIF_LZWCOMPFUNC = nullptr;
  // The dialog was constructed while the codecs were still set, so this shows that BuildStrFilter
  // looks at them at the time of the call.
  const std::string without = d.BuildStrFilter();
  TSaveVavevOdDialog s(nullptr);
  // This text comes from the constructor, without a BuildStrFilter call, so the save dialog has to
  // be constructed while the codecs are off.
  const std::string saveWithout = s.Filter;
  DefGIF_LZWDECOMPFUNC = dec;
  DefGIF_LZWCOMPFUNC = comp;
  // Called once both pointers are back; the filter built afterwards must list the GIF masks again.
  IEUpdateGIFStatus();
  EXPECT_EQ(without.find("*.gif"), std::string::npos);
  EXPECT_EQ(saveWithout.find("GIF"), std::string::npos);
  EXPECT_NE(d.BuildStrFilter().find("*.gif"), std::string::npos);
}

TEST_F(FileDialogs, ExtraFiltersEndTheFilterAndTheCommonList)
{
  struct Case
  {
    // Extra is appended as it stands after its outer blanks are trimmed, and the masks of each of
    // its pairs also join the common list. "|||" is two empty pairs: the filter gains a separator
    // and three bars, and the common list gains two empty masks, hence "*.wmv;;".
    std::string Extra, FilterEnd, CommonEnd;
  } cases[] = {
      {"My format (*.myf)|*.myf", "|My format (*.myf)|*.myf", "*.wmv;*.myf"},
      {"A|*.a;*.aa|B|*.b", "|A|*.a;*.aa|B|*.b", "*.wmv;*.a;*.aa;*.b"},
      {"  Padded|*.p  ", "|Padded|*.p", "*.wmv;*.p"},
      {"", "Windows Media Video (*.wmv)|*.wmv", "*.wmv"},
      {"|||", "*.wmv||||", "*.wmv;;"},
  };
  for (const Case& c : cases) {
    Dlg d(nullptr);
    d.ExtraFilters = c.Extra;
    const std::string f = d.BuildStrFilter();
    const std::vector<std::string> p = Pairs(f);
    EXPECT_EQ(f.substr(f.size() - c.FilterEnd.size()), c.FilterEnd) << c.Extra;
    EXPECT_EQ(p[1].substr(p[1].size() - c.CommonEnd.size()), c.CommonEnd) << c.Extra;
  }
}

TEST(FileDialogRules, FileName2FilterIndexMatchesWholePatternsWithoutCase)
{
  Dlg d(nullptr);
  // The first entry with a matching mask wins, so "photo.jpg" is 1 although entry 2 has *.jpg too.
  // A mask must match the whole extension: "a.jp" skips *.jpg and lands on 3, and "a.tif" doesn't
  // match *.tiff. Descriptions aren't searched, and a name without a match gets 1.
  d.Filter =
      "All (*.jpg;*.png)|*.jpg;*.png|JPEG (*.jpeg;*.jpg)|*.jpeg;*.jpg|Plug (*.JP)|*.JP|Text about tif|*.tiff";
  const std::pair<std::string, int32_t> cases[] = {
      {"photo.jpg", 1}, {"PHOTO.JPG", 1}, {"a.jpeg", 2}, {"/x.y/a.JPEG", 2}, {"a.jp", 3},
      {"a.tif", 1},     {"a.tiff", 4},    {"", 1},       {"noext", 1},       {"dir.d/noext", 1},
      {".jpg", 1},      {"a.", 1},        {"a.txt", 1},  {"a.png", 1},
  };
  for (const auto& [name, index] : cases) {
    EXPECT_EQ(d.FileName2FilterIndex(name), index) << name;
  }
  d.Filter = "";
  // Even with no entries the answer is 1, not 0.
  EXPECT_EQ(d.FileName2FilterIndex("a.jpg"), 1);
}

TEST(FileDialogRules, FilterStrings)
{
  const std::string f =
      "Common (*.tif;*.jpg)|*.tif;*.jpg|All files (*.*)|*.*|JPEG Bitmap (JPG)|*.jpg;*.jpeg|Bare|*.x";
  // Entries count from 1. Anything below that reads the first entry, anything past the end gives
  // an empty string, and the extreme values make sure the index arithmetic doesn't overflow.
  const std::pair<int32_t, std::string> patterns[] = {{INT32_MIN, "*.tif;*.jpg"},
                                                      {0, "*.tif;*.jpg"},
                                                      {1, "*.tif;*.jpg"},
                                                      {2, "*.*"},
                                                      {3, "*.jpg;*.jpeg"},
                                                      {4, "*.x"},
                                                      {5, ""},
                                                      {INT32_MAX, ""}};
  for (const auto& [n, want] : patterns) {
    EXPECT_EQ(Dlg::FilterPatterns(f, n), want) << n;
  }
  EXPECT_EQ(Dlg::FilterPatterns("Odd|", 2), "");
  // Masks become blank-separated inside parentheses, and *.* becomes a plain *. A mask list
  // already in the description is replaced, but "(JPG)" is not one, so it stays and the masks
  // follow it. "Bare" simply gains its masks.
  EXPECT_EQ(Dlg::QtNameFilters(f),
            (std::vector<std::string>{"Common (*.tif *.jpg)", "All files (*)",
                                      "JPEG Bitmap (JPG) (*.jpg *.jpeg)", "Bare (*.x)"}));
  EXPECT_EQ(Dlg::QtNameFilters("Only a description"), (std::vector<std::string>{"Only a description ()"}));
  EXPECT_TRUE(Dlg::QtNameFilters("").empty());
  // The extension is taken from the first mask, starting at its first dot, so "x.y.z;*.q" gives
  // ".y.z". A wildcard, a slash or nothing at all after the dot gives an empty result.
  const std::pair<std::string, std::string> exts[] = {{"*.tif;*.tiff", ".tif"},
                                                      {"*.jpg", ".jpg"},
                                                      {"*.*", ""},
                                                      {"*", ""},
                                                      {"", ""},
                                                      {"*.", ""},
                                                      {"*.a?", ""},
                                                      {"*.a/b", ""},
                                                      {"x.y.z;*.q", ".y.z"}};
  for (const auto& [masks, want] : exts) {
    EXPECT_EQ(Dlg::FirstExtension(masks), want) << masks;
  }
}

TEST(FileDialogRules, InitialDirDropsOneTrailingSlashButKeepsTheRoot)
{
  // "//" loses one slash and ends as "/", while "/" itself stays, since dropping its only slash
  // would turn the root into an empty folder.
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/"}, {"/home/u/", "/home/u"}, {"/home/u", "/home/u"}, {"", ""}, {"a/", "a"}, {"//", "/"}};
  for (const auto& [in, want] : cases) {
    Dlg d(nullptr);
    d.SetInitialDir(in);
    EXPECT_EQ(d.InitialDir(), want) << in;
  }
}

TEST(FileDialogRules, OptionTable)
{
  EXPECT_EQ(Dlg::OptionsToFlags(0), 0u);
  EXPECT_EQ(Dlg::OptionsToFlags(Dlg::OpenOptionSet(Dlg::ofReadOnly)), 0x1u);
  // Options combine by OR, and so do their flags: 0x800200 is 0x800000 plus 0x200.
  EXPECT_EQ(Dlg::OptionsToFlags(Dlg::OpenOptionSet(Dlg::ofAllowMultiSelect) |
                                Dlg::OpenOptionSet(Dlg::ofEnableSizing)),
            0x800200u);
  EXPECT_EQ(Dlg::OptionsToFlags(Dlg::OpenOptionSet(Dlg::ofEnableIncludeNotify)), 0x400000u);
  // Input bits that have no flag add nothing, so even a set with all 32 bits on gives no more than
  // this value.
  EXPECT_EQ(Dlg::OptionsToFlags(0xFFFFFFFFu), 0xDFFF1Fu);
  Dlg d(nullptr);
  EXPECT_EQ(d.Options, Dlg::OpenOptionSet(Dlg::ofHideReadOnly));
}

TEST_F(FileDialogs, ConfirmedNamesFromTheHost)
{
  // Built from a count and a character, because a string made from the literal "\0" would be
  // empty.
  const std::string nul(1, '\0');
  // With multiple selection the first field is the folder, the names follow, and an empty field
  // ends the list, so "ignored" is dropped. A lone field is a full path. The folder is joined
  // without doubling a slash, and a name that is already absolute is kept. Without multiple
  // selection only the first field counts.
  struct Case
  {
    bool Multi;
    std::string Names;
    std::vector<std::string> Files;
  } cases[] = {
      {false, "/p/one file.jpg", {"/p/one file.jpg"}},
      {true, "/p/one file.jpg" + nul, {"/p/one file.jpg"}},
      {true, "/p" + nul + "a b.png" + nul + "c.tif" + nul + nul, {"/p/a b.png", "/p/c.tif"}},
      {true, "/" + nul + "a" + nul + "/abs/b" + nul + nul, {"/a", "/abs/b"}},
      {true, "/p/" + nul + "a" + nul + nul + "ignored" + nul, {"/p/a"}},
      {false, "/p/a" + nul + "b" + nul + nul, {"/p/a"}},
  };
  for (const Case& c : cases) {
    Dlg d(nullptr);
    if (c.Multi) {
      d.Options |= Dlg::OpenOptionSet(Dlg::ofAllowMultiSelect);
    }
    ConfirmWith(c.Names);
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(d.Files, c.Files);
    EXPECT_EQ(d.GetFileName(), c.Files.front());
  }
}

TEST_F(FileDialogs, RunProtocolEventsAndRequest)
{
  Dlg d(nullptr);
  std::vector<std::string> events;
  d.OnShow = [&](TObject*) { events.push_back("show"); };
  d.OnSelectionChange = [&](TObject*) { events.push_back("sel " + d.GetFileName()); };
  d.OnFolderChange = [&](TObject*) { events.push_back("folder"); };
  d.OnTypeChange = [&](TObject*) { events.push_back("type " + std::to_string(d.GetFilterIndex())); };
  d.OnClose = [&](TObject*) { events.push_back("close"); };
  d.Options |= Dlg::OpenOptionSet(Dlg::ofFileMustExist) | Dlg::OpenOptionSet(Dlg::ofOverwritePrompt);
  d.SetFileName("/pics/start.jpeg");
  // Zero asks the dialog to choose the entry from the file name, here by the ".jpeg" of
  // start.jpeg.
  d.FilterIndex = 0;
  d.Title = "Pick";
  d.SetInitialDir("/pics/");
  // Differs from the stored name on purpose: while the dialog is shown, GetFileName gives the
  // host's current path, as the "sel" event below records.
  Path = "/pics/current.png";
  ConfirmWith("/pics/b.png", [&](Dlg& dlg) {
    dlg.HostSelectionChange();
    dlg.HostFolderChange();
    dlg.HostTypeChange(3);
    dlg.HostTypeChange(3); // the same entry again fires nothing
    // The default extension follows the entry just chosen. It is read inside the run, before
    // Execute returns.
    EXPECT_EQ(dlg.DefExtText(), Dlg::FirstExtension(Dlg::FilterPatterns(dlg.Filter, 3)));
  });
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(events, (std::vector<std::string>{"show", "sel /pics/current.png", "folder", "type 3", "close"}));
  const TIEFileDialogRequest& r = Rec.Request;
  EXPECT_EQ(r.Title, "Pick");
  EXPECT_EQ(r.InitialDir, "/pics");
  EXPECT_EQ(r.FileName, "/pics/start.jpeg");
  EXPECT_FALSE(r.SaveDialog);
  EXPECT_EQ(r.FileMode, TIEFileDialogRequest::fmExistingFile);
  EXPECT_TRUE(r.ConfirmOverwrite);
  // One name filter per description and mask pair. d.Filter is read after the run, so it is the
  // list the dialog built, not one the test set.
  EXPECT_EQ(r.NameFilters.size(), Pairs(d.Filter).size() / 2);
  // FilterIndex 0 became the entry of ".jpeg" (not in the common entry), shown first.
  EXPECT_GT(r.FilterIndex, 2);
  EXPECT_NE(Dlg::FilterPatterns(d.Filter, r.FilterIndex).find("*.jpeg"), std::string::npos);
  // The suffix is the first mask of the entry, without its dot. That entry was found by *.jpeg but
  // starts with *.jpg.
  EXPECT_EQ(r.DefaultSuffix, "jpg");
  EXPECT_EQ(Rec.Suffixes.size(), 2u);
  EXPECT_EQ(d.GetFilterIndex(), 3);
  EXPECT_EQ(d.GetFileName(), "/pics/b.png") << "the stored name once the dialog is gone";
}

TEST_F(FileDialogs, DefaultSuffixRules)
{
  // DefaultExt comes first, with or without its dot. Next, only with ofOldStyleDialog, comes the
  // extension of the file name, and last the first mask of the entry. "*.*" has no extension to
  // give, so the suffix is empty.
  struct Case
  {
    std::string DefaultExt, FileName, Filter;
    bool OldStyle;
    std::string Suffix;
  } cases[] = {
      {"png", "a.jpg", "T (*.tif;*.tiff)|*.tif;*.tiff", false, "png"},
      {".png", "a.jpg", "T|*.tif", false, "png"},
      {"", "a.jpg", "T (*.tif;*.tiff)|*.tif;*.tiff", false, "tif"},
      {"", "a.jpg", "T (*.tif;*.tiff)|*.tif;*.tiff", true, "jpg"},
      {"", "noext", "T (*.tif;*.tiff)|*.tif;*.tiff", true, "tif"},
      {"", "a", "All (*.*)|*.*", false, ""},
  };
  for (const Case& c : cases) {
    Dlg d(nullptr);
    // Keeps Execute from replacing the test's own filter with the built one.
    d.AutoSetFilter = false;
    d.Filter = c.Filter;
    d.DefaultExt = c.DefaultExt;
    d.SetFileName(c.FileName);
    if (c.OldStyle) {
      d.Options |= Dlg::OpenOptionSet(Dlg::ofOldStyleDialog);
    }
    Script = nullptr;
    // Without a script the run is a cancel, which is enough: the suffix is already in the request
    // before any script would run.
    EXPECT_FALSE(d.Execute());
    EXPECT_EQ(Rec.Request.DefaultSuffix, c.Suffix) << c.DefaultExt << " " << c.FileName << " " << c.Filter;
  }
}

TEST_F(FileDialogs, CancelAndVetoChangeNothingButFiles)
{
  Dlg d(nullptr);
  d.SetFileName("/keep/me.jpg");
  d.FilterIndex = 2;
  int asked = 0;
  d.OnCanClose = [&](TObject*, bool& ok) {
    ++asked;
    // While the question is asked GetFileName already shows the host's path and Files holds the
    // names to be confirmed, so a handler can judge them. The stored name is still "/keep/me.jpg",
    // as the checks after the run show.
    EXPECT_EQ(d.GetFileName(), "/shown/while/asked.png");
    ASSERT_EQ(d.Files.size(), 1u);
    ok = false;
  };
  // Vetoed, then cancelled.
  Script = [](Dlg& dlg, TIEFileDialogAnswer&) {
    dlg.HostFileOk("/shown/while/asked.png");
    return false;
  };
  Path = "/shown/while/asked.png";
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(d.GetFileName(), "/keep/me.jpg");
  // The vetoed confirmation had filled Files; the cancel empties it instead of leaving the refused
  // name behind.
  EXPECT_TRUE(d.Files.empty());
  EXPECT_EQ(d.GetFilterIndex(), 2);
  // A veto keeps the dialog open: the host's confirmation returns false and the run goes on.
  d.OnCanClose = [&](TObject*, bool& ok) { ok = d.Files.size() == 1 && d.Files[0] == "/second.png"; };
  Script = [](Dlg& dlg, TIEFileDialogAnswer& a) {
    // The handler accepts only a list of exactly one name, so the second call passes only if
    // HostFileOk replaces the names of the refused one instead of adding to them.
    EXPECT_FALSE(dlg.HostFileOk("/first.png"));
    EXPECT_TRUE(dlg.HostFileOk("/second.png"));
    a.Names = "/second.png";
    a.FilterIndex = 4;
    // The host's remark in the answer comes back to the caller as the ofExtensionDifferent bit in
    // Options.
    a.ExtensionDifferent = true;
    return true;
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.GetFileName(), "/second.png");
  EXPECT_EQ(d.FilterIndex, 4);
  EXPECT_NE(d.Options & Dlg::OpenOptionSet(Dlg::ofExtensionDifferent), 0u);
}

TEST_F(FileDialogs, WithoutAHostExecuteRaisesAndAHostExceptionLeavesTheDialogReusable)
{
  Dlg d(nullptr);
  IEFileDialogHostFactory = nullptr;
  EXPECT_THROW(d.Execute(), EIEFileDialog);
  // Puts the factory back that was cleared above; without it the following runs would raise for
  // lack of a host.
  SetUp();
  // The return type is spelled out because a body that only throws would be deduced as void. As
  // Run is left by the exception, HostClose isn't called, so the dialog has to reset its shown
  // state by itself.
  Script = [](Dlg&, TIEFileDialogAnswer&) -> bool { throw Exception("host failed"); };
  EXPECT_THROW(d.Execute(), Exception);
  EXPECT_FALSE(d.Shown());
  EXPECT_EQ(d.GetFileName(), "");
  ConfirmWith("/ok.png");
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(d.GetFileName(), "/ok.png");
  // Run again from one of its own events: refused, and the outer run goes on.
  Path = "/outer/current.png";
  // EXPECT_THROW catches the refusal inside the handler, so the event returns normally and the
  // outer run isn't disturbed.
  d.OnSelectionChange = [&](TObject*) { EXPECT_THROW(d.Execute(), EIEFileDialog); };
  ConfirmWith("/outer.png", [](Dlg& dlg) {
    dlg.HostSelectionChange();
    EXPECT_TRUE(dlg.Shown());
    EXPECT_EQ(dlg.GetFileName(), "/outer/current.png");
  });
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(d.GetFileName(), "/outer.png");
}

TEST_F(FileDialogs, HelpAndTexts)
{
  Dlg d(nullptr);
  int shown = 0;
  auto help = [&](int32_t ctx) { shown = ctx; };
  // With no HelpContext set there is no topic to show, and DoHelp reports that with false.
  EXPECT_FALSE(d.DoHelp(help));
  d.HelpContext = 42;
  EXPECT_TRUE(d.DoHelp(help));
  EXPECT_EQ(shown, 42);
  d.MsgLanguage = msGerman;
  // The language is set first; Texts is read only after SetLang has loaded the captions for it.
  // The Advanced caption also gets three dots.
  d.SetLang();
  EXPECT_EQ(d.Texts().Advanced, iemsg(IEMSG_ADVANCED, msGerman) + "...");
  EXPECT_EQ(d.Texts().Preview, iemsg(IEMSG_PREVIEW, msGerman));
  EXPECT_EQ(d.Texts().Animate, iemsg(IEMSG_ANIMATE, msGerman));
}

// ---- the save dialog ----

TEST_F(FileDialogs, SaveAdvancedTypeFollowsNameThenDefaultExtThenEntry)
{
  TSaveVavevOdDialog d(nullptr);
  d.AutoSetFilter = false;
  d.Filter = "T (*.tif;*.tiff)|*.tif;*.tiff|P|*.png|Any|*.*|Unknown|*.qqq";
  // The extension of the current path decides first, whatever the entry: "/a/b.JPG" is JPEG under
  // the TIFF entry. The dot in "/a.b/c" belongs to the folder, so DefaultExt is tried and then the
  // entry's mask. An unknown extension such as .qqq falls through to the entry as well, and "*.*"
  // or an unknown mask gives 0.
  struct Case
  {
    std::string Path, DefaultExt;
    int32_t Entry;
    int32_t FileType;
  } cases[] = {
      {"/a/b.JPG", "", 1, ioJPEG}, {"/a.b/c", "png", 1, ioPNG}, {"/a.b/c", "", 1, ioTIFF},
      {"/a/c.qqq", "", 2, ioPNG},  {"/a/c", "", 3, 0},          {"/a/c", "", 4, 0},
      {"", "", 2, ioPNG},
  };
  for (const Case& c : cases) {
    d.DefaultExt = c.DefaultExt;
    Path = c.Path;
    TPreviewParams pages = 0;
    // Starts at -1 so that a call which leaves the id alone can't pass for a real answer of 0.
    int32_t id = -1;
    Script = [&](Dlg& dlg, TIEFileDialogAnswer&) {
      dlg.HostTypeChange(c.Entry);
      // Must be asked inside the run, because the host's path is only there while the dialog is
      // shown.
      static_cast<TSaveVavevOdDialog&>(dlg).GetAdvancedType(pages, id);
      return false;
    };
    EXPECT_FALSE(d.Execute());
    EXPECT_EQ(id, c.FileType) << c.Path << " " << c.Entry;
    // The null test is needed for the cases with type 0, where there may be no format to look up.
    // Pages must be non-zero exactly when the format has a dialog page.
    EXPECT_EQ(pages != 0,
              IEFileFormatGetInfo(c.FileType) != nullptr && IEFileFormatGetInfo(c.FileType)->DialogPage != 0)
        << c.Path;
  }
}

TEST_F(FileDialogs, SaveTypeChangeRewritesTheNameBox)
{
  struct Case
  {
    std::string Box;
    int32_t Entry;
    std::string Written; // "" for no write
  } cases[] = {
      {"my.holiday.jpg", 2, "my.holiday.png"},
      {"photo", 1, "photo.tif"},
      {"v1.2", 2, "v1.png"},
      {"..", 2, ""},
      {"", 2, ""},
      {"name.jpg", 3, "name"},
      // A typed folder stays, dots in its name included; only the name's last extension goes.
      {"sub/dir/pic.bmp", 2, "sub/dir/pic.png"},
      {"sub.dir/photo", 2, "sub.dir/photo.png"},
      {"sub.dir/photo.jpg", 2, "sub.dir/photo.png"},
      {"a.b/c", 1, "a.b/c.tif"},
      {"/abs.d/x.y.z", 2, "/abs.d/x.y.png"},
      {"photo.", 2, "photo.png"},
      {"sub/..", 2, ""},
      {"sub/", 2, ""},
      // The leading dot of a hidden name is no extension.
      {".hidden", 2, ".hidden.png"},
      {".hidden.jpg", 2, ".hidden.png"},
      {"d.x/.name", 1, "d.x/.name.tif"},
  };
  for (const Case& c : cases) {
    TSaveVavevOdDialog d(nullptr);
    d.AutoSetFilter = false;
    d.Filter = "T (*.tif;*.tiff)|*.tif;*.tiff|P|*.png|Any|*.*";
    NameBox = c.Box;
    std::vector<std::string> writes;
    Script = [&](Dlg& dlg, TIEFileDialogAnswer&) {
      // Choosing the entry already shown does nothing, so the dialog is first moved to a different
      // one. The second call is then a real change whatever entry the run started with.
      dlg.HostTypeChange(c.Entry == 1 ? 2 : 1);
      dlg.HostTypeChange(c.Entry);
      writes = Rec.NameBoxWrites;
      return false;
    };
    d.Execute();
    ASSERT_FALSE(writes.empty() && !c.Written.empty()) << c.Box;
    // Only the last write is compared, since the first of the two changes may have written a name
    // of its own. For a case with no expected text any write at all fails here.
    EXPECT_EQ(writes.empty() ? "" : writes.back(), c.Written) << c.Box;
  }
}

TEST_F(FileDialogs, SaveConfirmAppendsTheEntryExtensionOnlyToANameWithout)
{
  // Only a dot in the name itself counts as an extension, so "/out.d/pic" still gets ".png". An
  // extension that differs from the entry is kept, and "*.*" has nothing to append.
  struct Case
  {
    std::string Names;
    int32_t Entry;
    std::string FileName;
  } cases[] = {{"/out/pic", 1, "/out/pic.tif"},
               {"/out/pic.png", 1, "/out/pic.png"},
               {"/out.d/pic", 2, "/out.d/pic.png"},
               {"/out/pic", 3, "/out/pic"}};
  for (const Case& c : cases) {
    TSaveVavevOdDialog d(nullptr);
    d.AutoSetFilter = false;
    d.Filter = "T (*.tif;*.tiff)|*.tif;*.tiff|P|*.png|Any|*.*";
    ConfirmWith(c.Names, [&](Dlg& dlg) { dlg.HostTypeChange(c.Entry); });
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(d.GetFileName(), c.FileName);
  }
  // A cancelled run keeps an empty name empty.
  TSaveVavevOdDialog d(nullptr);
  Script = nullptr;
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.GetFileName(), "");
}

TEST_F(FileDialogs, SaveCancelRestoresTheAttachedParametersAndTheTimerStopsOnClose)
{
  // The parameters dialog answers through OnDoPreviews; the pages asked for are recorded.
  struct TRecordingIO : TVavevOdIO
  {
    using TVavevOdIO::TVavevOdIO;
    TPreviewParams Pages = 0;
    bool DoPreviews(TPreviewParams P) override
    {
      Pages = P;
      // The base method has to run, because it fires OnDoPreviews, where the test makes its
      // change.
      return TVavevOdIO::DoPreviews(P);
    }
  } io(nullptr);
  io.MsgLanguage = msItalian;
  io.Params()->JPEG_QUALITY = 80;
  io.Params()->FILETYPE = ioPNG;
  TSaveVavevOdDialog d(nullptr);
  d.SetAttachedVavevOdIO(&io);
  EXPECT_EQ(d.AttachedVavevOdIO(), &io);
  // Attaching also takes over the component's language.
  EXPECT_EQ(d.MsgLanguage, msItalian);
  TPreviewParams& shownPages = io.Pages;
  io.OnDoPreviews = [&](TObject* Sender, bool& Handled) {
    ASSERT_EQ(Sender, &io);
    io.Params()->JPEG_QUALITY = 30;
    Handled = true;
  };
  Path = "/out/pic.jpg";
  Script = [&](Dlg& dlg, TIEFileDialogAnswer&) {
    auto& s = static_cast<TSaveVavevOdDialog&>(dlg);
    EXPECT_TRUE(s.WatchTimerEnabled());
    // The tick is called by hand so the test needn't wait for a timer. It derives the type from
    // the host's path, turning the attached PNG setting into JPEG.
    s.HostWatchTick();
    EXPECT_EQ(io.Params()->FILETYPE, ioJPEG);
    EXPECT_EQ(s.AdvancedEnabled(), IEFileFormatGetInfo(ioJPEG)->DialogPage != 0);
    s.DoAdvanced(&s);
    // Cancel: both changes, the type from the tick and the quality from the advanced step, must be
    // undone.
    return false;
  };
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(shownPages, IEFileFormatGetInfo(ioJPEG)->DialogPage);
  EXPECT_EQ(io.Params()->JPEG_QUALITY, 80);
  EXPECT_EQ(io.Params()->FILETYPE, ioPNG);
  // After the run the timer is stopped: a tick no longer writes the file type.
  EXPECT_FALSE(d.WatchTimerEnabled());
  d.HostWatchTick();
  EXPECT_EQ(io.Params()->FILETYPE, ioPNG);
  // Confirmed: the advanced dialog's change stays.
  ConfirmWith("/out/pic.jpg", [&](Dlg& dlg) { static_cast<TSaveVavevOdDialog&>(dlg).DoAdvanced(&dlg); });
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(io.Params()->JPEG_QUALITY, 30);
  EXPECT_EQ(io.Params()->FILETYPE, ioJPEG);
  // A nested run is refused before it snapshots: the outer cancel restores the outer start.
  Script = [&](Dlg& dlg, TIEFileDialogAnswer&) {
    io.Params()->JPEG_QUALITY = 5;
    // The attached quality is 30 at the start of the outer run and 5 here. Had the refused run
    // taken a snapshot, the outer cancel would bring back 5.
    EXPECT_THROW(dlg.Execute(), EIEFileDialog);
    return false;
  };
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(io.Params()->JPEG_QUALITY, 30);
}

TEST_F(FileDialogs, SaveCancelRestoresEveryImageOfAMultiImageAttachment)
{
  TVavevOdMIO mio(nullptr);
  mio.MsgLanguage = msGerman;
  TSaveVavevOdDialog d(nullptr);
  // Without images there is nothing to save: no window at all.
  d.SetAttachedVavevOdIO(&mio);
  ASSERT_EQ(d.AttachedVavevOdIO(), &mio);
  EXPECT_EQ(d.MsgLanguage, msGerman);
  bool shown = false;
  // Assigns and returns true, so a host that did run would also confirm and fail the check on
  // Execute.
  Script = [&](Dlg&, TIEFileDialogAnswer&) { return shown = true; };
  EXPECT_FALSE(d.Execute());
  EXPECT_FALSE(shown);
  for (int i = 0; i < 3; ++i) {
    mio.InsertIOParam(i);
    // Gives the images the qualities 70, 71 and 72, so a restore that copied one image's values to
    // all of them would be noticed.
    mio.GetParams(i)->JPEG_QUALITY = 70 + i;
  }
  // The advanced dialog's settings go to every image; Advanced, OK there, then Cancel here.
  mio.OnDoPreviews = [&](TObject* Sender, bool& Handled) {
    ASSERT_EQ(Sender, &mio);
    for (int i = 0; i < mio.GetParamsCount(); ++i) {
      mio.GetParams(i)->JPEG_QUALITY = 30;
    }
    Handled = true;
  };
  Path = "/out/pages.jpg";
  Script = [&](Dlg& dlg, TIEFileDialogAnswer&) {
    static_cast<TSaveVavevOdDialog&>(dlg).DoAdvanced(&dlg);
    // Proves that the last image really was changed before the cancel; otherwise the restore check
    // would pass with nothing to restore.
    EXPECT_EQ(mio.GetParams(2)->JPEG_QUALITY, 30);
    return false;
  };
  EXPECT_FALSE(d.Execute());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mio.GetParams(i)->JPEG_QUALITY, 70 + i) << i;
  }
}

TEST_F(FileDialogs, SaveAttachmentTakesOnlyIOComponentsAndForgetsAFreedOne)
{
  TSaveVavevOdDialog d(nullptr);
  TComponent plain(nullptr);
  // A component of another kind is ignored. Further down null and the plain component are both
  // passed while io is attached, and io stays attached, so neither call detaches it.
  d.SetAttachedVavevOdIO(&plain);
  EXPECT_EQ(d.AttachedVavevOdIO(), nullptr);
  auto io = std::make_unique<TVavevOdIO>(nullptr);
  d.SetAttachedVavevOdIO(io.get());
  d.SetAttachedVavevOdIO(nullptr);
  d.SetAttachedVavevOdIO(&plain);
  EXPECT_EQ(d.AttachedVavevOdIO(), io.get());
  // Freeing the component clears the dialog's pointer, with no call from the test.
  io.reset();
  EXPECT_EQ(d.AttachedVavevOdIO(), nullptr);
  // Freed while the dialog is shown: the run ends without touching it.
  auto io2 = std::make_unique<TVavevOdIO>(nullptr);
  d.SetAttachedVavevOdIO(io2.get());
  Script = [&](Dlg& dlg, TIEFileDialogAnswer&) {
    // Freed after the run has begun, so the tick, the advanced step and the cancel that follows
    // must all cope with an attachment that is gone.
    io2.reset();
    dlg.HostWatchTick();
    static_cast<TSaveVavevOdDialog&>(dlg).DoAdvanced(&dlg);
    return false;
  };
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.AttachedVavevOdIO(), nullptr);
  // The dialog freed before the component: the component holds no dangling notification.
  auto io3 = std::make_unique<TVavevOdIO>(nullptr);
  {
    TSaveVavevOdDialog gone(nullptr);
    gone.SetAttachedVavevOdIO(io3.get());
  }
  io3.reset();
}

TEST_F(FileDialogs, SaveWithoutOptionsHasNoPaneAndNoAdvancedButton)
{
  TSaveVavevOdDialog d(nullptr);
  d.ExOptions = 0;
  Script = nullptr;
  d.Execute();
  EXPECT_FALSE(d.PreviewEnabled());
  EXPECT_FALSE(Rec.Request.PreviewPane);
  EXPECT_FALSE(d.AdvancedVisible());
  EXPECT_TRUE(Rec.Request.SaveDialog);
  EXPECT_EQ(Rec.Request.FileMode, TIEFileDialogRequest::fmAnyFile);
  EXPECT_FALSE(Rec.Request.ConfirmOverwrite);
  // The option is a bit number, so it has to be shifted to form the set.
  d.ExOptions = 1u << sdShowPreview;
  d.Execute();
  EXPECT_TRUE(Rec.Request.PreviewPane);
}

} // namespace

namespace {

TEST_F(FileDialogs, HostileFilterIndexesAreClampedOrIgnored)
{
  for (int32_t start : {INT32_MIN, -1, 0, 1, 3, 4, INT32_MAX}) {
    Dlg d(nullptr);
    d.AutoSetFilter = false;
    d.Filter = "A|*.a|B|*.b|C|*.c";
    // Only matters for a start of 0, where the name picks the entry: .b is entry 2.
    d.SetFileName("x.b");
    d.FilterIndex = start;
    int changes = 0;
    d.OnTypeChange = [&](TObject*) { ++changes; };
    ConfirmWith("/x.c", [&](Dlg& dlg) {
      for (int32_t i : {INT32_MIN, -1, 0, 4, INT32_MAX}) {
        // Indexes outside 1 to 3 must neither fire OnTypeChange nor move the current entry.
        dlg.HostTypeChange(i);
      }
      EXPECT_EQ(changes, 0) << start;
      EXPECT_GE(dlg.GetFilterIndex(), 1);
      EXPECT_LE(dlg.GetFilterIndex(), 3);
      // Goes to an entry that isn't the current one, so exactly one change is counted: from 3 to
      // 1, from any other to 3.
      dlg.HostTypeChange(dlg.GetFilterIndex() == 3 ? 1 : 3);
      EXPECT_EQ(changes, 1);
    });
    ASSERT_TRUE(d.Execute());
    // Zero means choose by name, which gives 2 here. Other starts are clamped: -1 and INT32_MIN
    // become 1, 4 and INT32_MAX become 3.
    const int32_t shown = start == 0 ? 2 : std::clamp(start, 1, 3);
    EXPECT_EQ(Rec.Request.FilterIndex, shown) << start;
    EXPECT_EQ(d.FilterIndex, shown == 3 ? 1 : 3);
  }
}

TEST_F(FileDialogs, ComponentOpenersPassTheSettingsAndKeepParametersOnCancel)
{
  TVavevOdIO io(nullptr);
  io.MsgLanguage = msFrench;
  io.AutoAdjustDPI = true;
  io.Params()->JPEG_QUALITY = 55;
  io.Params()->FILETYPE = ioBMP;
  std::vector<const TOpenVavevOdDialog*> seen;
  Script = [&](Dlg& d, TIEFileDialogAnswer& a) {
    seen.push_back(&d);
    EXPECT_EQ(d.Owner(), &io);
    EXPECT_EQ(d.MsgLanguage, msFrench);
    EXPECT_TRUE(d.AutoAdjustDPI);
    EXPECT_TRUE(d.AlwaysAnimate);
    EXPECT_EQ(d.PreviewBorderStyle, iepsCropShadow);
    EXPECT_NE(d.Options & Dlg::OpenOptionSet(Dlg::ofEnableSizing), 0u);
    EXPECT_TRUE(d.Filter.ends_with("|Mine|*.mine"));
    EXPECT_EQ(d.InitialDir(), "/start");
    // The same script serves both dialogs. Only the save dialog has an attachment, so only its
    // runs change the quality.
    if (auto* s = dynamic_cast<TSaveVavevOdDialog*>(&d)) {
      EXPECT_EQ(s->AttachedVavevOdIO(), &io);
      io.Params()->JPEG_QUALITY = 10; // as the advanced dialog would
    }
    a.Names = "/start/chosen.jpg";
    // Path doubles as the switch between cancel and confirm. The names pass through HostFileOk
    // either way, so a cancel after an accepted confirmation still has to return an empty name.
    return d.HostFileOk(a.Names) && Path == "confirm";
  };
  for (bool save : {false, true}) {
    Path = "cancel";
    const std::string name = save ? IEExecuteSaveDialog(io, "/start/", "in.jpg", true, 2, "Mine|*.mine")
                                  : IEExecuteOpenDialog(io, "/start/", "in.jpg", true, 2, "Mine|*.mine");
    EXPECT_EQ(name, "");
    // In the save round the script has already set 10, so this shows that the cancel restored 55.
    // The open rounds never change it.
    EXPECT_EQ(io.Params()->JPEG_QUALITY, 55);
    EXPECT_EQ(io.Params()->FILETYPE, ioBMP);
    Path = "confirm";
    const std::string chosen = save ? IEExecuteSaveDialog(io, "/start/", "in.jpg", true, 2, "Mine|*.mine")
                                    : IEExecuteOpenDialog(io, "/start/", "in.jpg", true, 2, "Mine|*.mine");
    EXPECT_EQ(chosen, "/start/chosen.jpg");
  }
  EXPECT_EQ(io.Params()->JPEG_QUALITY, 10);
  EXPECT_EQ(io.ComponentCount(), 0) << "each dialog is freed after its run";
}

} // namespace

namespace {

// Random strings over the characters the rules split at: every rule keeps its invariants.
TEST_F(FileDialogs, StringRulesHoldOnArbitraryText)
{
  // The NUL is added as a character, since inside the literal it would end the string there.
  const std::string alphabet = std::string("|;.*/ ?aB\t") + '\0';
  // A fixed seed repeats the same strings on every run, so a failing round can be reproduced.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto text = [&](size_t maxLen) {
    std::string s(next() % (maxLen + 1), ' ');
    for (char& c : s) {
      // The low bits of this generator repeat after a few steps, so they are shifted out before
      // the character is picked.
      c = alphabet[(next() >> 8) % alphabet.size()];
    }
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    Dlg d(nullptr);
    d.ExtraFilters = text(24);
    // Odd rounds build a real filter with the random extra text at its end; even rounds use random
    // text as the whole filter.
    d.Filter = round % 2 ? d.BuildStrFilter() : text(40);
    // A last description without masks still counts as an entry: "a|b|c" has three parts and two
    // entries. An empty filter has none, although Pairs returns one part for it.
    const size_t pairs = d.Filter.empty() ? 0 : (Pairs(d.Filter).size() + 1) / 2;
    EXPECT_EQ(Dlg::QtNameFilters(d.Filter).size(), pairs);
    const int32_t index = d.FileName2FilterIndex(text(16));
    EXPECT_GE(index, 1);
    // The upper bound is at least 1 because FileName2FilterIndex gives 1 even for a filter without
    // entries.
    EXPECT_LE(index, std::max<int32_t>(1, int32_t(pairs)));

    d.AutoSetFilter = false;
    // Two rounds in three allow multiple selection, so both ways of splitting the names are
    // covered.
    d.Options |= round % 3 ? Dlg::OpenOptionSet(Dlg::ofAllowMultiSelect) : 0;
    const std::string names = text(60);
    ConfirmWith(names);
    ASSERT_TRUE(d.Execute());
    // Random names can start with a NUL and so hold no file at all; the dialog still confirms,
    // with an empty name.
    if (d.Files.empty()) {
      EXPECT_EQ(d.GetFileName(), "");
    } else {
      EXPECT_EQ(d.GetFileName(), d.Files.front());
    }
    for (const std::string& f : d.Files) {
      EXPECT_FALSE(f.empty());
      EXPECT_EQ(f.find('\0'), std::string::npos);
    }

    TSaveVavevOdDialog s(nullptr);
    s.AutoSetFilter = false;
    s.Filter = d.Filter;
    const std::string box = text(30);
    NameBox = box;
    std::vector<std::string> writes;
    size_t beforeLast = 0;
    Script = [&](Dlg& dlg, TIEFileDialogAnswer&) {
      dlg.HostTypeChange(2);
      // Marks where the writes of the last change begin. Entry 2 may not exist in a random filter,
      // and then the first call is ignored.
      beforeLast = Rec.NameBoxWrites.size();
      dlg.HostTypeChange(1);
      writes = Rec.NameBoxWrites;
      return false;
    };
    s.Execute();
    // The folder typed before the name stays as it was typed.
    const std::string folder = box.substr(0, box.rfind('/') + 1);
    for (const std::string& w : writes) {
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the folder is empty on both
      // sides.
      EXPECT_EQ(w.substr(0, w.rfind('/') + 1), folder) << box << " -> " << w;
    }
    // What the last change wrote ends with its entry's extension (a name it leaves, such as
    // one of dots alone, is not written).
    if (writes.size() > beforeLast) {
      EXPECT_TRUE(writes.back().ends_with(Dlg::FirstExtension(s.CurrentMasks()))) << writes.back();
    }
  }
}

TEST_F(FileDialogs, LongPathsAreNotCut)
{
  const std::string folder = "/" + std::string(3000, 'd');
  const std::string nul(1, '\0');
  Dlg d(nullptr);
  d.Options |= Dlg::OpenOptionSet(Dlg::ofAllowMultiSelect);
  d.SetFileName(folder + "/start.png");
  // The folder has 3001 characters and the first name 1004, so the joined path is 4006 long. It
  // has to come back whole, which rules out a short fixed buffer anywhere on the way.
  ConfirmWith(folder + nul + std::string(1000, 'a') + ".png" + nul + "b.png" + nul + nul);
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(Rec.Request.FileName, folder + "/start.png");
  ASSERT_EQ(d.Files.size(), 2u);
  EXPECT_EQ(d.Files[0], folder + "/" + std::string(1000, 'a') + ".png");
  EXPECT_EQ(d.Files[1], folder + "/b.png");
}

} // namespace

/*
 * Runs the open and save file dialogs: a request is built from the dialog's properties, a host
 * window shows it, and the answer is copied back into the dialog. While the window is up, its
 * events come back through the dialog's Host... methods, which update the filter state and the
 * preview pane and then call the user's handlers. Between the host's init and close events FShown
 * is true, and name queries are answered by the live window instead of the stored FFileName. The
 * save dialog adds a snapshot of the attached component's parameters, taken before the run and put
 * back when the dialog is cancelled. The I/O component's openers at the end build a dialog, run it
 * and return the chosen name, or an empty string.
 */
#include "imaging/dialogs/iefiledialogs.h"

#include <algorithm>

#include "imaging/core/iestartup.h"
#include "imaging/core/iewords_messages.h"
#include "imaging/dialogs/iepreviewpane.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/sysutils.h"

// Empty until the application assigns it; TIECommonDialog::DoHelp then returns false and nothing
// is shown.
std::function<void(int32_t)> IEApplicationHelp;

namespace {

// The platform's file-dialog window under the dialog: its events go to the dialog's Host...
// entry points, the pane's state and handlers to the dialog's pane.
class TIEPlatformHost final : public TIEFileDialogHost, private TFileDialogEvents
{
public:
  // The back pointers are set before the window runs, because its events arrive through them
  // during FWindow.Run. FSave stays null for an open dialog, and the Advanced members below test
  // it for that reason.
  bool Run(TOpenVavevOdDialog& Dialog, const TIEFileDialogRequest& Request,
           TIEFileDialogAnswer& Answer) override
  {
    FDialog = &Dialog;
    FSave = dynamic_cast<TSaveVavevOdDialog*>(&Dialog);
    TIEPreviewPane& pane = Dialog.Pane();
    pane.OnChange = [this] { FWindow.PaneChanged(); };
    // The pane belongs to the dialog and outlives this host, while its OnChange captures the host.
    // The destructor clears the handler on every way out of Run, an exception included, so the
    // pane can't call a host that is gone.
    struct TDetach
    {
      TIEPreviewPane& Pane;
      ~TDetach() { Pane.OnChange = nullptr; }
    } detach{pane};
    return FWindow.Run(*this, Request, Answer);
  }
  std::string CurrentPath() override { return FWindow.CurrentPath(); }
  std::string NameBoxText() override { return FWindow.NameBoxText(); }
  void SetNameBoxText(const std::string& Text) override { FWindow.SetNameBoxText(Text); }
  void SetDefaultSuffix(const std::string& Suffix) override { FWindow.SetDefaultSuffix(Suffix); }
  TRect StaticRect() override { return FWindow.StaticRect(); }

private:
  void InitDone() override { FDialog->HostInitDone(); }
  void SelectionChange() override { FDialog->HostSelectionChange(); }
  void FolderChange() override { FDialog->HostFolderChange(); }
  // The dialog goes first: a new type may switch the Advanced button on or off, and PaneChanged
  // has the window work from that new state.
  void TypeChange(int32_t Index) override
  {
    FDialog->HostTypeChange(Index);
    FWindow.PaneChanged();
  }
  bool FileOk(const std::string& Names) override { return FDialog->HostFileOk(Names); }
  void Close() override { FDialog->HostClose(); }
  // The enabled state is read before and after the tick, so the window is told of a change only
  // when the tick really flipped it, not on each tick.
  void WatchTick() override
  {
    const bool enabled = FSave != nullptr && FSave->AdvancedEnabled();
    FDialog->HostWatchTick();
    if (FSave != nullptr && FSave->AdvancedEnabled() != enabled) {
      FWindow.PaneChanged();
    }
  }
  void Help() override { FDialog->DoHelp(IEApplicationHelp); }
  // Rebuilt from the dialog on every call and returned by reference to a member, so the reference
  // shows the state of the latest call. The pane's state is copied first, because the assignment
  // replaces the whole structure; the dialog's texts and flags are then laid over it.
  const TFileDialogPaneState& PaneState() override
  {
    FState = FDialog->Pane().State();
    FState.PreviewText = FDialog->Texts().Preview;
    FState.AdvancedText = FDialog->Texts().Advanced;
    FState.AnimateText = FDialog->Texts().Animate;
    FState.AdvancedVisible = FSave != nullptr && FSave->AdvancedVisible();
    FState.AdvancedEnabled = FSave != nullptr && FSave->AdvancedEnabled();
    return FState;
  }
  TWinControl* PreviewViews() override
  {
    return FDialog->PreviewEnabled() ? FDialog->Pane().ViewsPanel() : nullptr;
  }
  void ZoomChange(int32_t Index) override { FDialog->Pane().ZoomComboChange(Index); }
  void PlayClick(bool Down) override { FDialog->Pane().PlayClick(Down); }
  void PreviewClick() override { FDialog->Pane().PreviewClick(); }
  // Ticking the box changes no selection, so a selection event is raised by hand to load the file
  // already selected into the pane. The user's OnSelectionChange therefore runs here too.
  void PreviewCheck(bool Checked) override
  {
    FDialog->Pane().DoCheckPreview(Checked);
    if (Checked) {
      FDialog->HostSelectionChange();
    }
  }
  void AdvancedClick() override
  {
    if (FSave != nullptr) {
      FSave->DoAdvanced(FSave);
    }
  }

  TFileDialogHost FWindow;
  TOpenVavevOdDialog* FDialog = nullptr;
  TSaveVavevOdDialog* FSave = nullptr;
  TFileDialogPaneState FState;
};

} // namespace

// Replaceable, so that another host can stand behind the dialogs. DoExecute throws EIEFileDialog
// both when this function is empty and when it returns null.
std::function<std::unique_ptr<TIEFileDialogHost>()> IEFileDialogHostFactory = [] {
  return std::unique_ptr<TIEFileDialogHost>(std::make_unique<TIEPlatformHost>());
};

// Gives the locale name for Qt's own words in the dialog. An empty result means that no locale is
// asked for; languages without a case below get it too.
std::string IEQtLocaleOf(TMsgLanguage Language)
{
  // The system setting is resolved to a real language first. The rfind with position 0 is a prefix
  // test: "en_GB" passes and gives "en", while a locale such as "xx_YY" that was mapped to English
  // gives an empty result.
  if (Language == msSystem) {
    const std::string locale = IEUserLocaleName();
    Language = IELanguageOfLocale(locale);
    // A desktop language the dialogs have no words of: Qt's words stay the desktop's.
    if (Language == msEnglish && locale.rfind("en", 0) != 0) {
      return "";
    }
  }
  switch (Language) {
  // English too: a dialog in English keeps Qt's words English under a desktop in another language.
  case msEnglish:
    return "en";
  case msItalian:
    return "it";
  case msGerman:
    return "de";
  case msSpanish:
    return "es";
  case msFrench:
    return "fr";
  case msPortuguese:
    return "pt_BR";
  case msGreek:
    return "el";
  case msRussian:
    return "ru";
  case msDutch:
    return "nl";
  case msSwedish:
    return "sv";
  case msPolish:
    return "pl";
  case msJapanese:
    return "ja";
  case msCzech:
    return "cs";
  case msFinnish:
    return "fi";
  case msFarsi:
    return "fa";
  case msChinese:
    return "zh_CN";
  case msChineseTraditional:
    return "zh_TW";
  default:
    return "";
  }
}

namespace {

// An empty filter gives no parts at all, so HostTypeChange counts 0 pairs for it and refuses every
// index.
std::vector<std::string> FilterParts(const std::string& Filter)
{
  return Filter.empty() ? std::vector<std::string>{} : SplitText(Filter, '|');
}

// Formats whose codec is not built carry the unavailable markers: listing them would offer
// files that cannot be opened or saved.
bool Readable(const TIEFileFormatInfo& f)
{
  return f.ReadFunction != nullptr && f.ReadFunction != IEUnavailableRead;
}
bool Writable(const TIEFileFormatInfo& f)
{
  return f.WriteFunction != nullptr && f.WriteFunction != IEUnavailableWrite;
}

// The save dialog's list before Execute builds one from the registry: the built-in rows' save
// filter pairs by their places. A format whose registry entry has no writer (GIF without its LZW
// codec) is left out.
std::string FixedSaveFilter()
{
  // Only rows that have save pairs, a registry entry and a writer are collected. The info pointer
  // is tested before its use, since a built-in row may have no entry in the registry.
  std::vector<const TIEBuiltinFormat*> rows;
  for (const TIEBuiltinFormat* f : IEBuiltinFormats()) {
    const TIEFileFormatInfo* info = IEFileFormatGetInfo(f->FileType);
    if (f->SaveFilter.Pairs != nullptr && info != nullptr && info->WriteFunction != nullptr) {
      rows.push_back(f);
    }
  }
  // Place decides the order shown; the stable sort keeps rows of equal Place in the order of the
  // built-in table.
  std::stable_sort(rows.begin(), rows.end(), [](const TIEBuiltinFormat* a, const TIEBuiltinFormat* b) {
    return a->SaveFilter.Place < b->SaveFilter.Place;
  });
  std::string filter;
  for (const TIEBuiltinFormat* f : rows) {
    // Pairs already holds "description|patterns", so joining the rows with one "|" keeps the
    // alternation that FilterPatterns and QtNameFilters count on.
    filter += (filter.empty() ? "" : "|") + std::string(f->SaveFilter.Pairs);
  }
  return filter;
}

} // namespace

// ---- TIECommonDialog ----

bool TIECommonDialog::DoHelp(const std::function<void(int32_t)>& ShowHelp)
{
  // A context of 0 stands for no help topic. The result tells the caller whether a help function
  // was really called.
  if (HelpContext == 0 || !ShowHelp) {
    return false;
  }
  ShowHelp(HelpContext);
  return true;
}

void TIECommonDialog::DoClose()
{
  // The handler is copied before the call, because it may assign or clear OnClose while it runs;
  // the copy keeps the running function and its captures alive. The other handlers in these
  // dialogs are called in the same way.
  if (auto keep = OnClose) {
    keep(this);
  }
}

void TIECommonDialog::DoShow()
{
  if (auto keep = OnShow) {
    keep(this);
  }
}

// ---- TOpenVavevOdDialog ----

uint32_t TOpenVavevOdDialog::OptionsToFlags(TOpenOptions Options)
{
  // Bit i of the option set selects entry i of OpenOptionFlags: with bits 0 and 3 set, the result
  // is entries 0 and 3 joined by "or". Bits from 20 up are ignored.
  uint32_t flags = 0;
  for (int i = 0; i < 20; ++i) {
    if ((Options >> i) & 1u) {
      flags |= OpenOptionFlags[i];
    }
  }
  return flags;
}

// The library is initialised before BuildStrFilter walks the format registry. The filter built
// here is a starting value: the save dialog's constructor replaces it, and Execute builds it anew
// when AutoSetFilter is set.
TOpenVavevOdDialog::TOpenVavevOdDialog(TComponent* AOwner)
    : TIECommonDialog(AOwner), FPane(std::make_unique<TIEPreviewPane>(*this))
{
  IEEnsureInitialized();
  Filter = BuildStrFilter();
  SetLang();
}

// Defined here, where TIEPreviewPane is a complete type, as the deleter of its unique_ptr needs.
TOpenVavevOdDialog::~TOpenVavevOdDialog() = default;

// Turning it on also turns ShowAllFrames on; turning it off leaves ShowAllFrames as it is.
void TOpenVavevOdDialog::SetAlwaysAnimate(bool Value)
{
  AlwaysAnimate = Value;
  if (Value) {
    ShowAllFrames = true;
  }
}

void TOpenVavevOdDialog::SetPreviewBorderStyle(TIEDBorderStyle Value)
{
  PreviewBorderStyle = Value;
  FPane->SetBorderStyle(Value);
}

TResampleFilter TOpenVavevOdDialog::GetZoomFilter()
{
  return FPane->ZoomFilter();
}

void TOpenVavevOdDialog::SetZoomFilter(TResampleFilter Value)
{
  FPane->SetZoomFilter(Value);
}

// The pane is shown before OnShow runs and, in DoClose, closed after OnClose ran, so both handlers
// meet a live pane.
void TOpenVavevOdDialog::DoShow()
{
  FPane->DoShow();
  TIECommonDialog::DoShow();
}

void TOpenVavevOdDialog::DoClose()
{
  TIECommonDialog::DoClose();
  FPane->DoClose();
}

// Builds "description|patterns" pairs from the registry, each piece led by a "|". An entry with
// the extensions "jpg;jpeg" adds "|Name (*.jpg;*.jpeg)|*.jpg;*.jpeg". For opening, a pair with the
// common patterns and one with all files go in front; for saving, the list starts with the first
// writable format.
std::string TOpenVavevOdDialog::BuildStrFilter()
{
  IEUpdateGIFStatus();
  const bool save = IsSaveDialog();
  std::string filter;
  std::vector<std::string> common;
  for (const auto& f : iegFileFormats) {
    if (!(save ? Writable(*f) : Readable(*f))) {
      continue;
    }
    std::string patterns;
    for (const std::string& ext : SplitText(f->Extensions, ';')) {
      if (ext.empty()) {
        continue;
      }
      const std::string pattern = "*." + LowerCase(ext);
      // While patterns is still empty this is the entry's first usable extension. Only that one
      // joins the common list, which keeps the list short: "jpg;jpeg" adds "*.jpg" alone.
      if (patterns.empty() && f->InternalFormat) {
        common.push_back(pattern);
      }
      patterns += (patterns.empty() ? "" : ";") + pattern;
    }
    if (!patterns.empty()) {
      filter += "|" + f->FullName + " (" + patterns + ")|" + patterns;
    }
  }
  if (ShowVideoFilters) {
    common.push_back("*.avi");
    filter += '|';
    filter += iemsg(IEMSG_VIDEOFORWINDOWS, MsgLanguage) + " (*.avi)|*.avi";
    if (!save) {
      common.push_back("*.mpg");
      common.push_back("*.wmv");
      filter += "|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg|Windows Media Video (*.wmv)|*.wmv";
    }
  }
  std::string commonList;
  for (const std::string& p : common) {
    commonList += (commonList.empty() ? "" : ";") + p;
  }
  // ExtraFilters alternates description parts (up to and with a "|") and pattern parts.
  std::string extraPatterns;
  // Only the pattern parts are gathered for the common list. "Raw|*.raw;*.bin|X|*.x" gives
  // "*.raw;*.bin;*.x": the first "|" starts the copying, the second ends it and leaves a ";", the
  // third starts it again.
  bool inPattern = false;
  for (size_t i = 0; i < ExtraFilters.size(); ++i) {
    const char c = ExtraFilters[i];
    if (!inPattern) {
      inPattern = c == '|';
    } else if (c == '|') {
      extraPatterns += ';';
      inPattern = false;
    } else {
      extraPatterns += c;
    }
  }
  const std::string extraCopy = Trim(ExtraFilters);
  extraPatterns = Trim(extraPatterns);
  if (!extraCopy.empty()) {
    filter += "|" + extraCopy;
  }
  if (!extraPatterns.empty()) {
    commonList += ";" + extraPatterns;
  }
  // The leading "|" of the first piece is dropped here. In the open filter below that same "|" is
  // needed, as it joins the formats to the all-files pair.
  if (save) {
    return filter.empty() ? filter : filter.substr(1);
  }
  return iemsg(IEMSG_COMMONGRAPHICFILES, MsgLanguage) + " (" + commonList + ")|" + commonList + "|" +
         iemsg(IEMSG_ALLFILES, MsgLanguage) + " (*.*)|*.*" + filter;
}

// n counts pairs from 1, and values below 2 mean the first pair. For "A|*.a|B|*.b" and n = 2, pair
// is 1, below the limit of 2, and index 3 gives "*.b". An n past the end, or a last description
// without patterns, gives an empty string.
std::string TOpenVavevOdDialog::FilterPatterns(const std::string& Filter, int32_t n)
{
  const std::vector<std::string> parts = SplitText(Filter, '|');
  const size_t pair = n < 2 ? 0 : static_cast<size_t>(n) - 1;
  if (pair >= parts.size() / 2 + parts.size() % 2) {
    return "";
  }
  const size_t index = pair * 2 + 1;
  return index < parts.size() ? parts[index] : "";
}

// Makes one Qt filter for each pair, in the same order, so a position in the result matches
// FilterIndex. "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg" becomes "JPEG (*.jpg *.jpeg)": Qt separates
// patterns by blanks, not by semicolons.
std::vector<std::string> TOpenVavevOdDialog::QtNameFilters(const std::string& Filter)
{
  std::vector<std::string> result;
  if (Filter.empty()) {
    return result;
  }
  const std::vector<std::string> parts = SplitText(Filter, '|');
  for (size_t i = 0; i < parts.size(); i += 2) {
    const std::string patterns = i + 1 < parts.size() ? parts[i + 1] : "";
    std::string spaced;
    for (std::string p : SplitText(patterns, ';')) {
      p = Trim(p);
      if (p.empty()) {
        continue;
      }
      // "*.*" would hide names without a dot.
      if (!spaced.empty()) spaced += ' ';
      spaced += p == "*.*" ? std::string("*") : p;
    }
    std::string desc = parts[i];
    // Qt takes the patterns from the last parentheses: replace them when they repeat the
    // pattern list, else add ours after the description.
    const std::string tail = "(" + patterns + ")";
    if (desc.size() >= tail.size() && LowerCase(desc.substr(desc.size() - tail.size())) == LowerCase(tail)) {
      desc.erase(desc.size() - tail.size());
      desc = Trim(desc);
    }
    result.push_back((desc.empty() ? "" : desc + " ") + "(" + spaced + ")");
  }
  return result;
}

// Takes the first mask from its first dot on: "*.tif;*.tiff" gives ".tif" and "*.tar.gz" gives
// ".tar.gz". The result has its dot, or is empty when the mask has no fixed extension.
std::string TOpenVavevOdDialog::FirstExtension(const std::string& Masks)
{
  const std::string first = Masks.substr(0, Masks.find(';'));
  const size_t dot = first.find('.');
  if (dot == std::string::npos) {
    return "";
  }
  std::string ext = Trim(first.substr(dot));
  // A lone dot or a wildcard is no extension to add to a name: "*.*" yields ".*" and is refused.
  // The length 5 is needed to take the NUL into the set; without it the literal would end before
  // that character.
  if (ext.size() < 2 || ext.find_first_of(std::string("*?[/\0", 5)) != std::string::npos) {
    return "";
  }
  return ext;
}

// Finds the 1-based filter entry whose patterns include the name's extension, and falls back to
// entry 1. One leading dot is removed first, so the hidden name ".profile" counts as having no
// extension, while ".photo.png" still matches "*.png".
int32_t TOpenVavevOdDialog::FileName2FilterIndex(const std::string& Name) const
{
  std::string name = LowerCase(Name);
  if (!name.empty() && name[0] == '.') {
    name.erase(0, 1);
  }
  const std::string ext = ExtractFileExtLower(name);
  if (ext.empty()) {
    return 1;
  }
  // Whole patterns, without case: an extension that is a prefix of another pattern or that
  // appears in a description does not pick a wrong entry.
  const std::string wanted = "*" + ext;
  const std::vector<std::string> parts = SplitText(Filter, '|');
  for (size_t i = 1; i < parts.size(); i += 2) {
    for (const std::string& p : SplitText(parts[i], ';')) {
      if (LowerCase(Trim(p)) == wanted) {
        // Patterns sit at the odd places, so i = 3 is the second pair: 3 / 2 + 1 = 2.
        return static_cast<int32_t>(i / 2 + 1);
      }
    }
  }
  return 1;
}

void TOpenVavevOdDialog::GetStaticRect(TRect& R)
{
  R = FShown && FHost != nullptr ? FHost->StaticRect() : TRect{};
}

// One trailing slash is dropped, but a path of "/" alone is kept, since it would otherwise become
// empty.
void TOpenVavevOdDialog::SetInitialDir(const std::string& Value)
{
  std::string s = Value;
  if (s.size() > 1 && s.back() == '/') {
    s.pop_back();
  }
  FInitialDir = s;
}

// During a run this is the window's current path; before and after it, the stored name. The
// preview and the save dialog's type lookup rely on this to follow what the user selects or types.
std::string TOpenVavevOdDialog::GetFileName()
{
  return FShown && FHost != nullptr ? FHost->CurrentPath() : FFileName;
}

std::string TOpenVavevOdDialog::GetFileName2()
{
  return FShown && FHost != nullptr ? FHost->NameBoxText() : FFileName;
}

// Called again by Execute, because MsgLanguage may have been set after the constructor fetched the
// texts.
void TOpenVavevOdDialog::SetLang()
{
  FTexts.Preview = iemsg(IEMSG_PREVIEW, MsgLanguage);
  FTexts.Advanced = iemsg(IEMSG_ADVANCED, MsgLanguage) + "...";
  FTexts.Animate = iemsg(IEMSG_ANIMATE, MsgLanguage);
}

// With AutoSetFilter set, a Filter assigned by the caller is overwritten here; it has to be off
// for a custom filter to be shown.
bool TOpenVavevOdDialog::Execute()
{
  SetLang();
  FPane->SetPreviewCheckVisible(true);
  if (AutoSetFilter) {
    Filter = BuildStrFilter();
  }
  return DoExecute();
}

// Besides filling the request, this stores FCurrentFilterIndex and FDefExtText, which the events
// then work with. The index is clamped to the list: 9 with 4 filters becomes 4, and with an empty
// filter it is 1.
TIEFileDialogRequest TOpenVavevOdDialog::MakeRequest()
{
  auto has = [this](TOpenOption o) { return (Options & OpenOptionSet(o)) != 0; };
  TIEFileDialogRequest r;
  r.SaveDialog = IsSaveDialog();
  r.Title = Title;
  r.InitialDir = FInitialDir;
  r.FileName = FFileName;
  r.NameFilters = QtNameFilters(Filter);
  // The entry shown is the one the events start from.
  FCurrentFilterIndex =
      std::clamp<int32_t>(FCurrentFilterIndex, 1, std::max<int32_t>(1, int32_t(r.NameFilters.size())));
  r.FilterIndex = FCurrentFilterIndex;
  // Multiple selection is tested first and wins for both dialogs. An open dialog asks for an
  // existing file even without ofFileMustExist; a name that doesn't exist yet is accepted only for
  // saving without that option.
  if (has(ofAllowMultiSelect)) {
    r.FileMode = TIEFileDialogRequest::fmExistingFiles;
  } else if (has(ofFileMustExist) || !r.SaveDialog) {
    r.FileMode = TIEFileDialogRequest::fmExistingFile;
  } else {
    r.FileMode = TIEFileDialogRequest::fmAnyFile;
  }
  r.ConfirmOverwrite = has(ofOverwritePrompt);
  r.CreatePrompt = has(ofCreatePrompt);
  r.ResolveSymlinks = !has(ofNoDereferenceLinks);
  r.ShowHelp = has(ofShowHelp);
  r.ShowPlacesBar = ShowPlacesBar;
  r.PreviewPane = FPreviewEnabled;
  r.ExtendedDialog = ExtendedDialog;
  r.Locale = IEQtLocaleOf(MsgLanguage);
  r.RightToLeft = IEWrittenRightToLeft(MsgLanguage);
  // DefaultExt; with the old-style dialog (no explorer flag) the name's own extension; else
  // the first extension of the entry shown first.
  std::string def = DefaultExt;
  // With the old-style option, "photo.png" gives ".png" when DefaultExt is empty.
  if (def.empty() && has(ofOldStyleDialog)) {
    def = ExtractFileExtLower(FFileName);
  }
  if (!def.empty() && def[0] != '.') {
    def = "." + def;
  }
  // FDefExtText keeps its dot, the request's suffix goes without: ".tif" is sent as "tif".
  FDefExtText = !def.empty() ? def : FirstExtension(FilterPatterns(Filter, FCurrentFilterIndex));
  r.DefaultSuffix = FDefExtText.empty() ? "" : FDefExtText.substr(1);
  return r;
}

// One complete run: the result fields are reset, a host is made, the filter entry is chosen, the
// host runs and the answer is taken over. FHost being non-null marks a run in progress.
bool TOpenVavevOdDialog::DoExecute()
{
  // A handler that runs the dialog again while it is shown would take the host from the
  // outer run.
  if (FHost != nullptr) {
    throw EIEFileDialog("The file dialog is already shown");
  }
  FPane->SetPlayButtonVisible(!AlwaysAnimate);
  SelectedFrameIndex = 0;
  Files.clear();
  if (!IEFileDialogHostFactory) {
    throw EIEFileDialog("No file dialog is available to show");
  }
  std::unique_ptr<TIEFileDialogHost> host = IEFileDialogHostFactory();
  if (!host) {
    throw EIEFileDialog("No file dialog is available to show");
  }
  // 0 means that the entry is to be chosen by the initial file name's extension.
  if (FilterIndex == 0) {
    FilterIndex = FileName2FilterIndex(FFileName);
  }
  FCurrentFilterIndex = FilterIndex;
  const TIEFileDialogRequest request = MakeRequest();
  TIEFileDialogAnswer answer;
  // Set before Run, because the events raised during it reach the window through FHost.
  FHost = host.get();
  bool ok = false;
  try {
    ok = host->Run(*this, request, answer);
  } catch (...) {
    // The run's state is cleared before the exception goes on; otherwise the next Execute would be
    // refused as already shown, and name queries would go to a destroyed host.
    FHost = nullptr;
    FShown = false;
    FWatchTimerEnabled = false;
    throw;
  }
  // A host that ends without its close event still ends the run.
  if (FShown) {
    HostClose();
  }
  FHost = nullptr;
  // After a cancel only the list of files is emptied; FFileName, Options and FilterIndex keep
  // their values from before.
  if (!ok) {
    Files.clear();
    return false;
  }
  GetFileNames(answer.Names);
  Options = answer.ExtensionDifferent ? Options | OpenOptionSet(ofExtensionDifferent)
                                      : Options & ~OpenOptionSet(ofExtensionDifferent);
  Options &= ~OpenOptionSet(ofReadOnly); // no read-only check box on this platform
  FilterIndex = answer.FilterIndex;
  return true;
}

// Takes the host's answer apart. With multiple selection, "/pics", "a.png" and "b.png" separated
// by NULs give the files "/pics/a.png" and "/pics/b.png", and FFileName becomes the first of them.
// With one token, or without ofAllowMultiSelect, the first token is the whole path.
void TOpenVavevOdDialog::GetFileNames(const std::string& Names)
{
  // Tokens end at a NUL; the host always separates with NULs, so names may hold blanks.
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start < Names.size()) {
    const size_t end = Names.find('\0', start);
    // An empty token, as made by two NULs in a row, ends the list. So no stored token is empty,
    // and the [0] in the loop below is valid.
    if (end == start) {
      break;
    }
    tokens.push_back(Names.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  Files.clear();
  if ((Options & OpenOptionSet(ofAllowMultiSelect)) == 0 || tokens.size() < 2) {
    FFileName = tokens.empty() ? "" : tokens[0];
    if (!tokens.empty()) {
      Files.push_back(tokens[0]);
    }
    return;
  }
  std::string folder = tokens[0];
  if (folder.empty() || folder.back() != '/') {
    folder += '/';
  }
  for (size_t i = 1; i < tokens.size(); ++i) {
    // A name that is already absolute is kept; the others are taken as relative to the folder.
    Files.push_back(tokens[i][0] == '/' ? tokens[i] : folder + tokens[i]);
  }
  FFileName = Files.front();
}

// Lets OnCanClose see the choice through FFileName and Files, then restores both. Without a
// handler the result stays true. An accepted choice is stored later, when DoExecute reads the
// host's answer.
bool TOpenVavevOdDialog::CanClose(const std::string& Names)
{
  // The names are visible to OnCanClose only: a vetoed or later cancelled choice must not stay
  // in FileName.
  const std::string before = FFileName;
  GetFileNames(Names);
  bool result = true;
  try {
    DoCanClose(result);
  } catch (...) {
    FFileName = before;
    Files.clear();
    throw;
  }
  FFileName = before;
  Files.clear();
  return result;
}

void TOpenVavevOdDialog::DoCanClose(bool& Result)
{
  if (auto keep = OnCanClose) {
    keep(this, Result);
  }
}

// The guard stops a selection event that arrives while the pane is still handling one. The pane is
// updated first, so OnSelectionChange already finds the new file there.
void TOpenVavevOdDialog::DoSelectionChange()
{
  if (FPane->InSelectionChange()) {
    return;
  }
  if (FPreviewEnabled) {
    FPane->SelectionChange(GetFileName());
  }
  if (auto keep = OnSelectionChange) {
    keep(this);
  }
}

void TOpenVavevOdDialog::DoFolderChange()
{
  if (auto keep = OnFolderChange) {
    keep(this);
  }
}

void TOpenVavevOdDialog::DoTypeChange()
{
  if (auto keep = OnTypeChange) {
    keep(this);
  }
}

// FShown is set before DoShow, so that an OnShow handler asking for the file name gets the
// window's. FHasWatchTimer is set by the save dialog's constructor.
void TOpenVavevOdDialog::HostInitDone()
{
  FShown = true;
  FCurrentMasks = FilterPatterns(Filter, FCurrentFilterIndex);
  FWatchTimerEnabled = FHasWatchTimer;
  DoShow();
}

// Selection, folder and type events that come before the init event or after the close event are
// dropped.
void TOpenVavevOdDialog::HostSelectionChange()
{
  if (FShown) {
    DoSelectionChange();
  }
}

void TOpenVavevOdDialog::HostFolderChange()
{
  if (FShown) {
    DoFolderChange();
  }
}

// Four filter parts make (4 + 1) / 2 = 2 pairs, so an Index of 3 is ignored. The suffix now
// follows the chosen entry, even where DefaultExt had set it at the start.
void TOpenVavevOdDialog::HostTypeChange(int32_t Index)
{
  const size_t pairs = (FilterParts(Filter).size() + 1) / 2;
  if (!FShown || Index < 1 || static_cast<size_t>(Index) > pairs) {
    return;
  }
  FCurrentMasks = FilterPatterns(Filter, Index);
  FDefExtText = FirstExtension(FCurrentMasks);
  if (FHost != nullptr) {
    FHost->SetDefaultSuffix(FDefExtText.empty() ? "" : FDefExtText.substr(1));
  }
  // A repeated report of the same entry refreshes the suffix but raises no event. The masks are
  // already updated at this point, which the save dialog's DoTypeChange needs to rename the file.
  if (Index != FCurrentFilterIndex) {
    FCurrentFilterIndex = Index;
    DoTypeChange();
  }
}

bool TOpenVavevOdDialog::HostFileOk(const std::string& Names)
{
  return CanClose(Names);
}

// May be called more than once in a run: the host calls it on closing and DoExecute calls it again
// if FShown is still set. FShown is cleared last, so an OnClose handler can still read the
// window's name.
void TOpenVavevOdDialog::HostClose()
{
  if (!FShown) {
    return;
  }
  // The watch timer stops here: left running it would go on writing the attached
  // component's file type after the run.
  FWatchTimerEnabled = false;
  DoClose();
  FShown = false;
}

void TOpenVavevOdDialog::HostWatchTick()
{
  if (FWatchTimerEnabled) {
    OnWatchTimer();
  }
}

// ---- TSaveVavevOdDialog ----

TSaveVavevOdDialog::TSaveVavevOdDialog(TComponent* AOwner) : TOpenVavevOdDialog(AOwner)
{
  // The open-type filter made by the base constructor is replaced by the fixed save list.
  Filter = FixedSaveFilter();
  FHasWatchTimer = true;
}

// The component base ends the free notification both ways.
TSaveVavevOdDialog::~TSaveVavevOdDialog() = default;

// Accepts a single-image or multi-image I/O component, or a view of either kind. Anything else,
// null included, leaves the present attachment unchanged.
void TSaveVavevOdDialog::SetAttachedVavevOdIO(TComponent* Value)
{
  auto* io = dynamic_cast<TVavevOdIO*>(Value);
  if (io == nullptr && dynamic_cast<TVavevOdView*>(Value) == nullptr &&
      dynamic_cast<TVavevOdMIO*>(Value) == nullptr && dynamic_cast<TVavevOdMView*>(Value) == nullptr) {
    return;
  }
  if (FAttached != nullptr && FAttached != Value) {
    FAttached->RemoveFreeNotification(this);
  }
  FAttached = Value;
  // Asks to be told when the component is destroyed; Notification then clears FAttached, which
  // would otherwise dangle.
  Value->FreeNotification(this);
  // The language is taken from an I/O component; attaching a view leaves MsgLanguage as it was.
  if (io != nullptr) {
    MsgLanguage = io->MsgLanguage;
  } else if (auto* mio = dynamic_cast<TVavevOdMIO*>(Value)) {
    MsgLanguage = mio->MsgLanguage;
  }
}

void TSaveVavevOdDialog::Notification(TComponent* AComponent, TOperation Operation)
{
  TOpenVavevOdDialog::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FAttached) {
    FAttached = nullptr;
  }
}

// Resolves the attachment to its single-image I/O component, directly or through a view. Null
// means that nothing is attached or that it is of the multi-image kind, which AttachedMIO
// resolves.
TVavevOdIO* TSaveVavevOdDialog::AttachedIO()
{
  if (auto* io = dynamic_cast<TVavevOdIO*>(FAttached)) {
    return io;
  }
  if (auto* view = dynamic_cast<TVavevOdView*>(FAttached)) {
    return view->GetVavevOdIO();
  }
  return nullptr;
}

TVavevOdMIO* TSaveVavevOdDialog::AttachedMIO()
{
  if (auto* mio = dynamic_cast<TVavevOdMIO*>(FAttached)) {
    return mio;
  }
  if (auto* mview = dynamic_cast<TVavevOdMView*>(FAttached)) {
    return mview->GetVavevOdMIO();
  }
  return nullptr;
}

// Every record the advanced dialog may change: the one of a single-image component, each
// image's of a multi-image one (its settings go to every image).
std::vector<TIOParamsVals*> TSaveVavevOdDialog::AttachedRecords()
{
  if (TVavevOdIO* io = AttachedIO()) {
    return {io->Params()};
  }
  std::vector<TIOParamsVals*> records;
  if (TVavevOdMIO* mio = AttachedMIO()) {
    for (int i = 0; i < mio->GetParamsCount(); ++i) {
      records.push_back(mio->GetParams(i));
    }
  }
  return records;
}

// Runs the dialog with the attached parameters protected: edits made through the Advanced button
// stay after an accepted run and are undone by a cancel. The preview is shown according to
// sdShowPreview in ExOptions.
bool TSaveVavevOdDialog::Execute()
{
  // Before the snapshot: a nested run must not replace the outer run's.
  if (Host() != nullptr) {
    throw EIEFileDialog("The file dialog is already shown");
  }
  FPreviewEnabled = (ExOptions & (1u << sdShowPreview)) != 0;
  if (AutoSetFilter) {
    Filter = BuildStrFilter();
  }
  SetLang();
  FPane->SetPreviewCheckVisible(FPreviewEnabled);
  const std::vector<TIOParamsVals*> records = AttachedRecords();
  // A multi-image component without any parameter records leaves nothing to save, so the dialog
  // isn't shown.
  if (AttachedMIO() != nullptr && records.empty()) {
    return false;
  }
  FParamsSnapshot.clear();
  // Each record is copied into one owned by the snapshot, in the order of AttachedRecords; the
  // restore pairs them by position.
  for (TIOParamsVals* record : records) {
    FParamsSnapshot.push_back(std::make_unique<TIOParamsVals>(nullptr));
    FParamsSnapshot.back()->Assign(record);
  }
  // Must come after the snapshot, because it may write FILETYPE into the attached parameters, and
  // a cancel has to undo that as well.
  EnableDisableAdvanced();
  const std::string before = FFileName;
  bool ok = false;
  try {
    ok = DoExecute();
  } catch (...) {
    for (size_t i = 0; i < records.size() && i < FParamsSnapshot.size(); ++i) {
      records[i]->Assign(FParamsSnapshot[i].get());
    }
    throw;
  }
  if (!ok) {
    // Records asked again: the attached component may have been freed while the dialog was shown.
    const std::vector<TIOParamsVals*> now = AttachedRecords();
    // Both bounds are checked, since the list may have become shorter or empty during the run.
    for (size_t i = 0; i < now.size() && i < FParamsSnapshot.size(); ++i) {
      now[i]->Assign(FParamsSnapshot[i].get());
    }
    FFileName = before;
    return false;
  }
  // A name without an extension gets the first one of the entry chosen last: "photo" under
  // "*.tif;*.tiff" becomes "photo.tif".
  if (!FFileName.empty() && ExtractFileExtLower(FFileName).empty()) {
    FFileName += FirstExtension(FCurrentMasks);
  }
  return true;
}

// Finds the format by the typed extension, or by DefaultExt when there is none. If that names no
// known format, the last extension in the current masks is tried: "*.tif;*.tiff" gives ".tiff".
// Both outputs are 0 when nothing matches.
void TSaveVavevOdDialog::GetAdvancedType(TPreviewParams& Pages, int32_t& FileType)
{
  auto lookup = [&](const std::string& Ext) {
    const TIEFileFormatInfo* f = Ext.empty() || Ext == "." ? nullptr : IEFileFormatGetInfo2(Ext);
    Pages = f != nullptr ? f->DialogPage : 0;
    FileType = f != nullptr ? f->FileType : 0;
  };
  const std::string ext = ExtractFileExtLower(GetFileName());
  lookup(ext.empty() ? DefaultExt : ext);
  if (Pages == 0 && FileType == 0 && !FCurrentMasks.empty()) {
    const size_t dot = FCurrentMasks.rfind('.');
    lookup(dot == std::string::npos ? "" : FCurrentMasks.substr(dot));
  }
}

// The Advanced button is enabled when the format has at least one parameter page. An attached
// TVavevOdIO also gets the type found, 0 if it is unknown.
void TSaveVavevOdDialog::EnableDisableAdvanced()
{
  TPreviewParams pages = 0;
  int32_t id = 0;
  GetAdvancedType(pages, id);
  if (auto* io = dynamic_cast<TVavevOdIO*>(FAttached)) {
    io->Params()->FILETYPE = id;
  }
  FAdvancedEnabled = pages != 0;
}

// The type is looked up again at the click, as the name may have been edited since the last check.
// It is stored before DoPreviews, so the parameters dialog starts with the right FILETYPE.
void TSaveVavevOdDialog::DoAdvanced(TObject* /*Sender*/)
{
  TPreviewParams pages = 0;
  int32_t id = 0;
  GetAdvancedType(pages, id);
  if (pages == 0) {
    return;
  }
  if (TVavevOdIO* io = AttachedIO()) {
    io->Params()->FILETYPE = id;
    io->DoPreviews(pages);
  } else if (TVavevOdMIO* mio = AttachedMIO()) {
    mio->DoPreviews(-1, pages); // the dialog's settings go to every image
  }
}

void TSaveVavevOdDialog::SetFileNameExt()
{
  // Only the last extension of the name is the type's ("my.holiday.tif" becomes
  // "my.holiday.gif"); a folder typed before it stays ("sub.dir/photo" becomes
  // "sub.dir/photo.gif"), and so do the leading dots of a hidden name (".name" is no extension).
  const std::string box = GetFileName2();
  const size_t slash = box.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : box.substr(0, slash + 1);
  std::string n = slash == std::string::npos ? box : box.substr(slash + 1);
  // No character other than a dot means an empty name or dots alone, and the box is left as it is.
  const size_t lead = n.find_first_not_of('.');
  // An empty box stays empty, and so does a name of dots alone (".." names a folder).
  if (lead == std::string::npos || Host() == nullptr) {
    return;
  }
  const size_t dot = n.rfind('.');
  // For "my.holiday.tif" lead is 0 and dot is 10, so ".tif" is cut. For ".name" lead is 1 and dot
  // is 0, so nothing is cut and the new extension is added to the whole name.
  if (dot != std::string::npos && dot > lead) {
    n.erase(dot);
  }
  Host()->SetNameBoxText(folder + n + FirstExtension(FCurrentMasks));
}

// The order matters: EnableDisableAdvanced reads the extension from the window, so the name has to
// carry the new one first, and the user's OnTypeChange then sees both results.
void TSaveVavevOdDialog::DoTypeChange()
{
  SetFileNameExt();
  EnableDisableAdvanced();
  TOpenVavevOdDialog::DoTypeChange();
}

// ---- the I/O component's openers ----

namespace {

// Sets up either kind of dialog from the I/O component's settings. MsgLanguage is set after
// construction, so the texts fetched by the constructor are replaced when Execute calls SetLang. A
// FilterIndex of 0 leaves the entry to be chosen by the file name.
template <class Dialog>
std::unique_ptr<Dialog> MakeDialog(TVavevOdIO& IO, const std::string& InitialDir,
                                   const std::string& InitialFileName, bool AlwaysAnimate,
                                   int32_t FilterIndex, const std::string& ExtendedFilters)
{
  auto d = std::make_unique<Dialog>(&IO);
  d->SetInitialDir(InitialDir);
  d->SetFileName(InitialFileName);
  d->SetAlwaysAnimate(AlwaysAnimate);
  d->Options |= Dialog::OpenOptionSet(Dialog::ofEnableSizing);
  d->SetPreviewBorderStyle(iepsCropShadow);
  d->FilterIndex = FilterIndex;
  d->AutoAdjustDPI = IO.AutoAdjustDPI;
  d->FilteredAdjustDPI = IO.FilteredAdjustDPI;
  d->ExtraFilters = ExtendedFilters;
  d->MsgLanguage = IO.MsgLanguage;
  return d;
}

} // namespace

// Returns the chosen path, or an empty string when the user cancels; in that case the image index
// isn't touched.
std::string IEExecuteOpenDialog(TVavevOdIO& IO, const std::string& InitialDir,
                                const std::string& InitialFileName, bool AlwaysAnimate, int32_t FilterIndex,
                                const std::string& ExtendedFilters)
{
  auto d = MakeDialog<TOpenVavevOdDialog>(IO, InitialDir, InitialFileName, AlwaysAnimate, FilterIndex,
                                          ExtendedFilters);
  if (!d->Execute()) {
    return "";
  }
  // Passes on the frame selected in the dialog, so that a later load takes that image of the file.
  // DoExecute resets the index to 0 at the start of each run.
  IO.Params()->SetImageIndex(d->SelectedFrameIndex);
  return d->GetFileName();
}

std::string IEExecuteSaveDialog(TVavevOdIO& IO, const std::string& InitialDir,
                                const std::string& InitialFileName, bool AlwaysAnimate, int32_t FilterIndex,
                                const std::string& ExtendedFilters)
{
  auto d = MakeDialog<TSaveVavevOdDialog>(IO, InitialDir, InitialFileName, AlwaysAnimate, FilterIndex,
                                          ExtendedFilters);
  // Attaching the component gives the Advanced button its parameters to edit and makes a cancel
  // restore them.
  d->SetAttachedVavevOdIO(&IO);
  return d->Execute() ? d->GetFileName() : "";
}

std::string TVavevOdIO::ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                          bool AlwaysAnimate, int32_t FilterIndex,
                                          const std::string& ExtendedFilters)
{
  return IEExecuteOpenDialog(*this, InitialDir, InitialFileName, AlwaysAnimate, FilterIndex, ExtendedFilters);
}

std::string TVavevOdIO::ExecuteSaveDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                          bool AlwaysAnimate, int32_t FilterIndex,
                                          const std::string& ExtendedFilters)
{
  return IEExecuteSaveDialog(*this, InitialDir, InitialFileName, AlwaysAnimate, FilterIndex, ExtendedFilters);
}

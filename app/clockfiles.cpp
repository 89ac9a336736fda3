// The clock's files. An installed clock keeps nothing beside its program: its pictures come from
// the data folders of the desktop, and its icon also sits in the icon theme under the program's
// name, which is what desktop entries name.
#include "app/clockfiles.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/sysutils.h"

#ifndef TIVORRA_RELATIVE_DATADIR
#define TIVORRA_RELATIVE_DATADIR "../share"
#endif

namespace {
std::string ProgramName(const std::string& Program)
{
  return ChangeFileExt(ExtractFileName(Program), "");
}

bool HoldsFiles(const std::string& Folder)
{
  return DirectoryExists(Folder + "images");
}

// The folders of an XDG list variable, or its default when unset or empty; relative entries are
// ignored, as the base directory rules say.
std::vector<std::string> Folders(const char* Variable, const std::string& Default)
{
  const char* v = std::getenv(Variable);
  std::string list = v && *v ? v : Default;
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string f = list.substr(start, end - start);
    if (!f.empty() && f[0] == '/') out.push_back(IncludeTrailingPathDelimiter(f));
    start = end + 1;
  }
  return out;
}
} // namespace

bool ClockFilesBesideProgram(const std::string& Program)
{
  return HoldsFiles(ExtractFilePath(Program));
}

namespace {
// The data folders an installed clock may have, in the order they are searched.
std::vector<std::string> InstalledDataFolders(const std::string& Program)
{
  const std::string beside = ExtractFilePath(Program);
  const char* home = std::getenv("HOME");
  std::vector<std::string> candidates =
      Folders("XDG_DATA_HOME", std::string(home && *home ? home : "/nonexistent") + "/.local/share");
  for (const std::string& f : Folders("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    candidates.push_back(f);
  // Without "bin/.." in it: the folder shows in the alarm's sound path and the open dialog.
  if (!beside.empty())
    candidates.push_back(IncludeTrailingPathDelimiter(
        std::filesystem::path(beside + TIVORRA_RELATIVE_DATADIR).lexically_normal().string()));
  const std::string name = ProgramName(Program);
  for (std::string& c : candidates)
    c += name + "/";
  return candidates;
}
} // namespace

std::string ClockDataFolder(const std::string& Program)
{
  const std::string beside = ExtractFilePath(Program);
  if (HoldsFiles(beside)) return beside;
  for (const std::string& c : InstalledDataFolders(Program))
    if (HoldsFiles(c)) return c;
  return beside;
}

std::string ClockDataRelative(const std::string& Program, const std::string& Data, const std::string& Path)
{
  auto inside = [&](const std::string& Folder) {
    return !Folder.empty() && Path.size() > Folder.size() && Path.compare(0, Folder.size(), Folder) == 0;
  };
  if (inside(Data)) return Path.substr(Data.size());
  // A file of another data folder (the installed set seen from a user's own folder, or the other
  // way round) is kept relative too: it is found again through the same search.
  for (const std::string& c : InstalledDataFolders(Program))
    if (inside(c)) return Path.substr(c.size());
  if (!Path.empty() && Path[0] == '/' && !FileExists(Path)) {
    const std::string mark = "/share/" + ProgramName(Program) + "/";
    const size_t at = Path.rfind(mark);
    if (at != std::string::npos && at + mark.size() < Path.size()) return Path.substr(at + mark.size());
  }
  return Path;
}

std::string ClockDataResolve(const std::string& Program, const std::string& Data, const std::string& Path)
{
  if (Path.empty() || Path[0] == '/') return Path;
  // Nothing outside the data folders: a relative path that climbs out is no file of the clock's.
  if (("/" + Path + "/").find("/../") != std::string::npos) return Data + Path;
  if (FileExists(Data + Path)) return Data + Path;
  for (const std::string& c : InstalledDataFolders(Program))
    if (FileExists(c + Path)) return c + Path;
  return Data + Path;
}

std::vector<std::string> ClockIconFiles(const std::string& Program, const std::string& Data)
{
  std::vector<std::string> out;
  for (int size : kClockIconSizes) {
    std::string f = ClockDataResolve(Program, Data, "images/icon/" + std::to_string(size) + ".png");
    if (FileExists(f)) out.push_back(f);
  }
  return out;
}

bool DrawClockIcon(TBitmap* B, const std::string& Program, const std::string& Data, int Size,
                   TColor Background)
{
  TIEBitmap icon;
  icon.SetLocation(ieMemory);
  try {
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&icon);
    io.LoadFromFile(ClockDataResolve(Program, Data, "images/icon/" + std::to_string(Size) + ".png"));
    if (io.Aborting || icon.GetWidth() != Size || icon.GetHeight() != Size ||
        icon.GetPixelFormat() != ie24RGB)
      return false;
  } catch (const std::exception&) {
    return false;
  }
  TIEBitmap* alpha = icon.GetHasAlphaChannel() ? icon.GetAlphaChannel() : nullptr;
  const TColor bg = ColorToRGB(Background);
  const int bgc[3] = {GetBValue(bg), GetGValue(bg), GetRValue(bg)};
  B->SetPixelFormat(pf24bit);
  B->SetSize(Size, Size);
  for (int y = 0; y < Size; ++y) {
    const auto* src = static_cast<const uint8_t*>(icon.GetScanLine(y));
    const uint8_t* a = alpha ? static_cast<const uint8_t*>(alpha->GetScanLine(y)) : nullptr;
    auto* dst = static_cast<uint8_t*>(B->ScanLine(y));
    for (int x = 0; x < Size; ++x) {
      const int w = a ? a[x] : 255;
      for (int c = 0; c < 3; ++c)
        dst[3 * x + c] = static_cast<uint8_t>((src[3 * x + c] * w + bgc[c] * (255 - w) + 127) / 255);
    }
  }
  B->Modified();
  return true;
}

std::string ClockIconName(const std::string& Program)
{
  if (!ClockFilesBesideProgram(Program)) return ProgramName(Program);
  std::vector<std::string> files = ClockIconFiles(Program, ExtractFilePath(Program));
  return files.empty() ? std::string() : files.back();
}

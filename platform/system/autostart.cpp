// XDG autostart entries. The file is a desktop entry: "[Desktop Entry]", Type=Application,
// Name, Exec. Pitfalls: Exec is not a shell line; an argument with blanks or reserved
// characters is put in double quotes, inside quotes ", `, $ and \ take a backslash and % is doubled (the
// desktop entry's own escaping doubles that backslash again). A new file is written beside
// the old one and renamed over it, so a failed write never leaves half an entry.
#include "platform/system/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {
std::string ConfigHome()
{
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x == '/') return x;
  const char* h = std::getenv("HOME");
  return std::string(h ? h : "") + "/.config";
}

void CheckName(const std::string& Name)
{
  if (Name.empty() || Name.find('/') != std::string::npos || Name == "." || Name == "..")
    throw EInOutError("Autostart entry: \"" + Name + "\" is not a file name");
}

// A string value's escapes (a path may hold a backslash).
std::string EscapeValue(const std::string& Value)
{
  std::string out;
  for (char c : Value)
    out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// The Exec value for one program path: quoted, with the two levels of escaping.
std::string ExecValue(const std::string& Program)
{
  std::string quoted = "\"";
  for (char c : Program) {
    if (c == '%') {
      quoted += "%%"; // a lone % would start a field code
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return EscapeValue(quoted);
}

// The entry's text: only a regular file, and only its first kMaxEntry bytes (an entry is a few
// lines). A FIFO left at the path would block the reader for good, a link to a device would
// never end.
constexpr size_t kMaxEntry = size_t(1) << 20;

std::string ReadEntryFile(const std::string& Path)
{
  const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  struct stat st
  {
  };
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[65536];
    ssize_t n;
    while (text.size() < kMaxEntry && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) text.append(buf, std::min(size_t(n), kMaxEntry - text.size()));
  }
  close(fd);
  return text;
}

std::string UnExec(const std::string& Value)
{
  std::string level1;
  for (size_t i = 0; i < Value.size(); ++i)
    level1 += (Value[i] == '\\' && i + 1 < Value.size()) ? Value[++i] : Value[i];
  if (level1.size() < 2 || level1.front() != '"' || level1.back() != '"') return level1;
  std::string out;
  for (size_t i = 1; i + 1 < level1.size(); ++i)
    out += ((level1[i] == '\\' || (level1[i] == '%' && level1[i + 1] == '%')) && i + 2 < level1.size())
               ? level1[++i]
               : level1[i];
  return out;
}
} // namespace

std::string AutostartEntryPath(const std::string& Name)
{
  CheckName(Name);
  return ConfigHome() + "/autostart/" + Name + ".desktop";
}

void WriteAutostartEntry(const std::string& Name, const std::string& Program, const std::string& Icon)
{
  std::string path = AutostartEntryPath(Name);
  for (char c : Program + Name + Icon)
    if (c == '\n' || c == '\r')
      throw EInOutError("Autostart entry: a line break in the name or program path");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string text =
      "[Desktop Entry]\nType=Application\nName=" + Name + "\nExec=" + ExecValue(Program) + "\n";
  if (!Icon.empty()) text += "Icon=" + EscapeValue(Icon) + "\n";
  try {
    TReplacingFileStream f(path);
    f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    f.Commit();
  } catch (const EStreamError& e) {
    throw EInOutError("Autostart entry: cannot write " + path + ": " + e.Message());
  }
}

bool RemoveAutostartEntry(const std::string& Name)
{
  std::error_code ec;
  return std::filesystem::remove(AutostartEntryPath(Name), ec);
}

std::string QueryAutostartEntry(const std::string& Name)
{
  std::istringstream f(ReadEntryFile(AutostartEntryPath(Name)));
  std::string line;
  bool inEntry = false;
  while (std::getline(f, line)) {
    if (!line.empty() && line[0] == '[')
      inEntry = line == "[Desktop Entry]";
    else if (inEntry && line.rfind("Exec=", 0) == 0)
      return UnExec(line.substr(5));
  }
  return {};
}

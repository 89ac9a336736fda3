/*
 * Wraps POSIX calls, std::filesystem and the kernel's /proc and /sys texts, and adds ASCII string
 * and integer helpers. Failure is told through the return value: false, -1, an empty text or a
 * default. The path functions work on the text alone and do not look at the disk. For free memory,
 * GetFreePhysicalMemory combines FreeMachineMemory with ControlGroupHeadroom, and both read whole
 * kernel texts through ReadSmallFile and take numbers out with TryLeadingInt. The only state kept
 * between calls is that function's pair of atomics.
 */
#include "platform/rtl/sysutils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "platform/rtl/textnumbers.h"

namespace fs = std::filesystem;

// stat follows symbolic links, so a link to a file counts and a dangling one does not; devices and
// sockets count too.
bool FileExists(const std::string& FileName)
{
  struct stat st;
  return ::stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Dir)
{
  struct stat st;
  return ::stat(Dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& FileName)
{
  return ::unlink(FileName.c_str()) == 0;
}

// An existing NewName is replaced in one step; a move to another file system fails, as rename does
// not copy.
bool RenameFile(const std::string& OldName, const std::string& NewName)
{
  return ::rename(OldName.c_str(), NewName.c_str()) == 0;
}

bool ForceDirectories(const std::string& Dir)
{
  if (Dir.empty()) return false;
  std::error_code ec;
  fs::create_directories(Dir, ec);
  // create_directories also returns false when the folder was already there, so the disk is asked
  // instead; ec only keeps it from throwing.
  return DirectoryExists(Dir);
}

int64_t FileSizeOf(const std::string& FileName)
{
  struct stat st;
  return ::stat(FileName.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string ExtractFilePath(const std::string& FileName)
{
  size_t p = FileName.rfind('/');
  return p == std::string::npos ? std::string() : FileName.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& FileName)
{
  size_t p = FileName.rfind('/');
  return p == std::string::npos ? FileName : FileName.substr(p + 1);
}

std::string ExtractFileExt(const std::string& FileName)
{
  // Searching for either character keeps a dot in a folder's name out: "dir.d/name" stops at the
  // "/" and has no extension, while "a.tar.gz" gives ".gz".
  size_t p = FileName.find_last_of("./");
  return (p == std::string::npos || FileName[p] != '.') ? std::string() : FileName.substr(p);
}

std::string ExtractFileExtLower(const std::string& FileName)
{
  return LowerCase(ExtractFileExt(FileName));
}

std::string ChangeFileExt(const std::string& FileName, const std::string& Ext)
{
  size_t p = FileName.find_last_of("./");
  // Ext brings its own dot: "a.b/c" with ".txt" becomes "a.b/c.txt".
  if (p == std::string::npos || FileName[p] != '.') return FileName + Ext;
  return FileName.substr(0, p) + Ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& Dir)
{
  // An empty Dir becomes "/", the root, not the current folder.
  return (!Dir.empty() && Dir.back() == '/') ? Dir : Dir + "/";
}

bool CopyFileOver(const std::string& Source, const std::string& Dest)
{
  std::error_code ec;
  fs::copy_file(Source, Dest, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

std::string GetTempFolder()
{
  const char* t = std::getenv("TMPDIR");
  if (t && *t && DirectoryExists(t)) return IncludeTrailingPathDelimiter(t);
  return "/tmp/";
}

std::string GetExeFolder()
{
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  return IncludeTrailingPathDelimiter(p.parent_path().string());
}

namespace {
// A small file of /proc or /sys whole ("" when it cannot be read). Plain reads and from_chars
// below: the stdio scanner would map a quarter of a megabyte of libc into every program.
std::string ReadSmallFile(const char* Path)
{
  std::string text;
  const int fd = ::open(Path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size is tested before appending, so the text can end up to one buffer past 1 MiB. A read
    // error keeps what was read so far.
    if (n <= 0 || text.size() > (1u << 20)) // these files are a few kilobytes
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The first number of a small file, false when there is none ("max" included).
bool ReadNumber(const std::string& Path, uint64_t& Value)
{
  return TryLeadingInt(ReadSmallFile(Path.c_str()), Value);
}

// What the memory controller of this process's control group (and of every group above it)
// still lets it have: a container or a systemd slice may allow far less than the machine has
// free. UINT64_MAX when no group sets a limit.
uint64_t ControlGroupHeadroom()
{
  const std::string groups = ReadSmallFile("/proc/self/cgroup");
  // Version 2 ("0::/path") or the version 1 memory hierarchy ("N:memory:/path").
  std::string base, limitFile, usageFile, path;
  for (size_t from = 0; from < groups.size();) {
    size_t to = groups.find('\n', from);
    if (to == std::string::npos) to = groups.size();
    const std::string l = groups.substr(from, to - from);
    from = to + 1;
    // "4:memory:/x/y" has its colons at 1 and 8, which gives the controllers "memory" and the path
    // "/x/y".
    const size_t a = l.find(':'), b = a == std::string::npos ? a : l.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = l.substr(a + 1, b - a - 1);
    // Where both kinds of line are present, the version 1 memory line wins wherever it stands: it
    // replaces a "0::" line found earlier and ends the search.
    if (controllers == "memory" || (controllers.empty() && l.compare(0, a, "0") == 0 && base.empty())) {
      path = l.substr(b + 1);
      const bool v1 = controllers == "memory";
      base = v1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
      limitFile = v1 ? "/memory.limit_in_bytes" : "/memory.max";
      usageFile = v1 ? "/memory.usage_in_bytes" : "/memory.current";
      if (v1) break;
    }
  }
  uint64_t headroom = UINT64_MAX;
  if (base.empty() || path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return headroom;
  // Climbs from the process's own group to the root ("/a/b", "/a", "/") and keeps the tightest
  // headroom: 300 MB left in the group but 200 MB in its parent gives 200 MB. A level whose files
  // cannot be read sets no limit. Usage above the limit counts as 0, where the unsigned
  // subtraction would wrap to a huge figure.
  for (;;) {
    uint64_t limit = 0, usage = 0;
    // Version 1 writes no limit as a number near 2^63.
    if (ReadNumber(base + path + limitFile, limit) && limit < (uint64_t(1) << 62) &&
        ReadNumber(base + path + usageFile, usage))
      headroom = std::min(headroom, limit > usage ? limit - usage : 0);
    if (path == "/") break;
    const size_t cut = path.find_last_of('/');
    path = cut == 0 ? "/" : path.substr(0, cut);
  }
  return headroom;
}
} // namespace

uint64_t GetFreePhysicalMemory()
{
  // Read again at most every 50 ms: every bitmap made asks (its minimum file size is half of it),
  // a thumbnail view makes several a cell, and one reading opens a handful of files in /proc and
  // /sys. A figure that old is as good a guess of what stays free.
  static std::atomic<int64_t> readAt{INT64_MIN};
  static std::atomic<uint64_t> last{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t then = readAt.load(std::memory_order_acquire);
  // INT64_MIN marks "not read yet" and is tested first, because subtracting it from now would
  // overflow. The acquire load pairs with the release store below, so a thread that sees a time
  // also sees a figure at least as new.
  if (then != INT64_MIN && now - then >= 0 && now - then < 50) return last.load(std::memory_order_relaxed);
  const uint64_t group = ControlGroupHeadroom();
  const uint64_t machine = FreeMachineMemory();
  // The two unknowns differ: machine reports 0, group UINT64_MAX. The latter drops out of min by
  // itself, but a machine figure of 0 would win it, so it is handled apart.
  const uint64_t free = machine == 0 ? (group == UINT64_MAX ? 0 : group) : std::min(machine, group);
  last.store(free, std::memory_order_relaxed);
  readAt.store(now, std::memory_order_release);
  return free;
}

uint64_t FreeMachineMemory()
{
  const std::string info = ReadSmallFile("/proc/meminfo");
  const std::string_view key = "MemAvailable:";
  // A match counts only at the start of a line, and only if the kilobytes times 1024 still fit in
  // 64 bits.
  for (size_t at = info.find(key); at != std::string::npos; at = info.find(key, at + 1)) {
    uint64_t kb = 0;
    if ((at == 0 || info[at - 1] == '\n') &&
        TryLeadingInt(std::string_view(info).substr(at + key.size()), kb) && kb < (UINT64_MAX >> 10))
      return kb * 1024u;
  }
  struct sysinfo si;
  // freeram leaves out the reclaimable cache that MemAvailable counts, so this fallback usually
  // reads lower.
  if (::sysinfo(&si) == 0) return static_cast<uint64_t>(si.freeram) * si.mem_unit;
  return 0;
}

uint32_t ProcessUmask()
{
  const std::string status = ReadSmallFile("/proc/self/status");
  const std::string_view key = "\nUmask:";
  const size_t at = status.find(key);
  if (at == std::string::npos) return 022;
  const size_t from = at + key.size();
  const std::string_view line = std::string_view(status).substr(from, status.find('\n', from) - from);
  // The field is octal: "0022" reads as 18, which is 022.
  return TextToIntDef<uint32_t>(line, 022, 8);
}

std::string UpperCase(const std::string& S)
{
  std::string r = S;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string LowerCase(const std::string& S)
{
  std::string r = S;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

std::string_view TrimView(std::string_view S)
{
  // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and be
  // trimmed as blanks.
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ')
    ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ')
    --e;
  return S.substr(b, e - b);
}

std::string Trim(const std::string& S)
{
  return std::string(TrimView(S));
}

std::string IntToStr(int64_t Value)
{
  return std::to_string(Value);
}

std::string IntToHex(uint64_t Value, int Digits)
{
  char buf[32];
  // Digits is a minimum width: 255 with 4 gives "00FF", while 0x12345 with 4 keeps all five
  // digits.
  std::snprintf(buf, sizeof buf, "%0*llX", Digits, static_cast<unsigned long long>(Value));
  return buf;
}

int64_t StrToInt64Def(const std::string& S, int64_t Default)
{
  const std::string_view t = TrimView(S);
  if (!t.empty() && t[0] == '$') return TextToIntDef(t.substr(1), Default, 16);
  // A bare "0x" falls through to the decimal reading, which rejects the "x" and gives Default. So
  // does "-0x10", as the prefix must come first.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
    return TextToIntDef(t.substr(2), Default, 16);
  return TextToIntDef(t, Default);
}

int32_t StrToIntDef(const std::string& S, int32_t Default)
{
  const int64_t v = StrToInt64Def(S, int64_t(Default));
  // Out of range gives Default instead of wrapping: "$FFFFFFFF" is 4294967295 here, not -1.
  return v < INT32_MIN || v > INT32_MAX ? Default : static_cast<int32_t>(v);
}

std::vector<std::string> SplitText(std::string_view Text, char Separator)
{
  std::vector<std::string> pieces;
  // "a;;b;" gives "a", "", "b" and "": after a final separator start equals the size, which find
  // and substr both accept.
  for (size_t start = 0;;) {
    const size_t end = Text.find(Separator, start);
    pieces.emplace_back(
        Text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

bool SameText(const std::string& A, const std::string& B)
{
  // The size test keeps a prefix from matching ("abc" and "abcd"). strncasecmp folds case by the C
  // locale, unlike LowerCase.
  return A.size() == B.size() && strncasecmp(A.c_str(), B.c_str(), A.size()) == 0;
}

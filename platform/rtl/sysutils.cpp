#include "platform/rtl/sysutils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace fs = std::filesystem;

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

bool RenameFile(const std::string& OldName, const std::string& NewName)
{
  return ::rename(OldName.c_str(), NewName.c_str()) == 0;
}

bool ForceDirectories(const std::string& Dir)
{
  if (Dir.empty())
    return false;
  std::error_code ec;
  fs::create_directories(Dir, ec);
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
  size_t p = FileName.find_last_of("./");
  return (p == std::string::npos || FileName[p] != '.') ? std::string() : FileName.substr(p);
}

std::string ChangeFileExt(const std::string& FileName, const std::string& Ext)
{
  size_t p = FileName.find_last_of("./");
  if (p == std::string::npos || FileName[p] != '.')
    return FileName + Ext;
  return FileName.substr(0, p) + Ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& Dir)
{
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
  if (t && *t && DirectoryExists(t))
    return IncludeTrailingPathDelimiter(t);
  return "/tmp/";
}

std::string GetExeFolder()
{
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return "./";
  return IncludeTrailingPathDelimiter(p.parent_path().string());
}

namespace {
// The first number of a small file, false when there is none ("max" included).
bool ReadNumber(const std::string& Path, uint64_t& Value)
{
  FILE* f = std::fopen(Path.c_str(), "r");
  if (!f)
    return false;
  unsigned long long v = 0;
  const bool ok = std::fscanf(f, "%llu", &v) == 1;
  std::fclose(f);
  Value = v;
  return ok;
}

// What the memory controller of this process's control group (and of every group above it)
// still lets it have: a container or a systemd slice may allow far less than the machine has
// free. UINT64_MAX when no group sets a limit.
uint64_t ControlGroupHeadroom()
{
  FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (!f)
    return UINT64_MAX;
  // Version 2 ("0::/path") or the version 1 memory hierarchy ("N:memory:/path").
  std::string base, limitFile, usageFile, path;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n')
      l.pop_back();
    const size_t a = l.find(':'), b = a == std::string::npos ? a : l.find(':', a + 1);
    if (b == std::string::npos)
      continue;
    const std::string controllers = l.substr(a + 1, b - a - 1);
    if (controllers == "memory" || (controllers.empty() && l.compare(0, a, "0") == 0 && base.empty())) {
      path = l.substr(b + 1);
      const bool v1 = controllers == "memory";
      base = v1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
      limitFile = v1 ? "/memory.limit_in_bytes" : "/memory.max";
      usageFile = v1 ? "/memory.usage_in_bytes" : "/memory.current";
      if (v1)
        break;
    }
  }
  std::fclose(f);
  uint64_t headroom = UINT64_MAX;
  if (base.empty() || path.empty() || path[0] != '/' || path.find("..") != std::string::npos)
    return headroom;
  for (;;) {
    uint64_t limit = 0, usage = 0;
    // Version 1 writes no limit as a number near 2^63.
    if (ReadNumber(base + path + limitFile, limit) && limit < (uint64_t(1) << 62) &&
        ReadNumber(base + path + usageFile, usage))
      headroom = std::min(headroom, limit > usage ? limit - usage : 0);
    if (path == "/")
      break;
    const size_t cut = path.find_last_of('/');
    path = cut == 0 ? "/" : path.substr(0, cut);
  }
  return headroom;
}
}  // namespace

uint64_t GetFreePhysicalMemory()
{
  // Read again at most every 50 ms: every bitmap made asks (its minimum file size is half of it),
  // a thumbnail view makes several a cell, and one reading opens a handful of files in /proc and
  // /sys. A figure that old is as good a guess of what stays free.
  static std::atomic<int64_t> readAt{INT64_MIN};
  static std::atomic<uint64_t> last{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  const int64_t then = readAt.load(std::memory_order_acquire);
  if (then != INT64_MIN && now - then >= 0 && now - then < 50)
    return last.load(std::memory_order_relaxed);
  const uint64_t group = ControlGroupHeadroom();
  const uint64_t machine = FreeMachineMemory();
  const uint64_t free = machine == 0 ? (group == UINT64_MAX ? 0 : group) : std::min(machine, group);
  last.store(free, std::memory_order_relaxed);
  readAt.store(now, std::memory_order_release);
  return free;
}

uint64_t FreeMachineMemory()
{
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        found = true;
        break;
      }
    std::fclose(f);
    if (found)
      return static_cast<uint64_t>(kb) * 1024u;
  }
  struct sysinfo si;
  if (::sysinfo(&si) == 0)
    return static_cast<uint64_t>(si.freeram) * si.mem_unit;
  return 0;
}

std::string UpperCase(const std::string& S)
{
  std::string r = S;
  for (char& c : r)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  return r;
}

std::string LowerCase(const std::string& S)
{
  std::string r = S;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return r;
}

std::string Trim(const std::string& S)
{
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ')
    ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ')
    --e;
  return S.substr(b, e - b);
}

std::string IntToStr(int64_t Value)
{
  return std::to_string(Value);
}

std::string IntToHex(uint64_t Value, int Digits)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", Digits, static_cast<unsigned long long>(Value));
  return buf;
}

int64_t StrToInt64Def(const std::string& S, int64_t Default)
{
  std::string t = Trim(S);
  if (t.empty())
    return Default;
  errno = 0;
  char* end = nullptr;
  long long v;
  if (t[0] == '$')
    v = std::strtoll(t.c_str() + 1, &end, 16);
  else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
    v = std::strtoll(t.c_str() + 2, &end, 16);
  else
    v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || end == t.c_str())
    return Default;
  return v;
}

int32_t StrToIntDef(const std::string& S, int32_t Default)
{
  int64_t v = StrToInt64Def(S, static_cast<int64_t>(INT64_MIN));
  if (v == INT64_MIN || v < INT32_MIN || v > INT32_MAX)
    return Default;
  return static_cast<int32_t>(v);
}

bool SameText(const std::string& A, const std::string& B)
{
  return A.size() == B.size() && strncasecmp(A.c_str(), B.c_str(), A.size()) == 0;
}

/*
 * Streams a settings file through a callback and builds on that an editable copy in memory.
 * ScanIniFile cuts the bytes into lines, ScanLine turns each into a header or a key with its
 * value, and the TIniFile constructor gathers these into sections. Reads and writes then touch
 * only that copy; a write sets FDirty, and UpdateFile puts out the whole text anew. Comment lines
 * are not kept in the copy, so a rewritten file has none.
 */
#include "platform/rtl/inifiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {
// No settings line is longer than this; a longer one is no setting (a damaged or hostile file)
// and is skipped whole, so it costs neither memory nor time later on.
constexpr size_t kMaxLine = 64 * 1024;

// One line of the file (without its line feed); Section is the section it stands in.
void ScanLine(std::string_view Line, bool First, std::string& Section, bool& InSection,
              const TIniEntry& Entry)
{
  // Lines are split at the line feed alone, so a "\r\n" ending leaves its "\r" here.
  if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
  // A UTF-8 file saved by an editor may open with a byte-order mark.
  if (First && Line.substr(0, 3) == "\xEF\xBB\xBF") Line.remove_prefix(3);
  const std::string_view t = TrimView(Line);
  if (t.empty() || t[0] == ';') return;
  if (t[0] == '[') {
    // Text after the bracket is ignored and a missing bracket is tolerated: "[ Main ] x" and
    // "[Main" both name the section "Main".
    const size_t e = t.find(']');
    Section.assign(TrimView(t.substr(1, e == std::string_view::npos ? std::string_view::npos : e - 1)));
    InSection = true;
    Entry(Section, {}, {});
    return;
  }
  // The first "=" splits the line, so a value may hold more of them: "a=b=c" gives key "a" and
  // value "b=c".
  const size_t eq = t.find('=');
  if (!InSection || eq == std::string_view::npos) return;
  const std::string_view key = TrimView(t.substr(0, eq));
  // An empty key would look like a section header to the callback, so a line such as "=x" is
  // dropped.
  if (!key.empty()) Entry(Section, key, TrimView(t.substr(eq + 1)));
}
} // namespace

TIniScan ScanIniFile(const std::string& FileName, size_t MaxBytes, const TIniEntry& Entry)
{
  TIniScan r;
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that part of the path is no directory, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR)
      r.Missing = true;
    else
      r.Error = std::strerror(errno);
    return r;
  }
  std::string line, section;
  bool overlong = false, first = true, inSection = false;
  // Ends the current line, whether parsed or skipped, and resets the state for the next. The first
  // line of the file counts as past even when it was overlong.
  auto endLine = [&] {
    if (!overlong) ScanLine(line, first, section, inSection, Entry);
    line.clear();
    overlong = false;
    first = false;
  };
  std::vector<char> buf(64 * 1024);
  size_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    // A signal came before any data was read; nothing is lost by trying again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      r.Error = std::strerror(errno);
      break;
    }
    if (got == 0) {
      // The last line may have no line feed.
      if (!line.empty() || overlong) endLine();
      break;
    }
    size_t take = static_cast<size_t>(got);
    // total never passes MaxBytes, so the subtraction cannot wrap. With MaxBytes 100000 and reads
    // of 65536 and 40000 bytes, the second is cut to 34464. A file of exactly MaxBytes is not
    // marked truncated, as the next read returns 0.
    if (take > MaxBytes - total) {
      // Past the bound: the whole lines within it are read, the one it cuts is not.
      take = MaxBytes - total;
      r.Truncated = true;
    }
    for (size_t at = 0; at < take;) {
      const char* nl = static_cast<const char*>(std::memchr(buf.data() + at, '\n', take - at));
      const size_t end = nl ? static_cast<size_t>(nl - buf.data()) : take;
      if (!overlong) {
        // A line may arrive in several pieces, so the limit is tested on the sum. Once it is
        // passed, later pieces are only searched for the line feed.
        if (line.size() + (end - at) > kMaxLine) {
          overlong = true;
          line.clear();
        } else {
          line.append(buf.data() + at, end - at);
        }
      }
      at = end;
      if (nl) {
        endLine();
        ++at;
      }
    }
    total += take;
    // Leaves without endLine, which drops the piece of a line still held.
    if (r.Truncated) break;
  }
  ::close(fd);
  return r;
}

TIniFile::TIniFile(const std::string& FileName, size_t MaxBytes) : FFileName(FileName)
{
  if (MaxBytes == 0) return;
  // Points into FSections, which may move when a section is added; each header sets it afresh.
  // ScanLine passes no key before a header, so it is set by the time a key arrives.
  TSection* cur = nullptr;
  const TIniScan scan = ScanIniFile(
      FileName, MaxBytes, [&](std::string_view Section, std::string_view Key, std::string_view Value) {
        if (Key.empty()) {
          // A section that appears twice is merged into its first appearance.
          cur = &Obtain(std::string(Section));
          return;
        }
        // The first of two equal keys wins, as a profile read finds it first.
        const std::string key(Key);
        if (!cur->Find(key)) cur->Add(key, std::string(Value));
      });
  // A file that is there but could not be read whole is not written over: that would lose
  // what the read did not take.
  FReadError = scan.Error;
  // A missing file sets neither flag, so UpdateFile may create it.
  FTruncated = scan.Truncated || !scan.Error.empty();
  FDirty = false;
}

TIniFile::~TIniFile()
{
  if (!FDirty) return;
  try {
    UpdateFile();
  } catch (const std::exception&) {
  }
}

namespace {
// Names compare without regard to ASCII case, as SameText does.
std::string Folded(const std::string& Name)
{
  // Bytes outside A to Z stay as they are, so UTF-8 names remain intact and their other letters
  // must match exactly.
  std::string f = Name;
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return f;
}
} // namespace

const TIniFile::TEntry* TIniFile::TSection::Find(const std::string& Ident) const
{
  auto it = Index.find(Folded(Ident));
  return it == Index.end() ? nullptr : &Entries[it->second];
}

void TIniFile::TSection::Add(const std::string& Ident, const std::string& Value)
{
  // The index takes the size before the push, which is the position the new entry gets.
  Index.emplace(Folded(Ident), Entries.size());
  Entries.push_back({Ident, Value});
}

void TIniFile::TSection::Reindex()
{
  // Positions shift when entries are erased, so the index is rebuilt. emplace keeps the first of
  // equal names.
  Index.clear();
  for (size_t i = 0; i < Entries.size(); i++)
    Index.emplace(Folded(Entries[i].Key), i);
}

const TIniFile::TSection* TIniFile::Find(const std::string& Section) const
{
  auto it = FSectionIndex.find(Folded(Section));
  return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

// The reference holds only until FSections next grows or loses a section.
TIniFile::TSection& TIniFile::Obtain(const std::string& Section)
{
  if (auto* s = Find(Section)) return const_cast<TSection&>(*s);
  FSectionIndex.emplace(Folded(Section), FSections.size());
  FSections.push_back({Section, {}, {}});
  return FSections.back();
}

void TIniFile::ReindexSections()
{
  FSectionIndex.clear();
  for (size_t i = 0; i < FSections.size(); i++)
    FSectionIndex.emplace(Folded(FSections[i].Name), i);
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const
{
  if (auto* s = Find(Section))
    if (auto* e = s->Find(Ident)) return e->Value;
  return Default;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const
{
  // An empty default makes a missing key and an empty value alike give Default.
  std::string v = ReadString(Section, Ident, "");
  if (v.empty()) return Default;
  return StrToIntDef(v, Default);
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const
{
  // Default travels as 1 or 0, so it survives text that is no integer; "2" reads as true.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value)
{
  // A line break in a value would split it into two lines of the file.
  std::string v;
  for (char c : Value)
    v += (c == '\n' || c == '\r') ? ' ' : c;
  // A missing section is created at the end. An existing key keeps its place and spelling, and
  // only its value changes.
  TSection& s = Obtain(Section);
  FDirty = true;
  if (auto* e = s.Find(Ident))
    e->Value = v;
  else
    s.Add(Ident, v);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value)
{
  WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value)
{
  WriteString(Section, Ident, Value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& Section) const
{
  return Find(Section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const
{
  auto* s = Find(Section);
  return s && s->Find(Ident);
}

void TIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Idents) const
{
  Idents.clear();
  if (auto* s = Find(Section))
    for (auto& e : s->Entries)
      Idents.push_back(e.Key);
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident)
{
  if (auto* s = Find(Section)) {
    auto& sec = const_cast<TSection&>(*s);
    std::erase_if(sec.Entries, [&](const TEntry& e) { return SameText(e.Key, Ident); });
    sec.Reindex();
    // Set whenever the section exists, even if no key matched.
    FDirty = true;
  }
}

void TIniFile::EraseSection(const std::string& Section)
{
  std::erase_if(FSections, [&](const TSection& s) { return SameText(s.Name, Section); });
  ReindexSections();
  FDirty = true;
}

void TIniFile::UpdateFile()
{
  // Tested before FTruncated, which a read error sets too, so that the message names the real
  // cause.
  if (!FReadError.empty())
    throw EIniFileException("Unable to write to " + FFileName + ": it could not be read (" + FReadError +
                            ")");
  if (FTruncated)
    throw EIniFileException("Unable to write to " + FFileName +
                            ": it is longer than the part of it that was read");
  std::string text;
  for (auto& s : FSections) {
    if (!text.empty()) text += "\n";
    text += "[" + s.Name + "]\n";
    for (auto& e : s.Entries)
      text += e.Key + "=" + e.Value + "\n";
  }
  try {
    TReplacingFileStream f(FFileName);
    f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    f.Commit();
  } catch (const EStreamError& e) {
    throw EIniFileException("Unable to write to " + FFileName + ": " + e.what());
  }
  // Reached only after Commit returned; after a failure the changes stay pending and the
  // destructor tries once more.
  FDirty = false;
}

#include "platform/rtl/inifiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/sysutils.h"

namespace {
// No settings line is longer than this; a longer one is no setting (a damaged or hostile file)
// and is skipped whole, so it costs neither memory nor time later on.
constexpr size_t kMaxLine = 64 * 1024;

// The file's first MaxBytes bytes, cut after the last whole line when the file goes on past them
// (Truncated then set); empty when it cannot be read.
std::string ReadHead(const std::string& FileName, size_t MaxBytes, bool& Truncated)
{
  std::string text;
  std::ifstream in(FileName, std::ios::binary);
  constexpr size_t kChunk = 64 * 1024;
  while (in && text.size() <= MaxBytes) {
    const size_t had = text.size();
    text.resize(had + std::min(kChunk, MaxBytes + 1 - had));
    in.read(text.data() + had, static_cast<std::streamsize>(text.size() - had));
    text.resize(had + static_cast<size_t>(in.gcount()));
  }
  Truncated = text.size() > MaxBytes;
  if (Truncated) {
    const size_t end = text.rfind('\n', MaxBytes - 1);
    text.resize(end == std::string::npos ? 0 : end + 1);
  }
  return text;
}
}  // namespace

TIniFile::TIniFile(const std::string& FileName, size_t MaxBytes) : FFileName(FileName)
{
  if (MaxBytes == 0)
    return;
  const std::string text = ReadHead(FileName, MaxBytes, FTruncated);
  TSection* cur = nullptr;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(at, std::min(end - at, kMaxLine + 1));
    const bool first = at == 0;
    at = end + 1;
    if (line.size() > kMaxLine)
      continue;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // A UTF-8 file saved by an editor may open with a byte-order mark.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
      line.erase(0, 3);
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';')
      continue;
    if (t[0] == '[') {
      size_t e = t.find(']');
      cur = &Obtain(Trim(t.substr(1, e == std::string::npos ? std::string::npos : e - 1)));
      continue;
    }
    size_t eq = t.find('=');
    if (!cur || eq == std::string::npos)
      continue;
    std::string key = Trim(t.substr(0, eq));
    if (key.empty())
      continue;
    // The first of two equal keys wins, as a profile read finds it first.
    if (!cur->Find(key))
      cur->Add(key, Trim(t.substr(eq + 1)));
  }
  FDirty = false;
}

TIniFile::~TIniFile()
{
  if (!FDirty)
    return;
  try {
    UpdateFile();
  } catch (const std::exception&) {
  }
}

namespace {
// Names compare without regard to ASCII case, as SameText does.
std::string Folded(const std::string& Name)
{
  std::string f = Name;
  for (char& c : f)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return f;
}
}  // namespace

const TIniFile::TEntry* TIniFile::TSection::Find(const std::string& Ident) const
{
  auto it = Index.find(Folded(Ident));
  return it == Index.end() ? nullptr : &Entries[it->second];
}

void TIniFile::TSection::Add(const std::string& Ident, const std::string& Value)
{
  Index.emplace(Folded(Ident), Entries.size());
  Entries.push_back({Ident, Value});
}

void TIniFile::TSection::Reindex()
{
  Index.clear();
  for (size_t i = 0; i < Entries.size(); i++)
    Index.emplace(Folded(Entries[i].Key), i);
}

const TIniFile::TSection* TIniFile::Find(const std::string& Section) const
{
  auto it = FSectionIndex.find(Folded(Section));
  return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

TIniFile::TSection& TIniFile::Obtain(const std::string& Section)
{
  if (auto* s = Find(Section))
    return const_cast<TSection&>(*s);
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
    if (auto* e = s->Find(Ident))
      return e->Value;
  return Default;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const
{
  std::string v = ReadString(Section, Ident, "");
  if (v.empty())
    return Default;
  return StrToIntDef(v, Default);
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const
{
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value)
{
  // A line break in a value would split it into two lines of the file.
  std::string v;
  for (char c : Value)
    v += (c == '\n' || c == '\r') ? ' ' : c;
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
  if (FTruncated)
    throw EIniFileException("Unable to write to " + FFileName + ": it is longer than the part of it that was read");
  std::string text;
  for (auto& s : FSections) {
    if (!text.empty())
      text += "\n";
    text += "[" + s.Name + "]\n";
    for (auto& e : s.Entries)
      text += e.Key + "=" + e.Value + "\n";
  }
  std::string tmpl = FFileName + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0)
    throw EIniFileException("Unable to write to " + FFileName + ": " + std::strerror(errno));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ok && fsync(fd) == 0;
  fchmod(fd, 0644);
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmpl.c_str(), FFileName.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    throw EIniFileException("Unable to write to " + FFileName + ": " + std::strerror(err));
  }
  FDirty = false;
}

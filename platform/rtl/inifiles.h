// TIniFile: a settings file of [Section] lines and Key=Value lines, read as the profile
// functions read one (section and key names without regard to case, the value up to the line
// end, blanks around both trimmed). Writes are kept until UpdateFile (or the destructor), which
// writes a new file beside the old one and renames it over (TReplacingFileStream: the old file's
// permissions kept, a symbolic link written through), so a crash never leaves half a file.
// A read costs at most its bound: no settings file is megabytes long, and one that is (damaged or
// hostile) is read no further, so it neither slows nor fills the program that opens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rtl/exceptions.h"

IE_DECLARE_EXCEPTION(EIniFileException, Exception)

// What a pass over a settings file met.
struct TIniScan
{
  // There is no such file: nothing was there to read, and nothing is lost by writing one.
  bool Missing = false;
  // The file goes on past the bound of the pass.
  bool Truncated = false;
  // Why the file could not be read to its end (or at all); empty when it was.
  std::string Error;
};

// Reads FileName as TIniFile reads it and hands Entry each section's header (Key empty) and each
// of its keys with the value, all trimmed; keys before the first section are no one's and are
// skipped. The file is streamed: what is held is one line (a line longer than any setting is
// passed over whole, unkept), so a file of any length costs one pass and no more memory. At most
// MaxBytes are read: the whole lines within them.
using TIniEntry = std::function<void(std::string_view Section, std::string_view Key, std::string_view Value)>;
TIniScan ScanIniFile(const std::string& FileName, size_t MaxBytes, const TIniEntry& Entry);

class TIniFile
{
public:
  // What a read takes of a file by default.
  static constexpr size_t kDefaultMaxBytes = 1024 * 1024;
  // A missing or unreadable file reads as empty. Of a file longer than MaxBytes, the whole lines
  // within its first MaxBytes are read, and Truncated() tells: UpdateFile then refuses to write,
  // which would lose the rest. MaxBytes 0 reads nothing, for a writer that replaces the file
  // with what it writes.
  explicit TIniFile(const std::string& FileName, size_t MaxBytes = kDefaultMaxBytes);
  // Writes pending changes; a failure here is dropped (call UpdateFile to hear of it).
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return FFileName; }
  // Whether the file held more than the read took (or could not be read to its end).
  bool Truncated() const { return FTruncated; }
  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  // Decimal or "$"/"0x" hexadecimal; anything else gives Default.
  int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;
  // An integer other than 0 is true; a value that is no integer gives Default.
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Ident) const;
  void ReadSection(const std::string& Section, std::vector<std::string>& Idents) const;
  void DeleteKey(const std::string& Section, const std::string& Ident);
  void EraseSection(const std::string& Section);
  // Writes the file now; raises EIniFileException when it cannot be written, or was read only
  // in part.
  void UpdateFile();

private:
  struct TEntry
  {
    std::string Key, Value;
  };
  // Sections and keys keep their file order; the indexes (by the name folded to lower case) keep a
  // look-up from costing a pass over all of them, which would make a large file quadratic to read.
  struct TSection
  {
    std::string Name;
    std::vector<TEntry> Entries;
    std::unordered_map<std::string, size_t> Index;
    const TEntry* Find(const std::string& Ident) const;
    TEntry* Find(const std::string& Ident) { return const_cast<TEntry*>(std::as_const(*this).Find(Ident)); }
    void Add(const std::string& Ident, const std::string& Value);
    void Reindex();
  };
  const TSection* Find(const std::string& Section) const;
  TSection& Obtain(const std::string& Section);
  void ReindexSections();
  std::string FFileName;
  std::vector<TSection> FSections;
  std::unordered_map<std::string, size_t> FSectionIndex;
  bool FDirty = false;
  bool FTruncated = false;
  // Why the file could not be read, when it is there but could not.
  std::string FReadError;
};

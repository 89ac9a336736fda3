// Version information from the version block of an ELF file, and the rule that turns version
// texts into numbers.
#include "app/ssversion.h"

#include <cstring>

#include "app/ssbase.h"
#include "app/ssconst.h"
#include "app/sself.h"
#include "app/ssversionblock.h"
#include "imaging/core/iebytes.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/textnumbers.h"

namespace {
// A little-endian reader over the block that refuses to step past its end.
class TBlockReader
{
public:
  // The bytes are not copied, so they must outlive the reader.
  TBlockReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  bool U16(uint16_t& V)
  {
    // FAt never exceeds FSize, so the difference cannot wrap. A failed read leaves FAt and V
    // unchanged.
    if (FSize - FAt < 2) return false;
    V = IEGet16LE(FData + FAt);
    FAt += 2;
    return true;
  }
  bool U32(uint32_t& V)
  {
    // The low half comes first: bytes 04 00 01 00 give lo = 4, hi = 1 and 0x00010004. If only the
    // low half is there, FAt has already moved past it, so a reader is not usable for a retry
    // after a failure.
    uint16_t lo, hi;
    if (!U16(lo) || !U16(hi)) return false;
    V = uint32_t(hi) << 16 | lo;
    return true;
  }
  bool Text(std::string& S)
  {
    // A text is a 16-bit byte count followed by that many bytes, with no terminator; a count of 0
    // gives an empty text.
    uint16_t n;
    if (!U16(n) || FSize - FAt < n) return false;
    S.assign(reinterpret_cast<const char*>(FData + FAt), n);
    FAt += n;
    return true;
  }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};
} // namespace

// The first match wins when a key occurs twice. The pointer leads into Strings and is valid only
// while the block lives unchanged.
const std::string* TSsVersionBlock::Find(std::string_view Name) const
{
  for (const auto& [key, value] : Strings)
    if (key.size() == Name.size() && SameText(key, std::string(Name))) return &value;
  return nullptr;
}

std::optional<TSsVersionBlock> SsParseVersionBlock(const uint8_t* Data, size_t Size)
{
  // The size test comes first so that an empty block is never compared. It also guarantees the 8
  // bytes after the tag, which is why the two header reads below go unchecked.
  if (Size < 12 || std::memcmp(Data, "SsVI", 4) != 0) return std::nullopt;
  TBlockReader header(Data + 4, 8);
  uint32_t length = 0, fixedLength = 0;
  header.U32(length);
  header.U32(fixedLength);
  // length counts the 12 header bytes too and may be smaller than Size: 100 in a block of 120
  // leaves 88 bytes to parse, and the last 20 are ignored.
  if (length < 12 || length > Size || (fixedLength != 0 && fixedLength != kSsFixedInfoSize))
    return std::nullopt;
  TBlockReader r(Data + 12, length - 12);
  TSsVersionBlock block;
  if (fixedLength) {
    TSsFixedFileInfo f;
    // The order of this list is the order of the values in the block, so it must not be
    // rearranged.
    for (uint32_t* v : {&f.Signature, &f.StrucVersion, &f.FileVersionMS, &f.FileVersionLS,
                        &f.ProductVersionMS, &f.ProductVersionLS, &f.FileFlagsMask, &f.FileFlags, &f.FileOS,
                        &f.FileType, &f.FileSubtype, &f.FileDateMS, &f.FileDateLS})
      if (!r.U32(*v)) return std::nullopt;
    block.Fixed = f;
  }
  // Counts are only trusted as far as the bytes behind them go, so nothing grows past Size.
  uint16_t translations = 0, tables = 0;
  if (!r.U16(translations)) return std::nullopt;
  for (uint16_t i = 0; i < translations; ++i) {
    uint16_t lang, cp;
    if (!r.U16(lang) || !r.U16(cp)) return std::nullopt;
    block.Translations.emplace_back(lang, cp);
  }
  if (!r.U16(tables)) return std::nullopt;
  for (uint16_t t = 0; t < tables; ++t) {
    std::string name;
    uint16_t entries;
    if (!r.Text(name) || !r.U16(entries)) return std::nullopt;
    for (uint16_t e = 0; e < entries; ++e) {
      std::string key, value;
      if (!r.Text(key) || !r.Text(value)) return std::nullopt;
      // Tables are flattened into one list of full keys, such as
      // "StringFileInfo\04090000\FileVersion". LoadVersionInfo builds its prefix in the same form,
      // so the two must change together.
      block.Strings.emplace_back("StringFileInfo\\" + name + "\\" + key, std::move(value));
    }
  }
  return block;
}

double SsVersionTextToFloat(const std::string& Text, char Separator)
{
  double v = 0;
  if (TryTextToFloat(Text, v, Separator)) return v;
  std::string t = Text;
  size_t first = t.find('.');
  if (first != std::string::npos) {
    size_t second = t.find('.', first + 1);
    // "10.0.19041" has its second dot at index 4 and is cut to "10.0"; in "1234.5.6" it is at
    // index 6, so nothing is cut. The cut lies after first, so that index stays valid.
    if (second != std::string::npos && second < 6) t.resize(second);
    t[first] = Separator;
  }
  return TryTextToFloat(t, v, Separator) ? v : 0;
}

double SsVersionTextToFloat(const std::string& Text)
{
  return SsVersionTextToFloat(Text, LocaleDecimalPoint());
}

void TSsCustomVersionInfo::SetFileName(const std::string& Value)
{
  // Checked before anything is stored, so a refused name leaves the old name and its answers in
  // place.
  if (!Value.empty() && !FileExists(Value)) RaiseStError<ESsVersionInfoError>(ssscFileOpenError);
  if (Value != FFileName) FLoaded = false;
  FFileName = Value;
}

std::string TSsCustomVersionInfo::LoadVersionInfo(const std::string& Key)
{
  // On Linux /proc/self/exe is a link to the running program, and opening it follows the link.
  TSsFileSource file(FFileName.empty() ? "/proc/self/exe" : FFileName);
  if (!file.Opened()) RaiseStError<ESsVersionInfoError>(ssscVerInfoFail);
  std::vector<uint8_t> bytes;
  switch (SsReadElfSection(file, kSsVersionSection, kSsMaxVersionBlock, bytes)) {
  case erFound:
    break;
  case erNoSection:
    RaiseStError<ESsVersionInfoError>(ssscNoVerInfo);
  case erDamaged:
    RaiseStError<ESsVersionInfoError>(ssscVerInfoFail);
  }
  std::optional<TSsVersionBlock> block = SsParseVersionBlock(bytes.data(), bytes.size());
  // Rejecting an empty list here is what makes front() below valid.
  if (!block || block->Translations.empty()) RaiseStError<ESsVersionInfoError>(ssscVerInfoFail);
  auto [lang, codePage] = block->Translations.front();
  std::string prefix = "StringFileInfo\\" + SsFormat("%.4x%.4x", {lang, codePage}) + "\\";
  // A keyed lookup reads the file again on each call, needs no fixed numbers and leaves the stored
  // answers and FLoaded alone.
  if (!Key.empty()) {
    const std::string* value = block->Find(prefix + Key);
    if (!value) RaiseStError<ESsVersionInfoError>(ssscVerInfoKeyNotFound);
    return *value;
  }
  if (!block->Fixed) RaiseStError<ESsVersionInfoError>(ssscVerInfoFail);
  // Everything is read before anything changes, so a failure leaves the last answers.
  const TSsFixedFileInfo& f = *block->Fixed;
  FFileMajorVersion = f.FileVersionMS;
  FFileMinorVersion = f.FileVersionLS;
  FProductMajorVersion = f.ProductVersionMS;
  FProductMinorVersion = f.ProductVersionLS;
  FFileOS = f.FileOS;
  // A missing version text is no error here, unlike a missing key above: it gives "" and 0.
  const std::string* fileVersion = block->Find(prefix + "FileVersion");
  const std::string* productVersion = block->Find(prefix + "ProductVersion");
  FFileVersion = fileVersion ? *fileVersion : std::string();
  FProductVersion = productVersion ? *productVersion : std::string();
  FFileVersionFloat = fileVersion ? SsVersionTextToFloat(FFileVersion) : 0;
  FProductVersionFloat = productVersion ? SsVersionTextToFloat(FProductVersion) : 0;
  FLoaded = true;
  return {};
}

void TSsCustomVersionInfo::EnsureLoaded()
{
  // A failed load raises with FLoaded still false, so the next getter tries again. After a success
  // the file is not read again until another name is set or LoadVersionInfo is called directly.
  if (!FLoaded) LoadVersionInfo();
}

std::string TSsCustomVersionInfo::GetFileVersion()
{
  EnsureLoaded();
  return FFileVersion;
}

std::string TSsCustomVersionInfo::GetProductVersion()
{
  EnsureLoaded();
  return FProductVersion;
}

// 0 can mean a missing text as well as one that does not read as a number; GetFileVersion tells
// them apart.
double TSsCustomVersionInfo::GetFileVersionFloat()
{
  EnsureLoaded();
  return FFileVersionFloat;
}

double TSsCustomVersionInfo::GetProductVersionFloat()
{
  EnsureLoaded();
  return FProductVersionFloat;
}

uint32_t TSsCustomVersionInfo::GetFileOS()
{
  EnsureLoaded();
  return FFileOS;
}

// Gives the whole 32-bit FileVersionMS, not split into 16-bit halves; the three getters below
// treat their values the same way.
uint32_t TSsCustomVersionInfo::GetFileMajorVersion()
{
  EnsureLoaded();
  return FFileMajorVersion;
}

uint32_t TSsCustomVersionInfo::GetFileMinorVersion()
{
  EnsureLoaded();
  return FFileMinorVersion;
}

uint32_t TSsCustomVersionInfo::GetProductMajorVersion()
{
  EnsureLoaded();
  return FProductMajorVersion;
}

uint32_t TSsCustomVersionInfo::GetProductMinorVersion()
{
  EnsureLoaded();
  return FProductMinorVersion;
}

// The version block: the file version information an ELF file carries in its section
// ".tivorra_version", since ELF has no version resource. The clock's build writes it from
// clockversion.h; any tool can write it (objcopy --add-section .tivorra_version=block.bin).
//
// Layout, every integer little-endian whatever the ELF file's own byte order:
//   offset  size  field
//   0       4     magic "SsVI"
//   4       4     block length in bytes, this header included (the section may be longer)
//   8       4     fixed information length F: 0 (none) or 52
//   12      F     fixed information, 13 x u32: signature 0xFEEF04BD, structure version
//                 0x00010000, file version most and least significant double words, product
//                 version most and least significant, flags mask, flags, file OS, file type,
//                 file subtype, file date most and least significant
//   ...     2     translation count T, then T x (language u16, code page u16)
//   ...     2     string table count S, then S tables, each:
//                   u16 name length, name (language and code page as 8 lowercase hex digits,
//                   e.g. "0409fde9"), u16 entry count E, then E x (u16 key length, key,
//                   u16 value length, value); texts are UTF-8 without a terminator
// A version number's double words hold major << 16 | minor and release << 16 | build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kSsVersionSection[] = ".tivorra_version";
// No real block comes near this; a larger section is taken as damaged.
inline constexpr size_t kSsMaxVersionBlock = 64 * 1024;

inline constexpr uint32_t kSsFixedSignature = 0xFEEF04BD;
inline constexpr uint32_t kSsFixedStrucVersion = 0x00010000;
inline constexpr size_t kSsFixedInfoSize = 52;
// The file OS field's value for a Linux program (the high word names the system).
inline constexpr uint32_t ssvosLinux = 0x00080000;
// The file type field's value for a program.
inline constexpr uint32_t ssvftApp = 1;
// Language and code page of a UTF-8 string table in US English.
inline constexpr uint16_t kSsLangEnglishUS = 0x0409;
inline constexpr uint16_t kSsCodePageUtf8 = 65001;

struct TSsFixedFileInfo
{
  uint32_t Signature = kSsFixedSignature;
  uint32_t StrucVersion = kSsFixedStrucVersion;
  uint32_t FileVersionMS = 0, FileVersionLS = 0;
  uint32_t ProductVersionMS = 0, ProductVersionLS = 0;
  uint32_t FileFlagsMask = 0, FileFlags = 0;
  uint32_t FileOS = 0, FileType = 0, FileSubtype = 0;
  uint32_t FileDateMS = 0, FileDateLS = 0;
};

struct TSsVersionString
{
  std::string_view Key;
  std::string_view Value;
};

// What a block says: the fixed information (if any), the translations, and the string values
// by their full name "StringFileInfo\<table>\<key>".
struct TSsVersionBlock
{
  std::optional<TSsFixedFileInfo> Fixed;
  std::vector<std::pair<uint16_t, uint16_t>> Translations;
  std::vector<std::pair<std::string, std::string>> Strings;
  // The value of a name (letters compared without case), or nullptr.
  const std::string* Find(std::string_view Name) const;
};

// Reads a block; nullopt when it is not one or any length or count runs past its end.
std::optional<TSsVersionBlock> SsParseVersionBlock(const uint8_t* Data, size_t Size);

// Writing a block with one translation and one string table, at compile time or at run time:
// SsVersionBlockSize gives the length, SsWriteVersionBlock fills exactly that many bytes.
struct TSsVersionBlockContents
{
  TSsFixedFileInfo Fixed;
  uint16_t Language = kSsLangEnglishUS;
  uint16_t CodePage = kSsCodePageUtf8;
  const TSsVersionString* Strings = nullptr;
  size_t StringCount = 0;
};

constexpr size_t SsVersionBlockSize(const TSsVersionBlockContents& Contents)
{
  size_t n = 12 + kSsFixedInfoSize + 2 + 4 + 2 + 2 + 8 + 2;
  for (size_t i = 0; i < Contents.StringCount; ++i)
    n += 4 + Contents.Strings[i].Key.size() + Contents.Strings[i].Value.size();
  return n;
}

constexpr void SsWriteVersionBlock(const TSsVersionBlockContents& Contents, uint8_t* Out)
{
  size_t at = 0;
  auto u16 = [&](uint32_t v) {
    Out[at++] = static_cast<uint8_t>(v);
    Out[at++] = static_cast<uint8_t>(v >> 8);
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto text = [&](std::string_view s) {
    if (s.size() > 0xFFFF) throw std::length_error("version block: a text longer than 65535 bytes");
    u16(static_cast<uint32_t>(s.size()));
    for (char c : s)
      Out[at++] = static_cast<uint8_t>(c);
  };
  const TSsFixedFileInfo& f = Contents.Fixed;
  for (char c : std::string_view("SsVI"))
    Out[at++] = static_cast<uint8_t>(c);
  u32(static_cast<uint32_t>(SsVersionBlockSize(Contents)));
  u32(kSsFixedInfoSize);
  for (uint32_t v :
       {f.Signature, f.StrucVersion, f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS, f.ProductVersionLS,
        f.FileFlagsMask, f.FileFlags, f.FileOS, f.FileType, f.FileSubtype, f.FileDateMS, f.FileDateLS})
    u32(v);
  u16(1);
  u16(Contents.Language);
  u16(Contents.CodePage);
  u16(1);
  constexpr char hex[] = "0123456789abcdef";
  u16(8);
  for (int shift = 28; shift >= 0; shift -= 4)
    Out[at++] =
        static_cast<uint8_t>(hex[((uint32_t(Contents.Language) << 16 | Contents.CodePage) >> shift) & 15]);
  u16(static_cast<uint32_t>(Contents.StringCount));
  for (size_t i = 0; i < Contents.StringCount; ++i) {
    text(Contents.Strings[i].Key);
    text(Contents.Strings[i].Value);
  }
}

inline std::vector<uint8_t> SsMakeVersionBlock(const TSsVersionBlockContents& Contents)
{
  std::vector<uint8_t> out(SsVersionBlockSize(Contents));
  SsWriteVersionBlock(Contents, out.data());
  return out;
}

// Finding one named section in an ELF file (32 or 64 bits, either byte order) by its section
// header table, for the version block. Every offset, size and count read from the file is
// checked against the file's length before use, so a damaged or hostile file gives a clear
// answer, never a read outside it or an allocation beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where the bytes come from: a file, or memory for the fuzzer.
class TSsByteSource
{
public:
  virtual ~TSsByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly Count bytes at Offset; false when they are not all there.
  virtual bool ReadAt(uint64_t Offset, void* Buffer, size_t Count) const = 0;
};

class TSsMemorySource : public TSsByteSource
{
public:
  TSsMemorySource(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  uint64_t Size() const override { return FSize; }
  bool ReadAt(uint64_t Offset, void* Buffer, size_t Count) const override;

private:
  const uint8_t* FData;
  size_t FSize;
};

// A regular file opened for reading; anything else (a folder, a pipe, a device) is refused
// without blocking, so Opened() is false.
class TSsFileSource : public TSsByteSource
{
public:
  explicit TSsFileSource(const std::string& FileName);
  ~TSsFileSource() override;
  TSsFileSource(const TSsFileSource&) = delete;
  TSsFileSource& operator=(const TSsFileSource&) = delete;
  bool Opened() const { return FHandle >= 0; }
  uint64_t Size() const override { return FSize; }
  bool ReadAt(uint64_t Offset, void* Buffer, size_t Count) const override;

private:
  int FHandle = -1;
  uint64_t FSize = 0;
};

enum TSsElfResult : uint8_t
{
  erFound,     // Bytes holds the section's contents
  erNoSection, // a sound ELF file without that section (or without any section table)
  erDamaged    // not an ELF file, or its headers point outside it or make no sense
};

// The contents of the first section called Name; a section longer than MaxSize is damaged.
TSsElfResult SsReadElfSection(const TSsByteSource& Source, std::string_view Name, size_t MaxSize,
                              std::vector<uint8_t>& Bytes);

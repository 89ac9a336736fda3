// Fuzzes the version reader: the ELF section finder and the version block parser on any bytes
// in memory, then the whole road through a file. A result must stay inside the input and a
// failure must be ESsVersionInfoError. The seeds are objcopy's ELF files around the clock's
// own block (objcopy -O binary --only-section=.tivorra_version tivorra block.bin, then
// objcopy -I binary -O <elf32|elf64>-<little|big> --rename-section .data=.tivorra_version),
// and the bare block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/ssbase.h"
#include "app/sself.h"
#include "app/ssversion.h"
#include "app/ssversionblock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  TSsMemorySource src(Data, Size);
  std::vector<uint8_t> section;
  bool found = SsReadElfSection(src, kSsVersionSection, kSsMaxVersionBlock, section) == erFound;
  if (section.size() > Size || section.size() > kSsMaxVersionBlock) __builtin_trap();
  const std::vector<uint8_t> bytes = found ? section : std::vector<uint8_t>(Data, Data + Size);
  if (auto block = SsParseVersionBlock(bytes.data(), bytes.size())) {
    size_t total = 0;
    for (const auto& [key, value] : block->Strings) {
      total += value.size();
      SsVersionTextToFloat(value, '.');
      SsVersionTextToFloat(value, ',');
    }
    if (total > bytes.size()) __builtin_trap();
  }

  static const std::string path = "/tmp/fuzz-ssversion-" + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(Data, 1, Size, f);
  std::fclose(f);
  try {
    TSsVersionInfo v;
    v.SetFileName(path);
    (void)(v.GetFileVersion() + v.GetProductVersion());
    (void)v.LoadVersionInfo("CompanyName");
  } catch (const ESsVersionInfoError&) {
  }
  std::remove(path.c_str());
  return 0;
}

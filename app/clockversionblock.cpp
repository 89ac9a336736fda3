// The clock program's version block, built at compile time from clockversion.h into the ELF
// section the version reader looks for. Linked into the program itself only.
#include <array>
#include <cstdint>
#include <string_view>

#include "app/clockversion.h"
#include "app/ssversionblock.h"

namespace {
constexpr uint32_t kVersionMS = uint32_t(kClockVersionMajor) << 16 | kClockVersionMinor;

constexpr TSsVersionString kStrings[] = {
    {"CompanyName", "The Tivorra developers"}, {"FileDescription", "Desktop clock with alarm"},
    {"FileVersion", kClockVersionText},        {"InternalName", "tivorra"},
    {"OriginalFilename", "tivorra"},           {"ProductName", "Tivorra"},
    {"ProductVersion", kClockVersionText},
};

constexpr TSsVersionBlockContents kSpec{
    .Fixed = {.FileVersionMS = kVersionMS,
              .ProductVersionMS = kVersionMS,
              .FileOS = ssvosLinux,
              .FileType = ssvftApp},
    .Strings = kStrings,
    .StringCount = std::size(kStrings),
};

constexpr auto MakeBlock()
{
  std::array<uint8_t, SsVersionBlockSize(kSpec)> block{};
  SsWriteVersionBlock(kSpec, block.data());
  return block;
}

static_assert(std::string_view(kSsVersionSection) == ".tivorra_version");
[[gnu::section(".tivorra_version"), gnu::used]] constexpr auto kVersionBlock = MakeBlock();
} // namespace

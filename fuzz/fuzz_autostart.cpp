// Feeds arbitrary bytes to the autostart entry reader as the entry file, and as a program path
// through the writer and back. HOME and XDG_CONFIG_HOME point at a scratch folder of the
// harness's own under /tmp, so the real autostart folder is never touched.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/rtl/exceptions.h"
#include "platform/system/autostart.h"

namespace {
constexpr const char* kName = "fuzzentry";

void UseScratchHome()
{
  static const std::filesystem::path home = [] {
    const std::filesystem::path d = "/tmp/fuzz_autostart_" + std::to_string(getpid());
    std::filesystem::create_directories(d / "config" / "autostart");
    setenv("HOME", d.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all("/tmp/fuzz_autostart_" + std::to_string(getpid()), ec);
    });
    return d;
  }();
  (void)home;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  UseScratchHome();
  const std::string entry(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream f(AutostartEntryPath(kName), std::ios::binary | std::ios::trunc);
    f.write(entry.data(), static_cast<std::streamsize>(entry.size()));
  }
  (void)QueryAutostartEntry(kName);
  // Any program path without a line break reads back as it was written.
  if (entry.find_first_of("\r\n") == std::string::npos) {
    WriteAutostartEntry(kName, entry);
    if (QueryAutostartEntry(kName) != entry) std::abort();
  }
  return 0;
}

// Feeds arbitrary bytes to the I/O component's metafile import as a file, at the picture's own
// size with transparency (as a load of a .wmf or .emf file does) and at a small given size. The
// file lives in memory (memfd) and is named through /proc/self/fd, so no run leaves a file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzfile.h"
#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"

// fontconfig keeps its configuration cache for the life of the process once text is drawn;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  const TFuzzFile file("fuzz_metaimport", data, size);
  if (!file.Path().empty()) {
    const std::string& path = file.Path();
    TIEBitmap image;
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&image);
    try {
      io.ImportMetafile(path, -1, -1, true);
      io.ImportMetafile(path, 40, -1, false);
    } catch (const Exception&) {
    }
  }
  return 0;
}

// Feeds arbitrary bytes to the I/O component's metafile import as a file, at the picture's own
// size with transparency (as a load of a .wmf or .emf file does) and at a small given size. The
// file lives in memory (memfd) and is named through /proc/self/fd, so no run leaves a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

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
  const int fd = memfd_create("fuzz_metaimport", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  if (done == size) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    TIEBitmap image;
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&image);
    try {
      io.ImportMetafile(path, -1, -1, true);
      io.ImportMetafile(path, 40, -1, false);
    } catch (const Exception&) {
    }
  }
  close(fd);
  return 0;
}

// Feeds arbitrary bytes to the DXF import as a file. The file lives in memory (memfd) and is
// named through /proc/self/fd, so no run leaves a file behind, even one that crashes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  const int fd = memfd_create("fuzz_dxf", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  if (done == size) {
    TVavevOdVect v(nullptr);
    v.GetIEBitmap()->Allocate(320, 200, ie24RGB);
    v.ImportDXF("/proc/self/fd/" + std::to_string(fd));
  }
  close(fd);
  return 0;
}

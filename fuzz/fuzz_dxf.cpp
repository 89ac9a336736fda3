// Feeds arbitrary bytes to the DXF import as a file, twice: the second import must give what the
// first gave, on top of it. The file lives in memory (memfd) and is named through /proc/self/fd,
// so no run leaves a file behind, even one that crashes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    // The view's image by the input's length (no byte of the drawing is taken for it): a usual
    // one, none at all, a single pixel, and one of the widest rows.
    static const int kSides[4][2] = {{320, 200}, {0, 0}, {1, 1}, {65535, 1}};
    TVavevOdVect v(nullptr);
    v.GetIEBitmap()->Allocate(kSides[size % 4][0], kSides[size % 4][1], ie24RGB);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // A second import adds the same objects again on top of the first ones.
    const bool first = v.ImportDXF(path);
    const int32_t n = v.ObjectsCount();
    if (v.ImportDXF(path) != first || v.ObjectsCount() != 2 * n) std::abort();
  }
  close(fd);
  return 0;
}

// Feeds arbitrary bytes to the I/O component's metafile import as a file, at the picture's own
// size with transparency (as a load of a .wmf or .emf file does) and at a small given size. The
// file lives in memory (memfd) and is named through /proc/self/fd, so no run leaves a file.
//
// The own size is drawn only when it is within kOwnPixels: past it the reader scales the
// picture to what the file's bytes justify, at least 2^21 pixels (drawn twice, once for the
// transparency), which made a run of a hundred bytes take a quarter of a second. Such a picture
// is imported instead with its longer side given as kGivenSide, the other following the aspect
// (the reader's path for a size given on one side). The scaling of an own size is covered by the
// import's tests. The bound is small because a record may cover the whole picture whatever its
// bytes and the players' work budget allows at least 2^25 pixels a play: a few KB of rectangles
// drawn twice at 512 x 512 took half a second a run. Import and playback run the same code at any
// size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzfile.h"
#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/metafile.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

// fontconfig keeps its configuration cache for the life of the process once text is drawn;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

constexpr int64_t kOwnPixels = 96 * 96;
constexpr int32_t kGivenSide = 96;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  // The picture's own size, as the import will find it (a file it refuses is imported as is).
  int32_t width = -1, height = -1;
  {
    TReadOnlyMemoryStream s(data, int64_t(size));
    TIEMetafile m;
    std::string error;
    if (IELoadMetafile(&s, m, error) &&
        (m.Width < 0 || m.Height < 0 || int64_t(m.Width) * m.Height > kOwnPixels)) {
      if (m.Width >= m.Height)
        width = kGivenSide;
      else
        height = kGivenSide;
    }
  }
  const TFuzzFile file("fuzz_metaimport", data, size);
  if (!file.Path().empty()) {
    const std::string& path = file.Path();
    TIEBitmap image;
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&image);
    try {
      io.ImportMetafile(path, width, height, true);
      io.ImportMetafile(path, 40, -1, false);
    } catch (const Exception&) {
    }
  }
  return 0;
}

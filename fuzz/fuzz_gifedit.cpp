// Feeds arbitrary bytes to the GIF frame editing: a frame inserted through a stream (at an index
// taken from the input), then on a file the frame count, a deletion, the looping test, its count
// and the looping extension added. An insertion that succeeds must give a file whose frames the
// deletion walk counts as the insertion said; one that fails must leave the stream as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/gif.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace {

void WriteFile(const std::string& Path, const void* Data, size_t Size)
{
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (f == nullptr) {
    std::abort();
  }
  if (Size > 0 && std::fwrite(Data, 1, Size, f) != Size) {
    std::abort();
  }
  std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  const int32_t index = size > 0 ? data[0] % 6 - 1 : 0; // -1 (refused) to 4

  // Insertion through a stream.
  TIEBitmap frame(5, 3, ie24RGB);
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 5; x++) {
      frame.SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 50), uint8_t(y * 80), 7));
    }
  }
  TMemoryStream s;
  s.WriteBuffer(data, static_cast<int64_t>(size));
  s.SetPosition(0);
  TIOParamsVals params(nullptr);
  params.GIF_IMAGEINDEX = index;
  params.BITSPERSAMPLE = size > 1 ? data[1] % 9 : 8;
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  const int32_t count = _InsertGIFImStream(&s, &frame, params, progress);
  const std::string path = "/tmp/fuzz_gifedit_" + std::to_string(getpid()) + ".gif";
  if (aborted) {
    if (count != 0 || s.Size() != static_cast<int64_t>(size) ||
        (size > 0 && std::memcmp(s.Memory(), data, size) != 0)) {
      std::abort();
    }
  } else {
    WriteFile(path, s.Memory(), static_cast<size_t>(s.Size()));
    if (_DeleteGIFIm(path, -1, false) != count) {
      std::abort();
    }
  }

  // The file operations on the input itself.
  WriteFile(path, data, size);
  const int32_t frames = _DeleteGIFIm(path, -1, false);
  _CheckGIFAnimate(path);
  IEGIFLoopCount(path);
  if (frames > 0) {
    _DeleteGIFIm(path, index < 0 ? 0 : index % frames, true);
  }
  _GIFMakeAnimate(path, 3, 8, 8);
  IEGIFLoopCount(path);
  unlink(path.c_str());
  return 0;
}

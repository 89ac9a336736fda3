// Feeds arbitrary bytes to the raw image dump reader: as a block, as a stream of known size and
// as a stream that cannot tell its size (a pipe's shape). The three must agree: the same result,
// the same pixels, and a refused dump leaves the target image as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/support/pipestream.h"

namespace {
// 0: refused (false), 1: read, 2: raised.
int Load(TIEBitmap& B, const uint8_t* Data, size_t Size, int How)
{
  try {
    if (How == 0) return B.LoadRAWFromBufferOrStream(Data, static_cast<int64_t>(Size), nullptr) ? 1 : 0;
    if (How == 1) {
      TReadOnlyMemoryStream s(Data, static_cast<int64_t>(Size));
      return B.LoadRAWFromBufferOrStream(nullptr, 0, &s) ? 1 : 0;
    }
    TPipeStream s(Data, Size);
    return B.LoadRAWFromBufferOrStream(nullptr, 0, &s) ? 1 : 0;
  } catch (const Exception&) {
    return 2;
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  int first = -1;
  TIEBitmap firstImage;
  for (int how = 0; how < 3; how++) {
    TIEBitmap b(3, 2, ie8g);
    b.Fill(77);
    const int got = Load(b, data, size, how);
    if (got != 1 && (b.GetWidth() != 3 || b.GetHeight() != 2 || b.GetPixelFormat() != ie8g ||
                     static_cast<const uint8_t*>(b.GetScanLine(1))[2] != 77))
      std::abort(); // a refused dump changed the image
    if (first < 0) {
      first = got;
      if (got == 1) firstImage.Assign(&b);
      continue;
    }
    if (got != first) std::abort();
    if (got == 1) {
      if (b.GetWidth() != firstImage.GetWidth() || b.GetHeight() != firstImage.GetHeight() ||
          b.GetPixelFormat() != firstImage.GetPixelFormat() ||
          b.GetHasAlphaChannel() != firstImage.GetHasAlphaChannel())
        std::abort();
      const int len = std::min(b.GetRowLen(), firstImage.GetRowLen());
      for (int y = 0; y < b.GetHeight() && len > 0 && !b.IsEmpty(); y++)
        if (std::memcmp(b.GetScanLine(y), firstImage.GetScanLine(y), size_t(len)) != 0) std::abort();
    }
  }
  return 0;
}

// Feeds arbitrary bytes to the packed-DIB reader (as a clipboard DIB from another program): the
// block as one DIB, the block's header with the rest as separate pixels (the way YUV frames
// arrive), and each YUV frame copier on a small image with the rest as its frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/iedibconv.h"
#include "platform/rtl/exceptions.h"

namespace {
using TFrameCopy = void (*)(const void*, size_t, TIEBaseBitmap*, bool);
const TFrameCopy kFrames[] = {_CopyIYU1ToBitmap, _CopyIYU2ToBitmap, _CopyUYVYToBitmap, _CopyYUY2ToBitmap,
                              _CopyYVYUToBitmap, _CopyY41PToBitmap, _CopyY211ToBitmap, _CopyCLJRToBitmap,
                              _CopyYVU9ToBitmap, _CopyYV12ToBitmap, _CopyI420ToBitmap};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  // Run-length data may fill up to 2^24 pixels from a few bytes: sizes past the fuzzing budget
  // that the reader may still accept are left out (a core header's are 16-bit, an info
  // header's 32-bit at 4 and 8). Claims beyond what the reader accepts for this many bytes are
  // read: they must be refused before anything is allocated.
  bool tooLarge = false;
  if (size >= 12) {
    auto rd = [&](size_t at, int n) {
      int64_t v = 0;
      for (int i = n - 1; i >= 0; --i)
        v = v << 8 | data[at + i];
      return n == 4 ? int64_t(int32_t(v)) : v;
    };
    const bool core = rd(0, 4) == 12;
    const int64_t w = core ? rd(4, 2) : rd(4, 4), h = core ? rd(6, 2) : rd(8, 4);
    const int64_t aw = w < 0 ? -w : w, ah = h < 0 ? -h : h;
    tooLarge = FuzzTooLarge(aw, ah) && aw * ah <= std::max<int64_t>(int64_t(1) << 24, int64_t(size) * 4096);
  }
  if (!tooLarge) {
    try {
      TIEBitmap b;
      _CopyDIB2BitmapEx(data, size, &b);
    } catch (const Exception&) {
    }
  }
  if (size > 40 && !tooLarge) {
    try {
      TIEBitmap b;
      _CopyDIB2BitmapEx(data, 40, &b, data + 40, size - 40);
    } catch (const Exception&) {
    }
  }
  if (size > 3) {
    try {
      TIEBitmap b(1 + data[1] % 64, 1 + data[2] % 64, ie24RGB);
      kFrames[data[0] % 11](data + 3, size - 3, &b, data[0] & 0x80);
    } catch (const Exception&) {
    }
  }
  return 0;
}

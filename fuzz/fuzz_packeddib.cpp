// Feeds arbitrary bytes to the packed-DIB reader (as a clipboard DIB from another program): the
// block as one DIB, the block's header with the rest as separate pixels (the way YUV frames
// arrive), and each YUV frame copier on a small image with the rest as its frame.
#include <cstddef>
#include <cstdint>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/iedibconv.h"
#include "platform/rtl/exceptions.h"

namespace {
using TFrameCopy = void (*)(const void*, size_t, TIEBaseBitmap*, bool);
const TFrameCopy kFrames[] = {_CopyIYU1ToBitmap, _CopyIYU2ToBitmap, _CopyUYVYToBitmap, _CopyYUY2ToBitmap,
                              _CopyYVYUToBitmap, _CopyY41PToBitmap, _CopyY211ToBitmap, _CopyCLJRToBitmap,
                              _CopyYVU9ToBitmap, _CopyYV12ToBitmap, _CopyI420ToBitmap};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  IEDefMinFileSize = 1 << 24;
  try {
    TIEBitmap b;
    _CopyDIB2BitmapEx(data, size, &b);
  } catch (const Exception&) {
  }
  if (size > 40) {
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

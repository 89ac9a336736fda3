// Feeds arbitrary bytes to the BMP reader, as a file and as a bare DIB, native and converted;
// through a stream of unknown size a file must load as it does from memory, or fail as it does.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/bmp.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/support/pipestream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  // The file read whole from memory, converted: the outcome the stream of unknown size must give.
  TIEBitmap known;
  bool knownRead = false, knownFailed = false;
  for (int pass = 0; pass < 2; pass++) {
    for (bool preview : {true, false}) {
      TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
      TIEBitmap b;
      TIOParamsVals params(nullptr);
      params.ISNATIVEPIXELFORMAT = pass == 1;
      std::unique_ptr<TIEMask> alpha;
      std::atomic<bool> aborting{false};
      TProgressRec p;
      p.Aborting = &aborting;
      BMPReadStream(&s, &b, 0, params, p, preview, pass == 1, alpha, false);
      if (pass == 0 && !preview && !FuzzTooLarge(params.WIDTH, params.HEIGHT)) {
        knownRead = true, knownFailed = aborting;
        if (!aborting) known.Assign(&b);
      }
      if (aborting || FuzzTooLarge(params.WIDTH, params.HEIGHT)) break;
    }
  }
  // Through a stream of unknown size the reader bounds its buffers by the bytes that come, so the
  // pixels are read whatever the header claims.
  TPipeStream u(data, size, true);
  TIEBitmap b;
  TIOParamsVals params(nullptr);
  std::unique_ptr<TIEMask> alpha;
  std::atomic<bool> aborting{false};
  TProgressRec p;
  p.Aborting = &aborting;
  try {
    BMPReadStream(&u, &b, 0, params, p, false, false, alpha, false);
  } catch (const EReadError&) {
    return 0; // a skip backwards this stream cannot make
  }
  // The same bytes give the same result whatever the stream (that can go where they say).
  // A seek back (a pixel offset inside the headers) is one no pipe can make.
  if (knownRead && !u.SoughtBack) {
    if (aborting != knownFailed) __builtin_trap();
    if (!aborting) {
      if (b.GetWidth() != known.GetWidth() || b.GetHeight() != known.GetHeight() ||
          b.GetPixelFormat() != known.GetPixelFormat())
        __builtin_trap();
      // The pixels only: a row's padding is never written and may hold anything.
      const size_t used = (size_t(b.GetWidth()) * size_t(b.GetBitCount()) + 7) / 8;
      for (int y = 0; y < b.GetHeight(); y++)
        if (std::memcmp(b.GetScanLine(y), known.GetScanLine(y), used) != 0) __builtin_trap();
    }
  }
  return 0;
}

// Feeds arbitrary bytes to the libpng reader: parameters first, then the pixels, native and
// converted.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/png.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

// Each native setting gets its own params, shared by a preview pass and a full pass, so the size
// left by the first decides whether the second runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  for (bool native : {false, true}) {
    TIOParamsVals params(nullptr);
    params.ISNATIVEPIXELFORMAT = native;
    for (bool preview : {true, false}) {
      // Built anew for each pass, so the full read starts again at byte 0.
      TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
      TIEBitmap b;
      std::atomic<bool> aborting{false};
      TProgressRec p;
      p.Aborting = &aborting;
      ReadPNGStream(&s, &b, params, p, preview);
      // Leaves only the inner loop: an aborted or oversized preview skips the full decode, but the
      // other native setting still gets its turn.
      if (aborting || FuzzTooLarge(params.WIDTH, params.HEIGHT)) break;
    }
  }
  return 0;
}

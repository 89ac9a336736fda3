// Feeds arbitrary bytes to the BMP reader, as a file and as a bare DIB, native and converted.
#include <cstddef>
#include <cstdint>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "fuzz/fuzzlimits.h"
#include "imaging/formats/bmp.h"
#include "imaging/io/ieiotypes.h"
#include "imaging/io/ieparams.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  for (int pass = 0; pass < 2; pass++) {
    for (bool preview : {true, false}) {
      TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
      TIEBitmap b;
      TIOParamsVals params(nullptr);
      params.ISNATIVEPIXELFORMAT = pass == 1;
      std::unique_ptr<TIEMask> alpha;
      bool aborting = false;
      TProgressRec p;
      p.Aborting = &aborting;
      BMPReadStream(&s, &b, 0, params, p, preview, pass == 1, alpha, false);
      if (aborting || FuzzTooLarge(params.WIDTH, params.HEIGHT)) break;
    }
  }
  return 0;
}

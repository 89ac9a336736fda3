// Feeds arbitrary bytes to the TIFF reader: the parameters of the first pages, then their
// pixels (native and converted, with and without alpha) when the size stays within bounds.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/tiff.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TTIFFPages chain; // the pixel reads share one walk of the chain, as a reader of many pages does
  for (int page = 0; page < 3; page++) {
    for (int pass = 0; pass < 3; pass++) {
      TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
      TIEBitmap b;
      TIOParamsVals params(nullptr);
      params.TIFF_IMAGEINDEX = page;
      params.ISNATIVEPIXELFORMAT = pass == 1;
      params.TIFF_ENABLEADJUSTORIENTATION = pass == 2;
      std::unique_ptr<TIEMask> alpha;
      std::atomic<bool> aborting{false};
      TProgressRec p;
      p.Aborting = &aborting;
      int32_t pages = 0;
      TIFFReadStream(&b, &s, pages, &params, p, true, alpha, true, true, false);
      if (aborting || FuzzTooLarge(params.WIDTH, params.HEIGHT)) return 0;
      s.SetPosition(0);
      TIFFReadStream(&b, &s, pages, &params, p, false, alpha, true, pass == 2, pass == 1 && page == 1,
                     nullptr, &chain);
      if (pages <= page + 1) return 0;
    }
  }
  return 0;
}

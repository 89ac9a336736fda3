// Feeds arbitrary bytes to the JPEG probe, the reader (whole and parameters only) and the
// marker walkers (quality, length, ICC).
#include <cstddef>
#include <cstdint>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/ieiotypes.h"
#include "imaging/io/ieparams.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  IEDefMinFileSize = 1 << 24;
  for (bool preview : {true, false}) {
    TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    params.JPEG_SCALE = ioJPEG_EIGHTH;  // bounded work per input
    bool aborting = false;
    TProgressRec p;
    p.Aborting = &aborting;
    ReadJPegStream(&s, nullptr, &b, params, p, preview, false, true, false, true);
  }
  TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
  int32_t* q = nullptr;
  IEGetJpegQuality(&s, q);
  delete[] q;
  s.SetPosition(0);
  IEGetJpegLength(&s);
  TIOParamsVals params(nullptr);
  IEGetJpegICC(&s, params);
  return 0;
}

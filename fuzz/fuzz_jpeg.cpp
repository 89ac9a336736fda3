// Feeds arbitrary bytes to the JPEG probe, the reader (parameters only, and whole with colour
// management through an embedded profile) and the marker walkers (quality, length, ICC).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/ieformats.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  for (bool preview : {true, false}) {
    TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    params.JPEG_SCALE = ioJPEG_EIGHTH; // bounded work per input
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    iegEnableCMS = !preview;
    ReadJPegStream(&s, nullptr, &b, params, p, preview, false, true, false, true);
    if (aborting || FuzzTooLarge(params.WIDTH, params.HEIGHT)) break;
  }
  iegEnableCMS = false;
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

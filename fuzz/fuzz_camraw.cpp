// Feeds arbitrary bytes to the camera RAW reader as a whole: the probe, identification and the
// parameters, then development (full or half size, 8 or 16 bits) when the camera's size stays
// within bounds; and to the CIFF metadata and embedded-JPEG readers.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzthreads.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/camraw.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

// libFuzzer's entropic schedule weighs every feature of every run, a twentieth of the time here
// (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzSetBandThreads(size);
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TReadOnlyMemoryStream s(data, int64_t(size));
  IERAWTryStream(&s);
  // The parameters, then one development: half or full size, 8 or 16 bits, as the input's
  // length says (a run that developed every way spent most of its time making pixels).
  for (int pass = 0; pass < 2; pass++) {
    s.SetPosition(0);
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    params.RAW_HALFSIZE = pass == 1 && (size & 8);
    params.ISNATIVEPIXELFORMAT = pass == 1 && (size & 16);
    params.RAW_USEAUTOWB = size & 1;
    params.RAW_USECAMERAWB = size & 2;
    params.RAW_FOURCOLORRGB = size & 4;
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    IEReadCameraRAWStream(&s, &b, params, pass == 0, p);
    if (aborting || FuzzTooLarge(params.WIDTH + 2, params.HEIGHT + 2)) break;
  }
  s.SetPosition(0);
  TIOParamsVals params(nullptr);
  IECRWGetCIFFAsExif(&s, params);
  s.SetPosition(0);
  TIEBitmap b;
  IECRWGetJpeg(&b, &s);
  return 0;
}

// Feeds arbitrary bytes to the camera RAW reader as a whole: the probe, identification and the
// parameters, then development (full and half size, 8 and 16 bits) when the camera's size stays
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
  for (int pass = 0; pass < 3; pass++) {
    s.SetPosition(0);
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    params.RAW_HALFSIZE = pass == 1;
    params.ISNATIVEPIXELFORMAT = pass == 2;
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

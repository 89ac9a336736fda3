// Feeds arbitrary bytes to the JPEG 2000 reader: its probes, the parameters, then the pixels when
// the header's size stays within bounds.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TReadOnlyMemoryStream s(data, int64_t(size));
  J2KTryStreamJP2(&s), J2KTryStreamJ2K(&s);
  for (bool preview : {true, false}) {
    s.SetPosition(0);
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    J2KReadStream(&s, &b, params, p, preview);
    if (aborting || FuzzTooLarge(params.WIDTH, params.HEIGHT)) break;
  }
  return 0;
}

// Feeds arbitrary bytes to the EXIF readers: as an APP1 payload (with and without the "Exif"
// prefix it needs), as a TIFF stream of a camera file, and to the search for a TIFF header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/ieexif.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  {
    std::vector<uint8_t> payload(6 + size);
    std::memcpy(payload.data(), "Exif\0\0", 6);
    std::memcpy(payload.data() + 6, data, size);
    TIOParamsVals p(nullptr);
    LoadEXIFFromStandardBuffer(payload.data(), int32_t(payload.size()), &p);
    // What was read is written again.
    void* buf = nullptr;
    int32_t len = 0;
    SaveEXIFToStandardBuffer(&p, buf, len);
    std::free(buf);
  }
  {
    TIOParamsVals p(nullptr);
    LoadEXIFFromStandardBuffer(data, int32_t(size), &p);
  }
  TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
  IESearchEXIFInfo(&s);
  TIOParamsVals p(nullptr);
  IELoadEXIFFromTIFF(&s, &p);
  return 0;
}

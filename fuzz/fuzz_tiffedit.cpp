// Feeds arbitrary bytes to the TIFF page editors and the whole-file tag handler: delete,
// extract and insert on the bytes as a TIFF, and a read and write back of every page and tag.
#include <cstddef>
#include <cstdint>

#include "imaging/core/iestartup.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/formats/tiff.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  try {
    TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    TMemoryStream out;
    _ExtractTIFFImStream(&s, 0, &out);
    TReadOnlyMemoryStream s2(data, static_cast<int64_t>(size));
    TMemoryStream joined;
    _InsertTIFFImStream(&s, &s2, 1, &joined);
    TMemoryStream m;
    m.WriteBuffer(data, static_cast<int64_t>(size));
    _DeleteTIFFImStreamGroup(&m, {0, 2});
    TReadOnlyMemoryStream s3(data, static_cast<int64_t>(size));
    TIETIFFHandler h;
    if (h.ReadStream(&s3)) {
      for (int p = 0; p < h.GetPagesCount(); p++)
        for (int t = 0; t < h.GetTagsCount(p); t++) {
          h.GetValue(p, t, 0);
          h.GetString(p, t);
          h.GetTagDescription(p, t);
        }
      TMemoryStream w;
      h.WriteStream(&w);
    }
  } catch (const Exception&) {
    // Stream errors of a damaged file pass on as exceptions, as the routines say.
  }
  return 0;
}

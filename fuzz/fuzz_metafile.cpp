// Feeds arbitrary bytes to the metafile reader and plays what it accepts into a small bitmap,
// once at the picture's own size (when small) and once stretched to 61 x 37.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/core/iedib.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/metafile.h"
#include "platform/rtl/streams.h"

// fontconfig keeps its configuration cache for the life of the process once text is drawn;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  TReadOnlyMemoryStream s(data, int64_t(size));
  TIEMetafile m;
  std::string error;
  if (!IELoadMetafile(&s, m, error)) return 0;
  TIEDibbitmap dib;
  if (m.Width > 0 && m.Height > 0 && int64_t(m.Width) * m.Height <= 256 * 256) {
    dib.AllocateBits(m.Width, m.Height, 24);
    IEPlayMetafile(m, dib.Handle(), m.Width, m.Height);
  }
  dib.AllocateBits(61, 37, 24);
  IEPlayMetafile(m, dib.Handle(), 61, 37);
  return 0;
}

// Feeds arbitrary bytes to the metafile reader and plays what it accepts into a small bitmap,
// once at the picture's own size and once stretched to 61 x 37.
//
// The own size is played up to kOwnPixels, past it scaled down to them (the aspect kept), so wide
// pens and large texts still meet a scale near their own. A record may cover the whole output
// whatever its bytes (a width-1 outline rasterises its whole box) and the players' work budget
// lets each play cover at least 2^25 pixels: a thousand rectangles of 24 KB played at 250 x 250
// took a second a run.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzflags.h"
#include "imaging/core/iedib.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/metafile.h"
#include "platform/rtl/streams.h"

// fontconfig keeps its configuration cache for the life of the process once text is drawn;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

// -max_len=4096: the seeds keep the regression input of the work budget, 24 KB of rectangles,
// and libFuzzer's default length is the longest seed's. Each record costs its own drawing, so
// the inputs mutated from it ran a thousand records a play; 4 KB hold every kind of record (a
// small bitmap with them), and the budget's input is still replayed whole by CI.
IE_FUZZ_DEFAULT_FLAGS("-max_len=4096")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  TReadOnlyMemoryStream s(data, int64_t(size));
  TIEMetafile m;
  std::string error;
  if (!IELoadMetafile(&s, m, error)) return 0;
  constexpr int64_t kOwnPixels = 64 * 64;
  TIEDibbitmap dib;
  if (m.Width > 0 && m.Height > 0) {
    int w = m.Width, h = m.Height;
    if (int64_t(w) * h > kOwnPixels) {
      const double f = std::sqrt(double(kOwnPixels) / (double(w) * h));
      w = std::max(1, int(w * f));
      h = std::clamp(int(h * f), 1, int(kOwnPixels / w));
    }
    dib.AllocateBits(w, h, 24);
    IEPlayMetafile(m, dib.Handle(), w, h);
  }
  dib.AllocateBits(61, 37, 24);
  IEPlayMetafile(m, dib.Handle(), 61, 37);
  return 0;
}

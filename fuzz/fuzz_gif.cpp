// Feeds arbitrary bytes to the GIF reader: every frame (up to a few), as parameters only and
// decoded, native and converted; the same frames one after another from a file (the reader's
// window over a stream that is not in memory); then the component's composition of the last
// frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzzfile.h"
#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/gif.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  int32_t frames = 1;
  int64_t canvasW = 0, canvasH = 0;
  for (int32_t index = 0; index < frames && index < 4; index++) {
    for (bool preview : {true, false}) {
      TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
      TIEBitmap b;
      TIOParamsVals params(nullptr);
      params.GIF_IMAGEINDEX = index;
      params.ISNATIVEPIXELFORMAT = index % 2 == 1;
      std::unique_ptr<TIEMask> mask;
      std::atomic<bool> aborting{false};
      TProgressRec p;
      p.Aborting = &aborting;
      ReadGIFStream(&s, &b, frames, params, p, preview, mask, preview);
      if (aborting || FuzzTooLarge(params.WIDTH, params.HEIGHT) ||
          FuzzTooLarge(params.GIF_WINWIDTH, params.GIF_WINHEIGHT)) {
        return 0;
      }
      canvasW = std::max<int64_t>({canvasW, params.WIDTH, params.GIF_WINWIDTH});
      canvasH = std::max<int64_t>({canvasH, params.HEIGHT, params.GIF_WINHEIGHT});
    }
  }
  const TFuzzFile file("fuzz.gif", data, size);
  if (!file.Path().empty()) {
    TFileStream f(file.Path(), fmOpenRead);
    TIEGIFFrameReader reader(&f);
    TIOParamsVals params(nullptr);
    std::unique_ptr<TIEMask> mask;
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    TIEBitmap b;
    int32_t w = 0, h = 0;
    for (int k = 0; k < 4 && reader.PeekFrameSize(w, h) && !FuzzTooLarge(w, h); k++)
      if (!reader.Next(&b, params, p, mask)) break;
  }
  // The composition converts its canvas once more: kept to a size the fuzzer gets through fast.
  if (canvasW * canvasH > (int64_t(1) << 20)) {
    return 0;
  }
  TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
  TVavevOdIO io(nullptr);
  io.Params()->SetImageIndex(3);
  io.LoadFromStreamGIF(&s);
  return 0;
}

// Feeds arbitrary bytes to every raster reader of the PNM, WBMP, PCX/DCX, TGA, ICO/CUR and raw
// buffer codecs, parameters first and, when the header's size stays small, the pixels too; and to
// the content probes of those formats.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/bmpraw.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pnm.h"
#include "imaging/formats/tga.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace {

using TRead = std::function<void(TStream*, TIEBitmap*, TIOParamsVals&, TProgressRec&, bool)>;

// Calls Read twice on the same bytes, first with preview true and then false, with a new stream,
// bitmap and parameter set each time so nothing carries over from the first pass.
void Run(const uint8_t* data, size_t size, const TRead& Read)
{
  for (bool preview : {true, false}) {
    TReadOnlyMemoryStream s(data, int64_t(size));
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    // The input's length picks the mode: an odd size sets the flag, an even one clears it, the
    // same for both passes.
    params.ISNATIVEPIXELFORMAT = size & 1;
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    Read(&s, &b, params, p, preview);
    // The size the preview pass left in params decides whether the pixel pass runs at all; an
    // aborted preview also ends the loop.
    if (aborting || FuzzTooLarge(params.WIDTH, params.HEIGHT)) break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  {
    TReadOnlyMemoryStream s(data, int64_t(size));
    TryPXM(&s), TryTGA(&s), ICOTryStream(&s), CURTryStream(&s), IEDCXTryStream(&s), IEDCXCountStream(&s);
  }
  Run(data, size, PXMReadStream);
  Run(data, size, WBMPReadStream);
  Run(data, size, [](TStream* s, TIEBitmap* b, TIOParamsVals& pa, TProgressRec& p, bool pv) {
    ReadPcxStream(s, b, pa, s->Size(), p, pv);
  });
  Run(data, size, IEDCXReadStream);
  Run(data, size, [](TStream* s, TIEBitmap* b, TIOParamsVals& pa, TProgressRec& p, bool pv) {
    std::unique_ptr<TIEMask> a;
    ReadTGAStream(s, b, pa, p, pv, a, false);
  });
  // Each index gets its own Run, and the index is set inside the lambda because Run builds its
  // parameters itself.
  for (int index = 0; index < 2; index++) {
    Run(data, size, [index](TStream* s, TIEBitmap* b, TIOParamsVals& pa, TProgressRec& p, bool pv) {
      std::unique_ptr<TIEMask> a;
      pa.ICO_IMAGEINDEX = pa.CUR_IMAGEINDEX = index;
      ICOReadStream(s, b, pa, pv, p, a, false);
      // Carries on with the stream, bitmap, parameters and mask as the ICO reader left them,
      // unless that reader aborted.
      if (!p.Aborted()) CURReadStream(s, b, pa, pv, p, a, true);
    });
  }
  if (size >= 4) {
    // The raw layout from the first bytes, the buffer from the rest.
    TReadOnlyMemoryStream s(data + 4, int64_t(size - 4));
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    // The remainder plus one keeps each side within 1 to 64, so a byte of 64 gives 1.
    params.WIDTH = 1 + data[0] % 64;
    params.HEIGHT = 1 + data[1] % 64;
    const int kinds[][2] = {{1, 1}, {8, 1}, {16, 1}, {32, 1}, {8, 3}, {16, 3}, {8, 4}};
    params.BITSPERSAMPLE = kinds[data[2] % 7][0];
    params.SAMPLESPERPIXEL = kinds[data[2] % 7][1];
    params.BMPRAW_Planes = data[3] & 1 ? plPlanar : plInterleaved;
    params.BMPRAW_ChannelOrder = data[3] & 2 ? coBGR : coRGB;
    // Bits 2 and 3 give 8, 16, 32 or 64. With data[3] = 0x2E the layout is interleaved, BGR,
    // aligned to 64, with data position 2.
    params.BMPRAW_RowAlign = 8 << (data[3] >> 2 & 3);
    params.BMPRAW_DataPosition = data[3] >> 4;
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    IERealRAWLoadStream(&s, &b, params, p);
  }
  return 0;
}

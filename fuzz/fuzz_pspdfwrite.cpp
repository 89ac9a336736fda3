// The PostScript and PDF writers over any small image: the first bytes choose the size, the
// pixel format, the compressions, the JPEG colour space and the paper; the rest are the pixels.
// Every encoder's buffer must hold what the pixels make of it (run length, ASCII85, CCITT, LZW).
#include <cstdint>
#include <cstring>

#include "fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 8 || size > (1u << 16)) return 0;
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  const int w = 1 + data[0] % 97, h = 1 + data[1] % 61;
  static const TIEPixelFormat formats[] = {ie1g, ie24RGB, ie8g, ie8p};
  TIEBitmap b;
  b.Allocate(w, h, formats[data[2] % 4]);
  TIOParamsVals p(nullptr);
  p.PDF_COMPRESSION = TIOPDFCompression(data[3] % 6);
  p.PS_COMPRESSION = TIOPSCompression(data[4] % 4);
  p.JPEG_COLORSPACE = TIOJPEGColorspace(data[5] % 5);
  p.PDF_PAPERWIDTH = p.PS_PAPERWIDTH = data[6] % 8 == 0 ? 0 : 1 + data[6] * 7;
  p.PDF_PAPERHEIGHT = p.PS_PAPERHEIGHT = 1 + data[7] * 11;
  p.PS_TITLE.assign(reinterpret_cast<const char*>(data), std::min<size_t>(size, 12));
  p.PDF_TITLE = p.PS_TITLE;
  size_t at = 8;
  for (int y = 0; y < h; y++) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int i = 0; i < b.GetRowLen(); i++) {
      row[i] = at < size ? data[at++] : uint8_t(y * 31 + i);
    }
  }
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  try {
    TMemoryStream pdf, ps;
    IEPDFSaveOneStep(&pdf, &b, p, progress);
    aborted = false;
    IEPostScriptSaveOneStep(&ps, &b, p, progress);
  } catch (const Exception&) {
  }
  return 0;
}

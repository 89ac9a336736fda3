// The component's load of the JPEG a Canon CRW file embeds. The JPEG 2000 and camera RAW loads
// and saves are rows of vavevodio_formats.cpp.
#include "imaging/core/iebitmap.h"
#include "imaging/formats/camraw.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"

// ---- Camera RAW ----

void TVavevOdIO::LoadJpegFromFileCRW(const std::string& FileName)
{
  const TKeep op(this);
  if (FileName.empty()) return;
  TFileStream f(FileName, fmOpenRead);
  Finished(
      [&] {
        Aborting = false;
        if (!MakeConsistentBitmap({})) return;
        FParams->ResetInfo();
        FIEBitmap->RemoveAlphaChannel();
        if (!IECRWGetJpeg(FIEBitmap, &f)) Aborting = true;
        FParams->FILENAME = FileName;
        FParams->FILETYPE = ioRAW;
        Update();
      },
      FailureText(ioRAW, false));
}

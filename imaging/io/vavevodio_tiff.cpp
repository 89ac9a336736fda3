// The component's TIFF operations: loads and saves of one page, the "TIFF" stream header, and
// the page operations on whole files (insert, replace, delete, count, extract). Every file the
// page operations change is written as a new file beside it and renamed over it on success.
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

int32_t TVavevOdIO::SyncLoadFromStreamTIFF(TStream* Stream, bool Headers)
{
  int32_t result = 0;
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
      return;
    }
    FParams->ResetInfo();
    int64_t dataStart = 0;
    int32_t length = 0;
    if (Headers) {
      const int64_t p = Stream->Position();
      if (!IEReadStreamHeader(Stream, "TIFF", length)) {
        Stream->SetPosition(p + IEStreamHeaderSize);
        Aborting = true;
        return;
      }
      dataStart = p + IEStreamHeaderSize;
    }
    TProgressRec progress = MakeProgress();
    FIEBitmap->RemoveAlphaChannel();
    std::unique_ptr<TIEMask> mask;
    int32_t pages = 0;
    std::string error;
    TIFFReadStream(FIEBitmap, Stream, pages, FParams.get(), progress, false, mask, !Headers, false, false, &error);
    if (Aborting && !error.empty()) {
      FLastError = -1;
      FLastErrorText = error;
    }
    if (mask && !Aborting && mask->Width() == FIEBitmap->GetWidth() && mask->Height() == FIEBitmap->GetHeight()) {
      FIEBitmap->GetAlphaChannel()->CopyFromTIEMask(mask.get());
      FIEBitmap->GetAlphaChannel()->SyncFull();
    }
    CheckDPI();
    if (Headers) {
      Stream->SetPosition(dataStart + length);
    }
    FParams->FILENAME.clear();
    FParams->FILETYPE = ioTIFF;
    result = pages;
    ReadDone(true);
  });
  return result;
}

int32_t TVavevOdIO::LoadFromStreamTIFF(TStream* Stream)
{
  if (RunAsync(ieLoadSaveStreamRetInt, [this, Stream]() { LoadFromStreamTIFF(Stream); })) {
    return -1;
  }
  return SyncLoadFromStreamTIFF(Stream, StreamHeaders);
}

int32_t TVavevOdIO::LoadFromFileTIFF(const std::string& FileName)
{
  if (RunAsync(ieLoadSaveFileRetInt, [this, FileName]() { LoadFromFileTIFF(FileName); })) {
    return -1;
  }
  TFileStream f(FileName, fmOpenRead);
  const int32_t pages = SyncLoadFromStreamTIFF(&f, false);
  FParams->FILENAME = FileName;
  return pages;
}

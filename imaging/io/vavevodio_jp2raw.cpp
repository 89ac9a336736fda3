// The component's operations of JPEG 2000 (files and code streams) and camera RAW files.
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/formats/camraw.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"

// ---- JPEG 2000 ----

namespace {

void J2KRead(TStream* s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& pr) { J2KReadStream(s, b, p, pr, false); }

}  // namespace

// The stream forms of both JPEG 2000 kinds: unlike the other raster stream loads they hand the
// resolution to an attached view, as their file forms do.
void TVavevOdIO::SyncLoadFromStreamJ2000(TStream* Stream, int32_t FileType)
{
  const TKeep op(this);
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    RasterLoad(Stream, FileType, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>&) { J2KRead(s, FIEBitmap, *FParams, pr); });
    CheckDPI();
    FParams->FILENAME.clear();
    ReadDone(true);
  }, FailureText(FileType, false));
}

void TVavevOdIO::LoadFromFileJP2(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileJP2(FileName); })) return;
  RasterFileLoad(FileName, ioJP2, true,
                 [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>&) { J2KRead(s, FIEBitmap, *FParams, pr); });
}

void TVavevOdIO::LoadFromStreamJP2(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamJP2(Stream); })) return;
  SyncLoadFromStreamJ2000(Stream, ioJP2);
}

void TVavevOdIO::LoadFromFileJ2K(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileJ2K(FileName); })) return;
  RasterFileLoad(FileName, ioJ2K, true,
                 [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>&) { J2KRead(s, FIEBitmap, *FParams, pr); });
}

void TVavevOdIO::LoadFromStreamJ2K(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamJ2K(Stream); })) return;
  SyncLoadFromStreamJ2000(Stream, ioJ2K);
}

void TVavevOdIO::SaveToFileJP2(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileJP2(FileName); })) return;
  RasterFileSave(FileName, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) {
    J2KWriteStream(s, b, *FParams, pr, IEJ2K_FORMAT_JP2);
  });
}

void TVavevOdIO::SaveToStreamJP2(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamJP2(Stream); })) return;
  RasterStreamSave(Stream, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) {
    J2KWriteStream(s, b, *FParams, pr, IEJ2K_FORMAT_JP2);
  });
}

void TVavevOdIO::SaveToFileJ2K(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileJ2K(FileName); })) return;
  RasterFileSave(FileName, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) {
    J2KWriteStream(s, b, *FParams, pr, IEJ2K_FORMAT_J2K);
  });
}

void TVavevOdIO::SaveToStreamJ2K(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamJ2K(Stream); })) return;
  RasterStreamSave(Stream, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) {
    J2KWriteStream(s, b, *FParams, pr, IEJ2K_FORMAT_J2K);
  });
}

// ---- Camera RAW ----

void TVavevOdIO::SyncLoadFromStreamRAW(TStream* Stream)
{
  const TKeep op(this);
  // A plug-in that has taken the extension reads in our place.
  const int32_t owner = IEExtToFileFormat("RAW");
  if (owner != ioRAW && owner != 0) {
    LoadFromStreamFormat(Stream, owner);
    return;
  }
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    TProgressRec progress = MakeProgress();
    FIEBitmap->RemoveAlphaChannel();
    IEReadCameraRAWStream(Stream, FIEBitmap, *FParams, false, progress);
    CheckDPI();
    FParams->FILENAME.clear();
    FParams->FILETYPE = ioRAW;
    ReadDone(true);
  }, FailureText(ioRAW, false));
}

void TVavevOdIO::LoadFromStreamRAW(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamRAW(Stream); })) return;
  SyncLoadFromStreamRAW(Stream);
}

void TVavevOdIO::LoadFromFileRAW(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileRAW(FileName); })) return;
  TFileStream f(FileName, fmOpenRead);
  SyncLoadFromStreamRAW(&f);
  FParams->FILENAME = FileName;
}

void TVavevOdIO::LoadJpegFromFileCRW(const std::string& FileName)
{
  const TKeep op(this);
  if (FileName.empty()) return;
  TFileStream f(FileName, fmOpenRead);
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    FIEBitmap->RemoveAlphaChannel();
    if (!IECRWGetJpeg(FIEBitmap, &f)) Aborting = true;
    FParams->FILENAME = FileName;
    FParams->FILETYPE = ioRAW;
    Update();
  }, FailureText(ioRAW, false));
}

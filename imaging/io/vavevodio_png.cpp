// The component's PNG operations (file and stream forms, loads and saves). The image's alpha
// channel goes to the writer as a mask; the reader sets it itself. PNG_BACKGROUND and the
// component's background follow each other: a file load starts from the background, and every
// load hands the record's value back to it.
#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/formats/png.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"

void TVavevOdIO::LoadFromFilePNG(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFilePNG(FileName); })) {
    return;
  }
  Finished([&] {
    Aborting = true;
    if (!MakeConsistentBitmap({})) {
      return;
    }
    FParams->ResetInfo();
    FParams->PNG_BACKGROUND = TColor2TRGB(GetReBackground());
    TFileStream f(FileName, fmOpenRead);
    Aborting = false;
    TProgressRec progress = MakeProgress();
    FIEBitmap->RemoveAlphaChannel();
    ReadPNGStream(&f, FIEBitmap, *FParams, progress, false);
    CheckDPI();
    FParams->FILENAME = FileName;
    FParams->FILETYPE = ioPNG;
    SetReBackground(TRGB2TColor(FParams->PNG_BACKGROUND));
    ReadDone(true);
  }, FailureText(ioPNG, false));
}

void TVavevOdIO::LoadFromStreamPNG(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamPNG(Stream); })) {
    return;
  }
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
      return;
    }
    FParams->ResetInfo();
    TProgressRec progress = MakeProgress();
    FIEBitmap->RemoveAlphaChannel();
    ReadPNGStream(Stream, FIEBitmap, *FParams, progress, false);
    CheckDPI();
    FParams->FILENAME.clear();
    FParams->FILETYPE = ioPNG;
    SetReBackground(TRGB2TColor(FParams->PNG_BACKGROUND));
    ReadDone(true);
  }, FailureText(ioPNG, false));
}

void TVavevOdIO::SaveToFilePNG(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFilePNG(FileName); })) {
    return;
  }
  ImageFileSave(FileName, prepUnchanged, [&](TStream* f, TIEBitmap* image, TProgressRec& progress) {
    IEWritePNGWithAlpha(f, image, *FParams, progress);
  });
}

void TVavevOdIO::SaveToStreamPNG(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamPNG(Stream); })) {
    return;
  }
  ImageStreamSave(Stream, prepUnchanged, [&](TStream* s, TIEBitmap* image, TProgressRec& progress) {
    IEWritePNGWithAlpha(s, image, *FParams, progress);
  });
}

// The component's TIFF operations: loads and saves of one page, the "TIFF" stream header, and
// the page operations on whole files (insert, replace, delete, count, extract). Every file the
// page operations change is written as a new file beside it and renamed over it on success.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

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
  const TKeep op(this);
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
  }, FailureText(ioTIFF, false));
  return result;
}

int32_t TVavevOdIO::LoadFromStreamTIFF(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStreamRetInt, [this, Stream]() { LoadFromStreamTIFF(Stream); })) {
    return -1;
  }
  return SyncLoadFromStreamTIFF(Stream, StreamHeaders);
}

int32_t TVavevOdIO::LoadFromFileTIFF(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFileRetInt, [this, FileName]() { LoadFromFileTIFF(FileName); })) {
    return -1;
  }
  TFileStream f(FileName, fmOpenRead);
  const int32_t pages = SyncLoadFromStreamTIFF(&f, false);
  FParams->FILENAME = FileName;
  return pages;
}

// ---- Saves ----

void TVavevOdIO::SaveToFileTIFF(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileTIFF(FileName); })) {
    return;
  }
  ImageFileSave(FileName, prepUnchanged, [&](TStream* f, TIEBitmap* image, TProgressRec& progress) {
    // The writer made an unreadable file of an image without pixels: nothing is written.
    if (image->IsEmpty()) {
      Aborting = true;
      return;
    }
    TIFFWriteStream(f, false, image, *FParams, progress);
  });
}

void TVavevOdIO::SaveToStreamTIFF(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamTIFF(Stream); })) {
    return;
  }
  ImageStreamSave(Stream, prepUnchanged, [&](TStream* s, TIEBitmap* image, TProgressRec& progress) {
    if (image->IsEmpty()) {
      Aborting = true;
      return;
    }
    if (StreamHeaders) {
      // After a header the offsets count from the stream's start, as the reader takes them.
      const int64_t p = IEBeginStreamHeader(s);
      TIFFWriteStream(s, false, image, *FParams, progress);
      IEEndStreamHeader(s, p, "TIFF");
    } else {
      IEWriteTIFF(s, image, *FParams, progress);
    }
  });
}

// ---- Pages of existing files ----

int32_t TVavevOdIO::InsertToStreamTIFF(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStreamRetInt, [this, Stream]() { InsertToStreamTIFF(Stream); })) {
    return -1;
  }
  int32_t result = 0;
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
      return;
    }
    TProgressRec progress = MakeProgress();
    Stream->SetPosition(0);
    result = TIFFWriteStream(Stream, true, FIEBitmap, *FParams, progress);
  }, FailureText(ioTIFF, true));
  return result;
}

int32_t TVavevOdIO::InsertToFileTIFF(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFileRetInt, [this, FileName]() { InsertToFileTIFF(FileName); })) {
    return -1;
  }
  int32_t result = 0;
  Finished([&] {
    Aborting = true;
    if (!MakeConsistentBitmap({})) {
      return;
    }
    TFileStream old(FileName, fmOpenRead);
    WriteFileSafely(FileName, [&](TStream* f) {
      f->CopyFrom(&old, 0);
      f->SetPosition(0);
      Aborting = false;
      TProgressRec progress = MakeProgress();
      result = TIFFWriteStream(f, true, FIEBitmap, *FParams, progress);
      if (result == 0) {
        Aborting = true;
      }
    });
    if (Aborting) {
      result = 0;
    }
  }, FailureText(ioTIFF, true));
  return result;
}

int32_t TVavevOdIO::ReplaceFileTIFF(const std::string& FileName)
{
  const TKeep op(this);
  DeleteTIFFIm(FileName, FParams->TIFF_IMAGEINDEX);
  return InsertToFileTIFF(FileName);
}

// Rewrites a file through Edit on a copy in memory; the file is replaced only when Edit wrote.
static int32_t EditFile(const std::string& FileName, const std::function<int32_t(TMemoryStream&)>& Edit)
{
  TMemoryStream m;
  m.LoadFromFile(FileName);
  m.SetPosition(0);
  const int64_t before = m.Size();
  const std::vector<uint8_t> original(static_cast<const uint8_t*>(m.Memory()),
                                      static_cast<const uint8_t*>(m.Memory()) + before);
  const int32_t result = Edit(m);
  if (m.Size() != before || std::memcmp(m.Memory(), original.data(), size_t(before)) != 0) {
    TReplacingFileStream f(FileName);
    f.WriteBuffer(m.Memory(), m.Size());
    f.Commit();
  }
  return result;
}

int32_t DeleteTIFFImGroup(const std::string& FileName, const std::vector<int32_t>& Indexes)
{
  return EditFile(FileName, [&](TMemoryStream& m) { return _DeleteTIFFImStreamGroup(&m, Indexes); });
}

int32_t DeleteTIFFIm(const std::string& FileName, int32_t Index) { return DeleteTIFFImGroup(FileName, {Index}); }

int32_t EnumTIFFStream(TStream* Stream) { return _EnumTIFFImStream(Stream); }

int32_t EnumTIFFIm(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  return _EnumTIFFImStream(&f);
}

int32_t ExtractTIFFImageStream(TStream* Source, TStream* Dest, int32_t Index)
{
  return _ExtractTIFFImStream(Source, Index, Dest);
}

void ExtractTIFFImageFile(const std::string& SourceName, const std::string& DestName, int32_t Index)
{
  TFileStream in(SourceName, fmOpenRead);
  TReplacingFileStream out(DestName);
  if (_ExtractTIFFImStream(&in, Index, &out) != 0) {
    out.Commit();
  }
}

int32_t InsertTIFFImageStream(TStream* Stream, TStream* ToInsert, TStream* Dest, int32_t Index)
{
  return _InsertTIFFImStream(Stream, ToInsert, Index, Dest);
}

void InsertTIFFImageFile(const std::string& FileName, const std::string& InsertName, const std::string& DestName,
                         int32_t Index)
{
  TFileStream target(FileName, fmOpenRead);
  TFileStream inserted(InsertName, fmOpenRead);
  TReplacingFileStream out(DestName);
  if (_InsertTIFFImStream(&target, &inserted, Index, &out) != 0) {
    out.Commit();
  }
}

// The component's TIFF page operations on whole files and streams (insert, replace, delete, count,
// extract); the loads and saves of one page are a row of vavevodio_formats.cpp. Every file the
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

// ---- Pages of existing files ----

int32_t TVavevOdIO::InsertToStreamTIFF(TStream* Stream)
{
  const TKeep op(this);
  // When the work is handed to a worker, the worker calls this same method and its result is
  // dropped, so the caller gets -1 at once.
  if (RunAsync(ieLoadSaveStreamRetInt, [this, Stream]() { InsertToStreamTIFF(Stream); })) {
    return -1;
  }
  int32_t result = 0;
  Finished(
      [&] {
        Aborting = false;
        if (!MakeConsistentBitmap({})) {
          return;
        }
        TProgressRec progress = MakeProgress();
        // The writer gets the stream from its start, wherever the caller left the position,
        // because the pages already there belong to the same file.
        Stream->SetPosition(0);
        result = TIFFWriteStream(Stream, true, FIEBitmap, *FParams, progress);
      },
      FailureText(ioTIFF, true));
  return result;
}

int32_t TVavevOdIO::InsertToFileTIFF(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFileRetInt, [this, FileName]() { InsertToFileTIFF(FileName); })) {
    return -1;
  }
  int32_t result = 0;
  Finished(
      [&] {
        // Counts as aborted until the write begins, so a bitmap that cannot be prepared or a file
        // that cannot be opened leaves the flag set.
        Aborting = true;
        if (!MakeConsistentBitmap({})) {
          return;
        }
        TFileStream old(FileName, fmOpenRead);
        WriteFileSafely(FileName, [&](TStream* f) {
          // The old pages go into the new file first, because the insertion works on what its
          // stream already holds; a count of 0 copies the whole source.
          f->CopyFrom(&old, 0);
          f->SetPosition(0);
          Aborting = false;
          TProgressRec progress = MakeProgress();
          result = TIFFWriteStream(f, true, FIEBitmap, *FParams, progress);
          if (result == 0) {
            Aborting = true;
          }
        });
        // An aborted write reports 0, even when the writer returned another number.
        if (Aborting) {
          result = 0;
        }
      },
      FailureText(ioTIFF, true));
  return result;
}

int32_t TVavevOdIO::ReplaceFileTIFF(const std::string& FileName)
{
  const TKeep op(this);
  // The page at TIFF_IMAGEINDEX is removed on the calling thread before the insertion, which may
  // run on a worker, opens the file. The result is that of the insertion alone, so -1 when a
  // worker took it.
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
  // The size is compared first, so memcmp never reads past the end of a copy that Edit shortened;
  // the byte comparison then catches an edit that keeps the size. An Edit that changes nothing
  // leaves the file untouched, whatever number it returns.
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

int32_t DeleteTIFFIm(const std::string& FileName, int32_t Index)
{
  return DeleteTIFFImGroup(FileName, {Index});
}

int32_t EnumTIFFStream(TStream* Stream)
{
  return _EnumTIFFImStream(Stream);
}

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
  // A result of 0 skips the Commit, and the target then stays as it was.
  if (_ExtractTIFFImStream(&in, Index, &out) != 0) {
    out.Commit();
  }
}

int32_t InsertTIFFImageStream(TStream* Stream, TStream* ToInsert, TStream* Dest, int32_t Index)
{
  return _InsertTIFFImStream(Stream, ToInsert, Index, Dest);
}

void InsertTIFFImageFile(const std::string& FileName, const std::string& InsertName,
                         const std::string& DestName, int32_t Index)
{
  // Both sources are opened before the output is created, so a missing one raises before anything
  // is written.
  TFileStream target(FileName, fmOpenRead);
  TFileStream inserted(InsertName, fmOpenRead);
  TReplacingFileStream out(DestName);
  if (_InsertTIFFImStream(&target, &inserted, Index, &out) != 0) {
    out.Commit();
  }
}

// The component's JPEG and BMP operations (file and stream forms, loads and saves), the
// resolution steps every load ends with, and the IPTC injection into an existing JPEG.
#include <cstdlib>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/ieview.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/ieexif.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// ---- Resolution ----

void TVavevOdIO::CheckDPI()
{
  if (FParams->DPIX < 2) {
    FParams->SetDpiX(gDefaultDPIX);
  }
  if (FParams->DPIY < 2) {
    FParams->SetDpiY(gDefaultDPIY);
  }
}

// The steps every load ends with after its codec: resolution, the view's DPI, Update.
void TVavevOdIO::ReadDone(bool ViewDPI)
{
  if (AutoAdjustDPI) {
    AdjustDPI();
  }
  if (ViewDPI && FAttachedVavevOd != nullptr && !IsInsideAsyncThreads()) {
    FAttachedVavevOd->SetDPI(FParams->DPIX, FParams->DPIY);
  }
  Update();
}

// ---- JPEG ----

void TVavevOdIO::LoadFromFileJpeg(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileJpeg(FileName); })) {
    return;
  }
  Finished([&] {
    Aborting = true;
    if (!MakeConsistentBitmap({})) {
      return;
    }
    FParams->ResetInfo();
    TFileStream f(FileName, fmOpenRead);
    Aborting = false;
    TProgressRec progress = MakeProgress();
    FIEBitmap->RemoveAlphaChannel();
    ReadJPegStream(&f, nullptr, FIEBitmap, *FParams, progress, false, false, true, false, true);
    CheckDPI();
    FParams->FILENAME = FileName;
    FParams->FILETYPE = ioJPEG;
    ReadDone(true);
  }, FailureText(ioJPEG, false));
}

void TVavevOdIO::LoadFromStreamJpeg(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamJpeg(Stream); })) {
    return;
  }
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
      return;
    }
    FParams->ResetInfo();
    const int64_t p = Stream->Position();
    int32_t length = 0;
    const bool header = IEReadStreamHeader(Stream, "JFIF", length);
    // A header whose length runs past the stream is damaged: nothing is read.
    if (header && (length < 0 || p + IEStreamHeaderSize + int64_t(length) > Stream->Size())) {
      Aborting = true;
      return;
    }
    TProgressRec progress = MakeProgress();
    FIEBitmap->RemoveAlphaChannel();
    ReadJPegStream(Stream, nullptr, FIEBitmap, *FParams, progress, false, false, true, false, true);
    CheckDPI();
    if (header) {
      Stream->SetPosition(p + IEStreamHeaderSize + length);
    }
    FParams->FILENAME.clear();
    FParams->FILETYPE = ioJPEG;
    ReadDone(true);
  }, FailureText(ioJPEG, false));
}

// Puts Buffer as the marker of Type at Index (a new marker when Index is -1); a block larger
// than one segment raises.
static void PutMarker(TIEMarkerList* Markers, int32_t Index, uint8_t Type, void* Buffer, int32_t Length,
                      const char* What)
{
  if (Length > 65533) {
    std::free(Buffer);
    throw EIEJpegException(FormatMsg("JPEG writer: the %s block of %d bytes does not fit one segment", What, Length));
  }
  if (Index >= 0) {
    Markers->SetMarker(Index, Type, Buffer, static_cast<uint16_t>(Length));
  } else {
    Markers->AddMarker(Type, Buffer, static_cast<uint16_t>(Length));
  }
  std::free(Buffer);
}

// Makes the marker list carry the current IPTC items (APP13) and EXIF fields (APP1) before a
// JPEG is written.
void TVavevOdIO::RefreshJpegMarkers()
{
  if (!FParams->JPEG_MarkerList) {
    FParams->JPEG_MarkerList = std::make_unique<TIEMarkerList>();
  }
  TIEMarkerList* markers = FParams->JPEG_MarkerList.get();
  TIEIPTCInfoList* iptc = FParams->IPTC_Info.get();
  if (iptc != nullptr && (iptc->FUserChanged || (iptc->Count() > 0 && markers->Count() == 0))) {
    void* buffer = nullptr;
    int32_t length = 0;
    iptc->SaveToStandardBuffer(buffer, length, true);
    const int32_t i = markers->IndexOf(237);
    if (buffer != nullptr) {
      PutMarker(markers, i, 237, buffer, length, "IPTC");
    } else if (i >= 0) {
      markers->DeleteMarker(i);
    }
  }
  if (FParams->EXIF_HASEXIF) {
    // The block states the size of the image it goes out with.
    FParams->WIDTH = FIEBitmap->GetWidth();
    FParams->HEIGHT = FIEBitmap->GetHeight();
    void* buffer = nullptr;
    int32_t length = 0;
    SaveEXIFToStandardBuffer(FParams.get(), buffer, length);
    // The APP1 that holds EXIF is replaced; an XMP APP1 stays.
    int32_t i = -1;
    for (int32_t k = 0; k < markers->GetCount() && i < 0; k++) {
      if (markers->GetMarkerType(k) == 225 && markers->GetMarkerLength(k) >= 6 &&
          std::memcmp(markers->GetMarkerData(k), "Exif\0", 5) == 0)
        i = k;
    }
    PutMarker(markers, i, 225, buffer, length, "EXIF");
  }
}

void TVavevOdIO::SaveToFileJpeg(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileJpeg(FileName); })) {
    return;
  }
  // The JPEG writer takes 24-bit or 1-bit images: others are written from a converted copy.
  ImageFileSave(FileName, prepTo24, [&](TStream* f, TIEBitmap* image, TProgressRec& progress) {
    RefreshJpegMarkers();
    WriteJPegStream(f, image, *FParams, progress);
  });
}

void TVavevOdIO::SaveToStreamJpeg(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamJpeg(Stream); })) {
    return;
  }
  ImageStreamSave(Stream, prepTo24, [&](TStream* s, TIEBitmap* image, TProgressRec& progress) {
    const int64_t p = StreamHeaders ? IEBeginStreamHeader(s) : 0;
    RefreshJpegMarkers();
    WriteJPegStream(s, image, *FParams, progress);
    if (StreamHeaders) {
      IEEndStreamHeader(s, p, "JFIF");
    }
  });
}

bool TVavevOdIO::InjectJpegIPTCStream(TStream* InStream, TStream* OutStream)
{
  const TKeep op(this);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIEIPTCInfoList empty;
  return IEJpegInjectIPTC(InStream, OutStream, FParams->IPTC_Info ? FParams->IPTC_Info.get() : &empty, progress) &&
         !aborting;
}

bool TVavevOdIO::InjectJpegEXIFStream(TStream* InStream, TStream* OutStream)
{
  const TKeep op(this);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  return IEJpegInjectEXIF(InStream, OutStream, *FParams, progress) && !aborting;
}

// Copies the JPEG file through Inject into memory and replaces the file with the result when
// Inject succeeded.
bool TVavevOdIO::InjectIntoJpegFile(const std::string& FileName,
                                    const std::function<bool(TStream*, TStream*, TProgressRec&)>& Inject)
{
  const TKeep op(this);
  Aborting = false;
  bool ok = false;
  Finished([&] {
    TMemoryStream in;
    {
      TFileStream f(FileName, fmOpenRead);
      in.CopyFrom(&f, 0);
    }
    in.SetPosition(0);
    TProgressRec progress = MakeProgress();
    TMemoryStream out;
    out.SetSize(in.Size());
    out.SetPosition(0);
    ok = Inject(&in, &out, progress) && !Aborting;
    out.SetSize(out.Position());
    if (ok) {
      out.SetPosition(0);
      WriteFileSafely(FileName, [&](TStream* f) { f->CopyFrom(&out, 0); });
      ok = !Aborting;
    }
  }, FailureText(ioJPEG, true));
  return ok;
}

bool TVavevOdIO::InjectJpegIPTC(const std::string& FileName)
{
  const TKeep op(this);
  return InjectIntoJpegFile(FileName, [this](TStream* in, TStream* out, TProgressRec& progress) {
    TIEIPTCInfoList empty;
    return IEJpegInjectIPTC(in, out, FParams->IPTC_Info ? FParams->IPTC_Info.get() : &empty, progress);
  });
}

bool TVavevOdIO::InjectJpegEXIF(const std::string& FileName)
{
  const TKeep op(this);
  return InjectIntoJpegFile(FileName, [this](TStream* in, TStream* out, TProgressRec& progress) {
    return IEJpegInjectEXIF(in, out, *FParams, progress);
  });
}

// ---- BMP ----

void TVavevOdIO::SyncLoadFromStreamBMP(TStream* Stream)
{
  const TKeep op(this);
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
      return;
    }
    FParams->ResetInfo();
    TProgressRec progress = MakeProgress();
    FIEBitmap->RemoveAlphaChannel();
    IEReadBMPWithAlpha(Stream, FIEBitmap, *FParams, progress, false);
    CheckDPI();
    FParams->FILENAME.clear();
    FParams->FILETYPE = ioBMP;
    ReadDone(true);
  }, FailureText(ioBMP, false));
}

void TVavevOdIO::LoadFromStreamBMP(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamBMP(Stream); })) {
    return;
  }
  SyncLoadFromStreamBMP(Stream);
}

void TVavevOdIO::LoadFromFileBMP(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileBMP(FileName); })) {
    return;
  }
  TFileStream f(FileName, fmOpenRead);
  SyncLoadFromStreamBMP(&f);
  FParams->FILENAME = FileName;
}

void TVavevOdIO::SyncSaveToStreamBMP(TStream* Stream)
{
  const TKeep op(this);
  ImageStreamSave(Stream, prepUnchanged, [&](TStream* s, TIEBitmap* image, TProgressRec& progress) {
    BMPWriteStream(s, image, *FParams, progress);
  });
}

void TVavevOdIO::SaveToStreamBMP(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamBMP(Stream); })) {
    return;
  }
  SyncSaveToStreamBMP(Stream);
}

void TVavevOdIO::SaveToFileBMP(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileBMP(FileName); })) {
    return;
  }
  RefuseFromOwnProgressEvent();
  Aborting = true;
  WriteFileSafely(FileName, [&](TStream* f) { SyncSaveToStreamBMP(f); }, true);
}

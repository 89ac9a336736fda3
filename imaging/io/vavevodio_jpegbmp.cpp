// The component's JPEG and BMP operations (file and stream forms, loads and saves), the
// resolution steps every load ends with, and the IPTC injection into an existing JPEG.
#include <cstdlib>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/ieview.h"
#include "imaging/formats/bmp.h"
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
  });
}

void TVavevOdIO::LoadFromStreamJpeg(TStream* Stream)
{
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
  });
}

// Makes the marker list carry the current IPTC items (APP13) before a JPEG is written. EXIF
// (APP1) comes with the EXIF block writer; until then a read APP1 is written back unchanged.
void TVavevOdIO::RefreshJpegMarkers()
{
  if (!FParams->JPEG_MarkerList) {
    FParams->JPEG_MarkerList = std::make_unique<TIEMarkerList>();
  }
  TIEMarkerList* markers = FParams->JPEG_MarkerList.get();
  TIEIPTCInfoList* iptc = FParams->IPTC_Info.get();
  if (iptc == nullptr || !(iptc->FUserChanged || (iptc->Count() > 0 && markers->Count() == 0))) {
    return;
  }
  void* buffer = nullptr;
  int32_t length = 0;
  iptc->SaveToStandardBuffer(buffer, length, true);
  const int32_t i = markers->IndexOf(237);
  if (buffer != nullptr) {
    if (length > 65533) {
      std::free(buffer);
      throw EIEJpegException(FormatMsg("JPEG writer: the IPTC block of %d bytes does not fit one APP13 segment", length));
    }
    if (i >= 0) {
      markers->SetMarker(i, 237, buffer, static_cast<uint16_t>(length));
    } else {
      markers->AddMarker(237, buffer, static_cast<uint16_t>(length));
    }
    std::free(buffer);
  } else if (i >= 0) {
    markers->DeleteMarker(i);
  }
}

// The image as the JPEG writer takes it: 24-bit unless 1-bit.
static void To24Bit(TIEBitmap* Bitmap)
{
  if (Bitmap->GetPixelFormat() != ie24RGB && Bitmap->GetPixelFormat() != ie1g) {
    Bitmap->SetPixelFormat(ie24RGB);
  }
}

void TVavevOdIO::SaveToFileJpeg(const std::string& FileName)
{
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileJpeg(FileName); })) {
    return;
  }
  Finished([&] {
    Aborting = true;
    if (!MakeConsistentBitmap({})) {
      return;
    }
    To24Bit(FIEBitmap);
    WriteFileSafely(FileName, [&](TStream* f) {
      Aborting = false;
      TProgressRec progress = MakeProgress();
      RefreshJpegMarkers();
      WriteJPegStream(f, FIEBitmap, *FParams, progress);
    });
    if (!Aborting) {
      FParams->FILENAME = FileName;
    }
  });
}

void TVavevOdIO::SaveToStreamJpeg(TStream* Stream)
{
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamJpeg(Stream); })) {
    return;
  }
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
      Aborting = true;
      return;
    }
    To24Bit(FIEBitmap);
    const int64_t p = StreamHeaders ? IEBeginStreamHeader(Stream) : 0;
    RefreshJpegMarkers();
    TProgressRec progress = MakeProgress();
    WriteJPegStream(Stream, FIEBitmap, *FParams, progress);
    if (StreamHeaders) {
      IEEndStreamHeader(Stream, p, "JFIF");
    }
  });
}

bool TVavevOdIO::InjectJpegIPTCStream(TStream* InStream, TStream* OutStream)
{
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIEIPTCInfoList empty;
  return IEJpegInjectIPTC(InStream, OutStream, FParams->IPTC_Info ? FParams->IPTC_Info.get() : &empty, progress) &&
         !aborting;
}

bool TVavevOdIO::InjectJpegIPTC(const std::string& FileName)
{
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
    TIEIPTCInfoList empty;
    TMemoryStream out;
    out.SetSize(in.Size());
    out.SetPosition(0);
    ok = IEJpegInjectIPTC(&in, &out, FParams->IPTC_Info ? FParams->IPTC_Info.get() : &empty, progress) && !Aborting;
    out.SetSize(out.Position());
    if (ok) {
      out.SetPosition(0);
      WriteFileSafely(FileName, [&](TStream* f) { f->CopyFrom(&out, 0); });
      ok = !Aborting;
    }
  });
  return ok;
}

// ---- BMP ----

void TVavevOdIO::SyncLoadFromStreamBMP(TStream* Stream)
{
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
  });
}

void TVavevOdIO::LoadFromStreamBMP(TStream* Stream)
{
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamBMP(Stream); })) {
    return;
  }
  SyncLoadFromStreamBMP(Stream);
}

void TVavevOdIO::LoadFromFileBMP(const std::string& FileName)
{
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileBMP(FileName); })) {
    return;
  }
  TFileStream f(FileName, fmOpenRead);
  SyncLoadFromStreamBMP(&f);
  FParams->FILENAME = FileName;
}

void TVavevOdIO::SyncSaveToStreamBMP(TStream* Stream)
{
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
      Aborting = true;
      return;
    }
    TProgressRec progress = MakeProgress();
    BMPWriteStream(Stream, FIEBitmap, *FParams, progress);
  });
}

void TVavevOdIO::SaveToStreamBMP(TStream* Stream)
{
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamBMP(Stream); })) {
    return;
  }
  SyncSaveToStreamBMP(Stream);
}

void TVavevOdIO::SaveToFileBMP(const std::string& FileName)
{
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileBMP(FileName); })) {
    return;
  }
  Aborting = true;
  WriteFileSafely(FileName, [&](TStream* f) { SyncSaveToStreamBMP(f); });
  if (!Aborting) {
    FParams->FILENAME = FileName;
  }
}

// The resolution steps every load ends with, the JPEG markers refreshed before a JPEG is written,
// and the IPTC and EXIF injection into an existing JPEG. The JPEG and BMP loads and saves are
// rows of vavevodio_formats.cpp.
#include <cstdlib>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/ieview.h"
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

// Puts Buffer as the marker of Type at Index (a new marker when Index is -1); a block larger
// than one segment raises.
static void PutMarker(TIEMarkerList* Markers, int32_t Index, uint8_t Type, void* Buffer, int32_t Length,
                      const char* What)
{
  if (Length > 65533) {
    std::free(Buffer);
    throw EIEJpegException(
        FormatMsg("JPEG writer: the %s block of %d bytes does not fit one segment", What, Length));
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

bool TVavevOdIO::InjectJpegIPTCStream(TStream* InStream, TStream* OutStream)
{
  const TKeep op(this);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIEIPTCInfoList empty;
  return IEJpegInjectIPTC(InStream, OutStream, FParams->IPTC_Info ? FParams->IPTC_Info.get() : &empty,
                          progress) &&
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
  Finished(
      [&] {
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
      },
      FailureText(ioJPEG, true));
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

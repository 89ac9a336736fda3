// JPEG through the parameter record; the codec itself is in jpegcodec.cpp and jpegtools.cpp.
#include "imaging/formats/jpeg.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieicc.h"
#include "imaging/core/iemarkers.h"
#include "imaging/formats/ieexif.h"
#include "imaging/iobase/ieioglobals.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace {

// Yields an empty function when the record has no callback. Otherwise the result holds Progress by
// reference, so it must not outlive the record.
std::function<void(int)> PercentOf(TProgressRec& Progress)
{
  if (!Progress.fOnProgress) return {};
  return [&Progress](int per) { Progress.Report(per); };
}

} // namespace

// Runs in a fixed order: the thumbnail attempt, the decode, removal of the applied profile, then
// the copy of the header's values and the metadata into Params. WIDTH and HEIGHT work both ways:
// the wanted size going in, the size from the codec coming out.
void ReadJPegStream(TStream* InStream, TStream* TablesStream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                    TProgressRec& Progress, bool Preview, bool RawYCbCr, bool ReadMetaTags, bool InvertCMYK,
                    bool RemoveAppliedICC)
{
  // The EXIF thumbnail in place of the image, when asked for and there is one.
  if (Params.JPEG_GETEXIFTHUMBNAIL) {
    const int64_t start = InStream->Position();
    // An old thumbnail is dropped first, so the test after the nested read sees only what this
    // stream supplied.
    if (Params.EXIF_Bitmap) Params.EXIF_Bitmap->FreeImage(true);
    // Cleared so the nested call takes the ordinary path instead of recursing again; both the
    // normal and the exception path set it back.
    Params.SetJPEG_GetExifThumbnail(false);
    try {
      // Preview and ReadMetaTags are both forced on: the nested read is wanted for its EXIF block,
      // not for the pixels.
      ReadJPegStream(InStream, TablesStream, Bitmap, Params, Progress, true, RawYCbCr, true, InvertCMYK,
                     RemoveAppliedICC);
    } catch (...) {
      Params.SetJPEG_GetExifThumbnail(true);
      throw;
    }
    Params.SetJPEG_GetExifThumbnail(true);
    // The nested read moved the stream; the full read below needs it back at the start if there is
    // no thumbnail.
    InStream->SetPosition(start);
    if (Params.EXIF_Bitmap && !Params.EXIF_Bitmap->IsEmpty() && !Progress.Aborted()) {
      // In preview mode the thumbnail stays in EXIF_Bitmap and Bitmap is left untouched.
      if (!Preview) Bitmap->Assign(Params.EXIF_Bitmap.get());
      return;
    }
  }
  TIEJpegReadInfo info;
  info.DctMethod = Params.JPEG_DCTMETHOD;
  info.Scale = Params.JPEG_SCALE;
  info.WantWidth = Params.WIDTH;
  info.WantHeight = Params.HEIGHT;
  info.Native = Params.ISNATIVEPIXELFORMAT;
  // Read once, so the decode and the marker removal below act on the same setting.
  const bool cms = iegEnableCMS;
  info.ConvertParams = &Params;
  info.ColourManaged = cms;
  if (!Params.JPEG_MarkerList) Params.JPEG_MarkerList = std::make_unique<TIEMarkerList>();
  // Stands in when the caller gave no abort flag, so that aborting can be dereferenced on every
  // path.
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* aborting = Progress.Aborting ? Progress.Aborting : &localAbort;
  // Zeroed before the first early return, so a failed read does not show the warnings of an
  // earlier one.
  Params.JPEG_WARNINGTOT = 0;
  Params.JPEG_WARNINGCODE = 0;
  std::string error;
  if (JpegTryStream(InStream) < 0) {
    *aborting = true;
    Progress.Fail("JPEG: no start of image (FF D8 FF) in the first 100 bytes");
    return;
  }
  IEJpegRead(InStream, TablesStream, Bitmap, info, Params.JPEG_MarkerList.get(), Params.GetInputICC(),
             aborting, PercentOf(Progress), Preview, RawYCbCr, InvertCMYK, error);
  // No return here: whatever header values the codec did deliver are still copied below.
  if (*aborting) Progress.Fail(error);
  // Pixels converted by the embedded profile no longer need it: it is not written back.
  TIEICC* icc = Params.GetInputICC();
  if (RemoveAppliedICC && cms && icc->Applied()) {
    icc->FreeTransform();
    TIEMarkerList* m = Params.JPEG_MarkerList.get();
    // Backwards, because each deletion shifts the markers after it.
    for (int i = m->GetCount() - 1; i >= 0; i--)
      if (m->GetMarkerType(i) == 0xE2) m->DeleteMarker(i);
  }
  Params.JPEG_WARNINGTOT = info.WarningTot;
  Params.JPEG_WARNINGCODE = info.WarningCode;
  if (info.OriginalWidth == 0) return; // the header could not be read
  Params.BITSPERSAMPLE = 8;
  if (info.ColorSpaceKnown) {
    Params.JPEG_COLORSPACE = TIOJPEGColorspace(info.ColorSpace);
    Params.SAMPLESPERPIXEL = info.SamplesPerPixel;
  }
  if (info.DpiKnown) {
    Params.SetDpiX(info.DpiX);
    Params.SetDpiY(info.DpiY);
  }
  Params.FreeColorMap();
  Params.JPEG_PROGRESSIVE = info.Progressive;
  Params.JPEG_ORIGINALWIDTH = info.OriginalWidth;
  Params.JPEG_ORIGINALHEIGHT = info.OriginalHeight;
  Params.JPEG_SCALE_USED = info.ScaleUsed;
  Params.WIDTH = info.Width;
  Params.HEIGHT = info.Height;
  if (ReadMetaTags) {
    TIEMarkerList* m = Params.JPEG_MarkerList.get();
    int i = m->IndexOf(0xED);
    if (i >= 0) {
      if (!Params.IPTC_Info) Params.IPTC_Info = std::make_unique<TIEIPTCInfoList>();
      Params.IPTC_Info->LoadFromStandardBuffer(m->GetMarkerData(i), m->GetMarkerLength(i));
    }
    // EXIF from the first APP1 that holds it (an XMP APP1 may come first).
    for (i = 0; i < m->GetCount(); i++) {
      // The length test comes first so that the five-byte comparison stays inside the marker's
      // data.
      if (m->GetMarkerType(i) != 0xE1 || m->GetMarkerLength(i) < 6 ||
          std::memcmp(m->GetMarkerData(i), "Exif\0", 5) != 0)
        continue;
      // Kept because loading the EXIF block can overwrite both values.
      const int32_t dpiX = Params.DPIX, dpiY = Params.DPIY;
      if (LoadEXIFFromStandardBuffer(m->GetMarkerData(i), m->GetMarkerLength(i), &Params)) {
        // A density of 1 x 1 counts as no real resolution, so EXIF supplies it. Unit 3 is per
        // centimetre: 118.11 x 2.54 gives about 300 dpi. Negative values become 0.
        if (dpiX == 1 && dpiY == 1) {
          const double f = Params.EXIF_RESOLUTIONUNIT == 3 ? 2.54 : 1.0;
          const double ex = Params.EXIF_XRESOLUTION, ey = Params.EXIF_YRESOLUTION;
          Params.SetDpiX(IEWholeDpi(std::max(ex * f, 0.0)));
          Params.SetDpiY(IEWholeDpi(std::max(ey * f, 0.0)));
          // Puts back the resolution as the block stored it, whatever the two setters did to these
          // fields.
          Params.EXIF_XRESOLUTION = ex, Params.EXIF_YRESOLUTION = ey;
        } else {
          // A real density found earlier wins over EXIF. The fields are assigned directly, which
          // leaves the EXIF resolution as loaded.
          Params.DPIX = dpiX, Params.DPIY = dpiY;
        }
      }
      // Only the first EXIF block is tried, even when loading it fails.
      break;
    }
    // Only pixels that were decoded are turned (a parameters-only read leaves the image alone).
    if (Params.JPEG_ENABLEADJUSTORIENTATION && !Preview && !Progress.Aborted())
      IEAdjustEXIFOrientation(Bitmap, Params.EXIF_ORIENTATION);
  }
}

void WriteJPegStream(TStream* OutStream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  TIEJpegWriteInfo info;
  info.ColorSpace = Params.JPEG_COLORSPACE;
  info.Quality = Params.JPEG_QUALITY;
  info.DctMethod = Params.JPEG_DCTMETHOD;
  info.OptimalHuffman = Params.JPEG_OPTIMALHUFFMAN;
  info.Smooth = Params.JPEG_SMOOTH;
  info.Progressive = Params.JPEG_PROGRESSIVE;
  info.DpiX = Params.DPIX;
  info.DpiY = Params.DPIY;
  // The marker list is not created here, so a record without one passes null.
  IEJpegWrite(OutStream, Bitmap, info, Params.JPEG_MarkerList.get(), Progress.Aborting, PercentOf(Progress));
}

bool IEJpegInjectIPTC(TStream* InputStream, TStream* OutputStream, TIEIPTCInfoList* IPTC,
                      TProgressRec& Progress)
{
  std::vector<uint8_t> seg;
  // Without a list, or with one that saves to nothing, seg stays empty and is still passed on as
  // the APP13 content.
  if (IPTC) {
    void* buf = nullptr;
    int32_t len = 0;
    IPTC->SaveToStandardBuffer(buf, len, true);
    if (buf && len > 0) seg.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    // The saved buffer belongs to this function and is released with free, once seg has its own
    // copy.
    std::free(buf);
  }
  return IEJpegInjectSegment(InputStream, OutputStream, 0xED, seg, PercentOf(Progress));
}

bool IEJpegInjectEXIF(TStream* InputStream, TStream* OutputStream, TIOParamsVals& Params,
                      TProgressRec& Progress)
{
  void* buf = nullptr;
  int32_t len = 0;
  SaveEXIFToStandardBuffer(&Params, buf, len);
  std::vector<uint8_t> seg;
  if (buf && len > 0) seg.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  std::free(buf);
  // A segment's 16-bit length counts its own two bytes, which leaves 65535 - 2 = 65533 for the
  // data.
  if (seg.size() > 65533) {
    Progress.Abort();
    return false;
  }
  return IEJpegInjectSegment(InputStream, OutputStream, 0xE1, seg, PercentOf(Progress));
}

void IEJpegLosslessTransform(TStream* InStream, TStream* OutStream, TProgressRec& Progress,
                             TIEJpegTransform Transform, bool GrayScale, TIEJpegCopyMarkers CopyMarkers,
                             TRect& CutRect)
{
  std::string error;
  IEJpegLosslessTransformEx(InStream, OutStream, Progress.Aborting, Transform, GrayScale, CopyMarkers,
                            CutRect, error);
}

int IEGetJpegQuality(TStream* InStream, int32_t*& Buffer)
{
  std::vector<int32_t> q = IEJpegQualityEstimates(InStream);
  // Zero-filled, so with 3 estimates entries 3 to 14 read 0. The copy relies on there being at
  // most 15.
  Buffer = new int32_t[15]();
  std::copy(q.begin(), q.end(), Buffer);
  return int(q.size());
}

void IEGetJpegICC(TStream* InStream, TIOParamsVals& Params)
{
  // Fills the record's own input profile, the same object ReadJPegStream hands to the decoder.
  IEGetJpegICCInto(InStream, Params.GetInputICC());
}

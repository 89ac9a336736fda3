// JPEG through the parameter record; the codec itself is in jpegcodec.cpp and jpegtools.cpp.
#include "imaging/formats/jpeg.h"

#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieicc.h"
#include "imaging/core/iemarkers.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieiotypes.h"
#include "imaging/io/ieparams.h"

namespace {

std::function<void(int)> PercentOf(TProgressRec& Progress)
{
  if (!Progress.fOnProgress) return {};
  return [&Progress](int per) { Progress.Report(per); };
}

}  // namespace

void ReadJPegStream(TStream* InStream, TStream* TablesStream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                    TProgressRec& Progress, bool Preview, bool RawYCbCr, bool ReadMetaTags, bool InvertCMYK,
                    bool RemoveAppliedICC)
{
  TIEJpegReadInfo info;
  info.DctMethod = Params.JPEG_DCTMETHOD;
  info.Scale = Params.JPEG_SCALE;
  info.WantWidth = Params.WIDTH;
  info.WantHeight = Params.HEIGHT;
  info.Native = Params.ISNATIVEPIXELFORMAT;
  const bool cms = iegEnableCMS;
  info.ConvertParams = &Params;
  info.ColourManaged = cms;
  if (!Params.JPEG_MarkerList) Params.JPEG_MarkerList = std::make_unique<TIEMarkerList>();
  bool localAbort = false;
  bool* aborting = Progress.Aborting ? Progress.Aborting : &localAbort;
  Params.JPEG_WARNINGTOT = 0;
  Params.JPEG_WARNINGCODE = 0;
  if (JpegTryStream(InStream) < 0) {
    *aborting = true;
    return;
  }
  std::string error;
  IEJpegRead(InStream, TablesStream, Bitmap, info, Params.JPEG_MarkerList.get(), Params.GetInputICC(), aborting,
             PercentOf(Progress), Preview, RawYCbCr, InvertCMYK, error);
  // Pixels converted by the embedded profile no longer need it: it is not written back.
  TIEICC* icc = Params.GetInputICC();
  if (RemoveAppliedICC && cms && icc->Applied()) {
    icc->FreeTransform();
    TIEMarkerList* m = Params.JPEG_MarkerList.get();
    for (int i = m->GetCount() - 1; i >= 0; i--)
      if (m->GetMarkerType(i) == 0xE2) m->DeleteMarker(i);
  }
  Params.JPEG_WARNINGTOT = info.WarningTot;
  Params.JPEG_WARNINGCODE = info.WarningCode;
  if (info.OriginalWidth == 0) return;  // the header could not be read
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
  IEJpegWrite(OutStream, Bitmap, info, Params.JPEG_MarkerList.get(), Progress.Aborting, PercentOf(Progress));
}

bool IEJpegInjectIPTC(TStream* InputStream, TStream* OutputStream, TIEIPTCInfoList* IPTC, TProgressRec& Progress)
{
  std::vector<uint8_t> seg;
  if (IPTC) {
    void* buf = nullptr;
    int32_t len = 0;
    IPTC->SaveToStandardBuffer(buf, len, true);
    if (buf && len > 0) seg.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    std::free(buf);
  }
  return IEJpegInjectSegment(InputStream, OutputStream, 0xED, seg, PercentOf(Progress));
}

void IEJpegLosslessTransform(TStream* InStream, TStream* OutStream, TProgressRec& Progress,
                             TIEJpegTransform Transform, bool GrayScale, TIEJpegCopyMarkers CopyMarkers,
                             TRect& CutRect)
{
  std::string error;
  IEJpegLosslessTransformEx(InStream, OutStream, Progress.Aborting, Transform, GrayScale, CopyMarkers, CutRect, error);
}

int IEGetJpegQuality(TStream* InStream, int32_t*& Buffer)
{
  std::vector<int32_t> q = IEJpegQualityEstimates(InStream);
  Buffer = new int32_t[15]();
  std::copy(q.begin(), q.end(), Buffer);
  return int(q.size());
}

void IEGetJpegICC(TStream* InStream, TIOParamsVals& Params) { IEGetJpegICCInto(InStream, Params.GetInputICC()); }

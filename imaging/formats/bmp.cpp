// BMP through the parameter record; the format itself is in bmpcodec.cpp.
#include "imaging/formats/bmp.h"

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/formats/bmpcodec.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"

namespace {

// The returned Percent callback holds Progress by reference, so it must not outlive that record.
// With no handler it stays empty, and the codec tests for that before each report.
TIEBMPProgress MakeProgress(TProgressRec& Progress)
{
  TIEBMPProgress p;
  p.Aborting = Progress.Aborting;
  if (Progress.fOnProgress) p.Percent = [&Progress](int per) { Progress.Report(per); };
  return p;
}

} // namespace

void BMPReadStream(TStream* Stream, TIEBitmap* Bitmap, int64_t BlockDim, TIOParamsVals& Params,
                   TProgressRec& Progress, bool Preview, bool MissingFileHead,
                   std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha)
{
  TIEBMPInfo info;
  TIEBMPProgress p = MakeProgress(Progress);
  std::string error;
  bool ok = IEBMPRead(Stream, Bitmap, BlockDim, info, p, Preview, MissingFileHead, Params.ISNATIVEPIXELFORMAT,
                      AlphaChannel, IgnoreAlpha, error);
  // All three still zero means the headers gave nothing usable. A later failure, such as a
  // truncated palette, still passes on the fields already read, then reports the error at the end.
  if (!ok && info.Width == 0 && info.Height == 0 && info.BitCount == 0) {
    Progress.Fail(error);
    return; // not a BMP: the record keeps its values
  }
  Params.FreeColorMap();
  Params.ColorMap = info.ColorMap;
  Params.COLORMAPCOUNT = int32_t(info.ColorMap.size());
  Params.BMP_VERSION = TIOBMPVersion(info.Version);
  Params.BMP_COMPRESSION = TIOBMPCompression(info.Compression);
  Params.WIDTH = info.Width;
  Params.HEIGHT = info.Height;
  Params.SetDpiX(info.DpiX);
  Params.SetDpiY(info.DpiY);
  // Set once the bit count and compression are accepted; otherwise the record keeps its previous
  // sample layout.
  if (info.BitsPerSample) {
    Params.BITSPERSAMPLE = info.BitsPerSample;
    Params.SAMPLESPERPIXEL = info.SamplesPerPixel;
  }
  if (!ok) Progress.Fail(error);
}

void BMPWriteStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  TIEBMPInfo info;
  // These two pick the file's depth: 1 or 4 bits stand as given, otherwise one sample gives 8, and
  // 8 bits with 3 samples gives 24, or 32 with an alpha channel.
  info.BitsPerSample = Params.BITSPERSAMPLE;
  info.SamplesPerPixel = Params.SAMPLESPERPIXEL;
  info.Version = Params.BMP_VERSION;
  info.Compression = Params.BMP_COMPRESSION;
  info.DpiX = Params.DPIX;
  info.DpiY = Params.DPIY;
  TIEBMPProgress p = MakeProgress(Progress);
  std::string error;
  bool ok = IEBMPWrite(Stream, Bitmap, info, p, error);
  // Empty for 24- and 32-bit files, which leaves the record's earlier map in place.
  if (!info.ColorMap.empty()) {
    Params.FreeColorMap();
    Params.ColorMap = info.ColorMap;
    Params.COLORMAPCOUNT = int32_t(info.ColorMap.size());
  }
  if (!ok) Progress.Fail(error);
}

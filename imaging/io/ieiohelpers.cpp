// The I/O unit's shared helpers: IEAdjustDPI, the colour-conversion hook, the JPEG tools over
// files and streams, the stream headers and the new-file-beside-the-target protocol.
#include "imaging/io/ieiohelpers.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iestretch.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// ---- Resolution ----

// A side past this many pixels is not a sane result of a resolution ratio (a hostile file can
// claim 1 by 65535 DPI); the image is then left as it is.
static constexpr int64_t kMaxAdjustedSide = 65535;
// Nor is a side grown more than this many times: real pairs differ by 2 (fax) up to 8, while a
// skewed pair would turn a 1-row file into gigabytes of pixels.
static constexpr int64_t kMaxAdjustedGrowth = 16;
// An image holds at most this many bytes (its rows padded to 32 bits).
static constexpr int64_t kMaxImageBytes = INT32_MAX;

// The size that makes the pixels square (the shorter side of the record's size, or of the
// image's when the record has none, rescaled); false when there is nothing to do.
static bool AdjustedSize(TIEBitmap* Bitmap, const TIOParamsVals& Params, bool Filtered, int32_t& W,
                         int32_t& H, bool& HeightSide)
{
  const int32_t dx = Params.DPIX, dy = Params.DPIY;
  if (dx == dy || dx <= 0 || dy <= 0 || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) {
    return false;
  }
  int64_t w = Params.WIDTH > 0 ? Params.WIDTH : Bitmap->GetWidth();
  int64_t h = Params.HEIGHT > 0 ? Params.HEIGHT : Bitmap->GetHeight();
  HeightSide = h < w;
  // Growth counts from the image's own side too: the record may claim a larger one.
  const int64_t before =
      std::min<int64_t>(HeightSide ? h : w, HeightSide ? Bitmap->GetHeight() : Bitmap->GetWidth());
  if (HeightSide) {
    h = static_cast<int64_t>(static_cast<double>(h) / dy * dx);
  } else {
    w = static_cast<int64_t>(static_cast<double>(w) / dx * dy);
  }
  if (w < 1 || h < 1 || w > kMaxAdjustedSide || h > kMaxAdjustedSide) {
    return false;
  }
  const int64_t after = HeightSide ? h : w;
  if (after > before * kMaxAdjustedGrowth) {
    return false;
  }
  // The new image is made 24-bit when filtered, else in the image's format.
  const int bits = IEBitsPerPixel[Filtered ? ie24RGB : Bitmap->GetPixelFormat()];
  if (DIBRowBytes(w, std::max(bits, 1)) * h > kMaxImageBytes) {
    return false;
  }
  W = static_cast<int32_t>(w);
  H = static_cast<int32_t>(h);
  return true;
}

// A new image of W x H with Bitmap resampled (24-bit) or stretched (its own format) into it.
static TIEBitmap* AdjustedImage(TIEBitmap* Bitmap, int32_t W, int32_t H, bool Filtered)
{
  auto result = std::make_unique<TIEBitmap>();
  if (Filtered) {
    result->Allocate(W, H, ie24RGB);
    if (Bitmap->GetPixelFormat() != ie24RGB) {
      Bitmap->SetPixelFormat(ie24RGB);
    }
    _ResampleEx(Bitmap, result.get(), rfFastLinear, nullptr, nullptr);
  } else {
    result->Allocate(W, H, Bitmap->GetPixelFormat());
    for (int i = 0; i < Bitmap->GetPaletteLen() && i < result->GetPaletteLen(); i++) {
      result->SetPalette(i, Bitmap->GetPalette(i));
    }
    _IEBmpStretchEx(Bitmap, result.get(), nullptr, nullptr);
  }
  return result.release();
}

int64_t IELeastDecodedBytes(int32_t Width, int32_t Height, int32_t BitsPerSample, int32_t SamplesPerPixel,
                            bool Native)
{
  const int64_t w = std::max(Width, 0), h = std::max(Height, 0);
  const int64_t bits = int64_t(std::max(BitsPerSample, 1)) * std::max(SamplesPerPixel, 1);
  if (bits == 1) return (w + 7) / 8 * h;
  // Sides of up to 2^31 make up to 2^62 pixels: three bytes of each pass the range, and such an
  // image takes more than any budget holds.
  const int64_t bytes = Native ? std::clamp<int64_t>(bits / 8, 1, 3) : 3;
  return w * h > INT64_MAX / bytes ? INT64_MAX : w * h * bytes;
}

bool IEAdjustDPISize(TIEBitmap* Bitmap, const TIOParamsVals& Params, bool Filtered, int32_t& Width,
                     int32_t& Height)
{
  bool heightSide = false;
  return AdjustedSize(Bitmap, Params, Filtered, Width, Height, heightSide);
}

TIEBitmap* IEAdjustDPI(TIEBitmap* Bitmap, TIOParamsVals& Params, bool Filtered)
{
  int32_t w = 0, h = 0;
  bool heightSide = false;
  if (!AdjustedSize(Bitmap, Params, Filtered, w, h, heightSide)) {
    return Bitmap;
  }
  if (heightSide) {
    Params.SetDpiY(Params.DPIX);
    Params.HEIGHT = h;
  } else {
    Params.SetDpiX(Params.DPIY);
    Params.WIDTH = w;
  }
  return AdjustedImage(Bitmap, w, h, Filtered);
}

void TVavevOdIO::AdjustDPI()
{
  int32_t w = 0, h = 0;
  bool heightSide = false;
  if (!MakeConsistentBitmap({}) || FParams->DPIX < 1 || FParams->DPIY < 1 ||
      !AdjustedSize(FIEBitmap, *FParams, FilteredAdjustDPI, w, h, heightSide)) {
    return;
  }
  // The fields are written directly: neither the EXIF resolution nor the view is told here.
  if (heightSide) {
    FParams->DPIY = FParams->DPIX;
    FParams->HEIGHT = h;
  } else {
    FParams->DPIX = FParams->DPIY;
    FParams->WIDTH = w;
  }
  std::unique_ptr<TIEBitmap> alpha;
  if (FIEBitmap->GetHasAlphaChannel()) {
    alpha = std::make_unique<TIEBitmap>();
    alpha->Assign(FIEBitmap->GetAlphaChannel());
  }
  std::unique_ptr<TIEBitmap> made(AdjustedImage(FIEBitmap, w, h, FilteredAdjustDPI));
  FIEBitmap->Assign(made.get());
  if (alpha) {
    _IEBmpStretchEx(alpha.get(), FIEBitmap->GetAlphaChannel(), nullptr, nullptr);
    FIEBitmap->GetAlphaChannel()->SyncFull();
  }
}

// ---- JPEG tools ----

bool JpegLosslessTransformStream(TStream* Source, TStream* Dest, TIEJpegTransform Transform, bool GrayScale,
                                 TIEJpegCopyMarkers CopyMarkers, TRect& CutRect)
{
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  IEJpegLosslessTransform(Source, Dest, progress, Transform, GrayScale, CopyMarkers, CutRect);
  return !aborting;
}

std::string IECreateTempBeside(const std::string& FileName, std::unique_ptr<TFileStream>& File)
{
  File = CreateFileBeside(FileName);
  return File->FileName();
}

// Writes DestFile through a new file beside it; Source is read from SourceFile.
static bool TransformFileTo(const std::string& SourceFile, const std::string& DestFile,
                            TIEJpegTransform Transform, bool GrayScale, TIEJpegCopyMarkers CopyMarkers,
                            TRect& CutRect)
{
  std::unique_ptr<TFileStream> in;
  std::unique_ptr<TReplacingFileStream> out;
  try {
    in = std::make_unique<TFileStream>(SourceFile, fmOpenRead);
    out = std::make_unique<TReplacingFileStream>(DestFile);
  } catch (const EFileStreamError&) {
    return false;
  }
  if (!JpegLosslessTransformStream(in.get(), out.get(), Transform, GrayScale, CopyMarkers, CutRect))
    return false;
  in.reset();
  try {
    out->Commit();
  } catch (const EFCreateError&) {
    return false;
  }
  return true;
}

bool JpegLosslessTransform(const std::string& SourceFile, const std::string& DestFile,
                           TIEJpegTransform Transform, bool GrayScale, TIEJpegCopyMarkers CopyMarkers,
                           TRect& CutRect)
{
  return TransformFileTo(SourceFile, DestFile, Transform, GrayScale, CopyMarkers, CutRect);
}

bool JpegLosslessTransform2(const std::string& FileName, TIEJpegTransform Transform, bool GrayScale,
                            TIEJpegCopyMarkers CopyMarkers, TRect& CutRect)
{
  return TransformFileTo(FileName, FileName, Transform, GrayScale, CopyMarkers, CutRect);
}

int32_t IECalcJpegStreamQuality(TStream* Stream)
{
  int32_t* buffer = nullptr;
  const int n = IEGetJpegQuality(Stream, buffer);
  int64_t sum = 0;
  for (int i = 0; i < n; i++) {
    sum += buffer[i];
  }
  delete[] buffer;
  return n > 0 ? static_cast<int32_t>(sum / n) : 0;
}

int32_t IECalcJpegFileQuality(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  return IECalcJpegStreamQuality(&f);
}

// ---- Stream headers ----

int64_t IEBeginStreamHeader(TStream* Stream)
{
  const int64_t p = Stream->Position();
  const uint8_t zeros[IEStreamHeaderSize] = {};
  Stream->WriteBuffer(zeros, IEStreamHeaderSize);
  return p;
}

void IEEndStreamHeader(TStream* Stream, int64_t HeaderPos, const char* Magic)
{
  const int64_t e = Stream->Position();
  const int64_t length = e - HeaderPos - IEStreamHeaderSize;
  uint8_t h[IEStreamHeaderSize] = {};
  std::memcpy(h, Magic, std::min<size_t>(std::strlen(Magic), 4));
  IEPut32LE(h + 8, static_cast<uint32_t>(length));
  Stream->SetPosition(HeaderPos);
  Stream->WriteBuffer(h, IEStreamHeaderSize);
  Stream->SetPosition(e);
}

bool IEReadStreamHeader(TStream* Stream, const char* Magic, int32_t& Length)
{
  const int64_t p = Stream->Position();
  uint8_t h[IEStreamHeaderSize] = {};
  if (Stream->Read(h, IEStreamHeaderSize) != IEStreamHeaderSize ||
      std::memcmp(h, Magic, std::strlen(Magic) + 1) != 0) {
    Stream->SetPosition(p);
    return false;
  }
  Length = IEGetInt32LE(h + 8);
  return true;
}

// Helpers of the I/O unit shared by the dispatch and the readers: square pixels from unequal
// resolutions (IEAdjustDPI), the colour-conversion hook readers turn sample layouts into blue,
// green, red rows with (imaging/iobase/iecolorconvert.h, which the codecs include alone), the
// JPEG tools over files and streams (lossless transformations, the quality estimate), and the
// 12-byte stream header written before JPEG, TIFF and PCX data.
//
// Stream header: magic "JFIF", "TIFF" or "PCX2" and a zero byte, three zero bytes of padding,
// an int32 little-endian count of the format bytes that follow.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieicc.h"
#include "imaging/formats/jpegcodec.h"
#include "imaging/iobase/iecolorconvert.h"
#include "platform/rtl/types.h"

class TIEBitmap;
class TIOParamsVals;
class TStream;
class TFileStream;

// ---- Resolution ----

// Makes the pixels square: the shorter side of Params' size is rescaled by the ratio of the two
// resolutions, which end equal in Params. Returns a new image the caller owns, or Bitmap itself
// when nothing had to change (or the new size would not be a sane image).
TIEBitmap* IEAdjustDPI(TIEBitmap* Bitmap, TIOParamsVals& Params, bool Filtered);
// The width and height of the image IEAdjustDPI would make, known before it is made; false when
// it would give Bitmap itself.
bool IEAdjustDPISize(TIEBitmap* Bitmap, const TIOParamsVals& Params, bool Filtered, int32_t& Width,
                     int32_t& Height);

// ---- Decoding costs ----

// The least a decoded image takes, known from its header alone: a bit a pixel, in whole bytes a
// row, for two colours (and for a depth the header leaves unknown), else three bytes a pixel (read
// as 24-bit colour) or, Native, its samples' bytes within one to three, at most INT64_MAX. Budgets
// refuse an image before its decoding when even this does not fit.
int64_t IELeastDecodedBytes(int32_t Width, int32_t Height, int32_t BitsPerSample, int32_t SamplesPerPixel,
                            bool Native = false);

// ---- JPEG tools ----

// True when the codec did not set its abort flag.
bool JpegLosslessTransformStream(TStream* Source, TStream* Dest, TIEJpegTransform Transform, bool GrayScale,
                                 TIEJpegCopyMarkers CopyMarkers, TRect& CutRect);
// False (without an error) when a file cannot be opened or created; DestFile is written through
// a new file beside it, renamed over it only on success.
bool JpegLosslessTransform(const std::string& SourceFile, const std::string& DestFile,
                           TIEJpegTransform Transform, bool GrayScale, TIEJpegCopyMarkers CopyMarkers,
                           TRect& CutRect);
// In place; the file is replaced only when the transformation succeeded.
bool JpegLosslessTransform2(const std::string& FileName, TIEJpegTransform Transform, bool GrayScale,
                            TIEJpegCopyMarkers CopyMarkers, TRect& CutRect);
// The mean of the per-table estimates; 0 when the stream has no quantisation table.
int32_t IECalcJpegStreamQuality(TStream* Stream);
int32_t IECalcJpegFileQuality(const std::string& FileName);

// ---- Stream headers ----

constexpr int32_t IEStreamHeaderSize = 12;
// Reserves the header at the stream position; returns that position.
int64_t IEBeginStreamHeader(TStream* Stream);
// Fills the header reserved at HeaderPos with Magic and the length written since, and returns
// to the end.
void IEEndStreamHeader(TStream* Stream, int64_t HeaderPos, const char* Magic);
// Reads 12 bytes; true with Length when their magic is Magic, else the position is set back.
bool IEReadStreamHeader(TStream* Stream, const char* Magic, int32_t& Length);

// ---- Files written safely ----

// Creates a new file beside FileName exclusively under an unpredictable name (CreateFileBeside)
// and returns that name; the caller renames it over FileName. Raises EFCreateError. New code
// writes through TReplacingFileStream instead.
std::string IECreateTempBeside(const std::string& FileName, std::unique_ptr<TFileStream>& File);

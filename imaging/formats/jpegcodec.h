// JPEG over libjpeg-turbo (API 62): the format-level codec under ReadJPegStream/WriteJPegStream,
// the stream managers, and the tools that work on a datastream without decoding it.
//
// Layout: SOI (FF D8), then segments FF xx with a big-endian length that counts itself (APPn
// E0-EF, COM FE, DQT DB, DHT C4, SOFn C0-CF, SOS DA followed by entropy-coded data in which FF
// is stuffed as FF 00), restart markers D0-D7 without length, EOI (FF D9).
// Pitfalls: rows come out blue, green, red (libjpeg-turbo's BGR extension) so they go straight
// into TRGB rows, and libjpeg converts RGB-stored files itself; libjpeg's error exit must not
// return, so ours throws EIEJpegException through libjpeg's frames (they carry unwind tables)
// and every record is destroyed on the way out; a truncated stream gets an inserted EOI and
// decodes with warnings; ICC profiles come in numbered APP2 chunks in any order.
#pragma once

#include "imaging/formats/ieprobes.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/iedefs.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/types.h"

class TStream;
class TIEBitmap;
class TIEMarkerList;
class TIEICC;
class TIEIPTCInfoList;
class TIOParamsVals;
struct jpeg_decompress_struct;
struct jpeg_compress_struct;

IE_DECLARE_EXCEPTION(EIEJpegException, Exception)

// JpegTryStream, the content probe, stands with the other probes in ieprobes.h.

// libjpeg's text for a message code (codes 0-123, "?" for its placeholders), "Corrupted" for
// any other code.
std::string IEJpegMessageText(int Code);

// What is kept of a stream's APPn and COM segments, by the reader and by the lossless
// transformations alike: what the library uses (EXIF, XMP, ICC, IPTC, comments, and the rest
// written back on a save) up to kMaxOfAType segments of each type and kMaxBytes in all, which no
// real file reaches (an ICC profile takes at most 255 segments). Past them segments are skipped,
// so a flood of one type leaves the others kept; a stream of 200,000 empty segments costs its
// bytes, where libjpeg's own saved-marker list (appended by walking it) would take minutes.
class TIEJpegSegmentBudget
{
public:
  static constexpr size_t kMaxOfAType = 1024;
  static constexpr size_t kMaxBytes = size_t(64) << 20;
  // True, and counted, when a segment of Marker with Length data bytes is kept.
  bool Keep(uint8_t Marker, size_t Length)
  {
    if (FOfType[Marker] >= kMaxOfAType || FBytes + Length > kMaxBytes) return false;
    FOfType[Marker]++;
    FBytes += Length;
    return true;
  }

private:
  size_t FBytes = 0;
  size_t FOfType[256] = {};
};

// The most bytes a frame of a stream of StreamBytes may cost (its pixels, or the coefficients
// kept whole): about twice what Huffman coding's one bit per block can stand for, with a floor of
// 64 MiB for small streams. A larger claim is a header its data cannot fill.
int64_t IEJpegFrameBudget(int64_t StreamBytes);

// What the decoder asks of a file and what the file says.
struct TIEJpegReadInfo
{
  // asked
  uint8_t DctMethod = 0; // TIOJPEGDctMethod
  uint8_t Scale = 1;     // TIOJPEGScale: 0 autocalc, 1 full, 2 half, 3 quarter, 4 eighth
  int32_t WantWidth = 0; // for autocalc
  int32_t WantHeight = 0;
  bool Native = false; // keep the file's pixel format (ie8g, ieCMYK)
  // Rows that need converting (CMYK always, colour rows when ColourManaged and the file holds a
  // valid profile) go through IEConvertColorFunction with these parameters, whose profiles the
  // default hook converts through; nullptr gives the plain conversions.
  TIOParamsVals* ConvertParams = nullptr;
  bool ColourManaged = false;
  // The colour space the data is known to be in (a TIFF's photometric says it, its JPEG streams
  // carry no marker): 1 + a TIOJPEGColorspace; 0 takes what the file's markers say.
  uint8_t KnownColorSpace = 0;
  // found
  int32_t Width = 0, Height = 0, OriginalWidth = 0, OriginalHeight = 0, ScaleUsed = 1;
  int32_t BitsPerSample = 8, SamplesPerPixel = 0;
  uint8_t ColorSpace = 2; // TIOJPEGColorspace
  bool ColorSpaceKnown = false;
  bool Progressive = false;
  bool DpiKnown = false;
  int32_t DpiX = 0, DpiY = 0;
  int32_t WarningTot = 0, WarningCode = 0;
};

// Decodes the JPEG found by JpegTryStream from the stream position. Tables is an abbreviated
// tables-only stream or nullptr. Markers (optional) receives the saved APP and COM
// markers, the first APP0 left out; Icc (optional) receives an embedded profile. Aborting is
// the caller's flag; Percent, when set, gets percents per row. False with Error for a failure
// (the flag is set then); rows decoded before it stay.
bool IEJpegRead(TStream* Stream, TStream* Tables, TIEBitmap* Bitmap, TIEJpegReadInfo& Info,
                TIEMarkerList* Markers, TIEICC* Icc, std::atomic<bool>* Aborting,
                const std::function<void(int)>& Percent, bool ParamsOnly, bool RawYCbCr, bool InvertCMYK,
                std::string& Error);

struct TIEJpegWriteInfo
{
  uint8_t ColorSpace = 2; // TIOJPEGColorspace
  int32_t Quality = 80;
  uint8_t DctMethod = 0;
  bool OptimalHuffman = false;
  int32_t Smooth = 0;
  bool Progressive = false;
  int32_t DpiX = 0, DpiY = 0;
};

// Encodes Bitmap as one JPEG datastream at the stream position, writing the markers of the
// list (APP14 left out) after libjpeg's own. A libjpeg error sets the flag and raises
// EIEJpegException; an empty image sets the flag and writes nothing.
void IEJpegWrite(TStream* Stream, TIEBitmap* Bitmap, const TIEJpegWriteInfo& Info, TIEMarkerList* Markers,
                 std::atomic<bool>* Aborting, const std::function<void(int)>& Percent);

// ---- stream managers and the error manager, shared with the wrappers ----
void IEJpegAttachSource(jpeg_decompress_struct* cinfo, TStream* Stream, std::atomic<bool>* Aborting);
void IEJpegFreeSource(jpeg_decompress_struct* cinfo);
void IEJpegAttachDestination(jpeg_compress_struct* cinfo, TStream* Stream, std::atomic<bool>* Aborting);
void IEJpegFreeDestination(jpeg_compress_struct* cinfo);

// ---- libjpeg's decompression steps for other decoders (the camera RAW reader) ----
// Each takes the untyped decompression record made by IEJPEG_CreateDecompStruct. libjpeg's
// errors reach the caller as EIEJpegException (the error manager has no abort flag). Colour
// rows come out blue, green, red, as from the reader above.
using TIEJpegFillInputBuffer = bool (*)(void* DecompStruct);
void* IEJPEG_CreateDecompStruct();
void IEJPEG_FreeDecompStruct(void* DecompStruct);
void* IEJPEG_CreateErrMgr(void* DecompStruct);
void IEJPEG_FreeErrMgr(void* ErrMgr);
void IEJPEG_CreateDecompress(void* DecompStruct);
// Also frees the source manager IEJPEG_SetReadStream attached.
void IEJPEG_DestroyDecompress(void* DecompStruct);
void IEJPEG_SetReadStream(void* DecompStruct, TStream* Stream);
// The caller's routine refills the input through IEJPEG_SetNextInput and returns true.
void IEJPEG_SetFillInputBuffer(void* DecompStruct, TIEJpegFillInputBuffer Fill);
void IEJPEG_SetNextInput(void* DecompStruct, const void* Data, size_t Count);
int IEJPEG_ReadHeader(void* DecompStruct, bool RequireImage);
bool IEJPEG_StartDecompress(void* DecompStruct);
int IEJPEG_GetOutputWidth(void* DecompStruct);
int IEJPEG_GetOutputHeight(void* DecompStruct);
int IEJPEG_GetOutputComponents(void* DecompStruct);
int IEJPEG_GetOutputScanline(void* DecompStruct);
// Rows of samples from the record's memory manager (PoolId 0 image, 1 permanent), freed with it.
void* IEJPEG_AllocSArray(void* DecompStruct, int PoolId, unsigned SamplesPerRow, unsigned Rows);
int IEJPEG_ReadScanlines(void* DecompStruct, void* SampleArray, int MaxLines);
bool IEJPEG_FinishDecompress(void* DecompStruct);

// ---- tools over a datastream ----
enum TIEJpegTransform : uint8_t
{
  jtNone,
  jtCut,
  jtHorizFlip,
  jtVertFlip,
  jtTranspose,
  jtTransverse,
  jtRotate90,
  jtRotate180,
  jtRotate270
};
enum TIEJpegCopyMarkers : uint8_t
{
  jcCopyNone,
  jcCopyComments,
  jcCopyAll
};

// Recompresses without decoding; Cut is left, top, right, bottom (inclusive) for jtCut. False
// with the flag set on failure; the destination then holds nothing new.
bool IEJpegLosslessTransformEx(TStream* Source, TStream* Dest, std::atomic<bool>* Aborting,
                               TIEJpegTransform Transform, bool GrayScale, TIEJpegCopyMarkers CopyMarkers,
                               const TRect& Cut, std::string& Error);

// Copies the datastream, putting Segment (the payload of one Marker segment, none when empty)
// after the first APP0 or APP1, or in place of the old segment of that kind.
bool IEJpegInjectSegment(TStream* Source, TStream* Dest, uint8_t Marker, const std::vector<uint8_t>& Segment,
                         const std::function<void(int)>& Percent);

// Quality estimates, one per luminance or chrominance quantisation table (at most 15).
std::vector<int32_t> IEJpegQualityEstimates(TStream* Stream);
int32_t IEGetJpegLength(TStream* Stream);
// Reassembles an APP2 ICC profile into Icc; false when there is none. The position is restored.
bool IEGetJpegICCInto(TStream* Stream, TIEICC* Icc);

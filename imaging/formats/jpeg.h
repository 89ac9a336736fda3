// JPEG through the parameter record: the reader, the writer and the datastream tools of
// jpegcodec.h with the record's fields copied in and out.
#pragma once

#include <cstdint>

#include "imaging/formats/jpegcodec.h"

class TIOParamsVals;
struct TProgressRec;

// Flags: Preview fills the record only; RawYCbCr asks for YCbCr samples; ReadMetaTags loads
// IPTC from the saved markers; InvertCMYK inverts CMYK samples before conversion;
// RemoveAppliedICC drops the APP2 profile markers once the embedded profile has converted the
// pixels (colour management on: iegEnableCMS).
void ReadJPegStream(TStream* InStream, TStream* TablesStream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                    TProgressRec& Progress, bool Preview, bool RawYCbCr, bool ReadMetaTags, bool InvertCMYK,
                    bool RemoveAppliedICC);
void WriteJPegStream(TStream* OutStream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

bool IEJpegInjectIPTC(TStream* InputStream, TStream* OutputStream, TIEIPTCInfoList* IPTC,
                      TProgressRec& Progress);
// Copies the JPEG with Params' EXIF fields as its APP1 block (replacing the EXIF one it had);
// false when the block does not fit one segment or the source has no APP0/APP1 to put it by.
bool IEJpegInjectEXIF(TStream* InputStream, TStream* OutputStream, TIOParamsVals& Params,
                      TProgressRec& Progress);
void IEJpegLosslessTransform(TStream* InStream, TStream* OutStream, TProgressRec& Progress,
                             TIEJpegTransform Transform, bool GrayScale, TIEJpegCopyMarkers CopyMarkers,
                             TRect& CutRect);
// Estimates in a new buffer the caller frees with delete[]; returns their count (0 to 15).
int IEGetJpegQuality(TStream* InStream, int32_t*& Buffer);
void IEGetJpegICC(TStream* InStream, TIOParamsVals& Params);

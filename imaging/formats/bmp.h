// BMP and bare DIB through the parameter record: BMPReadStream and BMPWriteStream copy the
// record's fields to and from the format-level codec of bmpcodec.h.
#pragma once

#include <cstdint>
#include <memory>

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TProgressRec;

// Reads the BMP at the stream position into Bitmap and Params. AlphaChannel receives the alpha
// of a 32-bit file as an 8-bit mask (nullptr when there is none). Failure sets the abort flag.
void BMPReadStream(TStream* Stream, TIEBitmap* Bitmap, int64_t BlockDim, TIOParamsVals& Params,
                   TProgressRec& Progress, bool Preview, bool MissingFileHead,
                   std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha);
// Writes Bitmap as a BMP file at the stream position. Failure sets the abort flag.
void BMPWriteStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

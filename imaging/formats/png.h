// PNG through libpng and the parameter record: the reader (ReadPNGStream), the writer
// (WritePNGStream) and a decoder of a PNG held in memory (IEPNGDecodeBuffer). The content probe
// IsPNGStream lives with the other probes (ieprobes.h). The picture class TPNGObject is a
// separate implementation (pngimage.h) and shares nothing with these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TProgressRec;

// Decodes the PNG at the stream position into Bitmap (and its alpha channel) and fills Params;
// Preview fills Params only. A damaged or truncated file sets the abort flag; the rows decoded
// before the damage stay in the bitmap.
void ReadPNGStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview);

// Encodes Bitmap as PNG at the stream position. Mask, when given, is an 8-bit mask (255 opaque)
// that carries the transparency. A libpng error raises EInvalidGraphic "Error on creating PNG";
// a stream that takes fewer bytes than given sets the abort flag.
void WritePNGStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    TIEMask* Mask);

// Decodes a whole PNG held in memory into Bitmap: ie24RGB (with an alpha channel when the file
// has transparency) or ie1g for black-and-white files. False on any damage, with the reason in
// Error when given.
bool IEPNGDecodeBuffer(const void* Buffer, size_t Size, TIEBitmap* Bitmap, std::string* Error = nullptr);

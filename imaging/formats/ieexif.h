// EXIF blocks: the parameter record's EXIF fields and thumbnail to and from the payload of a
// JPEG APP1 marker ("Exif", two zero bytes, then a little TIFF whose first page holds the tags
// and whose second page, when there is one, is the thumbnail as old-style JPEG) or a TIFF
// stream (camera RAW files), and the orientation turn that shows a camera image upright.
//
// EXIF orientation values (TIFF and EXIF tag 274): 1 upright; 2 mirrored left to right; 3 turned
// 180 degrees; 4 mirrored top to bottom; 5 transposed; 6 needing a quarter turn clockwise; 7
// transversed; 8 needing a quarter turn counter-clockwise.
#pragma once

#include <cstdint>

class TIEBitmap;
class TIOParamsVals;
class TStream;

// Builds the APP1 payload of Params' EXIF fields (and EXIF_Bitmap as thumbnail) in a new block
// from std::malloc that the caller frees with std::free.
void SaveEXIFToStandardBuffer(TIOParamsVals* Params, void*& Buffer, int32_t& Length);
// Fills Params' EXIF fields and thumbnail from an APP1 payload; false, Params untouched, when it
// does not begin with "Exif" and a zero byte.
bool LoadEXIFFromStandardBuffer(const void* Buffer, int32_t Length, TIOParamsVals* Params);
// Fills Params' EXIF fields and thumbnail from the TIFF at the stream position (restored).
bool IELoadEXIFFromTIFF(TStream* Stream, TIOParamsVals* Params);
// The offset from the stream position of the first TIFF header in the next 131072 bytes, or -1;
// the position is restored.
int64_t IESearchEXIFInfo(TStream* Stream);
void IECopyEXIFFields(TIOParamsVals* Source, TIOParamsVals* Dest);

// Turns or mirrors Bitmap (and its alpha channel) in place so that an image stored with that
// orientation shows upright; 1 and unknown values change nothing. Every pixel format.
void IEAdjustEXIFOrientation(TIEBitmap* Bitmap, int32_t Orientation);

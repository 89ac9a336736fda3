// Windows icons (ICO) and cursors (CUR), little-endian, from the stream position.
//
// Header, 6 bytes: reserved 0, type (1 icon, 2 cursor), image count. Directory: 16 bytes an image:
// width and height bytes (0 means 256, or "see the bitmap header"), colour count, reserved, then
// planes and bit count (icons) or the hot spot x and y (cursors), the image's byte size and its
// offset from the start of the file. Each image is either a PNG file or a 40-byte bitmap info
// header whose height counts both masks (twice the image), a palette for up to 8 bits, the XOR
// (colour) rows and the AND mask (1 bit a pixel, set = transparent), both bottom-up with rows
// padded to 4 bytes.
// Pitfalls: directories that disagree with the bitmap header (the header wins when it is sane),
// colour counts smaller than the bit depth needs, 32-bit images whose alpha bytes are all zero
// (their AND mask is the transparency then), PNG images inside the icon.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/iobase/ieparams.h"

class TStream;
class TIEBitmap;
class TIEMask;
struct TProgressRec;

// The images a multi-image load takes: the directory's entries up to the first one that names
// image data an earlier entry names, or lies past the stream (a file of a few kilobytes could
// otherwise name one image thousands of times). The position is restored.
int32_t _EnumICOImStream(TStream* Stream);

// Read the image ICO_IMAGEINDEX / CUR_IMAGEINDEX. A stream that starts with "BM" is read as a BMP
// by ICOReadStream. AlphaChannel receives the transparency as an 8-bit mask (255 opaque), nullptr
// when the image is opaque throughout; transparent pixels of palette images take ICO_BACKGROUND
// (CUR_BACKGROUND). An index out of range or a damaged image sets the abort flag.
void ICOReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                   TProgressRec& Progress, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha);
void CURReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                   TProgressRec& Progress, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha);

// One image per size, resampled from Bitmap, at BitCounts[i] bits (1, 4, 8, 24, 32; 0 takes the
// depth from SAMPLESPERPIXEL/BITSPERSAMPLE; a missing entry counts as 0). Offsets in the directory
// count from the position where the icon starts.
void ICOWriteStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    const std::vector<TIOICOSize>& Sizes, const std::vector<int32_t>& BitCounts);

// One image per element at its own size, at the depth its parameters give.
struct TIEIcoImage
{
  TIEBitmap* Bitmap = nullptr;
  TIOParamsVals* Params = nullptr;
};
void ICOWriteStream2(TStream* Stream, const std::vector<TIEIcoImage>& Images, TProgressRec& Progress);

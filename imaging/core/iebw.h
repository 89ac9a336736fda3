// Black and white: the bit helpers every 1-bit operation rests on (leftmost pixel in the most
// significant bit, a set bit is white), 1-bit to 24-bit expansion, ordered dithering and
// threshold conversion to 1 bit, the gray histogram and colour reduction in place.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

class TIEBitmap;

// The masks of the eight pixels of a byte, leftmost first (0x80 .. 0x01).
extern const uint8_t iebitmask1[8];
// The ordered-dither matrix, indexed [x mod 8][y mod 8].
extern const int32_t BWORDERPATTERN[8][8];

// The masked byte of pixel X: non-zero when its bit is set.
inline uint8_t _GetPixelbw(const uint8_t* Row, int X)
{
  return Row[X >> 3] & iebitmask1[X & 7];
}
inline void _SetPixelbw(uint8_t* Row, int X, int Value)
{
  if (Value)
    Row[X >> 3] |= iebitmask1[X & 7];
  else
    Row[X >> 3] &= static_cast<uint8_t>(~iebitmask1[X & 7]);
}

// Copies BitCount bits from bit SourceBitOffset of Source to bit DestBitOffset of Dest; bits of
// Dest outside the run keep their values. At most SourceBytes - SourceBitOffset div 8 bytes
// are read from the byte holding SourceBitOffset (bits past them read as 0). Nothing for
// BitCount < 1 or a negative offset.
void _CopyBits(uint8_t* Dest, const uint8_t* Source, int DestBitOffset, int SourceBitOffset, int BitCount,
               int SourceBytes);

// One 1-bit row of Width pixels into 24-bit black (0) and white (255) pixels.
void _ConvRow1To24(const uint8_t* Source, uint8_t* Dest, int Width);
// Platform bitmaps: Dest becomes 24 bits at Source's size (Source 1 bit).
void _Conv1to24(TBitmap* Source, TBitmap* Dest, TProgressRec& Progress);
// Dest is allocated ie24RGB at Source's size (Source ie1g) and each row expanded.
void _Conv1to24Ex(TIEBitmap* Source, TIEBitmap* Dest, TProgressRec& Progress);

// An ie24RGB Bitmap becomes ie1g by ordered dithering; other formats: nothing.
void _ConvertToBWOrdered(TIEBitmap* Bitmap, TProgressRec& Progress);
// An ie24RGB Bitmap becomes ie1g by a threshold (see _ConvertToBWThresholdEx); others: nothing.
void _ConvertToBWThreshold(TIEBitmap* Bitmap, int Threshold, TProgressRec& Progress);
// Fills the allocated ie1g Dest (Source's size) from Source of any format: a pixel is white
// unless its gray value is below Threshold. Threshold -2: maximum entropy; -1: the gray of the
// image's mean colour; other values as given.
void _ConvertToBWThresholdEx(TIEBitmap* Source, TIEBitmap* Dest, int Threshold, TProgressRec& Progress);

// Zeroes Counts, then counts the gray level of every pixel (ie1g: entries 0 and 1).
void _GetGrayHistogram(TIEBitmap* Bitmap, int32_t* Counts);

// Reduces an ie24RGB Bitmap in place to at most NumColors colours (still ie24RGB); Palette, when
// given, receives the NumColors colours chosen. Other formats: nothing.
void _ConvertToEx(TIEBitmap* Bitmap, int NumColors, TRGB* Palette, const TIEProgressEvent& OnProgress,
                  TObject* Sender);

// Read-only measurements of an image: the colour histogram, the number of colours, the
// dominant colour, row and column density profiles, channels extracted as gray images, and the
// comparison of two bitmaps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

class TIEBitmap;
class TIEMask;
class TBitmap;

struct THistogramItem
{
  uint32_t r, g, b, gray;
};
// Entry v counts the pixels whose red (green, blue, gray) is v; gray by the shared weights.
using THistogram = THistogramItem[256];

// Hist is cleared and counts the region's pixels that the mask selects (no mask or an empty
// one selects all; the mask in image coordinates). ie24RGB only: other formats leave Hist as it
// was.
void _GetHistogram(TIEBitmap* Bitmap, THistogram& Hist, int x1, int y1, int x2, int y2, TIEMask* Mask);
// The number of distinct colours of the region of an ie24RGB image (0 for other formats).
int _GetImageNumColors(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2);
// The most frequent colour of the whole image and its share in percent, -1 (Color unchanged)
// for an empty image or a format other than ie1g and ie24RGB. A tie goes to the colour first
// met in row order.
double _GetDominantColor(TIEBitmap* Bitmap, TRGB& Color);
// Gray sums of the region's rows and columns (ie24RGB), or counts of set bits (ie1g), each
// scaled so that the largest becomes RowScale (ColumnScale). The vectors get one entry per row
// (column) of the region; other formats leave them as they were.
void _CalcDensityHistogram(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2,
                           const TIEProgressEvent& OnProgress, TObject* Sender,
                           std::vector<int32_t>& RowValues, std::vector<int32_t>& ColumnValues, int RowScale,
                           int ColumnScale);
// A new ie24RGB gray image of channel byte Channel (0 blue, 1 green, 2 red; above 2 red) of an
// ie24RGB image; nullptr for other formats.
std::unique_ptr<TIEBitmap> _GetRGBChannel(TIEBitmap* Bitmap, int Channel, const TIEProgressEvent& OnProgress,
                                          TObject* Sender);
// The same with hue (Channel 0 and any other than 1, 2: x 255 / 359), saturation (1) or value (2,
// both x 255 / 99) of the integer HSV model.
std::unique_ptr<TIEBitmap> _GetHSVChannel(TIEBitmap* Bitmap, int Channel, const TIEProgressEvent& OnProgress,
                                          TObject* Sender);
// The three channels at once into the given bitmaps (each allocated ie24RGB; nullptr skipped).
void _GetRGBChannelAll(TIEBitmap* Bitmap, TIEBitmap* Red, TIEBitmap* Green, TIEBitmap* Blue,
                       const TIEProgressEvent& OnProgress, TObject* Sender);
void _GetHSVChannelAll(TIEBitmap* Bitmap, TIEBitmap* Hue, TIEBitmap* Saturation, TIEBitmap* Value,
                       const TIEProgressEvent& OnProgress, TObject* Sender);
// True when size, pixel format, alpha presence, every row byte (padding included) and every
// alpha byte are equal.
bool _BitmapCompareXEx(TIEBitmap* A, TIEBitmap* B);
// True when size, pixel format and the pixel block are equal.
bool _BitmapCompareX(TBitmap* A, TBitmap* B);

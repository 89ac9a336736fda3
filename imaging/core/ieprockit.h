// Small pieces every region kernel of the processing unit shares: the region cut to the bitmap,
// the two ways rows are turned into percent, and rows of ie24RGB pixels mapped through three
// channel tables (the inner loop of every table-driven colour operation).
#pragma once

#include <algorithm>
#include <cstdint>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprogress.h"

// Cuts x1, y1 (inclusive) and x2, y2 (exclusive) to the bitmap; false when nothing is left.
inline bool IEClipRegion(TIEBitmap* Bitmap, int& x1, int& y1, int& x2, int& y2)
{
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Bitmap->GetWidth());
  y2 = std::min(y2, Bitmap->GetHeight());
  return x1 < x2 && y1 < y2;
}

// After Done of Rows rows of a region: truncation of Done x 100 / (Rows - 1 + 0.5). The formula
// passes 100 on the last row; the event never sees more than 100.
inline void IERowProgress(const TIEProgressEvent& OnProgress, TObject* Sender, int Done, int Rows)
{
  if (OnProgress)
    OnProgress(Sender, std::min<int32_t>(100, static_cast<int32_t>(Done * (100.0 / (Rows - 1 + 0.5)))));
}

// After row Row (from 0) of a whole image of Height rows: truncation of Row x 100 / Height.
inline void IEHeightProgress(const TIEProgressEvent& OnProgress, TObject* Sender, int Row, int Height)
{
  if (OnProgress) OnProgress(Sender, static_cast<int32_t>(Row * (100.0 / Height)));
}

// A non-empty ie24RGB image.
inline bool IEIs24(TIEBitmap* Bitmap)
{
  return Bitmap && Bitmap->GetPixelFormat() == ie24RGB && !Bitmap->IsEmpty();
}

// Three 256-entry tables in TRGB order: blue, green, red.
struct TIELut3
{
  alignas(64) uint8_t T[3][256];
};

// Count pixels of an ie24RGB row mapped in place through the tables.
void IEMapRow24(uint8_t* Row, int Count, const TIELut3& Lut);
// The same from one row into another (the same row, or rows that do not overlap).
void IEMapRow24To(const uint8_t* Src, uint8_t* Dst, int Count, const TIELut3& Lut);
// Every pixel of the region of an ie24RGB bitmap (clipped) through the tables, with
// IERowProgress after each row. Other formats are left unchanged.
void IEMapRegion24(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIELut3& Lut,
                   const TIEProgressEvent& OnProgress, TObject* Sender);
// The same over the whole image, with IEHeightProgress after each row.
void IEMapImage24(TIEBitmap* Bitmap, const TIELut3& Lut, const TIEProgressEvent& OnProgress, TObject* Sender);
// Dst's pixels become Src's through the tables: the bytes IEMapImage24 would leave in a copy
// of Src, in one pass. Both ie24RGB of one size (distinct images), else false and nothing.
bool IEMapImage24To(TIEBitmap* Src, TIEBitmap* Dst, const TIELut3& Lut);
// The tables of First followed by Then: mapping through it gives the bytes of both in turn.
TIELut3 IEComposeLut(const TIELut3& First, const TIELut3& Then);
// Lets tests run the plain row kernel where the vector one would be chosen.
void IEUseVectorLutKernel(bool Use);

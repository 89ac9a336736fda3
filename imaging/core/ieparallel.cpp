#include "imaging/core/ieparallel.h"
#include "imaging/core/ieresample.h"

#include <cstdint>
#include <cstring>

int64_t gIEParallelMinCost = int64_t(1) << 17;

bool IERowsShareable(TIEBaseBitmap* Bitmap)
{
  if (auto* w = dynamic_cast<TIEBitmapWindow*>(Bitmap)) return IERowsShareable(w->Base());
  auto* b = dynamic_cast<TIEBitmap*>(Bitmap);
  return !Bitmap || (b && b->Location() != ieFile);
}

bool IERowsBottomUp(TIEBitmap* Bitmap)
{
  // File-located rows are mapped one at a time: their addresses say nothing.
  if (!Bitmap || Bitmap->Location() == ieFile || Bitmap->GetHeight() < 2) return false;
  return static_cast<const uint8_t*>(Bitmap->GetScanLine(1)) < static_cast<const uint8_t*>(Bitmap->GetScanLine(0));
}

int IEParallelBands(int Rows, int64_t RowCost)
{
  const int threads = RtlThreadCount();
  if (threads <= 1 || Rows < 2 || RtlInParallelBand()) return 1;
  // Rows x cost in hand-offs' worth, saturated: a caller's cost may be absurd.
  const int64_t cost = std::max<int64_t>(RowCost, 1), unit = std::max<int64_t>(gIEParallelMinCost, 1);
  const int64_t worth = cost > INT64_MAX / Rows ? INT64_MAX / unit : int64_t(Rows) * cost / unit;
  if (worth < 2) return 1;
  // A few bands per thread even out rows of unequal cost and threads that start late.
  return int(std::min<int64_t>({worth, int64_t(threads) * 4, Rows}));
}

TIEBandEdgeRows::TIEBandEdgeRows(TIEBitmap* Bitmap, int Top, int Rows, int Bands, int Reach)
    : FBitmap(Bitmap), FTop(Top)
{
  if (Bands <= 1 || Rows <= 0) return;
  FRowLen = size_t(Bitmap->GetRowLen());
  FSlot.assign(size_t(Rows), -1);
  int count = 0;
  for (int b = 1; b < Bands; ++b) {
    const int edge = IEBandFirst(Rows, Bands, b);
    for (int y = std::max(edge - Reach, 0); y < std::min(edge + Reach, Rows); ++y)
      if (FSlot[size_t(y)] < 0) FSlot[size_t(y)] = count++;
  }
  FCopies.resize(size_t(count) * FRowLen);
  for (int y = 0; y < Rows; ++y)
    if (FSlot[size_t(y)] >= 0)
      std::memcpy(FCopies.data() + size_t(FSlot[size_t(y)]) * FRowLen, Bitmap->GetScanLine(Top + y), FRowLen);
}

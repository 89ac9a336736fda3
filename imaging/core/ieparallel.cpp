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
  return static_cast<const uint8_t*>(Bitmap->GetScanLine(1)) <
         static_cast<const uint8_t*>(Bitmap->GetScanLine(0));
}

int IEParallelBands(int Rows, int64_t RowCost)
{
  if (Rows < 2 || RtlInParallelBand()) return 1;
  // Rows x cost in hand-offs' worth, saturated: a caller's cost may be absurd.
  const int64_t cost = std::max<int64_t>(RowCost, 1), unit = std::max<int64_t>(gIEParallelMinCost, 1);
  const int64_t worth = cost > INT64_MAX / Rows ? INT64_MAX / unit : int64_t(Rows) * cost / unit;
  if (worth < 2) return 1;
  // Asked last: the first ask starts the pool, which small work never needs.
  const int threads = RtlThreadCount();
  if (threads <= 1) return 1;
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

TIERowRanges::TIERowRanges(int Rows, int Bands, int MinRun)
    : FRange(size_t(std::max(Bands, 1))), FMinRun(std::max(MinRun, 1))
{
  const int n = int(FRange.size());
  for (int b = 0; b < n; ++b)
    FRange[size_t(b)].Span.store(uint64_t(uint32_t(IEBandFirst(Rows, n, b))) |
                                     uint64_t(uint32_t(IEBandFirst(Rows, n, b + 1))) << 32,
                                 std::memory_order_relaxed);
}

bool TIERowRanges::Next(int Band, int& Row)
{
  auto next = [](uint64_t v) { return int64_t(uint32_t(v)); };
  auto end = [](uint64_t v) { return int64_t(v >> 32); };
  auto pack = [](int64_t n, int64_t e) { return uint64_t(uint32_t(n)) | uint64_t(uint32_t(e)) << 32; };
  std::atomic<uint64_t>& mine = FRange[size_t(Band)].Span;
  for (uint64_t v = mine.load(std::memory_order_acquire); next(v) < end(v);)
    if (mine.compare_exchange_weak(v, pack(next(v) + 1, end(v)), std::memory_order_acq_rel)) {
      Row = int(next(v));
      return true;
    }
  // Spent: the back half of the fullest range, while one is worth splitting. Rows only ever
  // leave a range, so a stale view of one fails its exchange and is read again.
  for (;;) {
    size_t victim = FRange.size();
    uint64_t seen = 0;
    int64_t most = 0;
    for (size_t b = 0; b < FRange.size(); ++b) {
      const uint64_t v = FRange[b].Span.load(std::memory_order_acquire);
      if (end(v) - next(v) > most) most = end(v) - next(v), victim = b, seen = v;
    }
    if (victim == FRange.size() || most < 2 * FMinRun) return false;
    const int64_t from = end(seen) - most / 2;
    if (FRange[victim].Span.compare_exchange_strong(seen, pack(next(seen), from),
                                                    std::memory_order_acq_rel)) {
      // Only this band takes from its own range while it is spent, and no other band splits
      // an empty range, so the plain store cannot overwrite another's change.
      mine.store(pack(from + 1, end(seen)), std::memory_order_release);
      Row = int(from);
      return true;
    }
  }
}

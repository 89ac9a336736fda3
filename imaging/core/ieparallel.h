// Row loops of the kernels split in bands over the library's worker pool, with the single-thread
// contract kept: the progress callback runs on the calling thread, in order, once per row done,
// exactly as often as in one loop; a callback that stops the operation (returns false, or
// throws) stops every band at its next row; an exception of a band reaches the caller.
//
// A kernel splits only where each row's output depends on nothing another band writes, so the
// bytes do not depend on the number of bands. Small jobs (see gIEParallelMinCost) and images
// whose rows are not all in memory (file-located ones map one row at a time) stay on the
// calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "platform/rtl/threadpool.h"

// The work (bytes read and written, roughly) below which a band is not worth a hand-off to
// another thread: a job smaller than two of these stays on the calling thread. Tests lower it to
// split tiny images.
extern int64_t gIEParallelMinCost;

// Bands for Rows rows of RowCost bytes each: 1 when the job stays on the calling thread.
int IEParallelBands(int Rows, int64_t RowCost);

// True when every row of the bitmaps may be reached from several threads at once (a window on
// a part of a bitmap: when the bitmap's rows may).
bool IERowsShareable(TIEBaseBitmap* Bitmap);
template <class... B> bool IERowsShareable(TIEBaseBitmap* First, B*... Rest)
{
  return IERowsShareable(First) && (IERowsShareable(Rest) && ...);
}

// The bands for rows of the given bitmaps: 1 unless all of them may be shared.
template <class... B> int IEParallelBands(int Rows, int64_t RowCost, TIEBaseBitmap* First, B*... Rest)
{
  return IERowsShareable(First, Rest...) ? IEParallelBands(Rows, RowCost) : 1;
}

// Band b of Bands over [0, Rows): its first row (its last is the next band's first).
inline int IEBandFirst(int Rows, int Bands, int b)
{
  return int(int64_t(Rows) * b / Bands);
}

// For kernels that work in place and read up to Reach rows above and below the one they write:
// the rows near each inner band edge, copied before any band starts, so a band reads its
// neighbours' rows as they were before the operation, as one loop over all rows would (it read
// each row before writing it). Rows are bitmap rows; the bands cut [Top, Top + Rows).
class TIEBandEdgeRows
{
public:
  TIEBandEdgeRows(TIEBitmap* Bitmap, int Top, int Rows, int Bands, int Reach);
  // Row y as the band [First, Last) must see it.
  const uint8_t* Row(int y, int First, int Last) const
  {
    if ((y < First || y >= Last) && y >= FTop && y - FTop < int(FSlot.size()) && FSlot[size_t(y - FTop)] >= 0)
      return FCopies.data() + size_t(FSlot[size_t(y - FTop)]) * FRowLen;
    return static_cast<const uint8_t*>(FBitmap->GetScanLine(y));
  }

private:
  TIEBitmap* FBitmap;
  int FTop;
  size_t FRowLen = 0;
  std::vector<int32_t> FSlot; // by row from Top: the copy's index, or -1
  std::vector<uint8_t> FCopies;
};

// Handed to a band: call Done() after each row; false means stop now.
class TIEBandRows
{
public:
  bool Done()
  {
    if (FSerialAfter) return FSerialAfter();
    FDone->fetch_add(1, std::memory_order_release);
    if (FCaller == std::this_thread::get_id()) FPump();
    return !FStop->load(std::memory_order_relaxed);
  }
  bool Stopped() const { return FStop && FStop->load(std::memory_order_relaxed); }

private:
  template <class BandFn, class AfterFn> friend void IEParallelBandsRunIndexed(int, int, BandFn&&, AfterFn&&);
  std::function<bool()> FSerialAfter;
  std::atomic<int>* FDone = nullptr;
  std::atomic<bool>* FStop = nullptr;
  std::function<void()> FPump;
  std::thread::id FCaller;
};

namespace ieparallel_detail {
template <class AfterFn> bool CallAfter(AfterFn& After, int Row)
{
  if constexpr (std::is_void_v<decltype(After(Row))>) {
    After(Row);
    return true;
  } else {
    return bool(After(Row));
  }
}
} // namespace ieparallel_detail

// Runs Band(b, bands, rows) for b in [0, bands), where bands is Bands, or 1 when the loop stays
// on this thread (Bands 1 or less, or a loop inside a band). After(i) is called on this thread
// for i = 0 .. Rows - 1 in order as rows are done (a band's rows.Done() counts one); After may
// return false to stop.
template <class BandFn, class AfterFn>
void IEParallelBandsRunIndexed(int Rows, int Bands, BandFn&& Band, AfterFn&& After)
{
  if (Rows <= 0) return;
  TIEBandRows rows;
  if (Bands <= 1 || RtlInParallelBand()) {
    int i = 0;
    rows.FSerialAfter = [&] { return ieparallel_detail::CallAfter(After, i++); };
    Band(0, 1, rows);
    return;
  }
  std::atomic<int> done{0};
  std::atomic<bool> stop{false};
  int reported = 0;
  rows.FDone = &done;
  rows.FStop = &stop;
  rows.FCaller = std::this_thread::get_id();
  rows.FPump = [&] {
    for (const int n = done.load(std::memory_order_acquire); reported < n && !stop.load();) {
      try {
        if (!ieparallel_detail::CallAfter(After, reported++)) stop.store(true);
      } catch (...) {
        stop.store(true); // the bands stop now, not once the exception has reached the pool
        throw;
      }
    }
  };
  const std::function<void(int)> band = [&](int b) {
    TIEBandRows mine = rows;
    Band(b, Bands, mine);
  };
  RtlRunBands(Bands, band, rows.FPump, stop);
  rows.FPump(); // the rows the last bands finished after the pool's last call
}

// Runs Band(first, last, rows) over [0, Rows) cut in Bands bands (1: one call on this thread),
// After as above.
template <class BandFn, class AfterFn>
void IEParallelBandsRun(int Rows, int Bands, BandFn&& Band, AfterFn&& After)
{
  IEParallelBandsRunIndexed(
      Rows, Bands,
      [&](int b, int bands, TIEBandRows& rows) {
        const int first = IEBandFirst(Rows, bands, b), last = IEBandFirst(Rows, bands, b + 1);
        if (first < last) Band(first, last, rows);
      },
      After);
}

// Rows handed out to the bands of one job for kernels that make something once per run of
// rows (the resampler's ring of source rows): each band begins on an equal range of its own and
// takes its rows in order; a band whose range is spent takes the back half of the fullest
// other range, so the threads end together however late each began or however fast it ran, and
// the runs stay long. A range is split only while both halves keep at least MinRun rows.
class TIERowRanges
{
public:
  TIERowRanges(int Rows, int Bands, int MinRun);
  // The next row for band Band into Row; false once no range has rows Band may take.
  bool Next(int Band, int& Row);

private:
  // Next row (low half) and end (high half) of a range, changed by compare-and-swap only.
  struct alignas(64) TRange
  {
    std::atomic<uint64_t> Span{0};
  };
  std::vector<TRange> FRange;
  int64_t FMinRun;
};

// Band(ranges, b, rows) for each band b over [0, Rows) in Bands bands taken as TIERowRanges
// hands them out (one band, in row order, on this thread when the loop stays there); After as
// above.
template <class BandFn, class AfterFn>
void IEParallelRowRangesRun(int Rows, int Bands, int MinRun, BandFn&& Band, AfterFn&& After)
{
  if (Rows <= 0) return;
  const int bands = Bands <= 1 || RtlInParallelBand() ? 1 : Bands;
  TIERowRanges ranges(Rows, bands, MinRun);
  IEParallelBandsRunIndexed(
      Rows, bands, [&](int b, int, TIEBandRows& rows) { Band(ranges, b, rows); }, After);
}

// Row(y) for each y in [0, Rows) in Bands bands, After(i) as above.
template <class RowFn, class AfterFn> void IEParallelRows(int Bands, int Rows, RowFn&& Row, AfterFn&& After)
{
  IEParallelBandsRun(
      Rows, Bands,
      [&](int first, int last, TIEBandRows& rows) {
        for (int y = first; y < last; ++y) {
          Row(y);
          if (!rows.Done()) return;
        }
      },
      After);
}

// True when the bitmap's rows lie bottom-up in memory (an in-memory image): a loop then walks
// each band from its last row to its first, so the reads rise through memory as one stream,
// which the prefetchers follow; taken top-down, each row starts a new stream below the last
// and a pass over memory took twice as long.
bool IERowsBottomUp(TIEBitmap* Bitmap);
// Whether a loop of Bands bands over the bitmap's rows walks upward: in memory order, unless one
// loop on the calling thread Reports progress to a handler; that one keeps the top-down order,
// so a handler that looks at the image, or throws, meets the rows it always met.
inline bool IERowsUpward(TIEBitmap* Bitmap, int Bands, bool Reports)
{
  return (Bands > 1 || !Reports) && IERowsBottomUp(Bitmap);
}

// As IEParallelRows, with each band's rows taken from its last to its first when Upward. After
// still counts rows done, so progress is the same; only which rows a stop leaves done differs.
template <class RowFn, class AfterFn>
void IEParallelRowsUpward(int Bands, int Rows, bool Upward, RowFn&& Row, AfterFn&& After)
{
  IEParallelBandsRun(
      Rows, Bands,
      [&](int first, int last, TIEBandRows& rows) {
        for (int i = first; i < last; ++i) {
          Row(Upward ? first + last - 1 - i : i);
          if (!rows.Done()) return;
        }
      },
      After);
}

// Row(y) for each y in [0, Rows), no progress.
template <class RowFn> void IEParallelRows(int Bands, int Rows, RowFn&& Row)
{
  IEParallelRows(Bands, Rows, Row, [](int) {});
}

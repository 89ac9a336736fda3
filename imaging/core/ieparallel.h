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
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
// A step of a spin-wait (tells the processor, and a hypervisor, that this thread is waiting).
inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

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
// and a pass over memory takes twice as long.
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

// Row(y) for y in [0, Rows), each a row of Bitmap costing RowCost, in bands over the threads
// where the bitmap's rows may be shared, and in memory order where IERowsUpward allows (Reports:
// After reports progress to a handler); After(i) as IEParallelRows.
template <class RowFn, class AfterFn>
void IEParallelBitmapRows(TIEBitmap* Bitmap, int Rows, int64_t RowCost, bool Reports, RowFn&& Row,
                          AfterFn&& After)
{
  const int bands = IEParallelBands(Rows, RowCost, Bitmap);
  IEParallelRowsUpward(bands, Rows, IERowsUpward(Bitmap, bands, Reports), Row, After);
}

// Two passes over the rows where the second needs what the first found over all of them (a
// mean): First(y) for each row, Between() once, then Second(y) for each row with After(i) as
// IEParallelRows (the first pass reports nothing). Bytes and progress do not depend on the
// threads, as long as First's result does not depend on the order of the rows.
//
// Both passes are one job, cut in Pieces pieces of rows: the threads claim pieces in the first
// pass; the one that finishes the last piece runs Between; then each thread takes its own
// pieces again, the last it read first (what it read last is still in its caches), and then any
// piece a slower thread has not begun. A thread waits for the others only once every piece has
// been claimed by a thread that is running it, so the wait ends whatever the pool lends: fewer
// workers than threads, none (the caller does every piece), or another caller's job meanwhile.
// Upward: rows in memory lie bottom-up, so each piece is walked from its last row to its first
// and the pieces are claimed from the last; both passes then read at rising addresses. TopDown:
// a second pass that runs on this thread alone goes from the first row to the last (as one loop
// with a progress handler always did).
template <class FirstFn, class BetweenFn, class SecondFn, class AfterFn>
void IEParallelTwoPasses(int Rows, int Pieces, bool Upward, bool TopDown, FirstFn&& First,
                         BetweenFn&& Between, SecondFn&& Second, AfterFn&& After)
{
  if (Rows <= 0) return;
  const int pieces = std::clamp(Pieces, 1, Rows);
  const bool alone = RtlInParallelBand() || RtlThreadCount() <= 1 || pieces == 1;
  if (alone && TopDown) {
    for (int i = 0; i < Rows; ++i)
      First(Upward ? Rows - 1 - i : i);
    Between();
    IEParallelRowsUpward(1, Rows, false, Second, After);
    return;
  }
  const int threads = alone ? 1 : std::min(RtlThreadCount(), pieces);
  // The piece claimed k-th, and the rows of a piece in the order both passes walk them.
  auto piece = [&](int k) { return Upward ? pieces - 1 - k : k; };
  auto walk = [&](int p, auto&& Row) {
    const int first = IEBandFirst(Rows, pieces, p), last = IEBandFirst(Rows, pieces, p + 1);
    for (int i = first; i < last; ++i)
      if (!Row(Upward ? first + last - 1 - i : i)) return false;
    return true;
  };
  std::atomic<int> next{0};                   // first pass: the next claim
  std::atomic<int> left{pieces};              // first pass: pieces not yet finished
  std::atomic<int> phase{0};                  // 0 first pass, 1 second pass, 2 stopped before it
  std::vector<int> owner(size_t(pieces), -1); // by claim: the thread that read it (published by phase)
  std::unique_ptr<std::atomic<bool>[]> taken(new std::atomic<bool>[size_t(pieces)]);
  for (int k = 0; k < pieces; ++k)
    taken[size_t(k)].store(false, std::memory_order_relaxed);
  auto halt = [&] {
    phase.store(2, std::memory_order_release);
    phase.notify_all();
  };
  IEParallelBandsRunIndexed(
      Rows, threads,
      [&](int b, int, TIEBandRows& rows) {
        try {
          for (int k; !rows.Stopped() && (k = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            owner[size_t(k)] = b;
            walk(piece(k), [&](int y) {
              First(y);
              return !rows.Stopped();
            });
            if (left.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
            // Every piece is read: the last reader goes on between the passes.
            if (rows.Stopped()) {
              halt();
              return;
            }
            Between();
            phase.store(1, std::memory_order_release);
            phase.notify_all();
          }
          if (rows.Stopped()) {
            halt(); // pieces left unclaimed never finish: nobody may wait for them
            return;
          }
          // Every piece is claimed by a running thread (this one has none left): awake for about
          // as long as a piece takes, then asleep until the last of them wakes it.
          const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
          for (unsigned i = 1; phase.load(std::memory_order_acquire) == 0; ++i) {
            ieparallel_detail::Pause();
            if (i % 64 == 0 && std::chrono::steady_clock::now() >= until)
              phase.wait(0, std::memory_order_acquire);
          }
        } catch (...) {
          halt();
          throw;
        }
        if (phase.load(std::memory_order_acquire) != 1) return;
        auto second = [&](int k) {
          if (taken[size_t(k)].exchange(true, std::memory_order_relaxed)) return true;
          return walk(piece(k), [&](int y) {
            Second(y);
            return rows.Done();
          });
        };
        for (int k = pieces - 1; k >= 0; --k)
          if (owner[size_t(k)] == b && !second(k)) return;
        for (int k = pieces - 1; k >= 0; --k)
          if (!second(k)) return;
      },
      After);
}

// Row(y) for each y in [0, Rows), no progress.
template <class RowFn> void IEParallelRows(int Bands, int Rows, RowFn&& Row)
{
  IEParallelRows(Bands, Rows, Row, [](int) {});
}

// A bitmap filled row by row by one sequential writer (a decoder) pays for each fresh page of its
// block when the writer first touches it. On the virtual machines we run on, whose freed memory
// goes back to the host within seconds, that is most of the time of loading a large image: the
// host backs every page again. When the library may use more than one thread, the others make
// the rows' pages resident a little ahead of the writer, so the writer finds them ready.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class TIEBitmap;

// What the writer tells the threads that work ahead of it.
class TIEPagesAhead
{
public:
  // Rows 0 .. Rows - 1 are written.
  void Written(int Rows) { FWritten.store(Rows, std::memory_order_relaxed); }
  int WrittenRows() const { return FWritten.load(std::memory_order_relaxed); }

private:
  std::atomic<int> FWritten{0};
};

// Blocks smaller than this (64 MiB) are written as they are: their pages cost too little to
// hand out. Tests lower it.
extern int64_t gIEPagesAheadMinBytes;
// How far ahead of the writer pages are made resident (256 MiB): a load that stops early (an
// abort, a broken stream) has committed at most about this much beyond its rows. Tests lower it.
extern int64_t gIEPagesAheadWindow;

// Runs Writer on the calling thread, which writes Bitmap's rows in order from row 0 and reports
// them through the TIEPagesAhead it is given. Where Bitmap's rows are in memory, the block is
// large, the library may use more than one thread and none of its loops is running here, the
// pool's other threads (at most three) make the pages of the rows after the writer's resident
// meanwhile (MADV_POPULATE_WRITE, which leaves pages already there as they are), never more than
// gIEPagesAheadWindow ahead of it; otherwise Writer runs alone. Writer runs as a band of the pool
// (a loop it starts runs inline). An exception of Writer reaches the caller after the helpers
// have stopped.
void IEWriteRowsWithPagesAhead(TIEBitmap* Bitmap, const std::function<void(TIEPagesAhead&)>& Writer);

// The helpers the last call on this thread asked the pool for (0: Writer ran alone), and the
// bytes they made resident; for tests.
struct TIEPagesAheadStats
{
  int Helpers = 0;
  int64_t Bytes = 0;
};
TIEPagesAheadStats IEPagesAheadLastStats();

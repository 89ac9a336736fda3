#include "imaging/core/iepagesahead.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "imaging/core/iebitmap.h"
#include "platform/rtl/threadpool.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

namespace {

// Pages are made resident in pieces of this size: a few huge pages per call, and small enough
// that a helper's piece is soon ready when the writer comes to it.
constexpr int64_t kPiece = int64_t(8) << 20;
// A 30000 x 30000 load at three threads spent 4.8-5.2 s with one helper and 3.2 s with two,
// about the decoder's own time; more stay at most beside a busy machine's other work.
constexpr int kMaxHelpers = 3;
constexpr uintptr_t kPage = 4096;

thread_local TIEPagesAheadStats tLast;

} // namespace

int64_t gIEPagesAheadMinBytes = int64_t(64) << 20;
int64_t gIEPagesAheadWindow = int64_t(256) << 20;

TIEPagesAheadStats IEPagesAheadLastStats()
{
  return tLast;
}

void IEWriteRowsWithPagesAhead(TIEBitmap* Bitmap, const std::function<void(TIEPagesAhead&)>& Writer)
{
  TIEPagesAhead ahead;
  tLast = {};
  const int h = Bitmap ? Bitmap->GetHeight() : 0;
  const int64_t rowBytes = Bitmap ? Bitmap->GetRowLen() : 0;
  const int helpers = std::min(RtlThreadCount() - 1, kMaxHelpers);
  if (helpers < 1 || RtlInParallelBand() || !Bitmap || Bitmap->Location() != ieMemory || h < 2 ||
      rowBytes <= 0 || rowBytes * h < gIEPagesAheadMinBytes) {
    Writer(ahead);
    return;
  }
  // The rows of a bitmap in memory lie in one block at a fixed step (negative bottom-up): the
  // helpers work from the two addresses, without calling into the bitmap.
  const auto row0 = reinterpret_cast<uintptr_t>(Bitmap->GetScanLine(0));
  const auto step = int64_t(reinterpret_cast<uintptr_t>(Bitmap->GetScanLine(1)) - row0);
  const int rowsPerPiece = int(std::clamp<int64_t>(kPiece / rowBytes, 1, h));
  const int pieces = int((int64_t(h) + rowsPerPiece - 1) / rowsPerPiece);
  const int window = int(std::max<int64_t>(1, gIEPagesAheadWindow / (int64_t(rowsPerPiece) * rowBytes)));
  std::atomic<bool> stop{false}, finished{false}, unsupported{false};
  std::atomic<int> next{0};
  std::atomic<int64_t> made{0};
  // Piece P's pages: its first and last rows and what lies between them, to whole pages.
  auto populate = [&](int P) {
    const int first = P * rowsPerPiece, last = std::min(h, first + rowsPerPiece) - 1;
    const uintptr_t a = row0 + uintptr_t(int64_t(first) * step), b = row0 + uintptr_t(int64_t(last) * step);
    const uintptr_t from = std::min(a, b) & ~(kPage - 1);
    const uintptr_t to = (std::max(a, b) + uintptr_t(rowBytes) + kPage - 1) & ~(kPage - 1);
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) return false;
    made.fetch_add(int64_t(to - from), std::memory_order_relaxed);
    return true;
  };
  // The writer runs in the first band the calling thread takes (the pool's caller takes one
  // before any worker), so that it and its callbacks stay on this thread.
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> writing{false};
  RtlRunBands(
      1 + helpers,
      [&](int) {
        if (std::this_thread::get_id() == caller && !writing.exchange(true)) {
          struct TFinish
          {
            std::atomic<bool>& F;
            ~TFinish() { F.store(true); }
          } finish{finished};
          Writer(ahead);
          return;
        }
        while (!finished.load(std::memory_order_relaxed) && !stop.load(std::memory_order_relaxed) &&
               !unsupported.load(std::memory_order_relaxed)) {
          // The first piece past the writer's own that no helper has taken, within the window.
          const int at = ahead.WrittenRows() / rowsPerPiece;
          int taken = next.load(std::memory_order_relaxed);
          const int piece = std::max(taken, at + 1);
          if (piece >= pieces) break;
          if (piece > at + window) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
          }
          if (!next.compare_exchange_weak(taken, piece + 1, std::memory_order_relaxed)) continue;
          // A kernel without the call (before 5.14) or memory short (the writer's own fault then
          // tells): the writer goes on alone.
          if (!populate(piece)) unsupported.store(true);
        }
      },
      nullptr, stop);
  if (!writing.load()) {
    // Every band went to a worker (not how the pool hands them out): the writer runs alone now.
    Writer(ahead);
    return;
  }
  tLast.Helpers = helpers;
  tLast.Bytes = made.load();
}

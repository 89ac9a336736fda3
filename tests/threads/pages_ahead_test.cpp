// A large bitmap written row by row by one writer: with more than one thread the pool makes the
// pages after the writer's rows resident before it gets there, never more than the window ahead,
// and leaves what the writer wrote as it was; with one thread nothing else touches the block.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieblockcache.h"
#include "imaging/core/iepagesahead.h"
#include "threads_fixture.h"

namespace {

constexpr int64_t kPieceBytes = int64_t(8) << 20; // the helpers' piece

class TWindowScope
{
public:
  explicit TWindowScope(int64_t Window) : FOld(gIEPagesAheadWindow) { gIEPagesAheadWindow = Window; }
  ~TWindowScope() { gIEPagesAheadWindow = FOld; }

private:
  int64_t FOld;
};

// Whether the page holding row Row's middle byte is resident.
bool Resident(TIEBitmap& B, int Row)
{
  const long page = sysconf(_SC_PAGESIZE);
  const auto at = reinterpret_cast<uintptr_t>(B.GetScanLine(Row)) + uintptr_t(B.GetRowLen() / 2);
  unsigned char v = 0;
  if (mincore(reinterpret_cast<void*>(at & ~uintptr_t(page - 1)), size_t(page), &v) != 0) return false;
  return (v & 1) != 0;
}

uint8_t Pattern(int Row, int X)
{
  return uint8_t(Row * 7 + X * 13);
}

void WriteRows(TIEBitmap& B, int From, int To, TIEPagesAhead& Ahead)
{
  for (int y = From; y < To; ++y) {
    auto* row = static_cast<uint8_t*>(B.GetScanLine(y));
    for (int x = 0; x < B.GetRowLen(); ++x)
      row[x] = Pattern(y, x);
    Ahead.Written(y + 1);
  }
}

} // namespace

TEST(PagesAhead, HelpersRunAheadOfTheWriterWithinTheWindowAndKeepItsRows)
{
  // 8000 x 4000 RGB: 96 MB, 12 pieces of 349 rows; the window is two pieces.
  const TWindowScope window(2 * kPieceBytes);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const TThreadCountScope scope(threads);
    IEPixelBlockCacheClear(); // a fresh block: no page of it resident yet
    TIEBitmap b;
    b.Allocate(8000, 4000, ie24RGB);
    ASSERT_EQ(b.Location(), ieMemory);
    const int rows = int(kPieceBytes / b.GetRowLen());
    const auto middle = [&](int Piece) { return Piece * rows + rows / 2; };
    ASSERT_FALSE(Resident(b, middle(1)));
    IEWriteRowsWithPagesAhead(&b, [&](TIEPagesAhead& Ahead) {
      WriteRows(b, 0, rows, Ahead); // piece 0 written: the helpers may go up to piece 3
      if (threads > 1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(Resident(b, middle(2)) && Resident(b, middle(3))) && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(Resident(b, middle(1)));
        EXPECT_TRUE(Resident(b, middle(2)));
        EXPECT_TRUE(Resident(b, middle(3)));
      }
      // Past the window nothing arrives while the writer stays put.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int piece : {1, 5, 8, 11})
        if (threads == 1 || piece > 3) {
          EXPECT_FALSE(Resident(b, middle(piece))) << piece;
        }
      WriteRows(b, rows, b.GetHeight(), Ahead);
    });
    const TIEPagesAheadStats stats = IEPagesAheadLastStats();
    EXPECT_EQ(stats.Helpers, threads - 1);
    if (threads == 1) {
      EXPECT_EQ(stats.Bytes, 0);
    } else {
      EXPECT_GE(stats.Bytes, 3 * kPieceBytes);
    }
    int wrong = 0;
    for (int y = 0; y < b.GetHeight(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanLine(y));
      for (int x = 0; x < b.GetRowLen(); ++x)
        wrong += row[x] != Pattern(y, x);
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PagesAhead, SmallBlocksAndAFailingWriter)
{
  const TThreadCountScope scope(3);
  // Below the size the helpers start at, the writer runs alone.
  TIEBitmap small;
  small.Allocate(1000, 1000, ie24RGB);
  IEWriteRowsWithPagesAhead(&small,
                            [&](TIEPagesAhead& Ahead) { WriteRows(small, 0, small.GetHeight(), Ahead); });
  EXPECT_EQ(IEPagesAheadLastStats().Helpers, 0);
  // The writer's exception reaches the caller once the helpers have stopped; the pool goes on.
  TIEBitmap b;
  b.Allocate(8000, 4000, ie24RGB);
  EXPECT_THROW(IEWriteRowsWithPagesAhead(&b,
                                         [&](TIEPagesAhead& Ahead) {
                                           WriteRows(b, 0, 100, Ahead);
                                           throw std::runtime_error("broken stream");
                                         }),
               std::runtime_error);
  IEWriteRowsWithPagesAhead(&b, [&](TIEPagesAhead& Ahead) { WriteRows(b, 0, b.GetHeight(), Ahead); });
  EXPECT_EQ(IEPagesAheadLastStats().Helpers, 2);
  const auto* last = static_cast<const uint8_t*>(b.GetScanLine(b.GetHeight() - 1));
  EXPECT_EQ(last[5], Pattern(b.GetHeight() - 1, 5));
}

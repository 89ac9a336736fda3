#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

#include "imaging/core/iefilebuffer.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "tempdir.h"

// Lowers the file-size limit of the process for a test (writes past it fail with EFBIG), the
// way a full disk makes writes fall short.
class TFileSizeLimit
{
public:
  explicit TFileSizeLimit(rlim_t Bytes)
  {
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit l = FOld;
    l.rlim_cur = Bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~TFileSizeLimit()
  {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

private:
  rlimit FOld;
  void (*FOldHandler)(int);
};

TEST(FileBuffer, AllocateMapAndDeallocate)
{
  TPrivateTempDir dir;
  TIEFileBuffer f;
  EXPECT_FALSE(f.DeAllocate());
  ASSERT_TRUE(f.AllocateFile(4096, "IMG"));
  EXPECT_TRUE(f.IsAllocated());
  EXPECT_EQ(f.FileSize(), 4096);
  EXPECT_EQ(f.FileName().rfind(dir.Path + "IMG-", 0), 0u);
  ASSERT_EQ(dir.Files().size(), 1u);

  // Write-only mapping: filled and released, the region is in the file.
  auto* w = static_cast<uint8_t*>(f.Map(100, 50, iedWrite));
  std::memset(w, 0xAB, 50);
  f.UnMap(w);
  // Read-only mapping: changes are discarded on release.
  auto* r = static_cast<uint8_t*>(f.Map(100, 50, iedRead));
  EXPECT_EQ(r[0], 0xAB);
  EXPECT_EQ(r[49], 0xAB);
  std::memset(r, 0x11, 50);
  f.UnMap(r);
  auto* r2 = static_cast<uint8_t*>(f.Map(90, 70, iedRead));
  EXPECT_EQ(r2[9], 0);
  EXPECT_EQ(r2[10], 0xAB);
  EXPECT_EQ(r2[60], 0);
  // Two overlapping writable mappings: the one released last wins.
  auto* a = static_cast<uint8_t*>(f.Map(0, 10, iedRead | iedWrite));
  auto* b = static_cast<uint8_t*>(f.Map(0, 10, iedRead | iedWrite));
  std::memset(a, 1, 10);
  std::memset(b, 2, 10);
  EXPECT_EQ(f.IndexOf(b), 2);
  f.UnMap(a);
  f.UnMap(b);
  f.UnMap(r2);
  EXPECT_THROW(f.UnMap(a), EListError);
  uint8_t check[10];
  f.ReadAt(0, check, 10);
  EXPECT_EQ(check[0], 2);

  std::string name = f.FileName();
  EXPECT_TRUE(f.DeAllocate());
  EXPECT_FALSE(FileExists(name));
  EXPECT_TRUE(dir.Files().empty());
}

TEST(FileBuffer, CopyWholeAndPart)
{
  TPrivateTempDir dir;
  TIEFileBuffer src, dst;
  const int64_t size = 3 << 20;
  ASSERT_TRUE(src.AllocateFile(size, "IMG"));
  ASSERT_TRUE(dst.AllocateFile(5 << 20, "IMG"));
  std::vector<uint8_t> data(static_cast<size_t>(size));
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  src.WriteAt(0, data.data(), size);
  // A pending mapping of either side is released (written back) first.
  auto* m = static_cast<uint8_t*>(src.Map(0, 1, iedRead | iedWrite));
  m[0] = 0x5A;
  data[0] = 0x5A;
  src.CopyTo(&dst, 0, size);
  EXPECT_EQ(dst.FileSize(), size);
  std::vector<uint8_t> back(static_cast<size_t>(size));
  dst.ReadAt(0, back.data(), size);
  EXPECT_EQ(back, data);

  // 2.5 MiB from position 1000 lands at position 1000; the rest of the destination stays.
  TIEFileBuffer part;
  ASSERT_TRUE(part.AllocateFile(size, "IMG"));
  std::vector<uint8_t> ones(static_cast<size_t>(size), 1);
  part.WriteAt(0, ones.data(), size);
  const int64_t n = 5 << 19;
  src.CopyTo(&part, 1000, n);
  part.ReadAt(0, back.data(), size);
  EXPECT_EQ(back[999], 1);
  EXPECT_EQ(std::memcmp(back.data() + 1000, data.data() + 1000, static_cast<size_t>(n)), 0);
  EXPECT_EQ(back[static_cast<size_t>(1000 + n)], 1);

  // Both stay usable.
  src.WriteAt(0, "z", 1);
  dst.WriteAt(0, "y", 1);
  EXPECT_EQ(dir.Files().size(), 3u);
}

TEST(FileBuffer, ShortReadsAndWritesRaise)
{
  TPrivateTempDir dir;
  TIEFileBuffer f;
  ASSERT_TRUE(f.AllocateFile(1 << 20, "IMG"));
  // Past the end of the file: the read falls short.
  EXPECT_THROW(f.Map((1 << 20) - 10, 100, iedRead), EInOutError);
  EXPECT_EQ(f.IndexOf(nullptr), -1);
  void* block = f.Map(900000, 1000, iedWrite);
  {
    TFileSizeLimit limit(65536);
    EXPECT_THROW(f.UnMap(block), EInOutError); // the block is freed all the same
    std::vector<uint8_t> buf(1000, 7);
    EXPECT_THROW(f.WriteAt(500000, buf.data(), 1000), EInOutError);
  }
  f.WriteAt(500000, "ok", 2);
}

TEST(FileBuffer, FailedSizingLeavesNothing)
{
  TPrivateTempDir dir;
  TIEFileBuffer f;
  {
    TFileSizeLimit limit(65536);
    EXPECT_FALSE(f.AllocateFile(1 << 20, "IMG"));
  }
  EXPECT_FALSE(f.IsAllocated());
  EXPECT_TRUE(dir.Files().empty());
  DefTEMPPATH = dir.Path + "no-such-folder/";
  EXPECT_FALSE(f.AllocateFile(10, "IMG"));
  DefTEMPPATH = dir.Path;
}

TEST(FileBuffer, ReadAheadAlwaysSeesTheFile)
{
  TPrivateTempDir dir;
  TIEFileBuffer f, other;
  const int64_t row = 3000, rows = 1000; // 3 MB: several windows
  ASSERT_TRUE(f.AllocateFile(row * rows, "IMG"));
  ASSERT_TRUE(other.AllocateFile(row * rows, "IMG"));
  std::vector<uint8_t> data(static_cast<size_t>(row * rows));
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
  f.WriteAt(0, data.data(), row * rows);
  std::vector<uint8_t> r(static_cast<size_t>(row));
  auto expect = [&](TIEFileBuffer& b, int64_t y, const std::vector<uint8_t>& want) {
    b.ReadAt(y * row, r.data(), row);
    ASSERT_EQ(std::memcmp(r.data(), want.data() + y * row, static_cast<size_t>(row)), 0) << "row " << y;
  };
  // Forward, then backward, each row read after a write into the window, by WriteAt and by a
  // mapped block written back.
  for (int64_t y = 0; y < rows; ++y) {
    expect(f, y, data);
    if (y + 1 < rows && y % 7 == 0) {
      data[static_cast<size_t>((y + 1) * row + 5)] ^= 0xFF;
      f.WriteAt((y + 1) * row + 5, &data[static_cast<size_t>((y + 1) * row + 5)], 1);
    }
  }
  for (int64_t y = rows - 1; y >= 0; --y) {
    expect(f, y, data);
    if (y > 0 && y % 5 == 0) {
      auto* m = static_cast<uint8_t*>(f.Map((y - 1) * row, row, iedRead | iedWrite));
      m[0] ^= 0x55;
      data[static_cast<size_t>((y - 1) * row)] ^= 0x55;
      f.UnMap(m);
    }
  }
  // A copy replaces what the destination's window held; a smaller file ends the rows.
  expect(other, 0, std::vector<uint8_t>(data.size(), 0));
  expect(other, 1, std::vector<uint8_t>(data.size(), 0));
  f.CopyTo(&other, 0, row * rows);
  expect(other, 2, data);
  f.ReAllocateFile(row * 10);
  expect(f, 9, data);
  EXPECT_THROW(f.ReadAt(10 * row, r.data(), row), EInOutError);
}

// Blocks released for a later write, mixed at random with direct writes, write-backs now,
// regions taken back, reads and the shrinking of the file: every read sees the file as the
// writes made so far leave it, and once the writer is done the file holds it. The owner's
// thread writes only what it wrote itself.
TEST(FileBuffer, WritesLeftForLaterKeepTheirOrderAndServeReads)
{
  TPrivateTempDir dir;
  TIEFileBuffer f;
  const int64_t size = 64 * 1024;
  ASSERT_TRUE(f.AllocateFile(size, "IMG"));
  std::vector<uint8_t> model(static_cast<size_t>(size), 0);
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  // A few fixed regions, overlapping each other, so blocks meet again at the same place.
  const int64_t starts[] = {0, 4096, 6000, 20000, 20000, 40960};
  const int64_t sizes[] = {8192, 4096, 9000, 3000, 16384, 2000};
  std::vector<uint8_t> buf(static_cast<size_t>(size));
  int64_t ownerWrites = 0;
  for (int step = 0; step < 3000; ++step) {
    const int r = static_cast<int>(next(6));
    const int64_t at = starts[r], n = sizes[r];
    const uint8_t fill = static_cast<uint8_t>(next(256));
    switch (next(5)) {
    case 0:
    case 1: { // a block written and left for later, or written now
      const bool later = next(2) == 0;
      auto* m = static_cast<uint8_t*>(f.Map(at, n, next(2) ? iedWrite : iedRead | iedWrite));
      std::memset(m + next(static_cast<uint32_t>(n - 200)), fill, static_cast<size_t>(next(200)));
      std::memset(m, fill, 16);
      std::memcpy(&model[static_cast<size_t>(at)], m, static_cast<size_t>(n));
      if (!later) {
        // The block may be one taken back from the writer: its bytes must all be there.
        f.UnMap(m);
        ++ownerWrites;
      } else {
        f.UnMapLater(m);
      }
      break;
    }
    case 2: { // a read-only mapping of a region, maybe a pending block taken back
      auto* m = static_cast<uint8_t*>(f.Map(at, n, iedRead));
      ASSERT_EQ(std::memcmp(m, &model[static_cast<size_t>(at)], static_cast<size_t>(n)), 0)
          << "step " << step;
      // Taken back from the writer, the block still owes its write, whichever way it goes.
      if (next(2))
        f.UnMapLater(m);
      else
        f.UnMap(m);
      break;
    }
    case 3: { // small reads through the read-ahead window, forward
      for (int64_t p = at; p + 64 <= at + n; p += 64) {
        f.ReadAt(p, buf.data(), 64);
        ASSERT_EQ(std::memcmp(buf.data(), &model[static_cast<size_t>(p)], 64), 0)
            << "step " << step << " at " << p;
      }
      break;
    }
    default: { // a direct write
      std::memset(buf.data(), fill, 100);
      f.WriteAt(at + 50, buf.data(), 100);
      std::memset(&model[static_cast<size_t>(at + 50)], fill, 100);
      ++ownerWrites;
      break;
    }
    }
  }
  f.Flush();
  EXPECT_GT(f.LaterWrites(), 0);
  EXPECT_EQ(f.LaterPendingBytes(), 0);
  // A block taken back and released now adds its own write.
  EXPECT_GE(f.OwnerWrites(), ownerWrites);
  f.ReadAt(0, buf.data(), size);
  EXPECT_EQ(std::memcmp(buf.data(), model.data(), static_cast<size_t>(size)), 0);
  // A shrink waits for the writer first: nothing lands past the new end.
  auto* m = static_cast<uint8_t*>(f.Map(40960, 2000, iedWrite));
  std::memset(m, 9, 2000);
  f.UnMapLater(m);
  f.ReAllocateFile(32768);
  f.Flush();
  EXPECT_EQ(f.FileSize(), 32768);
}

// A region whose contents are no longer wanted drops its pending write, so a block placed
// there afterwards keeps its own bytes; dropping the file drops what waits.
TEST(FileBuffer, AForgottenRegionDropsItsPendingWrite)
{
  TPrivateTempDir dir;
  TIEFileBuffer f;
  ASSERT_TRUE(f.AllocateFile(1 << 20, "IMG"));
  std::vector<uint8_t> got(4096);
  for (int round = 0; round < 50; ++round) {
    auto* old = static_cast<uint8_t*>(f.Map(8192, 4096, iedWrite));
    std::memset(old, 0xAA, 4096);
    f.UnMapLater(old);
    f.ForgetRegion(8192, 4096);
    f.WriteAt(8192, std::vector<uint8_t>(4096, static_cast<uint8_t>(round)).data(), 4096);
    f.Flush();
    f.ReadAt(8192, got.data(), 4096);
    ASSERT_EQ(got[0], round);
    ASSERT_EQ(got[4095], round);
  }
  for (int i = 0; i < 20; ++i)
    f.UnMapLater(f.Map(int64_t(i) * 40000, 40000, iedWrite));
  EXPECT_TRUE(f.DeAllocate());
  EXPECT_TRUE(dir.Files().empty());
}

// A write left for later that the disk refuses is raised at a later call of the owner, and
// its block still serves reads; once the disk takes it again the file gets it.
TEST(FileBuffer, AFailedLaterWriteIsRaisedAndLosesNothing)
{
  TPrivateTempDir dir;
  TIEFileBuffer f;
  ASSERT_TRUE(f.AllocateFile(1 << 20, "IMG"));
  std::vector<uint8_t> got(1000);
  {
    TFileSizeLimit limit(65536);
    auto* m = static_cast<uint8_t*>(f.Map(900000, 1000, iedWrite));
    std::memset(m, 0x5A, 1000);
    // The writer may fail before the block is even queued: then this very call raises it.
    bool raised = false;
    try {
      f.UnMapLater(m);
      f.Flush();
    } catch (const EInOutError&) {
      raised = true;
    }
    EXPECT_TRUE(raised);
    f.ReadAt(900000, got.data(), 1000);
    EXPECT_EQ(got[0], 0x5A);
    EXPECT_EQ(got[999], 0x5A);
    EXPECT_THROW(f.WriteAt(900500, "x", 1), EInOutError); // it would have landed under the block
  }
  // A failure of a retry made while the disk still refused may be raised once more.
  try {
    f.Flush();
  } catch (const EInOutError&) {
    f.Flush();
  }
  EXPECT_EQ(f.LaterPendingBytes(), 0);
  std::fill(got.begin(), got.end(), 0);
  f.ReadAt(900000, got.data(), 1000);
  EXPECT_EQ(got[0], 0x5A);
  EXPECT_EQ(got[999], 0x5A);
}

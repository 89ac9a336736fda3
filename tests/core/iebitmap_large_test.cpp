// Large images: past 2^31 bytes in memory and in temporary files (sizes, row offsets, a
// resample and a save), the minimum file size from the free memory, and the removal of
// temporary files at process exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieutils.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "tempdir.h"

namespace {
// Resident and peak resident memory of this process in kB.
long StatusKB(const char* key)
{
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f)
    return -1;
  char line[256];
  long v = -1;
  size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) {
      v = std::atol(line + n + 1);
      break;
    }
  std::fclose(f);
  return v;
}

uint8_t RowValue(int y)
{
  return static_cast<uint8_t>(y * 7 + 1);
}

// A stream that keeps only what a check needs of a save of gigabytes: the first bytes (headers
// rewritten in place included), the last write at the end, and the size.
class TCountingStream : public TStream
{
public:
  static constexpr int64_t kHead = 1 << 20;
  std::vector<uint8_t> Head = std::vector<uint8_t>(kHead);
  std::vector<uint8_t> Last;
  int64_t LastAt = -1;

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override
  {
    const auto* b = static_cast<const uint8_t*>(Buffer);
    if (FPos < kHead)
      std::memcpy(Head.data() + FPos, b, static_cast<size_t>(std::min(Count, kHead - FPos)));
    if (Count <= kHead && FPos + Count >= FSize) {
      Last.assign(b, b + Count);
      LastAt = FPos;
    }
    FPos += Count;
    FSize = std::max(FSize, FPos);
    return Count;
  }
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    FPos = Origin == soBeginning ? Offset : Origin == soCurrent ? FPos + Offset : FSize + Offset;
    return FPos;
  }
  int64_t Size() override { return FSize; }

private:
  int64_t FPos = 0, FSize = 0;
};

uint32_t LE32(const std::vector<uint8_t>& b, size_t at)
{
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
}  // namespace

// 65536 x 32769 ie8g is 2^31 + 64 KiB bytes in memory: the top row (the last in the bottom-up
// block) starts 2^31 bytes after the bottom one. Only the rows used are touched.
TEST(PastTwoGigabytes, AMemoryImageAndItsRowOffsets)
{
  constexpr int W = 65536, H = 32769;
  TIEBitmap b;
  b.SetMinFileSize(INT64_MAX);
  b.SetLocation(ieMemory);
  b.Allocate(W, H, ie8g);
  ASSERT_EQ(b.Location(), ieMemory);
  ASSERT_EQ(b.GetRowLen(), W);
  auto* top = static_cast<uint8_t*>(b.GetScanLine(0));
  auto* bottom = static_cast<uint8_t*>(b.GetScanLine(H - 1));
  EXPECT_EQ(top - bottom, int64_t(W) * (H - 1));
  std::memset(top, 10, W);
  std::memset(bottom, 200, W);
  EXPECT_EQ(b.GetPixels_ie8(W - 1, 0), 10);
  EXPECT_EQ(b.GetPixels_ie8(0, H - 1), 200);
  b.SetPixels_ie8(W - 1, 0, 11);
  EXPECT_EQ(top[W - 1], 11);
  EXPECT_EQ(b.CalcRAWSize(), int64_t(W) * H + 76);
}

// The minimum file size is half the free memory counted in 64 bits: with more than 4 GiB free,
// a new bitmap keeps images of more than 2 GiB in memory.
TEST(PastTwoGigabytes, MinimumFileSizeIsHalfTheFreeMemory)
{
  const int64_t saved = IEDefMinFileSize;
  IEDefMinFileSize = -1;
  const int64_t freeMem = IEGetFreeMemory();
  TIEBitmap b;
  IEDefMinFileSize = saved;
  ASSERT_GT(freeMem, 0);
  EXPECT_LE(freeMem, int64_t(GetFreePhysicalMemory()));
  // Taken at construction: within what the memory did meanwhile.
  EXPECT_NEAR(double(b.MinFileSize()), double(freeMem / 2), double(freeMem) / 8);
  if (freeMem > (int64_t(5) << 30)) {
    EXPECT_GT(b.MinFileSize(), int64_t(1) << 31);
  }
}

// 26800 x 26800 ie24RGB is 2,154,720,000 bytes, past 2^31: it lives in a temporary file, is
// written and read back row by row (the last rows at file offsets past 2^31), and only a row at
// a time is in memory. Then it is resampled and saved.
TEST(LargeBitmap, TwoGigabytesInATemporaryFile)
{
  TPrivateTempDir dir;
  struct statvfs vs;
  ASSERT_EQ(::statvfs(dir.Path.c_str(), &vs), 0);
  if (static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize < (3ull << 30))
    GTEST_SKIP() << "needs 3 GB free in " << dir.Path;

  long rssBefore = StatusKB("VmRSS:");
  TIEBitmap b;
  b.SetMinFileSize(1 << 20);
  b.Allocate(26800, 26800, ie24RGB);
  ASSERT_EQ(b.Location(), ieFile);
  ASSERT_EQ(b.GetRowLen(), 80400);
  EXPECT_EQ(b.TempStore()->FileSize(), 2154720000);

  b.SetDataAccess(iedWrite);
  for (int y = 0; y < 26800; ++y)
    std::memset(b.GetScanLine(y), RowValue(y), 80400);
  b.SetDataAccess(iedRead);
  std::vector<uint8_t> expect(80400);
  for (int y = 0; y < 26800; ++y) {
    std::memset(expect.data(), RowValue(y), expect.size());
    ASSERT_EQ(std::memcmp(b.GetScanLine(y), expect.data(), expect.size()), 0) << "row " << y;
  }
  b.SetDataAccess(iedRead | iedWrite);
  EXPECT_EQ(b.GetPixels_ie24RGB(26799, 26799).r, RowValue(26799));

  long rssAfter = StatusKB("VmRSS:");
  EXPECT_LT(rssAfter - rssBefore, 300 * 1024) << "resident memory grew by " << (rssAfter - rssBefore) << " kB";
  EXPECT_LT(StatusKB("VmHWM:") - rssBefore, 300 * 1024);

  // Resampled to 64 columns at the same height (every source row read, the rows at file
  // offsets past 2^31 among them): each row is one value, so each result row is that value.
  TVavevOdProc proc(nullptr);
  proc.SetAutoUndo(false);
  proc.SetAttachedIEBitmap(&b);
  TIEBitmap narrow;
  narrow.SetLocation(ieMemory);
  proc.ResampleTo(&narrow, 64, 26800, rfTriangle);
  ASSERT_EQ(narrow.GetWidth(), 64);
  ASSERT_EQ(narrow.GetHeight(), 26800);
  for (int y : {0, 1, 13399, 26798, 26799})
    for (int x : {0, 63}) {
      const TRGB p = narrow.GetPixels_ie24RGB(x, y);
      EXPECT_EQ(p.r, RowValue(y)) << x << ", " << y;
      EXPECT_EQ(p.b, RowValue(y)) << x << ", " << y;
    }

  // Saved as BMP (2 GiB and more of rows, bottom-up) into a stream that counts: the first row
  // after the header is the bottom one, the last written the top one.
  TCountingStream out;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  io.SaveToStreamBMP(&out);
  ASSERT_FALSE(io.Aborting) << io.LastErrorText();
  const uint32_t offBits = LE32(out.Head, 10);
  EXPECT_EQ(out.Head[28], 24);
  EXPECT_EQ(out.Size(), offBits + int64_t(80400) * 26800);
  EXPECT_EQ(LE32(out.Head, 2), uint32_t(out.Size()));
  EXPECT_EQ(out.Head[offBits], RowValue(26799));
  ASSERT_EQ(out.LastAt + int64_t(out.Last.size()), out.Size());
  EXPECT_EQ(out.Last.back(), RowValue(0));

  b.FreeImage(true);
  EXPECT_TRUE(dir.Files().empty());
}

// A process that ends normally removes the temporary files of the bitmaps it still holds; a
// forked child leaves its parent's files alone.
TEST(LargeBitmap, TemporaryFilesGoAtProcessExit)
{
  TPrivateTempDir dir;
  TIEBitmap parentImage;
  parentImage.SetMinFileSize(0);
  parentImage.Allocate(10, 10, ie8g);
  ASSERT_EQ(dir.Files().size(), 1u);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Never freed: reachable through a static, so only the exit handler can remove its file.
    static TIEBitmap* kept = new TIEBitmap;
    kept->SetMinFileSize(0);
    kept->Allocate(100, 100, ie24RGB);
    std::exit(kept->Location() == ieFile && dir.Files().size() == 2 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto files = dir.Files();
  ASSERT_EQ(files.size(), 1u);  // the parent's own file remains, the child's is gone
  EXPECT_EQ(dir.Path + files[0], parentImage.TempStore()->FileName());
}

// Large images: past 2^31 bytes in memory and in temporary files (sizes, row offsets, a
// resample and a save), the minimum file size from the free memory, and the removal of
// temporary files at process exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedib.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieutils.h"
#include "imaging/core/iewand.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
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
  if (!f) return -1;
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
  std::string Tail;

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override
  {
    const auto* b = static_cast<const uint8_t*>(Buffer);
    if (FPos < kHead) std::memcpy(Head.data() + FPos, b, static_cast<size_t>(std::min(Count, kHead - FPos)));
    if (Count <= kHead && FPos + Count >= FSize) {
      Last.assign(b, b + Count);
      LastAt = FPos;
    }
    if (FPos == FSize) { // appended: the last 4 KiB of the stream
      Tail.append(reinterpret_cast<const char*>(b) + (Count > 4096 ? Count - 4096 : 0),
                  static_cast<size_t>(std::min<int64_t>(Count, 4096)));
      if (Tail.size() > 4096) Tail.erase(0, Tail.size() - 4096);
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

// Tests that must hold gigabytes of their own skip with a clear reason where the memory is not
// free (a CI runner may have little).
#define SKIP_UNLESS_FREE(GiB)                                                                                \
  if (IEGetFreeMemory() < (int64_t(GiB) << 30))                                                              \
  GTEST_SKIP() << "needs " << (GiB) << " GiB of free memory; " << (IEGetFreeMemory() >> 20) << " MiB are free"

uint32_t LE32(const std::vector<uint8_t>& b, size_t at)
{
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
} // namespace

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

// A resample to more than 2^31 - 1 pixels is made where the memory holds it: 65536 x 32769
// 1-bit pixels are 268 MB. Nearest neighbour, so every result pixel is a source pixel.
TEST(PastTwoGigabytes, AResampleToMoreThan2To31Pixels)
{
  SKIP_UNLESS_FREE(1);
  constexpr int W = 65536, H = 32769;
  TIEBitmap src(64, 33, ie1g);
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 64; ++x)
      src.SetPixels_ie1g(x, y, (x * 5 + y * 3) % 7 < 3);
  TVavevOdProc proc(nullptr);
  proc.SetAutoUndo(false);
  proc.SetAttachedIEBitmap(&src);
  TIEBitmap dest;
  proc.ResampleTo(&dest, W, H, rfNone);
  ASSERT_EQ(dest.GetWidth(), W);
  ASSERT_EQ(dest.GetHeight(), H);
  ASSERT_EQ(dest.GetPixelFormat(), ie1g);
  for (int y : {0, 1, 992, 993, 16384, H - 2, H - 1})
    for (int x : {0, 1023, 1024, 40000, W - 1}) {
      const int sx = static_cast<int>(int64_t(x) * 64 / W), sy = static_cast<int>(int64_t(y) * 33 / H);
      EXPECT_EQ(dest.GetPixels_ie1g(x, y), src.GetPixels_ie1g(sx, sy)) << x << ", " << y;
    }
  // In place too: the image takes the result.
  proc.Resample(W, H, rfNone);
  EXPECT_EQ(int64_t(src.GetWidth()) * src.GetHeight(), int64_t(W) * H);
  EXPECT_EQ(src.GetPixels_ie1g(W - 1, H - 1), dest.GetPixels_ie1g(W - 1, H - 1));
}

// A selection mask of an image of more than 2^31 bytes: 65536 x 32769 at 8 bits, rows 2^31
// bytes apart, pixels and the box at both ends. The block is asked zeroed, so only the rows
// used are touched.
TEST(PastTwoGigabytes, AMaskAndItsRowOffsets)
{
  SKIP_UNLESS_FREE(3);
  constexpr int W = 65536, H = 32769;
  TIEMask m;
  m.AllocateBits(W, H, 8);
  ASSERT_EQ(m.Width(), W);
  ASSERT_EQ(m.RowLen(), W);
  auto* top = static_cast<uint8_t*>(m.GetScanLine(0));
  auto* bottom = static_cast<uint8_t*>(m.GetScanLine(H - 1));
  EXPECT_EQ(top - bottom, int64_t(W) * (H - 1));
  m.SetPixel(W - 1, 0, 200);
  m.SetPixel(0, H - 1, 255); // the box grows with the pixels set one by one
  EXPECT_EQ(m.DrawHorizontalLine(255, 0, 9, H - 1), 10);
  EXPECT_EQ(top[W - 1], 200);
  EXPECT_EQ(bottom[9], 255);
  EXPECT_EQ(m.GetPixel(5, H - 1), 255);
  EXPECT_EQ(m.GetPixel(W - 1, 0), 200);
  EXPECT_EQ(m.X1(), 0);
  EXPECT_EQ(m.X2(), W - 1);
  EXPECT_EQ(m.Y2(), H - 1);
  // A row longer than an int is still refused, with the mask as it was.
  EXPECT_THROW(m.AllocateBits(INT_MAX, 2, 8), EInvalidOperation);
  EXPECT_EQ(m.Height(), H);
}

// A DIB section past 2^31 bytes (26800 x 26800 at 24 bits): made, its rows 2^31 bytes apart
// and the header's 32-bit size left 0 where it would not hold the count.
TEST(PastTwoGigabytes, ADibSection)
{
  SKIP_UNLESS_FREE(4);
  constexpr int N = 26800;
  TIEDibbitmap d;
  d.AllocateBits(N, N, 24);
  ASSERT_EQ(d.GetWidth(), N);
  ASSERT_EQ(d.GetHeight(), N);
  ASSERT_EQ(d.GetRowLen(), 3 * N);
  auto* top = static_cast<uint8_t*>(d.GetScanLine(0));
  auto* bottom = static_cast<uint8_t*>(d.GetScanLine(N - 1));
  EXPECT_EQ(bottom, d.Bits());
  EXPECT_EQ(top - bottom, int64_t(3 * N) * (N - 1));
  top[3 * N - 1] = 7;
  EXPECT_EQ(d.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(static_cast<uint8_t*>(d.GetScanLine(0))[3 * N - 1], 7);
}

// A PDF page of more than 2^31 bytes of image data (26800 x 26800 RGB, uncompressed): saved,
// its stream's Length written in full and its bytes all there, the cross-reference table
// addressing objects past 2^31.
TEST(PastTwoGigabytes, APdfPageWithAStreamPastTwoGigabytes)
{
  SKIP_UNLESS_FREE(4);
  constexpr int N = 26800;
  TIEBitmap b;
  b.SetMinFileSize(INT64_MAX);
  b.SetLocation(ieMemory);
  b.Allocate(N, N, ie24RGB);
  ASSERT_EQ(b.Location(), ieMemory);
  std::memset(b.GetScanLine(0), 9, 3 * N);
  TCountingStream out;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  io.Params()->PDF_COMPRESSION = ioPDF_UNCOMPRESSED;
  io.SaveToStreamPDF(&out);
  ASSERT_FALSE(io.Aborting) << io.LastErrorText();
  const std::string head(out.Head.begin(), out.Head.begin() + 4096);
  const int64_t bytes = int64_t(3 * N) * N;
  EXPECT_NE(head.find("/Length " + std::to_string(bytes) + "\n"), std::string::npos);
  const size_t data = head.find("stream\n");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(out.Head[data + 7], 9); // the top row first
  EXPECT_GT(out.Size(), bytes);
  const std::string& tail = out.Tail;
  const size_t startxref = tail.find("startxref\n");
  ASSERT_NE(startxref, std::string::npos) << tail;
  EXPECT_GT(std::stoll(tail.substr(startxref + 10)), bytes);
  EXPECT_NE(tail.find("%%EOF"), std::string::npos);
}

// The magic wand outlines a region whose box is past 2^27 pixels (its grid of four cells a
// side past 2^31 cells): a frame one pixel wide around a 12000 x 12000 image. Only the walked
// cells are stored, so the cost is the outline's.
TEST(LargeRegions, MagicWandOutlinesAFrameOf12000Pixels)
{
  SKIP_UNLESS_FREE(1);
  constexpr int N = 12000;
  TIEBitmap b(N, N, ie24RGB);
  b.Fill(0xFFFFFF);
  b.FillRect(0, 0, N - 1, 0, 0);
  b.FillRect(0, N - 1, N - 1, N - 1, 0);
  b.FillRect(0, 0, 0, N - 1, 0);
  b.FillRect(N - 1, 0, N - 1, N - 1, 0);
  int count = -1;
  auto pts = _MakeMagicWandPoints(&b, 0, 0, false, 0, count);
  ASSERT_GT(count, 0);
  int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
  for (int i = 0; i < count; ++i) {
    minX = std::min(minX, pts[i].X);
    minY = std::min(minY, pts[i].Y);
    maxX = std::max(maxX, pts[i].X);
    maxY = std::max(maxY, pts[i].Y);
  }
  // The outer border: the image's corners, the far ones one past the last pixel.
  EXPECT_EQ(minX, 0);
  EXPECT_EQ(minY, 0);
  EXPECT_EQ(maxX, N);
  EXPECT_EQ(maxY, N);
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

  // The peak is counted from here: earlier tests of this process held gigabytes in memory.
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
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
  EXPECT_LT(rssAfter - rssBefore, 300 * 1024)
      << "resident memory grew by " << (rssAfter - rssBefore) << " kB";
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
  ASSERT_EQ(files.size(), 1u); // the parent's own file remains, the child's is gone
  EXPECT_EQ(dir.Path + files[0], parentImage.TempStore()->FileName());
}

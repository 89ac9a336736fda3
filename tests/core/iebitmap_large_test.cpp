// Large images in temporary files, and the removal of temporary files at process exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/core/iebitmap.h"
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
}  // namespace

// 26000 x 26000 ie24RGB is 2,028,000,000 bytes, just under 2^31: it lives in a temporary file,
// is written and read back row by row, and only a row at a time is in memory.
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
  b.Allocate(26000, 26000, ie24RGB);
  ASSERT_EQ(b.Location(), ieFile);
  ASSERT_EQ(b.GetRowLen(), 78000);
  EXPECT_EQ(b.TempStore()->FileSize(), 2028000000);

  b.SetDataAccess(iedWrite);
  for (int y = 0; y < 26000; ++y)
    std::memset(b.GetScanLine(y), RowValue(y), 78000);
  b.SetDataAccess(iedRead);
  std::vector<uint8_t> expect(78000);
  for (int y = 0; y < 26000; ++y) {
    std::memset(expect.data(), RowValue(y), expect.size());
    ASSERT_EQ(std::memcmp(b.GetScanLine(y), expect.data(), expect.size()), 0) << "row " << y;
  }
  b.SetDataAccess(iedRead | iedWrite);
  EXPECT_EQ(b.GetPixels_ie24RGB(25999, 25999).r, RowValue(25999));

  long rssAfter = StatusKB("VmRSS:");
  EXPECT_LT(rssAfter - rssBefore, 300 * 1024) << "resident memory grew by " << (rssAfter - rssBefore) << " kB";
  EXPECT_LT(StatusKB("VmHWM:") - rssBefore, 300 * 1024);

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

/*
 * Checks how temporary files are named and created, how numbers, colours and booleans turn into
 * text and back, byte swaps, and an index-based sort. The temporary-name tests each own a private
 * folder that DefTEMPPATH points at, so counting its files shows what the calls created. The
 * locale test changes a process-wide setting and restores it as its last step. The sort gets a
 * count and two callbacks that take indexes, so the data itself stays with the caller.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/core/iesupport.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "tempdir.h"

// A temporary name is taken by creating its file, empty, exclusively and private: nobody can
// take it (or plant a link under it) between the call and its use, and no later call gives it.
TEST(TempNames, FormAndTheNameIsTakenByItsFile)
{
  TPrivateTempDir dir;
  std::string a = IEGetTempFileName("IMG", dir.Path);
  ASSERT_EQ(a.rfind(dir.Path, 0), 0u);
  std::string rest = a.substr(dir.Path.size());
  // 16 characters are "IMG-" (4), eight upper-case hex digits and ".tmp" (4).
  ASSERT_EQ(rest.size(), 16u) << a;
  EXPECT_EQ(rest.substr(0, 4), "IMG-");
  EXPECT_EQ(rest.substr(12), ".tmp");
  // A first digit of 0 to 7 means the top bit of the 32-bit number is clear.
  EXPECT_TRUE(rest[4] >= '0' && rest[4] <= '7') << a;
  for (int i = 4; i < 12; ++i)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(rest[i])) || (rest[i] >= 'A' && rest[i] <= 'F')) << a;
  struct stat st;
  // lstat does not follow links, so a link under this name would fail the regular-file check.
  ASSERT_EQ(::lstat(a.c_str(), &st), 0) << a;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  for (int i = 0; i < 50; ++i)
    EXPECT_NE(IEGetTempFileName("IMG", dir.Path), a);
  // The first file plus the 50 from the loop. The count comes before the next call, which creates
  // one more.
  EXPECT_EQ(dir.Files().size(), 51u);
  EXPECT_EQ(IEGetTempFileName2().rfind(dir.Path + "ietemp-", 0), 0u);
  EXPECT_THROW(IEGetTempFileName("IMG", dir.Path + "missing/"), EFCreateError);
}

TEST(TempNames, ExclusiveCreationNeverReusesAName)
{
  TPrivateTempDir dir;
  std::string name;
  // The caller owns the returned descriptor and must close it; the file stays on disk.
  int fd = IECreateTempFile("IMG", dir.Path, name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A caller that needs an ending of its own gets it in the one creation.
  fd = IECreateTempFile("ietemp", dir.Path, name, ".avi");
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(name.substr(name.size() - 8), ".tmp.avi");
  EXPECT_EQ(dir.Files().size(), 2u);
  // A folder that cannot take files reports failure instead of looping.
  EXPECT_EQ(IECreateTempFile("IMG", dir.Path + "missing/", name), -1);
}

TEST(TextForms, FloatsAreLocaleFree)
{
  EXPECT_EQ(IEFloatToStr(0.25), "0.25");
  EXPECT_EQ(IEFloatToStr(1.5), "1.5");
  EXPECT_EQ(IEFloatToStr(100), "100");
  EXPECT_EQ(IEFloatToStr(1e15), "1E15");
  EXPECT_EQ(IEFloatToStr(1.5e-7), "1.5E-7");
  EXPECT_EQ(IEFloatToStr(0.0001), "0.0001");
  // Fifteen significant digits are kept, the last one rounded.
  EXPECT_EQ(IEFloatToStr(-2.0 / 3.0), "-0.666666666666667");
  // Comma and point both work as the separator. The default 9 equals none of the valid inputs, so
  // a fallback cannot pass for a parsed value.
  EXPECT_EQ(IEStrToFloatDef("1,5", 9), 1.5L);
  EXPECT_EQ(IEStrToFloatDef("1.5", 9), 1.5L);
  EXPECT_EQ(IEStrToFloatDef(" -2.5e2 ", 9), -250.0L);
  EXPECT_EQ(IEStrToFloatDef("abc", 9), 9.0L);
  EXPECT_EQ(IEStrToFloatDef("", 9), 9.0L);
  EXPECT_EQ(IEStrToFloatDef("1.2.3", 9), 9.0L);
  EXPECT_EQ(IEStrToFloatDef("inf", 9), 9.0L);

  // Under a locale whose separator is a comma the results are the same.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  std::string old = std::setlocale(LC_NUMERIC, nullptr);
  // A locale that is not installed returns null and changes nothing. If none of them uses a comma,
  // the checks below still run, but under a point.
  for (const char* n : names)
    if (std::setlocale(LC_NUMERIC, n) && std::localeconv()->decimal_point[0] == ',') break;
  EXPECT_EQ(IEFloatToStr(0.25), "0.25");
  EXPECT_EQ(IEStrToFloatDef("1,5", 9), 1.5L);
  EXPECT_EQ(IEStrToFloatDef("1.5", 9), 1.5L);
  std::setlocale(LC_NUMERIC, old.c_str());
}

TEST(TextForms, ColoursBooleansAndControlCharacters)
{
  EXPECT_EQ(IErgb2str(CreateRGB(1, 2, 3)), "1,2,3");
  TRGB c = CreateRGB(9, 8, 7);
  // Fields missing from the text leave their channels alone: only red changes here.
  IEstr2rgb("255", c);
  EXPECT_EQ(c, CreateRGB(255, 8, 7));
  IEstr2rgb("1,2,3,4", c);
  EXPECT_EQ(c, CreateRGB(1, 2, 3));
  // Values keep their low 8 bits: 300 - 256 = 44, and below -1 becomes 255. Text that is no
  // number, or an empty field, gives 0.
  IEstr2rgb("300, 0 ,0", c);
  EXPECT_EQ(c, CreateRGB(44, 0, 0));
  IEstr2rgb("x,,-1", c);
  EXPECT_EQ(c, CreateRGB(0, 0, 255));

  EXPECT_TRUE(IEstr2bool("t"));
  EXPECT_TRUE(IEstr2bool("True"));
  EXPECT_TRUE(IEstr2bool("1"));
  EXPECT_FALSE(IEstr2bool("yes"));
  EXPECT_EQ(IEbool2str(true), "1");
  EXPECT_EQ(IEbool2str(false), "0");
  // The literal is split so that the c is not read as a third hex digit of \x7f. Bytes from 0x80
  // up stay, which keeps the two-byte UTF-8 letter whole.
  EXPECT_EQ(IERemoveCtrlChars(std::string("a\tb\x7f"
                                          "c\x01\xc3\xa9",
                                          8)),
            "abc\xc3\xa9");

  TMemoryStream m;
  IEWriteStrLn(&m, "ab");
  EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), 4), "ab\r\n");
  EXPECT_EQ(IECSwapWord(0x1234, true), 0x3412);
  EXPECT_EQ(IECSwapWord(0x1234, false), 0x1234);
  EXPECT_EQ(IECSwapDWord(0x12345678, true), 0x78563412);
  EXPECT_EQ(IECSwapDWord(0x12345678, false), 0x12345678);
}

// Every permutation (and every multiset over 3 values) of up to 6 items comes out sorted. The
// pivot index follows its element through swaps; with a fixed index 2, 3, 1, 0 would end as
// 0, 2, 1, 3.
TEST(QuickSort, SortsEveryPermutation)
{
  // Takes its vector by value, so the callbacks reorder a copy and the caller's permutation stays
  // intact for next_permutation.
  auto sortOne = [](std::vector<int> v) {
    IEQuickSort(
        static_cast<int>(v.size()), [&](int a, int b) { return v[a] < v[b]   ? -1
                                                               : v[a] > v[b] ? 1
                                                                             : 0; },
        [&](int a, int b) { std::swap(v[a], v[b]); });
    return v;
  };
  EXPECT_EQ(sortOne({2, 3, 1, 0}), (std::vector<int>{0, 1, 2, 3}));
  for (int n = 0; n <= 6; ++n) {
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    do {
      std::vector<int> s = sortOne(v);
      ASSERT_TRUE(std::is_sorted(s.begin(), s.end()));
    } while (std::next_permutation(v.begin(), v.end()));
    int total = 1;
    for (int i = 0; i < n; ++i)
      total *= 3;
    // Each code is read as n base-3 digits, lowest first: with n = 3, code 5 gives 2, 1, 0.
    for (int code = 0; code < total; ++code) {
      std::vector<int> m;
      for (int i = 0, c = code; i < n; ++i, c /= 3)
        m.push_back(c % 3);
      std::vector<int> s = sortOne(m);
      ASSERT_TRUE(std::is_sorted(s.begin(), s.end()));
      std::sort(m.begin(), m.end());
      ASSERT_EQ(s, m);
    }
  }
  // A single item is compared with itself twice and swapped with itself once, so callbacks must
  // accept equal indexes.
  int compares = 0, swaps = 0;
  IEQuickSort(
      1,
      [&](int a, int b) {
        EXPECT_EQ(a + b, 0);
        ++compares;
        return 0;
      },
      [&](int a, int b) {
        EXPECT_EQ(a + b, 0);
        ++swaps;
      });
  EXPECT_EQ(compares, 2);
  EXPECT_EQ(swaps, 1);
  // With no items neither callback may run; either one would throw.
  IEQuickSort(
      0, [](int, int) -> int { throw 1; }, [](int, int) { throw 1; });
}

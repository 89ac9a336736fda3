// Settings files: names without regard to case, the first of two equal keys wins, deletions and
// rewrites keep the file's order, and a file of many keys reads in time proportional to its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/rtl/inifiles.h"
#include "tests/core/tempdir.h"

namespace {
std::string ReadAll(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// While it lives, no file of the process grows past Bytes: a write beyond fails with EFBIG,
// as on a full disk (the signal that would end the process is ignored meanwhile).
class TFileSizeLimit
{
public:
  explicit TFileSizeLimit(rlim_t Bytes)
  {
    ::getrlimit(RLIMIT_FSIZE, &FSaved);
    FHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = FSaved;
    small.rlim_cur = Bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~TFileSizeLimit()
  {
    ::setrlimit(RLIMIT_FSIZE, &FSaved);
    ::signal(SIGXFSZ, FHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  struct rlimit FSaved
  {
  };
  void (*FHandler)(int) = nullptr;
};
} // namespace

TEST(IniFile, LookUpsDeletionsAndOrder)
{
  TPrivateTempDir dir;
  const std::string path = dir.Path + "s.ini";
  std::ofstream(path) << "[Main]\nAlpha=1\nalpha=2\nBeta = two \n[other]\nx=9\n[MAIN]\nGamma=3\n";
  {
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("main", "ALPHA", "?"), "1");
    EXPECT_EQ(ini.ReadString("Main", "beta", "?"), "two");
    // A section named twice is one section; its later keys join the first.
    EXPECT_EQ(ini.ReadString("main", "gamma", "?"), "3");
    EXPECT_TRUE(ini.ValueExists("OTHER", "X"));
    EXPECT_FALSE(ini.ValueExists("Other", "y"));
    ini.DeleteKey("MAIN", "alpha");
    EXPECT_EQ(ini.ReadString("Main", "Alpha", "?"), "?");
    EXPECT_EQ(ini.ReadString("Main", "Beta", "?"), "two"); // indexes follow the deletion
    ini.WriteString("main", "alpha", "new");
    ini.EraseSection("other");
    EXPECT_FALSE(ini.SectionExists("Other"));
    EXPECT_EQ(ini.ReadString("Main", "Gamma", "?"), "3");
    ini.WriteInteger("Other", "x", 5);
    std::vector<std::string> keys;
    ini.ReadSection("MAIN", keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"Beta", "Gamma", "alpha"}));
    ini.UpdateFile();
  }
  EXPECT_EQ(ReadAll(path), "[Main]\nBeta=two\nGamma=3\nalpha=new\n\n[Other]\nx=5\n");
}

// 200 000 keys in one section and 20 000 sections: a look-up per line that walked every earlier
// key made this minutes of work.
TEST(IniFile, ManyKeysAndSections)
{
  TPrivateTempDir dir;
  const std::string path = dir.Path + "big.ini";
  {
    std::ofstream out(path);
    out << "[Keys]\n";
    for (int i = 0; i < 200000; i++)
      out << "Key" << i << "=" << i << "\n";
    for (int i = 0; i < 20000; i++)
      out << "[S" << i << "]\nv=" << i << "\n";
  }
  TIniFile ini(path, 64 << 20);
  EXPECT_EQ(ini.ReadInteger("keys", "KEY199999", -1), 199999);
  EXPECT_EQ(ini.ReadInteger("keys", "key0", -1), 0);
  EXPECT_EQ(ini.ReadInteger("s19999", "V", -1), 19999);
  std::vector<std::string> keys;
  ini.ReadSection("Keys", keys);
  EXPECT_EQ(keys.size(), 200000u);
}

// A read takes whole lines of the file's first MaxBytes bytes and no more; a file read only in
// part is never written over (the rest would be lost), and MaxBytes 0 reads nothing, so a write
// replaces the file with what was written.
TEST(IniFile, ReadsAreBoundedAndAPartReadIsNeverWrittenBack)
{
  TPrivateTempDir dir;
  const std::string path = dir.Path + "s.ini";
  const std::string text = "[A]\nx=1\ny=2\n[B]\nz=3\n";
  std::ofstream(path) << text;
  for (size_t bound : {text.size(), text.size() + 1, size_t(100)}) {
    TIniFile ini(path, bound);
    EXPECT_FALSE(ini.Truncated()) << bound;
    EXPECT_EQ(ini.ReadInteger("B", "z", 0), 3) << bound;
  }
  {
    // "[B]\nz=" ends inside the bound, but not its line: the line is not read.
    TIniFile ini(path, text.size() - 2);
    EXPECT_TRUE(ini.Truncated());
    EXPECT_EQ(ini.ReadInteger("A", "y", 0), 2);
    EXPECT_TRUE(ini.SectionExists("B"));
    EXPECT_FALSE(ini.ValueExists("B", "z"));
    ini.WriteInteger("A", "x", 5);
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
  }
  EXPECT_EQ(ReadAll(path), text); // not even the destructor wrote
  {
    TIniFile ini(path, 3); // no whole line within the bound
    EXPECT_TRUE(ini.Truncated());
    EXPECT_FALSE(ini.SectionExists("A"));
  }
  {
    TIniFile ini(path, 0);
    EXPECT_FALSE(ini.Truncated());
    EXPECT_FALSE(ini.SectionExists("A"));
    ini.WriteInteger("C", "w", 4);
    ini.UpdateFile();
  }
  EXPECT_EQ(ReadAll(path), "[C]\nw=4\n");
  // The default bound: a file of some 10 MB of sections is read to its first MiB only.
  {
    std::ofstream out(path);
    out << "[First]\nk=1\n";
    for (int i = 0; i < 1 << 20; i++)
      out << "[S" << i << "]\n";
    out << "[Last]\nk=2\n";
  }
  TIniFile ini(path);
  EXPECT_TRUE(ini.Truncated());
  EXPECT_EQ(ini.ReadInteger("First", "k", 0), 1);
  EXPECT_FALSE(ini.SectionExists("Last"));
  {
    // A file that is there but cannot be read (here a link to a folder) is not written over.
    const std::string link = dir.Path + "link.ini";
    std::filesystem::create_directory(dir.Path + "folder");
    std::filesystem::create_symlink(dir.Path + "folder", link);
    TIniFile unread(link);
    EXPECT_TRUE(unread.Truncated());
    unread.WriteInteger("A", "x", 1);
    EXPECT_THROW(unread.UpdateFile(), EIniFileException);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
}

// UpdateFile replaces the file as every saver does: the old file's permissions kept (a private
// settings file stays private), a new one made as any new file would be (the umask honoured),
// a symbolic link written through, and a write that fails (here the file size limit, as a full
// disk would) leaves the old file whole and no temporary beside it.
TEST(IniFile, ReplacingKeepsModeLinkAndTheOldFileOnFailure)
{
  TPrivateTempDir dir;
  const std::string path = dir.Path + "s.ini";
  const auto write = [&](const std::string& Path) {
    TIniFile ini(Path, 0);
    ini.WriteString("A", "x", "a value long enough to pass the limit below");
    ini.UpdateFile();
  };
  const auto mode = [](const std::string& Path) {
    struct stat st
    {
    };
    EXPECT_EQ(::stat(Path.c_str(), &st), 0) << Path;
    return st.st_mode & 07777;
  };
  for (const mode_t kept : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    std::ofstream(path) << "[A]\nx=1\n";
    ASSERT_EQ(::chmod(path.c_str(), kept), 0);
    write(path);
    EXPECT_EQ(mode(path), kept);
  }
  std::filesystem::remove(path);
  const mode_t saved = ::umask(027);
  write(path);
  ::umask(saved);
  EXPECT_EQ(mode(path), 0640u);

  const std::string link = dir.Path + "link.ini";
  std::filesystem::create_symlink(path, link);
  std::ofstream(path) << "[A]\nx=1\n";
  write(link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(path).substr(0, 7), "[A]\nx=a");

  const std::string old = ReadAll(path);
  {
    const TFileSizeLimit limit(16);
    TIniFile ini(path, 0);
    ini.WriteString("A", "x", "a value long enough to pass the limit");
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
  } // the destructor's write fails too, while the limit holds
  EXPECT_EQ(ReadAll(path), old);
  std::vector<std::string> files = dir.Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"link.ini", "s.ini"}));
}

// Settings files: names without regard to case, the first of two equal keys wins, deletions and
// rewrites keep the file's order, and a file of many keys reads in time proportional to its size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/rtl/inifiles.h"
#include "tests/core/tempdir.h"

namespace {
std::string ReadAll(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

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
    EXPECT_EQ(ini.ReadString("Main", "Beta", "?"), "two");  // indexes follow the deletion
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
    for (int i = 0; i < 200000; i++) out << "Key" << i << "=" << i << "\n";
    for (int i = 0; i < 20000; i++) out << "[S" << i << "]\nv=" << i << "\n";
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
  EXPECT_EQ(ReadAll(path), text);  // not even the destructor wrote
  {
    TIniFile ini(path, 3);  // no whole line within the bound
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
    for (int i = 0; i < 1 << 20; i++) out << "[S" << i << "]\n";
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

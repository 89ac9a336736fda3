#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "tests/core/tempdir.h"

TEST(MemoryStream, WriteSeekReadAndShortRead)
{
  TMemoryStream m;
  m.WriteBuffer("hello world", 11);
  EXPECT_EQ(m.Size(), 11);
  m.SetPosition(6);
  char buf[16] = {};
  EXPECT_EQ(m.Read(buf, 16), 5);
  EXPECT_STREQ(buf, "world");
  m.SetPosition(8);
  EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
  // Writing past the end fills the gap with zeros.
  m.SetPosition(13);
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.Size(), 14);
  EXPECT_EQ(static_cast<const char*>(m.Memory())[11], 0);
}

TEST(FileStream, CreateOpenAndErrorsNameTheFile)
{
  std::string name = GetTempFolder() + "rtl-stream-test.bin";
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("abc", 3);
    f.SetSize(10);
    EXPECT_EQ(f.Size(), 10);
  }
  {
    TFileStream f(name, fmOpenRead);
    char b[3];
    f.ReadBuffer(b, 3);
    EXPECT_EQ(std::string(b, 3), "abc");
  }
  EXPECT_THROW(TFileStream(name, fmCreateNew), EFCreateError);
  EXPECT_TRUE(DeleteFile(name));
  try {
    TFileStream f(name, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos);
  }
}

namespace {
std::string ReadAllThroughStream(const std::string& Name)
{
  TMemoryStream m;
  m.LoadFromFile(Name);
  return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

void WriteAll(const std::string& Name, const std::string& Text)
{
  TFileStream f(Name, fmCreate);
  f.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}
} // namespace

// A replaced file is whole or untouched: the new bytes land only at Commit, an abandoned stream
// leaves nothing behind, and the temporary is never a name someone could have planted.
TEST(ReplacingFileStream, CommitReplacesAndAbandonLeavesTheTarget)
{
  TPrivateTempDir dir;
  std::string target = dir.Path + "t.bin";
  WriteAll(target, "old");
  ::chmod(target.c_str(), 0640);
  {
    TReplacingFileStream f(target);
    f.WriteBuffer("new!", 4);
    EXPECT_EQ(ReadAllThroughStream(target), "old");
    EXPECT_EQ(ExtractFilePath(f.FileName()), dir.Path);
    EXPECT_EQ(dir.Files().size(), 2u);
  }
  EXPECT_EQ(ReadAllThroughStream(target), "old");
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"t.bin"});
  {
    TReplacingFileStream f(target);
    f.WriteBuffer("new!", 4);
    f.Commit();
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
  }
  EXPECT_EQ(ReadAllThroughStream(target), "new!");
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"t.bin"});
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Two temporaries beside one target never share a name, and neither is derived from the process.
  auto a = CreateFileBeside(target);
  auto b = CreateFileBeside(target);
  EXPECT_NE(a->FileName(), b->FileName());
  EXPECT_EQ(a->FileName().find(std::to_string(getpid())), std::string::npos);
  DeleteFile(a->FileName());
  DeleteFile(b->FileName());

  // No folder to write in: a clear error, nothing else.
  EXPECT_THROW(TReplacingFileStream(dir.Path + "missing/x.bin"), EFCreateError);
}

TEST(ReplacingFileStream, LinksAreKeptAndDevicesWrittenDirectly)
{
  TPrivateTempDir dir;
  std::filesystem::create_directory(dir.Path + "real");
  std::string real = dir.Path + "real/file.txt";
  WriteAll(real, "old");
  std::string link = dir.Path + "link.txt";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  {
    TReplacingFileStream f(link);
    f.WriteBuffer("via link", 8);
    f.Commit();
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAllThroughStream(real), "via link");
  EXPECT_EQ(dir.Files().size(), 2u);
  {
    TReplacingFileStream f("/dev/null");
    f.WriteBuffer("gone", 4);
    f.Commit();
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  // The runtime's own savers go the same way.
  TStringList l;
  l.Add("line");
  l.SaveToFile(link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAllThroughStream(real), "line\n");
}

// A program started while a file is being replaced (a sound player, a helper) inherits no
// descriptor of it: the temporary is close-on-exec. A descriptor opened without that flag
// shows that the listing would have seen it.
TEST(ReplacingFileStream, ProgramsStartedMeanwhileInheritNothing)
{
  TPrivateTempDir dir;
  TReplacingFileStream f(dir.Path + "t.bin");
  const std::string inherited = dir.Path + "inherited";
  const int fd = ::open(inherited.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  std::string listing;
  if (FILE* ls = ::popen("ls -l /proc/self/fd/", "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, ls)) > 0;)
      listing.append(buf, n);
    ::pclose(ls);
  }
  ::close(fd);
  EXPECT_NE(listing.find(inherited), std::string::npos) << listing;
  EXPECT_EQ(listing.find(f.FileName()), std::string::npos) << listing;
}

TEST(StringList, SortedFindValuesAndText)
{
  TStringList l;
  l.SetText("b=2\r\na=1\nc=3");
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Values("A"), "1"); // names compare without case by default
  l.SetSorted(true);
  EXPECT_EQ(l.Strings(0), "a=1");
  EXPECT_THROW(l.Strings(3), EListError);
  l.SetValue("b", "");
  EXPECT_EQ(l.IndexOfName("b"), -1);
  l.SetSorted(false);
  l.SetCommaText("x,\"y z\",\"q\"\"\"");
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Strings(1), "y z");
  EXPECT_EQ(l.Strings(2), "q\"");
  EXPECT_EQ(l.CommaText(), "x,\"y z\",\"q\"\"\"");
}

TEST(SysUtils, RoundingAndPaths)
{
  EXPECT_EQ(Round(0.5), 0);
  EXPECT_EQ(Round(1.5), 2);
  EXPECT_EQ(Round(2.5), 2);
  EXPECT_EQ(Round(-2.5), -2);
  EXPECT_EQ(Trunc(-2.7), -2);
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ExtractFileExt("/a/c.JPG"), ".JPG");
  EXPECT_EQ(ChangeFileExt("/a/c.jpg", ".ini"), "/a/c.ini");
  EXPECT_EQ(ExtractFilePath("/a/c.jpg"), "/a/");
  EXPECT_GT(GetFreePhysicalMemory(), 0u);
  EXPECT_EQ(StrToIntDef("12x", 7), 7);
  EXPECT_EQ(StrToIntDef(" 42 ", 7), 42);
}

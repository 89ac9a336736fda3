// The start-with-logon entry: written under the scratch XDG_CONFIG_HOME, accepted by
// desktop-file-validate, read back exactly, removed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helpers.h"
#include "platform/rtl/exceptions.h"
#include "platform/system/autostart.h"

TEST(Autostart, EntryIsValidAndRoundTrips)
{
  std::string home = std::getenv("HOME");
  for (std::string program :
       {std::string("/opt/tivorra/tivorra"), home + "/my clocks/100% \"ag\" $x `y` \\z"}) {
    WriteAutostartEntry("ag", program);
    std::string path = AutostartEntryPath("ag");
    ASSERT_EQ(path.rfind(std::getenv("XDG_CONFIG_HOME"), 0), 0u) << path;
    EXPECT_EQ(Shell("desktop-file-validate '" + path + "'"), 0) << program;
    EXPECT_EQ(QueryAutostartEntry("ag"), program);
  }
  EXPECT_TRUE(RemoveAutostartEntry("ag"));
  EXPECT_FALSE(RemoveAutostartEntry("ag"));
  EXPECT_EQ(QueryAutostartEntry("ag"), "");
  EXPECT_THROW(WriteAutostartEntry("../evil", "/bin/x"), EInOutError);
  EXPECT_THROW(WriteAutostartEntry("ag", "/bin/x\n[Other]"), EInOutError);
}

// Whatever sits at the entry's path, the query ends at once: a FIFO no one writes to, a link to a
// device that never ends, a folder. An entry with a huge Name block still gives its Exec line.
TEST(Autostart, QueryEndsOnAnyFile)
{
  const std::string path = AutostartEntryPath("ag");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto clear = [&] { std::filesystem::remove_all(path); };
  clear();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(QueryAutostartEntry("ag"), "");
  clear();
  std::filesystem::create_symlink("/dev/zero", path);
  EXPECT_EQ(QueryAutostartEntry("ag"), "");
  clear();
  std::filesystem::create_directory(path);
  EXPECT_EQ(QueryAutostartEntry("ag"), "");
  clear();
  {
    std::ofstream f(path, std::ios::binary);
    f << "[Desktop Entry]\nName=" << std::string(200000, 'n') << "\nExec=/bin/clock\n";
  }
  EXPECT_EQ(QueryAutostartEntry("ag"), "/bin/clock");
  clear();
}

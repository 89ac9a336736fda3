// Every test program runs in a scratch home of its own; one whose program was killed is removed
// by the next program that starts, and nothing else is: not a live program's, not a link or a
// file that looks like one, not another user's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(ScratchHome, AStartingProgramRemovesOnlyTheHomesOfProgramsThatAreGone)
{
  // This program's own home names its pid and start time.
  const std::string home = std::getenv("HOME");
  const std::string mine = "/tmp/ie-test-home-" + std::to_string(getpid()) + "-";
  ASSERT_EQ(home.rfind(mine, 0), 0u) << home;
  const std::string start = home.substr(mine.size(), home.find('-', mine.size()) - mine.size());
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string tag = std::to_string(getpid()) + "t";
  const std::string dead = "/tmp/ie-test-home-" + std::to_string(child) + "-1-" + tag;
  const std::string reused = mine + std::to_string(std::stoull(start) + 1) + "-" + tag;
  const std::string live = mine + start + "-" + tag;
  const std::string oldForm = "/tmp/ie-test-home-Z" + std::to_string(10000 + getpid() % 90000);
  const std::string linked = "/tmp/ie-test-home-" + std::to_string(child) + "-1-" + tag + "l";
  const std::string plain = "/tmp/ie-test-home-" + std::to_string(child) + "-1-" + tag + "f";
  const std::string target = home + "/kept";
  for (const std::string& d : {dead, reused, live, oldForm, target}) {
    fs::create_directories(d + "/sub");
    std::ofstream(d + "/sub/file") << "x";
  }
  // A folder of the older form left two days ago; the link points at a folder of ours.
  fs::last_write_time(oldForm, fs::file_time_type::clock::now() - std::chrono::hours(48));
  fs::create_directory_symlink(target, linked);
  std::ofstream(plain) << "x";

  // Any test program sweeps as it starts: this one, listing its tests.
  ASSERT_EQ(std::system(("/proc/" + std::to_string(getpid()) + "/exe --gtest_list_tests > /dev/null").c_str()), 0);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(reused));
  EXPECT_FALSE(fs::exists(oldForm));
  EXPECT_TRUE(fs::exists(live + "/sub/file"));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::exists(target + "/sub/file"));
  EXPECT_TRUE(fs::is_regular_file(plain));
  EXPECT_TRUE(fs::exists(home));
  for (const std::string& p : {live, linked, plain, dead, reused, oldForm})
    fs::remove_all(p);
}

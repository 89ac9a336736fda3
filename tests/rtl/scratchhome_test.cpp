// Every test program runs in a scratch home of its own; one whose program was killed is removed
// by the next program that starts, and nothing else is: not a live program's, not one being
// made, not a link or a file that looks like one.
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
  long pid = 0;
  unsigned long long start = 0;
  ASSERT_TRUE(std::ifstream(home + "/.ie-test-owner") >> pid >> start) << home;
  ASSERT_EQ(pid, getpid());
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string base = "/tmp/ie-test-home-t" + std::to_string(getpid());
  const std::string dead = base + "d", reused = base + "r", live = base + "l", old = base + "o",
                    fresh = base + "n";
  const std::string linked = base + "s", plain = base + "f", target = home + "/kept";
  const struct
  {
    const std::string& Dir;
    std::string Owner; // empty: none
  } homes[] = {{dead, std::to_string(child) + " 1"},
               {reused, std::to_string(getpid()) + " " + std::to_string(start + 1)},
               {live, std::to_string(getpid()) + " " + std::to_string(start)},
               {old, ""},
               {fresh, ""},
               {target, ""}};
  for (const auto& h : homes) {
    fs::create_directories(h.Dir + "/sub");
    std::ofstream(h.Dir + "/sub/file") << "x";
    if (!h.Owner.empty()) std::ofstream(h.Dir + "/.ie-test-owner") << h.Owner << "\n";
  }
  // One without an owner left two days ago (one being made has none yet either); a link to a
  // folder of ours that names a dead owner.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(48));
  std::ofstream(target + "/.ie-test-owner") << child << " 1\n";
  fs::create_directory_symlink(target, linked);
  std::ofstream(plain) << "x";

  // Any test program sweeps as it starts: this one, listing its tests.
  ASSERT_EQ(
      std::system(("/proc/" + std::to_string(getpid()) + "/exe --gtest_list_tests > /dev/null").c_str()), 0);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(reused));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(live + "/sub/file"));
  EXPECT_TRUE(fs::exists(fresh + "/sub/file"));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::exists(target + "/sub/file"));
  EXPECT_TRUE(fs::is_regular_file(plain));
  EXPECT_TRUE(fs::exists(home + "/.ie-test-owner"));
  for (const std::string& p : {live, fresh, linked, plain, dead, reused, old})
    fs::remove_all(p);
}

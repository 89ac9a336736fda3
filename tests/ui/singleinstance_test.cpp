// One running copy per key: a second claim rings the first (whose message loop hears it) and
// is told so; another key is free; a folder others may write into is not trusted.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ui/application.h"
#include "platform/ui/singleinstance.h"
#include "tests/support/x11pump.h"

namespace fs = std::filesystem;

TEST(SingleInstance, ALaterClaimRingsTheHolderOnceAndAnotherKeyIsFree)
{
  EnsureApplication();
  // A claim holds its key for the life of the process, and its handler with it: a repeated run
  // takes keys of its own, and the counts outlive the test.
  static int run = 0;
  const std::string a = "/settings/a" + std::to_string(run) + ".ini",
                    b = "/settings/b" + std::to_string(run) + ".ini";
  ++run;
  auto rings = std::make_shared<int>(0), others = std::make_shared<int>(0);
  ASSERT_EQ(ClaimSingleInstance("ie-test", a, [rings] { ++*rings; }), TInstanceClaim::First);
  EXPECT_EQ(ClaimSingleInstance("ie-test", b, [others] { ++*others; }), TInstanceClaim::First);
  EXPECT_EQ(ClaimSingleInstance("ie-test", a, [] { ADD_FAILURE() << "a ringer was rung"; }),
            TInstanceClaim::Rang);
  EXPECT_TRUE(Until([&] { return *rings == 1; }));
  EXPECT_EQ(ClaimSingleInstance("ie-test", a, {}), TInstanceClaim::Rang);
  EXPECT_TRUE(Until([&] { return *rings == 2; }));
  EXPECT_EQ(*others, 0);
  // The lock and the bell live in the user's runtime folder, private to the user.
  const std::string dir = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/ie-test";
  EXPECT_EQ(SingleInstanceFolder("ie-test"), dir);
  struct stat st
  {
  };
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, ARuntimeFolderOthersMayWriteIsPassedOver)
{
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string open = runtime + "/open-to-all";
  fs::create_directories(open);
  chmod(open.c_str(), 0777);
  setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  const std::string folder = SingleInstanceFolder("ie-test-open");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(folder, "/tmp/ie-test-open-" + std::to_string(getuid()));
  fs::remove_all(folder);
  // Nor is the folder itself when someone else may write into it.
  const std::string shared = runtime + "/ie-test-shared";
  fs::create_directories(shared);
  chmod(shared.c_str(), 0777);
  EXPECT_EQ(SingleInstanceFolder("ie-test-shared"), "");
  EXPECT_EQ(ClaimSingleInstance("ie-test-shared", "k", {}), TInstanceClaim::Unguarded);
}

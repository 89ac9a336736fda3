// The program itself, started as a user would.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {
// Runs Command through the shell; its exit status, and what it wrote to stderr in Err.
int RunCapturingErrors(const std::string& Command, std::string& Err)
{
  FILE* p = ::popen((Command + " 2>&1 >/dev/null").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    Err.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

// Started where no display exists (a text console, a service), the clock says so and ends at
// once instead of running unseen.
TEST(Program, WithoutADisplayItSaysSoAndEnds)
{
  std::string err;
  const int code = RunCapturingErrors(
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 '" TIVORRA_EXE "'", err);
  EXPECT_EQ(code, 1) << err;
  EXPECT_NE(err.find("no graphical display"), std::string::npos) << err;
}

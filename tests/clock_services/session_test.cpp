// Session end: ExitWindowsEx's flags reach python3-dbusmock's logind template on a private bus
// this test starts (never the real system bus), with the right method and arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "helpers.h"
#include "platform/system/session.h"
#include "platform/ui/application.h"

namespace {
pid_t Spawn(const std::vector<std::string>& Args)
{
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : Args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void Kill(pid_t Pid)
{
  if (Pid > 0) {
    kill(Pid, SIGTERM);
    waitpid(Pid, nullptr, 0);
  }
}

std::string ReadFile(const std::string& F)
{
  std::ifstream in(F);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SessionEnd : public testing::Test
{
protected:
  void SetUp() override
  {
    EnsureApplication();
    std::string dir = Scratch("bus");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/bus.conf") << "<busconfig><type>system</type><listen>unix:path=" << dir
                                     << "/socket</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                        "<allow own=\"*\"/></policy></busconfig>";
    FAddress = "unix:path=" + dir + "/socket";
    FLog = dir + "/calls.log";
    FBus = Spawn({"dbus-daemon", "--nofork", "--config-file=" + dir + "/bus.conf"});
    for (int i = 0; i < 200 && !std::filesystem::exists(dir + "/socket"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", FAddress.c_str(), 1);
    FMock = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind", "-l", FLog});
    for (int i = 0; i < 500 && !std::filesystem::exists(FLog); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    setenv("XDG_SESSION_ID", "c7", 1);
    SetSessionService(CreateLogindSessionService(FAddress));
  }
  void TearDown() override
  {
    SetSessionService(nullptr);
    Kill(FMock);
    Kill(FBus);
  }
  std::string FAddress, FLog;
  pid_t FBus = -1, FMock = -1;
};
}  // namespace

TEST_F(SessionEnd, FlagsReachLogindWithTheirMethods)
{
  struct Case
  {
    uint32_t Flags;
    const char* Call;
  } cases[] = {{EWX_SHUTDOWN, "PowerOff False"},
               {EWX_REBOOT, "Reboot False"},
               {EWX_LOGOFF, "TerminateSession \"c7\""},
               {EWX_POWEROFF, "PowerOff False"},
               {EWX_FORCE, "TerminateSession \"c7\""},
               {EWX_REBOOT | EWX_FORCE, "Reboot False"}};
  for (const Case& c : cases) {
    size_t before = ReadFile(FLog).size();
    ASSERT_TRUE(ExitWindowsEx(c.Flags, 0)) << c.Flags;
    std::string added = ReadFile(FLog).substr(before);
    EXPECT_NE(added.find(c.Call), std::string::npos) << c.Flags << ": " << added;
  }
  EXPECT_FALSE(ExitWindowsEx(16, 0));
}

// Session end: ExitWindowsEx's flags reach python3-dbusmock's logind template on a private bus
// this test starts (never the real system bus), with the right method and arguments.
#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/system/session.h"
#include "platform/ui/application.h"
#include "tests/support/dbus.h"

namespace {
class SessionEnd : public testing::Test
{
protected:
  void SetUp() override
  {
    EnsureApplication();
    const std::string dir = Scratch("bus");
    ASSERT_TRUE(FBus.Start(dir, "system")) << "dbus-daemon did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", FBus.Address.c_str(), 1);
    FLog = dir + "/calls.log";
    FMock = StartDbusMock(FBus, true, "logind", FLog, "org.freedesktop.login1");
    ASSERT_GT(FMock, 0) << "python3-dbusmock's logind did not come up";
    // The logoff cases expect this id as the argument of TerminateSession.
    setenv("XDG_SESSION_ID", "c7", 1);
    SetSessionService(CreateLogindSessionService(FBus.Address));
  }
  void TearDown() override
  {
    // The service is dropped while the mock and the bus it was created for still run.
    SetSessionService(nullptr);
    TestKill(FMock);
    FBus.Stop();
  }
  TPrivateBus FBus;
  std::string FLog;
  // Stays -1 when the bus fails to start; gtest still runs TearDown then, so TestKill gets that
  // value.
  pid_t FMock = -1;
};
} // namespace

TEST_F(SessionEnd, FlagsReachLogindWithTheirMethods)
{
  // EWX_FORCE alone ends the session like EWX_LOGOFF; joined to EWX_REBOOT it still gives a plain
  // reboot.
  struct Case
  {
    uint32_t Flags;
    const char* Call;
  } cases[] = {{EWX_SHUTDOWN, "PowerOff False"},        {EWX_REBOOT, "Reboot False"},
               {EWX_LOGOFF, "TerminateSession \"c7\""}, {EWX_POWEROFF, "PowerOff False"},
               {EWX_FORCE, "TerminateSession \"c7\""},  {EWX_REBOOT | EWX_FORCE, "Reboot False"}};
  for (const Case& c : cases) {
    // The log grows across cases, so only text past the old size counts; otherwise EWX_POWEROFF
    // would match the line EWX_SHUTDOWN left.
    size_t before = TestReadFile(FLog).size();
    ASSERT_TRUE(ExitWindowsEx(c.Flags, 0)) << c.Flags;
    std::string added = TestReadFile(FLog).substr(before);
    EXPECT_NE(added.find(c.Call), std::string::npos) << c.Flags << ": " << added;
  }
  // A value outside the table must fail, not pass as a logoff.
  EXPECT_FALSE(ExitWindowsEx(16, 0));
}

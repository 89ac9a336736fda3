// The start-with-logon entry: written under the scratch XDG_CONFIG_HOME, accepted by
// desktop-file-validate, read back exactly, removed.
#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/rtl/exceptions.h"
#include "platform/system/autostart.h"

TEST(Autostart, EntryIsValidAndRoundTrips)
{
  std::string home = std::getenv("HOME");
  for (std::string program : {std::string("/opt/tivorra/tivorra"), home + "/my clocks/100% \"ag\" $x `y` \\z"}) {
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

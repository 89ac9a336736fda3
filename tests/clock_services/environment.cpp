// Before any test of this program: sound goes to a recording sink, and PulseAudio clients
// would find no server, so nothing here can reach a real sound device.
#include <gtest/gtest.h>

#include "helpers.h"

namespace {
class TServicesEnvironment : public testing::Environment
{
public:
  void SetUp() override
  {
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse-socket", 1);
    setenv("PULSE_NO_AUTOSPAWN", "1", 1);
    InstallRecordingSink();
  }
  void TearDown() override { SetSoundSinkFactory({}); }
};
const auto* gEnv = testing::AddGlobalTestEnvironment(new TServicesEnvironment);
} // namespace

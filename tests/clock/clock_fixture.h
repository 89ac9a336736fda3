// A clock in a scratch program folder: the program path points into HOME, the pictures of
// app/assets are linked beside it, the time is fixed, and no tray host is asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/tivorra1.h"
#include "platform/ui/trayicon.h"

class ClockTest : public testing::Test
{
protected:
  void SetUp() override
  {
    namespace fs = std::filesystem;
    FDir = std::string(std::getenv("HOME")) + "/prog-" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    // The settings and autostart entry an installed clock of an earlier case left in the
    // program's scratch config folder: each case starts from none, as in a process of its own.
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    if (config.rfind(std::getenv("HOME"), 0) == 0) {
      fs::remove_all(config + "/tivorra");
      fs::remove_all(config + "/autostart");
    }
    fs::create_directory_symlink(std::string(IE_TEST_DATA) + "/../app/assets/images", FDir + "images");
    gClockEnvironment.ProgramPath = FDir + "tivorra";
    gClockEnvironment.TimeSource = [this] { return FTime; };
    TPlatformTrayIcon::OverrideAvailable(0);
  }
  void TearDown() override
  {
    FForm.reset();
    gClockEnvironment = {};
    TPlatformTrayIcon::OverrideAvailable(-1);
  }
  TForm1* Start()
  {
    FForm.reset();
    FForm = std::make_unique<TForm1>(nullptr);
    return FForm.get();
  }
  void Stop() { FForm.reset(); }
  std::string Ini() const { return FDir + "tivorra.ini"; }

  std::string FDir;
  TDateTime FTime = EncodeDate(2024, 3, 5) + EncodeTime(13, 45, 7, 0);
  std::unique_ptr<TForm1> FForm;
};

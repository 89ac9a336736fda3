// The video compression dialog behind IEAVISelectCodec and CreateAVIFile without a codec.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "imaging/io/vavevodio.h"
#include "platform/system/media.h"
#include "platform/ui/avidialog.h"

// Puts a hook in place of the video compression dialog, then follows its answer, confirmed or
// cancelled, through IEAVISelectCodec and through CreateAVIFile called with an empty codec.
TEST(AVICodecDialog, ChoosesFromTheWritersCompressors)
{
  size_t offered = 0;
  std::string answer = "MJPG";
  bool confirm = true;
  AVICompressorDialogHook = [&](const std::vector<std::pair<std::string, std::string>>& List,
                                std::string& FourCC) {
    offered = List.size();
    if (confirm) FourCC = answer;
    return confirm;
  };
  EXPECT_EQ(IEAVISelectCodec(), "MJPG");
  EXPECT_EQ(offered, IEAVICompressors().size());
  // The hook holds confirm by reference, so changing it here turns the installed hook into a
  // Cancel, which must come back as an empty code.
  confirm = false;
  EXPECT_EQ(IEAVISelectCodec(), "");

  // Cancelled in CreateAVIFile: no file, Aborting set; confirmed: the file is written with it.
  const std::string dir = std::string(std::getenv("HOME")) + "/avi";
  std::filesystem::create_directories(dir);
  TVavevOdIO io(nullptr);
  io.Params()->WIDTH = 16, io.Params()->HEIGHT = 16;
  io.CreateAVIFile(dir + "/none.avi", 10, "");
  EXPECT_TRUE(io.Aborting);
  io.CloseAVIFile();
  EXPECT_FALSE(std::filesystem::exists(dir + "/none.avi"));
  confirm = true;
  io.CreateAVIFile(dir + "/mjpg.avi", 10, "");
  EXPECT_FALSE(io.Aborting);
  io.CloseAVIFile();
  EXPECT_TRUE(std::filesystem::exists(dir + "/mjpg.avi"));
  // The hook refers to this test's locals and would outlive them, so it is cleared before they go.
  AVICompressorDialogHook = nullptr;
}

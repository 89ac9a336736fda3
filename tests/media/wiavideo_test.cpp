// Video devices through the WIA object: a registered lavfi source is a device of the video kind;
// each take-picture grabs one frame as a new image item, and a transfer brings it into the
// target bitmap.
#include <gtest/gtest.h>

#include "imaging/acquire/iewia.h"
#include "imaging/core/iebitmap.h"
#include "imaging/io/vavevodio.h"
#include "platform/system/mediagraph.h"
#include "platform/system/mediawia.h"
#include "tests/media/media_fixture.h"

namespace {
class WiaVideo : public testing::Test
{
protected:
  void SetUp() override
  {
    if (!TestHaveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    // A red picture: every pixel of every frame is the same colour.
    IERegisterMediaDevice(mcVideoInput,
                          TMediaDevice{"Red camera", TMediaSource{"lavfi", "color=c=red:s=48x32:r=10", {}}});
    IEAcqReplaceDeviceManager(true, [] { return IEAcqVideoDeviceManager(); });
  }
  void TearDown() override
  {
    IEAcqReplaceDeviceManager(false, nullptr);
    IEUnregisterMediaDevices();
  }
};

TEST_F(WiaVideo, TakePictureIsOneGrabbedFrameAsANewItem)
{
  TIEWia wia(nullptr);
  ASSERT_TRUE(wia.Available());
  int index = -1;
  for (int i = 0; i < wia.GetDevicesInfoCount(); ++i)
    if (wia.GetDevicesInfo(i)->DeviceName == "Red camera") index = i;
  ASSERT_GE(index, 0);
  EXPECT_EQ(wia.GetDevicesInfo(index)->DeviceType, iewStreamingVideo);
  wia.DeviceIndex = index;
  ASSERT_TRUE(wia.ConnectTo(index));
  EXPECT_TRUE(wia.GetRoot()->Children.empty());

  TIEBitmap target(2, 2, ie8g);
  wia.TargetBitmap = &target;
  int pages = 0;
  wia.PageHandler = [&](TIEBitmap*, TIOParamsVals*&) { ++pages; };
  ASSERT_TRUE(wia.Transfer(nullptr, false));
  EXPECT_EQ(pages, 1);
  ASSERT_EQ(target.GetWidth(), 48);
  ASSERT_EQ(target.GetHeight(), 32);
  for (int y : {0, 31}) {
    const auto* p = static_cast<const uint8_t*>(target.GetScanLine(y));
    EXPECT_LE(p[0], 2);   // blue
    EXPECT_LE(p[1], 2);   // green
    EXPECT_GE(p[2], 252); // red
  }
  ASSERT_TRUE(wia.Transfer(nullptr, false));
  wia.UpdateItems();
  ASSERT_EQ(wia.GetRoot()->Children.size(), 2u); // one item per snapshot
  EXPECT_EQ(wia.ItemCaption(wia.GetRoot()->Children[1].get(), false), "Snapshot 2");
  EXPECT_TRUE(wia.GetRoot()->Children[0]->Has(witImage));
  // Without taking a picture, the last snapshot is transferred again.
  wia.SnapBeforeTransfer = false;
  target.Allocate(2, 2, ie8g);
  EXPECT_TRUE(wia.Transfer(nullptr, false));
  EXPECT_EQ(target.GetWidth(), 48);
}

TEST_F(WiaVideo, ADeviceThatGivesNoFrameTakesNoPicture)
{
  IERegisterMediaDevice(mcVideoInput, TMediaDevice{"Broken", TMediaSource{"lavfi", "nosuchfilter=x", {}}});
  TIEWia wia(nullptr);
  int index = -1;
  for (int i = 0; i < wia.GetDevicesInfoCount(); ++i)
    if (wia.GetDevicesInfo(i)->DeviceName == "Broken") index = i;
  ASSERT_GE(index, 0);
  wia.DeviceIndex = index;
  ASSERT_TRUE(wia.ConnectTo(index));
  TIEBitmap target(2, 2, ie8g);
  wia.TargetBitmap = &target;
  EXPECT_FALSE(wia.Transfer(nullptr, false));
  EXPECT_EQ(target.GetWidth(), 2);
}
} // namespace

namespace {
TEST_F(WiaVideo, TheIOComponentAcquiresAFrameFromAVideoDevice)
{
  TVavevOdIO io(nullptr);
  ASSERT_TRUE(io.Acquire(ieaWIA)) << io.LastErrorText();
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 48);
  EXPECT_EQ(io.IEBitmap()->GetHeight(), 32);
  EXPECT_GE(static_cast<const uint8_t*>(io.IEBitmap()->GetScanLine(5))[2], 252);
}
} // namespace

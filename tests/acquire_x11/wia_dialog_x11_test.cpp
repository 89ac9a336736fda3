// The camera's acquisition dialog as a real window on a private Xvfb: it is on the screen with
// the camera's thumbnail, and the picture ticked there becomes the root's child.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "imaging/acquire/iewia.h"
#include "imaging/acquire/iewiadialog.h"
#include "platform/ui/application.h"
#include "platform/ui/listctrls.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/timer.h"
#include "tests/support/xvfb.h"

namespace {
// Registered during static initialisation, so the environment is set up before the test body runs;
// googletest owns the object and deletes it.
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("800x600x24")));

constexpr int kThumbW = 64, kThumbH = 48;

// A scripted item: property reads are answered from the Props map, while writes, commands,
// deletion and data transfer all report failure.
struct TItem : IAcqItem
{
  uint32_t Type = WiaItemTypeImage;
  std::vector<std::shared_ptr<IAcqItem>> Kids;
  std::map<uint32_t, TAcqValue> Props;
  uint32_t ItemType() override { return Type; }
  std::vector<std::shared_ptr<IAcqItem>> Children() override { return Kids; }
  bool ReadProperty(uint32_t Id, TAcqValue& V) override
  {
    auto it = Props.find(Id);
    if (it == Props.end()) return false;
    V = it->second;
    return true;
  }
  bool WriteProperty(uint32_t, const TAcqValue&) override { return false; }
  bool PropertyAttributes(uint32_t, uint32_t&, TAcqValue&) override { return false; }
  bool DeviceCommand(const TAcqGUID&, std::shared_ptr<IAcqItem>&) override { return false; }
  bool DeleteItem() override { return false; }
  int32_t GetBandedData(IAcqDataCallback*) override { return ACQ_E_FAIL; }
};

struct TCamera : IAcqDeviceManager
{
  std::shared_ptr<TItem> Root = std::make_shared<TItem>();
  std::vector<TAcqDeviceEntry> EnumDevices() override
  {
    TAcqDeviceEntry e;
    e.Id = "camera:1";
    e.Name = "Camera";
    e.Type = 2 << 16;
    return {e};
  }
  // Whatever the id, the caller gets the same Root object, which is what lets the test compare
  // item pointers at the end.
  std::shared_ptr<IAcqItem> CreateDevice(const std::string&) override { return Root; }
  void SetEventSink(std::function<void(const TAcqGUID&)>) override {}
};

// Pixels of the screen that are the thumbnail's pure red.
int RedPixels(const TShot& S)
{
  int n = 0;
  for (int y = 0; y < S.H; ++y)
    for (int x = 0; x < S.W; ++x) {
      const TRGB c = S.At(x, y);
      // The comparison adds 0 or 1, and its margins accept slightly altered colours: (240, 10, 10)
      // counts, (220, 0, 0) does not.
      n += c.r > 230 && c.g < 30 && c.b < 30;
    }
  return n;
}
} // namespace

TEST(WiaDialogX11, CameraDialogShowsTheThumbnailAndChooses)
{
  if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
  EnsureApplication();
  auto camera = std::make_shared<TCamera>();
  camera->Root->Type = WiaItemTypeRoot | WiaItemTypeFolder;
  for (const char* name : {"one.jpg", "two.jpg"}) {
    auto pic = std::make_shared<TItem>();
    // The second picture gets a name only, so reading its thumbnail properties returns false.
    pic->Props[WIA_IPA_ITEM_NAME] = TAcqValue::OfString(name);
    camera->Root->Kids.push_back(pic);
  }
  // The first picture's thumbnail: a red block (rows of blue, green, red bytes).
  auto& first = static_cast<TItem&>(*camera->Root->Kids[0]);
  first.Props[WIA_IPC_THUMB_WIDTH] = TAcqValue::OfInt(kThumbW);
  first.Props[WIA_IPC_THUMB_HEIGHT] = TAcqValue::OfInt(kThumbH);
  first.Props[WIA_IPC_THUMBNAIL].Kind = TAcqValue::avBytes;
  // Appends 64 * 48 = 3072 pixels, 9216 bytes in all. A row is 192 bytes, already a multiple of
  // four, so it needs no padding.
  for (int i = 0; i < kThumbW * kThumbH; ++i)
    first.Props[WIA_IPC_THUMBNAIL].Bytes.insert(first.Props[WIA_IPC_THUMBNAIL].Bytes.end(), {0, 0, 255});
  IEAcqReplaceDeviceManager(true, [camera] { return camera; });

  TIEWia wia(nullptr);
  int red = -1;
  std::vector<std::string> captions;
  // Declared outside the hook because the timer must still exist after the hook has returned.
  TTimer press(nullptr);
  IEWiaAcquireDialogShown = [&](TIEWiaAcquireForm* D) {
    for (int k = 0; k < D->List->Items()->Count(); ++k)
      captions.push_back(D->List->Items()->Strings(k));
    press.SetInterval(200);
    press.OnTimer = [&, D](TObject*) {
      // Disabled first, since ProcessMessages below could otherwise deliver another tick and
      // re-enter this handler.
      press.SetEnabled(false);
      // Pumps messages for at least 10 * 30 = 300 ms, giving the dialog time to paint before the
      // screen is grabbed.
      for (int i = 0; i < 10; ++i) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      red = RedPixels(Grab());
      // Index 1 is two.jpg, the picture without the red thumbnail.
      D->List->SetChecked(1, true);
      D->OKButton->Click();
    };
    press.SetEnabled(true);
  };
  const bool ok = wia.ShowAcquireDialog(true);
  // The hook captures locals by reference, so it is cleared before any assertion can leave the
  // test.
  IEWiaAcquireDialogShown = nullptr;
  IEAcqReplaceDeviceManager(false, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(captions, (std::vector<std::string>{"one.jpg", "two.jpg"}));
  // At least 3072 red pixels are needed; red stays -1 if the timer never fired.
  EXPECT_GE(red, kThumbW * kThumbH);
  // Fatal on mismatch, because the next line indexes the first child.
  ASSERT_EQ(wia.GetRoot()->Children.size(), 1u);
  EXPECT_EQ(wia.GetRoot()->Children[0]->WiaItem, camera->Root->Kids[1]);
}

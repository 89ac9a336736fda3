// TIEWia over SANE's test backend (against scanimage) and over scripted devices.
#include <gtest/gtest.h>

#include <QWidget>

#include <dlfcn.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "../camraw/rawwriter.h"
#include "chooser.h"
#include "imaging/acquire/ietwaindialog.h"
#include "imaging/acquire/iewia.h"
#include "imaging/acquire/iewiadialog.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprogress.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"
#include "platform/system/acquire/camerasettings.h"
#include "platform/system/acquire/sane.h"
#include "platform/ui/application.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/listctrls.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/timer.h"
#include "platform/ui/treeview.h"
#include "sane_fixture.h"

namespace {

bool SameRgb(TIEBitmap* B, const TPnm& P)
{
  if (B->GetWidth() != P.Width || B->GetHeight() != P.Height) return false;
  for (int y = 0; y < P.Height; ++y)
    for (int x = 0; x < P.Width; ++x) {
      const TRGB c = B->GetPixels_ie24RGB(x, y);
      const size_t i = (size_t(y) * P.Width + x) * P.Channels();
      const uint16_t r = P.Samples[i], g = P.Samples[i + (P.Channels() == 3)],
                     b = P.Samples[i + 2 * (P.Channels() == 3)];
      if (c.r != r || c.g != g || c.b != b) return false;
    }
  return true;
}

// A scripted device: a root with items, properties, attributes and a transfer of given pages.
struct TFakeItem : IAcqItem
{
  uint32_t Type = WiaItemTypeImage;
  std::vector<std::shared_ptr<IAcqItem>> Kids;
  std::map<uint32_t, TAcqValue> Props;
  uint32_t AttribFlags = 0;
  TAcqValue AttribValues;
  std::vector<std::vector<uint8_t>> Pages; // each a memory bitmap
  int32_t Result = ACQ_S_OK;
  bool NewPageBeforeData = false;
  int Syncs = 0, Snaps = 0, Deletes = 0;
  std::shared_ptr<IAcqItem> Snapshot;
  std::function<void()> OnSnap;

  uint32_t ItemType() override { return Type; }
  std::vector<std::shared_ptr<IAcqItem>> Children() override { return Kids; }
  bool ReadProperty(uint32_t Id, TAcqValue& V) override
  {
    auto it = Props.find(Id);
    if (it == Props.end()) return false;
    V = it->second;
    return true;
  }
  bool WriteProperty(uint32_t Id, const TAcqValue& V) override
  {
    Props[Id] = V;
    return true;
  }
  bool PropertyAttributes(uint32_t, uint32_t& Flags, TAcqValue& V) override
  {
    Flags = AttribFlags;
    V = AttribValues;
    return true;
  }
  bool DeviceCommand(const TAcqGUID& C, std::shared_ptr<IAcqItem>& New) override
  {
    if (C == WIA_CMD_SYNCHRONIZE) ++Syncs;
    if (C == WIA_CMD_TAKE_PICTURE) {
      ++Snaps;
      New = Snapshot;
      if (OnSnap) OnSnap();
    }
    return true;
  }
  bool DeleteItem() override
  {
    ++Deletes;
    return true;
  }
  int32_t GetBandedData(IAcqDataCallback* C) override
  {
    for (size_t p = 0; p < Pages.size(); ++p) {
      if (p > 0 && NewPageBeforeData) C->BandedDataCallback(IT_MSG_NEW_PAGE, 0, 0, 0, 0, nullptr);
      uint8_t h[28] = {28};
      std::memcpy(h + 4, &WiaImgFmt_MEMORYBMP, 16);
      if (C->BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, 28, h) != ACQ_S_OK) return ACQ_S_FALSE;
      for (size_t at = 0; at < Pages[p].size(); at += 7)
        if (C->BandedDataCallback(IT_MSG_DATA, 0, 50, 0, int32_t(std::min<size_t>(7, Pages[p].size() - at)),
                                  Pages[p].data() + at) != ACQ_S_OK)
          return ACQ_S_FALSE;
      if (!NewPageBeforeData && p + 1 < Pages.size())
        C->BandedDataCallback(IT_MSG_NEW_PAGE, 0, 100, 0, 0, nullptr);
    }
    C->BandedDataCallback(IT_MSG_TERMINATION, 0, 100, 0, 0, nullptr);
    return Result;
  }
};

struct TFakeManager : IAcqDeviceManager
{
  std::vector<TAcqDeviceEntry> Devices;
  std::shared_ptr<TFakeItem> Root = std::make_shared<TFakeItem>();
  std::function<void(const TAcqGUID&)> Sink;
  std::vector<TAcqDeviceEntry> EnumDevices() override { return Devices; }
  std::shared_ptr<IAcqItem> CreateDevice(const std::string&) override { return Root; }
  void SetEventSink(std::function<void(const TAcqGUID&)> S) override { Sink = std::move(S); }
};

// A 2 x 2 memory bitmap (24-bit, bottom-up) whose first pixel is Blue.
std::vector<uint8_t> TinyDib(uint8_t Blue)
{
  std::vector<uint8_t> d(40 + 16, 0);
  const int32_t h[3] = {40, 2, 2};
  std::memcpy(d.data(), h, 12);
  d[12] = 1;
  d[14] = 24;
  d[40 + 8] = Blue; // row 1 of the file is the top row
  return d;
}

struct TFakeWia
{
  std::shared_ptr<TFakeManager> M = std::make_shared<TFakeManager>();
  TFakeWia(int32_t Type = 1 << 16)
  {
    TAcqDeviceEntry e;
    e.Id = "fake:1";
    e.Type = Type;
    M->Devices = {e};
    M->Root->Type = WiaItemTypeRoot | WiaItemTypeFolder;
    auto image = std::make_shared<TFakeItem>();
    M->Root->Kids = {image};
    auto m = M;
    IEAcqReplaceDeviceManager(true, [m] { return m; });
  }
  ~TFakeWia() { IEAcqReplaceDeviceManager(false, nullptr); }
  TFakeItem& Image() { return *static_cast<TFakeItem*>(M->Root->Kids[0].get()); }
};

} // namespace

TEST(WiaSane, DevicesItemsAndScanimagesPixels)
{
  if (!TestProgramOnPath("scanimage")) GTEST_SKIP() << "scanimage is not installed";
  TSaneConfig config;
  config.Options({"mode Color", "depth 8", "br_x 12.0", "br_y 9.0", "test-picture \"Color pattern\""});
  const std::vector<TPnm> one = ScanimagePages(config, "--resolution 50");
  const std::vector<TPnm> batch =
      ScanimagePages(config, "--resolution 50 --batch --source \"Automatic Document Feeder\"");
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(batch.size(), 10u);

  TVavevOdIO io(nullptr);
  TIEWia* wia = io.GetWIAParams();
  // The scanners come first (cameras a test names may follow).
  ASSERT_GE(wia->GetDevicesInfoCount(), 2);
  EXPECT_EQ(wia->GetDevicesInfo(0)->DeviceID, "sane:test:0");
  EXPECT_EQ(wia->GetDevicesInfo(1)->DeviceID, "sane:test:1");
  EXPECT_EQ(wia->GetDevicesInfo(0)->DeviceType, iewScanner);
  EXPECT_EQ(wia->GetDevicesInfo(wia->GetDevicesInfoCount()), nullptr);
  EXPECT_FALSE(wia->ConnectTo(wia->GetDevicesInfoCount()));
  EXPECT_FALSE(wia->IsConnected());
  ASSERT_TRUE(wia->ConnectTo(0));
  EXPECT_TRUE(wia->SnapBeforeTransfer);
  // One image item per source.
  ASSERT_EQ(wia->GetRoot()->Children.size(), 2u);
  EXPECT_EQ(wia->ItemCaption(wia->GetRoot()->Children[1].get(), true),
            "Automatic Document Feeder (  Image File Transfer )");
  {
    EnsureApplication();
    TTreeView tree(nullptr);
    wia->FillTreeView(tree.Items(), false);
    ASSERT_EQ(tree.Items()->Count(), 3);
    EXPECT_EQ(tree.Items()->Item(0)->Data(), wia->GetRoot());
    EXPECT_EQ(tree.Items()->Item(2)->Text(), "Automatic Document Feeder");
    EXPECT_EQ(tree.Items()->Item(2)->Parent(), tree.Items()->Item(0));
  }
  // The scanner's dialog is the one of its settings: the source chosen there is the root's one
  // child; Cancel keeps both.
  for (bool ok : {false, true}) {
    TTimer press(nullptr);
    IETWSourceDialogShown = [&](TIETWSourceDialogForm* D) {
      for (size_t i = 0; i < D->Options().size(); ++i)
        if (D->Options()[i].Name == "source")
          if (auto* combo = dynamic_cast<TComboBox*>(D->Editors[i]))
            for (int k = 0; k < combo->Items()->Count(); ++k)
              if (combo->Items()->Strings(k) == "Automatic Document Feeder") combo->SetItemIndex(k);
      press.SetInterval(1);
      press.OnTimer = [&, D](TObject*) {
        press.SetEnabled(false);
        (ok ? D->ScanButton : D->CancelButton)->Click();
      };
      press.SetEnabled(true);
    };
    EXPECT_EQ(wia->ShowAcquireDialog(true), ok);
    IETWSourceDialogShown = nullptr;
    ASSERT_EQ(wia->GetRoot()->Children.size(), ok ? 1u : 2u);
    EXPECT_EQ(wia->ItemCaption(wia->GetRoot()->Children.back().get(), false), "Automatic Document Feeder");
  }
  ASSERT_TRUE(wia->ConnectTo(0));
  ASSERT_TRUE(wia->SetItemProperty(WIA_IPS_XRES, 50, nullptr));
  TIEWiaAttrib attrib = 0;
  auto values = wia->GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, attrib);
  EXPECT_TRUE(attrib & (1u << iewaRange));
  EXPECT_EQ(values->MaxValue.Int, 1200);
  EXPECT_EQ(values->NominalValue.Int, 50);
  EXPECT_EQ(wia->GetItemProperty(WIA_IPA_FORMAT, nullptr).String, "{B96B3CAA-0728-11D3-9D7B-0000F81EF32E}");

  ASSERT_TRUE(io.Acquire(ieaWIA)) << io.LastErrorText();
  EXPECT_TRUE(SameRgb(io.IEBitmap(), one[0]));
  EXPECT_EQ(io.Params()->WIDTH, one[0].Width);

  // The feeder, all pages, as the multi-image component asks for them (on a fresh connection:
  // the test backend counts its sheets from the opening, whatever the source).
  ASSERT_TRUE(wia->ConnectTo(0));
  std::vector<std::unique_ptr<TIEBitmap>> pages;
  TIEBitmap work;
  wia->TargetBitmap = &work;
  wia->PageHandler = [&](TIEBitmap* B, TIOParamsVals*&) {
    pages.push_back(std::make_unique<TIEBitmap>());
    pages.back()->Assign(B);
  };
  ASSERT_TRUE(wia->SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1));
  ASSERT_TRUE(wia->SetDeviceProperty(WIA_DPS_PAGES, 0));
  ASSERT_TRUE(wia->Transfer(nullptr, true));
  ASSERT_EQ(pages.size(), 10u);
  for (size_t i = 0; i < pages.size(); ++i)
    EXPECT_TRUE(SameRgb(pages[i].get(), batch[i])) << "page " << i;
}

TEST(WiaFake, ItemFlagsBecomeTypes)
{
  struct
  {
    uint32_t Flags;
    TIEWiaItemType Set;
  } const cases[] = {
      {0, 0},
      {WiaItemTypeImage, (1u << witImage) | (1u << witMask)},
      {WiaItemTypeFolder | WiaItemTypeRoot, (1u << witFolder) | (1u << witRoot) | (1u << witMask)},
      {0x20000, (1u << witTwainCapabilityPassThrough) | (1u << witMask)},
      {0x40000, 0}, // beyond the known flags
      {WiaItemTypeRemoved, (1u << witRemoved) | (1u << witMask)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TIEWia::WiaItemFlagsToSet(c.Flags), c.Set) << std::hex << c.Flags;
}

TEST(WiaFake, AttributesAreReadWithinWhatTheDeviceSent)
{
  TFakeWia fake;
  TIEWia wia(nullptr);
  struct
  {
    const char* Why;
    uint32_t Flags;
    std::vector<int32_t> Ints;
    int32_t Count, Nominal, Max;
  } const cases[] = {
      {"range", WIA_PROP_READ | WIA_PROP_RANGE, {1, 5, 9, 2}, 0, 5, 9},
      {"short range", WIA_PROP_RANGE, {1, 5}, 0, 5, 0},
      {"list", WIA_PROP_LIST, {3, 20, 10, 20, 30}, 3, 20, 0},
      {"list claiming more than it sent", WIA_PROP_LIST, {1000, 20, 10}, 1, 20, 0},
      {"list with a negative count", WIA_PROP_LIST, {-5, 20, 10}, 0, 20, 0},
      {"flag", WIA_PROP_FLAG, {1}, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    fake.Image().AttribFlags = c.Flags;
    fake.Image().AttribValues = TAcqValue{};
    fake.Image().AttribValues.Kind = TAcqValue::avIntVector;
    fake.Image().AttribValues.Ints = c.Ints;
    TIEWiaAttrib a = 0;
    auto v = wia.GetItemPropertyAttrib(6147, nullptr, a);
    EXPECT_EQ(v->ValueCount, c.Count);
    EXPECT_EQ(int32_t(v->Values.size()), c.Count);
    EXPECT_EQ(v->NominalValue.Int, c.Nominal);
    EXPECT_EQ(v->MaxValue.Int, c.Max);
  }
  // A GUID property reads as its text and is written back as a GUID.
  fake.Image().Props[WIA_IPA_FORMAT].Kind = TAcqValue::avGuid;
  fake.Image().Props[WIA_IPA_FORMAT].Guid = WiaImgFmt_JPEG;
  const TIEWiaVariant text = wia.GetItemProperty(WIA_IPA_FORMAT, nullptr);
  EXPECT_EQ(text.String, "{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}");
  ASSERT_TRUE(wia.SetItemPropertyVariant(WIA_IPA_FORMAT, text, nullptr));
  EXPECT_EQ(fake.Image().Props[WIA_IPA_FORMAT].Kind, TAcqValue::avGuid);
  EXPECT_EQ(fake.Image().Props[WIA_IPA_FORMAT].Guid, WiaImgFmt_JPEG);
}

TEST(WiaFake, ThumbnailMustHoldItsRows)
{
  TFakeWia fake;
  TIEWia wia(nullptr);
  auto& props = fake.Image().Props;
  props[WIA_IPC_THUMB_WIDTH] = TAcqValue::OfInt(3);
  props[WIA_IPC_THUMB_HEIGHT] = TAcqValue::OfInt(2);
  props[WIA_IPC_THUMBNAIL].Kind = TAcqValue::avBytes;
  props[WIA_IPC_THUMBNAIL].Bytes.assign(12 * 2 - 1, 9); // one byte short of two padded rows
  TIEBitmap b;
  EXPECT_FALSE(wia.GetItemThumbnail(nullptr, &b));
  EXPECT_TRUE(b.IsEmpty());
  props[WIA_IPC_THUMBNAIL].Bytes.assign(24, 0);
  props[WIA_IPC_THUMBNAIL].Bytes[0] = 200; // first row of the array: the bottom row
  ASSERT_TRUE(wia.GetItemThumbnail(nullptr, &b));
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 1).b, 200);

  // A width that is no number within 32 bits is no width (2^32 + 3 is not 3), whatever its form.
  TAcqValue nan;
  nan.Kind = TAcqValue::avDouble;
  nan.Double = NAN;
  TAcqValue huge = nan;
  huge.Double = 1e300;
  TAcqValue justOver = nan;
  justOver.Double = 2147483648.0;
  TAcqValue text = TAcqValue::OfString(" +3");
  for (const TAcqValue& width :
       {TAcqValue::OfString("4294967299"), TAcqValue::OfString("-4294967293"), nan, huge, justOver}) {
    SCOPED_TRACE(width.Kind == TAcqValue::avString ? width.String : std::to_string(width.Double));
    props[WIA_IPC_THUMB_WIDTH] = width;
    TIEBitmap refused;
    EXPECT_FALSE(wia.GetItemThumbnail(nullptr, &refused));
    EXPECT_TRUE(refused.IsEmpty());
  }
  props[WIA_IPC_THUMB_WIDTH] = text;
  EXPECT_TRUE(wia.GetItemThumbnail(nullptr, &b));
  EXPECT_EQ(b.GetWidth(), 3);
  props[WIA_IPC_THUMB_WIDTH] = TAcqValue::OfInt(3);

  // A camera's thumbnail is a JPEG file of its own; a broken one is refused.
  TIEBitmap small;
  small.Allocate(16, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    std::memset(small.GetScanLine(y), 90, static_cast<size_t>(small.GetRowLen()));
  TMemoryStream jpeg;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  WriteJPegStream(&jpeg, &small, params, progress);
  const auto* bytes = static_cast<const uint8_t*>(jpeg.Memory());
  props[WIA_IPC_THUMBNAIL].Bytes.assign(bytes, bytes + jpeg.Size());
  ASSERT_TRUE(wia.GetItemThumbnail(nullptr, &b));
  EXPECT_EQ(b.GetWidth(), 16);
  EXPECT_EQ(b.GetHeight(), 8);
  props[WIA_IPC_THUMBNAIL].Bytes.resize(40);
  TIEBitmap untouched;
  EXPECT_FALSE(wia.GetItemThumbnail(nullptr, &untouched));
  EXPECT_TRUE(untouched.IsEmpty());
}

TEST(WiaFake, PagesAreToldApartAndFailuresAreNoPages)
{
  for (bool newPageFirst : {false, true}) {
    TFakeWia fake;
    fake.Image().Pages = {TinyDib(10), TinyDib(20), {1, 2, 3}}; // the third page is no bitmap
    fake.Image().NewPageBeforeData = newPageFirst;
    TIEWia wia(nullptr);
    TIEBitmap target;
    wia.TargetBitmap = &target;
    std::vector<int> firsts;
    wia.PageHandler = [&](TIEBitmap* B, TIOParamsVals*&) { firsts.push_back(B->GetPixels_ie24RGB(0, 0).b); };
    EXPECT_FALSE(wia.Transfer(nullptr, true)); // the undecodable page ends it
    EXPECT_EQ(firsts, (std::vector<int>{10, 20}));
  }
}

// Each page's raw data replace the file's: after a batch it holds the last page.
TEST(WiaFake, TheRawBufferFileHoldsTheLastPage)
{
  TFakeWia fake;
  fake.Image().Pages = {TinyDib(10), TinyDib(20)};
  TIEWia wia(nullptr);
  TIEBitmap target;
  wia.TargetBitmap = &target;
  wia.RawBufferFileName = std::string(getenv("HOME")) + "/raw-pages.bin";
  ASSERT_TRUE(wia.Transfer(nullptr, true));
  std::ifstream f(wia.RawBufferFileName, std::ios::binary);
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(raw, TinyDib(20));
}

TEST(WiaFake, ProgressCancels)
{
  TFakeWia fake;
  fake.Image().Pages = {TinyDib(10)};
  TIEWia wia(nullptr);
  TIEBitmap target;
  wia.TargetBitmap = &target;
  int calls = 0;
  wia.ProgressHandler = [&](int32_t) { return ++calls < 3; };
  EXPECT_FALSE(wia.Transfer(nullptr, false));
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(target.IsEmpty());
}

// The component's image takes a scanned page only when the whole transfer succeeded: a device
// that fails after the page, or a cancel after it, leaves the image as it was.
TEST(WiaFake, AcquireThatFailsAfterThePageLeavesTheImage)
{
  TFakeWia fake;
  fake.Image().Pages = {TinyDib(10)};
  TVavevOdIO io(nullptr);
  TIEBitmap image(5, 3, ie24RGB);
  for (int y = 0; y < 3; ++y)
    std::memset(image.GetScanLine(y), 0x33, 15);
  io.SetAttachedIEBitmap(&image);
  struct
  {
    int32_t Result;
    bool Cancel;
  } const failures[] = {{ACQ_E_FAIL, false}, {ACQ_S_FALSE, false}, {ACQ_S_OK, true}};
  for (const auto& f : failures) {
    fake.Image().Result = f.Result;
    io.OnProgress = [&](TObject*, int Percent) {
      if (f.Cancel && Percent == 100) io.Aborting = true;
    };
    EXPECT_FALSE(io.Acquire(ieaWIA)) << f.Result;
    EXPECT_EQ(image.GetWidth(), 5) << f.Result;
    EXPECT_EQ(image.GetPixels_ie24RGB(4, 2).b, 0x33) << f.Result;
  }
  fake.Image().Result = ACQ_S_OK;
  io.OnProgress = nullptr;
  EXPECT_TRUE(io.Acquire(ieaWIA));
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.GetPixels_ie24RGB(0, 0).b, 10);
}

TEST(WiaFake, CameraPollBudgetAndDeletionOnlyAfterSuccess)
{
  TFakeWia fake(2 << 16);
  fake.Image().Pages = {TinyDib(10)};
  TIEWia wia(nullptr);
  ASSERT_TRUE(wia.ConnectTo(0));
  EXPECT_FALSE(wia.SnapBeforeTransfer); // a camera
  wia.SnapBeforeTransfer = true;
  wia.DeleteSnapAfterTransfer = true;
  wia.PollMs = 1;
  TIEBitmap target;
  wia.TargetBitmap = &target;
  // No event: 50 synchronisations, then the last image item of the tree; it was not taken by
  // this transfer, so it is not deleted.
  ASSERT_TRUE(wia.Transfer(nullptr, false));
  EXPECT_EQ(fake.M->Root->Syncs, 50);
  EXPECT_EQ(fake.Image().Deletes, 0);

  // A picture taken now: deleted after it arrived, kept when its transfer failed.
  auto snap = std::make_shared<TFakeItem>();
  snap->Pages = {TinyDib(30)};
  fake.M->Root->Snapshot = snap;
  fake.M->Root->Syncs = 0;
  fake.M->Root->OnSnap = [&] { fake.M->Sink(WIA_EVENT_ITEM_CREATED); }; // the camera tells at once
  ASSERT_TRUE(wia.Transfer(nullptr, false));
  EXPECT_EQ(fake.M->Root->Syncs, 0);
  EXPECT_EQ(wia.LastEvent, ieeItemCreated);
  EXPECT_EQ(snap->Deletes, 1);
  snap->Result = ACQ_E_FAIL;
  EXPECT_FALSE(wia.Transfer(nullptr, false));
  EXPECT_EQ(snap->Deletes, 1);
}

// A camera's event at any time (a picture taken on the camera) is told on the interface thread:
// LastEvent and the tree handler, once each; an event the transfer's poll told is not told again.
TEST(WiaFake, DeviceEventsAreToldOnTheInterfaceThread)
{
  EnsureApplication();
  TFakeWia fake(2 << 16);
  fake.Image().Pages = {TinyDib(10)};
  auto wia = std::make_unique<TIEWia>(nullptr);
  ASSERT_TRUE(wia->ConnectTo(0));
  std::vector<std::thread::id> told;
  wia->TreeUpdatedHandler = [&](TIEWia*) { told.push_back(std::this_thread::get_id()); };
  std::thread camera([&] { fake.M->Sink(WIA_EVENT_ITEM_DELETED); });
  camera.join();
  EXPECT_TRUE(told.empty()); // not on the camera's thread
  Application->ProcessMessages();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::this_thread::get_id());
  EXPECT_EQ(wia->LastEvent, ieeItemDeleted);
  // Told by the camera poll of a transfer, then not again by the queued call.
  wia->SnapBeforeTransfer = true;
  wia->PollMs = 1;
  TIEBitmap target;
  wia->TargetBitmap = &target;
  fake.M->Root->OnSnap = [&] { fake.M->Sink(WIA_EVENT_ITEM_CREATED); };
  ASSERT_TRUE(wia->Transfer(nullptr, false));
  Application->ProcessMessages();
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(wia->LastEvent, ieeItemCreated);
  // An event whose object went before the interface thread came to it tells nothing.
  fake.M->Sink(WIA_EVENT_TREE_UPDATED);
  wia.reset();
  Application->ProcessMessages();
  EXPECT_EQ(told.size(), 2u);
}

TEST(WiaFake, NoManagerMeansNothing)
{
  IEAcqReplaceDeviceManager(true, nullptr);
  TIEWia wia(nullptr);
  EXPECT_FALSE(wia.Available());
  EXPECT_EQ(wia.GetDevicesInfoCount(), 0);
  EXPECT_FALSE(wia.Transfer(nullptr, false));
  EXPECT_EQ(wia.GetItemProperty(4098, nullptr).Kind, TAcqValue::avEmpty);
  IEAcqReplaceDeviceManager(false, nullptr);
}

// libgphoto2 without a camera: a folder of JPEG files read through its "Directory Browse"
// driver, against the gphoto2 program on the same folder.
TEST(WiaCamera, FolderCameraTreeTransferAndDelete)
{
  if (!TestProgramOnPath("gphoto2") || !TestProgramOnPath("convert"))
    GTEST_SKIP() << "gphoto2 or ImageMagick is not installed";
  char tmpl[] = "/tmp/ie-camera-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::filesystem::create_directories(dir + "/sub/deeper");
  TestCommandOutput("convert -size 20x10 xc:red " + dir + "/a.jpg");
  TestCommandOutput("convert -size 8x6 xc:blue " + dir + "/sub/b.jpg");
  TestCommandOutput("convert -size 4x4 xc:white " + dir + "/sub/deeper/c.jpg");
  const std::string port = "disk:" + dir;
  // gphoto2's own listing: "There is n file(s) in folder 'F'." then "#k name ...".
  std::set<std::string> want;
  {
    const std::string out =
        TestCommandOutput("gphoto2 --camera 'Directory Browse' --port " + port + " --list-files 2>/dev/null");
    std::istringstream in(out);
    std::string line, folder;
    while (std::getline(in, line)) {
      const size_t q = line.find("in folder '");
      if (q != std::string::npos)
        folder = line.substr(q + 11, line.rfind('\'') - q - 11);
      else if (!line.empty() && line[0] == '#') {
        std::istringstream f(line);
        std::string number, name;
        f >> number >> name;
        want.insert(folder + "|" + name);
      }
    }
  }
  ASSERT_EQ(want.size(), 3u);

  IEAcqAddCameraPort("Directory Browse", port);
  TIEWia wia(nullptr);
  int index = -1;
  for (int i = 0; i < wia.GetDevicesInfoCount(); ++i)
    if (wia.GetDevicesInfo(i)->DeviceID == "gphoto2:Directory Browse@" + port) index = i;
  ASSERT_GE(index, 0);
  EXPECT_EQ(wia.GetDevicesInfo(index)->DeviceType, iewDigitalCamera);
  ASSERT_TRUE(wia.ConnectTo(index));
  EXPECT_FALSE(wia.SnapBeforeTransfer);

  std::set<std::string> got;
  TIEWiaItem* blue = nullptr;
  std::function<void(TIEWiaItem*, const std::string&)> walk = [&](TIEWiaItem* I, const std::string& Folder) {
    for (auto& c : I->Children) {
      const std::string name = wia.ItemCaption(c.get(), false);
      if (c->Has(witFolder)) {
        walk(c.get(), name);
      } else {
        got.insert(Folder + "|" + name);
        if (name == "b.jpg") blue = c.get();
      }
    }
  };
  walk(wia.GetRoot(), "/");
  EXPECT_EQ(got, want);
  // A folder has no configuration: no settings to read, describe or write.
  EXPECT_EQ(wia.GetDeviceProperty(CameraSettingBase).Kind, TAcqValue::avEmpty);
  TIEWiaAttrib none = 0xFF;
  wia.GetItemPropertyAttrib(CameraSettingBase, wia.GetRoot(), none);
  EXPECT_EQ(none, 0);
  EXPECT_FALSE(wia.SetItemProperty(CameraSettingBase, 1, wia.GetRoot()));

  ASSERT_NE(blue, nullptr);
  EXPECT_TRUE(blue->Has(witImage));
  TIEBitmap target;
  wia.TargetBitmap = &target;
  ASSERT_TRUE(wia.Transfer(blue, false));
  ASSERT_EQ(target.GetWidth(), 8);
  ASSERT_EQ(target.GetHeight(), 6);
  const TRGB c = target.GetPixels_ie24RGB(3, 3);
  EXPECT_GT(c.b, 200);
  EXPECT_LT(c.r, 40);

  ASSERT_TRUE(blue->WiaItem->DeleteItem());
  EXPECT_FALSE(std::filesystem::exists(dir + "/sub/b.jpg"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/a.jpg"));
  std::filesystem::remove_all(dir);
}

TEST(WiaFake, ConnectUsingDialogKeepsTheConnectionOnCancel)
{
  EnsureApplication();
  TFakeWia fake;
  TAcqDeviceEntry second;
  second.Id = "fake:2";
  second.Name = "Second";
  fake.M->Devices.push_back(second);
  TIEWia wia(nullptr);
  for (int answer : {1, -1}) {
    TTimer press(nullptr);
    IETWSourceChooserShown = [&](TIETWSourceChooserForm* D) { AnswerSourceChooser(press, D, answer); };
    EXPECT_EQ(wia.ConnectToUsingDialog(), answer >= 0);
    IETWSourceChooserShown = nullptr;
    EXPECT_TRUE(wia.IsConnected());
    EXPECT_EQ(wia.DeviceIndex, 1);
  }
}

// One node per item, the root on top, in the tree's order; the captions carry the types in
// their fixed order when asked.
TEST(WiaFake, TreeViewShowsTheItemsWithTheirTypes)
{
  EnsureApplication();
  TFakeWia fake(2 << 16);
  fake.M->Root->Props[WIA_IPA_ITEM_NAME] = TAcqValue::OfString("Camera");
  fake.M->Root->Type = WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice;
  fake.Image().Props[WIA_IPA_ITEM_NAME] = TAcqValue::OfString("first.jpg");
  fake.Image().Type = WiaItemTypeImage | WiaItemTypeFile;
  auto album = std::make_shared<TFakeItem>();
  album->Type = WiaItemTypeFolder;
  album->Props[WIA_IPA_ITEM_NAME] = TAcqValue::OfString("Album");
  auto inner = std::make_shared<TFakeItem>();
  inner->Type = WiaItemTypeImage | WiaItemTypeTransfer | 0x4000 /* generated */ | WiaItemTypeRemoved;
  inner->Props[WIA_IPA_ITEM_NAME] = TAcqValue::OfString("gone.jpg");
  album->Kids = {inner};
  auto nameless = std::make_shared<TFakeItem>();
  nameless->Type = 0;
  fake.M->Root->Kids.push_back(album);
  fake.M->Root->Kids.push_back(nameless);

  TIEWia wia(nullptr);
  TTreeView tree(nullptr);
  // Not connected yet: the first device is.
  wia.FillTreeView(tree.Items(), true);
  ASSERT_TRUE(wia.IsConnected());
  const std::vector<std::pair<std::string, int>> want = {
      {"Camera (  Folder Root Device )", 0},
      {"first.jpg (  Image File )", 1},
      {"Album (  Folder )", 1},
      {"gone.jpg (  Image Transfer Generated Removed )", 2},
      {" (  )", 1}};
  ASSERT_EQ(tree.Items()->Count(), int(want.size()));
  for (int i = 0; i < tree.Items()->Count(); ++i) {
    EXPECT_EQ(tree.Items()->Item(i)->Text(), want[size_t(i)].first);
    EXPECT_EQ(tree.Items()->Item(i)->Level(), want[size_t(i)].second);
  }
  EXPECT_EQ(tree.Items()->Item(0)->Data(), wia.GetRoot());
  EXPECT_EQ(tree.Items()->Item(3)->Data(), wia.GetRoot()->Children[1]->Children[0].get());

  tree.Items()->Clear();
  wia.FillTreeView(tree.Items(), false);
  EXPECT_EQ(tree.Items()->Item(3)->Text(), "gone.jpg");
  wia.FillTreeView(nullptr, true); // no nodes: nothing

  // Without devices nothing is added.
  IEAcqReplaceDeviceManager(true, nullptr);
  TIEWia none(nullptr);
  TTreeView empty(nullptr);
  none.FillTreeView(empty.Items(), true);
  EXPECT_EQ(empty.Items()->Count(), 0);
}

namespace {
// Answers the next acquisition dialog from the event loop: ticks Tick, then OK (or Cancel).
struct TDialogAnswer
{
  TTimer Press{nullptr};
  std::vector<std::string> Captions;
  std::string OkCaption, CancelCaption;
  int ThumbWidth = -1;
  TDialogAnswer(std::vector<int> Tick, bool Ok)
  {
    IEWiaAcquireDialogShown = [this, Tick, Ok](TIEWiaAcquireForm* D) {
      for (int k = 0; k < D->List->Items()->Count(); ++k)
        Captions.push_back(D->List->Items()->Strings(k));
      ThumbWidth = D->Thumbnail->Picture()->Width();
      OkCaption = D->OKButton->Caption();
      CancelCaption = D->CancelButton->Caption();
      Press.SetInterval(1);
      Press.OnTimer = [this, D, Tick, Ok](TObject*) {
        Press.SetEnabled(false);
        for (int k : Tick)
          D->List->SetChecked(k, true);
        (Ok ? D->OKButton : D->CancelButton)->Click();
      };
      Press.SetEnabled(true);
    };
  }
  ~TDialogAnswer() { IEWiaAcquireDialogShown = nullptr; }
};
} // namespace

// A camera's dialog lists its pictures (folders first named), shows the first one's
// thumbnail; the ticked ones become the root's children, and Cancel leaves the tree alone.
TEST(WiaFake, CameraDialogChoosesTheRootsChildren)
{
  EnsureApplication();
  TFakeWia fake(2 << 16);
  fake.Image().Props[WIA_IPA_ITEM_NAME] = TAcqValue::OfString("top.jpg");
  fake.Image().Props[WIA_IPC_THUMB_WIDTH] = TAcqValue::OfInt(3);
  fake.Image().Props[WIA_IPC_THUMB_HEIGHT] = TAcqValue::OfInt(2);
  fake.Image().Props[WIA_IPC_THUMBNAIL].Kind = TAcqValue::avBytes;
  fake.Image().Props[WIA_IPC_THUMBNAIL].Bytes.assign(24, 7);
  auto folder = std::make_shared<TFakeItem>();
  folder->Type = WiaItemTypeFolder;
  folder->Props[WIA_IPA_ITEM_NAME] = TAcqValue::OfString("DCIM");
  for (const char* n : {"a.jpg", "b.jpg"}) {
    auto pic = std::make_shared<TFakeItem>();
    pic->Props[WIA_IPA_ITEM_NAME] = TAcqValue::OfString(n);
    folder->Kids.push_back(pic);
  }
  fake.M->Root->Kids.push_back(folder);
  TIEWia wia(nullptr);
  ASSERT_TRUE(wia.ConnectTo(0));
  const std::shared_ptr<IAcqItem> b = folder->Kids[1], top = fake.M->Root->Kids[0];

  {
    TDialogAnswer answer({1}, false);
    EXPECT_FALSE(wia.ShowAcquireDialog(true));
    EXPECT_EQ(answer.Captions, (std::vector<std::string>{"top.jpg", "DCIM/a.jpg", "DCIM/b.jpg"}));
    EXPECT_EQ(answer.ThumbWidth, 3);
    ASSERT_EQ(wia.GetRoot()->Children.size(), 2u); // as it was
    EXPECT_EQ(wia.GetRoot()->Children[1]->Children.size(), 2u);
  }
  {
    TDialogAnswer answer({2, 0}, true);
    EXPECT_TRUE(wia.ShowAcquireDialog(false));
    ASSERT_EQ(wia.GetRoot()->Children.size(), 2u);
    EXPECT_EQ(wia.GetRoot()->Children[0]->WiaItem, top);
    EXPECT_EQ(wia.GetRoot()->Children[1]->WiaItem, b);
    EXPECT_TRUE(wia.GetRoot()->Children[1]->Has(witImage));
  }
  {
    TDialogAnswer answer({}, true); // nothing ticked: an empty choice
    EXPECT_TRUE(wia.ShowAcquireDialog(true));
    EXPECT_TRUE(wia.GetRoot()->Children.empty());
  }
  // The buttons speak the owner's language.
  TVavevOdIO io(nullptr);
  io.MsgLanguage = msGerman;
  TIEWia owned(&io);
  TDialogAnswer answer({}, false);
  EXPECT_FALSE(owned.ShowAcquireDialog(true));
  EXPECT_EQ(answer.OkCaption, iemsg(IEMSG_OK, msGerman));
  EXPECT_EQ(answer.CancelCaption, iemsg(IEMSG_CANCEL, msGerman));
  EXPECT_NE(answer.CancelCaption, "Cancel");
}

namespace {
// A camera root whose configuration is a list of settings, as the gphoto2 camera presents it.
struct TSettingsCamera : TFakeItem
{
  std::vector<TCameraSetting> Settings;
  bool ReadProperty(uint32_t Id, TAcqValue& V) override
  {
    return IECameraSettingRead(Settings, Id, V) || TFakeItem::ReadProperty(Id, V);
  }
  bool WriteProperty(uint32_t Id, const TAcqValue& V) override
  {
    return IECameraSettingWrite(Settings, Id, V) >= 0;
  }
  bool PropertyAttributes(uint32_t Id, uint32_t& Flags, TAcqValue& V) override
  {
    return IECameraSettingAttributes(Settings, Id, Flags, V);
  }
};

TCameraSetting Setting(TCameraSetting::TKind Kind, const char* Name)
{
  TCameraSetting s;
  s.Kind = Kind;
  s.Name = Name;
  s.Label = std::string("Label of ") + Name;
  return s;
}
} // namespace

// Each kind of camera setting reads, describes itself and takes only the values that fit it.
TEST(WiaFake, CameraSettingsAreProperties)
{
  TFakeWia fake(2 << 16);
  auto root = std::make_shared<TSettingsCamera>();
  root->Type = WiaItemTypeRoot | WiaItemTypeFolder;
  TCameraSetting text = Setting(TCameraSetting::csText, "artist");
  text.Text = "Me";
  TCameraSetting iso = Setting(TCameraSetting::csChoice, "iso");
  iso.Choices = {"100", "200", "400"};
  iso.Text = "200";
  TCameraSetting zoom = Setting(TCameraSetting::csRange, "zoom");
  zoom.Min = 10, zoom.Max = 50, zoom.Step = 5, zoom.Number = 20;
  TCameraSetting ev = Setting(TCameraSetting::csRange, "ev");
  ev.Min = -2, ev.Max = 2, ev.Step = 0.5, ev.Number = -0.5;
  TCameraSetting flash = Setting(TCameraSetting::csToggle, "flash");
  TCameraSetting date = Setting(TCameraSetting::csDate, "datetime");
  date.Number = 1700000000;
  TCameraSetting model = Setting(TCameraSetting::csText, "model");
  model.ReadOnly = true;
  model.Text = "X1";
  root->Settings = {text, iso, zoom, ev, flash, date, model};
  fake.M->Root = root;
  TIEWia wia(nullptr);
  ASSERT_TRUE(wia.ConnectTo(0));
  auto id = [](int n) { return CameraSettingBase + uint32_t(n); };
  auto attrib = [&](int n, TIEWiaAttrib& a) { return wia.GetItemPropertyAttrib(id(n), wia.GetRoot(), a); };
  const TIEWiaAttrib rw = (1u << iewaRead) | (1u << iewaWrite);

  // Names, labels and choices.
  EXPECT_EQ(wia.GetDeviceProperty(CameraSettingNameBase + 1).String, "iso");
  EXPECT_EQ(wia.GetDeviceProperty(CameraSettingLabelBase + 4).String, "Label of flash");
  EXPECT_EQ(wia.GetDeviceProperty(CameraSettingChoicesBase + 1).String, "100\n200\n400");
  EXPECT_EQ(wia.GetDeviceProperty(CameraSettingNameBase + 7).Kind, TAcqValue::avEmpty); // past the last

  TIEWiaAttrib a = 0;
  EXPECT_EQ(wia.GetDeviceProperty(id(0)).String, "Me");
  attrib(0, a);
  EXPECT_EQ(a, rw | (1u << iewaNone));
  EXPECT_TRUE(wia.SetItemPropertyVariant(id(0), TAcqValue::OfString("You"), wia.GetRoot()));
  EXPECT_EQ(root->Settings[0].Text, "You");

  // A choice is its index, with the list of indexes; written by index or by text.
  EXPECT_EQ(wia.GetDeviceProperty(id(1)).Int, 1);
  auto list = attrib(1, a);
  EXPECT_EQ(a, rw | (1u << iewaList));
  EXPECT_EQ(list->ValueCount, 3);
  EXPECT_EQ(list->NominalValue.Int, 1);
  EXPECT_EQ(list->GetValues(2).Int, 2);
  EXPECT_TRUE(wia.SetItemProperty(id(1), 2, wia.GetRoot()));
  EXPECT_EQ(root->Settings[1].Text, "400");
  EXPECT_TRUE(wia.SetItemPropertyVariant(id(1), TAcqValue::OfString("100"), wia.GetRoot()));
  EXPECT_EQ(root->Settings[1].Text, "100");

  // A whole range is an integer with its range; a fractional one a double.
  EXPECT_EQ(wia.GetDeviceProperty(id(2)).Int, 20);
  auto range = attrib(2, a);
  EXPECT_EQ(a, rw | (1u << iewaRange));
  EXPECT_EQ(range->MinValue.Int, 10);
  EXPECT_EQ(range->NominalValue.Int, 20);
  EXPECT_EQ(range->MaxValue.Int, 50);
  EXPECT_EQ(range->StepValue.Int, 5);
  EXPECT_TRUE(wia.SetItemProperty(id(2), 45, wia.GetRoot()));
  EXPECT_DOUBLE_EQ(wia.GetDeviceProperty(id(3)).Double, -0.5);
  TAcqValue half;
  half.Kind = TAcqValue::avDouble;
  half.Double = 1.5;
  EXPECT_TRUE(wia.SetItemPropertyVariant(id(3), half, wia.GetRoot()));
  EXPECT_DOUBLE_EQ(root->Settings[3].Number, 1.5);

  auto flag = attrib(4, a);
  EXPECT_EQ(a, rw | (1u << iewaFlag));
  EXPECT_EQ(flag->NominalValue.Int, 0);
  EXPECT_TRUE(wia.SetItemProperty(id(4), 1, wia.GetRoot()));
  EXPECT_EQ(wia.GetDeviceProperty(id(5)).Int, 1700000000);
  EXPECT_TRUE(wia.SetItemProperty(id(5), 1800000000, wia.GetRoot()));

  // Read-only, past the end, and values that do not fit are refused, the setting unchanged.
  attrib(6, a);
  EXPECT_EQ(a, (1u << iewaRead) | (1u << iewaNone));
  struct
  {
    int Setting;
    TAcqValue Value;
  } const refused[] = {
      {6, TAcqValue::OfString("X2")}, {7, TAcqValue::OfInt(1)},  {0, TAcqValue::OfInt(5)},
      {1, TAcqValue::OfInt(3)},       {1, TAcqValue::OfInt(-1)}, {1, TAcqValue::OfString("800")},
      {2, TAcqValue::OfInt(60)},      {2, TAcqValue::OfInt(12)}, {2, TAcqValue::OfString("20")},
      {4, TAcqValue::OfInt(2)},       {-1, TAcqValue::OfInt(0)},
  };
  const std::vector<TCameraSetting> before = root->Settings;
  for (const auto& r : refused)
    EXPECT_FALSE(wia.SetItemPropertyVariant(id(r.Setting), r.Value, wia.GetRoot())) << r.Setting;
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(root->Settings[i].Text, before[i].Text);
    EXPECT_EQ(root->Settings[i].Number, before[i].Number);
  }
  TAcqValue nan;
  nan.Kind = TAcqValue::avDouble;
  nan.Double = std::nan("");
  EXPECT_FALSE(wia.SetItemPropertyVariant(id(3), nan, wia.GetRoot()));
}

// libgphoto2's own widgets, as a camera driver builds its configuration: the walk finds every
// setting through the sections, leaves the buttons out, and a value goes back into its widget.
TEST(WiaCamera, ConfigurationWidgetsBecomeSettings)
{
  void* gp = dlopen("libgphoto2.so.6", RTLD_NOW | RTLD_LOCAL);
  if (gp == nullptr) GTEST_SKIP() << "libgphoto2 is not installed";
  auto fn = [&](const char* name) { return dlsym(gp, name); };
  auto widgetNew =
      reinterpret_cast<int (*)(CameraWidgetType, const char*, CameraWidget**)>(fn("gp_widget_new"));
  auto append = reinterpret_cast<int (*)(CameraWidget*, CameraWidget*)>(fn("gp_widget_append"));
  auto setName = reinterpret_cast<int (*)(CameraWidget*, const char*)>(fn("gp_widget_set_name"));
  auto setValue = reinterpret_cast<int (*)(CameraWidget*, const void*)>(fn("gp_widget_set_value"));
  auto getValue = reinterpret_cast<int (*)(CameraWidget*, void*)>(fn("gp_widget_get_value"));
  auto addChoice = reinterpret_cast<int (*)(CameraWidget*, const char*)>(fn("gp_widget_add_choice"));
  auto setRange = reinterpret_cast<int (*)(CameraWidget*, float, float, float)>(fn("gp_widget_set_range"));
  auto setReadonly = reinterpret_cast<int (*)(CameraWidget*, int)>(fn("gp_widget_set_readonly"));
  auto widgetFree = reinterpret_cast<int (*)(CameraWidget*)>(fn("gp_widget_free"));
  ASSERT_TRUE(widgetNew && append && setName && setValue && getValue && addChoice && setRange &&
              setReadonly && widgetFree);

  CameraWidget* window = nullptr;
  widgetNew(GP_WIDGET_WINDOW, "Camera", &window);
  auto add = [&](CameraWidget* parent, CameraWidgetType type, const char* name) {
    CameraWidget* w = nullptr;
    widgetNew(type, (std::string("Label ") + name).c_str(), &w);
    setName(w, name);
    append(parent, w);
    return w;
  };
  CameraWidget* capture = add(window, GP_WIDGET_SECTION, "capture");
  CameraWidget* iso = add(capture, GP_WIDGET_RADIO, "iso");
  for (const char* c : {"100", "200", "400"})
    addChoice(iso, c);
  setValue(iso, "200");
  add(capture, GP_WIDGET_BUTTON, "autofocus");
  CameraWidget* zoom = add(capture, GP_WIDGET_RANGE, "zoom");
  setRange(zoom, 0, 10, 2);
  const float four = 4;
  setValue(zoom, &four);
  CameraWidget* status = add(window, GP_WIDGET_SECTION, "status");
  CameraWidget* model = add(status, GP_WIDGET_TEXT, "model");
  setValue(model, "X1");
  setReadonly(model, 1);
  CameraWidget* flash = add(status, GP_WIDGET_TOGGLE, "flash");
  const int on = 1;
  setValue(flash, &on);

  std::vector<TCameraSetting> settings;
  std::vector<CameraWidget*> widgets;
  ASSERT_TRUE(IECameraSettingsOf(window, settings, widgets));
  ASSERT_EQ(settings.size(), 4u);
  EXPECT_EQ(settings[0].Name, "iso");
  EXPECT_EQ(settings[0].Label, "Label iso");
  EXPECT_EQ(settings[0].Kind, TCameraSetting::csChoice);
  EXPECT_EQ(settings[0].Choices, (std::vector<std::string>{"100", "200", "400"}));
  EXPECT_EQ(settings[0].Text, "200");
  EXPECT_EQ(settings[1].Name, "zoom");
  EXPECT_EQ(settings[1].Max, 10);
  EXPECT_EQ(settings[1].Step, 2);
  EXPECT_EQ(settings[1].Number, 4);
  EXPECT_TRUE(settings[2].ReadOnly);
  EXPECT_EQ(settings[2].Text, "X1");
  EXPECT_EQ(settings[3].Kind, TCameraSetting::csToggle);
  EXPECT_EQ(settings[3].Number, 1);

  ASSERT_EQ(IECameraSettingWrite(settings, CameraSettingBase + 0, TAcqValue::OfInt(2)), 0);
  ASSERT_TRUE(IECameraSettingToWidget(settings[0], widgets[0]));
  ASSERT_EQ(IECameraSettingWrite(settings, CameraSettingBase + 1, TAcqValue::OfInt(8)), 1);
  ASSERT_TRUE(IECameraSettingToWidget(settings[1], widgets[1]));
  const char* text = nullptr;
  getValue(iso, &text);
  EXPECT_STREQ(text, "400");
  float f = 0;
  getValue(zoom, &f);
  EXPECT_EQ(f, 8);
  widgetFree(window);
  dlclose(gp);
}

// The transfer's own events free the session, drop their handler, reconnect the device or take
// the target away: the transfer ends cleanly and never touches what went.
TEST(WiaFake, TransferEventsThatEndTheSession)
{
  enum TAct
  {
    actFree,
    actDropHandler,
    actReconnect,
    actNoTarget,
    actFreeFromProgress
  };
  for (TAct act : {actFree, actDropHandler, actReconnect, actNoTarget, actFreeFromProgress}) {
    SCOPED_TRACE(act);
    TFakeWia fake;
    fake.Image().Pages = {TinyDib(10), TinyDib(20), TinyDib(30)};
    auto wia = std::make_unique<TIEWia>(nullptr);
    TIEBitmap target;
    wia->TargetBitmap = &target;
    int pages = 0;
    const std::string tail(64, 't'); // held by the handler: freed with it if it goes too soon
    wia->PageHandler = [&, tail](TIEBitmap*, TIOParamsVals*&) {
      ++pages;
      switch (act) {
      case actFree:
        wia.reset();
        break;
      case actDropHandler:
        wia->PageHandler = nullptr;
        break;
      case actReconnect:
        wia->ConnectTo(0);
        break;
      case actNoTarget:
        wia->TargetBitmap = nullptr;
        break;
      default:
        break;
      }
      EXPECT_EQ(tail.size(), 64u);
    };
    int progress = 0;
    wia->ProgressHandler = [&, tail](int32_t) {
      if (++progress == 3 && act == actFreeFromProgress) wia.reset();
      EXPECT_EQ(tail.size(), 64u);
      return true;
    };
    TIEWia* raw = wia.get();
    const bool ok = raw->Transfer(nullptr, true);
    switch (act) {
    case actFree:
    case actFreeFromProgress:
      EXPECT_FALSE(ok); // the session went: the transfer stops at once
      EXPECT_LE(pages, 1);
      break;
    case actDropHandler:
      EXPECT_TRUE(ok);
      EXPECT_EQ(pages, 1);
      break;
    case actReconnect:
      EXPECT_TRUE(ok);
      EXPECT_EQ(pages, 3);
      break;
    case actNoTarget:
      EXPECT_FALSE(ok); // nowhere to put the next page
      EXPECT_EQ(pages, 1);
      EXPECT_EQ(target.GetPixels_ie24RGB(0, 0).b, 10);
      break;
    }
  }
}

// A transfer from a real SANE device whose page or progress handler frees the object: the
// device's item still lives in the transfer, and closes after SANE has let it go.
TEST(WiaSane, FreedByItsOwnHandlerDuringAScan)
{
  TSaneConfig config;
  config.Options({"mode Color", "depth 8", "br_x 12.0", "br_y 9.0"});
  for (bool fromProgress : {false, true}) {
    SCOPED_TRACE(fromProgress ? "progress" : "page");
    auto wia = std::make_unique<TIEWia>(nullptr);
    ASSERT_TRUE(wia->ConnectTo(0));
    TIEBitmap target;
    wia->TargetBitmap = &target;
    int calls = 0;
    if (fromProgress)
      wia->ProgressHandler = [&](int32_t) {
        ++calls;
        wia.reset();
        return true;
      };
    else
      wia->PageHandler = [&](TIEBitmap*, TIOParamsVals*&) {
        ++calls;
        wia.reset();
      };
    TIEWia* raw = wia.get();
    EXPECT_FALSE(raw->Transfer(nullptr, false));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(wia, nullptr);
  }
  // SANE is there again for the next user.
  TIEWia again(nullptr);
  ASSERT_TRUE(again.ConnectTo(0));
  TIEBitmap target;
  again.TargetBitmap = &target;
  EXPECT_TRUE(again.Transfer(nullptr, false)) << again.LastErrorText;
  EXPECT_GT(target.GetWidth(), 0);
}

namespace {

// The bitmap against scanimage's gray page (8 bits, or 1 bit where 1 is black).
::testing::AssertionResult SameGray(TIEBitmap* B, const TPnm& P)
{
  if (B->GetWidth() != P.Width || B->GetHeight() != P.Height)
    return ::testing::AssertionFailure()
           << "size " << B->GetWidth() << "x" << B->GetHeight() << " against " << P.Width << "x" << P.Height;
  for (int y = 0; y < P.Height; ++y)
    for (int x = 0; x < P.Width; ++x) {
      const uint16_t want = P.Samples[size_t(y) * P.Width + x];
      const int got =
          B->GetPixelFormat() == ie1g ? (B->GetPixels_ie1g(x, y) ? 0 : 1) : B->GetPixels_ie24RGB(x, y).g;
      if (got != want) return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    }
  return ::testing::AssertionSuccess();
}

} // namespace

// The scanner item's properties are its SANE options: data type, depth and the area in pixels
// at the resolution, scanned as scanimage scans the same settings; values the device cannot
// take are refused and change nothing.
TEST(WiaSane, PropertiesAreTheScannersOptions)
{
  if (!TestProgramOnPath("scanimage")) GTEST_SKIP() << "scanimage is not installed";
  TSaneConfig config;
  config.Options({"mode Color", "depth 8", "test-picture \"Color pattern\""});
  TIEWia wia(nullptr);
  ASSERT_TRUE(wia.ConnectTo(0));
  ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_XRES, 254, nullptr));
  EXPECT_EQ(wia.GetItemProperty(WIA_IPA_DATATYPE, nullptr).Int, WIA_DATA_COLOR);
  EXPECT_EQ(wia.GetItemProperty(WIA_IPA_DEPTH, nullptr).Int, 24);
  TIEWiaAttrib attrib = 0;
  auto types = wia.GetItemPropertyAttrib(WIA_IPA_DATATYPE, nullptr, attrib);
  EXPECT_TRUE(attrib & (1u << iewaList));
  ASSERT_EQ(types->ValueCount, 3);
  EXPECT_EQ(types->GetValues(0).Int, WIA_DATA_THRESHOLD);
  EXPECT_EQ(types->GetValues(2).Int, WIA_DATA_COLOR);
  auto depths = wia.GetItemPropertyAttrib(WIA_IPA_DEPTH, nullptr, attrib);
  ASSERT_EQ(depths->ValueCount, 2);
  EXPECT_EQ(depths->GetValues(1).Int, 48);
  // The bed is 200 mm: 2000 pixels at 254 dpi.
  auto xpos = wia.GetItemPropertyAttrib(WIA_IPS_XPOS, nullptr, attrib);
  EXPECT_TRUE(attrib & (1u << iewaRange));
  EXPECT_EQ(xpos->MaxValue.Int, 1999);

  // Refused, and nothing changes.
  TAcqValue nan;
  nan.Kind = TAcqValue::avDouble;
  nan.Double = NAN;
  const struct
  {
    uint32_t Id;
    int32_t Value;
  } refused[] = {{WIA_IPS_XRES, -5},
                 {WIA_IPS_XRES, 0},
                 {WIA_IPS_XRES, INT32_MIN},
                 {WIA_IPS_XRES, 100000},
                 {WIA_IPS_YRES, 1201},
                 {WIA_IPA_DATATYPE, WIA_DATA_DITHER},
                 {WIA_IPA_DATATYPE, 7},
                 {WIA_IPA_DEPTH, 12},
                 {WIA_IPA_DEPTH, 8},
                 {WIA_IPS_XPOS, -1},
                 {WIA_IPS_XPOS, 2000},
                 {WIA_IPS_XEXTENT, 0},
                 {WIA_IPS_XEXTENT, 100000},
                 {WIA_IPS_YEXTENT, INT32_MIN},
                 {WIA_DPS_DOCUMENT_HANDLING_SELECT, 8},
                 {WIA_DPS_PAGES, -1}};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::to_string(r.Id) + " = " + std::to_string(r.Value));
    const int32_t before = wia.GetItemProperty(r.Id, nullptr).Int;
    EXPECT_FALSE(wia.SetItemProperty(r.Id, r.Value, nullptr));
    EXPECT_EQ(wia.GetItemProperty(r.Id, nullptr).Int, before);
  }
  EXPECT_FALSE(wia.SetItemPropertyVariant(WIA_IPS_XRES, nan, nullptr));
  EXPECT_EQ(wia.GetItemProperty(WIA_IPS_XRES, nullptr).Int, 254);

  // Gray, 8 and 1 bit, of an area 2 mm in and 3 mm down, 5 x 4 mm.
  for (int bits : {8, 1}) {
    SCOPED_TRACE(bits);
    ASSERT_TRUE(
        wia.SetItemProperty(WIA_IPA_DATATYPE, bits == 1 ? WIA_DATA_THRESHOLD : WIA_DATA_GRAYSCALE, nullptr));
    EXPECT_EQ(wia.GetItemProperty(WIA_IPA_DEPTH, nullptr).Int, bits);
    ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_XPOS, 20, nullptr));
    ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_YPOS, 30, nullptr));
    ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_XEXTENT, 50, nullptr));
    ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_YEXTENT, 40, nullptr));
    EXPECT_EQ(wia.GetItemProperty(WIA_IPS_XEXTENT, nullptr).Int, 50);
    EXPECT_EQ(wia.GetItemProperty(WIA_IPS_YPOS, nullptr).Int, 30);
    const std::vector<TPnm> want = ScanimagePages(config, "--mode Gray --depth " + std::to_string(bits) +
                                                              " --resolution 254 -l 2 -t 3 -x 5 -y 4");
    ASSERT_EQ(want.size(), 1u);
    TIEBitmap target;
    wia.TargetBitmap = &target;
    ASSERT_TRUE(wia.Transfer(nullptr, false)) << wia.LastErrorText;
    EXPECT_EQ(target.GetWidth(), 50);
    EXPECT_TRUE(SameGray(&target, want[0]));
  }
}

// The device's own resolution may lie outside the range it offers (the test backend's default is
// 0.00076 dpi against 1..1200): the item shows the nearest allowed one, its area in pixels at
// that resolution within its own ranges, and the page is scanned at what was shown and says so.
TEST(WiaSane, ADevicesOwnValueOutsideItsRangeShowsAndScansAsTheNearest)
{
  TSaneConfig config;
  config.Options({});
  TVavevOdIO io(nullptr);
  TIEWia* wia = io.GetWIAParams();
  ASSERT_TRUE(wia->ConnectTo(0));
  for (uint32_t id : {WIA_IPS_XRES, WIA_IPS_YRES, WIA_IPS_XEXTENT, WIA_IPS_YEXTENT}) {
    SCOPED_TRACE(id);
    TIEWiaAttrib attrib = 0;
    auto range = wia->GetItemPropertyAttrib(id, nullptr, attrib);
    ASSERT_TRUE(range && (attrib & (1u << iewaRange)));
    const int32_t v = wia->GetItemProperty(id, nullptr).Int;
    EXPECT_GE(v, range->MinValue.Int);
    EXPECT_LE(v, range->MaxValue.Int);
  }
  EXPECT_EQ(wia->GetItemProperty(WIA_IPS_XRES, nullptr).Int, 1);
  const int32_t width = wia->GetItemProperty(WIA_IPS_XEXTENT, nullptr).Int;
  ASSERT_TRUE(io.Acquire(ieaWIA)) << io.LastErrorText();
  // 80 mm at 1 dpi.
  EXPECT_EQ(io.IEBitmap()->GetWidth(), width);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(io.Params()->DPIX, 1);
  EXPECT_EQ(io.Params()->DPIY, 1);
}

// An item's area in pixels is what its scan delivers: the page's width and lines are the
// extents shown (200 mm at 25 dpi is 196 pixels: the fraction dropped, as the scanner does), and
// an extent written is the page's size.
TEST(WiaSane, TheExtentsShownAreThePageScanned)
{
  if (!TestProgramOnPath("scanimage")) GTEST_SKIP() << "scanimage is not installed";
  TSaneConfig config;
  config.Options({"geometry_quant 0.0", "mode Gray", "depth 8", "br_x 200.0", "br_y 100.0"});
  TIEWia wia(nullptr);
  ASSERT_TRUE(wia.ConnectTo(0));
  auto scanned = [&](int32_t& Width, int32_t& Height) {
    TIEBitmap target;
    wia.TargetBitmap = &target;
    const bool ok = wia.Transfer(nullptr, false);
    wia.TargetBitmap = nullptr;
    Width = target.GetWidth();
    Height = target.GetHeight();
    return ok;
  };
  for (int32_t dpi : {1, 25, 75, 150}) {
    SCOPED_TRACE(dpi);
    ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_XRES, dpi, nullptr));
    const int32_t w = wia.GetItemProperty(WIA_IPS_XEXTENT, nullptr).Int;
    const int32_t h = wia.GetItemProperty(WIA_IPS_YEXTENT, nullptr).Int;
    TIEWiaAttrib attrib = 0;
    EXPECT_EQ(wia.GetItemPropertyAttrib(WIA_IPS_XEXTENT, nullptr, attrib)->MaxValue.Int, w); // the whole bed
    int32_t width = 0, height = 0;
    ASSERT_TRUE(scanned(width, height)) << wia.LastErrorText;
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    if (dpi == 25) {
      EXPECT_EQ(w, 196);
    }
  }
  for (int32_t v : {1, 117, 590}) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_XEXTENT, v, nullptr));
    ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_YEXTENT, v / 2 + 1, nullptr));
    EXPECT_EQ(wia.GetItemProperty(WIA_IPS_XEXTENT, nullptr).Int, v);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(scanned(width, height)) << wia.LastErrorText;
    EXPECT_EQ(width, v);
    EXPECT_EQ(height, v / 2 + 1);
  }
}

// Bands leave as the scanner delivers its lines: a cancel at the first band stops a slow scan
// long before its end, and a page larger than a scan may hold fails at once, saying why.
TEST(WiaSane, BandsFollowTheScannerAndFailuresSayWhy)
{
  TSaneConfig config;
  // About 1.9 MB, the backend pausing 200 ms after each buffer it hands over: some 6 s a page.
  config.Options({"mode Color", "depth 8", "resolution 100", "br_x 200.0", "br_y 200.0", "read-delay true",
                  "read-delay-duration 200000"});
  {
    TIEWia wia(nullptr);
    ASSERT_TRUE(wia.ConnectTo(0));
    TIEBitmap target;
    wia.TargetBitmap = &target;
    int calls = 0;
    wia.ProgressHandler = [&](int32_t) {
      ++calls;
      return false;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wia.Transfer(nullptr, false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(wia.LastErrorText, "The transfer was cancelled");
    EXPECT_TRUE(target.IsEmpty());
  }
  // Narrow, so the backend's thread soon waits on its pipe before the page is stopped.
  config.Options({"mode Color", "depth 8", "geometry_max 20000.0", "br_x 20.0", "br_y 20000.0"});
  TVavevOdIO io(nullptr);
  TIEWia* wia = io.GetWIAParams();
  ASSERT_TRUE(wia->ConnectTo(0));
  ASSERT_TRUE(wia->SetItemProperty(WIA_IPS_XRES, 1200, nullptr));
  EXPECT_FALSE(io.Acquire(ieaWIA));
  EXPECT_NE(io.LastErrorText().find("lower the resolution or the scan area"), std::string::npos)
      << io.LastErrorText();
}

// A camera's files of any format the library reads arrive, told by their content (a PNG named
// .jpg included), and each one's own bytes reach the raw buffer file.
TEST(WiaCamera, EveryFormatArrivesByItsContent)
{
  if (!TestProgramOnPath("gphoto2") || !TestProgramOnPath("convert"))
    GTEST_SKIP() << "gphoto2 or ImageMagick is not installed";
  char tmpl[] = "/tmp/ie-camera-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  TestCommandOutput("convert -size 12x7 xc:lime " + dir + "/a.png");
  TestCommandOutput("convert -size 9x5 xc:blue -compress none " + dir + "/d.tif");
  TestCommandOutput("convert -size 6x3 xc:red png:" + dir + "/c.jpg");
  {
    // A camera's RAW file: 12-bit sensor samples in a TIFF with the maker's name.
    rawwriter::Bytes sensor;
    for (int r = 0; r < 48; r++)
      for (int c = 0; c < 64; c++)
        rawwriter::Add16(sensor, uint32_t(rawwriter::Sample(r, c, 12)), false);
    const rawwriter::Bytes nef =
        rawwriter::Tiff(false,
                        {{rawwriter::Long(256, 64), rawwriter::Long(257, 48), rawwriter::Short(259, 1),
                          rawwriter::Short(262, 32803), rawwriter::Ascii(271, "Sinar"),
                          rawwriter::Ascii(272, "Sinar 54"), rawwriter::Long(273, 0xFFFFFFFF)}},
                        sensor);
    std::ofstream(dir + "/b.nef", std::ios::binary)
        .write(reinterpret_cast<const char*>(nef.data()), nef.size());
  }
  // The RAW file as the library develops it when told its format.
  TVavevOdIO developed(nullptr);
  developed.LoadFromFileFormat(dir + "/b.nef", ioRAW);
  ASSERT_FALSE(developed.Aborting.load());
  const int rawWidth = developed.IEBitmap()->GetWidth(), rawHeight = developed.IEBitmap()->GetHeight();
  ASSERT_GT(rawWidth, 0);
  IEAcqAddCameraPort("Directory Browse", "disk:" + dir);
  TIEWia wia(nullptr);
  int index = -1;
  for (int i = 0; i < wia.GetDevicesInfoCount(); ++i)
    if (wia.GetDevicesInfo(i)->DeviceID == "gphoto2:Directory Browse@disk:" + dir) index = i;
  ASSERT_GE(index, 0);
  ASSERT_TRUE(wia.ConnectTo(index));
  const struct
  {
    const char* Name;
    int Width, Height;
    uint8_t R, G, B;
  } files[] = {{"a.png", 12, 7, 0, 255, 0},
               {"b.nef", rawWidth, rawHeight, 0, 0, 0},
               {"c.jpg", 6, 3, 255, 0, 0},
               {"d.tif", 9, 5, 0, 0, 255}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.Name);
    TIEWiaItem* item = nullptr;
    for (auto& c : wia.GetRoot()->Children)
      if (wia.ItemCaption(c.get(), false) == f.Name) item = c.get();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Has(witImage));
    TIEBitmap target;
    wia.TargetBitmap = &target;
    wia.RawBufferFileName = dir + "/raw-" + f.Name;
    ASSERT_TRUE(wia.Transfer(item, false)) << wia.LastErrorText;
    EXPECT_EQ(target.GetWidth(), f.Width);
    EXPECT_EQ(target.GetHeight(), f.Height);
    const TRGB c = target.GetPixels_ie24RGB(1, 1);
    const TRGB want =
        std::string(f.Name) == "b.nef" ? developed.IEBitmap()->GetPixels_ie24RGB(1, 1) : TRGB{f.B, f.G, f.R};
    EXPECT_EQ(c.r, want.r);
    EXPECT_EQ(c.g, want.g);
    EXPECT_EQ(c.b, want.b);
    auto bytes = [](const std::string& Path) {
      std::ifstream in(Path, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(bytes(wia.RawBufferFileName), bytes(dir + "/" + f.Name));
  }
  // A raw buffer file that cannot be written fails the page, saying so.
  TIEBitmap untouched;
  wia.TargetBitmap = &untouched;
  wia.RawBufferFileName = dir + "/no such folder/raw.bin";
  EXPECT_FALSE(wia.Transfer(wia.GetRoot()->Children[0].get(), false));
  EXPECT_EQ(wia.LastErrorText.rfind("Cannot write the page's data: ", 0), 0u) << wia.LastErrorText;
  EXPECT_TRUE(untouched.IsEmpty());
  std::filesystem::remove_all(dir);
}

namespace {

// A hostile SANE device: constraints that allow nothing or everything (a range whose minimum is
// above its maximum, areas over the whole of 32 bits in pixels), a list of resolutions none of
// which is usable, and pages that are absurdly large or end before their announced length.
struct THostileSane
{
  static inline SANE_Word Values[9] = {9, 0, 8, 0, 0, 10, 0, SANE_FIX(10), 0};
  static inline char Mode[16] = "Color";
  static inline SANE_Parameters Page{};
  static inline int Reads = 0;
  static const SANE_Option_Descriptor* Descriptor(SANE_Handle, SANE_Int I)
  {
    static const SANE_String_Const modes[] = {"Color", "Gray", nullptr};
    static const SANE_Range none{100, 1, 0}, all{INT32_MIN, INT32_MAX, 0},
        mm{SANE_FIX(-32767), SANE_FIX(32767), 0}, wide{INT32_MIN, INT32_MAX, INT32_MAX};
    static const SANE_Word dpis[] = {3, SANE_FIX(0), SANE_FIX(-5), SANE_FIX(32767)};
    static SANE_Option_Descriptor d[9];
    auto number = [](SANE_Option_Descriptor& O, const char* Name, SANE_Value_Type T, SANE_Unit U,
                     const void* C, SANE_Constraint_Type CT) {
      O = SANE_Option_Descriptor{
          Name, Name, "", T, U, sizeof(SANE_Word), SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT, CT, {}};
      if (CT == SANE_CONSTRAINT_RANGE) O.constraint.range = static_cast<const SANE_Range*>(C);
      if (CT == SANE_CONSTRAINT_WORD_LIST) O.constraint.word_list = static_cast<const SANE_Word*>(C);
    };
    number(d[0], "", SANE_TYPE_INT, SANE_UNIT_NONE, nullptr, SANE_CONSTRAINT_NONE);
    d[1] = SANE_Option_Descriptor{"mode",
                                  "mode",
                                  "",
                                  SANE_TYPE_STRING,
                                  SANE_UNIT_NONE,
                                  16,
                                  SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
                                  SANE_CONSTRAINT_STRING_LIST,
                                  {}};
    d[1].constraint.string_list = modes;
    number(d[2], "depth", SANE_TYPE_INT, SANE_UNIT_BIT, &none, SANE_CONSTRAINT_RANGE);
    number(d[3], "resolution", SANE_TYPE_FIXED, SANE_UNIT_DPI, dpis, SANE_CONSTRAINT_WORD_LIST);
    number(d[4], "tl-x", SANE_TYPE_INT, SANE_UNIT_PIXEL, &all, SANE_CONSTRAINT_RANGE);
    number(d[5], "br-x", SANE_TYPE_INT, SANE_UNIT_PIXEL, &all, SANE_CONSTRAINT_RANGE);
    number(d[6], "tl-y", SANE_TYPE_FIXED, SANE_UNIT_MM, &mm, SANE_CONSTRAINT_RANGE);
    number(d[7], "br-y", SANE_TYPE_FIXED, SANE_UNIT_MM, &mm, SANE_CONSTRAINT_RANGE);
    number(d[8], "brightness", SANE_TYPE_INT, SANE_UNIT_PERCENT, &wide, SANE_CONSTRAINT_RANGE);
    return I >= 0 && I < 9 ? &d[I] : nullptr;
  }
  static SANE_Status Control(SANE_Handle, SANE_Int I, SANE_Action A, void* V, SANE_Int* Info)
  {
    if (Info != nullptr) *Info = 0;
    if (I < 0 || I >= 9) return SANE_STATUS_INVAL;
    if (I == 1) {
      if (A == SANE_ACTION_GET_VALUE)
        std::memcpy(V, Mode, sizeof Mode);
      else
        std::memcpy(Mode, V, sizeof Mode - 1);
      return SANE_STATUS_GOOD;
    }
    if (A == SANE_ACTION_GET_VALUE)
      std::memcpy(V, &Values[I], sizeof(SANE_Word));
    else
      std::memcpy(&Values[I], V, sizeof(SANE_Word)); // takes anything
    return SANE_STATUS_GOOD;
  }
  static SANE_Status Parameters(SANE_Handle, SANE_Parameters* P)
  {
    *P = Page;
    return SANE_STATUS_GOOD;
  }
  static SANE_Status Start(SANE_Handle)
  {
    Reads = 0;
    return SANE_STATUS_GOOD;
  }
  static SANE_Status Read(SANE_Handle, SANE_Byte* Data, SANE_Int Max, SANE_Int* Len)
  {
    // Two rows, then the end, whatever the page announced.
    *Len = 0;
    if (Reads >= 2) return SANE_STATUS_EOF;
    ++Reads;
    *Len = std::min<SANE_Int>(Max, Page.bytes_per_line);
    std::memset(Data, 0x55, static_cast<size_t>(*Len));
    return SANE_STATUS_GOOD;
  }
  static void Cancel(SANE_Handle) {}
  static void Close(SANE_Handle) {}
};

struct TCountingCallback : IAcqDataCallback
{
  int Calls = 0;
  int32_t BandedDataCallback(int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*) override
  {
    ++Calls;
    return ACQ_S_OK;
  }
};

} // namespace

TEST(WiaSane, HostileDeviceIsAnsweredSafely)
{
  TSaneApi api;
  api.get_option_descriptor = &THostileSane::Descriptor;
  api.control_option = &THostileSane::Control;
  api.get_parameters = &THostileSane::Parameters;
  api.start = &THostileSane::Start;
  api.read = &THostileSane::Read;
  api.cancel = &THostileSane::Cancel;
  api.close = &THostileSane::Close;
  const int settle = TSaneScan::SettleLimitMs;
  TSaneScan::SettleLimitMs = 0;
  auto root = IESaneWiaDevice(&api, reinterpret_cast<SANE_Handle>(1));
  ASSERT_NE(root, nullptr);
  const auto children = root->Children();
  ASSERT_EQ(children.size(), 1u);
  IAcqItem& item = *children[0];
  const uint32_t ids[] = {WIA_IPS_XRES,       WIA_IPS_YRES,     WIA_IPA_DATATYPE, WIA_IPA_DEPTH,
                          WIA_IPS_XPOS,       WIA_IPS_YPOS,     WIA_IPS_XEXTENT,  WIA_IPS_YEXTENT,
                          WIA_IPS_BRIGHTNESS, WIA_IPS_CONTRAST, WIA_IPS_THRESHOLD};
  std::vector<TAcqValue> values;
  for (int32_t v : {INT32_MIN, -1, 0, 1, 24, 48, INT32_MAX})
    values.push_back(TAcqValue::OfInt(v));
  for (double d : {double(NAN), 1e300, -1e300, 2.5}) {
    TAcqValue v;
    v.Kind = TAcqValue::avDouble;
    v.Double = d;
    values.push_back(v);
  }
  for (uint32_t id : ids)
    for (const TAcqValue& v : values) {
      TAcqValue read, attributes;
      uint32_t flags = 0;
      item.WriteProperty(id, v);
      item.ReadProperty(id, read);
      item.PropertyAttributes(id, flags, attributes);
    }
  // Nothing it offers can be chosen: no depth, no resolution of its list.
  EXPECT_FALSE(item.WriteProperty(WIA_IPA_DEPTH, TAcqValue::OfInt(48)));
  EXPECT_FALSE(item.WriteProperty(WIA_IPS_XRES, TAcqValue::OfInt(-5)));
  EXPECT_FALSE(item.WriteProperty(WIA_IPS_XRES, TAcqValue::OfInt(0)));

  // A page of 2^40 bytes is refused before a row is read; one that ends early fails.
  THostileSane::Page = SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, 1 << 20, 1 << 20, 1 << 20, 8};
  TCountingCallback callback;
  EXPECT_EQ(item.GetBandedData(&callback), ACQ_E_FAIL);
  EXPECT_NE(item.FailureText().find("lower the resolution or the scan area"), std::string::npos);
  THostileSane::Page = SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, 4, 4, 5, 8};
  EXPECT_EQ(item.GetBandedData(&callback), ACQ_E_FAIL);
  EXPECT_EQ(item.FailureText(), "The scanner failed: Error during device I/O.");
  TSaneScan::SettleLimitMs = settle;
}

// The camera's dialog follows its language's direction as every dialog of the library does.
TEST(WiaFake, CameraDialogIsMirroredInARightToLeftLanguage)
{
  EnsureApplication();
  for (TMsgLanguage lang : {msEnglish, msFarsi}) {
    TIEWiaAcquireForm form("Camera", {"a.jpg"}, lang, [](int, TIEBitmap&) { return false; });
    EXPECT_EQ(form.RightToLeft(), lang == msFarsi);
    TButton* ok = form.OKButton;
    EXPECT_EQ(ok->Widget()->x(),
              lang == msFarsi ? form.ClientWidth() - ok->Left() - ok->Width() : ok->Left());
  }
}

// Video devices as acquisition devices. A snapshot is one grabbed frame held in memory as a DIB
// (40-byte header, bottom-up rows padded to 4), sent in bands like a scanner's page.
#include "platform/system/mediawia.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/rtl/byteorder.h"
#include "platform/system/mediagraph.h"
#include "platform/system/v4l2device.h"

namespace {
// An id is this prefix, the source's format, a colon and its URL, such as
// "video:v4l2:/dev/video0". EnumDevices and CreateDevice each build the string themselves and must
// agree, or a listed device could not be opened.
const std::string kPrefix = "video:";
// How long a take-picture command waits for the device's first frame.
constexpr auto kFrameWait = std::chrono::seconds(10);

// One opened device, shared by the manager's map and its root items. Snapshots owns the pictures,
// so they point back weakly; a strong pointer would make a cycle that never frees. Id, Name and
// Source are set before CreateDevice hands the device out and are then read without Lock.
struct TVideoDevice
{
  std::string Id, Name;
  TMediaSource Source;
  std::mutex Lock;
  // Only counts up, so a deleted snapshot's number is not used again.
  int Taken = 0;
  std::vector<std::shared_ptr<IAcqItem>> Snapshots;
  std::function<void(const TAcqGUID&)> Sink;
};

// One frame of the device as a DIB; empty when none came.
std::vector<uint8_t> GrabDib(const TMediaSource& Source)
{
  // These locals are declared before the graph and so outlive it: the callbacks hold references to
  // them and run on its streaming thread.
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false;
  TMediaGraphPlan plan;
  plan.VideoInput = Source;
  plan.Grab = true;
  plan.OnNewFrame = [&] {
    std::lock_guard<std::mutex> l(m);
    arrived = true;
    cv.notify_all();
  };
  // Sets no flag; it wakes the wait so that the predicate asks Completed() again, which can end
  // the wait early when the source finishes without a frame.
  plan.OnEvent = [&] { cv.notify_all(); };
  auto graph = IECreateMediaGraph();
  std::string error;
  TMediaVideoFormat format;
  if (!graph->Build(plan, error) || !graph->GrabberFormat(format) || !graph->Run()) {
    return {};
  }
  {
    std::unique_lock<std::mutex> l(m);
    // The result is ignored because the buffer size below decides: after a timeout without a frame
    // it is 0 and the DIB stays empty.
    cv.wait_for(l, kFrameWait, [&] { return arrived || graph->Completed(); });
  }
  const int64_t size = graph->GrabberBufferSize();
  std::vector<uint8_t> dib;
  // The upper bound keeps header plus pixels below 2^31, since GetBandedData passes the length and
  // offsets as int32_t.
  if (size > 0 && size < (int64_t(1) << 31) - 40) {
    dib.resize(40 + size_t(size));
    if (!graph->GrabberBuffer(dib.data() + 40, size)) {
      dib.clear();
    }
  }
  graph->Stop();
  // Fields not written here stay zero from the resize, which means uncompressed and no palette.
  // The positive height marks the rows as bottom-up, as the grabber delivers them. A 640x480 frame
  // has 1920-byte rows, 921600 bytes of pixels and a DIB of 921640.
  if (!dib.empty()) {
    StoreLE32(&dib[0], 40);
    StoreLE32(&dib[4], uint32_t(format.Width));
    StoreLE32(&dib[8], uint32_t(format.Height));
    StoreLE16(&dib[12], 1);
    StoreLE16(&dib[14], 24);
    StoreLE32(&dib[20], uint32_t(size));
    // The field counts dots per metre: 72 / 0.0254 is about 2835.
    StoreLE32(&dib[24], 2835); // 72 dots per inch
    StoreLE32(&dib[28], 2835);
  }
  return dib;
}

// The items' properties are all read-only and list no values: any property the item reads.
bool ReadOnlyAttributes(IAcqItem& Item, uint32_t Id, uint32_t& Flags, TAcqValue& Values)
{
  TAcqValue v;
  if (!Item.ReadProperty(Id, v)) {
    return false;
  }
  Flags = WIA_PROP_READ | WIA_PROP_NONE;
  Values = TAcqValue{};
  return true;
}

// A taken picture that owns its bytes, so it can still be transferred once the device object is
// gone; only DeleteItem needs the device. A caller may keep a deleted item, which then reports
// itself as removed and refuses transfers.
class TSnapshotItem : public IAcqItem
{
public:
  TSnapshotItem(std::weak_ptr<TVideoDevice> Device, std::string Name, std::vector<uint8_t> Dib)
      : FDevice(std::move(Device)), FName(std::move(Name)), FDib(std::move(Dib))
  {
  }
  uint32_t ItemType() override
  {
    return FDeleted ? WiaItemTypeRemoved : WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer;
  }
  std::vector<std::shared_ptr<IAcqItem>> Children() override { return {}; }
  bool ReadProperty(uint32_t Id, TAcqValue& Value) override
  {
    switch (Id) {
    case WIA_IPA_ITEM_NAME:
      Value = TAcqValue::OfString(FName);
      return true;
    case WIA_IPA_TYMED:
      Value = TAcqValue::OfInt(128);
      return true;
    case WIA_IPS_XRES:
    case WIA_IPS_YRES:
      // Agrees with the resolution GrabDib writes into the DIB header; change both together.
      Value = TAcqValue::OfInt(72);
      return true;
    case WIA_IPA_FORMAT:
      Value.Kind = TAcqValue::avGuid;
      Value.Guid = WiaImgFmt_MEMORYBMP;
      return true;
    default:
      return false;
    }
  }
  bool WriteProperty(uint32_t Id, const TAcqValue& Value) override
  {
    // One memory format and one medium; asking for them again is no error.
    return (Id == WIA_IPA_TYMED && Value.Kind == TAcqValue::avInt && Value.Int == 128) ||
           (Id == WIA_IPA_FORMAT && Value.Kind == TAcqValue::avGuid && Value.Guid == WiaImgFmt_MEMORYBMP);
  }
  bool PropertyAttributes(uint32_t Id, uint32_t& Flags, TAcqValue& Values) override
  {
    return ReadOnlyAttributes(*this, Id, Flags, Values);
  }
  bool DeviceCommand(const TAcqGUID&, std::shared_ptr<IAcqItem>&) override { return false; }
  // Fails on a second call or once the device is gone. The caller must hold its own reference
  // during the call, because the erase drops the list's one and FDeleted is set after it.
  bool DeleteItem() override
  {
    auto device = FDevice.lock();
    if (!device || FDeleted) {
      return false;
    }
    std::lock_guard<std::mutex> l(device->Lock);
    auto& s = device->Snapshots;
    s.erase(std::remove_if(s.begin(), s.end(), [this](const auto& i) { return i.get() == this; }), s.end());
    FDeleted = true;
    return true;
  }
  // Sends a header, the bands, then a termination message. Any answer but ACQ_S_OK stops the
  // transfer with ACQ_S_FALSE; ACQ_E_FAIL means that nothing was sent.
  int32_t GetBandedData(IAcqDataCallback* Callback) override
  {
    if (Callback == nullptr || FDeleted || FDib.empty()) {
      return ACQ_E_FAIL;
    }
    // Packed by hand: size at 0, format GUID at 4, data length at 20, page count at 24, 28 bytes
    // in all.
    uint8_t header[28];
    const int32_t size = 28, length = int32_t(FDib.size()), pages = 0;
    std::memcpy(header, &size, 4);
    std::memcpy(header + 4, &WiaImgFmt_MEMORYBMP, 16);
    std::memcpy(header + 20, &length, 4);
    std::memcpy(header + 24, &pages, 4);
    if (Callback->BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, 28, header) != ACQ_S_OK) {
      return ACQ_S_FALSE;
    }
    // A DIB of 921640 bytes goes out as 14 bands of 65536 and a last one of 4136; the first
    // reports 7 percent, the last 100. Offsets count from the DIB header, not from the pixels.
    constexpr size_t band = 64 << 10;
    for (size_t at = 0; at < FDib.size(); at += band) {
      const size_t n = std::min(band, FDib.size() - at);
      if (Callback->BandedDataCallback(IT_MSG_DATA, 0, int32_t((at + n) * 100 / FDib.size()), int32_t(at),
                                       int32_t(n), FDib.data() + at) != ACQ_S_OK) {
        return ACQ_S_FALSE;
      }
    }
    return Callback->BandedDataCallback(IT_MSG_TERMINATION, 0, 100, 0, 0, nullptr) == ACQ_S_OK ? ACQ_S_OK
                                                                                               : ACQ_S_FALSE;
  }

private:
  std::weak_ptr<TVideoDevice> FDevice;
  std::string FName;
  std::vector<uint8_t> FDib;
  bool FDeleted = false;
};

// The top item of a device. Roots opened under the same id from one manager share a TVideoDevice,
// so a picture taken through one appears among the children of the others.
class TVideoRoot : public IAcqItem
{
public:
  explicit TVideoRoot(std::shared_ptr<TVideoDevice> Device) : FDevice(std::move(Device)) {}
  uint32_t ItemType() override { return WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice; }
  std::vector<std::shared_ptr<IAcqItem>> Children() override
  {
    std::lock_guard<std::mutex> l(FDevice->Lock);
    return FDevice->Snapshots;
  }
  bool ReadProperty(uint32_t Id, TAcqValue& Value) override
  {
    switch (Id) {
    case WIA_IPA_ITEM_NAME:
    case WIA_DIP_DEV_NAME:
      Value = TAcqValue::OfString(FDevice->Name);
      return true;
    case WIA_DIP_DEV_ID:
      Value = TAcqValue::OfString(FDevice->Id);
      return true;
    case WIA_DIP_DEV_TYPE:
      Value = TAcqValue::OfInt(3 << 16);
      return true;
    default:
      return false;
    }
  }
  bool WriteProperty(uint32_t, const TAcqValue&) override { return false; }
  bool PropertyAttributes(uint32_t Id, uint32_t& Flags, TAcqValue& Values) override
  {
    return ReadOnlyAttributes(*this, Id, Flags, Values);
  }
  bool DeviceCommand(const TAcqGUID& Command, std::shared_ptr<IAcqItem>& NewItem) override
  {
    if (Command == WIA_CMD_SYNCHRONIZE) {
      return true;
    }
    if (!(Command == WIA_CMD_TAKE_PICTURE)) {
      return false;
    }
    // Grabbed before Lock is taken, as it can block for the whole frame wait and would hold up
    // Children and DeleteItem.
    std::vector<uint8_t> dib = GrabDib(FDevice->Source);
    if (dib.empty()) {
      return false;
    }
    std::function<void(const TAcqGUID&)> sink;
    {
      std::lock_guard<std::mutex> l(FDevice->Lock);
      // The number advances only after a successful grab, so the first picture is "Snapshot 1"
      // even after failed attempts.
      NewItem = std::make_shared<TSnapshotItem>(FDevice, "Snapshot " + std::to_string(++FDevice->Taken),
                                                std::move(dib));
      FDevice->Snapshots.push_back(NewItem);
      // Copied so that it can be called with Lock released: a sink that calls Children would
      // otherwise deadlock on the same mutex.
      sink = FDevice->Sink;
    }
    if (sink) {
      sink(WIA_EVENT_ITEM_CREATED);
    }
    return true;
  }
  bool DeleteItem() override { return false; }
  int32_t GetBandedData(IAcqDataCallback*) override { return ACQ_E_FAIL; }

private:
  std::shared_ptr<TVideoDevice> FDevice;
};

// Sources are scanned afresh on each listing and opening, while opened devices stay in FDevices as
// long as the manager lives. Closing a root and opening the id again therefore finds the earlier
// snapshots.
class TVideoDeviceManager : public IAcqDeviceManager
{
public:
  std::vector<TAcqDeviceEntry> EnumDevices() override
  {
    std::vector<TAcqDeviceEntry> list;
    for (const auto& [name, source] : Sources()) {
      TAcqDeviceEntry e;
      e.Id = kPrefix + source.Format + ":" + source.Url;
      e.Name = name;
      e.Port = source.Url;
      e.Server = "local";
      e.DriverVersion = source.Format == "v4l2" ? "V4L2" : source.Format;
      e.Type = 3 << 16;
      list.push_back(e);
    }
    return list;
  }
  std::shared_ptr<IAcqItem> CreateDevice(const std::string& Id) override
  {
    for (const auto& [name, source] : Sources()) {
      if (Id == kPrefix + source.Format + ":" + source.Url) {
        std::lock_guard<std::mutex> l(FLock);
        auto& d = FDevices[Id];
        // A known id keeps the name and source of its first opening; only the sink is renewed.
        if (!d) {
          d = std::make_shared<TVideoDevice>();
          d->Id = Id;
          d->Name = name;
          d->Source = source;
        }
        d->Sink = FSink;
        return std::make_shared<TVideoRoot>(d);
      }
    }
    return nullptr;
  }
  // Reaches devices already open and is kept for later ones, so it may be called before or after
  // CreateDevice. An empty function turns events off. The lock order is FLock, then the device's
  // Lock; taking them the other way round elsewhere could deadlock.
  void SetEventSink(std::function<void(const TAcqGUID&)> Sink) override
  {
    std::lock_guard<std::mutex> l(FLock);
    FSink = Sink;
    for (auto& [id, d] : FDevices) {
      std::lock_guard<std::mutex> dl(d->Lock);
      d->Sink = Sink;
    }
  }

private:
  static std::vector<std::pair<std::string, TMediaSource>> Sources()
  {
    std::vector<std::pair<std::string, TMediaSource>> list;
    for (const std::string& path : IEV4L2DevicePaths()) {
      std::string card;
      // Nodes that fail to open or to answer the capture query are left out; a blank card name is
      // replaced by the path.
      if (auto dev = IEOpenV4L2Device(path); dev != nullptr && IEV4L2QueryCapture(*dev, card)) {
        list.emplace_back(card.empty() ? path : card, TMediaSource{"v4l2", path, {}});
      }
    }
    for (const TMediaDevice& d : IEMediaDevices(mcVideoInput)) {
      list.emplace_back(d.FriendlyName, d.Source);
    }
    return list;
  }
  std::mutex FLock;
  std::map<std::string, std::shared_ptr<TVideoDevice>> FDevices;
  std::function<void(const TAcqGUID&)> FSink;
};

} // namespace

// Each call makes a separate manager with its own devices, snapshots and sink.
std::shared_ptr<IAcqDeviceManager> IEAcqVideoDeviceManager()
{
  return std::make_shared<TVideoDeviceManager>();
}

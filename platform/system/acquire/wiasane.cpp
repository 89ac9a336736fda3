// The device manager behind the WIA seam: SANE scanners. A scanner's root item holds one image
// item per value of its "source" option (flatbed, feeder, ...); a transfer scans through that
// source and sends each page as a memory bitmap (a DIB without file header) in bands, feeder
// pages one after another with IT_MSG_NEW_PAGE between them until the feeder is empty.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/system/acquire/sane.h"
#include "platform/system/acquire/wia.h"
#include "platform/system/mediawia.h"

namespace {

std::mutex gFactoryLock;
bool gReplaced = false;
std::function<std::shared_ptr<IAcqDeviceManager>()> gFactory;

const std::string kPrefix = "sane:";

bool IsFeeder(const std::string& s)
{
  std::string a = s;
  std::transform(a.begin(), a.end(), a.begin(), ::tolower);
  return a.find("adf") != std::string::npos || a.find("feeder") != std::string::npos ||
         a.find("automatic") != std::string::npos;
}

// What the items of one device share: the open device and the document-handling settings.
struct TSaneDeviceState
{
  std::unique_ptr<TSaneDevice> Device;
  int32_t DocumentHandling = 0; // WIA_DPS_DOCUMENT_HANDLING_SELECT: 1 feeder
  int32_t Pages = 1;            // WIA_DPS_PAGES: 0 all
  std::mutex Lock;
};

class TSaneWiaItem : public IAcqItem
{
public:
  TSaneWiaItem(std::shared_ptr<TSaneDeviceState> State, bool Root, std::string Source)
      : FState(std::move(State)), FRoot(Root), FSource(std::move(Source))
  {
  }

  uint32_t ItemType() override
  {
    return FRoot ? WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice
                 : WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer;
  }

  std::vector<std::shared_ptr<IAcqItem>> Children() override
  {
    std::vector<std::shared_ptr<IAcqItem>> list;
    if (!FRoot) return list;
    std::lock_guard lock(FState->Lock);
    std::vector<std::string> sources = FState->Device->StringList("source");
    if (sources.empty()) sources.push_back("");
    for (const std::string& s : sources)
      list.push_back(std::make_shared<TSaneWiaItem>(FState, false, s));
    return list;
  }

  bool ReadProperty(uint32_t Id, TAcqValue& V) override
  {
    std::lock_guard lock(FState->Lock);
    switch (Id) {
    case WIA_IPA_ITEM_NAME:
      V = TAcqValue::OfString(FRoot ? "Root" : FSource.empty() ? "Scan" : FSource);
      return true;
    case WIA_IPA_TYMED:
      V = TAcqValue::OfInt(FTymed);
      return true;
    case WIA_IPA_FORMAT:
      V.Kind = TAcqValue::avGuid;
      V.Guid = WiaImgFmt_MEMORYBMP;
      return true;
    case WIA_DPS_DOCUMENT_HANDLING_SELECT:
      V = TAcqValue::OfInt(FState->DocumentHandling);
      return true;
    case WIA_DPS_PAGES:
      V = TAcqValue::OfInt(FState->Pages);
      return true;
    case WIA_IPS_XRES:
    case WIA_IPS_YRES: {
      double dpi = 0;
      if (!FState->Device->GetNumber("resolution", dpi)) return false;
      V = TAcqValue::OfInt(static_cast<int32_t>(dpi));
      return true;
    }
    default:
      return false;
    }
  }

  std::vector<TIETWDialogOption> Settings() override
  {
    if (!FRoot) return {};
    std::lock_guard lock(FState->Lock);
    return IESaneDescribeOptions(*FState->Device);
  }

  void ApplySettings(const std::vector<TIETWDialogOption>& Before,
                     const std::vector<TIETWDialogOption>& After) override
  {
    if (!FRoot) return;
    std::lock_guard lock(FState->Lock);
    IESaneApplyOptions(*FState->Device, Before, After);
  }

  bool WriteProperty(uint32_t Id, const TAcqValue& V) override
  {
    std::lock_guard lock(FState->Lock);
    const int32_t i = V.Kind == TAcqValue::avInt ? V.Int : static_cast<int32_t>(V.Double);
    switch (Id) {
    case WIA_IPA_TYMED:
      if (i != 128 && i != 512) return false;
      FTymed = i;
      return true;
    case WIA_IPA_FORMAT:
      return V.Kind == TAcqValue::avGuid && V.Guid == WiaImgFmt_MEMORYBMP;
    case WIA_DPS_DOCUMENT_HANDLING_SELECT:
      FState->DocumentHandling = i;
      return true;
    case WIA_DPS_PAGES:
      FState->Pages = i;
      return true;
    case WIA_IPS_XRES:
    case WIA_IPS_YRES:
      return FState->Device->SetNumber("resolution", i);
    default:
      return false;
    }
  }

  bool PropertyAttributes(uint32_t Id, uint32_t& Flags, TAcqValue& Values) override
  {
    std::lock_guard lock(FState->Lock);
    Values = TAcqValue{};
    if (Id == WIA_IPS_XRES || Id == WIA_IPS_YRES) {
      std::vector<double> list;
      bool range = false;
      double mn = 0, mx = 0, q = 0, cur = 0;
      if (!FState->Device->Constraint("resolution", list, range, mn, mx, q) ||
          !FState->Device->GetNumber("resolution", cur))
        return false;
      Values.Kind = TAcqValue::avIntVector;
      Flags = WIA_PROP_READ | WIA_PROP_WRITE;
      if (range) {
        Flags |= WIA_PROP_RANGE;
        Values.Ints = {static_cast<int32_t>(mn), static_cast<int32_t>(cur), static_cast<int32_t>(mx),
                       std::max(1, static_cast<int32_t>(q))};
      } else {
        Flags |= WIA_PROP_LIST;
        Values.Ints = {static_cast<int32_t>(list.size()), static_cast<int32_t>(cur)};
        for (double d : list)
          Values.Ints.push_back(static_cast<int32_t>(d));
      }
      return true;
    }
    if (Id == WIA_IPA_FORMAT) {
      Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
      Values.Kind = TAcqValue::avGuidVector;
      Values.Guids = {WiaImgFmt_MEMORYBMP};
      return true;
    }
    if (Id == WIA_DPS_DOCUMENT_HANDLING_SELECT) {
      Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_FLAG;
      Values.Kind = TAcqValue::avIntVector;
      Values.Ints = {FState->DocumentHandling};
      return true;
    }
    return false;
  }

  bool DeviceCommand(const TAcqGUID&, std::shared_ptr<IAcqItem>&) override { return false; }
  bool DeleteItem() override { return false; }

  int32_t GetBandedData(IAcqDataCallback* Callback) override
  {
    if (FRoot || Callback == nullptr) return ACQ_E_FAIL;
    std::lock_guard lock(FState->Lock);
    TSaneDevice& dev = *FState->Device;
    std::string source = FSource;
    const bool feeder = FState->DocumentHandling == 1 || IsFeeder(FSource);
    if (FState->DocumentHandling == 1 && !IsFeeder(source))
      for (const std::string& s : dev.StringList("source"))
        if (IsFeeder(s)) source = s;
    if (!source.empty() && !dev.SetString("source", source)) return ACQ_E_FAIL;
    // Pages until the feeder is empty (WIA_DPS_PAGES 0), else that many; one from a flatbed.
    const int32_t wanted = !feeder ? 1 : FState->Pages <= 0 ? 1 << 30 : FState->Pages;
    const bool multi = FTymed == 512;
    double dpi = 0;
    dev.GetNumber("resolution", dpi);
    TSaneScan scan(&dev);
    int32_t pages = 0;
    int32_t result = ACQ_S_OK;
    while (pages < wanted) {
      const SANE_Status s = scan.Start();
      if (s == SANE_STATUS_NO_DOCS && pages > 0) break;
      if (s != SANE_STATUS_GOOD) {
        result = ACQ_E_FAIL;
        break;
      }
      std::vector<uint8_t> dib;
      const SANE_Status r = IESaneReadDib(scan, dpi, dib);
      if (r != SANE_STATUS_GOOD) {
        result = r == SANE_STATUS_CANCELLED ? ACQ_S_FALSE : ACQ_E_FAIL;
        break;
      }
      scan.Finish();
      if (pages > 0 && Callback->BandedDataCallback(IT_MSG_NEW_PAGE, 0, 0, 0, 0, nullptr) != ACQ_S_OK) {
        result = ACQ_S_FALSE;
        break;
      }
      TAcqDataHeader h;
      h.guidFormatID = WiaImgFmt_MEMORYBMP;
      h.lBufferSize = static_cast<int32_t>(dib.size());
      h.lPageCount = pages;
      uint8_t hb[28];
      std::memcpy(hb, &h.lSize, 4);
      std::memcpy(hb + 4, &h.guidFormatID, 16);
      std::memcpy(hb + 20, &h.lBufferSize, 4);
      std::memcpy(hb + 24, &h.lPageCount, 4);
      if (Callback->BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, 28, hb) != ACQ_S_OK) {
        result = ACQ_S_FALSE;
        break;
      }
      constexpr size_t band = 64 << 10;
      for (size_t at = 0; at < dib.size() && result == ACQ_S_OK; at += band) {
        const size_t n = std::min(band, dib.size() - at);
        const int32_t percent = static_cast<int32_t>((at + n) * 100 / dib.size());
        if (Callback->BandedDataCallback(IT_MSG_DATA, 0, percent, static_cast<int32_t>(at),
                                         static_cast<int32_t>(n), dib.data() + at) != ACQ_S_OK)
          result = ACQ_S_FALSE;
      }
      if (result != ACQ_S_OK) break;
      ++pages;
      if (!multi) break;
    }
    scan.Cancel();
    if (result == ACQ_S_OK &&
        Callback->BandedDataCallback(IT_MSG_TERMINATION, 0, 100, 0, 0, nullptr) != ACQ_S_OK)
      result = ACQ_S_FALSE;
    return result;
  }

private:
  std::shared_ptr<TSaneDeviceState> FState;
  bool FRoot;
  std::string FSource;
  int32_t FTymed = 128;
};

class TSaneDeviceManager : public IAcqDeviceManager
{
public:
  TSaneDeviceManager(const TSaneApi* Api) : FApi(Api) {}
  ~TSaneDeviceManager() override { IESaneRelease(); }

  std::vector<TAcqDeviceEntry> EnumDevices() override
  {
    std::vector<TAcqDeviceEntry> list;
    const SANE_Device** devices = nullptr;
    if (IESaneGetDevices(FApi, &devices) != SANE_STATUS_GOOD || devices == nullptr) return list;
    for (int i = 0; i < 4096 && devices[i] != nullptr; ++i) {
      const SANE_Device* d = devices[i];
      if (d->name == nullptr || kPrefix.size() + std::strlen(d->name) > 127) continue;
      TAcqDeviceEntry e;
      e.Id = kPrefix + d->name;
      const std::string vendor = d->vendor ? d->vendor : "", model = d->model ? d->model : "";
      e.Name = vendor.empty() ? model : vendor + " " + model;
      e.Vendor = vendor;
      e.Port = d->name;
      e.Server = "local";
      e.DriverVersion = "SANE";
      e.Type = 1 << 16;
      list.push_back(e);
    }
    return list;
  }

  std::shared_ptr<IAcqItem> CreateDevice(const std::string& Id) override
  {
    if (Id.compare(0, kPrefix.size(), kPrefix) != 0) return nullptr;
    SANE_Handle h = nullptr;
    if (FApi->open(Id.c_str() + kPrefix.size(), &h) != SANE_STATUS_GOOD || h == nullptr) return nullptr;
    auto state = std::make_shared<TSaneDeviceState>();
    state->Device = std::make_unique<TSaneDevice>(FApi, h);
    return std::make_shared<TSaneWiaItem>(state, true, "");
  }

  void SetEventSink(std::function<void(const TAcqGUID&)>) override {}

private:
  const TSaneApi* FApi;
};

// Scanners and cameras as one list; a device goes to the manager its Id names.
class TCompositeManager : public IAcqDeviceManager
{
public:
  std::vector<std::shared_ptr<IAcqDeviceManager>> Parts;
  std::vector<TAcqDeviceEntry> EnumDevices() override
  {
    std::vector<TAcqDeviceEntry> all;
    for (auto& p : Parts)
      for (auto& e : p->EnumDevices())
        all.push_back(std::move(e));
    return all;
  }
  std::shared_ptr<IAcqItem> CreateDevice(const std::string& Id) override
  {
    for (auto& p : Parts)
      if (auto root = p->CreateDevice(Id)) return root;
    return nullptr;
  }
  void SetEventSink(std::function<void(const TAcqGUID&)> Sink) override
  {
    for (auto& p : Parts)
      p->SetEventSink(Sink);
  }
};

} // namespace

std::shared_ptr<IAcqDeviceManager> IEAcqCreateDeviceManager()
{
  {
    std::lock_guard lock(gFactoryLock);
    if (gReplaced) return gFactory ? gFactory() : nullptr;
  }
  // Scanners through SANE, cameras through libgphoto2, video devices through the media engine.
  auto all = std::make_shared<TCompositeManager>();
  if (const TSaneApi* api = IESaneAcquire())
    all->Parts.push_back(std::make_shared<TSaneDeviceManager>(api));
  if (auto cameras = IEAcqCreateCameraManager())
    all->Parts.push_back(cameras);
  if (auto video = IEAcqVideoDeviceManager())
    all->Parts.push_back(video);
  if (all->Parts.empty())
    return nullptr;
  return all;
}

void IEAcqReplaceDeviceManager(bool Replace, std::function<std::shared_ptr<IAcqDeviceManager>()> Factory)
{
  std::lock_guard lock(gFactoryLock);
  gReplaced = Replace;
  gFactory = std::move(Factory);
}

// Image acquisition devices as the library's WIA object sees them: a device manager listing
// devices by seven properties, a tree of items with properties (values, access flags and
// allowed values) and commands, banded transfers into a callback, and device events. There is
// no WIA on Linux: this is the seam where its interfaces were, with our own devices behind it
// (SANE scanners, wiasane.cpp). Tests put a manager of their own in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/acquire/sanedsm.h"

struct TAcqGUID
{
  uint32_t D1 = 0;
  uint16_t D2 = 0, D3 = 0;
  uint8_t D4[8] = {};
  bool operator==(const TAcqGUID&) const = default;
};

// A property value: the kinds the devices hand over.
struct TAcqValue
{
  enum TKind : uint8_t
  {
    avEmpty,
    avInt,
    avDouble,
    avString,
    avGuid,
    avBytes,
    avWords,
    avIntVector,
    avGuidVector
  };
  TKind Kind = avEmpty;
  int32_t Int = 0;
  double Double = 0;
  std::string String;
  TAcqGUID Guid;
  std::vector<uint8_t> Bytes;
  std::vector<uint16_t> Words;
  std::vector<int32_t> Ints;
  std::vector<TAcqGUID> Guids;
  static TAcqValue OfInt(int32_t v)
  {
    TAcqValue a;
    a.Kind = avInt;
    a.Int = v;
    return a;
  }
  static TAcqValue OfString(std::string v)
  {
    TAcqValue a;
    a.Kind = avString;
    a.String = std::move(v);
    return a;
  }
};

// Property access flags and attribute kinds, as the WIA standard numbers them.
constexpr uint32_t WIA_PROP_READ = 1, WIA_PROP_WRITE = 2, WIA_PROP_SYNC_REQUIRED = 4, WIA_PROP_NONE = 8,
                   WIA_PROP_RANGE = 0x10, WIA_PROP_LIST = 0x20, WIA_PROP_FLAG = 0x40,
                   WIA_PROP_CACHEABLE = 0x10000;
// Item types.
constexpr uint32_t WiaItemTypeImage = 1, WiaItemTypeFile = 2, WiaItemTypeFolder = 4, WiaItemTypeRoot = 8,
                   WiaItemTypeDevice = 0x40, WiaItemTypeTransfer = 0x2000, WiaItemTypeRemoved = 0x80000000u;
// Banded transfer messages and the answers of a callback.
constexpr int32_t IT_MSG_DATA_HEADER = 1, IT_MSG_DATA = 2, IT_MSG_STATUS = 3, IT_MSG_TERMINATION = 4,
                  IT_MSG_NEW_PAGE = 5;
constexpr int32_t ACQ_S_OK = 0, ACQ_S_FALSE = 1, ACQ_E_FAIL = -2147467259;

// The standard's property ids used here.
constexpr uint32_t WIA_DIP_DEV_ID = 2, WIA_DIP_VEND_DESC = 3, WIA_DIP_DEV_TYPE = 5, WIA_DIP_PORT_NAME = 6,
                   WIA_DIP_DEV_NAME = 7, WIA_DIP_SERVER_NAME = 8, WIA_DIP_DRIVER_VERSION = 15,
                   WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088, WIA_DPS_PAGES = 3096, WIA_IPA_ITEM_NAME = 4098,
                   WIA_IPA_FORMAT = 4106, WIA_IPA_TYMED = 4108, WIA_IPC_THUMBNAIL = 5122,
                   WIA_IPC_THUMB_WIDTH = 5123, WIA_IPC_THUMB_HEIGHT = 5124, WIA_IPS_XRES = 6147,
                   WIA_IPS_YRES = 6148, WIA_IPA_DATATYPE = 4103, WIA_IPA_DEPTH = 4104, WIA_IPS_XPOS = 6149,
                   WIA_IPS_YPOS = 6150, WIA_IPS_XEXTENT = 6151, WIA_IPS_YEXTENT = 6152,
                   WIA_IPS_BRIGHTNESS = 6154, WIA_IPS_CONTRAST = 6155, WIA_IPS_THRESHOLD = 6159;
// Values of WIA_IPA_DATATYPE.
constexpr int32_t WIA_DATA_THRESHOLD = 0, WIA_DATA_DITHER = 1, WIA_DATA_GRAYSCALE = 2, WIA_DATA_COLOR = 3;

// The 28-byte header a transfer sends before each page's data.
struct TAcqDataHeader
{
  int32_t lSize = 28;
  TAcqGUID guidFormatID;
  int32_t lBufferSize = 0;
  int32_t lPageCount = 0;
};

class IAcqDataCallback
{
public:
  virtual ~IAcqDataCallback() = default;
  // ACQ_S_OK goes on, ACQ_S_FALSE cancels.
  virtual int32_t BandedDataCallback(int32_t Message, int32_t Status, int32_t PercentComplete, int32_t Offset,
                                     int32_t Length, const uint8_t* Buffer) = 0;
};

class IAcqItem
{
public:
  virtual ~IAcqItem() = default;
  virtual uint32_t ItemType() = 0;
  virtual std::vector<std::shared_ptr<IAcqItem>> Children() = 0;
  virtual bool ReadProperty(uint32_t Id, TAcqValue& Value) = 0;
  virtual bool WriteProperty(uint32_t Id, const TAcqValue& Value) = 0;
  // Access flags and the allowed values (an integer or GUID vector laid out as the standard's:
  // range min, nominal, max, step; list count, nominal, values; flag nominal).
  virtual bool PropertyAttributes(uint32_t Id, uint32_t& Flags, TAcqValue& Values) = 0;
  // A command; a new item it made comes back in NewItem.
  virtual bool DeviceCommand(const TAcqGUID& Command, std::shared_ptr<IAcqItem>& NewItem) = 0;
  virtual bool DeleteItem() = 0;
  // Runs the transfer, calling Callback on this thread; ACQ_S_OK when it completed.
  virtual int32_t GetBandedData(IAcqDataCallback* Callback) = 0;
  // Why the last transfer failed, in words for the user; empty when the device gave no reason.
  virtual std::string FailureText() { return {}; }
  // A device's own settings as its acquisition dialog edits them (a scanner's options), and
  // those the user changed written back; a device without any has none.
  virtual std::vector<TIETWDialogOption> Settings() { return {}; }
  virtual void ApplySettings(const std::vector<TIETWDialogOption>& Before,
                             const std::vector<TIETWDialogOption>& After)
  {
    (void)Before;
    (void)After;
  }
};

struct TAcqDeviceEntry
{
  std::string Id{}, Name{}, DriverVersion{}, Port{}, Server{}, Vendor{};
  int32_t Type = 0x10000; // high 16 bits: 1 scanner, 2 camera, 3 video
};

class IAcqDeviceManager
{
public:
  virtual ~IAcqDeviceManager() = default;
  virtual std::vector<TAcqDeviceEntry> EnumDevices() = 0;
  virtual std::shared_ptr<IAcqItem> CreateDevice(const std::string& Id) = 0;
  // Device events (item created, deleted, tree updated), possibly from another thread.
  virtual void SetEventSink(std::function<void(const TAcqGUID& Event)> Sink) = 0;
};

// The cameras of libgphoto2 alone (nullptr without libgphoto2). A camera that is not detected
// by itself (a folder read through gphoto2's "Directory Browse" driver on port "disk:<folder>")
// is named with IEAcqAddCameraPort.
std::shared_ptr<IAcqDeviceManager> IEAcqCreateCameraManager();
void IEAcqAddCameraPort(const std::string& Model, const std::string& Port);

// The process's device manager: SANE scanners and gphoto2 cameras (nullptr when neither is
// there); a test replaces it (Replace true with nullptr means "no WIA").
std::shared_ptr<IAcqDeviceManager> IEAcqCreateDeviceManager();
void IEAcqReplaceDeviceManager(bool Replace, std::function<std::shared_ptr<IAcqDeviceManager>()> Factory);

// Formats, commands and events of the standard.
constexpr TAcqGUID WiaImgFmt_MEMORYBMP{
    0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr TAcqGUID WiaImgFmt_BMP{
    0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr TAcqGUID WiaImgFmt_JPEG{
    0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr TAcqGUID WiaImgFmt_UNDEFINED{
    0xB96B3CA9, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr TAcqGUID WiaImgFmt_PNG{
    0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr TAcqGUID WiaImgFmt_GIF{
    0xB96B3CB0, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr TAcqGUID WiaImgFmt_TIFF{
    0xB96B3CB1, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr TAcqGUID WiaImgFmt_RAW{
    0x6F120719, 0xF1A8, 0x4E07, {0x9A, 0xDE, 0x9B, 0x64, 0xC6, 0x3A, 0x3D, 0xCC}};
constexpr TAcqGUID WIA_CMD_TAKE_PICTURE{
    0xAF933CAC, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
constexpr TAcqGUID WIA_CMD_SYNCHRONIZE{
    0x9B26B7B2, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
constexpr TAcqGUID WIA_EVENT_ITEM_CREATED{
    0x4C8F4EF5, 0xE14F, 0x11D2, {0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61}};
constexpr TAcqGUID WIA_EVENT_ITEM_DELETED{
    0x1D22A559, 0xE14F, 0x11D2, {0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61}};
constexpr TAcqGUID WIA_EVENT_TREE_UPDATED{
    0xC9859B91, 0x4AB2, 0x4CD6, {0xA1, 0xFC, 0x58, 0x2E, 0xEC, 0x55, 0xE5, 0x85}};

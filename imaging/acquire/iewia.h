// TIEWia: devices, their item trees and properties, and banded transfers decoded page by page
// into TargetBitmap, over the acquisition device seam (platform/system/acquire/wia.h). Every
// operation answers false, nil or an empty value when no device manager exists or a step fails,
// leaving its outputs as they were.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/system/acquire/wia.h"

class TIEBitmap;
class TIOParamsVals;
class TTreeNodes;
class TTreeNode;

enum TIEWiaDeviceType : uint8_t
{
  iewScanner,
  iewDigitalCamera,
  iewStreamingVideo
};

struct TIEWiaDeviceInfo
{
  std::string DeviceName, DeviceID;
  TIEWiaDeviceType DeviceType = iewScanner;
  std::string DriverVersion, PortName, ServerName, VendorDescription;
};

enum TIEWiaItemTypeValue : uint8_t
{
  witFree,
  witImage,
  witFile,
  witFolder,
  witRoot,
  witAnalyze,
  witAudio,
  witDevice,
  witDeleted,
  witDisconnected,
  witHPanorama,
  witVPanorama,
  witBurst,
  witStorage,
  witTransfer,
  witGenerated,
  witHasAttachments,
  witVideo,
  witTwainCapabilityPassThrough,
  witRemoved,
  witMask
};
using TIEWiaItemType = uint32_t; // bit n for value n

class TIEWiaItem
{
public:
  std::shared_ptr<IAcqItem> WiaItem;
  std::vector<std::unique_ptr<TIEWiaItem>> Children;
  TIEWiaItemType ItemType = 0;
  bool Has(TIEWiaItemTypeValue V) const { return (ItemType >> V) & 1u; }
};

enum TIEWiaAttribValue : uint8_t
{
  iewaRead,
  iewaWrite,
  iewaSyncRequired,
  iewaNone,
  iewaRange,
  iewaList,
  iewaFlag,
  iewaCacheable
};
using TIEWiaAttrib = uint8_t; // bit n for value n

// A property value; a CLSID reads as its braced text.
using TIEWiaVariant = TAcqValue;

class TIEWiaValues
{
public:
  std::vector<TIEWiaVariant> Values;
  int32_t ValueCount = 0;
  TIEWiaVariant MaxValue = TAcqValue::OfInt(0), MinValue = TAcqValue::OfInt(0),
                NominalValue = TAcqValue::OfInt(0), StepValue = TAcqValue::OfInt(0);
  TIEWiaVariant GetValues(int32_t Index) const
  {
    return Index >= 0 && Index < static_cast<int32_t>(Values.size()) ? Values[static_cast<size_t>(Index)]
                                                                     : TIEWiaVariant{};
  }
};

enum TIETransferFormat : uint8_t
{
  ietfDefault,
  ietfBitmap,
  ietfJpeg
};
enum TIEWiaEvent : uint8_t
{
  ieeNone,
  ieeTreeUpdated,
  ieeItemCreated,
  ieeItemDeleted
};
struct TIEWProcessingInfo
{
  int32_t DPIX = 0, DPIY = 0;
};

using TIEWiaOnProgress = std::function<bool(int32_t Percentage)>;
using TIEWiaPageHandler = std::function<void(TIEBitmap* Bitmap, TIOParamsVals*& IOParams)>;

class TIEWia
{
public:
  explicit TIEWia(TComponent* Owner);
  ~TIEWia();
  TIEWia(const TIEWia&) = delete;
  TIEWia& operator=(const TIEWia&) = delete;

  bool Available() const { return FDeviceManager != nullptr; }
  void FillDevices();
  void EmptyDeviceInfo() { FDeviceList.clear(); }
  TIEWiaDeviceInfo* GetDevicesInfo(int32_t Index);
  int32_t GetDevicesInfoCount();
  bool ConnectTo(int32_t Index);
  bool ConnectToDefault();
  bool ConnectToUsingDialog();
  bool IsConnected() const { return FRoot != nullptr; }
  void UpdateItems();
  TIEWiaItem* GetRoot() { return FRoot.get(); }
  void FillItemChildren(TIEWiaItem* Item);
  static TIEWiaItemType WiaItemFlagsToSet(uint32_t Flags);
  bool GetDefaultItem(TIEWiaItem*& Item, bool Last);
  // The device's own acquisition dialog (connecting to the default device first): a scanner's
  // settings, after which the item of the chosen source is the root's one child; a camera's
  // pictures to tick, which become the root's children. The one dialog serves both values of
  // UseCommonUI. False, with the tree as it was, when the dialog is cancelled or cannot be shown.
  bool ShowAcquireDialog(bool UseCommonUI);

  TIEWiaVariant GetDeviceProperty(uint32_t PropId);
  bool SetDeviceProperty(uint32_t PropId, int32_t Value);
  bool SetDevicePropertyVariant(uint32_t PropId, const TIEWiaVariant& Value);
  TIEWiaVariant GetItemProperty(uint32_t PropId, TIEWiaItem* Item);
  bool SetItemProperty(uint32_t PropId, int32_t Value, TIEWiaItem* Item);
  bool SetItemPropertyVariant(uint32_t PropId, const TIEWiaVariant& Value, TIEWiaItem* Item);
  // Always gives a values object (the caller owns it); empty when the property has none.
  std::unique_ptr<TIEWiaValues> GetItemPropertyAttrib(uint32_t PropId, TIEWiaItem* Item,
                                                      TIEWiaAttrib& Attrib);
  std::string ItemCaption(TIEWiaItem* Item, bool ShowTypes);
  // One node per item of the connected device (device 0 when none is), the root on top; each
  // node's data is its TIEWiaItem.
  void FillTreeView(TTreeNodes* Nodes, bool ShowTypes);
  bool GetItemThumbnail(TIEWiaItem* Item, TIEBitmap* Bitmap);
  void DoItemsTreeUpdated();

  // Transfers an item (nil: the default one) page by page into TargetBitmap.
  bool Transfer(TIEWiaItem* Item, bool MultiPage);
  // Writes one page's data to RawBufferFileName (when set) and decodes it, a memory bitmap or,
  // by its content, any file the library reads; false (nothing delivered) when it cannot be
  // decoded.
  bool GetPage(const TAcqDataHeader& Header, const uint8_t* Data, size_t DataLen);

  TComponent* ParentControl = nullptr;
  TIEWiaPageHandler PageHandler;
  TIEWiaOnProgress ProgressHandler;
  bool SnapBeforeTransfer = true;
  bool DeleteSnapAfterTransfer = false;
  std::string RawBufferFileName;
  TIETransferFormat OutputFormat = ietfDefault;
  int32_t DeviceIndex = 0;
  std::function<void(TIEWia* Sender)> TreeUpdatedHandler;
  std::atomic<TIEWiaEvent> LastEvent{ieeNone};
  TIEBitmap* TargetBitmap = nullptr;
  TIEWProcessingInfo LastPageInfo;
  // Why the last transfer failed (the device's reason, an unreadable page, a cancel); empty
  // after one that succeeded.
  std::string LastErrorText;
  // The camera poll after a take-picture command: this many waits of PollMs.
  int32_t PollCount = 50;
  int32_t PollMs = 100;

private:
  TIEWiaItem* Resolve(TIEWiaItem* Item);
  void FillTreeBranch(TTreeNodes* Nodes, TTreeNode* Node, TIEWiaItem* Item, bool ShowTypes);
  std::shared_ptr<IAcqDeviceManager> FDeviceManager;
  std::vector<std::unique_ptr<TIEWiaDeviceInfo>> FDeviceList;
  std::unique_ptr<TIEWiaItem> FRoot;
  // Device events arrive on the device's thread: they only set these, and are told to the
  // object on the interface thread (LastEvent, TreeUpdatedHandler) by a queued call.
  struct TEventBox
  {
    std::atomic<int> Event{ieeNone};
    std::atomic<uint64_t> Count{0}; // events so far
  };
  std::shared_ptr<TEventBox> FEventBox;
  // The events told already (the camera poll of Transfer tells them at once).
  std::atomic<uint64_t> FEventsTold{0};
  void DeviceEvent(TIEWiaEvent Event, uint64_t Number);
  // Expires with the object: a transfer whose handler freed it stops without touching it.
  std::shared_ptr<bool> FLife = std::make_shared<bool>(true);
};

// The GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and back (false for any other text).
std::string IEWiaGuidText(const TAcqGUID& G);
bool IEWiaTextGuid(const std::string& S, TAcqGUID& G);

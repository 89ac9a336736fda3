// TIEWia (see iewia.h).
#include "imaging/acquire/iewia.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "imaging/acquire/iepagedeliver.h"
#include "imaging/acquire/ietwaindialog.h"
#include "imaging/acquire/iewiadialog.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieprogress.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/textnumbers.h"
#include "platform/ui/application.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/treeview.h"

std::string IEWiaGuidText(const TAcqGUID& G)
{
  char b[40];
  std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.D1, G.D2, G.D3, G.D4[0],
                G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
  return b;
}

bool IEWiaTextGuid(const std::string& S, TAcqGUID& G)
{
  // "{" at 1, "-" at 10, 15, 20 and 25, "}" at 38 (counting from 1); hexadecimal digits between.
  if (S.size() != 38 || S[0] != '{' || S[9] != '-' || S[14] != '-' || S[19] != '-' || S[24] != '-' ||
      S[37] != '}')
    return false;
  auto hex = [&](size_t At, size_t N, uint64_t& V) {
    V = 0;
    for (size_t i = At; i < At + N; ++i) {
      const char c = S[i];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      V = V * 16 + static_cast<uint64_t>(d);
    }
    return true;
  };
  uint64_t a, b, c, d, e;
  if (!hex(1, 8, a) || !hex(10, 4, b) || !hex(15, 4, c) || !hex(20, 4, d) || !hex(25, 12, e)) return false;
  G.D1 = static_cast<uint32_t>(a);
  G.D2 = static_cast<uint16_t>(b);
  G.D3 = static_cast<uint16_t>(c);
  G.D4[0] = static_cast<uint8_t>(d >> 8);
  G.D4[1] = static_cast<uint8_t>(d);
  for (int i = 0; i < 6; ++i)
    G.D4[2 + i] = static_cast<uint8_t>(e >> (40 - 8 * i));
  return true;
}

namespace {

// The Variant a property reads as: a CLSID becomes its braced text.
TIEWiaVariant ToVariant(const TAcqValue& V)
{
  if (V.Kind == TAcqValue::avGuid) return TAcqValue::OfString(IEWiaGuidText(V.Guid));
  return V;
}

// The value a Variant is written as: braced GUID text becomes a CLSID.
TAcqValue FromVariant(const TIEWiaVariant& V)
{
  TAcqValue out = V;
  TAcqGUID g;
  if (V.Kind == TAcqValue::avString && IEWiaTextGuid(V.String, g)) {
    out = TAcqValue{};
    out.Kind = TAcqValue::avGuid;
    out.Guid = g;
  }
  return out;
}

// A device's number as an integer; 0 for a value that is none, or none that fits (a size of
// 2^32 + 3 is no size of 3).
int32_t AsInt(const TAcqValue& V)
{
  switch (V.Kind) {
  case TAcqValue::avInt:
    return V.Int;
  case TAcqValue::avDouble:
    return std::isfinite(V.Double) && V.Double > INT32_MIN - 1.0 && V.Double < INT32_MAX + 1.0
               ? static_cast<int32_t>(V.Double)
               : 0;
  case TAcqValue::avString:
    return TextToIntDef<int32_t>(V.String, 0);
  default:
    return 0;
  }
}

// Collects each page of a banded transfer and hands it on.
class TWiaDataCallBack : public IAcqDataCallback
{
public:
  TWiaDataCallBack(std::function<bool(const TAcqDataHeader&, const uint8_t*, size_t)> Page,
                   TIEWiaOnProgress Progress)
      : FPage(std::move(Page)), FProgress(std::move(Progress))
  {
  }
  // A page was refused or could not be read: the transfer failed, whatever the device says.
  bool Refused = false;
  int32_t BandedDataCallback(int32_t Message, int32_t, int32_t Percent, int32_t, int32_t Length,
                             const uint8_t* Buffer) override
  {
    int32_t answer = ACQ_S_OK;
    switch (Message) {
    case IT_MSG_DATA_HEADER:
      if (Buffer == nullptr || Length < 28) return ACQ_S_FALSE;
      std::memcpy(&FHeader.lSize, Buffer, 4);
      std::memcpy(&FHeader.guidFormatID, Buffer + 4, 16);
      std::memcpy(&FHeader.lBufferSize, Buffer + 20, 4);
      std::memcpy(&FHeader.lPageCount, Buffer + 24, 4);
      FHeaderReceived = true;
      FData.clear();
      // Room for the size the header announces, within reason: reserved address space costs
      // nothing until data fills it, and the page still grows past it when the header is wrong.
      if (FHeader.lBufferSize > 0)
        FData.reserve(std::min<size_t>(static_cast<size_t>(FHeader.lBufferSize), size_t(256) << 20));
      break;
    case IT_MSG_DATA:
      if (Length > 0 && Buffer != nullptr) {
        // A page larger than this is no page a scanner or camera sends.
        if (FData.size() + static_cast<size_t>(Length) > (size_t(1) << 31)) return ACQ_S_FALSE;
        FData.insert(FData.end(), Buffer, Buffer + Length);
      }
      break;
    case IT_MSG_TERMINATION:
    case IT_MSG_NEW_PAGE:
      // A page is its header and the data after it; a NEW_PAGE before any data delivers nothing.
      if (FHeaderReceived && !FData.empty() && FPage && !FPage(FHeader, FData.data(), FData.size())) {
        answer = ACQ_S_FALSE;
        Refused = true;
      }
      FHeaderReceived = Message == IT_MSG_NEW_PAGE && FHeaderReceived;
      FData.clear();
      break;
    default:
      break;
    }
    if (answer == ACQ_S_OK && FProgress && !FProgress(Percent)) {
      answer = ACQ_S_FALSE;
      Refused = true;
    }
    return answer;
  }

private:
  std::function<bool(const TAcqDataHeader&, const uint8_t*, size_t)> FPage;
  TIEWiaOnProgress FProgress;
  TAcqDataHeader FHeader;
  std::vector<uint8_t> FData;
  bool FHeaderReceived = false;
};

// A page that was a whole file (a camera's JPEG, RAW, PNG...) brings its whole description; a
// memory bitmap only its size, depth and resolution.
void CopyPageParams(TIOParamsVals& From, TIOParamsVals* To, bool WholeFile)
{
  if (To == nullptr) return;
  if (WholeFile) {
    To->Assign(&From);
    return;
  }
  To->SetDpiX(From.DPIX);
  To->SetDpiY(From.DPIY);
  To->BITSPERSAMPLE = From.BITSPERSAMPLE;
  To->SAMPLESPERPIXEL = From.SAMPLESPERPIXEL;
  To->WIDTH = From.WIDTH;
  To->HEIGHT = From.HEIGHT;
}

} // namespace

TIEWia::TIEWia(TComponent* Owner) : ParentControl(Owner), FEventBox(std::make_shared<TEventBox>())
{
  FDeviceManager = IEAcqCreateDeviceManager();
  if (FDeviceManager) {
    // The sink may outlive this object on the device's thread: it holds only the box, and the
    // call it queues finds out whether the object is still there.
    std::weak_ptr<TEventBox> box = FEventBox;
    std::weak_ptr<bool> life = FLife;
    FDeviceManager->SetEventSink([box, life, this](const TAcqGUID& E) {
      auto b = box.lock();
      if (!b) return;
      const TIEWiaEvent event = E == WIA_EVENT_TREE_UPDATED   ? ieeTreeUpdated
                                : E == WIA_EVENT_ITEM_CREATED ? ieeItemCreated
                                : E == WIA_EVENT_ITEM_DELETED ? ieeItemDeleted
                                                              : ieeNone;
      if (event == ieeNone) return;
      b->Event.store(event);
      const uint64_t number = ++b->Count;
      QueueOnInterfaceThread([life, this, event, number] {
        if (!life.expired()) DeviceEvent(event, number);
      });
    });
  }
}

void TIEWia::DeviceEvent(TIEWiaEvent Event, uint64_t Number)
{
  if (Number <= FEventsTold.load()) return; // told by a transfer's camera poll
  FEventsTold.store(Number);
  LastEvent = Event;
  DoItemsTreeUpdated();
}

TIEWia::~TIEWia()
{
  if (FDeviceManager) FDeviceManager->SetEventSink(nullptr);
  FRoot.reset();
  FDeviceList.clear();
  FDeviceManager.reset();
}

void TIEWia::FillDevices()
{
  if (!FDeviceManager) return;
  FDeviceList.clear();
  for (const TAcqDeviceEntry& e : FDeviceManager->EnumDevices()) {
    auto d = std::make_unique<TIEWiaDeviceInfo>();
    d->DeviceID = e.Id;
    d->DeviceName = e.Name;
    const int32_t kind = (e.Type >> 16) & 0xFFFF;
    d->DeviceType = kind == 2 ? iewDigitalCamera : kind == 3 ? iewStreamingVideo : iewScanner;
    d->DriverVersion = e.DriverVersion;
    d->PortName = e.Port;
    d->ServerName = e.Server;
    d->VendorDescription = e.Vendor;
    FDeviceList.push_back(std::move(d));
  }
}

TIEWiaDeviceInfo* TIEWia::GetDevicesInfo(int32_t Index)
{
  if (FDeviceList.empty()) FillDevices();
  return Index >= 0 && Index < static_cast<int32_t>(FDeviceList.size())
             ? FDeviceList[static_cast<size_t>(Index)].get()
             : nullptr;
}

int32_t TIEWia::GetDevicesInfoCount()
{
  // Counting needs no connection.
  if (FDeviceList.empty()) FillDevices();
  return static_cast<int32_t>(FDeviceList.size());
}

bool TIEWia::ConnectTo(int32_t Index)
{
  if (!FDeviceManager) return false;
  TIEWiaDeviceInfo* info = GetDevicesInfo(Index);
  if (info == nullptr || info->DeviceID.size() > 127) return false;
  // A device may be open only once: the old connection goes first.
  FRoot.reset();
  DeviceIndex = Index;
  std::shared_ptr<IAcqItem> root = FDeviceManager->CreateDevice(info->DeviceID);
  if (!root) return false;
  FRoot = std::make_unique<TIEWiaItem>();
  FRoot->WiaItem = root;
  SnapBeforeTransfer = info->DeviceType != iewDigitalCamera;
  FillItemChildren(FRoot.get());
  return true;
}

bool TIEWia::ConnectToDefault()
{
  return FRoot != nullptr || ConnectTo(0);
}

bool TIEWia::ConnectToUsingDialog()
{
  const int32_t count = GetDevicesInfoCount();
  if (count == 0) return false;
  // Without a windowing application there is nobody to ask: one device needs no choice.
  if (!IsGuiApplicationRunning()) return count == 1 && ConnectTo(0);
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i)
    names.push_back(GetDevicesInfo(i)->DeviceName);
  TIETWSourceChooserForm form(names, 0);
  if (IETWSourceChooserShown) IETWSourceChooserShown(&form);
  // A cancelled choice leaves the connection as it was.
  if (form.ShowModal() != mrOk || form.List->ItemIndex() < 0) return false;
  return ConnectTo(form.List->ItemIndex());
}

void TIEWia::UpdateItems()
{
  if (!FRoot) return;
  FRoot->Children.clear();
  FillItemChildren(FRoot.get());
}

TIEWiaItemType TIEWia::WiaItemFlagsToSet(uint32_t Flags)
{
  TIEWiaItemType set = 0;
  for (int n = 0; n <= 17; ++n)
    if (Flags & (1u << n)) set |= 1u << (n + 1);
  if (Flags & 0x80000000u) set |= 1u << witRemoved;
  if (Flags & 0x8003FFFFu) set |= 1u << witMask;
  return set;
}

void TIEWia::FillItemChildren(TIEWiaItem* Item)
{
  if (Item == nullptr || !Item->WiaItem) return;
  // A device tree deeper than this is a loop.
  struct TWalk
  {
    static void Fill(TIEWiaItem* I, int Depth)
    {
      const uint32_t raw = I->WiaItem->ItemType();
      I->ItemType = WiaItemFlagsToSet(raw);
      if (Depth > 64) return;
      for (auto& child : I->WiaItem->Children()) {
        if (!child) continue;
        auto node = std::make_unique<TIEWiaItem>();
        node->WiaItem = child;
        node->ItemType = WiaItemFlagsToSet(child->ItemType());
        if (child->ItemType() & WiaItemTypeFolder) Fill(node.get(), Depth + 1);
        I->Children.push_back(std::move(node));
      }
    }
  };
  TWalk::Fill(Item, 0);
}

namespace {

TIEWiaItem* FindImage(TIEWiaItem* I, bool Last)
{
  if (I == nullptr) return nullptr;
  const size_t n = I->Children.size();
  for (size_t k = 0; k < n; ++k) {
    TIEWiaItem* c = I->Children[Last ? n - 1 - k : k].get();
    if (c->Has(witImage)) return c;
    if (c->Has(witFolder))
      if (TIEWiaItem* hit = FindImage(c, Last)) return hit;
  }
  return nullptr;
}

} // namespace

bool TIEWia::GetDefaultItem(TIEWiaItem*& Item, bool Last)
{
  if (Item == nullptr) Item = FindImage(FRoot.get(), Last);
  return Item != nullptr;
}

namespace {

// The pictures below an item, depth first, with their folders' names before their own.
void CollectImages(TIEWiaItem* Item, const std::string& Path, TIEWia& Wia, std::vector<TIEWiaItem*>& Items,
                   std::vector<std::string>& Captions)
{
  for (const auto& child : Item->Children) {
    const std::string name = Path + Wia.ItemCaption(child.get(), false);
    if (child->Has(witImage)) {
      Items.push_back(child.get());
      Captions.push_back(name);
    }
    if (child->Has(witFolder)) CollectImages(child.get(), name + "/", Wia, Items, Captions);
  }
}

// A new tree node for an item the dialog chose (the tree it came from is replaced).
std::unique_ptr<TIEWiaItem> ChosenItem(const std::shared_ptr<IAcqItem>& I, TIEWia& Wia)
{
  auto node = std::make_unique<TIEWiaItem>();
  node->WiaItem = I;
  node->ItemType = TIEWia::WiaItemFlagsToSet(I->ItemType());
  if (node->Has(witFolder)) Wia.FillItemChildren(node.get());
  return node;
}

} // namespace

bool TIEWia::ShowAcquireDialog(bool UseCommonUI)
{
  (void)UseCommonUI; // our one dialog stands for the common and the device's own
  if (!ConnectToDefault()) return false;
  // Without a windowing application there is nobody to ask.
  if (!IsGuiApplicationRunning()) return false;
  const TIEWiaDeviceInfo* info = GetDevicesInfo(DeviceIndex);
  const std::string title = info != nullptr && !info->DeviceName.empty() ? info->DeviceName : "Acquire";
  // The dialog runs the event loop, where the program may connect elsewhere: it works on the
  // device's items themselves and gives up when the connection changed meanwhile.
  const std::shared_ptr<IAcqItem> root = FRoot->WiaItem;
  auto sameRoot = [&] { return FRoot && FRoot->WiaItem == root; };
  std::vector<std::unique_ptr<TIEWiaItem>> chosen;
  if (info == nullptr || info->DeviceType == iewScanner) {
    const std::vector<TIETWDialogOption> before = root->Settings();
    std::vector<TIETWDialogOption> after = before;
    TIETWSourceDialogForm form(title, after);
    if (IETWSourceDialogShown) IETWSourceDialogShown(&form);
    if (form.ShowModal() != mrOk || !sameRoot()) return false;
    form.Collect();
    root->ApplySettings(before, after);
    // The item of the source now set (the first one when the device has no choice of source).
    std::string source;
    for (const TIETWDialogOption& o : after)
      if (o.Name == "source") source = o.Value;
    std::shared_ptr<IAcqItem> pick;
    for (const auto& child : root->Children()) {
      if (!child) continue;
      if (!pick) pick = child;
      TAcqValue name;
      if (!source.empty() && child->ReadProperty(WIA_IPA_ITEM_NAME, name) &&
          ToVariant(name).String == source) {
        pick = child;
        break;
      }
    }
    if (pick) chosen.push_back(ChosenItem(pick, *this));
  } else {
    std::vector<TIEWiaItem*> found;
    std::vector<std::string> captions;
    CollectImages(FRoot.get(), "", *this, found, captions);
    std::vector<std::shared_ptr<IAcqItem>> items;
    for (TIEWiaItem* i : found)
      items.push_back(i->WiaItem);
    TMsgLanguage language = msSystem;
    if (auto* io = dynamic_cast<TVavevOdIO*>(ParentControl)) language = io->MsgLanguage;
    TIEWiaAcquireForm form(title, captions, language, [&](int Index, TIEBitmap& Thumb) {
      if (Index < 0 || Index >= static_cast<int>(items.size()) || !sameRoot()) return false;
      TIEWiaItem one;
      one.WiaItem = items[static_cast<size_t>(Index)];
      one.ItemType = 1u << witImage;
      return GetItemThumbnail(&one, &Thumb);
    });
    if (IEWiaAcquireDialogShown) IEWiaAcquireDialogShown(&form);
    if (form.ShowModal() != mrOk || !sameRoot()) return false;
    for (int i : form.Chosen())
      chosen.push_back(ChosenItem(items[static_cast<size_t>(i)], *this));
  }
  FRoot->Children = std::move(chosen);
  return true;
}

TIEWiaItem* TIEWia::Resolve(TIEWiaItem* Item)
{
  if (!ConnectToDefault()) return nullptr;
  GetDefaultItem(Item, false);
  return Item;
}

TIEWiaVariant TIEWia::GetItemProperty(uint32_t PropId, TIEWiaItem* Item)
{
  TIEWiaItem* item = Resolve(Item);
  TAcqValue v;
  if (item == nullptr || !item->WiaItem->ReadProperty(PropId, v)) return {};
  return ToVariant(v);
}

bool TIEWia::SetItemPropertyVariant(uint32_t PropId, const TIEWiaVariant& Value, TIEWiaItem* Item)
{
  TIEWiaItem* item = Resolve(Item);
  return item != nullptr && item->WiaItem->WriteProperty(PropId, FromVariant(Value));
}

bool TIEWia::SetItemProperty(uint32_t PropId, int32_t Value, TIEWiaItem* Item)
{
  return SetItemPropertyVariant(PropId, TAcqValue::OfInt(Value), Item);
}

TIEWiaVariant TIEWia::GetDeviceProperty(uint32_t PropId)
{
  if (!ConnectToDefault()) return {};
  TAcqValue v;
  return FRoot->WiaItem->ReadProperty(PropId, v) ? ToVariant(v) : TIEWiaVariant{};
}

bool TIEWia::SetDeviceProperty(uint32_t PropId, int32_t Value)
{
  return SetDevicePropertyVariant(PropId, TAcqValue::OfInt(Value));
}

bool TIEWia::SetDevicePropertyVariant(uint32_t PropId, const TIEWiaVariant& Value)
{
  if (!ConnectToDefault()) return false;
  // Texts that name a GUID are written as one; other values as they are.
  return FRoot->WiaItem->WriteProperty(PropId, FromVariant(Value));
}

std::unique_ptr<TIEWiaValues> TIEWia::GetItemPropertyAttrib(uint32_t PropId, TIEWiaItem* Item,
                                                            TIEWiaAttrib& Attrib)
{
  auto values = std::make_unique<TIEWiaValues>();
  Attrib = 0;
  TIEWiaItem* item = Resolve(Item);
  uint32_t flags = 0;
  TAcqValue v;
  if (item == nullptr || !item->WiaItem->PropertyAttributes(PropId, flags, v)) return values;
  const std::pair<uint32_t, TIEWiaAttribValue> map[] = {{WIA_PROP_READ, iewaRead},
                                                        {WIA_PROP_WRITE, iewaWrite},
                                                        {WIA_PROP_SYNC_REQUIRED, iewaSyncRequired},
                                                        {WIA_PROP_NONE, iewaNone},
                                                        {WIA_PROP_RANGE, iewaRange},
                                                        {WIA_PROP_LIST, iewaList},
                                                        {WIA_PROP_FLAG, iewaFlag},
                                                        {WIA_PROP_CACHEABLE, iewaCacheable}};
  for (const auto& [bit, a] : map)
    if (flags & bit) Attrib |= static_cast<TIEWiaAttrib>(1u << a);
  if (v.Kind == TAcqValue::avIntVector) {
    const std::vector<int32_t>& e = v.Ints;
    if (flags & WIA_PROP_RANGE) {
      if (e.size() >= 1) values->MinValue = TAcqValue::OfInt(e[0]);
      if (e.size() >= 2) values->NominalValue = TAcqValue::OfInt(e[1]);
      if (e.size() >= 3) values->MaxValue = TAcqValue::OfInt(e[2]);
      if (e.size() >= 4) values->StepValue = TAcqValue::OfInt(e[3]);
    } else if (flags & WIA_PROP_LIST) {
      // The count the device claims, bounded by the elements it sent.
      if (e.size() >= 2) {
        values->NominalValue = TAcqValue::OfInt(e[1]);
        const size_t count = std::min<size_t>(static_cast<size_t>(std::max(e[0], 0)), e.size() - 2);
        values->ValueCount = static_cast<int32_t>(count);
        for (size_t i = 0; i < count; ++i)
          values->Values.push_back(TAcqValue::OfInt(e[2 + i]));
      }
    } else if ((flags & WIA_PROP_FLAG) && !e.empty()) {
      values->NominalValue = TAcqValue::OfInt(e[0]);
    }
  } else if (v.Kind == TAcqValue::avGuidVector) {
    values->ValueCount = static_cast<int32_t>(v.Guids.size());
    for (const TAcqGUID& g : v.Guids)
      values->Values.push_back(TAcqValue::OfString(IEWiaGuidText(g)));
  }
  return values;
}

std::string TIEWia::ItemCaption(TIEWiaItem* Item, bool ShowTypes)
{
  if (Item == nullptr || !Item->WiaItem) return {};
  TAcqValue name;
  std::string caption = Item->WiaItem->ReadProperty(WIA_IPA_ITEM_NAME, name) ? ToVariant(name).String : "";
  if (!ShowTypes) return caption;
  static const char* const words[] = {" Free",      " Image",          " File",   " Folder",  " Root",
                                      " Analyze",   " Audio",          " Device", " Deleted", " Disconnected",
                                      " HPanorama", " VPanorama",      " Burst",  " Storage", " Transfer",
                                      " Generated", " HasAttachments", " Video"};
  caption += " ( ";
  for (int i = 0; i < 18; ++i)
    if (Item->ItemType & (1u << i)) caption += words[i];
  if (Item->Has(witRemoved)) caption += " Removed";
  return caption + " )";
}

void TIEWia::FillTreeView(TTreeNodes* Nodes, bool ShowTypes)
{
  if (Nodes == nullptr || !FDeviceManager) return;
  if (!FRoot && !ConnectTo(0)) return;
  TTreeNode* top = Nodes->AddChildObject(nullptr, ItemCaption(FRoot.get(), ShowTypes), FRoot.get());
  FillTreeBranch(Nodes, top, FRoot.get(), ShowTypes);
}

void TIEWia::FillTreeBranch(TTreeNodes* Nodes, TTreeNode* Node, TIEWiaItem* Item, bool ShowTypes)
{
  // The item tree's depth is bounded when it is read (FillItemChildren).
  for (const auto& child : Item->Children) {
    TTreeNode* n = Nodes->AddChildObject(Node, ItemCaption(child.get(), ShowTypes), child.get());
    FillTreeBranch(Nodes, n, child.get(), ShowTypes);
  }
}

bool TIEWia::GetItemThumbnail(TIEWiaItem* Item, TIEBitmap* Bitmap)
{
  TIEWiaItem* item = Resolve(Item);
  if (item == nullptr || Bitmap == nullptr) return false;
  TAcqValue data, w, h;
  if (!item->WiaItem->ReadProperty(WIA_IPC_THUMBNAIL, data) || data.Kind != TAcqValue::avBytes) return false;
  // A camera's thumbnail is its own small JPEG file (it knows no other form): decoded here.
  if (data.Bytes.size() > 2 && data.Bytes[0] == 0xFF && data.Bytes[1] == 0xD8) {
    TReadOnlyMemoryStream stream(data.Bytes.data(), static_cast<int64_t>(data.Bytes.size()));
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborted{false};
    TProgressRec progress;
    progress.Aborting = &aborted;
    TIEBitmap thumb;
    try {
      ReadJPegStream(&stream, nullptr, &thumb, params, progress, false, false, false, false, false);
    } catch (const std::exception&) {
      return false;
    }
    if (aborted || thumb.IsEmpty()) return false;
    Bitmap->Assign(&thumb);
    return true;
  }
  if (!item->WiaItem->ReadProperty(WIA_IPC_THUMB_WIDTH, w) ||
      !item->WiaItem->ReadProperty(WIA_IPC_THUMB_HEIGHT, h) || data.Kind != TAcqValue::avBytes)
    return false;
  const int64_t width = AsInt(w), height = AsInt(h);
  const int64_t stride = (width * 3 + 3) / 4 * 4;
  // The array must hold every row the sizes promise.
  if (width <= 0 || height <= 0 || width > 65536 || height > 65536 ||
      static_cast<uint64_t>(stride * height) > data.Bytes.size())
    return false;
  Bitmap->Allocate(static_cast<int>(width), static_cast<int>(height), ie24RGB);
  for (int64_t y = 0; y < height; ++y)
    std::memcpy(Bitmap->GetScanLine(static_cast<int>(height - 1 - y)), data.Bytes.data() + y * stride,
                static_cast<size_t>(width) * 3);
  return true;
}

void TIEWia::DoItemsTreeUpdated()
{
  if (auto keep = TreeUpdatedHandler) keep(this);
}

namespace {

// The library's format of a page that is a whole file, by its content: a TIFF that a camera
// made (a NEF, a CR2...) is its RAW data, not the small preview a TIFF reader would find first.
int32_t PageFormat(TStream* Stream)
{
  const int32_t id = FindStreamFormat(Stream);
  if (id == ioTIFF && IERAWTryStream(Stream)) return ioRAW;
  return id;
}

} // namespace

bool TIEWia::GetPage(const TAcqDataHeader& Header, const uint8_t* Data, size_t DataLen)
{
  if (Data == nullptr || DataLen == 0) return false;
  // The device's own bytes of every page, whatever becomes of its decoding; the file is
  // replaced whole or not at all.
  if (!RawBufferFileName.empty()) {
    try {
      TReplacingFileStream f(RawBufferFileName);
      f.WriteBuffer(Data, static_cast<int64_t>(DataLen));
      f.Commit();
    } catch (const std::exception& E) {
      LastErrorText = std::string("Cannot write the page's data: ") + E.what();
      return false;
    }
  }
  if (TargetBitmap == nullptr) return false;
  TReadOnlyMemoryStream stream(Data, static_cast<int64_t>(DataLen));
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  // Decoded into a bitmap of its own: a page that cannot be read leaves the target alone.
  TIEBitmap page;
  bool file = false;
  try {
    std::unique_ptr<TIEMask> alpha;
    if (Header.guidFormatID == WiaImgFmt_MEMORYBMP) {
      BMPReadStream(&stream, &page, static_cast<int64_t>(DataLen), params, progress, false, true, alpha,
                    true);
    } else {
      // A file (a camera's picture): whatever the library reads, told by content, since the
      // header's format and the file's name may both be wrong.
      const int32_t format = PageFormat(&stream);
      const TIEFileFormatInfo* info = format != ioUnknown ? IEFileFormatGetInfo(format) : nullptr;
      if (info == nullptr || info->ReadFunction == nullptr) {
        LastErrorText = "The page is in a format the library does not read";
        return false;
      }
      info->ReadFunction(&stream, &page, params, progress, false);
      file = true;
    }
  } catch (const std::exception& E) {
    LastErrorText = std::string("The page could not be read: ") + E.what();
    return false;
  }
  if (aborted || page.IsEmpty()) {
    LastErrorText = "The page could not be read";
    return false;
  }
  params.WIDTH = page.GetWidth();
  params.HEIGHT = page.GetHeight();
  IEAcqDeliverPage(&page, TargetBitmap);
  if (auto keep = PageHandler) {
    const std::weak_ptr<bool> life = FLife;
    TIOParamsVals* io = nullptr;
    keep(TargetBitmap, io);
    if (life.expired()) return false;
    CopyPageParams(params, io, file);
  }
  LastPageInfo.DPIX = params.DPIX;
  LastPageInfo.DPIY = params.DPIY;
  if (auto* owner = dynamic_cast<TVavevOdIO*>(ParentControl)) CopyPageParams(params, owner->Params(), file);
  return true;
}

bool TIEWia::Transfer(TIEWiaItem* Item, bool MultiPage)
{
  LastErrorText.clear();
  if (!FDeviceManager || !ConnectToDefault()) {
    LastErrorText = "No WIA device is available";
    return false;
  }
  GetDefaultItem(Item, false);
  if (Item == nullptr && !SnapBeforeTransfer) {
    LastErrorText = "The device has no image to transfer";
    return false;
  }
  if (Item != nullptr && (!MultiPage || !SetItemProperty(WIA_IPA_TYMED, 512, Item)))
    SetItemProperty(WIA_IPA_TYMED, 128, Item);
  std::shared_ptr<IAcqItem> target = Item != nullptr ? Item->WiaItem : nullptr;
  std::shared_ptr<IAcqItem> newItem;
  const TIEWiaDeviceInfo* info = GetDevicesInfo(DeviceIndex);
  const bool camera = info != nullptr && info->DeviceType == iewDigitalCamera;
  if (SnapBeforeTransfer) {
    FEventBox->Event.store(ieeNone);
    LastEvent = ieeNone;
    FRoot->WiaItem->DeviceCommand(WIA_CMD_TAKE_PICTURE, newItem);
    if (camera) {
      // Wait for the device to tell of the new picture, at most PollCount x PollMs.
      for (int i = 0; i < PollCount && FEventBox->Event.load() == ieeNone; ++i) {
        std::shared_ptr<IAcqItem> synced;
        FRoot->WiaItem->DeviceCommand(WIA_CMD_SYNCHRONIZE, synced);
        if (!newItem) newItem = synced;
        if (FEventBox->Event.load() != ieeNone) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
      }
      LastEvent = static_cast<TIEWiaEvent>(FEventBox->Event.load());
      if (LastEvent != ieeNone) {
        FEventsTold = FEventBox->Count.load();
        const std::weak_ptr<bool> life = FLife;
        DoItemsTreeUpdated(); // on this thread, never the device's
        if (life.expired()) return false;
      }
      UpdateItems();
      TIEWiaItem* last = nullptr;
      if (GetDefaultItem(last, true)) target = last->WiaItem;
    }
    if (newItem) target = newItem;
  }
  // Nothing to transfer: no image item and no picture taken.
  if (!target) {
    LastErrorText = "The device has no image to transfer";
    return false;
  }
  if (OutputFormat != ietfDefault) {
    TAcqValue f;
    f.Kind = TAcqValue::avGuid;
    f.Guid = OutputFormat == ietfJpeg ? WiaImgFmt_JPEG : WiaImgFmt_MEMORYBMP;
    target->WriteProperty(WIA_IPA_FORMAT, f);
  }
  // A handler that frees this object ends the transfer: the device is refused from then on.
  const std::weak_ptr<bool> life = FLife;
  TIEWiaOnProgress progress;
  bool cancelled = false;
  if (ProgressHandler)
    progress = [life, handler = ProgressHandler, &cancelled](int32_t Percent) {
      cancelled = !handler(Percent) || life.expired();
      return !cancelled;
    };
  TWiaDataCallBack callback([this, life](const TAcqDataHeader& H, const uint8_t* D,
                                         size_t N) { return !life.expired() && GetPage(H, D, N); },
                            progress);
  const int32_t rc = target->GetBandedData(&callback);
  if (life.expired()) return false;
  const bool ok = rc == ACQ_S_OK && !callback.Refused;
  if (!ok && LastErrorText.empty()) LastErrorText = cancelled ? IEAcqCancelledText : target->FailureText();
  if (!ok && LastErrorText.empty()) LastErrorText = "The device did not complete the transfer";
  // Only a picture this transfer took, and only once it arrived, may be deleted.
  if (ok && SnapBeforeTransfer && DeleteSnapAfterTransfer && camera && newItem && newItem == target)
    target->DeleteItem();
  return ok;
}

// A TWAIN source manager over SANE. Each SANE device is one source: its identity carries a short
// product name made unique within the 33 characters TWAIN allows (SANE names such as
// "genesys:libusb:001:005" do not fit and mean nothing to a user), and a table maps the
// identity's Id back to the SANE device name.
//
// A source keeps the TWAIN standard as an application sees it: capabilities in containers of
// movable memory, MSG_XFERREADY and MSG_CLOSEDSREQ posted to the parent window given with
// MSG_ENABLEDS and claimed again through MSG_PROCESSEVENT, native transfers as a packed DIB in a
// handle, memory transfers in whole rows, file transfers as a BMP file. Capabilities map onto
// the SANE well-known options ("resolution", "mode", "depth", "source", the scan area); what
// the device lacks answers TWCC_CAPUNSUPPORTED. A page is read on a thread of its own while the
// application copies the rows already read (sane.h).
//
// The source has no dialog of its own: once enabled it scans at once, and when no page is left
// it asks to be closed (MSG_CLOSEDSREQ), as a user closing a source's dialog would.
#include "platform/system/acquire/sanedsm.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/rtl/textnumbers.h"
#include "platform/system/acquire/sane.h"

namespace {

constexpr double kMmPerInch = 25.4;

// Builds the 16.16 number TWAIN uses, rounded to the nearest 1/65536. Whole is the floor, and Frac
// is added to it, also below zero: 300.5 gives Whole 300 and Frac 32768, while -0.5 gives Whole -1
// and Frac 32768, which FromFix32 turns back into -1 + 0.5.
TW_FIX32 ToFix32(double v)
{
  const int32_t i = static_cast<int32_t>(v >= 0 ? v * 65536.0 + 0.5 : v * 65536.0 - 0.5);
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(i >> 16);
  f.Frac = static_cast<TW_UINT16>(i & 0xFFFF);
  return f;
}

double FromFix32(TW_FIX32 f)
{
  return f.Whole + f.Frac / 65536.0;
}

// Container items are plain 32-bit words, so the four bytes of the TW_FIX32 are copied into one
// unchanged. ItemFix32 is the exact inverse.
TW_UINT32 Fix32Item(double v)
{
  TW_FIX32 f = ToFix32(v);
  TW_UINT32 u;
  std::memcpy(&u, &f, 4);
  return u;
}

double ItemFix32(TW_UINT32 u)
{
  TW_FIX32 f;
  std::memcpy(&f, &u, 4);
  return FromFix32(f);
}

// Cuts the text at 33 bytes and zeroes the rest, so the field is terminated in every case and no
// old bytes reach the application.
void CopyStr32(char (&Dest)[34], const std::string& Text)
{
  std::memset(Dest, 0, sizeof Dest);
  std::memcpy(Dest, Text.data(), std::min<size_t>(Text.size(), 33));
}

std::string Str32(const char (&Text)[34])
{
  return std::string(Text, strnlen(Text, 34));
}

bool IContains(const std::string& Text, const char* Word)
{
  std::string a = Text, b = Word;
  std::transform(a.begin(), a.end(), a.begin(), ::tolower);
  std::transform(b.begin(), b.end(), b.begin(), ::tolower);
  return a.find(b) != std::string::npos;
}

// SANE has no fixed name for a document feeder, so the source is recognised by words within its
// name, in any letter case.
bool IsFeederSource(const std::string& s)
{
  return IContains(s, "adf") || IContains(s, "feeder") || IContains(s, "automatic");
}

// TWCC_BUMMER stands for every status without a condition of its own. ScanFailure relies on this:
// it is the case where the status text is added.
TW_UINT16 ConditionOf(SANE_Status s)
{
  switch (s) {
  case SANE_STATUS_JAMMED:
    return TWCC_PAPERJAM;
  case SANE_STATUS_NO_MEM:
    return TWCC_LOWMEMORY;
  case SANE_STATUS_ACCESS_DENIED:
    return TWCC_DENIED;
  case SANE_STATUS_INVAL:
    return TWCC_BADVALUE;
  case SANE_STATUS_UNSUPPORTED:
    return TWCC_BADPROTOCOL;
  default:
    return TWCC_BUMMER;
  }
}

// ----------------------------------------------------------------------------------------------
// Containers

bool PutContainer(TW_CAPABILITY* Cap, TW_UINT16 ConType, const void* Data, size_t Size)
{
  TW_HANDLE h = IEGlobalAlloc(Size);
  if (h == nullptr) return false;
  std::memcpy(IEGlobalLock(h), Data, Size);
  IEGlobalUnlock(h);
  Cap->ConType = ConType;
  Cap->hContainer = h;
  return true;
}

bool PutOne(TW_CAPABILITY* Cap, TW_UINT16 Type, TW_UINT32 Item)
{
  TW_ONEVALUE v{Type, Item};
  return PutContainer(Cap, TWON_ONEVALUE, &v, sizeof v);
}

// Builds the header and the items in one buffer, since the list has variable length and its items
// are 2 or 4 bytes wide by type. Each item is held here as 32 bits and its low bytes are copied,
// which relies on little-endian order.
bool PutEnum(TW_CAPABILITY* Cap, TW_UINT16 Type, const std::vector<TW_UINT32>& Items, TW_UINT32 Current)
{
  const size_t itemSize = Type == TWTY_FIX32 || Type == TWTY_UINT32 || Type == TWTY_INT32 ? 4 : 2;
  std::vector<uint8_t> buf(offsetof(TW_ENUMERATION, ItemList) + Items.size() * itemSize + 2, 0);
  TW_ENUMERATION e{};
  e.ItemType = Type;
  e.NumItems = static_cast<TW_UINT32>(Items.size());
  e.CurrentIndex = 0;
  for (size_t i = 0; i < Items.size(); ++i) {
    // CurrentIndex stays 0 if no item equals Current, so the first item is then shown as the
    // current one.
    if (Items[i] == Current) e.CurrentIndex = static_cast<TW_UINT32>(i);
    std::memcpy(buf.data() + offsetof(TW_ENUMERATION, ItemList) + i * itemSize, &Items[i], itemSize);
  }
  std::memcpy(buf.data(), &e, offsetof(TW_ENUMERATION, ItemList));
  return PutContainer(Cap, TWON_ENUMERATION, buf.data(), buf.size());
}

bool PutRange(TW_CAPABILITY* Cap, double Min, double Max, double Step, double Current)
{
  // A step of zero or less becomes 1, so that an application stepping through the range moves on.
  // The current value also fills the default field.
  TW_RANGE r{TWTY_FIX32,         Fix32Item(Min),    Fix32Item(Max), Fix32Item(Step > 0 ? Step : 1),
             Fix32Item(Current), Fix32Item(Current)};
  return PutContainer(Cap, TWON_RANGE, &r, sizeof r);
}

// The value an application sends: the one value, the current item of an enumeration or the
// current value of a range. False for anything malformed.
bool ReadSetValue(const TW_CAPABILITY* Cap, TW_UINT16& Type, TW_UINT32& Item)
{
  const size_t size = IEGlobalSize(Cap->hContainer);
  const auto* p = static_cast<const uint8_t*>(IEGlobalLock(Cap->hContainer));
  if (p == nullptr) return false;
  bool ok = false;
  if (Cap->ConType == TWON_ONEVALUE && size >= sizeof(TW_ONEVALUE)) {
    TW_ONEVALUE v;
    std::memcpy(&v, p, sizeof v);
    Type = v.ItemType;
    Item = v.Item;
    ok = true;
  } else if (Cap->ConType == TWON_RANGE && size >= sizeof(TW_RANGE)) {
    TW_RANGE r;
    std::memcpy(&r, p, sizeof r);
    Type = r.ItemType;
    Item = r.CurrentValue;
    ok = true;
  } else if (Cap->ConType == TWON_ENUMERATION && size >= offsetof(TW_ENUMERATION, ItemList)) {
    TW_ENUMERATION e;
    std::memcpy(&e, p, offsetof(TW_ENUMERATION, ItemList));
    // The item width must be chosen as in PutEnum, or an enumeration made there and sent back by
    // the application would be read at the wrong offset.
    const size_t itemSize =
        e.ItemType == TWTY_FIX32 || e.ItemType == TWTY_UINT32 || e.ItemType == TWTY_INT32 ? 4 : 2;
    const size_t room = (size - offsetof(TW_ENUMERATION, ItemList)) / itemSize;
    // The index is checked against the size of the block as well as against NumItems, because
    // NumItems is only what the sender says. With 4-byte items and 8 bytes after the header, room
    // is 2 and index 2 is refused even if NumItems is 10.
    if (e.CurrentIndex < e.NumItems && e.CurrentIndex < room) {
      Type = e.ItemType;
      // A 2-byte item fills only the low half of Item, so the high half must be zero beforehand.
      Item = 0;
      std::memcpy(&Item, p + offsetof(TW_ENUMERATION, ItemList) + e.CurrentIndex * itemSize, itemSize);
      ok = true;
    }
  }
  IEGlobalUnlock(Cap->hContainer);
  return ok;
}

// Reads the 32 raw bits by their declared type. For 16-bit types only the low half counts: 0xFFFF
// is -1 as TWTY_INT16 and 65535 as TWTY_UINT16.
double ItemAsNumber(TW_UINT16 Type, TW_UINT32 Item)
{
  if (Type == TWTY_FIX32) return ItemFix32(Item);
  if (Type == TWTY_INT16) return static_cast<int16_t>(Item & 0xFFFF);
  if (Type == TWTY_INT32) return static_cast<int32_t>(Item);
  if (Type == TWTY_UINT16 || Type == TWTY_BOOL) return Item & 0xFFFF;
  return Item;
}

// ----------------------------------------------------------------------------------------------
// Sources

std::mutex gDialogLock;
TIETWSourceDialog gDialog;

// Returns a copy, so the dialog runs without gDialogLock held and IETWSetSourceDialog can replace
// it meanwhile without waiting or destroying the one in use.
TIETWSourceDialog SourceDialog()
{
  std::lock_guard lock(gDialogLock);
  return gDialog;
}

struct TDeviceEntry
{
  TW_IDENTITY Identity;
  std::string SaneName;
};

// One open device, driven through Entry. Enable makes it ready and posts MSG_XFERREADY; the first
// call that needs the page starts it through StartPage; the transfer calls read its rows; EndXfer
// ends it and, with a feeder, starts the next. FEnabled, FPageStarted and FPageDone record how far
// this has gone, and each method that moves it on must keep them in step.
class TSaneSource
{
public:
  TSaneSource(const TSaneApi* Api, SANE_Handle Handle, const TW_IDENTITY& Id)
      : FDevice(Api, Handle), FScan(&FDevice), FIdentity(Id)
  {
  }

  TW_UINT16 Entry(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);
  // The condition of the last failure, kept until the application asks with DAT_STATUS, which also
  // resets it.
  TW_UINT16 Condition = TWCC_SUCCESS;

private:
  // Every failure of the source goes through here, so the condition and its text change together.
  // A failure without text clears the text of an earlier one, which would otherwise be given for
  // the wrong failure.
  TW_UINT16 Fail(TW_UINT16 Cc, std::string Text = {})
  {
    Condition = Cc;
    FConditionText = std::move(Text);
    FTextCondition = Cc;
    return TWRC_FAILURE;
  }
  // A page that could not be scanned: a page too large for memory says so, with what to do; a
  // failure the standard has no condition for names the scanner's status.
  TW_UINT16 ScanFailure(SANE_Status s)
  {
    std::string text = FScan.FailureText();
    if (!text.empty()) return Fail(TWCC_LOWMEMORY, std::move(text));
    const TW_UINT16 cc = ConditionOf(s);
    if (cc != TWCC_BUMMER) return Fail(cc);
    return Fail(cc, std::string("The scanner reported: ") + IESaneStatusText(s) + ".");
  }
  TW_UINT16 StatusText(TW_STATUSUTF8* Status);
  TW_UINT16 Capability(TW_UINT16 MSG, TW_CAPABILITY* Cap);
  TW_UINT16 GetCap(TW_CAPABILITY* Cap);
  TW_UINT16 SetCap(TW_CAPABILITY* Cap);
  TW_UINT16 Enable(TW_USERINTERFACE* UI);
  TW_UINT16 ProcessEvent(TW_EVENT* Event);
  TW_UINT16 ImageInfo(TW_IMAGEINFO* Info);
  TW_UINT16 MemXfer(TW_IMAGEMEMXFER* Strip);
  TW_UINT16 WholePage(std::vector<uint8_t>& Dib);
  TW_UINT16 EndXfer(TW_PENDINGXFERS* Pending, bool Reset);
  TW_UINT16 Layout(TW_UINT16 MSG, TW_IMAGELAYOUT* L);
  TW_UINT16 StartPage();
  TW_UINT16 ReadFailure(SANE_Status s);
  // The current FSerial travels with the message; ProcessEvent compares it to tell messages of
  // this enabling from older ones.
  void Post(TW_UINT16 Message) { IETWPost(FParent, IEM_TWAINSOURCE, Message, FSerial); }

  int PixelType();
  std::vector<TW_UINT32> PixelTypes();
  bool Feeder();
  std::string FeederSource();
  // Device units per inch for an area option: divide to answer the application, multiply to set
  // the device. For a device that counts in millimetres, 215.9 / 25.4 is 8.5 inches.
  double AreaScale(const char* Name) { return FDevice.AreaInMillimetres(Name) ? kMmPerInch : 1.0; }

  // FDevice must stay declared before FScan: FScan is given its address, and this order builds the
  // device first and destroys it last.
  TSaneDevice FDevice;
  TSaneScan FScan;
  TW_IDENTITY FIdentity;
  bool FEnabled = false;
  uintptr_t FParent = 0;
  // Raised by enabling and by disabling, so a message still in the window's queue after either no
  // longer matches.
  intptr_t FSerial = 0;
  // A page is started (sane_start done) and not yet ended; its rows count in FScan.
  bool FPageStarted = false;
  // The rows of the page have been read, or reading failed, but EndXfer has not been called yet.
  // ImageInfo then answers from FLastPage and does not start another page.
  bool FPageDone = false;
  // A copy of the page's parameters taken at the start. Lines is later replaced by the number of
  // rows really read.
  TSanePage FLastPage;
  double FPageDpi = 0;
  TW_UINT16 FXferMech = TWSX_NATIVE;
  bool FIndicators = true;
  bool FUndefinedSize = false;
  std::string FFileName;
  // The words of the last failure, for DAT_STATUSUTF8 (given once, for that condition).
  std::string FConditionText;
  TW_UINT16 FTextCondition = TWCC_SUCCESS;
};

// Hands over the text of the last failure as a block that becomes the application's. The caller
// passes the condition it got from DAT_STATUS; if that is not the one the text was written for,
// the answer is success with size 0 and no handle.
TW_UINT16 TSaneSource::StatusText(TW_STATUSUTF8* Status)
{
  if (Status == nullptr) return Fail(TWCC_BADVALUE);
  Status->Size = 0;
  Status->UTF8string = nullptr;
  if (FConditionText.empty() || Status->Status.ConditionCode != FTextCondition) return TWRC_SUCCESS;
  TW_HANDLE h = IEGlobalAlloc(FConditionText.size() + 1);
  if (h == nullptr) return Fail(TWCC_LOWMEMORY);
  std::memcpy(IEGlobalLock(h), FConditionText.c_str(), FConditionText.size() + 1);
  IEGlobalUnlock(h);
  Status->Size = static_cast<TW_UINT32>(FConditionText.size() + 1);
  Status->UTF8string = h;
  FConditionText.clear();
  return TWRC_SUCCESS;
}

// Works out the pixel type from the mode name and depth now set. Color is tested first, so it wins
// whatever the depth; a gray mode at depth 1 counts as black and white. A device without a mode
// option is judged by depth alone, taken as 8 if that cannot be read.
int TSaneSource::PixelType()
{
  std::string mode;
  double depth = 8;
  FDevice.GetAllowedNumber("depth", depth);
  if (!FDevice.GetString("mode", mode)) return depth == 1 ? TWPT_BW : TWPT_GRAY;
  if (IContains(mode, "color")) return TWPT_RGB;
  if (IContains(mode, "lineart") || IContains(mode, "binary") || IContains(mode, "halftone") || depth == 1)
    return TWPT_BW;
  return TWPT_GRAY;
}

std::vector<TW_UINT32> TSaneSource::PixelTypes()
{
  std::vector<TW_UINT32> types;
  std::vector<double> depths;
  bool isRange = false;
  double mn, mx, q;
  FDevice.Constraint("depth", depths, isRange, mn, mx, q);
  for (const std::string& m : FDevice.StringList("mode")) {
    TW_UINT32 t = IContains(m, "color") ? TWPT_RGB : IContains(m, "gray") ? TWPT_GRAY : TWPT_BW;
    if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
    // Gray at depth 1 is another way to get black and white, and SetCap uses it. Modes Gray and
    // Color with depths 1 and 8 therefore give BW, gray and RGB, although no mode is named after
    // black and white.
    if (t == TWPT_GRAY && std::find(depths.begin(), depths.end(), 1.0) != depths.end() &&
        std::find(types.begin(), types.end(), TWPT_BW) == types.end())
      types.push_back(TWPT_BW);
  }
  std::sort(types.begin(), types.end());
  // A device without a mode list still has one type, the one it scans in now.
  if (types.empty()) types.push_back(static_cast<TW_UINT32>(PixelType()));
  return types;
}

// The first feeder among the device's sources, or empty if it has none. GetCap and SetCap take
// empty to mean that CAP_FEEDERENABLED is unsupported.
std::string TSaneSource::FeederSource()
{
  for (const std::string& s : FDevice.StringList("source"))
    if (IsFeederSource(s)) return s;
  return {};
}

// Asks whether the feeder is the source selected now, unlike FeederSource, which asks whether
// there is one. A device without a source option counts as having no feeder.
bool TSaneSource::Feeder()
{
  std::string s;
  return FDevice.GetString("source", s) && IsFeederSource(s);
}

TW_UINT16 TSaneSource::GetCap(TW_CAPABILITY* Cap)
{
  double v = 0, mn = 0, mx = 0, q = 0;
  std::vector<double> list;
  bool isRange = false;
  // Answers a numeric option as TWAIN sees it: a SANE range becomes a range container, a SANE list
  // an enumeration. Both the value and its constraint must be readable, otherwise the capability
  // is unsupported.
  auto numberOption = [&](const char* Name) -> TW_UINT16 {
    if (!FDevice.GetAllowedNumber(Name, v) || !FDevice.Constraint(Name, list, isRange, mn, mx, q))
      return Fail(TWCC_CAPUNSUPPORTED);
    bool ok;
    if (isRange) {
      ok = PutRange(Cap, mn, mx, q, v);
    } else {
      std::vector<TW_UINT32> items;
      for (double d : list)
        items.push_back(Fix32Item(d));
      // The list and the current value both pass through Fix32Item, so equal numbers give equal
      // bits and PutEnum finds the current item.
      ok = PutEnum(Cap, TWTY_FIX32, items, Fix32Item(v));
    }
    return ok ? TWRC_SUCCESS : Fail(TWCC_LOWMEMORY);
  };
  auto fixedEnum = [&](TW_UINT16 Value) {
    return PutEnum(Cap, TWTY_UINT16, {Value}, Value) ? TWRC_SUCCESS : Fail(TWCC_LOWMEMORY);
  };
  auto boolOne = [&](bool b) {
    return PutOne(Cap, TWTY_BOOL, b ? 1 : 0) ? TWRC_SUCCESS : Fail(TWCC_LOWMEMORY);
  };
  switch (Cap->Cap) {
  // Both axes share the one SANE option, here and in SetCap, so setting either resolution changes
  // the other too.
  case ICAP_XRESOLUTION:
  case ICAP_YRESOLUTION:
    return numberOption("resolution");
  case ICAP_BRIGHTNESS:
    return numberOption("brightness");
  case ICAP_CONTRAST:
    return numberOption("contrast");
  case ICAP_THRESHOLD:
    return numberOption("threshold");
  case ICAP_PIXELTYPE:
    return PutEnum(Cap, TWTY_UINT16, PixelTypes(), static_cast<TW_UINT32>(PixelType()))
               ? TWRC_SUCCESS
               : Fail(TWCC_LOWMEMORY);
  case ICAP_BITDEPTH: {
    std::vector<TW_UINT32> items;
    if (PixelType() == TWPT_BW) {
      items.push_back(1);
      v = 1;
    } else {
      if (!FDevice.GetAllowedNumber("depth", v)) v = 8;
      FDevice.Constraint("depth", list, isRange, mn, mx, q);
      // Depth 1 is left out because it is offered as the BW pixel type: depths 1, 8 and 16 are
      // shown as 8 and 16. If nothing above 1 is listed, the current depth stands alone.
      for (double d : list)
        if (d > 1) items.push_back(static_cast<TW_UINT32>(d));
      if (items.empty()) items.push_back(static_cast<TW_UINT32>(v));
    }
    return PutEnum(Cap, TWTY_UINT16, items, static_cast<TW_UINT32>(v)) ? TWRC_SUCCESS : Fail(TWCC_LOWMEMORY);
  }
  case ICAP_UNITS:
    return fixedEnum(TWUN_INCHES);
  case ICAP_PIXELFLAVOR:
    return fixedEnum(TWPF_CHOCOLATE);
  case ICAP_PLANARCHUNKY:
    return fixedEnum(TWPC_CHUNKY);
  case ICAP_COMPRESSION:
    return fixedEnum(0);
  case ICAP_XFERMECH:
    return PutEnum(Cap, TWTY_UINT16, {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, FXferMech) ? TWRC_SUCCESS
                                                                                       : Fail(TWCC_LOWMEMORY);
  case CAP_FEEDERENABLED:
    if (FeederSource().empty()) return Fail(TWCC_CAPUNSUPPORTED);
    return boolOne(Feeder());
  case CAP_INDICATORS:
    return boolOne(FIndicators);
  case ICAP_UNDEFINEDIMAGESIZE:
    return boolOne(FUndefinedSize);
  case ICAP_PHYSICALWIDTH:
  case ICAP_PHYSICALHEIGHT: {
    // The largest position of the lower right corner is taken as the size of the bed. Only a range
    // has such a limit here, so a device that lists positions answers unsupported.
    const char* name = Cap->Cap == ICAP_PHYSICALWIDTH ? "br-x" : "br-y";
    if (!FDevice.Constraint(name, list, isRange, mn, mx, q) || !isRange) return Fail(TWCC_CAPUNSUPPORTED);
    return PutOne(Cap, TWTY_FIX32, Fix32Item(mx / AreaScale(name))) ? TWRC_SUCCESS : Fail(TWCC_LOWMEMORY);
  }
  default:
    return Fail(TWCC_CAPUNSUPPORTED);
  }
}

// Turns whatever container was sent into one number and passes it to the device. Capabilities with
// a single fixed value accept just that value, so an application that sets them as a matter of
// course succeeds.
TW_UINT16 TSaneSource::SetCap(TW_CAPABILITY* Cap)
{
  TW_UINT16 type = 0;
  TW_UINT32 item = 0;
  if (!ReadSetValue(Cap, type, item)) return Fail(TWCC_BADVALUE);
  const double v = ItemAsNumber(type, item);
  auto ok = [&](bool b) { return b ? TWRC_SUCCESS : Fail(TWCC_BADVALUE); };
  switch (Cap->Cap) {
  case ICAP_XRESOLUTION:
  case ICAP_YRESOLUTION:
    return ok(v > 0 && FDevice.SetNumber("resolution", v)); // whatever the device lists
  case ICAP_BRIGHTNESS:
    return ok(FDevice.SetNumber("brightness", v));
  case ICAP_CONTRAST:
    return ok(FDevice.SetNumber("contrast", v));
  case ICAP_THRESHOLD:
    return ok(FDevice.SetNumber("threshold", v));
  case ICAP_PIXELTYPE: {
    const auto modes = FDevice.StringList("mode");
    auto modeWith = [&](const char* Word) -> std::string {
      for (const std::string& m : modes)
        if (IContains(m, Word)) return m;
      return {};
    };
    if (v == TWPT_RGB) return ok(FDevice.SetString("mode", modeWith("color")));
    if (v == TWPT_GRAY) {
      bool b = FDevice.SetString("mode", modeWith("gray"));
      double d = 8;
      // With the depth left at 1, PixelType would still report BW after gray was asked for, so the
      // depth is raised to 8.
      if (b && FDevice.GetAllowedNumber("depth", d) && d == 1) FDevice.SetNumber("depth", 8);
      return ok(b);
    }
    if (v == TWPT_BW) {
      // A true one-bit mode is preferred. Without one, gray is set and then depth 1, in that
      // order, and the depth is touched only if the device took the mode.
      std::string m = modeWith("lineart");
      if (m.empty()) m = modeWith("binary");
      if (!m.empty()) return ok(FDevice.SetString("mode", m));
      return ok(FDevice.SetString("mode", modeWith("gray")) && FDevice.SetNumber("depth", 1));
    }
    return Fail(TWCC_BADVALUE);
  }
  case ICAP_BITDEPTH:
    // A black and white page has one bit by definition, so 1 is accepted without telling the
    // device and any other depth is refused.
    if (PixelType() == TWPT_BW) return ok(v == 1);
    if (v == 1) return Fail(TWCC_BADVALUE); // one bit is the BW pixel type
    return ok(FDevice.SetNumber("depth", v));
  case ICAP_UNITS:
    return ok(v == TWUN_INCHES);
  case ICAP_PIXELFLAVOR:
    return ok(v == TWPF_CHOCOLATE);
  case ICAP_PLANARCHUNKY:
    return ok(v == TWPC_CHUNKY);
  case ICAP_COMPRESSION:
    return ok(v == 0);
  case ICAP_XFERMECH:
    if (v != TWSX_NATIVE && v != TWSX_FILE && v != TWSX_MEMORY) return Fail(TWCC_BADVALUE);
    FXferMech = static_cast<TW_UINT16>(v);
    return TWRC_SUCCESS;
  case CAP_FEEDERENABLED: {
    const std::string feeder = FeederSource();
    if (feeder.empty()) return Fail(TWCC_CAPUNSUPPORTED);
    if (v != 0) return ok(FDevice.SetString("source", feeder));
    // Switching the feeder off means choosing another source, the first in the device's list that
    // is not a feeder. A device with nothing but feeders refuses.
    for (const std::string& s : FDevice.StringList("source"))
      if (!IsFeederSource(s)) return ok(FDevice.SetString("source", s));
    return Fail(TWCC_BADVALUE);
  }
  case CAP_INDICATORS:
    FIndicators = v != 0;
    return TWRC_SUCCESS;
  case ICAP_UNDEFINEDIMAGESIZE:
    FUndefinedSize = v != 0;
    return TWRC_SUCCESS;
  default:
    return Fail(TWCC_CAPUNSUPPORTED);
  }
}

TW_UINT16 TSaneSource::Capability(TW_UINT16 MSG, TW_CAPABILITY* Cap)
{
  if (Cap == nullptr) return Fail(TWCC_BADVALUE);
  if (MSG == MSG_GET || MSG == MSG_GETCURRENT || MSG == MSG_GETDEFAULT) return GetCap(Cap);
  if (MSG == MSG_SET) {
    // Capabilities may be read at any time but set only before MSG_ENABLEDS, as TWAIN's order of
    // states demands; after that a page may already be scanning with them.
    if (FEnabled) return Fail(TWCC_SEQERROR);
    return SetCap(Cap);
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 TSaneSource::Layout(TW_UINT16 MSG, TW_IMAGELAYOUT* L)
{
  if (L == nullptr) return Fail(TWCC_BADVALUE);
  static const char* const names[4] = {"tl-x", "tl-y", "br-x", "br-y"};
  if (MSG == MSG_GET || MSG == MSG_GETCURRENT) {
    // All four edges are read before L is written, so a device lacking one of them leaves the
    // caller's record as it was.
    double v[4];
    for (int i = 0; i < 4; ++i)
      if (!FDevice.GetAllowedNumber(names[i], v[i])) return Fail(TWCC_CAPUNSUPPORTED);
    *L = TW_IMAGELAYOUT{};
    L->Frame.Left = ToFix32(v[0] / AreaScale(names[0]));
    L->Frame.Top = ToFix32(v[1] / AreaScale(names[1]));
    L->Frame.Right = ToFix32(v[2] / AreaScale(names[2]));
    L->Frame.Bottom = ToFix32(v[3] / AreaScale(names[3]));
    return TWRC_SUCCESS;
  }
  if (MSG == MSG_SET) {
    // The frame comes in inches and is turned into device units first, so the checks and the
    // settings below compare like with like.
    double v[4] = {FromFix32(L->Frame.Left), FromFix32(L->Frame.Top), FromFix32(L->Frame.Right),
                   FromFix32(L->Frame.Bottom)};
    for (int i = 0; i < 4; ++i)
      v[i] *= AreaScale(names[i]);
    // A frame the wrong way round, empty or off the bed is refused whole, as a source does
    // (SANE backends clamp or swap it).
    if (!(v[0] < v[2]) || !(v[1] < v[3])) return Fail(TWCC_BADVALUE);
    for (int i = 0; i < 4; ++i)
      if (!FDevice.Allows(names[i], v[i])) return Fail(TWCC_BADVALUE);
    // In an order that keeps the area the right way round at every step.
    for (int axis = 0; axis < 2; ++axis) {
      double oldEnd = 0;
      // If the new start lies at or beyond the old end, the end moves first. From 0..100 to
      // 150..200 the steps are 0..200 and then 150..200; from 0..100 to 10..50 the start goes
      // first, giving 10..100 and then 10..50.
      const bool endFirst = FDevice.GetNumber(names[axis + 2], oldEnd) && v[axis] >= oldEnd;
      const int first = endFirst ? axis + 2 : axis, second = endFirst ? axis : axis + 2;
      if (!FDevice.SetNumber(names[first], v[first]) || !FDevice.SetNumber(names[second], v[second]))
        return Fail(TWCC_BADVALUE);
    }
    return TWRC_SUCCESS;
  }
  return Fail(TWCC_BADPROTOCOL);
}

// Enabling only prepares and posts; the page is started later, by the application's first call
// that needs it. The parent window is required because it is where the messages go.
TW_UINT16 TSaneSource::Enable(TW_USERINTERFACE* UI)
{
  if (UI == nullptr || UI->hParent == nullptr) return Fail(TWCC_BADVALUE);
  if (FEnabled) return Fail(TWCC_SEQERROR);
  FParent = reinterpret_cast<uintptr_t>(UI->hParent);
  FEnabled = true;
  // Must come before any Post below, which sends this number along.
  ++FSerial;
  FPageStarted = false;
  FPageDone = false;
  // The dialog: scan with what the user set, or ask to be closed.
  if (UI->ShowUI != 0) {
    if (TIETWSourceDialog dialog = SourceDialog()) {
      // The untouched copy is kept beside the edited one, so that IESaneApplyOptions can write
      // just what the user changed.
      const std::vector<TIETWDialogOption> before = IESaneDescribeOptions(FDevice);
      std::vector<TIETWDialogOption> after = before;
      if (!dialog(Str32(FIdentity.ProductName), after)) {
        // The source stays enabled after a cancelled dialog: the application receives the request
        // to close and answers it with MSG_DISABLEDS, as it would after a scan. Clearing FEnabled
        // here would make ProcessEvent disown that very message.
        Post(MSG_CLOSEDSREQ);
        return TWRC_SUCCESS;
      }
      IESaneApplyOptions(FDevice, before, after);
    }
  }
  Post(MSG_XFERREADY);
  return TWRC_SUCCESS;
}

// The application passes every message of its loop through here. Only those posted by this source,
// to this window and in this enabling, are claimed; the TWAIN message is carried in WParam. For
// all others TWMessage is MSG_NULL.
TW_UINT16 TSaneSource::ProcessEvent(TW_EVENT* Event)
{
  if (Event == nullptr) return Fail(TWCC_BADVALUE);
  Event->TWMessage = MSG_NULL;
  const auto* m = static_cast<const TIETWMessage*>(Event->pEvent);
  // A message of an earlier enabling (the window outlives sessions) is no longer ours.
  if (m == nullptr || !FEnabled || m->Message != IEM_TWAINSOURCE || m->Window != FParent ||
      m->LParam != FSerial)
    return TWRC_NOTDSEVENT;
  Event->TWMessage = static_cast<TW_UINT16>(m->WParam);
  return TWRC_DSEVENT;
}

TW_UINT16 TSaneSource::StartPage()
{
  // Several calls need a started page and may come in any order, so each calls this and just the
  // first one starts the scan.
  if (FPageStarted) return TWRC_SUCCESS;
  // The page is scanned at what the capabilities showed (a device's own value outside what it
  // allows reads as the nearest allowed one). Options are not readable while the device scans.
  FDevice.SettleScanNumbers();
  // Cleared first, so that a device without a readable resolution does not keep the figure of the
  // page before. It is read before Start and kept for ImageInfo and the DIB.
  FPageDpi = 0;
  FDevice.GetNumber("resolution", FPageDpi);
  SANE_Status s = FScan.Start();
  if (s != SANE_STATUS_GOOD) return ScanFailure(s);
  FPageStarted = true;
  FPageDone = false;
  // ImageInfo answers from this copy, which stays valid after the scan has ended.
  FLastPage = FScan.Page();
  return TWRC_SUCCESS;
}

TW_UINT16 TSaneSource::ImageInfo(TW_IMAGEINFO* Info)
{
  if (Info == nullptr) return Fail(TWCC_BADVALUE);
  // After the last row of a page its length is known, also for a page that began without one.
  if (!FPageDone) {
    TW_UINT16 rc = StartPage();
    if (rc != TWRC_SUCCESS) return rc;
  }
  const TSanePage& p = FLastPage;
  *Info = TW_IMAGEINFO{};
  Info->XResolution = Info->YResolution = ToFix32(FPageDpi);
  Info->ImageWidth = p.Width;
  // Negative while the length is unknown, as with a hand scanner or a feeder that finds the end of
  // the sheet as it goes.
  Info->ImageLength = p.Lines;
  Info->SamplesPerPixel = p.Color() ? 3 : 1;
  // TWAIN wants the bits of one sample: a color page of 24 bits per pixel has three samples of 8.
  const int16_t bps = static_cast<int16_t>(p.Color() ? p.BitsPerPixel / 3 : p.BitsPerPixel);
  for (int i = 0; i < Info->SamplesPerPixel; ++i)
    Info->BitsPerSample[i] = bps;
  Info->BitsPerPixel = static_cast<TW_INT16>(p.BitsPerPixel);
  Info->PixelType = p.Color() ? TWPT_RGB : p.BitsPerPixel == 1 ? TWPT_BW : TWPT_GRAY;
  return TWRC_SUCCESS;
}

// Ends the scan and leaves the page marked as done, so that a following ImageInfo does not start a
// new one. A cancelled scan returns TWRC_CANCEL, which is not a failure and sets no condition.
TW_UINT16 TSaneSource::ReadFailure(SANE_Status s)
{
  FScan.Cancel();
  FPageStarted = false;
  FPageDone = true;
  if (s == SANE_STATUS_CANCELLED) return TWRC_CANCEL;
  return ScanFailure(s);
}

TW_UINT16 TSaneSource::MemXfer(TW_IMAGEMEMXFER* Strip)
{
  if (Strip == nullptr) return Fail(TWCC_BADVALUE);
  TW_UINT16 rc = StartPage();
  if (rc != TWRC_SUCCESS) return rc;
  const TSanePage& p = FScan.Page();
  uint8_t* mem = nullptr;
  // For a handle the length the application states is limited to the real size of the block, so
  // the rows cannot run past its end.
  size_t room = Strip->Memory.Length;
  if (Strip->Memory.Flags & TWMF_HANDLE) {
    room = std::min(room, IEGlobalSize(Strip->Memory.TheMem));
    mem = static_cast<uint8_t*>(IEGlobalLock(Strip->Memory.TheMem));
  } else {
    mem = static_cast<uint8_t*>(Strip->Memory.TheMem);
  }
  // Rows are never split, so a buffer smaller than one row is refused before anything is read from
  // the scanner.
  if (mem == nullptr || room < static_cast<size_t>(p.RowBytes)) {
    if (Strip->Memory.Flags & TWMF_HANDLE) IEGlobalUnlock(Strip->Memory.TheMem);
    return Fail(TWCC_BADVALUE);
  }
  // Whole rows that fit: a buffer of 65536 bytes with rows of 2550 takes 25 and leaves the rest
  // unused. The limit of 1 << 20 keeps the number within int32_t for a huge buffer.
  const int32_t maxRows =
      static_cast<int32_t>(std::min<size_t>(room / static_cast<size_t>(p.RowBytes), 1 << 20));
  // Taken before the read, because RowsRead moves on with it; this is where the strip begins on
  // the page.
  const int32_t first = FScan.RowsRead();
  int32_t rows = 0;
  SANE_Status s = FScan.ReadRows(mem, maxRows, rows);
  if (Strip->Memory.Flags & TWMF_HANDLE) IEGlobalUnlock(Strip->Memory.TheMem);
  if (s != SANE_STATUS_GOOD && s != SANE_STATUS_EOF) return ReadFailure(s);
  Strip->Compression = 0;
  Strip->BytesPerRow = static_cast<TW_UINT32>(p.RowBytes);
  Strip->Columns = static_cast<TW_UINT32>(p.Width);
  Strip->Rows = static_cast<TW_UINT32>(rows);
  Strip->XOffset = 0;
  Strip->YOffset = static_cast<TW_UINT32>(first);
  Strip->BytesWritten = static_cast<TW_UINT32>(rows) * static_cast<TW_UINT32>(p.RowBytes);
  // A page of known length ends with its last row, in the same call that delivers it. With an
  // unknown length only the end of the data tells.
  const bool last = s == SANE_STATUS_EOF || (p.Lines >= 0 && FScan.RowsRead() >= p.Lines);
  if (!last) return TWRC_SUCCESS;
  // From here on ImageInfo can report a true length, also for a page that began without one.
  FLastPage.Lines = FScan.RowsRead();
  FPageDone = true;
  return TWRC_XFERDONE;
}

// Reads a whole page as a packed DIB, for both the native and the file transfer. Success is
// TWRC_XFERDONE; the callers pass any other result on unchanged.
TW_UINT16 TSaneSource::WholePage(std::vector<uint8_t>& Dib)
{
  TW_UINT16 rc = StartPage();
  if (rc != TWRC_SUCCESS) return rc;
  // One blocking call: the application hears of the rows as they come (and may cancel).
  const int32_t lines = FScan.Page().Lines;
  const SANE_Status s = IESaneReadDib(FScan, FPageDpi, Dib, [lines](int32_t Rows) {
    // Reports progress in percent, 825 of 3300 rows being 25; a false answer is the wish to
    // cancel. The product is taken in 64 bits so that it cannot overflow. Without a known length
    // there is no percentage, and the read simply goes on.
    return lines <= 0 || IETWIndicateTransfer(static_cast<int32_t>(int64_t(Rows) * 100 / lines));
  });
  FLastPage.Lines = FScan.RowsRead();
  FPageDone = true;
  if (s != SANE_STATUS_GOOD) return ReadFailure(s);
  return TWRC_XFERDONE;
}

TW_UINT16 TSaneSource::EndXfer(TW_PENDINGXFERS* Pending, bool Reset)
{
  if (Pending == nullptr) return Fail(TWCC_BADVALUE);
  Pending->Count = 0;
  // The next sheet is tried only after a fully read page from the feeder. A reset, a flatbed or a
  // page given up halfway takes the other branch, which cancels the scan.
  if (!Reset && FPageStarted && FPageDone && Feeder()) {
    FScan.Finish();
    FPageStarted = false;
    // The next sheet is started now, so the count of pages pending tells the truth.
    if (StartPage() == TWRC_SUCCESS)
      Pending->Count = 0xFFFF;
    else
      Condition = TWCC_SUCCESS;
  } else {
    FScan.Cancel();
    FPageStarted = false;
  }
  // Cleared on both paths: for the page just started its rows are still to come, and without one
  // ImageInfo must not answer from the old page.
  FPageDone = false;
  if (Pending->Count == 0 && FEnabled) Post(MSG_CLOSEDSREQ);
  return TWRC_SUCCESS;
}

TW_UINT16 TSaneSource::Entry(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
{
  if (DG == DG_CONTROL) {
    switch (DAT) {
    case DAT_CAPABILITY:
      return Capability(MSG, static_cast<TW_CAPABILITY*>(Data));
    case DAT_EVENT:
      if (MSG != MSG_PROCESSEVENT) return Fail(TWCC_BADPROTOCOL);
      return ProcessEvent(static_cast<TW_EVENT*>(Data));
    case DAT_USERINTERFACE:
      if (MSG == MSG_ENABLEDS) return Enable(static_cast<TW_USERINTERFACE*>(Data));
      if (MSG == MSG_DISABLEDS) {
        // The scan is stopped whether or not a page was under way, and the new serial makes
        // messages still queued for this enabling foreign to ProcessEvent.
        FScan.Cancel();
        FPageStarted = false;
        FEnabled = false;
        ++FSerial;
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    case DAT_STATUS:
      if (Data == nullptr) return Fail(TWCC_BADVALUE);
      static_cast<TW_STATUS*>(Data)->ConditionCode = Condition;
      // A condition is reported once; asking again without a new failure gives TWCC_SUCCESS.
      Condition = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    case DAT_STATUSUTF8:
      return StatusText(static_cast<TW_STATUSUTF8*>(Data));
    case DAT_PENDINGXFERS:
      if (MSG == MSG_ENDXFER || MSG == MSG_RESET)
        return EndXfer(static_cast<TW_PENDINGXFERS*>(Data), MSG == MSG_RESET);
      if (MSG == MSG_GET && Data != nullptr) {
        static_cast<TW_PENDINGXFERS*>(Data)->Count = FEnabled ? 1 : 0;
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    case DAT_SETUPMEMXFER: {
      if (Data == nullptr) return Fail(TWCC_BADVALUE);
      // The row size is known only after the scan has started, so asking for the buffer sizes
      // already starts the page.
      TW_UINT16 rc = StartPage();
      if (rc != TWRC_SUCCESS) return rc;
      auto* s = static_cast<TW_SETUPMEMXFER*>(Data);
      const uint32_t row = static_cast<uint32_t>(FScan.Page().RowBytes);
      s->MinBufSize = row;
      // Both sizes are whole rows and at least one. Rows of 2550 bytes give a maximum of 6579
      // rows, 16776450 bytes, and a preferred size of 822 rows, 2096100 bytes; a row wider than
      // the limit still gets its one row.
      s->MaxBufSize = std::max<uint32_t>(row, 1u << 24) / row * row;
      s->Preferred = std::max<uint32_t>(1, (2u << 20) / row) * row;
      return TWRC_SUCCESS;
    }
    case DAT_SETUPFILEXFER: {
      if (Data == nullptr) return Fail(TWCC_BADVALUE);
      auto* f = static_cast<TW_SETUPFILEXFER*>(Data);
      if (MSG == MSG_GET || MSG == MSG_GETDEFAULT) {
        std::memset(f->FileName, 0, sizeof f->FileName);
        std::memcpy(f->FileName, FFileName.data(), std::min<size_t>(FFileName.size(), 255));
        f->Format = TWFF_BMP;
        f->VRefNum = 0;
        return TWRC_SUCCESS;
      }
      if (MSG == MSG_SET) {
        FFileName.assign(f->FileName, strnlen(f->FileName, sizeof f->FileName));
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
    }
  }
  if (DG == DG_IMAGE) {
    switch (DAT) {
    case DAT_IMAGEINFO:
      return ImageInfo(static_cast<TW_IMAGEINFO*>(Data));
    case DAT_IMAGELAYOUT:
      return Layout(MSG, static_cast<TW_IMAGELAYOUT*>(Data));
    case DAT_IMAGEMEMXFER:
      return MemXfer(static_cast<TW_IMAGEMEMXFER*>(Data));
    case DAT_IMAGENATIVEXFER: {
      // Checked before the page is read, since a page scanned with nowhere to put it would be
      // lost.
      if (Data == nullptr) return Fail(TWCC_BADVALUE);
      std::vector<uint8_t> dib;
      TW_UINT16 rc = WholePage(dib);
      if (rc != TWRC_XFERDONE) return rc;
      // The handle passes to the application, which frees it.
      TW_HANDLE h = IEGlobalAlloc(dib.size());
      if (h == nullptr) return Fail(TWCC_LOWMEMORY);
      std::memcpy(IEGlobalLock(h), dib.data(), dib.size());
      IEGlobalUnlock(h);
      *static_cast<TW_HANDLE*>(Data) = h;
      return TWRC_XFERDONE;
    }
    case DAT_IMAGEFILEXFER: {
      if (FFileName.empty()) return Fail(TWCC_BADVALUE);
      std::vector<uint8_t> dib;
      TW_UINT16 rc = WholePage(dib);
      if (rc != TWRC_XFERDONE) return rc;
      // A BMP file is a packed DIB behind a header of 14 bytes. The fields not filled in below
      // stay zero.
      uint8_t fh[14] = {'B', 'M'};
      const uint32_t size = static_cast<uint32_t>(14 + dib.size());
      uint32_t colors;
      // Offset 32 in the DIB header holds the number of palette entries, 4 bytes each, and the
      // pixels follow the palette. With 256 entries they begin at 14 + 40 + 1024 = 1078, with none
      // at 54.
      std::memcpy(&colors, &dib[32], 4);
      const uint32_t offBits = 14 + 40 + colors * 4;
      std::memcpy(fh + 2, &size, 4);
      std::memcpy(fh + 10, &offBits, 4);
      FILE* f = std::fopen(FFileName.c_str(), "wb");
      bool ok = f != nullptr && std::fwrite(fh, 1, 14, f) == 14 &&
                std::fwrite(dib.data(), 1, dib.size(), f) == dib.size();
      // Buffered data may reach the disk only at closing, so a failed fclose counts as a failed
      // write. It is called before ok is looked at, so the file is closed after a short write too.
      if (f != nullptr) ok = std::fclose(f) == 0 && ok;
      if (!ok) {
        // A file cut short would look like a finished scan, so it is removed.
        std::remove(FFileName.c_str());
        return Fail(TWCC_DENIED);
      }
      return TWRC_XFERDONE;
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
    }
  }
  return Fail(TWCC_BADPROTOCOL);
}

// ----------------------------------------------------------------------------------------------
// The manager

struct TManager
{
  std::mutex Lock;
  // How many attaches are outstanding. OpenCount is separate: it counts MSG_OPENDSM calls made
  // through the entry point.
  int Attached = 0;
  const TSaneApi* Api = nullptr;
  int OpenCount = 0;
  std::vector<TDeviceEntry> Devices;
  size_t Cursor = 0;
  // The open sources by the Id of their identity, which is how SaneDSMEntry finds the one a call
  // is meant for. Erasing an entry destroys the source.
  std::map<TW_UINT32, std::unique_ptr<TSaneSource>> Sources;
  TW_UINT16 Condition = TWCC_SUCCESS;
  // Keeps counting over new listings and is not reset by a detach, so an identity saved from an
  // earlier list does not match another device's Id.
  TW_UINT32 NextId = 1;
  TIETWSourceChooser Chooser;
};

TManager& Manager()
{
  static TManager m;
  return m;
}

// Rebuilds the table from what SANE reports now. It is emptied first, so a failed query leaves no
// devices and the calls that need one answer TWCC_NODS.
void ListDevices(TManager& m)
{
  m.Devices.clear();
  const SANE_Device** list = nullptr;
  if (IESaneGetDevices(m.Api, &list) != SANE_STATUS_GOOD || list == nullptr) return;
  // SANE ends the list with a null pointer; the limit of 4096 also stops the walk if that never
  // comes.
  for (int i = 0; i < 4096 && list[i] != nullptr; ++i) {
    const SANE_Device* d = list[i];
    if (d->name == nullptr) continue;
    TDeviceEntry e{};
    e.SaneName = d->name;
    e.Identity.Id = m.NextId++;
    e.Identity.Version.MajorNum = 1;
    e.Identity.Version.Language = TWLG_USA;
    e.Identity.Version.Country = TWCY_USA;
    e.Identity.ProtocolMajor = 1;
    e.Identity.ProtocolMinor = 9;
    e.Identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    const std::string vendor = d->vendor ? d->vendor : "", model = d->model ? d->model : "";
    CopyStr32(e.Identity.Manufacturer, vendor);
    CopyStr32(e.Identity.ProductFamily, model);
    // Vendor and model together if both are given, else the one there is, and the SANE device name
    // as a last resort, so the product name is not empty merely because the backend left these
    // out.
    std::string name = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
    if (name.empty()) name = d->name;
    // Unique within 33 characters: a later namesake gets " #n" within the same width.
    std::string unique = name.substr(0, 33);
    for (int n = 2;; ++n) {
      bool taken = false;
      for (const TDeviceEntry& other : m.Devices)
        taken = taken || Str32(other.Identity.ProductName) == unique;
      if (!taken) break;
      const std::string suffix = " #" + std::to_string(n);
      // The name gives way to the suffix: " #2" leaves 30 characters and " #10" leaves 29. Each
      // new candidate is checked again against all earlier devices, so a third namesake finds "
      // #2" taken and becomes " #3".
      unique = name.substr(0, 33 - suffix.size()) + suffix;
    }
    CopyStr32(e.Identity.ProductName, unique);
    CopyStr32(e.Identity.Version.Info, d->type ? d->type : "");
    m.Devices.push_back(e);
  }
}

TW_UINT16 ManagerFail(TManager& m, TW_UINT16 Cc)
{
  m.Condition = Cc;
  return TWRC_FAILURE;
}

// Finds the device by product name, not by Id, so an application can reopen a source it remembered
// by name. An empty name means the first device. On success the caller's record is filled with the
// full identity, whose Id addresses the source in later calls.
TW_UINT16 OpenSource(TManager& m, TW_IDENTITY* Id)
{
  if (Id == nullptr) return ManagerFail(m, TWCC_BADVALUE);
  const TDeviceEntry* found = nullptr;
  for (const TDeviceEntry& e : m.Devices)
    if (Id->ProductName[0] == 0 ? &e == &m.Devices.front()
                                : Str32(e.Identity.ProductName) == Str32(Id->ProductName))
      if (found == nullptr) found = &e;
  if (found == nullptr) return ManagerFail(m, TWCC_NODS);
  const TW_UINT32 foundId = found->Identity.Id;
  // A device has at most one open source; replacing the entry would destroy a source still in use.
  if (m.Sources.count(foundId) != 0) return ManagerFail(m, TWCC_SEQERROR);
  SANE_Handle h = nullptr;
  if (m.Api->open(found->SaneName.c_str(), &h) != SANE_STATUS_GOOD || h == nullptr)
    return ManagerFail(m, TWCC_NODS);
  *Id = found->Identity;
  m.Sources[foundId] = std::make_unique<TSaneSource>(m.Api, h, found->Identity);
  return TWRC_SUCCESS;
}

TW_UINT16 ManagerEntry(TManager& m, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
{
  if (DAT == DAT_PARENT) {
    if (MSG == MSG_OPENDSM) {
      // Only the first open lists the devices. Nested opens share that list, so the identities
      // already handed out stay valid.
      if (m.OpenCount++ == 0) ListDevices(m);
      return TWRC_SUCCESS;
    }
    if (MSG == MSG_CLOSEDSM) {
      if (m.OpenCount == 0) return ManagerFail(m, TWCC_SEQERROR);
      // The last close also destroys sources the application left open.
      if (--m.OpenCount == 0) m.Sources.clear();
      return TWRC_SUCCESS;
    }
    return ManagerFail(m, TWCC_BADPROTOCOL);
  }
  if (DAT == DAT_STATUS) {
    if (Data == nullptr) return ManagerFail(m, TWCC_BADVALUE);
    static_cast<TW_STATUS*>(Data)->ConditionCode = m.Condition;
    m.Condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (DAT != DAT_IDENTITY) return ManagerFail(m, TWCC_BADPROTOCOL);
  if (m.OpenCount == 0) return ManagerFail(m, TWCC_SEQERROR);
  auto* id = static_cast<TW_IDENTITY*>(Data);
  if (id == nullptr) return ManagerFail(m, TWCC_BADVALUE);
  switch (MSG) {
  // Rewinds and then goes on as MSG_GETNEXT. The cursor belongs to the manager, so two
  // enumerations at the same time would share it.
  case MSG_GETFIRST:
    m.Cursor = 0;
    [[fallthrough]];
  case MSG_GETNEXT:
    if (m.Cursor >= m.Devices.size()) return TWRC_ENDOFLIST;
    *id = m.Devices[m.Cursor++].Identity;
    return TWRC_SUCCESS;
  case MSG_GETDEFAULT:
    if (m.Devices.empty()) return ManagerFail(m, TWCC_NODS);
    *id = m.Devices.front().Identity;
    return TWRC_SUCCESS;
  case MSG_USERSELECT: {
    if (m.Devices.empty()) return ManagerFail(m, TWCC_NODS);
    // Without a chooser nobody can be asked, which is answered like a user who backs out.
    if (!m.Chooser) return TWRC_CANCEL;
    std::vector<std::string> names;
    for (const TDeviceEntry& e : m.Devices)
      names.push_back(Str32(e.Identity.ProductName));
    const int chosen = m.Chooser(names, 0);
    // Any index outside the list, negative ones included, counts as a cancelled choice.
    if (chosen < 0 || chosen >= static_cast<int>(m.Devices.size())) return TWRC_CANCEL;
    *id = m.Devices[static_cast<size_t>(chosen)].Identity;
    return TWRC_SUCCESS;
  }
  case MSG_OPENDS:
    return OpenSource(m, id);
  case MSG_CLOSEDS:
    if (const TW_UINT32 sourceId = id->Id; m.Sources.erase(sourceId) == 0) return ManagerFail(m, TWCC_NODS);
    return TWRC_SUCCESS;
  default:
    return ManagerFail(m, TWCC_BADPROTOCOL);
  }
}

// The one entry point handed to applications. Without a destination the call is for the manager
// itself; otherwise the destination's Id picks the open source.
TW_UINT16 SaneDSMEntry(TW_IDENTITY* Origin, TW_IDENTITY* Dest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                       TW_MEMREF Data)
{
  TManager& m = Manager();
  // One manager serves every session of the process, from whichever thread runs it; a call
  // made from inside another (the source's dialog runs the application's events) is let in.
  static std::recursive_mutex entryLock;
  std::lock_guard entry(entryLock);
  if (Origin == nullptr) return ManagerFail(m, TWCC_BADVALUE);
  if (Dest == nullptr) return ManagerEntry(m, DAT, MSG, Data);
  const TW_UINT32 destId = Dest->Id; // records are 2-byte packed
  auto it = m.Sources.find(destId);
  if (it == m.Sources.end()) {
    // With no such source there is no stored condition to read, so the answer is given at once.
    // The manager's own condition is left as it is.
    if (DAT == DAT_STATUS && Data != nullptr) {
      static_cast<TW_STATUS*>(Data)->ConditionCode = TWCC_BADDEST;
      return TWRC_SUCCESS;
    }
    return ManagerFail(m, TWCC_BADDEST);
  }
  return it->second->Entry(DG, DAT, MSG, Data);
}

} // namespace

// Counts the users of the manager and acquires SANE for the first. If that fails the count stays
// 0, so a later call tries again. Each successful attach needs its own IESaneDSMDetach.
DSMENTRYPROC IESaneDSMAttach()
{
  TManager& m = Manager();
  std::lock_guard lock(m.Lock);
  if (m.Attached == 0) {
    m.Api = IESaneAcquire();
    if (m.Api == nullptr) return nullptr;
  }
  ++m.Attached;
  return &SaneDSMEntry;
}

void IESaneDSMDetach()
{
  TManager& m = Manager();
  std::lock_guard lock(m.Lock);
  // A detach without an attach does nothing, and only the last one goes on to take the manager
  // down.
  if (m.Attached == 0 || --m.Attached > 0) return;
  // The sources use the SANE functions, so they must be destroyed before IESaneRelease.
  m.Sources.clear();
  m.Devices.clear();
  m.OpenCount = 0;
  m.Api = nullptr;
  IESaneRelease();
}

// Writes up to 10 significant digits with a point whatever the locale, and without trailing zeros:
// 300 becomes "300" and 0.5 becomes "0.5". IESaneApplyOptions compares such texts to see whether a
// number was changed.
std::string IETWNumberText(double V)
{
  char b[64];
  const auto r = std::to_chars(b, b + sizeof b, V, std::chars_format::general, 10);
  return r.ec == std::errc() ? std::string(b, r.ptr) : std::string("0");
}

void IETWSetSourceDialog(TIETWSourceDialog Dialog)
{
  std::lock_guard lock(gDialogLock);
  gDialog = std::move(Dialog);
}

// Used by MSG_USERSELECT; an empty chooser makes that call answer TWRC_CANCEL.
void IETWSetSourceChooser(TIETWSourceChooser Chooser)
{
  Manager().Chooser = std::move(Chooser);
}

namespace {

const char* UnitText(SANE_Unit Unit)
{
  switch (Unit) {
  case SANE_UNIT_PIXEL:
    return "px";
  case SANE_UNIT_BIT:
    return "bit";
  case SANE_UNIT_MM:
    return "mm";
  case SANE_UNIT_DPI:
    return "dpi";
  case SANE_UNIT_PERCENT:
    return "%";
  case SANE_UNIT_MICROSECOND:
    return "us";
  default:
    return "";
  }
}

} // namespace

// Lists the options a user can set, in the device's order, each with its current value as text and
// what it may be set to. An option whose value cannot be read is left out, since there would be
// nothing to show or compare.
std::vector<TIETWDialogOption> IESaneDescribeOptions(TSaneDevice& Device)
{
  std::vector<TIETWDialogOption> list;
  for (const TSaneOption& o : Device.Options()) {
    const SANE_Option_Descriptor* d = o.Desc;
    // An option without a name cannot be addressed by the calls below, which all go by name;
    // SANE's group headings are of this kind.
    if (!o.Settable() || d->name == nullptr || d->name[0] == 0) continue;
    TIETWDialogOption v;
    v.Name = d->name;
    v.Title = d->title != nullptr ? d->title : d->name;
    if (d->type == SANE_TYPE_STRING) {
      v.Kind = TIETWDialogOption::dkString;
      v.Choices = Device.StringList(v.Name);
      if (!Device.GetString(v.Name, v.Value)) continue;
    } else if ((d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED || d->type == SANE_TYPE_BOOL) &&
               d->size == static_cast<SANE_Int>(sizeof(SANE_Word))) {
      double own = 0, n = 0;
      // own is what the device holds, n the nearest value it allows. The dialog shows n, and
      // Adjusted records that the two differ.
      if (!Device.GetNumber(v.Name, own) || !Device.GetAllowedNumber(v.Name, n)) continue;
      v.Kind = d->type == SANE_TYPE_BOOL ? TIETWDialogOption::dkBool : TIETWDialogOption::dkNumber;
      if (v.Kind == TIETWDialogOption::dkNumber) {
        v.Unit = UnitText(d->unit);
        Device.Constraint(v.Name, v.Numbers, v.IsRange, v.Min, v.Max, v.Quant);
        v.Adjusted = n != own;
      }
      v.Value = IETWNumberText(n);
    } else {
      // Arrays such as gamma tables and options without a value, such as buttons, do not fit a
      // single field and are not offered.
      continue;
    }
    list.push_back(v);
  }
  return list;
}

// Writes the user's changes to the device, in list order. The lists are matched by position and
// the name is checked too, so an entry that was moved or replaced is skipped.
void IESaneApplyOptions(TSaneDevice& Device, const std::vector<TIETWDialogOption>& Before,
                        const std::vector<TIETWDialogOption>& After)
{
  for (size_t i = 0; i < Before.size() && i < After.size(); ++i) {
    const TIETWDialogOption& a = After[i];
    // Unchanged options are not written, because in SANE setting one option may alter others. An
    // adjusted one is written even if untouched: the user saw and accepted the shown value, which
    // is not what the device holds.
    if (a.Name != Before[i].Name || (a.Value == Before[i].Value && !a.Adjusted)) continue;
    if (a.Kind == TIETWDialogOption::dkString) {
      Device.SetString(a.Name, a.Value);
    } else {
      double n = 0;
      // Text that is not a number leaves the option as it was.
      if (TryTextToFloat(a.Value, n)) Device.SetNumber(a.Name, n);
    }
  }
}

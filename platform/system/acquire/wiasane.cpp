// The device manager behind the WIA seam: SANE scanners. A scanner's root item holds one image
// item per value of its "source" option (flatbed, feeder, ...); a transfer scans through that
// source and sends each page as a memory bitmap (a DIB without file header) in bands, feeder
// pages one after another with IT_MSG_NEW_PAGE between them until the feeder is empty.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/rtl/saturate.h"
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
// It holds its own use of the library, so a device that outlives its manager (an item kept by a
// transfer whose handler freed the WIA object) is closed before SANE exits and unloads.
struct TSaneDeviceState
{
  TSaneDeviceState(const TSaneApi* Api, SANE_Handle Handle, bool HoldsLibrary)
      : Device(std::make_unique<TSaneDevice>(Api, Handle)), FHoldsLibrary(HoldsLibrary)
  {
  }
  ~TSaneDeviceState()
  {
    Device.reset();
    if (FHoldsLibrary) IESaneRelease();
  }
  TSaneDeviceState(const TSaneDeviceState&) = delete;
  TSaneDeviceState& operator=(const TSaneDeviceState&) = delete;
  std::unique_ptr<TSaneDevice> Device;
  int32_t DocumentHandling = 0; // WIA_DPS_DOCUMENT_HANDLING_SELECT: 1 feeder
  int32_t Pages = 1;            // WIA_DPS_PAGES: 0 all
  const bool FHoldsLibrary;
  // Recursive: a transfer holds it while it calls the application's handlers, which may ask
  // the device's properties (a device may answer none while it scans).
  std::recursive_mutex Lock;
};

// An integer property value; false for anything that is no finite number within 32 bits.
bool IntOf(const TAcqValue& V, int32_t& Out)
{
  if (V.Kind == TAcqValue::avInt) {
    Out = V.Int;
    return true;
  }
  if (V.Kind != TAcqValue::avDouble || !std::isfinite(V.Double) || V.Double < INT32_MIN ||
      V.Double > INT32_MAX)
    return false;
  Out = static_cast<int32_t>(std::nearbyint(V.Double));
  return true;
}

TAcqValue IntVector(std::vector<int32_t> Ints)
{
  TAcqValue v;
  v.Kind = TAcqValue::avIntVector;
  v.Ints = std::move(Ints);
  return v;
}

// The properties of a scanner item that stand for SANE options: resolution, data type and
// depth (the "mode" and "depth" options), the scan area in pixels at the current resolution
// ("tl-x", "tl-y", "br-x", "br-y") and brightness, contrast and threshold. A value the device
// does not take is refused, never clamped; the allowed values come from the options'
// constraints. A device's own value outside them reads as the nearest allowed one, which the
// scan then takes (Settle).
class TSaneProperties
{
public:
  explicit TSaneProperties(TSaneDevice& Device) : D(Device) {}

  bool Read(uint32_t Id, TAcqValue& V)
  {
    double n = 0;
    switch (Id) {
    case WIA_IPS_XRES:
    case WIA_IPS_YRES:
      if (!D.GetAllowedNumber("resolution", n)) return false;
      V = TAcqValue::OfInt(static_cast<int32_t>(std::lround(n)));
      return true;
    case WIA_IPA_DATATYPE:
      V = TAcqValue::OfInt(DataType());
      return true;
    case WIA_IPA_DEPTH:
      V = TAcqValue::OfInt(Depth());
      return true;
    case WIA_IPS_XPOS:
    case WIA_IPS_YPOS:
    case WIA_IPS_XEXTENT:
    case WIA_IPS_YEXTENT: {
      const TAxis a = Axis(Id);
      double tl = 0, br = 0;
      if (!D.GetAllowedNumber(a.Tl, tl) || !D.GetAllowedNumber(a.Br, br)) return false;
      V = TAcqValue::OfInt(IsPos(Id) ? Pixels(a, tl) : Extent(a, br - tl));
      return true;
    }
    case WIA_IPS_BRIGHTNESS:
    case WIA_IPS_CONTRAST:
    case WIA_IPS_THRESHOLD:
      if (!D.GetAllowedNumber(Plain(Id), n)) return false;
      V = TAcqValue::OfInt(static_cast<int32_t>(std::lround(n)));
      return true;
    default:
      return false;
    }
  }

  // False for a property this class does not know too.
  bool Write(uint32_t Id, int32_t V)
  {
    switch (Id) {
    case WIA_IPS_XRES:
    case WIA_IPS_YRES:
      return V > 0 && D.SetNumber("resolution", V); // whatever the device lists
    case WIA_IPA_DATATYPE:
      return SetDataType(V);
    case WIA_IPA_DEPTH:
      return SetDepth(V);
    case WIA_IPS_XPOS:
    case WIA_IPS_YPOS:
    case WIA_IPS_XEXTENT:
    case WIA_IPS_YEXTENT:
      return SetArea(Id, V);
    case WIA_IPS_BRIGHTNESS:
    case WIA_IPS_CONTRAST:
    case WIA_IPS_THRESHOLD:
      return D.SetNumber(Plain(Id), V);
    default:
      return false;
    }
  }

  bool Attributes(uint32_t Id, uint32_t& Flags, TAcqValue& Values)
  {
    TAcqValue cur;
    if (!Read(Id, cur)) return false;
    Flags = WIA_PROP_READ | WIA_PROP_WRITE;
    switch (Id) {
    case WIA_IPS_XRES:
    case WIA_IPS_YRES:
    case WIA_IPS_BRIGHTNESS:
    case WIA_IPS_CONTRAST:
    case WIA_IPS_THRESHOLD:
      return NumberAttributes(Id == WIA_IPS_XRES || Id == WIA_IPS_YRES ? "resolution" : Plain(Id), cur.Int,
                              Flags, Values);
    case WIA_IPA_DATATYPE:
      Flags |= WIA_PROP_LIST;
      Values = List(cur.Int, DataTypes());
      return true;
    case WIA_IPA_DEPTH:
      Flags |= WIA_PROP_LIST;
      Values = List(cur.Int, Depths(DataType()));
      return true;
    default: {
      const TAxis a = Axis(Id);
      double tl = 0, mn = 0, mx = 0;
      if (!D.GetAllowedNumber(a.Tl, tl) || !Bounds(a.Br, mn, mx)) return false;
      // In 64 bits: a device's sizes may reach either end of 32.
      Flags |= WIA_PROP_RANGE;
      Values = IsPos(Id)
                   ? IntVector({0, cur.Int, SatInt32(std::max<int64_t>(0, int64_t(Pixels(a, mx)) - 1)), 1})
                   : IntVector({1, cur.Int, SatInt32(std::max<int64_t>(1, Extent(a, mx - tl))), 1});
      return true;
    }
    }
  }

private:
  struct TAxis
  {
    const char* Tl;
    const char* Br;
  };
  static TAxis Axis(uint32_t Id)
  {
    return Id == WIA_IPS_XPOS || Id == WIA_IPS_XEXTENT ? TAxis{"tl-x", "br-x"} : TAxis{"tl-y", "br-y"};
  }
  static bool IsPos(uint32_t Id) { return Id == WIA_IPS_XPOS || Id == WIA_IPS_YPOS; }
  static const char* Plain(uint32_t Id)
  {
    return Id == WIA_IPS_BRIGHTNESS ? "brightness" : Id == WIA_IPS_CONTRAST ? "contrast" : "threshold";
  }

  // Pixels at the current resolution of a position in the option's unit, and back; an extent's
  // pixels are the page's (Extent), what the scan of that area delivers.
  double Dpi()
  {
    double dpi = 0;
    return D.GetAllowedNumber("resolution", dpi) && dpi > 0 ? dpi : 0;
  }
  int32_t Pixels(const TAxis& A, double Length)
  {
    const double pixels = D.AreaInMillimetres(A.Br) ? Length / 25.4 * Dpi() : Length;
    return SatInt32(pixels, TRound::HalfAway, -1000000000, 1000000000);
  }
  int32_t Extent(const TAxis& A, double Length)
  {
    return SatInt32(IESaneAreaPixels(Length, Dpi(), D.AreaInMillimetres(A.Br)));
  }
  double Length(const TAxis& A, int32_t Pixels)
  {
    if (!D.AreaInMillimetres(A.Br)) return Pixels;
    const double dpi = Dpi();
    return dpi > 0 ? Pixels * 25.4 / dpi : NAN;
  }
  bool Bounds(const char* Name, double& Min, double& Max)
  {
    std::vector<double> list;
    bool range = false;
    double q = 0;
    if (!D.Constraint(Name, list, range, Min, Max, q)) return false;
    if (range) return true;
    if (list.empty()) return false;
    Min = *std::min_element(list.begin(), list.end());
    Max = *std::max_element(list.begin(), list.end());
    return true;
  }

  bool SetArea(uint32_t Id, int32_t V)
  {
    const TAxis a = Axis(Id);
    double tl = 0, br = 0;
    if (!D.GetAllowedNumber(a.Tl, tl) || !D.GetAllowedNumber(a.Br, br)) return false;
    if (IsPos(Id)) {
      // The origin moves and the extent stays, as far as the bed allows.
      double mn = 0, mx = 0;
      const double to = Length(a, V);
      if (V < 0 || !Bounds(a.Br, mn, mx) || !D.Allows(a.Tl, to) || to >= mx) return false;
      const double end = std::min(mx, to + (br - tl));
      // Set in the order that keeps the area the right way round at every step.
      return to > br ? D.SetNumber(a.Br, end) && D.SetNumber(a.Tl, to)
                     : D.SetNumber(a.Tl, to) && D.SetNumber(a.Br, end);
    }
    // The end that gives V pixels; the bed's own end where the last pixel's middle lies past it.
    double mn = 0, mx = 0;
    if (V < 1 || !Bounds(a.Br, mn, mx) || V > Extent(a, mx - tl)) return false;
    const double end = std::min(mx, tl + IESaneAreaLength(V, Dpi(), D.AreaInMillimetres(a.Br)));
    return D.Allows(a.Br, end) && D.SetNumber(a.Br, end);
  }

  std::string ModeWith(const char* Word)
  {
    for (const std::string& m : D.StringList("mode")) {
      std::string l = m;
      std::transform(l.begin(), l.end(), l.begin(), ::tolower);
      if (l.find(Word) != std::string::npos) return m;
    }
    return {};
  }
  std::string ThresholdMode()
  {
    for (const char* w : {"lineart", "binary", "halftone"})
      if (std::string m = ModeWith(w); !m.empty()) return m;
    return {};
  }
  bool Gray1Bit() { return !ModeWith("gray").empty() && D.Allows("depth", 1); }

  int32_t DataType()
  {
    std::string mode;
    double depth = 8;
    D.GetAllowedNumber("depth", depth);
    if (D.GetString("mode", mode)) {
      std::transform(mode.begin(), mode.end(), mode.begin(), ::tolower);
      if (mode.find("color") != std::string::npos) return WIA_DATA_COLOR;
      if (mode.find("lineart") != std::string::npos || mode.find("binary") != std::string::npos ||
          mode.find("halftone") != std::string::npos)
        return WIA_DATA_THRESHOLD;
    }
    return depth == 1 ? WIA_DATA_THRESHOLD : WIA_DATA_GRAYSCALE;
  }
  std::vector<int32_t> DataTypes()
  {
    std::vector<int32_t> types;
    if (!ThresholdMode().empty() || Gray1Bit()) types.push_back(WIA_DATA_THRESHOLD);
    if (!ModeWith("gray").empty()) types.push_back(WIA_DATA_GRAYSCALE);
    if (!ModeWith("color").empty()) types.push_back(WIA_DATA_COLOR);
    if (types.empty()) types.push_back(DataType());
    return types;
  }
  bool SetDataType(int32_t V)
  {
    if (V == DataType()) return true;
    switch (V) {
    case WIA_DATA_COLOR: {
      const std::string m = ModeWith("color");
      return !m.empty() && D.SetString("mode", m) && (Depth() != 3 || D.SetNumber("depth", 8));
    }
    case WIA_DATA_GRAYSCALE: {
      const std::string m = ModeWith("gray");
      if (m.empty() || !D.SetString("mode", m)) return false;
      double depth = 8;
      return !D.GetAllowedNumber("depth", depth) || depth != 1 || D.SetNumber("depth", 8);
    }
    case WIA_DATA_THRESHOLD:
      if (const std::string m = ThresholdMode(); !m.empty()) return D.SetString("mode", m);
      return Gray1Bit() && D.SetString("mode", ModeWith("gray")) && D.SetNumber("depth", 1);
    default:
      return false;
    }
  }

  // Bits a pixel: three samples of the "depth" option in colour, one in gray, 1 for line art.
  int32_t Depth()
  {
    double depth = 8;
    D.GetAllowedNumber("depth", depth);
    const int32_t type = DataType();
    if (type == WIA_DATA_THRESHOLD) return 1;
    // Bounded: a device may claim any depth.
    return static_cast<int32_t>(std::clamp(depth * (type == WIA_DATA_COLOR ? 3 : 1), 0.0, 65535.0));
  }
  std::vector<int32_t> Depths(int32_t Type)
  {
    if (Type == WIA_DATA_THRESHOLD) return {1};
    std::vector<int32_t> list;
    for (int32_t sample : {8, 16})
      if (D.Allows("depth", sample) || D.Find("depth").Desc == nullptr)
        list.push_back(Type == WIA_DATA_COLOR ? sample * 3 : sample);
    if (list.empty()) list.push_back(Depth());
    return list;
  }
  bool SetDepth(int32_t V)
  {
    if (V == Depth()) return true;
    const std::vector<int32_t> allowed = Depths(DataType());
    if (std::find(allowed.begin(), allowed.end(), V) == allowed.end()) return false;
    return D.SetNumber("depth", DataType() == WIA_DATA_COLOR ? V / 3 : V);
  }

  bool NumberAttributes(const char* Name, int32_t Current, uint32_t& Flags, TAcqValue& Values)
  {
    std::vector<double> list;
    bool range = false;
    double mn = 0, mx = 0, q = 0;
    if (!D.Constraint(Name, list, range, mn, mx, q)) {
      Flags |= WIA_PROP_NONE;
      Values = IntVector({Current});
      return true;
    }
    if (range) {
      Flags |= WIA_PROP_RANGE;
      Values = IntVector({static_cast<int32_t>(std::ceil(mn)), Current, static_cast<int32_t>(std::floor(mx)),
                          std::max(1, static_cast<int32_t>(std::lround(q)))});
      return true;
    }
    std::vector<int32_t> ints;
    for (double d : list)
      ints.push_back(static_cast<int32_t>(std::lround(d)));
    Flags |= WIA_PROP_LIST;
    Values = List(Current, ints);
    return true;
  }
  static TAcqValue List(int32_t Current, const std::vector<int32_t>& Items)
  {
    std::vector<int32_t> v{static_cast<int32_t>(Items.size()), Current};
    v.insert(v.end(), Items.begin(), Items.end());
    return IntVector(std::move(v));
  }

  TSaneDevice& D;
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
    default:
      return TSaneProperties(*FState->Device).Read(Id, V);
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
    if (Id == WIA_IPA_FORMAT) return V.Kind == TAcqValue::avGuid && V.Guid == WiaImgFmt_MEMORYBMP;
    int32_t i = 0;
    if (!IntOf(V, i)) return false;
    switch (Id) {
    case WIA_IPA_TYMED:
      if (i != 128 && i != 512) return false;
      FTymed = i;
      return true;
    case WIA_DPS_DOCUMENT_HANDLING_SELECT:
      // Feeder (1), flatbed (2) or both; a feeder the device lacks is refused.
      if (i < 0 || (i & ~3) != 0 || ((i & 1) && FeederSource().empty())) return false;
      FState->DocumentHandling = i;
      return true;
    case WIA_DPS_PAGES:
      if (i < 0) return false;
      FState->Pages = i;
      return true;
    default:
      return TSaneProperties(*FState->Device).Write(Id, i);
    }
  }

  bool PropertyAttributes(uint32_t Id, uint32_t& Flags, TAcqValue& Values) override
  {
    std::lock_guard lock(FState->Lock);
    Values = TAcqValue{};
    if (Id == WIA_IPA_FORMAT) {
      Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
      Values.Kind = TAcqValue::avGuidVector;
      Values.Guids = {WiaImgFmt_MEMORYBMP};
      return true;
    }
    if (Id == WIA_DPS_DOCUMENT_HANDLING_SELECT) {
      Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_FLAG;
      Values = IntVector({FState->DocumentHandling});
      return true;
    }
    return TSaneProperties(*FState->Device).Attributes(Id, Flags, Values);
  }

  bool DeviceCommand(const TAcqGUID&, std::shared_ptr<IAcqItem>&) override { return false; }
  bool DeleteItem() override { return false; }

  std::string FailureText() override
  {
    std::lock_guard lock(FState->Lock);
    return FFailure;
  }

  int32_t GetBandedData(IAcqDataCallback* Callback) override
  {
    if (FRoot || Callback == nullptr) return ACQ_E_FAIL;
    std::lock_guard lock(FState->Lock);
    FFailure.clear();
    TSaneDevice& dev = *FState->Device;
    std::string source = FSource;
    const bool feeder = FState->DocumentHandling & 1 || IsFeeder(FSource);
    if ((FState->DocumentHandling & 1) && !IsFeeder(source)) source = FeederSource();
    if (!source.empty() && !dev.SetString("source", source)) {
      FFailure = "The scanner refused the source \"" + source + "\".";
      return ACQ_E_FAIL;
    }
    // Pages until the feeder is empty (WIA_DPS_PAGES 0), else that many; one from a flatbed.
    const int32_t wanted = !feeder ? 1 : FState->Pages <= 0 ? 1 << 30 : FState->Pages;
    const bool multi = FTymed == 512;
    dev.SettleScanNumbers();
    double dpi = 0;
    dev.GetNumber("resolution", dpi);
    TSaneScan scan(&dev);
    int32_t pages = 0;
    int32_t result = ACQ_S_OK;
    while (pages < wanted) {
      const SANE_Status s = scan.Start();
      if (s == SANE_STATUS_NO_DOCS && pages > 0) break;
      if (s != SANE_STATUS_GOOD) {
        result = Failed(scan, s);
        break;
      }
      // The page before is whole once the next one has begun (the feeder had another sheet).
      if (pages > 0 && Callback->BandedDataCallback(IT_MSG_NEW_PAGE, 0, 0, 0, 0, nullptr) != ACQ_S_OK) {
        result = ACQ_S_FALSE;
        break;
      }
      result = SendPage(scan, dpi, pages, *Callback);
      if (result != ACQ_S_OK) break;
      scan.Finish();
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
  std::string FeederSource()
  {
    for (const std::string& s : FState->Device->StringList("source"))
      if (IsFeeder(s)) return s;
    return {};
  }

  int32_t Failed(TSaneScan& Scan, SANE_Status S)
  {
    if (S == SANE_STATUS_CANCELLED) return ACQ_S_FALSE;
    FFailure = Scan.FailureText();
    if (FFailure.empty()) FFailure = std::string("The scanner failed: ") + IESaneStatusText(S) + ".";
    return ACQ_E_FAIL;
  }

  static void PutHeader(IAcqDataCallback& C, size_t Size, int32_t Page, int32_t& Answer)
  {
    TAcqDataHeader h;
    h.guidFormatID = WiaImgFmt_MEMORYBMP;
    h.lBufferSize = static_cast<int32_t>(Size);
    h.lPageCount = Page;
    uint8_t hb[28];
    std::memcpy(hb, &h.lSize, 4);
    std::memcpy(hb + 4, &h.guidFormatID, 16);
    std::memcpy(hb + 20, &h.lBufferSize, 4);
    std::memcpy(hb + 24, &h.lPageCount, 4);
    Answer = C.BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, 28, hb);
  }

  // One page as a memory bitmap. A page of known length is sent top-down as its rows arrive, a
  // band of about 64 KiB at a time, so progress and cancel follow the scanner; one of unknown
  // length (a hand scanner) is gathered first, with a status message per block of rows.
  int32_t SendPage(TSaneScan& Scan, double Dpi, int32_t Page, IAcqDataCallback& C)
  {
    const TSanePage p = Scan.Page();
    const TSaneDibShape shape = IESaneDibShape(p);
    int32_t answer = ACQ_S_OK;
    if (p.Lines <= 0) {
      std::vector<uint8_t> dib;
      const SANE_Status r = IESaneReadDib(Scan, Dpi, dib, [&](int32_t) {
        return C.BandedDataCallback(IT_MSG_STATUS, 0, 0, 0, 0, nullptr) == ACQ_S_OK;
      });
      if (r != SANE_STATUS_GOOD) return Failed(Scan, r);
      if (dib.size() > INT32_MAX) {
        FFailure = IESaneTooLargeText(p.Width, -1, -1);
        return ACQ_E_FAIL;
      }
      PutHeader(C, dib.size(), Page, answer);
      for (size_t at = 0; at < dib.size() && answer == ACQ_S_OK; at += kBand) {
        const size_t n = std::min(kBand, dib.size() - at);
        answer = C.BandedDataCallback(IT_MSG_DATA, 0, static_cast<int32_t>((at + n) * 100 / dib.size()),
                                      static_cast<int32_t>(at), static_cast<int32_t>(n), dib.data() + at);
      }
      return answer == ACQ_S_OK ? ACQ_S_OK : ACQ_S_FALSE;
    }
    const uint64_t total = shape.Header + uint64_t(shape.Stride) * static_cast<uint64_t>(p.Lines);
    if (total > INT32_MAX) {
      FFailure = IESaneTooLargeText(p.Width, p.Lines, static_cast<int64_t>(total));
      return ACQ_E_FAIL;
    }
    PutHeader(C, total, Page, answer);
    if (answer != ACQ_S_OK) return ACQ_S_FALSE;
    const size_t rowsPerBand = std::max<size_t>(1, kBand / shape.Stride);
    std::vector<uint8_t> band(shape.Header + rowsPerBand * shape.Stride, 0);
    std::vector<uint8_t> rows(static_cast<size_t>(p.RowBytes) * (band.size() / shape.Stride));
    IESaneDibHeader(p, -p.Lines, Dpi, band.data());
    size_t used = shape.Header, sent = 0;
    int32_t done = 0;
    while (done < p.Lines) {
      int32_t n = 0;
      const SANE_Status s =
          Scan.ReadRows(rows.data(), static_cast<int32_t>((band.size() - used) / shape.Stride), n);
      if (s != SANE_STATUS_GOOD) return Failed(Scan, s == SANE_STATUS_EOF ? SANE_STATUS_IO_ERROR : s);
      for (int32_t r = 0; r < n; ++r, used += shape.Stride)
        IESaneDibRow(p, rows.data() + static_cast<size_t>(r) * static_cast<size_t>(p.RowBytes),
                     band.data() + used);
      done += n;
      if (band.size() - used >= shape.Stride && done < p.Lines) continue;
      const int32_t percent = static_cast<int32_t>(int64_t(done) * 100 / p.Lines);
      if (C.BandedDataCallback(IT_MSG_DATA, 0, percent, static_cast<int32_t>(sent),
                               static_cast<int32_t>(used), band.data()) != ACQ_S_OK)
        return ACQ_S_FALSE;
      sent += used;
      used = 0;
      std::fill(band.begin(), band.end(), 0);
    }
    // The page's end, as the backend reports it, before the next sheet may start.
    int32_t extra = 0;
    const SANE_Status end = Scan.ReadRows(rows.data(), 1, extra);
    if (end != SANE_STATUS_EOF) return Failed(Scan, end == SANE_STATUS_GOOD ? SANE_STATUS_IO_ERROR : end);
    return ACQ_S_OK;
  }

  static constexpr size_t kBand = 64 << 10;
  std::shared_ptr<TSaneDeviceState> FState;
  bool FRoot;
  std::string FSource;
  int32_t FTymed = 128;
  std::string FFailure; // under the state's lock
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
    // The device's own use of the library (released by the device's state).
    const TSaneApi* api = IESaneAcquire();
    if (api == nullptr) return nullptr;
    SANE_Handle h = nullptr;
    if (api->open(Id.c_str() + kPrefix.size(), &h) != SANE_STATUS_GOOD || h == nullptr) {
      IESaneRelease();
      return nullptr;
    }
    return std::make_shared<TSaneWiaItem>(std::make_shared<TSaneDeviceState>(api, h, true), true, "");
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

std::shared_ptr<IAcqItem> IESaneWiaDevice(const TSaneApi* Api, SANE_Handle Handle)
{
  if (Api == nullptr) return nullptr;
  return std::make_shared<TSaneWiaItem>(std::make_shared<TSaneDeviceState>(Api, Handle, false), true, "");
}

std::shared_ptr<IAcqDeviceManager> IEAcqCreateDeviceManager()
{
  {
    std::lock_guard lock(gFactoryLock);
    if (gReplaced) return gFactory ? gFactory() : nullptr;
  }
  // Scanners through SANE, cameras through libgphoto2, video devices through the media engine.
  auto all = std::make_shared<TCompositeManager>();
  if (const TSaneApi* api = IESaneAcquire()) all->Parts.push_back(std::make_shared<TSaneDeviceManager>(api));
  if (auto cameras = IEAcqCreateCameraManager()) all->Parts.push_back(cameras);
  if (auto video = IEAcqVideoDeviceManager()) all->Parts.push_back(video);
  if (all->Parts.empty()) return nullptr;
  return all;
}

void IEAcqReplaceDeviceManager(bool Replace, std::function<std::shared_ptr<IAcqDeviceManager>()> Factory)
{
  std::lock_guard lock(gFactoryLock);
  gReplaced = Replace;
  gFactory = std::move(Factory);
}

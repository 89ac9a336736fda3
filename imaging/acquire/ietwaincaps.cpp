// TWAIN capability negotiation: containers to and from the library's value lists, the ordered
// sending of the settings before a source is enabled, and the reading of what a source offers.
//
// Containers come from the source as movable blocks; every count in one is checked against the
// block's size before an item is read, so a source that claims more items than it sent gets a
// FAILED line and nothing is read past the block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/ietwainsession.h"
#include "platform/rtl/saturate.h"

// Carries a source's settings in both directions through one shared path. A container's items are
// decoded by type into doubles and converted to the list's own type; sending encodes the list's
// values back into items of the type the caller names. IETW_SetCapabilities expects a session
// whose source is already open, while IETW_GetCapabilities opens manager and source itself, can
// run the sending first, then reads and closes again. Both work on the session, whose TransferMode
// (2 file, 1 memory, 0 native) the negotiation may lower to 0, and both put the parameters' last
// error back after the capability traffic.
double IETW_Fix32ToDouble(TW_FIX32 F)
{
  return F.Whole + F.Frac / 65536.0;
}

TW_FIX32 IETW_FloatToFIX32(double X)
{
  // Scales to 1/65536 units and adds half a unit away from zero, so that the truncation below
  // rounds to nearest for both signs. The finite test comes after the scaling, so it catches an
  // overflow of the product as well as a NaN or infinite input; all of them give 0.
  double t = X >= 0 ? X * 65536.0 + 0.5 : X * 65536.0 - 0.5;
  if (!std::isfinite(t)) t = 0;
  const int32_t v = SatInt32(t, TRound::Trunc);
  TW_FIX32 f;
  // The whole part is the floor and the fraction is always added to it, also for negative numbers.
  // -0.25 scales to -16384, which splits into Whole -1 and Frac 49152, and IETW_Fix32ToDouble
  // returns -1 + 0.75.
  f.Whole = static_cast<TW_INT16>(v >> 16);
  f.Frac = static_cast<TW_UINT16>(v & 0xFFFF);
  return f;
}

namespace {

// Bytes one item takes inside an enumeration or array. The 0 for an unlisted type is a refusal
// that ReadList tests before it divides by the size.
size_t ItemSize(TW_UINT16 Type)
{
  switch (Type) {
  case 0: // INT8
  case 3: // UINT8
    return 1;
  case TWTY_INT16:
  case TWTY_UINT16:
  case TWTY_BOOL:
    return 2;
  case TWTY_INT32:
  case TWTY_UINT32:
  case TWTY_FIX32:
    return 4;
  default:
    return 0;
  }
}

// Decodes one item at P, which must have ItemSize(Type) readable bytes. The copies through memcpy
// matter because items follow a packed header and may sit at addresses their type could not be
// read from directly. A double holds every one of these types exactly, so nothing is lost before
// the caller converts.
double ReadItem(TW_UINT16 Type, const uint8_t* P)
{
  switch (Type) {
  case 0:
    return static_cast<int8_t>(*P);
  case 3:
    return *P;
  case TWTY_INT16: {
    int16_t v;
    std::memcpy(&v, P, 2);
    return v;
  }
  case TWTY_UINT16:
  case TWTY_BOOL: {
    uint16_t v;
    std::memcpy(&v, P, 2);
    return v;
  }
  case TWTY_INT32: {
    int32_t v;
    std::memcpy(&v, P, 4);
    return v;
  }
  case TWTY_UINT32: {
    uint32_t v;
    std::memcpy(&v, P, 4);
    return v;
  }
  case TWTY_FIX32: {
    TW_FIX32 f;
    std::memcpy(&f, P, 4);
    return IETW_Fix32ToDouble(f);
  }
  default:
    return 0;
  }
}

// A one-value or range field holds its item in a 32-bit word.
double ReadWordItem(TW_UINT16 Type, TW_UINT32 Word)
{
  uint8_t b[4];
  std::memcpy(b, &Word, 4);
  return ReadItem(Type, b);
}

// The inverse of ReadWordItem: the value occupies the first bytes of the word and the rest stay 0.
// SendList relies on this placing when it copies only the first two bytes of the word for a 16-bit
// item. Types other than FIX32 are written as 16 bits, fractions cut off, and a value that is not
// finite becomes 0.
TW_UINT32 WordOf(TW_UINT16 Type, double V)
{
  TW_UINT32 w = 0;
  if (Type == TWTY_FIX32) {
    TW_FIX32 f = IETW_FloatToFIX32(V);
    std::memcpy(&w, &f, 4);
  } else {
    const uint16_t u = static_cast<uint16_t>(std::isfinite(V) ? SatInt32(V, TRound::Trunc) : 0);
    std::memcpy(&w, &u, 2);
  }
  return w;
}

// A container read from the source, freed when it goes.
struct TContainer
{
  TW_CAPABILITY Cap{};
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  TContainer() = default;
  TContainer(const TContainer&) = delete;
  TContainer& operator=(const TContainer&) = delete;
  ~TContainer()
  {
    if (Cap.hContainer != nullptr) {
      IEGlobalUnlock(Cap.hContainer);
      IEGlobalFree(Cap.hContainer);
    }
  }
};

// Asks for the current container and leaves it locked in C. The container type is sent as "don't
// care", so the source picks the form and callers must look at C.Cap.ConType before they interpret
// Data. Size is the block's real size, the bound for every later check. C has to be fresh: its
// handle is overwritten here without being freed.
bool GetCapability(TIETWainSession& S, TW_UINT16 Cap, TContainer& C)
{
  IETW_WriteLog("GetCapability : $" + IETW_Hex4(Cap));
  C.Cap.Cap = Cap;
  C.Cap.ConType = TWON_DONTCARE16;
  C.Cap.hContainer = nullptr;
  bool ok = IETW_DS(S, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &C.Cap);
  if (ok) {
    C.Data = static_cast<const uint8_t*>(IEGlobalLock(C.Cap.hContainer));
    C.Size = IEGlobalSize(C.Cap.hContainer);
    ok = C.Data != nullptr;
  }
  IETW_LogResult("GetCapability", ok);
  return ok;
}

// Reads any container into a list (see the class comment for the checks).
template <typename TList> bool ReadList(TIETWainSession& S, TList& List, TW_UINT16 Cap, const char* Name)
{
  IETW_WriteLog(Name);
  TContainer c;
  bool ok = GetCapability(S, Cap, c);
  if (ok) {
    // The list is emptied only once the source has answered. A failed request therefore leaves the
    // old contents, while a container of an unusable form or size leaves an empty list and a false
    // result; ReadOr clears in both cases.
    List.Clear();
    using T = decltype(List.CurrentValue());
    // A source's items may lie outside an integer list's range: they are held at its ends.
    auto conv = [](double v) {
      if constexpr (std::is_integral_v<T>)
        return static_cast<T>(SatInt32(v, TRound::Trunc));
      else
        return static_cast<T>(v);
    };
    // The successful request does not count yet: ok becomes true again only in a branch that
    // recognised the container and found it large enough.
    ok = false;
    if (c.Cap.ConType == TWON_ONEVALUE && c.Size >= sizeof(TW_ONEVALUE)) {
      TW_ONEVALUE v;
      std::memcpy(&v, c.Data, sizeof v);
      double d = ReadWordItem(v.ItemType, v.Item);
      // A negative resolution in a one-value container is taken as 300; the other container forms
      // and capabilities keep their value as sent.
      if ((Cap == ICAP_XRESOLUTION || Cap == ICAP_YRESOLUTION) && d < 0) d = 300;
      List.Add(conv(d));
      List.SetCurrentValue(conv(d));
      ok = true;
    } else if (c.Cap.ConType == TWON_RANGE && c.Size >= sizeof(TW_RANGE)) {
      TW_RANGE r;
      std::memcpy(&r, c.Data, sizeof r);
      // A range adds no items: the list gets its limits, step and current value only, so callers
      // looking for a particular value must test CurrentValue as well as the items.
      List.SetRangeMin(conv(ReadWordItem(r.ItemType, r.MinValue)));
      List.SetRangeMax(conv(ReadWordItem(r.ItemType, r.MaxValue)));
      List.SetRangeStep(conv(ReadWordItem(r.ItemType, r.StepSize)));
      List.SetCurrentValue(conv(ReadWordItem(r.ItemType, r.CurrentValue)));
      ok = true;
    } else if (c.Cap.ConType == TWON_ENUMERATION || c.Cap.ConType == TWON_ARRAY) {
      const bool isEnum = c.Cap.ConType == TWON_ENUMERATION;
      const size_t header = isEnum ? offsetof(TW_ENUMERATION, ItemList) : offsetof(TW_ARRAY, ItemList);
      if (c.Size >= header) {
        TW_UINT16 type;
        TW_UINT32 count, current = 0;
        // Both forms begin with the two-byte item type followed at once by the four-byte count, so
        // one reading serves them. Only the enumeration then has a current index; an array leaves
        // the list's current value unset by this function.
        std::memcpy(&type, c.Data, 2);
        std::memcpy(&count, c.Data + 2, 4);
        if (isEnum) std::memcpy(&current, c.Data + 6, 4);
        const size_t size = ItemSize(type);
        // Dividing the room left by the item size avoids the overflow that multiplying a huge
        // count could cause. With 20 bytes after the header and two-byte items, a count of 10
        // passes and 11 is refused. Testing size first also keeps the division away from 0.
        if (size != 0 && count <= (c.Size - header) / size) {
          for (TW_UINT32 i = 0; i < count; ++i)
            List.Add(conv(ReadItem(type, c.Data + header + i * size)));
          // The index comes from the source, so it is used only when it points at an item that was
          // read; otherwise the items are kept and the current value is not set.
          if (isEnum && current < count) List.SetCurrentValue(List.GetItem(static_cast<int32_t>(current)));
          ok = true;
        }
      }
    }
  }
  IETW_WriteLog(std::string("  ") + Name + (ok ? " : ok" : " : FAILED!"));
  return ok;
}

// Reads a single value and accepts nothing but a one-value container. Out is untouched on failure,
// which is why callers assign their own default then. For a bool any value other than 0 is true,
// so CAP_DUPLEX, which tells one-pass (1) from two-pass (2) duplex, reads as supported in either
// case.
template <typename TOut> bool ReadOne(TIETWainSession& S, TOut& Out, TW_UINT16 Cap)
{
  TContainer c;
  if (!GetCapability(S, Cap, c) || c.Cap.ConType != TWON_ONEVALUE || c.Size < sizeof(TW_ONEVALUE))
    return false;
  TW_ONEVALUE v;
  std::memcpy(&v, c.Data, sizeof v);
  const double d = ReadWordItem(v.ItemType, v.Item);
  if constexpr (std::is_same_v<TOut, bool>)
    Out = d != 0;
  else if constexpr (std::is_integral_v<TOut>)
    Out = static_cast<TOut>(SatInt32(d, TRound::Trunc));
  else
    Out = static_cast<TOut>(d);
  return true;
}

bool GetOneFIX32asDouble(TIETWainSession& S, double& V, TW_UINT16 Cap)
{
  IETW_WriteLog("GetOnFIX32asDouble");
  const bool ok = ReadOne(S, V, Cap);
  IETW_WriteLog(ok ? "  GetOneFIX32asDouble : ok" : "  GetOneFIX32asDouble : FAILED!");
  return ok;
}

// Copies the finished bytes into a movable block and sends them. The block remains this function's
// property during the call and is freed whether the source accepts the setting or not.
bool SetContainer(TIETWainSession& S, TW_UINT16 Cap, TW_UINT16 ConType, const std::vector<uint8_t>& Bytes)
{
  TW_CAPABILITY c{Cap, ConType, IEGlobalAlloc(Bytes.size())};
  if (c.hContainer == nullptr) return false;
  std::memcpy(IEGlobalLock(c.hContainer), Bytes.data(), Bytes.size());
  IEGlobalUnlock(c.hContainer);
  const bool ok = IETW_DS(S, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
  IEGlobalFree(c.hContainer);
  return ok;
}

bool SetOne(TIETWainSession& S, TW_UINT16 Cap, TW_UINT16 Type, TW_UINT32 Word)
{
  TW_ONEVALUE v{Type, Word};
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return SetContainer(S, Cap, TWON_ONEVALUE, b);
}

// Sends what the list's change mask names: the items (with the current value's index), the
// current value alone, the range (double lists only). The last message sent decides.
template <typename TList>
bool SendList(TIETWainSession& S, TList& List, TW_UINT16 Cap, TW_UINT16 Type, const char* Name)
{
  IETW_WriteLog(Name);
  bool result = true;
  TContainer probe;
  // A source that cannot even report the capability is not sent anything. The answer's contents
  // are not used here, and the probe frees its block on return.
  if (!GetCapability(S, Cap, probe)) {
    IETW_WriteLog(std::string("  ") + Name + " : FAILED!");
    return false;
  }
  // With an empty mask no message follows and the result is true, so success then means only that
  // the source knows the capability. IETW_SetCapabilities depends on this for the pixel type,
  // which it passes here without testing for a change.
  const TIEListChanges mask = List.Changed();
  if (mask & ielItems) {
    const size_t size = ItemSize(Type);
    std::vector<uint8_t> b(offsetof(TW_ENUMERATION, ItemList) + static_cast<size_t>(List.Count()) * size + 2,
                           0);
    TW_ENUMERATION e{};
    e.ItemType = Type;
    e.NumItems = static_cast<TW_UINT32>(List.Count());
    e.CurrentIndex = static_cast<TW_UINT32>(List.IndexOf(List.CurrentValue()));
    e.DefaultIndex = 0;
    std::memcpy(b.data(), &e, offsetof(TW_ENUMERATION, ItemList));
    for (int32_t i = 0; i < List.Count(); ++i) {
      const TW_UINT32 w = WordOf(Type, static_cast<double>(List.GetItem(i)));
      // Item i starts at i times the item size after the header; copying just that many bytes
      // keeps a 16-bit item from spilling into its neighbour.
      std::memcpy(b.data() + offsetof(TW_ENUMERATION, ItemList) + static_cast<size_t>(i) * size, &w, size);
    }
    result = SetContainer(S, Cap, TWON_ENUMERATION, b);
  }
  if (mask & ielCurrentValue)
    result = SetOne(S, Cap, Type, WordOf(Type, static_cast<double>(List.CurrentValue())));
  if ((mask & ielRange) && Type == TWTY_FIX32) {
    TW_RANGE r{Type,
               WordOf(Type, static_cast<double>(List.RangeMin())),
               WordOf(Type, static_cast<double>(List.RangeMax())),
               WordOf(Type, static_cast<double>(List.RangeStep())),
               0,
               WordOf(Type, static_cast<double>(List.CurrentValue()))};
    std::vector<uint8_t> b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    result = SetContainer(S, Cap, TWON_RANGE, b);
  }
  IETW_WriteLog(std::string("  ") + Name + (result ? " : ok" : " : FAILED!"));
  return result;
}

bool SetDoubleAsFIX32Capability(TIETWainSession& S, TIEDoubleList& L, TW_UINT16 Cap)
{
  return SendList(S, L, Cap, TWTY_FIX32, "SetDoubleAsFIX32Capability");
}

bool SetIntegerAsUINT16Capability(TIETWainSession& S, TIEIntegerList& L, TW_UINT16 Cap)
{
  return SendList(S, L, Cap, TWTY_UINT16, "SetIntegerAsUINT16Capability");
}

// Sends one value without a list behind it. The probe and the sending are joined by &&, so a
// capability the source does not report is never set. SetOnBoolCapability works the same way.
bool SetOneUINT16Capability(TIETWainSession& S, int32_t V, TW_UINT16 Cap)
{
  IETW_WriteLog("SetOneUINT16Capability");
  TContainer probe;
  const bool ok = GetCapability(S, Cap, probe) && SetOne(S, Cap, TWTY_UINT16, WordOf(TWTY_UINT16, V));
  IETW_WriteLog(ok ? "  SetOneUINT16Capability : ok" : "  SetOneUINT16Capability : FAILED!");
  return ok;
}

bool SetOnBoolCapability(TIETWainSession& S, bool V, TW_UINT16 Cap)
{
  IETW_WriteLog("SetOnBoolCapability");
  TContainer probe;
  const bool ok = GetCapability(S, Cap, probe) && SetOne(S, Cap, TWTY_BOOL, V ? 1 : 0);
  IETW_WriteLog(ok ? "  SetOnBoolCapability : Ok" : "  SetOnBoolCapability : FAILED!");
  return ok;
}

// Fills the frame in the order left, top, right, bottom, the order SetAcquireFrame takes its edges
// in. The numbers are in the source's current unit, so ForceInches has to come first for them to
// be inches. On failure Frame keeps its previous values.
bool GetAcquireFrame(TIETWainSession& S, double (&Frame)[4])
{
  TW_IMAGELAYOUT l{};
  if (!IETW_DS(S, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &l)) return false;
  Frame[0] = IETW_Fix32ToDouble(l.Frame.Left);
  Frame[1] = IETW_Fix32ToDouble(l.Frame.Top);
  Frame[2] = IETW_Fix32ToDouble(l.Frame.Right);
  Frame[3] = IETW_Fix32ToDouble(l.Frame.Bottom);
  return true;
}

bool SetAcquireFrame(TIETWainSession& S, double Left, double Top, double Right, double Bottom)
{
  IETW_WriteLog("SetAcquireFrame");
  // An edge that is no number would reach the source as 0 (a frame from the bed's edge): the
  // frame is refused whole, as a source refuses one the wrong way round.
  for (double edge : {Left, Top, Right, Bottom})
    if (!std::isfinite(edge)) {
      IETW_WriteLog("  SetAcquireFrame : FAILED! (an edge is not a finite number)");
      return false;
    }
  TW_IMAGELAYOUT l{};
  l.Frame.Left = IETW_FloatToFIX32(Left);
  l.Frame.Top = IETW_FloatToFIX32(Top);
  l.Frame.Right = IETW_FloatToFIX32(Right);
  l.Frame.Bottom = IETW_FloatToFIX32(Bottom);
  const bool ok = IETW_DS(S, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &l);
  IETW_WriteLog("  SetAcquireFrame : end");
  return ok;
}

void Step(const char* Name)
{
  IETW_WriteLog(std::string("  IETW_SetCapabilities : ") + Name);
}

// Inches: resolutions are then dots per inch and the frame is in inches.
void ForceInches(TIETWainSession& S)
{
  TIEIntegerList units;
  // The unit is written only when the source reports another one; if it cannot be read at all,
  // nothing is sent and the source keeps its own.
  if (ReadList(S, units, ICAP_UNITS, "GetUINT16asInteger") && units.CurrentValue() != TWUN_INCHES) {
    units.SetCurrentValue(TWUN_INCHES);
    SetIntegerAsUINT16Capability(S, units, ICAP_UNITS);
  }
}

// File transfers need the source told so; when it refuses, the image comes natively.
void NegotiateFileMechanism(TIETWainSession& S)
{
  // Acts on file mode only, so it can be called whatever was negotiated before. Failing either to
  // read the mechanism or to set it drops TransferMode to 0.
  if (S.TransferMode != 2) return;
  TIEIntegerList mech;
  if (!ReadList(S, mech, ICAP_XFERMECH, "GetUINT16asInteger") ||
      !SetOne(S, ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE))
    S.TransferMode = 0;
}

} // namespace

// Sends the settings in a fixed order, with units ahead of resolutions and frame, and pixel type
// ahead of bit depth. Both exits return true: what the source refused shows in the log and, for
// the transfer, in S.TransferMode, which the caller must read afterwards because it may differ
// from what was asked.
bool IETW_SetCapabilities(TIETWainSession& S)
{
  IETW_WriteLog("IETW_SetCapabilities");
  TIETWainParams& P = *S.Params;
  // A setting the source does not take is logged, not reported: the acquisition goes on
  // without it, and the condition of the acquisition must stay what the transfer says.
  struct TKeepCondition
  {
    TIETWainParams& P;
    int32_t Code;
    std::string Text;
    ~TKeepCondition()
    {
      P.LastError = Code;
      P.LastErrorText = Text;
    }
  } keep{P, P.LastError, P.LastErrorText};
  TIETWSourceCaps& C = P.Capabilities();
  // Simple mode asks for a file transfer and sends no other setting, so the source's own choices
  // stand.
  if (P.SimpleTransferMode) {
    S.TransferMode = 2;
    NegotiateFileMechanism(S);
    IETW_WriteLog("  IETW_SetCapabilities : end");
    return true;
  }
  Step("ICAP_UNITS");
  ForceInches(S);

  Step("ICAP_PIXELFLAVOR");
  SetOneUINT16Capability(S, TWPF_CHOCOLATE, ICAP_PIXELFLAVOR);
  {
    TIEIntegerList flavor;
    // The request above may be refused, so the flavor is read back and the answer decides.
    // Inversion is switched on only if the source still reports 1, where a zero pixel is the
    // lightest; if the reading fails it stays off.
    S.InvertBlackWhite =
        ReadList(S, flavor, ICAP_PIXELFLAVOR, "GetUINT16asInteger") && flavor.CurrentValue() == 1;
  }
  if (C.UndefinedImageSize) {
    Step("ICAP_UNDEFINEDIMAGESIZE");
    SetOnBoolCapability(S, true, ICAP_UNDEFINEDIMAGESIZE);
  }
  const std::pair<TIEDoubleList*, TW_UINT16> tone[] = {{&C.Contrast, ICAP_CONTRAST},
                                                       {&C.Brightness, ICAP_BRIGHTNESS},
                                                       {&C.Threshold, ICAP_THRESHOLD},
                                                       {&C.Rotation, ICAP_ROTATION}};
  const char* toneNames[] = {"ICAP_CONTRAST", "ICAP_BRIGHTNESS", "ICAP_THRESHOLD", "ICAP_ROTATION"};
  for (int i = 0; i < 4; ++i)
    if (tone[i].first->Changed() != 0) {
      Step(toneNames[i]);
      SetDoubleAsFIX32Capability(S, *tone[i].first, tone[i].second);
    }

  Step("ICAP_PIXELTYPE");
  // Types beyond RGB are lowered to it before sending, for example palette (3) to RGB (2).
  if (C.PixelType.CurrentValue() > TWPT_RGB) C.PixelType.SetCurrentValue(TWPT_RGB);
  // R carries on from here: a refused pixel type, or later a refused chunky layout, rules out the
  // memory transfer below.
  bool R = SetIntegerAsUINT16Capability(S, C.PixelType, ICAP_PIXELTYPE);
  // Follows the pixel type because the depths a source allows depend on the type currently set.
  if (C.BitDepth.Changed() != 0) {
    Step("ICAP_BITDEPTH");
    SetIntegerAsUINT16Capability(S, C.BitDepth, ICAP_BITDEPTH);
  }
  const std::pair<TIEDoubleList*, TW_UINT16> geometry[] = {{&C.XResolution, ICAP_XRESOLUTION},
                                                           {&C.YResolution, ICAP_YRESOLUTION},
                                                           {&C.XScaling, ICAP_XSCALING},
                                                           {&C.YScaling, ICAP_YSCALING}};
  const char* geometryNames[] = {"ICAP_XRESOLUTION", "ICAP_YRESOLUTION", "ICAP_XSCALING", "ICAP_YSCALING"};
  for (int i = 0; i < 4; ++i)
    if (geometry[i].first->Changed() != 0) {
      Step(geometryNames[i]);
      SetDoubleAsFIX32Capability(S, *geometry[i].first, geometry[i].second);
    }

  {
    TIEIntegerList planar;
    // Colour data should arrive with each pixel's samples together. The request goes out only if
    // the source reports another layout and the image is RGB; a source that does not answer leaves
    // R as it was.
    if (ReadList(S, planar, ICAP_PLANARCHUNKY, "GetUINT16asInteger") &&
        planar.CurrentValue() != TWPC_CHUNKY && R && C.PixelType.CurrentValue() == TWPT_RGB) {
      Step("TWPC_CHUNKY - ICAP_PLANARCHUNKY");
      R = SetOne(S, ICAP_PLANARCHUNKY, TWTY_UINT16, TWPC_CHUNKY);
    }
  }
  if (S.TransferMode == 1 && R) {
    Step("TWSX_MEMORY - ICAP_XFERMECH");
    TIEIntegerList mech;
    // Memory transfer is requested only if the source names it, either among the items or as the
    // current value. The second test covers a container that supplied no items.
    bool memory = ReadList(S, mech, ICAP_XFERMECH, "GetUINT16asInteger") &&
                  (mech.IndexOf(TWSX_MEMORY) >= 0 || mech.CurrentValue() == TWSX_MEMORY) &&
                  SetOne(S, ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY);
    // Acceptance of the setting is not taken as proof: the mechanism is read again and must now be
    // memory, otherwise the transfer falls back to native.
    if (memory) {
      mech.Clear();
      memory = ReadList(S, mech, ICAP_XFERMECH, "GetUINT16asInteger") && mech.CurrentValue() == TWSX_MEMORY;
    }
    if (!memory) S.TransferMode = 0;
  } else if (S.TransferMode != 2) {
    S.TransferMode = 0;
  }
  NegotiateFileMechanism(S);

  Step("CAP_FEEDERENABLED");
  // The feeder is sent as on or off, whereas the automatic functions below are sent only to switch
  // them on; one left false keeps whatever state the source has. The feeder goes first because
  // automatic feeding works only with it enabled.
  SetOnBoolCapability(S, C.FeederEnabled, CAP_FEEDERENABLED);
  const std::pair<bool, TW_UINT16> autos[] = {{C.AutoFeed, CAP_AUTOFEED},
                                              {C.AutoDeskew, ICAP_AUTOMATICDESKEW},
                                              {C.AutoBorderDetection, ICAP_AUTOMATICBORDERDETECTION},
                                              {C.AutoBright, ICAP_AUTOBRIGHT},
                                              {C.AutoRotate, ICAP_AUTOMATICROTATE}};
  const char* autoNames[] = {"CAP_AUTOFEED", "ICAP_AUTOMATICDESKEW", "ICAP_AUTOMATICBORDERDETECTION",
                             "ICAP_AUTOBRIGHT", "ICAP_AUTOMATICROTATE"};
  for (int i = 0; i < 5; ++i)
    if (autos[i].first) {
      Step(autoNames[i]);
      SetOnBoolCapability(S, true, autos[i].second);
    }
  if (C.Filter != ietwUndefined) {
    Step("ICAP_FILTER");
    // The library's filter values lie one above the source's codes. IETW_GetCapabilities adds the
    // one when reading, so code 0 is held as 1 and goes out as 0 again.
    SetOneUINT16Capability(S, static_cast<int32_t>(C.Filter) - 1, ICAP_FILTER);
  }
  if (C.StandardSize.Changed() != 0) {
    Step("ICAP_SUPPORTEDSIZES");
    SetIntegerAsUINT16Capability(S, C.StandardSize, ICAP_SUPPORTEDSIZES);
  }
  if (C.Orientation.Changed() != 0) {
    Step("ICAP_ORIENTATION");
    SetIntegerAsUINT16Capability(S, C.Orientation, ICAP_ORIENTATION);
  }
  Step("CAP_INDICATORS");
  SetOnBoolCapability(S, C.Indicators, CAP_INDICATORS);
  Step("CAP_DUPLEXENABLED");
  SetOnBoolCapability(S, C.DuplexEnabled, CAP_DUPLEXENABLED);
  if (C.AcquireFrameEnabled) {
    Step("SETACQUIREFRAME");
    SetAcquireFrame(S, C.AcquireFrame[0], C.AcquireFrame[1], C.AcquireFrame[2], C.AcquireFrame[3]);
  }
  IETW_WriteLog("  IETW_SetCapabilities : end");
  return true;
}

namespace {

// Reads a list or replaces it with the fallback values. An empty fallback leaves the list empty,
// so a caller never sees items from an earlier source after a failed reading.
template <typename TList>
void ReadOr(TIETWainSession& S, TList& L, TW_UINT16 Cap, const char* Name,
            std::initializer_list<decltype(L.CurrentValue())> Fallback)
{
  if (!ReadList(S, L, Cap, Name)) {
    L.Clear();
    for (auto v : Fallback)
      L.Add(v);
  }
}

} // namespace

// The result says whether the source could be opened, not whether its capabilities could be read;
// those that fail get defaults. S.State follows the TWAIN states, 2 for a loaded manager, 3 for an
// open one and 4 for an open source, and the closing at the end depends on it.
bool IETW_GetCapabilities(TIETWainParams* Params, TIETWSourceCaps& Caps, bool SendFirst, uintptr_t Window,
                          TIETWainShared* Shared)
{
  if (Params == nullptr || Shared == nullptr) return false;
  // The same steps as an acquisition up to the open source; nothing is enabled.
  TIETWainSession S;
  IETW_InitSession(S);
  S.CallerWindow = Window;
  S.Shared = Shared;
  S.Params = Params;
  if (Params->SimpleTransferMode) Params->SetFileTransfer(true);
  S.TransferMode = Params->GetFileTransfer() ? 2 : Params->GetBufferedTransfer() ? 1 : 0;
  // The queue window is kept in Shared and reused by later calls; it is created again only if it
  // no longer exists.
  if (Shared->hProxy == 0 || !IETWIsQueueWindow(Shared->hProxy)) Shared->hProxy = IETWCreateQueueWindow();
  bool ok = false;
  TIEDSMLibrary lib;
  // The manager library is loaded once and its entry point kept in Shared. If loading gives no
  // entry point, the block below is skipped and the result is false.
  if (Shared->DSMModule != nullptr) {
    S.DSMModule = Shared->DSMModule;
    S.DSMEntry = Shared->DSMEntry;
  } else {
    lib = IEDSMLoad();
    S.DSMModule = Shared->DSMModule = lib.Module;
    S.DSMEntry = Shared->DSMEntry = lib.Entry;
  }
  uintptr_t w = Shared->hProxy;
  if (S.DSMEntry != nullptr) {
    S.State = 2;
    if (IETW_Mgr(S, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &w)) {
      S.State = 3;
      const std::string name = Params->GetSourceName(Params->SelectedSource());
      // A zeroed identity makes the manager open its default source, which is what happens when no
      // source name is selected.
      S.SourceIdentity = TW_IDENTITY{};
      if (!name.empty()) {
        TW_IDENTITY id{};
        bool more = IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
        // The product name is a fixed field of 34 bytes, so the length search is bounded in case
        // no terminator is present.
        while (more && std::string(id.ProductName, strnlen(id.ProductName, 34)) != name) {
          id = TW_IDENTITY{};
          more = IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
        }
        S.SourceIdentity = id;
      }
      if (IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &S.SourceIdentity)) {
        S.State = 4;
        ok = true;
      }
    }
  }
  if (ok) {
    // Capabilities the source lacks are a normal answer to the reading, logged but not left
    // behind as the parameters' error (it read as the reason of the next acquisition's result).
    const int32_t keptCode = Params->LastError;
    const std::string keptText = Params->LastErrorText;
    if (SendFirst) IETW_SetCapabilities(S);
    TIEList* lists[12] = {&Caps.XResolution, &Caps.YResolution,  &Caps.XScaling,    &Caps.YScaling,
                          &Caps.PixelType,   &Caps.BitDepth,     &Caps.Orientation, &Caps.Contrast,
                          &Caps.Brightness,  &Caps.StandardSize, &Caps.Threshold,   &Caps.Rotation};
    // The masks are taken after the optional sending and before the first reading, since filling
    // the lists below goes through the same setters a caller would use.
    TIEListChanges saved[12];
    for (int i = 0; i < 12; ++i)
      saved[i] = lists[i]->Changed();
    if (!Params->SimpleTransferMode) ForceInches(S);
    ReadOr(S, Caps.XResolution, ICAP_XRESOLUTION, "GetFix32asDouble", {});
    ReadOr(S, Caps.YResolution, ICAP_YRESOLUTION, "GetFix32asDouble", {});
    // In simple mode the two resolutions are all that is read, and the unit is left alone.
    if (!Params->SimpleTransferMode) {
      ReadOr(S, Caps.XScaling, ICAP_XSCALING, "GetFix32asDouble", {1.0});
      ReadOr(S, Caps.YScaling, ICAP_YSCALING, "GetFix32asDouble", {1.0});
      ReadOr(S, Caps.Contrast, ICAP_CONTRAST, "GetFix32asDouble", {});
      ReadOr(S, Caps.Brightness, ICAP_BRIGHTNESS, "GetFix32asDouble", {});
      ReadOr(S, Caps.Threshold, ICAP_THRESHOLD, "GetFix32asDouble", {});
      ReadOr(S, Caps.Rotation, ICAP_ROTATION, "GetFix32asDouble", {});
      ReadOr(S, Caps.PixelType, ICAP_PIXELTYPE, "GetUINT16asInteger", {});
      ReadOr(S, Caps.BitDepth, ICAP_BITDEPTH, "GetUINT16asInteger", {});
      if (!GetOneFIX32asDouble(S, Caps.Gamma, ICAP_GAMMA)) Caps.Gamma = 2.2;
      if (!GetOneFIX32asDouble(S, Caps.PhysicalHeight, ICAP_PHYSICALHEIGHT)) Caps.PhysicalHeight = 0;
      if (!GetOneFIX32asDouble(S, Caps.PhysicalWidth, ICAP_PHYSICALWIDTH)) Caps.PhysicalWidth = 0;
      const std::pair<bool*, TW_UINT16> flags[] = {{&Caps.FeederEnabled, CAP_FEEDERENABLED},
                                                   {&Caps.AutoFeed, CAP_AUTOFEED},
                                                   {&Caps.AutoDeskew, ICAP_AUTOMATICDESKEW},
                                                   {&Caps.AutoBorderDetection, ICAP_AUTOMATICBORDERDETECTION},
                                                   {&Caps.AutoBright, ICAP_AUTOBRIGHT},
                                                   {&Caps.AutoRotate, ICAP_AUTOMATICROTATE}};
      for (const auto& [flag, cap] : flags)
        if (!ReadOne(S, *flag, cap)) *flag = false;
      int32_t filter = 0;
      // Only codes 0 to 8 are accepted before the cast, giving 1 to 9; a failed reading or any
      // other code means undefined.
      Caps.Filter = ReadOne(S, filter, ICAP_FILTER) && filter >= 0 && filter <= 8
                        ? static_cast<TIETWFilter>(filter + 1)
                        : ietwUndefined;
      const std::pair<bool*, TW_UINT16> more[] = {{&Caps.FeederLoaded, CAP_FEEDERLOADED},
                                                  {&Caps.PaperDetectable, CAP_PAPERDETECTABLE},
                                                  {&Caps.DuplexEnabled, CAP_DUPLEXENABLED},
                                                  {&Caps.DuplexSupported, CAP_DUPLEX}};
      for (const auto& [flag, cap] : more)
        if (!ReadOne(S, *flag, cap)) *flag = false;
      ReadOr(S, Caps.Orientation, ICAP_ORIENTATION, "GetUINT16asInteger", {0});
      ReadOr(S, Caps.StandardSize, ICAP_SUPPORTEDSIZES, "GetUINT16asInteger", {});
      if (!ReadOne(S, Caps.Indicators, CAP_INDICATORS)) Caps.Indicators = true;
      if (Caps.AcquireFrameEnabled) GetAcquireFrame(S, Caps.AcquireFrame);
      for (int i = 0; i < 12; ++i)
        lists[i]->SetChanged(SendFirst ? saved[i] : 0);
    }
    Params->LastError = keptCode;
    Params->LastErrorText = keptText;
    if (IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &S.SourceIdentity)) S.State = 3;
  }
  // The manager may be closed only when no source is open. State 3 means the source was closed
  // above or never opened; if closing it failed, State is still 4 and the manager is left open.
  if (S.State == 3 && IETW_Mgr(S, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &w)) S.State = 2;
  return ok;
}

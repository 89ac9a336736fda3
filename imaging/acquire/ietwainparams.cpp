// The scanner settings object (see ietwainparams.h).
#include "imaging/acquire/ietwainparams.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include "imaging/acquire/ietwain.h"
#include "imaging/io/ieformats.h"
#include "platform/ui/controls.h"

// Holds one component's scanner settings and passes them, with the TWAIN handles kept in FShared,
// to the IETW_ functions that do the actual talking. Two flags make reading lazy:
// FSourceListFilled guards the source list and FCapabilitiesRead guards the capabilities, so
// repeated getter calls cost one query. Choosing another source clears the second flag and reads
// again at once. Construction ends in SetDefaultParams, which can also be called later to return
// to the starting settings.
TIETWainParams::TIETWainParams(TComponent* Owner, bool FeederOwner) : FOwner(Owner), FFeederOwner(FeederOwner)
{
  SetDefaultParams();
}

TIETWainParams::~TIETWainParams()
{
  IETW_FreeResources(&FShared, OwnerWindow());
}

// The cast also gives null for a null owner, so callers then pass 0 as the parent window.
uintptr_t TIETWainParams::OwnerWindow() const
{
  auto* w = dynamic_cast<TWinControl*>(FOwner);
  return w != nullptr ? w->Handle() : 0;
}

void TIETWainParams::SetDefaultParams()
{
  FSourceList.clear();
  ShowSourceDialog = true;
  SimpleTransferMode = false;
  FSelectedSource = 0;
  // Clearing both flags makes the next use query the source manager and the source again instead
  // of relying on the emptied lists.
  FSourceListFilled = false;
  FCapabilitiesRead = false;
  TIETWSourceCaps& c = FCaps;
  // Pointers to the common base let one loop clear the double and the integer lists alike.
  for (TIEList* l : std::initializer_list<TIEList*>{
           &c.XResolution, &c.YResolution, &c.XScaling, &c.YScaling, &c.PixelType, &c.BitDepth,
           &c.Orientation, &c.Contrast, &c.Brightness, &c.Threshold, &c.Rotation, &c.StandardSize})
    l->Clear();
  c.Gamma = 2.2;
  c.PhysicalHeight = c.PhysicalWidth = 0;
  c.FeederEnabled = c.DuplexEnabled = c.AutoFeed = FFeederOwner;
  c.Indicators = true;
  std::fill(std::begin(c.AcquireFrame), std::end(c.AcquireFrame), 0.0);
  c.BufferedTransfer = true;
  c.UseMemoryHandle = true;
  c.FileTransfer = false;
  c.AcquireFrameEnabled = false;
  c.UndefinedImageSize = false;
  c.AutoDeskew = c.AutoBorderDetection = c.AutoBright = c.AutoRotate = false;
  c.Filter = ietwUndefined;
  FAppVersionInfo.clear();
  FAppManufacturer.clear();
  FAppProductFamily.clear();
  FAppProductName.clear();
  LastError = 0;
  LastErrorText.clear();
}

// The owner, the TWAIN handles and the last error are not copied; they remain this object's own.
void TIETWainParams::Assign(const TIETWainParams* Source)
{
  if (Source == nullptr || Source == this) return;
  ShowSourceDialog = Source->ShowSourceDialog;
  SimpleTransferMode = Source->SimpleTransferMode;
  FSelectedSource = Source->FSelectedSource;
  FSourceListFilled = Source->FSourceListFilled;
  FSourceList = Source->FSourceList;
  const TIETWSourceCaps& s = Source->FCaps;
  TIETWSourceCaps& d = FCaps;
  const std::pair<TIEList*, const TIEList*> lists[] = {
      {&d.XResolution, &s.XResolution}, {&d.YResolution, &s.YResolution}, {&d.XScaling, &s.XScaling},
      {&d.YScaling, &s.YScaling},       {&d.PixelType, &s.PixelType},     {&d.BitDepth, &s.BitDepth},
      {&d.Orientation, &s.Orientation}, {&d.Contrast, &s.Contrast},       {&d.Brightness, &s.Brightness},
      {&d.Threshold, &s.Threshold},     {&d.Rotation, &s.Rotation},       {&d.StandardSize, &s.StandardSize}};
  for (const auto& [to, from] : lists)
    to->Assign(from);
  d.Gamma = s.Gamma;
  d.PhysicalHeight = s.PhysicalHeight;
  d.PhysicalWidth = s.PhysicalWidth;
  d.FeederEnabled = s.FeederEnabled;
  d.Indicators = s.Indicators;
  std::copy(std::begin(s.AcquireFrame), std::end(s.AcquireFrame), std::begin(d.AcquireFrame));
  d.BufferedTransfer = s.BufferedTransfer;
  d.UseMemoryHandle = s.UseMemoryHandle;
  d.FileTransfer = s.FileTransfer;
  d.DuplexEnabled = s.DuplexEnabled;
  d.AcquireFrameEnabled = s.AcquireFrameEnabled;
  d.UndefinedImageSize = s.UndefinedImageSize;
  d.AutoFeed = s.AutoFeed;
  d.AutoDeskew = s.AutoDeskew;
  d.AutoBorderDetection = s.AutoBorderDetection;
  d.AutoBright = s.AutoBright;
  d.AutoRotate = s.AutoRotate;
  d.Filter = s.Filter;
  FAppVersionInfo = Source->FAppVersionInfo;
  FAppManufacturer = Source->FAppManufacturer;
  FAppProductFamily = Source->FAppProductFamily;
  FAppProductName = Source->FAppProductName;
}

void TIETWainParams::FreeResources()
{
  IETW_FreeResources(&FShared, OwnerWindow());
  // Nulling the handles keeps a later call, the destructor's included, from passing on ones
  // already released.
  FShared = TIETWainShared{};
}

void TIETWainParams::FillSourceListData()
{
  // An empty result counts as filled too, so a scanner attached later stays unseen until
  // SetDefaultParams clears the flag.
  if (FSourceListFilled) return;
  FSourceList.clear();
  IETW_GetSourceList(FSourceList, &FShared, OwnerWindow());
  FSourceListFilled = true;
}

int32_t TIETWainParams::GetSourceCount()
{
  FillSourceListData();
  return static_cast<int32_t>(FSourceList.size());
}

std::string TIETWainParams::GetSourceName(int32_t Index)
{
  FillSourceListData();
  // An index outside the list gives an empty name.
  if (Index < 0 || Index >= static_cast<int32_t>(FSourceList.size())) return {};
  const char* n = FSourceList[static_cast<size_t>(Index)].ProductName;
  // The length is capped at 34, the size of the TWAIN string field, so a name without a terminator
  // is not read past its end.
  return std::string(n, strnlen(n, 34));
}

namespace {

// An empty prefix matches any text, and a prefix longer than the text matches none.
bool StartsWithNoCase(const std::string& Text, const std::string& Prefix)
{
  if (Prefix.size() > Text.size()) return false;
  // The casts matter because std::tolower is undefined for negative values, which a plain char
  // above 127 can be.
  for (size_t i = 0; i < Prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(Text[i])) !=
        std::tolower(static_cast<unsigned char>(Prefix[i])))
      return false;
  return true;
}

} // namespace

int32_t TIETWainParams::GetDefaultSource()
{
  const std::string name = IETW_GetDefaultSource(&FShared, OwnerWindow());
  FillSourceListData();
  // The first match in list order wins: a default named "flat" picks "Flatbed A" at index 1 even
  // if "Flatbed B" follows at 2.
  for (size_t i = 0; i < FSourceList.size(); ++i)
    if (StartsWithNoCase(GetSourceName(static_cast<int32_t>(i)), name)) return static_cast<int32_t>(i);
  // 0 is also the answer when nothing matches or the list is empty, so it does not prove that a
  // source exists.
  return 0;
}

bool TIETWainParams::SelectSourceByName(const std::string& Name)
{
  FillSourceListData();
  for (size_t i = 0; i < FSourceList.size(); ++i) {
    if (StartsWithNoCase(GetSourceName(static_cast<int32_t>(i)), Name)) {
      // A match that is already selected still returns true, but its capabilities are not read
      // again.
      if (static_cast<int32_t>(i) != FSelectedSource) SetSelectedSource(static_cast<int32_t>(i));
      return true;
    }
  }
  return false;
}

void TIETWainParams::SetSelectedSource(int32_t Index)
{
  if (Index == FSelectedSource) return;
  FSelectedSource = Index;
  // What was read belongs to the previous source; without this reset FillCapabilities would return
  // early and keep it.
  FCapabilitiesRead = false;
  FillCapabilities();
}

void TIETWainParams::FillCapabilities()
{
  if (FCapabilitiesRead) return;
  IETW_GetCapabilities(this, FCaps, false, OwnerWindow(), &FShared);
  // Set whatever the call returned, so a failed read is not repeated by each getter.
  FCapabilitiesRead = true;
}

bool TIETWainParams::GetFromScanner()
{
  // Reads regardless of FCapabilitiesRead and leaves that flag alone, so the first getter
  // afterwards may still read once more.
  return IETW_GetCapabilities(this, FCaps, false, OwnerWindow(), &FShared);
}

bool TIETWainParams::Update()
{
  const bool ok = IETW_GetCapabilities(this, FCaps, true, OwnerWindow(), &FShared);
  // Marks the capabilities as read even on failure, so the next getter does not query again; the
  // result only goes to the caller.
  FCapabilitiesRead = true;
  return ok;
}

double TIETWainParams::GetAcquireFrame(int32_t Side)
{
  FillCapabilities();
  // Sides run from 0 to 3 (left, top, right, bottom); others read as 0, and SetAcquireFrame
  // ignores them.
  return Side >= 0 && Side < 4 ? FCaps.AcquireFrame[Side] : 0;
}

void TIETWainParams::SetAcquireFrame(int32_t Side, double Value)
{
  if (Side >= 0 && Side < 4) FCaps.AcquireFrame[Side] = Value;
}

void TIETWainParams::SetLogFile(const std::string& Name)
{
  iegTWainLogName = Name;
  // The temporary stream empties the file and closes it at the end of the statement, so no handle
  // stays open here.
  if (!Name.empty()) std::ofstream(Name, std::ios::trunc);
}

std::string TIETWainParams::GetLogFile()
{
  return iegTWainLogName;
}

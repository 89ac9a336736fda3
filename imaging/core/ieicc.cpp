/*
 * Opens ICC profiles through the colour-management layer and converts pixel rows from one profile
 * to another. The loading calls store the raw bytes and pass them to OpenProfileFromRaw, which
 * numbers each profile it opens. Apply and Apply2 check that the rows are long enough, then call
 * Transform once per row. Transform widens the pixels to records of four 16-bit words, has them
 * translated and packs them in the output layout. The transform it builds is kept for the
 * following rows until a layout, a parameter or either profile changes.
 */
#include "imaging/core/ieicc.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "imaging/core/iereadcheck.h"
#include "platform/rtl/streams.h"
#include "platform/system/colormanagement.h"

// Numbers start at 1, so 0 can mean "no profile open". The counter is atomic so that profiles
// opened on different threads get different numbers.
static std::atomic<uint64_t> gNextProfileSerial{0};

// Bytes per pixel of each layout, indexed by TIEColorSpace.
static const int kLayoutBytes[] = {3, 3, 4, 6, 3, 1, 6, 6, 3};
// Must equal the number of entries in kLayoutBytes: KnownLayout relies on it to keep the table
// from being indexed out of range.
constexpr int kLayoutCount = 9;

static bool KnownLayout(int Layout)
{
  return Layout >= 0 && Layout < kLayoutCount;
}

// Byte order and sample size do not matter here, since ToRecords has already put the channels in
// order and widened them to 16 bits. BGR and both RGB48 layouts are therefore plain RGB.
static TCMSColorType LayoutColorType(int Layout)
{
  switch (Layout) {
  case iecmsCMYK:
  case iecmsCMYK6:
    return cmsctCMYK;
  case iecmsCIELab:
    return cmsctLab;
  case iecmsGray8:
    return cmsctGray;
  case iecmsYCBCR:
    return cmsct3Channel;
  default:
    return cmsctRGB;
  }
}

// The pixel format a target gets when it has none yet.
static TIEPixelFormat LayoutPixelFormat(int Layout)
{
  switch (Layout) {
  case iecmsCMYK:
    return ieCMYK;
  case iecmsCIELab:
    return ieCIELab;
  case iecmsGray8:
    return ie8g;
  // CMYK6 takes 6 bytes per pixel like the RGB48 layouts, so it is kept in the same pixel format
  // although its channels are not RGB.
  case iecmsCMYK6:
  case iecmsRGB48:
  case iecmsRGB48_SE:
    return ie48RGB;
  default:
    return ie24RGB;
  }
}

static uint8_t W8(uint16_t w)
{
  // Adding half of 257 rounds to nearest: 128 gives 256 / 257 = 0, 129 gives 1, and 65535 gives
  // 65663 / 257 = 255, so the result always fits a byte.
  return static_cast<uint8_t>((w + 128u) / 257u);
}

static uint16_t Swap16(uint16_t v)
{
  return static_cast<uint16_t>(v << 8 | v >> 8);
}

// Pixels to colour records of four 16-bit words.
static void ToRecords(int Layout, const uint8_t* p, uint16_t* w, int Count)
{
  for (int i = 0; i < Count; ++i, w += 4) {
    switch (Layout) {
    case iecmsBGR:
      w[0] = static_cast<uint16_t>(p[2] * 257);
      w[1] = static_cast<uint16_t>(p[1] * 257);
      w[2] = static_cast<uint16_t>(p[0] * 257);
      break;
    case iecmsCMYK:
      // Records count ink upwards while this layout is inverted: byte 255 (no ink) becomes word 0,
      // and byte 0 becomes 65535.
      for (int c = 0; c < 4; ++c)
        w[c] = static_cast<uint16_t>(65535 - p[c] * 257);
      break;
    case iecmsCMYK6:
      // Not inverted, unlike iecmsCMYK. The last two of the six bytes are skipped.
      for (int c = 0; c < 4; ++c)
        w[c] = static_cast<uint16_t>(p[c] * 257);
      break;
    case iecmsGray8:
      // Only the first word is set; the others keep the zeros Transform filled the records with.
      w[0] = static_cast<uint16_t>(p[0] * 257);
      break;
    case iecmsRGB48:
      // Copied as bytes because p need not be aligned for 16-bit access.
      std::memcpy(w, p, 6);
      break;
    case iecmsRGB48_SE:
      std::memcpy(w, p, 6);
      for (int c = 0; c < 3; ++c)
        w[c] = Swap16(w[c]);
      break;
    default: // RGB, Lab, YCbCr
      for (int c = 0; c < 3; ++c)
        w[c] = static_cast<uint16_t>(p[c] * 257);
      break;
    }
    p += kLayoutBytes[Layout];
  }
}

// Colour records back to pixels, the inverse of ToRecords; words are rounded to the nearest
// byte (a word of b x 257 gives b back).
static void FromRecords(int Layout, const uint16_t* w, uint8_t* p, int Count)
{
  for (int i = 0; i < Count; ++i, w += 4) {
    switch (Layout) {
    case iecmsBGR:
      p[0] = W8(w[2]);
      p[1] = W8(w[1]);
      p[2] = W8(w[0]);
      break;
    case iecmsCMYK:
      for (int c = 0; c < 4; ++c)
        p[c] = static_cast<uint8_t>(255 - W8(w[c]));
      break;
    case iecmsCMYK6:
      // Bytes 4 and 5 of each output pixel are not written and keep what they held.
      for (int c = 0; c < 4; ++c)
        p[c] = W8(w[c]);
      break;
    case iecmsGray8:
      p[0] = W8(w[0]);
      break;
    case iecmsRGB48:
      std::memcpy(p, w, 6);
      break;
    case iecmsRGB48_SE: {
      uint16_t s[3] = {Swap16(w[0]), Swap16(w[1]), Swap16(w[2])};
      std::memcpy(p, s, 6);
      break;
    }
    default:
      for (int c = 0; c < 3; ++c)
        p[c] = W8(w[c]);
      break;
    }
    p += kLayoutBytes[Layout];
  }
}

TIEICC::TIEICC() = default;

TIEICC::~TIEICC()
{
  Clear();
}

bool TIEICC::LoadFromBuffer(const void* Buffer, int Length)
{
  Clear();
  // A null Buffer with length 0 passes this test and is then refused by OpenProfileFromRaw as "no
  // data".
  if (Length < 0 || (Length > 0 && !Buffer)) {
    FLastError = FormatMsg("ICC profile: length %d is not a valid buffer length", Length);
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(Buffer);
  FRaw.assign(p, p + Length);
  return OpenProfileFromRaw();
}

// Leaves FLastError alone, so a caller that needs a fresh message sets or clears it afterwards.
void TIEICC::Clear()
{
  CloseProfileFromRaw();
  FRaw.clear();
  FRaw.shrink_to_fit();
  FApplied = false;
}

void TIEICC::SaveToStream(TStream* Stream, bool RawOnly) const
{
  if (!RawOnly) {
    IEWriteInt32LE(Stream, RawLength());
  }
  Stream->WriteBuffer(FRaw.data(), RawLength());
}

bool TIEICC::LoadFromStream(TStream* Stream, bool RawOnly)
{
  Clear();
  // Reading into a local vector means that if the read raises, the object stays empty, as Clear
  // left it.
  std::vector<uint8_t> data;
  if (RawOnly) {
    // The profile is the rest of the stream, from the current position.
    int64_t left = Stream->Size() - Stream->Position();
    // The limit matches RawLength, which returns the size as an int.
    IEReadBlock(Stream, data, left, std::numeric_limits<int32_t>::max(), "ICC profile: length");
  } else {
    int32_t n = IEReadInt32LE(Stream, "ICC profile: length");
    IEReadBlock(Stream, data, n, std::numeric_limits<int32_t>::max(), "ICC profile: length");
  }
  FRaw = std::move(data);
  return OpenProfileFromRaw();
}

bool TIEICC::Assign(const TIEICC* Source)
{
  // Self-assignment must leave before Clear, which would discard the very bytes to be copied.
  if (Source == this) return IsValid();
  Clear();
  if (Source) FRaw = Source->FRaw;
  // The copy opens a profile of its own from the bytes and gets its own serial. With a null Source
  // there are no bytes, so this returns false.
  return OpenProfileFromRaw();
}

bool TIEICC::OpenProfileFromRaw()
{
  CloseProfileFromRaw();
  FLastError.clear();
  if (FRaw.empty()) {
    FLastError = "ICC profile: no data";
    return false;
  }
  try {
    FProfile = CMSOpenProfileFromMem(FRaw.data(), static_cast<int64_t>(FRaw.size()));
  } catch (const EColorManagementError& e) {
    // FProfile is still null and FSerial 0 from the close above, so IsValid is false; the refused
    // bytes stay in FRaw.
    FLastError = e.Message();
    return false;
  }
  // A new number on every opening lets another TIEICC that cached a transform to this one notice
  // that the profile behind the same pointer has changed.
  FSerial = ++gNextProfileSerial;
  return true;
}

void TIEICC::CloseProfileFromRaw()
{
  // The transform was built from FProfile, so it is dropped before the profile is closed.
  FreeTransform();
  CMSCloseProfile(FProfile);
  FProfile = nullptr;
  FSerial = 0;
  FInputLayout = FOutputLayout = FParamA = FParamB = 0;
  FDestSerial = 0;
  FTransformFailed = false;
}

void TIEICC::FreeTransform()
{
  CMSDeleteTransform(FTransform);
  FTransform = nullptr;
}

bool TIEICC::Assign_sRGBProfile()
{
  Clear();
  FLastError.clear();
  try {
    FProfile = CMSOpenSRGBProfile();
  } catch (const EColorManagementError& e) {
    FLastError = e.Message();
    return false;
  }
  // Valid from here on although FRaw is empty: this profile has no raw bytes to return.
  FSerial = ++gNextProfileSerial;
  return true;
}

void TIEICC::Assign_LabProfile(double, double, double)
{
  Clear();
}

void TIEICC::Assign_LabProfileFromTemp(int)
{
  Clear();
}

void TIEICC::Assign_LabProfileD50()
{
  Clear();
}

void TIEICC::Assign_XYZProfile()
{
  Clear();
}

bool TIEICC::Transform(TIEICC* Dest, int InputLayout, int OutputLayout, int ParamA, int ParamB,
                       const void* Input, void* Output, int Count)
{
  if (!KnownLayout(InputLayout) || !KnownLayout(OutputLayout)) {
    FLastError = FormatMsg("Colour conversion: layout %d or %d is unknown", InputLayout, OutputLayout);
    return false;
  }
  if (!Dest || Count < 0 || (Count > 0 && (!Input || !Output))) {
    FLastError = "Colour conversion: no destination profile or no pixels";
    return false;
  }
  // The cached transform also belongs to one destination profile: another one needs its own.
  const bool sameKey = InputLayout == FInputLayout && OutputLayout == FOutputLayout && ParamA == FParamA &&
                       ParamB == FParamB && Dest->FSerial == FDestSerial;
  // A transform that could not be made for these profiles and layouts is not tried again: the
  // hook asks once per row, and making one is costly (FLastError still tells why).
  if (sameKey && FTransformFailed) return false;
  // The test for a null transform is needed besides the key: after a reset the zeroed key equals
  // RGB to RGB with parameters 0 and a Dest that is not open (serial 0).
  if (!FTransform || !sameKey) {
    FreeTransform();
    FInputLayout = InputLayout;
    FOutputLayout = OutputLayout;
    FParamA = ParamA;
    FParamB = ParamB;
    FDestSerial = Dest->FSerial;
    // Set before the attempt so that each failing return below leaves it set; only a finished
    // transform clears it. Opening a profile in Dest changes the serial and so allows a new
    // attempt.
    FTransformFailed = true;
    if (!IsValid() || !Dest->IsValid()) {
      FLastError = "Colour conversion: a profile is not valid";
      return false;
    }
    try {
      FTransform = CMSCreateTransform(FProfile, LayoutColorType(InputLayout), Dest->FProfile,
                                      LayoutColorType(OutputLayout));
    } catch (const EColorManagementError& e) {
      FLastError = e.Message();
      return false;
    }
    if (!FTransform) return false;
    FTransformFailed = false;
  }
  // All input is taken into records before any output is written, so Output may be Input even
  // when the output layout is wider.
  std::vector<uint16_t> in(static_cast<size_t>(Count) * 4, 0), out(static_cast<size_t>(Count) * 4, 0);
  ToRecords(InputLayout, static_cast<const uint8_t*>(Input), in.data(), Count);
  CMSTranslateColors(FTransform, in.data(), out.data(), Count);
  FromRecords(OutputLayout, out.data(), static_cast<uint8_t*>(Output), Count);
  // Stays true until Clear, even if a later conversion fails.
  FApplied = true;
  FLastError.clear();
  return true;
}

// Transform receives only a pixel count and cannot see where a row ends, so this check keeps it
// inside the rows. At a width of 100, RGB48 needs 600 bytes and a row of 300 is refused.
bool TIEICC::RowsFit(TIEBaseBitmap* Bitmap, int Layout, const char* Role)
{
  if (!KnownLayout(Layout)) {
    FLastError = FormatMsg("Colour conversion: layout %d is unknown", Layout);
    return false;
  }
  // Multiplied in 64 bits, as a large width times 6 could overflow an int.
  int64_t need = static_cast<int64_t>(Bitmap->GetWidth()) * kLayoutBytes[Layout];
  if (need > Bitmap->GetRowLen()) {
    FLastError = FormatMsg("Colour conversion: the %s rows hold %d bytes, layout %d needs %lld", Role,
                           Bitmap->GetRowLen(), Layout, static_cast<long long>(need));
    return false;
  }
  return true;
}

bool TIEICC::Apply(TIEBaseBitmap* Source, int InputLayout, TIEBaseBitmap* Target, int OutputLayout,
                   TIEICC* Dest, int ParamA, int ParamB)
{
  if (!Source || !Target) return false;
  if (Target == Source) return Apply2(Source, InputLayout, OutputLayout, Dest, ParamA, ParamB);
  int w = Source->GetWidth(), h = Source->GetHeight();
  // A target of the right size that already has a pixel format is not reallocated. When only the
  // size differs, its format is kept too, and RowsFit then decides whether the output layout fits
  // it.
  if (Target->GetWidth() != w || Target->GetHeight() != h || Target->GetPixelFormat() == ienull) {
    TIEPixelFormat f = Target->GetPixelFormat();
    Target->Allocate(w, h, f == ienull ? LayoutPixelFormat(OutputLayout) : f);
  }
  if (!RowsFit(Source, InputLayout, "source") || !RowsFit(Target, OutputLayout, "target")) return false;
  // Stays false for an image without rows, so nothing converted counts as failure.
  bool ok = false;
  for (int row = 0; row < h; ++row) {
    ok = Transform(Dest, InputLayout, OutputLayout, ParamA, ParamB, Source->GetScanLine(row),
                   Target->GetScanLine(row), w);
    // A transform that cannot be built fails on row 0, before any pixel is written.
    if (!ok) break;
  }
  return ok;
}

bool TIEICC::Apply2(TIEBaseBitmap* Bitmap, int InputLayout, int OutputLayout, TIEICC* Dest, int ParamA,
                    int ParamB)
{
  // Input and output share the same rows, so both layouts must fit. With 300-byte rows of 100
  // pixels, RGB to CMYK is refused because it needs 400.
  if (!Bitmap || !RowsFit(Bitmap, InputLayout, "image") || !RowsFit(Bitmap, OutputLayout, "image"))
    return false;
  bool ok = false;
  int w = Bitmap->GetWidth();
  for (int row = 0; row < Bitmap->GetHeight(); ++row) {
    void* line = Bitmap->GetScanLine(row);
    ok = Transform(Dest, InputLayout, OutputLayout, ParamA, ParamB, line, line, w);
    if (!ok) break;
  }
  return ok;
}

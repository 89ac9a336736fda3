/*
 * Turns ICC profile bytes or the engine's built-in sRGB profile into handles, combines two handles
 * into a transform, and runs 16-bit colour records through it with LittleCMS. Bytes from memory
 * pass a layout check before the engine sees them. Functions that create something clear the
 * thread's stored error text just before the engine call, and on a null result put that text, or a
 * fallback, into the EColorManagementError they raise. The handles returned are raw, so the caller
 * releases them with the matching close or delete function.
 */
#include "platform/system/colormanagement.h"

#include <lcms2.h>

#include "platform/rtl/byteorder.h"

// LittleCMS reports failures through a log callback; keep the last text per thread so the
// exception can say what the engine found.
static thread_local std::string tLastEngineError;

static void EngineLog(cmsContext, cmsUInt32Number, const char* Text)
{
  tLastEngineError = Text ? Text : "";
}

static void InstallLog()
{
  // The static's initialiser runs once even when threads arrive together; the handler then serves
  // the whole process, while the text it stores stays per thread.
  static const bool installed = [] {
    cmsSetLogErrorHandler(EngineLog);
    return true;
  }();
  (void)installed;
  // Without this, a failure that logs nothing would be explained with the text of an earlier one.
  tLastEngineError.clear();
}

static std::string EngineReason(const char* Fallback)
{
  return tLastEngineError.empty() ? std::string(Fallback) : tLastEngineError;
}

// Header and tag table checks the engine would otherwise make (or not) after trusting them.
static int64_t CheckProfileLayout(const uint8_t* p, int64_t Length)
{
  constexpr int64_t kHeader = 128;
  if (!p || Length < kHeader + 4)
    throw EColorManagementError(FormatMsg("ICC profile: %lld bytes are too few for the 128-byte header and "
                                          "the tag count",
                                          static_cast<long long>(Length)));
  // Bytes after the declared size are tolerated but not passed on: with 3000 declared in a buffer
  // of 4000, the engine gets 3000.
  int64_t declared = LoadBE32(p);
  if (declared < kHeader + 4 || declared > Length)
    throw EColorManagementError(FormatMsg("ICC profile: declared size %lld does not fit the %lld bytes given",
                                          static_cast<long long>(declared), static_cast<long long>(Length)));
  if (p[36] != 'a' || p[37] != 'c' || p[38] != 's' || p[39] != 'p')
    throw EColorManagementError("ICC profile: the header has no 'acsp' signature");
  int64_t count = LoadBE32(p + kHeader);
  // Each tag entry takes 12 bytes after the 132 of header and count: a declared size of 156 holds
  // two tags (132 + 24), and a count of three needs 168 and raises.
  if (kHeader + 4 + count * 12 > declared)
    throw EColorManagementError(FormatMsg("ICC profile: tag count %lld does not fit the %lld-byte profile",
                                          static_cast<long long>(count), static_cast<long long>(declared)));
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* t = p + kHeader + 4 + i * 12;
    int64_t offset = LoadBE32(t + 4);
    int64_t size = LoadBE32(t + 8);
    // The 64-bit sum matters: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits and
    // pass.
    if (offset + size > declared)
      throw EColorManagementError(FormatMsg("ICC profile: tag %lld (offset %lld, size %lld) lies outside the "
                                            "%lld-byte profile",
                                            static_cast<long long>(i), static_cast<long long>(offset),
                                            static_cast<long long>(size), static_cast<long long>(declared)));
  }
  return declared;
}

HCMSPROFILE CMSOpenProfileFromMem(const void* Data, int64_t Length)
{
  int64_t size = CheckProfileLayout(static_cast<const uint8_t*>(Data), Length);
  InstallLog();
  // The cast loses nothing, as the size was read from a 32-bit field.
  cmsHPROFILE h = cmsOpenProfileFromMem(Data, static_cast<cmsUInt32Number>(size));
  if (!h) throw EColorManagementError("ICC profile refused: " + EngineReason("not a usable profile"));
  return h;
}

HCMSPROFILE CMSOpenSRGBProfile()
{
  InstallLog();
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  if (!h) throw EColorManagementError("Cannot create the sRGB profile: " + EngineReason("engine failure"));
  return h;
}

void CMSCloseProfile(HCMSPROFILE Profile)
{
  if (Profile) cmsCloseProfile(Profile);
}

// Four 16-bit words per record: the colour's channels first, the rest as extra channels.
static cmsUInt32Number RecordFormat(TCMSColorType Type)
{
  // Colour and extra channels must add up to four in each case, because callers step through
  // records of 8 bytes.
  switch (Type) {
  case cmsctRGB:
    return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(2) | EXTRA_SH(1);
  case cmsctCMYK:
    return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(2);
  case cmsctLab:
    return COLORSPACE_SH(PT_Lab) | CHANNELS_SH(3) | BYTES_SH(2) | EXTRA_SH(1);
  case cmsctGray:
    return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(2) | EXTRA_SH(3);
  default:
    return COLORSPACE_SH(PT_ANY) | CHANNELS_SH(3) | BYTES_SH(2) | EXTRA_SH(1);
  }
}

static const char* TypeName(TCMSColorType Type)
{
  static const char* const names[] = {"RGB", "CMYK", "Lab", "gray", "three-channel"};
  // Indexed by the enum's value, so the names must keep its order.
  return Type <= cmsct3Channel ? names[Type] : "unknown";
}

// The engine checks named colour spaces itself; a three-channel record fits any profile whose
// colour space has three channels.
static void CheckChannels(HCMSPROFILE Profile, TCMSColorType Type, const char* Side)
{
  if (Type != cmsct3Channel) return;
  cmsUInt32Number n = cmsChannelsOf(cmsGetColorSpace(Profile));
  if (n != 3)
    throw EColorManagementError(
        FormatMsg("Colour transform: the %s profile has %u channels, not 3", Side, n));
}

HCMSTRANSFORM CMSCreateTransform(HCMSPROFILE In, TCMSColorType InType, HCMSPROFILE Out, TCMSColorType OutType)
{
  if (!In || !Out) throw EColorManagementError("Colour transform: a profile is missing");
  // Checked first because RecordFormat would treat an unknown type as three-channel.
  if (InType > cmsct3Channel || OutType > cmsct3Channel)
    throw EColorManagementError("Colour transform: unknown colour type");
  CheckChannels(In, InType, "input");
  CheckChannels(Out, OutType, "output");
  InstallLog();
  cmsHTRANSFORM t = cmsCreateTransform(In, RecordFormat(InType), Out, RecordFormat(OutType),
                                       INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
  if (!t)
    throw EColorManagementError(FormatMsg("Colour transform from %s to %s refused: %s", TypeName(InType),
                                          TypeName(OutType),
                                          EngineReason("the profiles do not combine").c_str()));
  return t;
}

void CMSDeleteTransform(HCMSTRANSFORM Transform)
{
  if (Transform) cmsDeleteTransform(Transform);
}

void CMSTranslateColors(HCMSTRANSFORM Transform, const uint16_t* In, uint16_t* Out, int Count)
{
  // Count is in records, so 2 reads 8 words; a negative one would become a huge unsigned number in
  // the cast.
  if (Transform && Count > 0) cmsDoTransform(Transform, In, Out, static_cast<cmsUInt32Number>(Count));
}

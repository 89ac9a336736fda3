// Colour management over LittleCMS 2: ICC profiles opened from memory (checked before the
// engine sees them) or the built-in sRGB profile, two-profile transforms with the perceptual
// intent, and translation of 16-bit colour records (four words per colour,
// unused words ignored). The engine is linked, so it is there from the first call; nothing is
// loaded at run time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/exceptions.h"

IE_DECLARE_EXCEPTION(EColorManagementError, Exception)

using HCMSPROFILE = void*;
using HCMSTRANSFORM = void*;

// The colour types a colour record can hold.
enum TCMSColorType : uint8_t
{
  cmsctRGB,
  cmsctCMYK,
  cmsctLab,
  cmsctGray,
  cmsct3Channel
};

// Checks the ICC header (declared size within Length, 'acsp' signature, tag table inside the
// profile) and opens the profile; raises EColorManagementError naming what is wrong.
HCMSPROFILE CMSOpenProfileFromMem(const void* Data, int64_t Length);
// The standard sRGB profile, in place of the system's sRGB profile file.
HCMSPROFILE CMSOpenSRGBProfile();
void CMSCloseProfile(HCMSPROFILE Profile);

// A transform from In (colours of InType) to Out (colours of OutType), perceptual intent, best
// quality: the profiles' own curves and matrices are evaluated for every colour rather than
// through a precalculated grid, whose interpolation near black is off by several levels at the
// gamut's corners. Raises EColorManagementError when the profiles do not fit the colour types or
// cannot be combined.
HCMSTRANSFORM CMSCreateTransform(HCMSPROFILE In, TCMSColorType InType, HCMSPROFILE Out,
                                 TCMSColorType OutType);
void CMSDeleteTransform(HCMSTRANSFORM Transform);

// Translates Count colour records of four 16-bit words each. Lab records hold L 0..65535 for
// 0..100 and a, b with 32896 for 0.
void CMSTranslateColors(HCMSTRANSFORM Transform, const uint16_t* In, uint16_t* Out, int Count);

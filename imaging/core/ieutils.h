// Free routines of the core for small jobs that need no window: folders and file sizes, free
// memory, system tests, rectangle and angle geometry, Bezier points, GUID text and base64 text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/types.h"

class TStream;

// Files and system.
bool IEDirectoryExists(const std::string& Name);
// Creates Dir and its missing parents; raises Exception "Cannot Create Directory" for an empty
// name (also when a relative name walks up to one). A failure to create is ignored.
void IEForceDirectories(std::string Dir);
// Size of a regular file (sizes of 2 GiB and more give 2147483647); -1 when there is none.
int32_t _getfilesize(const std::string& FileName);
// Free physical memory in bytes (a 64-bit count: a 32-bit one would cap it at 2 GiB).
int64_t IEGetFreeMemory();

// The font styles a logical font describes: bold from a weight of 700 or more; italic,
// underline and strike-out from its flags.
TFontStyles IEExtractStylesFromLogFont(const LOGFONT* Font);
// True when the desktop session is reached over the network (an RDP or SSH session).
bool IEIsRemoteSession();
// Version tests of the original platform: this one is at least as new as either.
inline bool IEIs_Win2000_ME_XP()
{
  return true;
}
inline bool IEIs_XP()
{
  return false;
}
inline bool IEIs_98()
{
  return false;
}

// Geometry and numbers.
bool _InRect(int32_t X, int32_t Y, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
bool _InRectO(int32_t X, int32_t Y, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
bool _RectXRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4,
                int32_t Y4);
// 1 when the second rectangle crosses an edge of the first, 2 when it lies inside, else 0.
int32_t _RectPRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4,
                   int32_t Y4);
void IESetplim(TRect& R, int32_t X, int32_t Y);
void IEFitResample(int32_t SrcWidth, int32_t SrcHeight, int32_t MaxWidth, int32_t MaxHeight, int32_t& Width,
                   int32_t& Height);
// Arc cosine, with 0 for both 1 and -1.
long double IEArcCos(long double X);
long double IEAngle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
void _CastPolySelCC(int32_t X0, int32_t Y0, int32_t& X, int32_t& Y);
void IEBezier2D4Controls(const TPoint& P0, const TPoint& P1, const TPoint& P2, const TPoint& P3,
                         TPoint* Points, int32_t Count);
inline int32_t IEIFI(bool C, int32_t A, int32_t B)
{
  return C ? A : B;
}
inline double IEIFD(bool C, double A, double B)
{
  return C ? A : B;
}

// Text forms.
struct GUID
{
  uint32_t D1;
  uint16_t D2, D3;
  uint8_t D4[8];
  constexpr bool operator==(const GUID&) const = default;
};
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
std::string IEConvertGUIDToString(const GUID* G);
// Reads the same form in either case; raises EConvertError for a short text or a character
// that is not a hexadecimal digit.
void IEConvertStringToGUID(const std::string& S, GUID* G);
// Base64 of Stream from its position to its end, LineLength / 4 groups of four characters to a
// line, each line ended by "\n".
void IEencode64(TStream* Stream, std::ostream& F, int32_t LineLength);

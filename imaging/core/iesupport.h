// Small shared services of the image core: unique temporary file names, the text forms in
// which parameter values travel (numbers with ".", colours "r,g,b", booleans "1"/"0"), an
// index-based quick sort over a container only two callbacks know, and byte-order swaps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imaging/core/iecolor.h"
#include "imaging/core/iedefs.h"
#include "platform/rtl/byteorder.h"

class TStream;

// Folder + Prefix + "-" + eight upper-case hex digits of a random number in 0..2^31-2 + ".tmp",
// drawn again while that name is taken. The folder is used as given (the caller supplies the
// trailing "/"). The name is taken by creating the file, empty, exclusively and with mode 0600
// (IECreateTempFile), so nobody can plant a file or link under it between the call and its
// use: the caller writes the file (opening it without O_EXCL) and removes it. A caller that
// needs a name of another ending asks IECreateTempFile for it, which leaves no file of this
// name behind. Raises EFCreateError when the folder cannot take a new file.
std::string IEGetTempFileName(const std::string& Prefix, const std::string& Folder);
// IEGetTempFileName("ietemp", the library's temporary folder).
std::string IEGetTempFileName2();
// The library's temporary folder: DefTEMPPATH when set, else the system's.
std::string IETempFolder();
// Creates a new file of that name form, followed by Suffix (".tmp.avi" for Suffix ".avi"), with
// O_EXCL (mode 0600), drawing a new name whenever the name is taken. Returns the open descriptor
// (close-on-exec) and the name; -1 when the folder cannot take a new file (errno tells why).
int IECreateTempFile(const std::string& Prefix, const std::string& Folder, std::string& Name,
                     const std::string& Suffix = std::string());

// The number with up to 15 significant digits and "." as decimal separator, whatever the locale.
std::string IEFloatToStr(long double Value);
// Reads S with the user's decimal separator; retried with the first "," made "." (or, without a
// ",", the first "." made ","); Default when neither reads.
long double IEStrToFloatDef(const std::string& S, long double Default);
// S without characters below 32 and without 127.
std::string IERemoveCtrlChars(const std::string& S);
// "r,g,b" in decimal, red first.
std::string IErgb2str(TRGB Value);
// Reads "r,g,b" into Color: each piece trimmed and read as a decimal integer (0 when none), its
// low byte taken; channels without a piece keep what Color held.
void IEstr2rgb(const std::string& S, TRGB& Color);
inline std::string IEbool2str(bool Value)
{
  return Value ? "1" : "0";
}
// True for "1", "TRUE" or "T" in any case.
bool IEstr2bool(const std::string& S);
// Writes S followed by CR LF (raises EWriteError when the stream takes less).
void IEWriteStrLn(TStream* Stream, const std::string& S);

using TIECompareFunction = std::function<int(int Index1, int Index2)>;
using TIESwapFunction = std::function<void(int Index1, int Index2)>;
// Sorts items 0..Count-1 through the callbacks; nothing when Count <= 0.
void IEQuickSort(int Count, const TIECompareFunction& Compare, const TIESwapFunction& Swap);

// Swapped only when Swap is set; kept for the library's users over the one definition
// (platform/rtl/byteorder.h).
inline uint16_t IECSwapWord(uint16_t Value, bool Swap)
{
  return Swap ? ByteSwap16(Value) : Value;
}
inline int32_t IECSwapDWord(int32_t Value, bool Swap)
{
  return Swap ? static_cast<int32_t>(ByteSwap32(static_cast<uint32_t>(Value))) : Value;
}

// System services of the runtime: files and folders, the temporary folder, free physical
// memory, string helpers and the rounding rules (Round halves to even, Trunc toward zero).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/saturate.h"

// Files and folders ("/" is the separator).
bool FileExists(const std::string& FileName);
bool DirectoryExists(const std::string& Dir);
bool DeleteFile(const std::string& FileName);
bool RenameFile(const std::string& OldName, const std::string& NewName);
bool ForceDirectories(const std::string& Dir);
int64_t FileSizeOf(const std::string& FileName);          // -1 when it cannot be read
std::string ExtractFilePath(const std::string& FileName); // with the trailing "/"
std::string ExtractFileName(const std::string& FileName);
std::string ExtractFileExt(const std::string& FileName);      // with the ".", as written
std::string ExtractFileExtLower(const std::string& FileName); // the same in lower case
std::string ChangeFileExt(const std::string& FileName, const std::string& Ext);
std::string IncludeTrailingPathDelimiter(const std::string& Dir);
// Copies a file over another name (overwriting), through the kernel where it can.
bool CopyFileOver(const std::string& Source, const std::string& Dest);

// The process's umask, read from /proc without changing it (umask(2) would, for every thread at
// once); 022 when it cannot be read.
uint32_t ProcessUmask();

// The system's temporary folder with a trailing "/": $TMPDIR when set and a folder, else /tmp/.
std::string GetTempFolder();
// The executable's own folder with a trailing "/".
std::string GetExeFolder();

// Free physical memory in bytes: what the kernel reports (MemAvailable), held to what the memory
// limit of the process's control group still allows; 0 when unknown.
uint64_t GetFreePhysicalMemory();
// The machine's figure alone (MemAvailable); 0 when unknown.
uint64_t FreeMachineMemory();

// Strings.
std::string UpperCase(const std::string& S); // ASCII letters only, as the runtime does
std::string LowerCase(const std::string& S);
std::string Trim(const std::string& S);        // removes characters <= ' ' at both ends
std::string_view TrimView(std::string_view S); // the same, as a view into S
std::string IntToStr(int64_t Value);
std::string IntToHex(uint64_t Value, int Digits);
// Integers as the runtime reads them (textnumbers.h): decimal, or hexadecimal after "$" or "0x".
int64_t StrToInt64Def(const std::string& S, int64_t Default);
int32_t StrToIntDef(const std::string& S, int32_t Default);
// The pieces of Text between Separators, empty ones kept ("" is one empty piece): the ";"-lists
// of extensions and patterns, the toolkit's platform list.
std::vector<std::string> SplitText(std::string_view Text, char Separator);
bool SameText(const std::string& A, const std::string& B);

// Rounding words: Round rounds halves to even; Trunc cuts toward zero. Past the result's range
// they give its nearest end, and NaN gives 0 (a plain cast would be undefined).
inline int32_t Round(double X)
{
  return SatInt32(X, TRound::HalfEven);
}
inline int64_t Round64(double X)
{
  return SatInt64(X, TRound::HalfEven);
}
inline int32_t Trunc(double X)
{
  return SatInt32(X, TRound::Trunc);
}
inline int64_t Trunc64(double X)
{
  return SatInt64(X, TRound::Trunc);
}
inline double Frac(double X)
{
  return X - std::trunc(X);
}

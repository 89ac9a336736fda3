// File version information: TSsCustomVersionInfo reads the version block of an ELF file
// (ssversionblock.h), by default the running program's own, and answers its fixed numbers, its
// "FileVersion" and "ProductVersion" texts (also as numbers) and any other string value.
// Failures raise ESsVersionInfoError: 73 a named file that does not exist, 100 a file without
// version information, 101 one that cannot be read or whose block is damaged, 134 a missing key.
#pragma once

#include <cstdint>
#include <string>

// A version text as a number: the text itself when it reads as one; else the text cut at its
// second "." (when that dot is among the first six characters) with the first "." taken as the
// decimal separator ("6.4.2" gives 6.4); else 0. Numbers are read with the locale's decimal
// separator, or with Separator when one is given.
double SsVersionTextToFloat(const std::string& Text);
double SsVersionTextToFloat(const std::string& Text, char Separator);

class TSsCustomVersionInfo
{
public:
  // The file is the running program's own until a name is set.
  TSsCustomVersionInfo() = default;
  virtual ~TSsCustomVersionInfo() = default;

  const std::string& FileName() const { return FFileName; }
  // A non-empty name of a file that does not exist raises 73; another name than before makes
  // the next getter read again; an empty name means the running program's own file.
  void SetFileName(const std::string& Value);
  bool Loaded() const { return FLoaded; }

  // With a key: that string value of the block's first translation (134 when missing).
  // Without: reads the fixed numbers and both version texts and returns "".
  std::string LoadVersionInfo(const std::string& Key = {});

  // Each reads the information first when it has not been read.
  std::string GetFileVersion();
  std::string GetProductVersion();
  double GetFileVersionFloat();
  double GetProductVersionFloat();
  uint32_t GetFileOS();
  // The fixed information's most and least significant double words of each version.
  uint32_t GetFileMajorVersion();
  uint32_t GetFileMinorVersion();
  uint32_t GetProductMajorVersion();
  uint32_t GetProductMinorVersion();

private:
  void EnsureLoaded();

  std::string FFileName;
  bool FLoaded = false;
  uint32_t FFileMajorVersion = 0, FFileMinorVersion = 0;
  uint32_t FProductMajorVersion = 0, FProductMinorVersion = 0;
  uint32_t FFileOS = 0;
  std::string FFileVersion, FProductVersion;
  double FFileVersionFloat = 0, FProductVersionFloat = 0;
};

class TSsVersionInfo : public TSsCustomVersionInfo
{
};

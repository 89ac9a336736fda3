// The text routines.
#include "app/sstext.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/rtl/sysutils.h"

namespace {
// Pads, searches, trims and groups texts, with no state shared between calls. The S routines work
// on the view returned here, which points into the caller's string and must not outlive it.
std::string_view Short(const std::string& S)
{
  return std::string_view(S).substr(0, kSsShortStringMax);
}
} // namespace

std::string LeftPadChS(const std::string& S, char C, uint32_t Len)
{
  std::string_view s = Short(S);
  size_t len = std::min<size_t>(Len, kSsShortStringMax);
  if (s.size() >= len) return std::string(s);
  // The return above keeps this unsigned difference from wrapping.
  return std::string(len - s.size(), C) + std::string(s);
}

std::string LeftPadS(const std::string& S, uint32_t Len)
{
  return LeftPadChS(S, ' ', Len);
}

bool CharExistsS(const std::string& S, char C)
{
  return Short(S).find(C) != std::string_view::npos;
}

bool StrChPosS(const std::string& P, char C, uint32_t& Pos)
{
  size_t at = Short(P).find(C);
  // find counts from 0 and Pos from 1, which leaves 0 to mean not found: '=' in "a=b" gives 2.
  Pos = at == std::string_view::npos ? 0 : static_cast<uint32_t>(at + 1);
  return Pos != 0;
}

std::string Long2StrL(int32_t L)
{
  return std::to_string(L);
}

std::string TrimL(const std::string& S)
{
  return Trim(S);
}

std::string AddBackSlashL(const std::string& DirName)
{
  bool drive =
      DirName.size() == 2 && std::isalpha(static_cast<unsigned char>(DirName[0])) && DirName[1] == ':';
  if (drive || (DirName.size() >= 3 && DirName.back() != '\\')) return DirName + "\\";
  return DirName;
}

std::string CommaizeChL(int32_t L, char Ch)
{
  // In 64 bits, so that -2147483648 has a magnitude.
  std::string digits = std::to_string(std::llabs(static_cast<int64_t>(L)));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come, this one included: 1234567 gets separators at i = 1 (6
    // left) and i = 4 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += Ch;
    out += digits[i];
  }
  return L < 0 ? "-" + out : out;
}

std::string CommaizeL(int32_t L)
{
  return CommaizeChL(L, ',');
}

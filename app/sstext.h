// Text routines of the shell library's toolkit. The ...S routines work on short strings: a
// text of at most 255 characters (a longer argument is read as its first 255). The ...L
// routines take texts of any length.
#pragma once

#include <cstdint>
#include <string>

constexpr size_t kSsShortStringMax = 255;

// S when it is at least Len long; otherwise Len (at most 255) characters: C repeated, then S.
std::string LeftPadChS(const std::string& S, char C, uint32_t Len);
std::string LeftPadS(const std::string& S, uint32_t Len);
bool CharExistsS(const std::string& S, char C);
// True and the 1-based position of the first C; false and 0 when there is none.
bool StrChPosS(const std::string& P, char C, uint32_t& Pos);

std::string Long2StrL(int32_t L);
// Removes characters with codes up to 32 from both ends.
std::string TrimL(const std::string& S);
// Appends "\" to a drive such as "C:" and to any path of 3 characters or more that does not end
// in "\"; an empty path and other paths shorter than 3 characters stay as they are.
std::string AddBackSlashL(const std::string& DirName);
// The decimal digits of L's magnitude grouped in threes from the right with Ch between the
// groups, "-" in front when L is negative: 1234567 gives "1,234,567" with ",".
std::string CommaizeChL(int32_t L, char Ch);
std::string CommaizeL(int32_t L);

/*
 * Converts text between Windows-1252 bytes and UTF-8, with code points as the middle step both
 * ways. Bytes below 0x80 and from 0xA0 up equal their code points, so only the 32 between them
 * need the table, which is indexed to decode and searched to encode. Malformed UTF-8 is no error:
 * it decodes to U+FFFD, which the code page lacks, and so ends as the caller's replacement.
 */
#include "imaging/vect/iecp1252.h"

#include <cstring>

namespace {
// 0x80 .. 0x9F; 0 where the code page has no character.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The size of C picks the length: U+20AC is below 0x10000 and gives the three bytes E2 82 AC.
void AppendUtf8(std::string& Out, char32_t C)
{
  if (C < 0x80) {
    Out += char(C);
  } else if (C < 0x800) {
    Out += char(0xC0 | (C >> 6));
    Out += char(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += char(0xE0 | (C >> 12));
    Out += char(0x80 | ((C >> 6) & 0x3F));
    Out += char(0x80 | (C & 0x3F));
  } else {
    Out += char(0xF0 | (C >> 18));
    Out += char(0x80 | ((C >> 12) & 0x3F));
    Out += char(0x80 | ((C >> 6) & 0x3F));
    Out += char(0x80 | (C & 0x3F));
  }
}
} // namespace

bool IECp1252FromCodePoint(char32_t C, uint8_t& Byte)
{
  if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) {
    Byte = uint8_t(C);
    return true;
  }
  // The table index is the byte less 0x80: U+2026 stands at 5 and gives 0x85. U+0080 to U+009F
  // also get here and are refused, as the table holds none of them.
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] != 0 && kHigh[i] == C) {
      Byte = uint8_t(0x80 + i);
      return true;
    }
  return false;
}

char32_t IECp1252ToCodePoint(uint8_t B)
{
  if (B < 0x80 || B >= 0xA0) return B;
  const char16_t c = kHigh[B - 0x80];
  return c ? char32_t(c) : char32_t(0xFFFD);
}

std::string IECp1252ToUtf8(std::string_view Bytes)
{
  std::string out;
  out.reserve(Bytes.size());
  for (char b : Bytes)
    AppendUtf8(out, IECp1252ToCodePoint(uint8_t(b)));
  return out;
}

char32_t IEDecodeUtf8(std::string_view T, size_t At, size_t& Length)
{
  // The malformed returns leave this at 1, so a caller resumes at the very next byte. At must lie
  // inside T.
  Length = 1;
  const auto b0 = uint8_t(T[At]);
  if (b0 < 0x80) return b0;
  int n = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
  if (n < 0 || At + size_t(n) >= T.size()) return 0xFFFD;
  // Keeps the lead byte's payload bits: the mask is 0x1F for n = 1, 0x0F for 2 and 0x07 for 3.
  char32_t c = b0 & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    const auto b = uint8_t(T[At + size_t(k)]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are malformed.
  static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0xFFFD;
  Length = size_t(n) + 1;
  return c;
}

std::string IEUtf8ToCp1252(std::string_view Utf8, char Replacement, bool* Lossless)
{
  std::string out;
  out.reserve(Utf8.size());
  bool lossless = true;
  for (size_t i = 0; i < Utf8.size();) {
    // A run of ASCII is the same bytes in both: copied whole, eight bytes checked at a time.
    size_t j = i;
    // The mask catches a high bit in any of the eight bytes; the loop below then finds the exact
    // one.
    for (uint64_t eight; j + 8 <= Utf8.size(); j += 8) {
      std::memcpy(&eight, Utf8.data() + j, 8);
      if (eight & 0x8080808080808080ull) break;
    }
    while (j < Utf8.size() && uint8_t(Utf8[j]) < 0x80)
      ++j;
    if (j > i) {
      out.append(Utf8.data() + i, j - i);
      i = j;
      continue;
    }
    size_t len;
    const char32_t c = IEDecodeUtf8(Utf8, i, len);
    uint8_t b;
    if (IECp1252FromCodePoint(c, b)) {
      out += char(b);
    } else {
      out += Replacement;
      lossless = false;
    }
    i += len;
  }
  if (Lossless) *Lossless = lossless;
  return out;
}

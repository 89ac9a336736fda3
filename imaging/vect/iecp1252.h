// The one-byte text of the formatted editor's byte-counted records (memo text, its index arrays
// and caches, the editor's clipboard block, IEV lengths) is Windows-1252; everything that
// crosses into or out of the library is UTF-8. These convert at that edge, from a table of our
// own (the toolkit's converters do not know this code page).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Windows-1252 byte of a code point; false for one the code page lacks (its five unused
// bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to nothing).
bool IECp1252FromCodePoint(char32_t CodePoint, uint8_t& Byte);
// The code point of a Windows-1252 byte (an unused byte gives U+FFFD).
char32_t IECp1252ToCodePoint(uint8_t Byte);

// Windows-1252 bytes to UTF-8.
std::string IECp1252ToUtf8(std::string_view Bytes);
// UTF-8 to Windows-1252: a character the code page lacks, or a malformed sequence, becomes
// Replacement; Lossless (when given) tells whether that never happened.
std::string IEUtf8ToCp1252(std::string_view Utf8, char Replacement = '?', bool* Lossless = nullptr);
// Decodes one UTF-8 character at Text[At]; Length receives its byte count (at least 1). A
// malformed sequence gives U+FFFD with Length 1.
char32_t IEDecodeUtf8(std::string_view Text, size_t At, size_t& Length);

// Walks UTF-8 text typed into the editor: OnByte(char) for each character the code page has,
// OnLacking() for each it lacks (typing refuses it, though the editor still repaints).
template <class FByte, class FLacking>
void IEEachCp1252Char(std::string_view Utf8, FByte OnByte, FLacking OnLacking)
{
  for (size_t i = 0; i < Utf8.size();) {
    size_t len;
    const char32_t cp = IEDecodeUtf8(Utf8, i, len);
    i += len;
    uint8_t b;
    if (IECp1252FromCodePoint(cp, b))
      OnByte(char(b));
    else
      OnLacking();
  }
}

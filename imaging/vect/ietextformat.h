// The paragraph alignment and the character format record shared by the formatted text editor
// and the vector layer (memo objects, their IEV records and the editor's clipboard block).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "imaging/core/iebytes.h"
#include "platform/graphics/canvas.h"

enum TIEAlignment : uint8_t
{
  iejLeft,
  iejRight,
  iejCenter,
  iejJustify
};

// One character format: 280 bytes when stored, little-endian. The face name is kept as its
// length byte and 255 characters (Windows-1252), exactly as stored, because two formats are the
// same only when bytes 4 to 279 of their records are equal, unused name bytes and padding
// included. Records made here always have those bytes zeroed.
struct TIECharInfo
{
  static constexpr size_t RecordSize = 280;
  // The largest font height (pixels, either sign) a record keeps; see Read.
  static constexpr int32_t MaxFontHeight = 4096;

  int32_t UseCount = 0;
  uint8_t FontName[256] = {}; // [0] = length, then the characters
  int32_t FontHeight = 0;
  TFontStyles FontStyle = 0;
  uint8_t Pad1[3] = {};
  TColor FontColor = 0;
  TColor BackColor = 0;
  uint8_t BackStyle = 0;       // TBrushStyle
  uint8_t CharAlign = iejLeft; // TIEAlignment
  uint8_t Pad2[2] = {};

  // The name's bytes (Windows-1252, as stored).
  std::string_view FontNameBytes() const
  {
    return std::string_view(reinterpret_cast<const char*>(FontName + 1), FontName[0]);
  }
  // Stores at most 255 bytes and zeroes the rest of the field.
  void SetFontNameBytes(std::string_view Bytes)
  {
    const size_t n = std::min<size_t>(Bytes.size(), 255);
    std::memset(FontName, 0, sizeof FontName);
    FontName[0] = uint8_t(n);
    std::memcpy(FontName + 1, Bytes.data(), n);
  }

  // Writes the 280-byte record field by field.
  void Write(uint8_t* Out) const
  {
    IEPut32LE(Out + 0, uint32_t(UseCount));
    std::memcpy(Out + 4, FontName, 256);
    IEPut32LE(Out + 260, uint32_t(FontHeight));
    Out[264] = FontStyle;
    std::memcpy(Out + 265, Pad1, 3);
    IEPut32LE(Out + 268, uint32_t(FontColor));
    IEPut32LE(Out + 272, uint32_t(BackColor));
    Out[276] = BackStyle;
    Out[277] = CharAlign;
    std::memcpy(Out + 278, Pad2, 2);
  }
  // Reads a 280-byte record field by field (the caller checked that 280 bytes are there).
  void Read(const uint8_t* In)
  {
    UseCount = int32_t(IEGet32LE(In + 0));
    std::memcpy(FontName, In + 4, 256);
    // Every record from outside (IEV memos, the editor's clipboard block) comes through here: a
    // height no font can have (INT_MIN, which painting would negate) becomes the nearest one.
    FontHeight = std::clamp(int32_t(IEGet32LE(In + 260)), -MaxFontHeight, MaxFontHeight);
    FontStyle = In[264];
    std::memcpy(Pad1, In + 265, 3);
    FontColor = TColor(IEGet32LE(In + 268));
    BackColor = TColor(IEGet32LE(In + 272));
    BackStyle = In[276];
    CharAlign = In[277];
    std::memcpy(Pad2, In + 278, 2);
  }
  // Same format: bytes 4 to 279 of the two records are equal.
  bool SameFormat(const TIECharInfo& Other) const
  {
    return FontHeight == Other.FontHeight && FontStyle == Other.FontStyle && FontColor == Other.FontColor &&
           BackColor == Other.BackColor && BackStyle == Other.BackStyle && CharAlign == Other.CharAlign &&
           std::memcmp(Pad1, Other.Pad1, sizeof Pad1) == 0 &&
           std::memcmp(Pad2, Other.Pad2, sizeof Pad2) == 0 &&
           std::memcmp(FontName, Other.FontName, sizeof FontName) == 0;
  }
};

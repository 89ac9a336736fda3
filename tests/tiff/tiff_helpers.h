// Helpers of the TIFF tests: pictures written as netpbm files for the tools, TIFF pages loaded
// through the reader, and a small builder of hand-made TIFFs for the cases no tool writes.
#pragma once

#include "../codecs/codec_helpers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/core/iemask.h"
#include "imaging/formats/tiff.h"
#include "imaging/iobase/ieparams.h"

#define TIFFCP "/usr/bin/tiffcp"

// Runs a command that must succeed (its output goes to the test's log on failure).
inline void Tool(const std::string& cmd)
{
  ASSERT_EQ(std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()), 0) << cmd;
}

inline void WritePPM(TIEBitmap& b, const std::string& path)
{
  TRgbImage im = FromBitmap(b);
  std::string head = "P6\n" + std::to_string(im.W) + " " + std::to_string(im.H) + "\n255\n";
  std::vector<uint8_t> d(head.begin(), head.end());
  d.insert(d.end(), im.Rgb.begin(), im.Rgb.end());
  WriteBytes(path, d);
}

// Gray values, top row first.
inline void WritePGM(int W, int H, const std::vector<uint8_t>& Gray, const std::string& path)
{
  std::string head = "P5\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  std::vector<uint8_t> d(head.begin(), head.end());
  d.insert(d.end(), Gray.begin(), Gray.end());
  WriteBytes(path, d);
}

// Bilevel pixels (true = black), as a raw PBM.
inline void WritePBM(int W, int H, const std::vector<bool>& Black, const std::string& path)
{
  std::string head = "P4\n" + std::to_string(W) + " " + std::to_string(H) + "\n";
  std::vector<uint8_t> d(head.begin(), head.end());
  const int rb = (W + 7) / 8;
  for (int y = 0; y < H; y++)
    for (int i = 0; i < rb; i++) {
      uint8_t v = 0;
      for (int k = 0; k < 8; k++) {
        const int x = i * 8 + k;
        if (x < W && Black[size_t(y) * W + x]) v |= uint8_t(0x80 >> k);
      }
      d.push_back(v);
    }
  WriteBytes(path, d);
}

struct TTiffPage
{
  std::atomic<bool> Aborted{false};
  std::string Error;
  int32_t Pages = 0;
  TIEBitmap Bitmap;
  std::unique_ptr<TIEMask> Alpha;
  TIOParamsVals Params{nullptr};
};

inline void LoadTiffBytes(const std::vector<uint8_t>& bytes, TTiffPage& out, int Index = 0,
                          bool Native = false, bool NoAlpha = false)
{
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  m.SetPosition(0);
  TProgressRec p;
  p.Aborting = &out.Aborted;
  out.Params.TIFF_IMAGEINDEX = Index;
  out.Params.ISNATIVEPIXELFORMAT = Native;
  TIFFReadStream(&out.Bitmap, &m, out.Pages, &out.Params, p, false, out.Alpha, true, NoAlpha, false,
                 &out.Error);
}
inline void LoadTiff(const std::string& path, TTiffPage& out, int Index = 0, bool Native = false)
{
  LoadTiffBytes(FileBytes(path), out, Index, Native);
}

// Gray bytes of an image, top row first.
inline std::vector<uint8_t> GrayOf(const TRgbImage& im)
{
  std::vector<uint8_t> g(size_t(im.W) * im.H);
  for (size_t i = 0; i < g.size(); i++)
    g[i] = im.Rgb[3 * i];
  return g;
}

// A hand-made TIFF: entries added in any order, written sorted after the header and the image
// data; values of more than 4 bytes follow the directory.
class TTiffBuilder
{
public:
  explicit TTiffBuilder(bool Intel = true) : FIntel(Intel) {}
  // SHORT (3) or LONG (4) values, or any type from raw bytes in file order.
  void Add(uint16_t Tag, uint16_t Type, std::vector<uint32_t> Values)
  {
    std::vector<uint8_t> raw;
    for (uint32_t v : Values) {
      if (Type == 3) {
        Put16(raw, uint16_t(v));
      } else if (Type == 1 || Type == 2 || Type == 7) {
        raw.push_back(uint8_t(v));
      } else {
        Put32(raw, v);
      }
    }
    AddRaw(Tag, Type, uint32_t(Values.size()), raw);
  }
  void AddRational(uint16_t Tag, uint32_t Num, uint32_t Den)
  {
    std::vector<uint8_t> raw;
    Put32(raw, Num);
    Put32(raw, Den);
    AddRaw(Tag, 5, 1, raw);
  }
  void AddAscii(uint16_t Tag, const std::string& Text)
  {
    std::vector<uint8_t> raw(Text.begin(), Text.end());
    raw.push_back(0);
    AddRaw(Tag, 2, uint32_t(raw.size()), raw);
  }
  void AddRaw(uint16_t Tag, uint16_t Type, uint32_t Count, const std::vector<uint8_t>& Raw)
  {
    for (auto& e : FEntries)
      if (e.Tag == Tag) {
        e = {Tag, Type, Count, Raw};
        return;
      }
    FEntries.push_back({Tag, Type, Count, Raw});
  }
  bool Has(uint16_t Tag) const
  {
    return std::any_of(FEntries.begin(), FEntries.end(), [Tag](const auto& e) { return e.Tag == Tag; });
  }
  void Remove(uint16_t Tag)
  {
    FEntries.erase(
        std::remove_if(FEntries.begin(), FEntries.end(), [Tag](const auto& e) { return e.Tag == Tag; }),
        FEntries.end());
  }
  // Image data placed right after the header; StripOffsets/StripByteCounts point at it.
  void SetStrip(const std::vector<uint8_t>& Data) { FStrip = Data; }
  // The next-directory offset written after the directory (0 ends the chain).
  uint32_t NextOffset = 0;
  // Leaves StripByteCounts out unless added (readers then read the strip to the stream's end).
  bool NoByteCounts = false;

  std::vector<uint8_t> Build()
  {
    std::vector<uint8_t> out;
    out.push_back(FIntel ? 'I' : 'M');
    out.push_back(FIntel ? 'I' : 'M');
    Put16(out, 42);
    const uint32_t dataAt = 8;
    const uint32_t ifd = uint32_t(8 + FStrip.size() + (FStrip.size() & 1));
    Put32(out, ifd);
    out.insert(out.end(), FStrip.begin(), FStrip.end());
    if (FStrip.size() & 1) out.push_back(0);
    if (!FStrip.empty()) {
      if (!Has(273)) Add(273, 4, {dataAt});
      if (!Has(279) && !NoByteCounts) Add(279, 4, {uint32_t(FStrip.size())});
    }
    std::sort(FEntries.begin(), FEntries.end(), [](const auto& a, const auto& b) { return a.Tag < b.Tag; });
    std::vector<uint8_t> values;
    const uint32_t valuesAt = ifd + 2 + uint32_t(FEntries.size()) * 12 + 4;
    Put16(out, uint16_t(FEntries.size()));
    for (auto& e : FEntries) {
      Put16(out, e.Tag);
      Put16(out, e.Type);
      Put32(out, e.Count);
      if (e.Raw.size() <= 4) {
        std::vector<uint8_t> v = e.Raw;
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        Put32(out, valuesAt + uint32_t(values.size()));
        values.insert(values.end(), e.Raw.begin(), e.Raw.end());
        if (values.size() & 1) values.push_back(0);
      }
    }
    Put32(out, NextOffset);
    out.insert(out.end(), values.begin(), values.end());
    return out;
  }

private:
  void Put16(std::vector<uint8_t>& o, uint16_t v)
  {
    if (FIntel) {
      o.push_back(uint8_t(v)), o.push_back(uint8_t(v >> 8));
    } else {
      o.push_back(uint8_t(v >> 8)), o.push_back(uint8_t(v));
    }
  }
  void Put32(std::vector<uint8_t>& o, uint32_t v)
  {
    if (FIntel) {
      Put16(o, uint16_t(v)), Put16(o, uint16_t(v >> 16));
    } else {
      Put16(o, uint16_t(v >> 16)), Put16(o, uint16_t(v));
    }
  }
  struct TEntry
  {
    uint16_t Tag, Type;
    uint32_t Count;
    std::vector<uint8_t> Raw;
  };
  bool FIntel;
  std::vector<TEntry> FEntries;
  std::vector<uint8_t> FStrip;
};

// The basic tags of a one-strip page.
inline void BasicPage(TTiffBuilder& b, int W, int H, int Bits, int Samples, int Photometric,
                      int Compression = 1)
{
  b.Add(256, 4, {uint32_t(W)});
  b.Add(257, 4, {uint32_t(H)});
  std::vector<uint32_t> bits(static_cast<size_t>(Samples), static_cast<uint32_t>(Bits));
  b.Add(258, 3, bits);
  b.Add(259, 3, {uint32_t(Compression)});
  b.Add(262, 3, {uint32_t(Photometric)});
  b.Add(277, 3, {uint32_t(Samples)});
  b.Add(278, 4, {uint32_t(H)});
}

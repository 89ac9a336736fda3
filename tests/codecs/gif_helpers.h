// Helpers of the GIF tests (codecs and I/O component): frames as RGBA bytes, ImageMagick's
// decoding of a GIF (whole frames or coalesced, through PAM), GIF files built byte by byte, and
// pictures made for the writers.
#pragma once

#include "codec_helpers.h"

#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"

struct TRgbaImage
{
  int W = 0, H = 0;
  std::vector<uint8_t> Px; // r, g, b, a per pixel, top row first
};

// PAM files (RGB_ALPHA, RGB, GRAYSCALE or GRAYSCALE_ALPHA at maxval 255), one after another in
// one file as ImageMagick writes a sequence to "PAM:-".
inline std::vector<TRgbaImage> ReadPAMs(const std::vector<uint8_t>& d)
{
  std::vector<TRgbaImage> out;
  size_t p = 0;
  while (p + 3 < d.size() && d[p] == 'P' && d[p + 1] == '7') {
    int w = 0, h = 0, depth = 0;
    for (;;) {
      size_t e = p;
      while (e < d.size() && d[e] != '\n')
        e++;
      std::string line(reinterpret_cast<const char*>(&d[p]), e - p);
      p = e + 1;
      if (line.rfind("WIDTH ", 0) == 0) w = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT ", 0) == 0) h = std::stoi(line.substr(7));
      if (line.rfind("DEPTH ", 0) == 0) depth = std::stoi(line.substr(6));
      if (line == "ENDHDR" || p >= d.size()) break;
    }
    TRgbaImage im;
    im.W = w, im.H = h;
    im.Px.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h && p + depth <= d.size(); i++, p += depth) {
      const uint8_t* s = &d[p];
      uint8_t* o = &im.Px[4 * i];
      if (depth >= 3)
        o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = depth == 4 ? s[3] : 255;
      else
        o[0] = o[1] = o[2] = s[0], o[3] = depth == 2 ? s[1] : 255;
    }
    out.push_back(std::move(im));
  }
  return out;
}

// ImageMagick's frames of a GIF: as stored (each at its own size) or coalesced (as a player
// shows them).
inline std::vector<TRgbaImage> MagickFrames(const std::string& gif, bool coalesce)
{
  const std::string out = gif + (coalesce ? ".coal.pam" : ".raw.pam");
  RunTool(std::string(CONVERT " ") + gif + (coalesce ? " -coalesce" : "") + " -depth 8 PAM:" + out);
  return ReadPAMs(FileBytes(out));
}

inline TRgbaImage RgbaOf(TIEBitmap& b)
{
  TRgbaImage im;
  im.W = b.GetWidth(), im.H = b.GetHeight();
  im.Px.resize(size_t(im.W) * im.H * 4);
  TIEBitmap* a = b.GetHasAlphaChannel() ? b.GetAlphaChannel() : nullptr;
  for (int y = 0; y < im.H; y++)
    for (int x = 0; x < im.W; x++) {
      TRGB c = b.GetPixels(x, y);
      uint8_t* o = &im.Px[(size_t(y) * im.W + x) * 4];
      o[0] = c.r, o[1] = c.g, o[2] = c.b, o[3] = a ? a->GetPixels_ie8(x, y) : 255;
    }
  return im;
}

// Empty when the two show the same: equal sizes, equal alpha, equal colours where visible.
inline std::string FrameDiff(const TRgbaImage& a, const TRgbaImage& b)
{
  if (a.W != b.W || a.H != b.H)
    return "size " + std::to_string(a.W) + "x" + std::to_string(a.H) + " vs " + std::to_string(b.W) + "x" +
           std::to_string(b.H);
  for (size_t i = 0; i < size_t(a.W) * a.H; i++) {
    const uint8_t* p = &a.Px[4 * i];
    const uint8_t* q = &b.Px[4 * i];
    if (p[3] != q[3] || (p[3] != 0 && std::memcmp(p, q, 3) != 0))
      return "pixel " + std::to_string(i % a.W) + "," + std::to_string(i / a.W) + ": " +
             std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
             std::to_string(p[3]) + " vs " + std::to_string(q[0]) + "," + std::to_string(q[1]) + "," +
             std::to_string(q[2]) + "," + std::to_string(q[3]);
  }
  return "";
}

// A GIF written byte by byte.
struct TGifBytes
{
  std::vector<uint8_t> B;
  TGifBytes& Bytes(std::initializer_list<int> v)
  {
    for (int x : v)
      B.push_back(uint8_t(x));
    return *this;
  }
  TGifBytes& Word(int v) { return Bytes({v & 255, (v >> 8) & 255}); }
  // Header and screen; Table: entries of the global table (0 for none), as r, g, b triples.
  TGifBytes& Head(int W, int H, const std::vector<TRGB>& Table, int Background = 0)
  {
    B.insert(B.end(), {'G', 'I', 'F', '8', '9', 'a'});
    Word(W).Word(H);
    int s = 0;
    while ((2 << s) < int(Table.size()))
      s++;
    Bytes({Table.empty() ? 0 : 0x80 | s, Background, 0});
    if (!Table.empty())
      for (int i = 0; i < (2 << s); i++) {
        TRGB c = i < int(Table.size()) ? Table[i] : TRGB{0, 0, 0};
        Bytes({c.r, c.g, c.b});
      }
    return *this;
  }
  TGifBytes& Control(int Disposal, bool Transparent, int Delay, int TIndex)
  {
    Bytes({0x21, 0xF9, 4, Disposal * 4 + (Transparent ? 1 : 0)});
    return Word(Delay).Bytes({TIndex, 0});
  }
  TGifBytes& Comment(const std::string& s)
  {
    Bytes({0x21, 0xFE});
    for (size_t at = 0; at < s.size(); at += 255) {
      size_t n = std::min<size_t>(255, s.size() - at);
      B.push_back(uint8_t(n));
      B.insert(B.end(), s.begin() + at, s.begin() + at + n);
    }
    return Bytes({0});
  }
  // An image descriptor without a local table, and the data as sub-blocks.
  TGifBytes& Image(int X, int Y, int W, int H, int MinCode, const std::vector<uint8_t>& Data, int Packed = 0)
  {
    Bytes({0x2C}).Word(X).Word(Y).Word(W).Word(H).Bytes({Packed, MinCode});
    for (size_t at = 0; at < Data.size(); at += 255) {
      size_t n = std::min<size_t>(255, Data.size() - at);
      B.push_back(uint8_t(n));
      B.insert(B.end(), Data.begin() + at, Data.begin() + at + n);
    }
    return Bytes({0});
  }
  TGifBytes& Trailer() { return Bytes({0x3B}); }
};

// Codes packed least significant bit first, each at its width.
struct TCodePacker
{
  std::vector<uint8_t> Out;
  uint64_t Bits = 0;
  int Count = 0;
  void Put(uint32_t Code, int Width)
  {
    Bits |= uint64_t(Code) << Count;
    Count += Width;
    while (Count >= 8)
      Out.push_back(uint8_t(Bits)), Bits >>= 8, Count -= 8;
  }
  std::vector<uint8_t> Done()
  {
    if (Count > 0) Out.push_back(uint8_t(Bits));
    Count = 0;
    return Out;
  }
};

// Pictures of at most Colors colours (a GIF holds them exactly).
inline void MakeFewColors(TIEBitmap& b, int W, int H, int Colors, int Seed = 1)
{
  b.Allocate(W, H, ie24RGB);
  uint32_t s = uint32_t(Seed) * 2654435761u;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      s = s * 1664525u + 1013904223u;
      int k = ((x / 3 + y / 2) + int(s >> 30)) % Colors;
      b.SetPixels_ie24RGB(
          x, y, CreateRGB(uint8_t(k * 37 % 256), uint8_t(k * 91 % 256), uint8_t(255 - k * 13 % 256)));
    }
}

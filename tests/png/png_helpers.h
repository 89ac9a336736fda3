// Helpers of the PNG tests: a scratch folder, PAM sources for the tools, the IHDR fields of a
// file, chunks spliced into a file, and images compared as RGBA bytes (what ImageMagick's
// "rgba:" output gives).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"

inline std::string PngScratch(const std::string& Name)
{
  static std::string dir = [] {
    std::string t = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/iepngXXXXXX");
    char* p = mkdtemp(t.data());
    return std::string(p ? p : "/tmp");
  }();
  return dir + "/" + Name;
}

inline int Tool(const std::string& Cmd)
{
  return std::system(("(" + Cmd + ") >/dev/null 2>&1").c_str());
}

inline std::vector<uint8_t> ReadAll(const std::string& Path)
{
  std::vector<uint8_t> out;
  if (FILE* f = fopen(Path.c_str(), "rb")) {
    uint8_t b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0)
      out.insert(out.end(), b, b + n);
    fclose(f);
  }
  return out;
}

inline void WriteAll(const std::string& Path, const std::vector<uint8_t>& Data)
{
  FILE* f = fopen(Path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(Data.data(), 1, Data.size(), f);
  fclose(f);
}

struct TRgba
{
  int W = 0, H = 0;
  std::vector<uint8_t> Px; // r, g, b, a per pixel, top row first
  uint8_t* At(int x, int y) { return &Px[(size_t(y) * W + x) * 4]; }
};

// A PAM file (RGB_ALPHA, GRAYSCALE or RGB) that ImageMagick and netpbm both read.
inline void WritePAM(const std::string& Path, const TRgba& Im, const char* Tuple)
{
  const std::string t = Tuple;
  const int depth = t == "RGB_ALPHA" ? 4 : t == "RGB" ? 3 : t == "GRAYSCALE_ALPHA" ? 2 : 1;
  std::string head = "P7\nWIDTH " + std::to_string(Im.W) + "\nHEIGHT " + std::to_string(Im.H) + "\nDEPTH " +
                     std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + t + "\nENDHDR\n";
  std::vector<uint8_t> d(head.begin(), head.end());
  for (size_t i = 0; i < Im.Px.size(); i += 4) {
    const uint8_t* p = &Im.Px[i];
    if (depth >= 3)
      d.insert(d.end(), p, p + 3);
    else
      d.push_back(p[0]);
    if (depth == 4 || depth == 2) d.push_back(p[3]);
  }
  WriteAll(Path, d);
}

// The standard output of a command.
inline std::string Capture(const std::string& Cmd)
{
  std::string out;
  if (FILE* p = popen((Cmd + " 2>/dev/null").c_str(), "r")) {
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
      out.append(b, n);
    pclose(p);
  }
  return out;
}

// The image as ImageMagick decodes it, 8 bits per sample.
inline TRgba ReferenceRgba(const std::string& Png)
{
  TRgba im;
  const std::string raw = Png + ".rgba";
  if (Tool("/usr/bin/convert " + Png + " -depth 8 rgba:" + raw) != 0 ||
      sscanf(Capture("/usr/bin/identify -format '%w %h' " + Png).c_str(), "%d %d", &im.W, &im.H) != 2)
    return im;
  im.Px = ReadAll(raw);
  if (im.Px.size() != size_t(im.W) * im.H * 4) im.Px.clear();
  return im;
}

// Our bitmap (and its alpha channel) as RGBA.
inline TRgba RgbaOf(TIEBitmap& B)
{
  TRgba im;
  im.W = B.GetWidth(), im.H = B.GetHeight();
  im.Px.resize(size_t(im.W) * im.H * 4);
  TIEBitmap* a = B.GetHasAlphaChannel() ? B.GetAlphaChannel() : nullptr;
  for (int y = 0; y < im.H; y++)
    for (int x = 0; x < im.W; x++) {
      TRGB c = B.GetPixels(x, y);
      uint8_t* o = im.At(x, y);
      o[0] = c.r, o[1] = c.g, o[2] = c.b;
      o[3] = a ? a->GetPixels_ie8(x, y) : 255;
    }
  return im;
}

// Where two images first differ, as text; "" when they are equal.
inline std::string FirstDifference(TRgba& A, TRgba& B)
{
  if (A.W != B.W || A.H != B.H || A.Px.size() != B.Px.size())
    return "sizes " + std::to_string(A.W) + "x" + std::to_string(A.H) + " and " + std::to_string(B.W) + "x" +
           std::to_string(B.H);
  for (int y = 0; y < A.H; y++)
    for (int x = 0; x < A.W; x++)
      for (int c = 0; c < 4; c++)
        if (A.At(x, y)[c] != B.At(x, y)[c])
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) +
                 ": " + std::to_string(A.At(x, y)[c]) + " vs " + std::to_string(B.At(x, y)[c]);
  return "";
}

struct TIhdr
{
  int Width = 0, Height = 0, Depth = 0, ColorType = -1, Interlace = -1;
};
inline TIhdr IhdrOf(const std::vector<uint8_t>& F)
{
  TIhdr h;
  if (F.size() < 33) return h;
  auto be = [&](size_t o) { return int(F[o] << 24 | F[o + 1] << 16 | F[o + 2] << 8 | F[o + 3]); };
  h.Width = be(16), h.Height = be(20), h.Depth = F[24], h.ColorType = F[25], h.Interlace = F[28];
  return h;
}

// The names of the chunks in file order.
inline std::vector<std::string> ChunkNames(const std::vector<uint8_t>& F)
{
  std::vector<std::string> out;
  size_t p = 8;
  while (p + 12 <= F.size()) {
    const size_t len = size_t(F[p]) << 24 | F[p + 1] << 16 | F[p + 2] << 8 | F[p + 3];
    out.emplace_back(reinterpret_cast<const char*>(&F[p + 4]), 4);
    p += 12 + len;
  }
  return out;
}

// One chunk with its length and CRC.
inline std::vector<uint8_t> MakeChunk(const std::string& Name, const std::vector<uint8_t>& Data)
{
  std::vector<uint8_t> c;
  const uint32_t n = uint32_t(Data.size());
  c.insert(c.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  c.insert(c.end(), Name.begin(), Name.end());
  c.insert(c.end(), Data.begin(), Data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(Name.data()), 4);
  if (!Data.empty()) // a null buffer would restart the CRC
    crc = crc32(crc, Data.data(), uInt(Data.size()));
  c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return c;
}

// The file with Chunk placed before the chunk named Before (its first one).
inline std::vector<uint8_t> InsertChunk(const std::vector<uint8_t>& F, const std::vector<uint8_t>& Chunk,
                                        const std::string& Before)
{
  size_t p = 8;
  while (p + 12 <= F.size()) {
    const size_t len = size_t(F[p]) << 24 | F[p + 1] << 16 | F[p + 2] << 8 | F[p + 3];
    if (std::string(reinterpret_cast<const char*>(&F[p + 4]), 4) == Before) break;
    p += 12 + len;
  }
  std::vector<uint8_t> out(F.begin(), F.begin() + long(p));
  out.insert(out.end(), Chunk.begin(), Chunk.end());
  out.insert(out.end(), F.begin() + long(p), F.end());
  return out;
}

// A picture with many colours, and a soft alpha ramp with fully clear and opaque parts.
inline TRgba MakeRgba(int W, int H, bool Alpha)
{
  TRgba im;
  im.W = W, im.H = H;
  im.Px.resize(size_t(W) * H * 4);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      uint8_t* p = im.At(x, y);
      p[0] = uint8_t(x * 255 / std::max(1, W - 1));
      p[1] = uint8_t(y * 255 / std::max(1, H - 1));
      p[2] = uint8_t(((x / 3) ^ (y / 2)) & 1 ? 210 : 30);
      p[3] = Alpha ? uint8_t(x < W / 4 ? 0 : x > 3 * W / 4 ? 255 : (x * 37 + y * 11) & 255) : 255;
    }
  return im;
}

// Few colours (for palettes of Count entries), binary alpha when asked.
inline TRgba MakeFewColours(int W, int H, int Count, bool Alpha, bool Gray)
{
  TRgba im;
  im.W = W, im.H = H;
  im.Px.resize(size_t(W) * H * 4);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const int k = (x / 2 + y * 3) % Count;
      uint8_t* p = im.At(x, y);
      if (Gray) {
        const uint8_t v = uint8_t(Count > 1 ? k * 255 / (Count - 1) : 0);
        p[0] = p[1] = p[2] = v;
      } else {
        p[0] = uint8_t(k * 255 / std::max(1, Count - 1));
        p[1] = uint8_t((k * 97) & 255);
        p[2] = uint8_t(255 - k * 13);
      }
      p[3] = Alpha && (x + y) % 5 == 0 ? 0 : 255;
    }
  return im;
}

// Helpers of the raster codec tests (BMP, PNM, PCX, TGA, ICO, raw buffers): loading bytes through a
// codec, and images at 16 bits a sample as ImageMagick decodes them (a P6 of maxval 65535 it
// writes), with alpha when asked.
#pragma once

#include "codec_helpers.h"

#include <atomic>
#include <functional>
#include <memory>

#include "imaging/core/iemask.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"

struct TRgb16Image
{
  int W = 0, H = 0;
  std::vector<uint16_t> Rgb;   // r, g, b per pixel, top row first
  std::vector<uint16_t> Alpha; // when asked for
};

inline std::vector<uint16_t> ParsePnm16(const std::vector<uint8_t>& d, int& W, int& H, int& Channels)
{
  std::vector<uint16_t> out;
  if (d.size() < 3 || d[0] != 'P' || (d[1] != '6' && d[1] != '5')) return out;
  Channels = d[1] == '6' ? 3 : 1;
  size_t p = 2;
  int v[3], k = 0;
  while (k < 3 && p < d.size()) {
    while (p < d.size() && (isspace(d[p]) || d[p] == '#')) {
      if (d[p] == '#')
        while (p < d.size() && d[p] != '\n')
          p++;
      else
        p++;
    }
    int x = 0;
    while (p < d.size() && isdigit(d[p]))
      x = x * 10 + (d[p++] - '0');
    v[k++] = x;
  }
  p++;
  W = v[0], H = v[1];
  const bool wide = v[2] > 255;
  size_t n = size_t(W) * H * Channels;
  out.resize(n);
  for (size_t i = 0; i < n && p + (wide ? 2 : 1) <= d.size(); i++) {
    out[i] = wide ? uint16_t(d[p] << 8 | d[p + 1]) : uint16_t(d[p] * 257);
    p += wide ? 2 : 1;
  }
  return out;
}

// ImageMagick's decoding of a file (Path may carry a "[n]" frame), as 16-bit RGB (and alpha).
inline TRgb16Image MagickDecode(const std::string& Path, bool WithAlpha = false)
{
  TRgb16Image im;
  const std::string out = Scratch("magick_out.ppm");
  // -auto-orient: ImageMagick keeps a TGA's rows in file order and only records the origin.
  if (RunTool(CONVERT " '" + Path + "' -auto-orient -depth 16 ppm:" + out) != 0) return im;
  int c = 0;
  std::vector<uint16_t> s = ParsePnm16(FileBytes(out), im.W, im.H, c);
  im.Rgb.resize(size_t(im.W) * im.H * 3);
  for (size_t i = 0; i < size_t(im.W) * im.H; i++)
    for (int k = 0; k < 3; k++)
      im.Rgb[3 * i + k] = s[i * c + (c == 3 ? k : 0)];
  if (WithAlpha) {
    const std::string a = Scratch("magick_alpha.pgm");
    if (RunTool(CONVERT " '" + Path + "' -auto-orient -alpha extract -depth 16 pgm:" + a) == 0) {
      int w, h;
      im.Alpha = ParsePnm16(FileBytes(a), w, h, c);
    }
  }
  return im;
}

// The bitmap at 16 bits a sample: 48-bit images as they are, others widened (x 257).
inline TRgb16Image Widen(TIEBitmap& b)
{
  TRgb16Image im;
  im.W = b.GetWidth(), im.H = b.GetHeight();
  im.Rgb.resize(size_t(im.W) * im.H * 3);
  for (int y = 0; y < im.H; y++)
    for (int x = 0; x < im.W; x++) {
      uint16_t* o = &im.Rgb[(size_t(y) * im.W + x) * 3];
      if (b.GetPixelFormat() == ie48RGB) {
        TRGB48 c = b.GetPixels_ie48RGB(x, y);
        o[0] = c.r, o[1] = c.g, o[2] = c.b;
      } else if (b.GetPixelFormat() == ie16g) {
        o[0] = o[1] = o[2] = b.GetPixels_ie16g(x, y);
      } else {
        TRGB c = b.GetPixels(x, y);
        o[0] = uint16_t(c.r * 257), o[1] = uint16_t(c.g * 257), o[2] = uint16_t(c.b * 257);
      }
    }
  return im;
}

// Index of the first differing sample, -1 when equal, -2 when the sizes differ. Skip, when set,
// leaves out pixels it answers true for.
inline long FirstDiff(const TRgb16Image& a, const TRgb16Image& b,
                      const std::function<bool(size_t)>& Skip = nullptr)
{
  if (a.W != b.W || a.H != b.H || a.Rgb.size() != b.Rgb.size()) return -2;
  for (size_t i = 0; i < a.Rgb.size(); i++)
    if (a.Rgb[i] != b.Rgb[i] && !(Skip && Skip(i / 3))) return long(i);
  return -1;
}

inline TMemoryStream* StreamOf(const std::vector<uint8_t>& bytes, TMemoryStream& m)
{
  m.Clear();
  m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  m.SetPosition(0);
  return &m;
}

inline std::vector<uint8_t> StreamBytes(TMemoryStream& m)
{
  std::vector<uint8_t> out(size_t(m.Size()));
  m.SetPosition(0);
  m.ReadBuffer(out.data(), int64_t(out.size()));
  return out;
}

// A picture of a few colours with hard edges (exact in any palette of 16 or more).
inline void MakeFewColours(TIEBitmap& b, int W, int H)
{
  b.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      b.SetPixels_ie24RGB(
          x, y,
          CreateRGB(uint8_t((x / 4 % 4) * 85), uint8_t((y / 3 % 2) * 255), uint8_t(x < W / 2 ? 0 : 255)));
}

// A picture read through a codec: the abort flag it was given, the pixels, the alpha and the
// file's parameters.
struct TLoaded
{
  std::atomic<bool> Aborted{false};
  TIEBitmap Bitmap;
  std::unique_ptr<TIEMask> Alpha;
  TIOParamsVals Params{nullptr};
};

// The loaded alpha at 16 bits a sample (x 257), as MagickDecode gives it; opaque without a mask.
inline std::vector<uint16_t> AlphaOf(TLoaded& im)
{
  std::vector<uint16_t> a;
  for (int y = 0; y < im.Bitmap.GetHeight(); y++)
    for (int x = 0; x < im.Bitmap.GetWidth(); x++)
      a.push_back(uint16_t((im.Alpha ? im.Alpha->GetPixel(x, y) : 255) * 257));
  return a;
}

// The conformance matrix's common ground: files that other programs write from one base picture,
// decoded by those programs (the reference) and by our readers, and the two compared sample by
// sample as 16-bit RGBA.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace conformance {

// Red, green, blue and alpha per pixel, top row first, each sample scaled to 0..65535.
struct TRgba16
{
  int W = 0, H = 0;
  std::vector<uint16_t> Px;
  bool Wide = false; // ours: the samples held 16 bits (else 8, widened by 257)
  std::string Error; // why there is no picture
};

// The reference decoders.
enum class TOracle
{
  Magick,
  Pillow,
  OpenJpeg
};

inline std::string Quote(const std::string& s)
{
  return "'" + s + "'";
}

// Runs a shell command in Dir; its output and errors go to Log. True on success.
inline bool Shell(const std::string& Dir, const std::string& Cmd, std::string* Log = nullptr)
{
  std::string full = "cd " + Quote(Dir) + " && ( " + Cmd + " ) 2>&1";
  std::string out;
  FILE* p = popen(full.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  const int rc = pclose(p);
  if (Log) *Log = out;
  return rc == 0;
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

inline std::string FileText(const std::string& Path)
{
  const std::vector<uint8_t> b = ReadAll(Path);
  return std::string(b.begin(), b.end());
}

// A netpbm file of any magic the reference tools write (P5, P6, P7), any maxval.
inline TRgba16 ReadNetpbm(const std::string& Path)
{
  TRgba16 im;
  const std::vector<uint8_t> d = ReadAll(Path);
  size_t p = 0;
  auto line = [&] {
    std::string s;
    while (p < d.size() && d[p] != '\n')
      s += char(d[p++]);
    ++p;
    return s;
  };
  if (d.size() < 3 || d[0] != 'P') return im.Error = "no netpbm file", im;
  int depth = 0, maxval = 0;
  std::string tupl;
  if (d[1] == '7') {
    line();
    for (std::string s = line(); s != "ENDHDR" && p < d.size(); s = line()) {
      char key[32] = {}, val[32] = {};
      if (std::sscanf(s.c_str(), "%31s %31s", key, val) < 1) continue;
      const std::string k = key;
      if (k == "WIDTH") im.W = std::atoi(val);
      if (k == "HEIGHT") im.H = std::atoi(val);
      if (k == "DEPTH") depth = std::atoi(val);
      if (k == "MAXVAL") maxval = std::atoi(val);
      if (k == "TUPLTYPE") tupl = val;
    }
  } else if (d[1] == '5' || d[1] == '6') {
    depth = d[1] == '5' ? 1 : 3;
    p = 2;
    int v[3], k = 0;
    while (k < 3 && p < d.size()) {
      while (p < d.size() && (std::isspace(d[p]) || d[p] == '#'))
        if (d[p] == '#')
          while (p < d.size() && d[p] != '\n')
            ++p;
        else
          ++p;
      int x = 0;
      while (p < d.size() && std::isdigit(d[p]))
        x = x * 10 + (d[p++] - '0');
      v[k++] = x;
    }
    ++p;
    im.W = v[0], im.H = v[1], maxval = v[2];
  } else {
    return im.Error = "unexpected netpbm magic", im;
  }
  const int bps = maxval > 255 ? 2 : 1;
  if (im.W <= 0 || im.H <= 0 || depth < 1 || depth > 4 || maxval <= 0 ||
      d.size() < p + size_t(im.W) * im.H * depth * bps)
    return im.Error = "short netpbm file", im;
  if (tupl == "CMYK" || tupl == "CMYK_ALPHA") return im.Error = "CMYK answer", im;
  im.Px.resize(size_t(im.W) * im.H * 4);
  for (size_t i = 0; i < size_t(im.W) * im.H; ++i) {
    uint16_t s[4];
    for (int c = 0; c < depth; ++c) {
      uint32_t v = bps == 2 ? (uint32_t(d[p]) << 8 | d[p + 1]) : d[p];
      p += size_t(bps);
      s[c] = uint16_t((v * 65535u + uint32_t(maxval) / 2) / uint32_t(maxval));
    }
    uint16_t* o = &im.Px[i * 4];
    const bool gray = depth <= 2;
    o[0] = s[0];
    o[1] = gray ? s[0] : s[1];
    o[2] = gray ? s[0] : s[2];
    o[3] = depth == 2 ? s[1] : depth == 4 ? s[3] : 65535;
  }
  return im;
}

// The reference decoder's picture of page Page of File (in Dir).
inline TRgba16 Reference(const std::string& Dir, const std::string& File, int Page, TOracle Oracle)
{
  const std::string out = File + ".ref";
  std::string cmd, log;
  switch (Oracle) {
  case TOracle::Magick:
    cmd =
        "/usr/bin/convert " + Quote(File + "[" + std::to_string(Page) + "]") + " -depth 16 pam:" + Quote(out);
    break;
  case TOracle::Pillow:
    cmd = "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
          "im.seek(int(sys.argv[2]))\nim=im.convert('RGBA')\n"
          "open(sys.argv[3],'wb').write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\n"
          "TUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size + im.tobytes())\" " +
          Quote(File) + " " + std::to_string(Page) + " " + Quote(out);
    break;
  case TOracle::OpenJpeg:
    cmd = "/usr/bin/opj_decompress -upsample -i " + Quote(File) + " -o " + Quote(out + ".pnm") +
          " >/dev/null && mv " + Quote(out + ".pnm") + " " + Quote(out);
    break;
  }
  if (!Shell(Dir, cmd, &log)) {
    TRgba16 im;
    im.Error = "the reference decoder failed: " + log;
    return im;
  }
  return ReadNetpbm(Dir + "/" + out);
}

struct TOurs
{
  TRgba16 Image;
  bool Aborting = false;
  std::string ErrorText;
  TIEPixelFormat Format = ienull;
};

// Page Page of Path through the I/O component's load by content, as an application loads it.
inline TOurs Ours(const std::string& Path, int Page, bool Native)
{
  TOurs r;
  const std::vector<uint8_t> bytes = ReadAll(Path);
  TIEBitmap b;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  io.Params()->SetImageIndex(Page);
  io.SetNativePixelFormat(Native);
  TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
  try {
    io.LoadFromStream(&s);
  } catch (const Exception& e) {
    r.Aborting = true;
    r.ErrorText = "exception: " + e.Message();
    return r;
  }
  r.Aborting = io.Aborting;
  r.ErrorText = io.LastErrorText();
  if (r.Aborting) return r;
  TRgba16& im = r.Image;
  im.W = b.GetWidth(), im.H = b.GetHeight();
  r.Format = b.GetPixelFormat();
  im.Wide = r.Format == ie48RGB || r.Format == ie16g;
  im.Px.resize(size_t(im.W) * im.H * 4);
  TIEBitmap* alpha = b.GetHasAlphaChannel() ? b.GetAlphaChannel() : nullptr;
  for (int y = 0; y < im.H; ++y)
    for (int x = 0; x < im.W; ++x) {
      uint16_t* o = &im.Px[(size_t(y) * im.W + x) * 4];
      if (r.Format == ie48RGB) {
        const TRGB48 c = b.GetPixels_ie48RGB(x, y);
        o[0] = c.r, o[1] = c.g, o[2] = c.b;
      } else if (r.Format == ie16g) {
        o[0] = o[1] = o[2] = b.GetPixels_ie16g(x, y);
      } else {
        const TRGB c = b.GetPixels(x, y);
        o[0] = uint16_t(c.r * 257), o[1] = uint16_t(c.g * 257), o[2] = uint16_t(c.b * 257);
      }
      o[3] = alpha ? uint16_t(alpha->GetPixels_ie8(x, y) * 257) : 65535;
    }
  return r;
}

// The first sample where Ours departs from Ref by more than Tolerance steps of 8 bits (ours
// held in 8 bits may also be the high byte of a 16-bit reference sample); empty when none.
// Colour under a fully transparent reference pixel is not compared.
inline std::string FirstDifference(const TRgba16& Ours, const TRgba16& Ref, int Tolerance)
{
  if (Ours.W != Ref.W || Ours.H != Ref.H)
    return "size " + std::to_string(Ours.W) + "x" + std::to_string(Ours.H) + ", the reference " +
           std::to_string(Ref.W) + "x" + std::to_string(Ref.H);
  const int allowed = Tolerance * 257 + (Ours.Wide ? 0 : 256);
  for (size_t i = 0; i < Ours.Px.size(); ++i) {
    const size_t pixel = i / 4;
    const int c = int(i % 4);
    if (c < 3 && Ref.Px[pixel * 4 + 3] == 0) continue;
    const int d = std::abs(int(Ours.Px[i]) - int(Ref.Px[i]));
    if (d > allowed) {
      static const char* names[] = {"red", "green", "blue", "alpha"};
      return std::string(names[c]) + " at (" + std::to_string(pixel % size_t(Ours.W)) + ", " +
             std::to_string(pixel / size_t(Ours.W)) + "): ours " + std::to_string(Ours.Px[i]) +
             ", the reference " + std::to_string(Ref.Px[i]);
    }
  }
  return {};
}

} // namespace conformance

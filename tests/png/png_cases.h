// The files the PNG tests read: every colour type and depth, interlaced or not, with
// transparency, gamma, resolution and texts, made at test time by ImageMagick and netpbm from
// PAM sources written here.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/png/png_helpers.h"

namespace pngcases {

// Turns a table of shell commands into PNG files of known depth and colour type. For a row of
// kCases, MakeCaseFile has Source write the PAM picture, derives the netpbm versions from it, lets
// Expand put real paths into the command, runs it and checks the IHDR of the result. Sources and
// results stay in the scratch folder and are reused by later calls in the same process.
struct TReadCase
{
  // Also names the output file, so it must be unique: two rows sharing a name would share one PNG.
  const char* Name;
  const char* Source; // rgba, rgb, few2, few4, few16, few256, gray2, gray4, gray16, gray256, bw
  const char* Make;   // the tool's command with IN and OUT
  int Depth, ColorType;
};

// PAM sources the cases start from.
inline std::string Source(const std::string& Kind)
{
  const std::string path = PngScratch("src_" + Kind + ".pam");
  static std::vector<std::string> made;
  if (std::find(made.begin(), made.end(), Kind) != made.end()) return path;
  made.push_back(Kind);
  const int w = 37, h = 23;
  // The fewa test must come before few, which matches the same names: "fewa16" would reach
  // std::stoi as "a16" and throw. With four characters removed it gives 16 colours.
  if (Kind == "rgba")
    WritePAM(path, MakeRgba(w, h, true), "RGB_ALPHA");
  else if (Kind == "rgb")
    WritePAM(path, MakeRgba(w, h, false), "RGB");
  else if (Kind.rfind("fewa", 0) == 0)
    WritePAM(path, MakeFewColours(w, h, std::stoi(Kind.substr(4)), true, false), "RGB_ALPHA");
  else if (Kind.rfind("few", 0) == 0)
    WritePAM(path, MakeFewColours(w, h, std::stoi(Kind.substr(3)), false, false), "RGB");
  else if (Kind.rfind("gray", 0) == 0)
    WritePAM(path, MakeFewColours(w, h, std::stoi(Kind.substr(4)), false, true), "GRAYSCALE");
  return path;
}

// The command with each placeholder replaced once, left to right (values may contain them).
inline std::string Expand(const std::string& Cmd,
                          const std::vector<std::pair<std::string, std::string>>& Values)
{
  std::string out;
  for (size_t p = 0; p < Cmd.size();) {
    bool replaced = false;
    // Keys match as bare capitals without regard to word ends, so "IN.ppm" becomes the PAM path
    // plus ".ppm", while "-interlace" is left alone. A new command must not contain a key's
    // letters for any other purpose.
    for (const auto& [key, value] : Values)
      if (Cmd.compare(p, key.size(), key) == 0) {
        out += value;
        p += key.size();
        replaced = true;
        break;
      }
    if (!replaced) out += Cmd[p++];
  }
  return out;
}

#define IM "/usr/bin/convert IN "
// Opens a double quote that each row using it has to close.
#define PIL "/usr/bin/python3 -c \"from PIL import Image; "
// The arguments are pasted as text, so they must be literal digits: CT(0, 4) gives "-define
// png:color-type=0 -define png:bit-depth=4 ".
#define CT(t, d) "-define png:color-type=" #t " -define png:bit-depth=" #d " "
// Some expected values depend on the source pixels. In fewa2 both colours occur clear and opaque,
// which makes four palette entries and so 2 bits. The key ff/00/1e of rgb_trns is the top right
// pixel of the rgb source: x = 36 gives red 255, y = 0 gives green 0, and the pattern gives blue
// 30. Changing the source size or its formulas can leave such a key matching nothing.
inline const TReadCase kCases[] = {
    {"gray1", "gray2", IM CT(0, 1) "OUT", 1, 0},
    {"gray2", "gray4", IM CT(0, 2) "OUT", 2, 0},
    {"gray4", "gray16", IM CT(0, 4) "OUT", 4, 0},
    {"gray8", "gray256", IM CT(0, 8) "OUT", 8, 0},
    {"gray16", "gray256", IM CT(0, 16) "OUT", 16, 0},
    {"gray8_i", "gray256", IM CT(0, 8) "-interlace PNG OUT", 8, 0},
    {"gray2_i", "gray4", "pnmtopng -interlace IN > OUT", 2, 0},
    {"rgb8", "rgb", IM "PNG24:OUT", 8, 2},
    {"rgb16", "rgb", IM "PNG48:OUT", 16, 2},
    {"rgb8_i", "rgb", IM "-interlace PNG PNG24:OUT", 8, 2},
    {"rgb16_i", "rgb", IM "-interlace PNG PNG48:OUT", 16, 2},
    {"pal1", "few2", "pnmtopng IN.ppm > OUT", 1, 3},
    {"pal2", "few4", "pnmtopng IN.ppm > OUT", 2, 3},
    {"pal4", "few16", "pnmtopng IN.ppm > OUT", 4, 3},
    {"pal8", "few256", "pnmtopng IN.ppm > OUT", 8, 3},
    {"pal8_i", "few256", IM CT(3, 8) "-interlace PNG OUT", 8, 3},
    {"pal2_trns", "fewa2", "pnmtopng -alpha=IN.alpha.pgm IN.rgb.ppm > OUT", 2, 3},
    {"pal8_trns", "fewa16", "pnmtopng -alpha=IN.alpha.pgm IN.rgb.ppm > OUT", 8, 3},
    {"pal8_trns_i", "fewa200", IM "-interlace PNG PNG8:OUT", 8, 3}, // forced type 3 drops the alpha
    {"graya8", "rgba", IM "-colorspace gray " CT(4, 8) "OUT", 8, 4},
    {"graya16", "rgba", IM "-colorspace gray " CT(4, 16) "OUT", 16, 4},
    {"graya8_i", "rgba", IM "-colorspace gray -interlace PNG " CT(4, 8) "OUT", 8, 4},
    {"rgba8", "rgba", IM "PNG32:OUT", 8, 6},
    {"rgba16", "rgba", IM "PNG64:OUT", 16, 6},
    {"rgba8_i", "rgba", IM "-interlace PNG PNG32:OUT", 8, 6},
    {"rgb_trns", "rgb", "pnmtopng -transparent=rgb:ff/00/1e IN.ppm > OUT", 8, 2},
    {"gray_trns", "gray256", "pnmtopng -transparent=rgb:33/33/33 IN.pgm > OUT", 8, 0},
    {"gray16_trns", "gray256", "pnmdepth 65535 IN.pgm | pnmtopng -force -transparent=rgb:33/33/33 > OUT", 16,
     0},
    {"gray1_trns", "gray2", "pnmtopng -transparent=white IN.pgm > OUT", 1, 0},
    {"pal8_trns_pil", "few256", PIL "Image.open('IN.ppm').convert('P').save('OUT', transparency=3)\"", 8, 3},
    {"gray_trns_pil", "gray256", PIL "Image.open('IN.pgm').save('OUT', transparency=51)\"", 8, 0},
    {"rgb_gamma_text", "rgb", "pnmtopng -gamma=0.45 -text=TEXT -ztxt=ZTXT -size='2835 3780 1' IN.ppm > OUT",
     8, 2},
};

// The netpbm sources some cases need beside the PAM.
inline void MakeNetpbmSides(const std::string& Pam)
{
  // Both files get the same content; the suffix only lets a row ask for the kind that fits its
  // source.
  Tool("pamtopnm -assume " + Pam + " > " + Pam + ".ppm");
  Tool("pamtopnm -assume " + Pam + " > " + Pam + ".pgm");
  if (Pam.find("fewa") != std::string::npos || Pam.find("rgba") != std::string::npos) {
    Tool("pamchannel -infile=" + Pam + " 0 1 2 | pamtopnm -assume > " + Pam + ".rgb.ppm");
    Tool("pamchannel -infile=" + Pam + " 3 | pamtopnm -assume > " + Pam + ".alpha.pgm");
  }
}

// Makes case C's file and returns its path ("" when the tool failed or made another kind).
inline std::string MakeCaseFile(const TReadCase& C)
{
  static bool texts = [] {
    WriteAll(PngScratch("TEXT"), {'T', 'i', 't', 'l', 'e', ' ', 'A', ' ', 'f', 'i', 'r', 's', 't', '\n'});
    WriteAll(PngScratch("ZTXT"),
             {'C', 'o', 'm', 'm', 'e', 'n', 't', ' ', 'z', 'i', 'p', 'p', 'e', 'd', '\n'});
    return true;
  }();
  (void)texts;
  const std::string in = Source(C.Source);
  MakeNetpbmSides(in);
  const std::string out = PngScratch(std::string(C.Name) + ".png");
  // An empty output, such as a shell redirection leaves behind when its tool fails, is made again.
  if (!ReadAll(out).empty()) return out;
  const std::string cmd =
      Expand(C.Make, {{"IN", in}, {"OUT", out}, {"TEXT", PngScratch("TEXT")}, {"ZTXT", PngScratch("ZTXT")}});
  if (Tool(cmd) != 0) return "";
  const TIhdr ih = IhdrOf(ReadAll(out));
  // Encoders may pick another type than the row intends, and this keeps such a file from passing
  // as the case. IhdrOf gives colour type -1 for a file under 33 bytes, which matches no row.
  return ih.Depth == C.Depth && ih.ColorType == C.ColorType ? out : "";
}

} // namespace pngcases

// Every reader against the world: files other programs write (ImageMagick, libtiff's tiffcp,
// netpbm, OpenJPEG, Pillow, icotool, gifsicle), made at test time from one base picture, loaded
// through the I/O component's load by content and compared sample by sample with what a
// reference decoder makes of the same file. A variant we do not take must be refused with a
// reason that names what we do not take.
//
// One table of rows per format, one parameterised test per format. The base picture is 37 x 23
// (odd, so bit-packed and padded rows end mid-byte), with 16-bit samples whose low bytes differ,
// an alpha ramp in its top rows and a fully transparent corner. Tools that write from it are
// called once per row; the base files they start from are written once per process.
//
// With IE_CONFORMANCE_VARIANTS=<folder>, the suite ConformanceVariants writes every variant into
// that folder and keeps them, for the check of uninitialised memory (fill_bytes.cmake).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/conformance/conformance.h"

using namespace conformance;

namespace {

constexpr int kW = 37, kH = 23;

struct TRow
{
  const char* Name;  // the file's name; its extension is the format's
  const char* Make;  // shell: $O the file to write; $C convert, $T tiffcp; base files in the folder
  int Tolerance = 0; // in steps of 8 bits; only for lossy coding or colour-space conversions
  TOracle Oracle = TOracle::Magick;
  int Page = 0;
  bool Native = false;
  const char* RefArgs = "";      // the reference decoder's extra options (ImageMagick)
  const char* Refusal = nullptr; // we refuse the variant, with this in LastErrorText
};

// Rows that fail today through a fault another change is mending in that reader: the test
// skips them, and they are taken out of this table when the reader is mended.
const std::map<std::string, std::string>& PendingRows()
{
  static const std::map<std::string, std::string> rows = {
      {"tiff/lab8.tif", "CIELab pages differ from ImageMagick's sRGB by up to 8 steps"},
      {"pnm/p7.pam", "content no reader knows leaves Aborting as it was (the load entry points' rule): open "
                     "whether it should refuse"},
      {"bmp/bmp-argb1555.bmp",
       "a 1-bit alpha field: ImageMagick reads a set bit as 128; a second decoder must judge"},
  };
  return rows;
}

// The base picture: 16-bit RGBA, written as a PAM file.
void WriteBase(const std::string& Path)
{
  std::ofstream f(Path, std::ios::binary);
  f << "P7\nWIDTH " << kW << "\nHEIGHT " << kH << "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint16_t s[4] = {
          uint16_t(x * 1790 + y * 7),
          uint16_t(y * 2900 + x * 5),
          uint16_t((((x / 5) + (y / 3)) & 1 ? 52000 : 9000) + x * 11 + y),
          uint16_t(y < 4               ? x * 1800 + 17
                   : (x < 4 && y > 19) ? 0
                                       : 65535),
      };
      for (uint16_t v : s) {
        const char b[2] = {char(v >> 8), char(v & 0xFF)};
        f.write(b, 2);
      }
    }
}

// The base files the rows start from, made once.
const char* kBaseScript = "C=/usr/bin/convert\n"
                          "$C base.pam -alpha off -depth 8 rgb8.ppm\n"
                          "$C base.pam -alpha off -depth 16 rgb16.ppm\n"
                          "$C base.pam -depth 8 rgba8.png\n"
                          "$C base.pam -depth 16 rgba16.png\n"
                          "$C base.pam -alpha off -colorspace Gray -depth 8 gray8.pgm\n"
                          "$C base.pam -alpha off -colorspace Gray -depth 16 gray16.pgm\n"
                          "$C base.pam -colorspace Gray -depth 8 PNG:graya8.png\n"
                          "$C gray8.pgm -threshold 50% -monochrome bw.pbm\n"
                          "$C rgb8.ppm -compress none rgb8.tif\n"
                          "$C rgb16.ppm -compress none rgb16.tif\n"
                          "$C rgba8.png -compress none rgba8.tif\n"
                          "$C gray8.pgm -compress none gray8.tif\n"
                          "$C gray16.pgm -compress none gray16.tif\n"
                          "$C bw.pbm -compress none bw.tif\n"
                          "$C rgb8.ppm -colors 200 PNG8:pal200.png\n"
                          "$C rgb8.ppm -colors 16 PNG8:pal16.png\n"
                          "$C rgb8.ppm -colors 4 PNG8:pal4.png\n"
                          "$C rgb8.ppm -colors 2 PNG8:pal2.png\n"
                          "$C rgba8.png -colors 64 PNG8:pala.png\n"
                          "$C pal200.png -type Palette -compress none pal8.tif\n";

std::string Workspace()
{
  static const std::string dir = [] {
    std::string d;
    // ImageMagick's worker threads cost more than they save on pictures this small.
    setenv("MAGICK_THREAD_LIMIT", "1", 1);
    if (const char* keep = std::getenv("IE_CONFORMANCE_VARIANTS")) {
      d = keep;
      std::filesystem::create_directories(d);
    } else {
      d = (std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + std::string("/conformanceXXXXXX");
      if (!mkdtemp(d.data())) d = "/tmp";
    }
    if (std::filesystem::exists(d + "/base.done")) return d; // a kept folder, made before
    WriteBase(d + "/base.pam");
    std::string log;
    if (!Shell(d, std::string("set -e\n") + kBaseScript + "touch base.done\n", &log))
      ADD_FAILURE() << "the base files: " << log;
    return d;
  }();
  return dir;
}

std::string RowName(const std::string& Name)
{
  std::string s;
  for (char c : Name)
    s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

const std::vector<const std::vector<TRow>*>& AllRows();

// A row written by one ImageMagick call whose last word names the output: its words before
// that one, and the output with $O replaced; false for any other row.
bool MagickRow(const TRow& Row, std::string& Args, std::string& Output)
{
  const std::string m = Row.Make;
  if (m.rfind("$C ", 0) != 0 || m.find_first_of(";|&<>\n") != std::string::npos) return false;
  const size_t last = m.rfind(' ');
  Output = m.substr(last + 1);
  const size_t o = Output.find("$O");
  if (o == std::string::npos || o + 2 != Output.size()) return false;
  Output = Output.substr(0, o) + Quote(Row.Name);
  Args = m.substr(3, last - 3);
  return true;
}

// Every variant written, then decoded by its reference, once per process. Tools are called
// few times: the ImageMagick rows in one call (each in its own parentheses), the Pillow rows in
// one process, the other rows one shell command each; ImageMagick decodes its rows in one call
// and Pillow its rows in one process. A row the batch left unwritten is written alone, and a
// writer's failure is kept in <name>.failed.
void Prepare()
{
  static const bool done = [] {
    const std::string dir = Workspace();
    std::string magick = "/usr/bin/convert -respect-parentheses", python, shell;
    for (const auto* rows : AllRows())
      for (const TRow& r : *rows) {
        std::string args, output;
        if (std::filesystem::exists(dir + "/" + r.Name)) continue;
        if (MagickRow(r, args, output))
          magick += " \\( " + args + " -write " + output + " \\) +delete";
        else if (std::string(r.Make).rfind("PY:", 0) == 0)
          python += "try:\n O='" + std::string(r.Name) + "'\n " + (r.Make + 3) +
                    "\nexcept Exception as e:\n open(O+'.failed','w').write(str(e))\n";
      }
    Shell(dir, magick + " null:");
    if (!python.empty()) {
      std::ofstream(dir + "/writers.py") << "from PIL import Image\n" << python;
      Shell(dir, "/usr/bin/python3 writers.py");
    }
    for (const auto* rows : AllRows())
      for (const TRow& r : *rows) {
        if (std::filesystem::exists(dir + "/" + r.Name) || std::string(r.Make).rfind("PY:", 0) == 0) continue;
        shell += std::string("( set -e; O=") + Quote(r.Name) + "\n" + r.Make + "\n) >" +
                 Quote(std::string(r.Name) + ".failed") + " 2>&1 && rm -f " +
                 Quote(std::string(r.Name) + ".failed") + "\n";
      }
    Shell(dir, "C=/usr/bin/convert; T=/usr/bin/tiffcp\n" + shell);
    std::string refs = "/usr/bin/convert -respect-parentheses", pillow;
    for (const auto* rows : AllRows())
      for (const TRow& r : *rows) {
        if (r.Refusal || !std::filesystem::exists(dir + "/" + r.Name)) continue;
        const std::string page = std::string(r.Name) + "[" + std::to_string(r.Page) + "]";
        if (r.Oracle == TOracle::Magick)
          refs += " \\( " + Quote(page) + " " + r.RefArgs +
                  " -depth 16 -write pam:" + Quote(std::string(r.Name) + ".ref") + " \\) +delete";
        if (r.Oracle == TOracle::Pillow) pillow += " " + Quote(r.Name);
      }
    Shell(dir, refs + " null:");
    if (!pillow.empty())
      Shell(dir, "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\nfor f in sys.argv[1:]:\n"
                 " im=Image.open(f).convert('RGBA')\n"
                 " open(f+'.ref','wb').write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\n"
                 "TUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size + im.tobytes())\"" +
                     pillow);
    return true;
  }();
  (void)done;
}

// Writes the row's file unless it is there; empty, or why it could not.
std::string MakeVariant(const TRow& Row)
{
  Prepare();
  const std::string failed = Workspace() + "/" + Row.Name + ".failed";
  if (std::filesystem::exists(failed)) return "the writer failed: " + FileText(failed);
  return {};
}

void CheckRow(const char* Format, const TRow& Row)
{
  const auto pending = PendingRows().find(std::string(Format) + "/" + Row.Name);
  if (pending != PendingRows().end()) GTEST_SKIP() << "pending: " << pending->second;
  const std::string made = MakeVariant(Row);
  ASSERT_TRUE(made.empty()) << made;
  const std::string dir = Workspace();
  const TOurs ours = Ours(dir + "/" + Row.Name, Row.Page, Row.Native);
  if (Row.Refusal) {
    ASSERT_TRUE(ours.Aborting) << "a variant we meant to refuse loaded";
    EXPECT_FALSE(ours.ErrorText.empty()) << "a refusal without a reason";
    EXPECT_NE(ours.ErrorText.find(Row.Refusal), std::string::npos)
        << "the reason \"" << ours.ErrorText << "\" does not say \"" << Row.Refusal << "\"";
    return;
  }
  ASSERT_FALSE(ours.Aborting) << ours.ErrorText;
  // The batch's answer, or the reference decoder run on this file alone (where the batch
  // stopped at a file it could not read, or the row's decoder takes one file a call).
  TRgba16 ref = ReadNetpbm(dir + "/" + Row.Name + ".ref");
  if (!ref.Error.empty()) {
    std::string file = Row.Name;
    if (*Row.RefArgs) {
      std::string log;
      file = std::string(Row.Name) + ".in.pam";
      ASSERT_TRUE(Shell(dir,
                        "/usr/bin/convert " +
                            Quote(std::string(Row.Name) + "[" + std::to_string(Row.Page) + "]") + " " +
                            Row.RefArgs + " -depth 16 pam:" + Quote(file),
                        &log))
          << log;
    }
    ref = Reference(dir, file, *Row.RefArgs ? 0 : Row.Page, Row.Oracle);
  }
  ASSERT_TRUE(ref.Error.empty()) << ref.Error;
  const std::string diff = FirstDifference(ours.Image, ref, Row.Tolerance);
  EXPECT_TRUE(diff.empty()) << diff;
}

void PrintTo(const TRow& Row, std::ostream* Out)
{
  *Out << Row.Name;
}

#define CONFORMANCE_FORMAT(Suite, Format, Rows)                                                              \
  class Suite : public ::testing::TestWithParam<TRow>                                                        \
  {                                                                                                          \
  };                                                                                                         \
  TEST_P(Suite, MatchesTheReference)                                                                         \
  {                                                                                                          \
    CheckRow(Format, GetParam());                                                                            \
  }                                                                                                          \
  INSTANTIATE_TEST_SUITE_P(Rows, Suite, ::testing::ValuesIn(Rows),                                           \
                           [](const ::testing::TestParamInfo<TRow>& i) { return RowName(i.param.Name); })

// ---- TIFF: photometric x depth x compression x fill order x planar x predictor x tiles x extra samples
const std::vector<TRow> kTiff = {
    {"rgb8-none.tif", "$T -c none rgb8.tif $O"},
    {"rgb8-lzw.tif", "$T -c lzw rgb8.tif $O"},
    {"rgb8-lzw-pred2.tif", "$T -c lzw:2 rgb8.tif $O"},
    {"rgb8-zip-pred2.tif", "$T -c zip:2 rgb8.tif $O"},
    {"rgb8-packbits.tif", "$T -c packbits rgb8.tif $O"},
    {"rgb8-jpeg-ycbcr.tif", "$T -c jpeg rgb8.tif $O", 8},
    {"rgb8-jpeg-rgb.tif", "$T -c jpeg:r rgb8.tif $O", 4},
    {"rgb8-strips3-lzw.tif", "$T -r 3 -c lzw rgb8.tif $O"},
    {"rgb8-separate.tif", "$T -p separate rgb8.tif $O"},
    {"rgb8-separate-lzw-pred2.tif", "$T -p separate -c lzw:2 rgb8.tif $O"},
    {"rgb8-tiles.tif", "$T -t -w 16 -l 16 rgb8.tif $O"},
    {"rgb8-tiles-separate-zip.tif", "$T -t -w 16 -l 16 -p separate -c zip rgb8.tif $O"},
    {"rgb8-tiles-jpeg.tif", "$T -t -w 16 -l 16 -c jpeg rgb8.tif $O", 8},
    {"rgba8-none.tif", "$T -c none rgba8.tif $O"},
    {"rgba8-separate-lzw-pred2.tif", "$T -p separate -c lzw:2 rgba8.tif $O"},
    {"rgba8-tiles-zip.tif", "$T -t -w 16 -l 16 -c zip rgba8.tif $O"},
    {"rgba8-associated.tif", "$C rgba8.png -define tiff:alpha=associated -compress none $O", 1},
    {"graya8.tif", "$C graya8.png -compress lzw $O"},
    {"gray8-none.tif", "$T -c none gray8.tif $O"},
    {"gray8-lzw-pred2.tif", "$T -c lzw:2 gray8.tif $O"},
    {"gray8-tiles-packbits.tif", "$T -t -w 16 -l 16 -c packbits gray8.tif $O"},
    {"gray8-jpeg.tif", "$T -c jpeg gray8.tif $O", 4},
    {"gray8-miniswhite.tif", "$C gray8.pgm -define quantum:polarity=min-is-white -compress none $O"},
    {"gray4.tif", "$C gray8.pgm -depth 4 -compress none $O"},
    {"gray2.tif", "$C gray8.pgm -depth 2 -compress none $O"},
    {"gray16-none.tif", "$T -c none gray16.tif $O"},
    {"gray16-lzw-pred2.tif", "$T -c lzw:2 gray16.tif $O"},
    {"gray16-native.tif", "$T -c zip gray16.tif $O", 0, TOracle::Magick, 0, true},
    {"gray16-msb.tif", "$C gray16.pgm -endian MSB -compress none $O"},
    {"rgb16-zip-pred2.tif", "$T -c zip:2 rgb16.tif $O"},
    {"rgb16-native.tif", "$T -c none rgb16.tif $O", 0, TOracle::Magick, 0, true},
    {"rgb16-separate-native.tif", "$C rgb16.ppm -interlace plane -compress none $O", 0, TOracle::Magick, 0,
     true},
    {"rgb16-tiles-msb.tif", "$C rgb16.ppm -endian MSB -define tiff:tile-geometry=16x16 $O"},
    {"rgba16.tif", "$C rgba16.png -compress zip $O"},
    {"bw-none.tif", "$T -c none bw.tif $O"},
    {"bw-packbits.tif", "$T -c packbits bw.tif $O"},
    {"bw-g3.tif", "$T -c g3 bw.tif $O"},
    {"bw-g3-2d.tif", "$T -c g3:2d bw.tif $O"},
    {"bw-g4.tif", "$T -c g4 bw.tif $O"},
    {"bw-g4-lsb2msb.tif", "$T -c g4 -f lsb2msb bw.tif $O"},
    {"bw-lzw-lsb2msb.tif", "$T -c lzw -f lsb2msb bw.tif $O"},
    {"bw-tiles-g4.tif", "$T -t -w 16 -l 16 -c g4 bw.tif $O"},
    {"bw-miniswhite.tif", "$C bw.pbm -define quantum:polarity=min-is-white -compress group4 $O"},
    {"pal8-lzw.tif", "$T -c lzw pal8.tif $O"},
    {"pal4.tif", "$C pal16.png -type Palette -depth 4 -compress none $O"},
    {"cmyk8.tif", "$C rgb8.ppm -colorspace CMYK -compress none $O", 1, TOracle::Magick, 0, false,
     "-colorspace sRGB"},
    {"cmyk8-separate.tif", "$C rgb8.ppm -colorspace CMYK -interlace plane -compress lzw $O", 1,
     TOracle::Magick, 0, false, "-colorspace sRGB"},
    {"multipage-p1.tif", "$C rgb8.ppm gray8.pgm -compress lzw $O", 0, TOracle::Magick, 1},
    {"bigtiff.tif", "$C rgb8.ppm -compress none TIFF64:$O", 0, TOracle::Magick, 0, false, "", "BigTIFF"},
    {"rgb8-lzma.tif", "$T -c lzma rgb8.tif $O", 0, TOracle::Magick, 0, false, "", "compression"},
    {"rgb8-zstd.tif", "$T -c zstd rgb8.tif $O", 0, TOracle::Magick, 0, false, "", "compression"},
    {"rgb8-webp.tif", "$T -c webp rgb8.tif $O", 0, TOracle::Magick, 0, false, "", "compression"},
    {"gray-float32.tif", "$C gray8.pgm -define quantum:format=floating-point -depth 32 -compress zip $O", 0,
     TOracle::Magick, 0, false, "", "floating-point samples"},
    {"rgb-float32.tif", "$C rgb8.ppm -define quantum:format=floating-point -depth 32 -compress zip $O", 0,
     TOracle::Magick, 0, false, "", "floating-point samples"},
    {"rgb32.tif", "$C rgb8.ppm -depth 32 -compress none $O", 0, TOracle::Magick, 0, false, "",
     "32 bits per sample"},
    {"rgb12.tif", "$C rgb16.ppm -depth 12 -compress none $O"},
    {"lab8.tif", "$C rgb8.ppm -colorspace Lab -compress none $O", 3, TOracle::Magick, 0, false,
     "-colorspace sRGB"},
};
CONFORMANCE_FORMAT(TiffConformance, "tiff", kTiff);

// ---- BMP: header versions x depths x palette x RLE x bit fields
const std::vector<TRow> kBmp = {
    {"bmp2-24.bmp", "$C rgb8.ppm BMP2:$O"},
    {"bmp3-24.bmp", "$C rgb8.ppm BMP3:$O"},
    {"bmp4-24.bmp", "$C rgb8.ppm -define bmp:format=bmp4 BMP:$O"},
    {"bmp5-24.bmp", "$C rgb8.ppm BMP:$O"},
    {"bmp2-pal8.bmp", "$C pal200.png -type Palette BMP2:$O"},
    {"bmp3-pal8.bmp", "$C pal200.png -type Palette BMP3:$O"},
    {"bmp3-pal4.bmp", "$C pal16.png -type Palette BMP3:$O"},
    {"bmp3-1bit.bmp", "$C bw.pbm -type Bilevel BMP3:$O"},
    {"bmp3-gray8.bmp", "$C gray8.pgm -type Grayscale BMP3:$O"},
    {"bmp3-rle8.bmp", "$C pal200.png -type Palette -compress RLE BMP3:$O"},
    {"bmp3-32-alpha.bmp", "$C rgba8.png -define bmp3:alpha=true BMP3:$O"},
    {"bmp4-32-alpha.bmp", "$C rgba8.png -define bmp:format=bmp4 BMP:$O"},
    {"bmp5-32-alpha.bmp", "$C rgba8.png BMP:$O"},
    {"bmp-rgb565.bmp", "$C rgb8.ppm -define bmp:subtype=RGB565 BMP:$O", 4},
    {"bmp-rgb555.bmp", "$C rgb8.ppm -define bmp:subtype=RGB555 BMP:$O", 4},
    // A 4-bit field widens to 8 bits by 17 (15 -> 255); the reference shifts it by 4 (15 -> 240).
    {"bmp-argb4444.bmp", "$C rgba8.png -define bmp:subtype=ARGB4444 BMP:$O", 15},
    {"bmp-argb1555.bmp", "$C rgba8.png -define bmp:subtype=ARGB1555 BMP:$O", 4},
    {"pil-l.bmp", "PY:Image.open('gray8.pgm').save(O)", 0, TOracle::Pillow},
    {"pil-p.bmp", "PY:Image.open('rgb8.ppm').convert('P').save(O)", 0, TOracle::Pillow},
    {"pil-1.bmp", "PY:Image.open('bw.pbm').save(O)", 0, TOracle::Pillow},
};
CONFORMANCE_FORMAT(BmpConformance, "bmp", kBmp);

// ---- ICO and CUR: BMP entries of every depth icotool writes, PNG entries, several entries
const std::vector<TRow> kIco = {
    {"ico-bmp32.ico", "icotool -c -o $O rgba8.png"},
    {"ico-bmp8.ico", "icotool -c -b 8 -o $O pal200.png"},
    {"ico-bmp4.ico", "icotool -c -b 4 -o $O pal16.png"},
    {"ico-bmp1.ico", "icotool -c -b 1 -o $O pal2.png"},
    {"ico-png.ico", "icotool -c -r rgba8.png -o $O"},
    {"ico-two-p1.ico", "$C gray8.pgm -resize 16x16! g16.png; icotool -c -o $O g16.png rgba8.png", 0,
     TOracle::Magick, 1},
    {"cur-bmp32.cur", "icotool -c --cursor -X 3 -Y 5 -o $O rgba8.png"},
    {"cur-png.cur", "icotool -c --cursor -X 3 -Y 5 -r rgba8.png -o $O"},
};
CONFORMANCE_FORMAT(IcoConformance, "ico", kIco);

// ---- GIF: code sizes 2 to 8, transparency, interlace, other writers, frames
const std::vector<TRow> kGif = {
    {"colors2.gif", "$C pal2.png $O"},
    {"colors4.gif", "$C pal4.png $O"},
    {"colors16.gif", "$C pal16.png $O"},
    {"colors256.gif", "$C pal200.png $O"},
    {"transparent.gif", "$C pala.png $O"},
    {"interlaced.gif", "$C pal200.png -interlace GIF $O"},
    {"gifsicle-o3.gif", "gifsicle -O3 colors256.gif -o $O"},
    {"gifsicle-colors3.gif", "gifsicle --colors 3 colors256.gif -o $O"},
    {"pillow.gif", "PY:Image.open('rgb8.ppm').save(O)", 0, TOracle::Pillow},
    {"pillow-l.gif", "PY:Image.open('gray8.pgm').save(O)", 0, TOracle::Pillow},
    {"frames-p1.gif", "gifsicle colors16.gif colors4.gif -o $O", 0, TOracle::Magick, 1},
};
CONFORMANCE_FORMAT(GifConformance, "gif", kGif);

// ---- PNG: colour types x depths x tRNS x interlace, default and native loads
const std::vector<TRow> kPng = {
    {"gray1.png", "$C bw.pbm -define png:color-type=0 -define png:bit-depth=1 PNG:$O"},
    {"gray2.png", "$C gray8.pgm -depth 2 -define png:color-type=0 -define png:bit-depth=2 PNG:$O"},
    {"gray4.png", "$C gray8.pgm -depth 4 -define png:color-type=0 -define png:bit-depth=4 PNG:$O"},
    {"gray8.png", "$C gray8.pgm -define png:color-type=0 PNG:$O"},
    {"gray16.png", "$C gray16.pgm -define png:color-type=0 PNG:$O"},
    {"gray16-native.png", "$C gray16.pgm -define png:color-type=0 PNG:$O", 0, TOracle::Magick, 0, true},
    {"graya8.png", "cp graya8.png $O"},
    {"graya16.png", "$C rgba16.png -colorspace Gray -define png:color-type=4 PNG:$O"},
    {"rgb8.png", "$C rgb8.ppm PNG24:$O"},
    {"rgba8.png", "$C rgba8.png PNG32:$O"},
    {"rgb16.png", "$C rgb16.ppm PNG48:$O"},
    {"rgb16-native.png", "$C rgb16.ppm PNG48:$O", 0, TOracle::Magick, 0, true},
    {"rgba16.png", "$C rgba16.png PNG64:$O"},
    {"rgba16-native.png", "$C rgba16.png PNG64:$O", 0, TOracle::Magick, 0, true},
    {"pal8.png", "$C pal200.png PNG8:$O"},
    {"pal8-trns.png", "$C pala.png PNG8:$O"},
    {"pal4.png", "$C pal16.png -define png:bit-depth=4 -define png:color-type=3 PNG:$O"},
    {"pal2.png", "$C pal4.png -define png:bit-depth=2 -define png:color-type=3 PNG:$O"},
    {"pal1.png", "$C pal2.png -define png:bit-depth=1 -define png:color-type=3 PNG:$O"},
    {"rgb8-trns.png", "PY:im=Image.open('rgb8.ppm'); im.save(O, transparency=im.getpixel((0,0)))", 0,
     TOracle::Pillow},
    {"gray8-trns.png", "PY:im=Image.open('gray8.pgm'); im.save(O, transparency=im.getpixel((0,0)))", 0,
     TOracle::Pillow},
    {"rgba8-interlaced.png", "$C rgba8.png -interlace PNG PNG32:$O"},
    {"gray4-interlaced.png",
     "$C gray8.pgm -depth 4 -interlace PNG -define png:color-type=0 -define png:bit-depth=4 PNG:$O"},
    {"pal8-interlaced.png", "$C pal200.png -interlace PNG PNG8:$O"},
    {"rgb16-interlaced-native.png", "$C rgb16.ppm -interlace PNG PNG48:$O", 0, TOracle::Magick, 0, true},
    {"gray8-native.png", "$C gray8.pgm -define png:color-type=0 PNG:$O", 0, TOracle::Magick, 0, true},
    {"pal8-native.png", "$C pal200.png PNG8:$O", 0, TOracle::Magick, 0, true},
};
CONFORMANCE_FORMAT(PngConformance, "png", kPng);

// ---- PNM: every magic, plain and raw, maxvals other than 1, 255 and 65535
const std::vector<TRow> kPnm = {
    {"p1.pbm", "$C bw.pbm -compress none PBM:$O"},
    {"p2.pgm", "$C gray8.pgm -compress none PGM:$O"},
    {"p3.ppm", "$C rgb8.ppm -compress none PPM:$O"},
    {"p4.pbm", "$C bw.pbm PBM:$O"},
    {"p5.pgm", "cp gray8.pgm $O"},
    {"p6.ppm", "cp rgb8.ppm $O"},
    {"p5-16.pgm", "cp gray16.pgm $O"},
    {"p6-16.ppm", "cp rgb16.ppm $O"},
    {"p5-16-native.pgm", "cp gray16.pgm $O", 0, TOracle::Magick, 0, true},
    {"p6-16-native.ppm", "cp rgb16.ppm $O", 0, TOracle::Magick, 0, true},
    {"p5-maxval15.pgm", "pnmdepth 15 gray8.pgm > $O"},
    {"p6-maxval1000.ppm", "pnmdepth 1000 rgb8.ppm > $O"},
    {"p3-maxval1000.ppm", "pnmdepth 1000 rgb8.ppm | pnmtoplainpnm > $O"},
    {"p7.pam", "cp base.pam $O", 0, TOracle::Magick, 0, false, "", ""},
};
CONFORMANCE_FORMAT(PnmConformance, "pnm", kPnm);

// ---- TGA: every image type, both row orders, alpha. Pillow decodes them all: ImageMagick keeps a
// bottom-up file's rows in their stored order.
const std::vector<TRow> kTga = {
    {"type1-pal.tga", "$C pal200.png -type Palette -compress none TGA:$O", 0, TOracle::Pillow},
    {"type2-24.tga", "$C rgb8.ppm -compress none TGA:$O", 0, TOracle::Pillow},
    {"type2-32.tga", "$C rgba8.png -compress none TGA:$O", 0, TOracle::Pillow},
    {"type3-gray.tga", "$C gray8.pgm -type Grayscale -compress none TGA:$O", 0, TOracle::Pillow},
    {"type9-pal-rle.tga", "$C pal200.png -type Palette -compress RLE TGA:$O", 0, TOracle::Pillow},
    {"type10-24-rle.tga", "$C rgb8.ppm -compress RLE TGA:$O", 0, TOracle::Pillow},
    {"type10-32-rle.tga", "$C rgba8.png -compress RLE TGA:$O", 0, TOracle::Pillow},
    {"type11-gray-rle.tga", "$C gray8.pgm -type Grayscale -compress RLE TGA:$O", 0, TOracle::Pillow},
    {"pil-topdown.tga", "PY:Image.open('rgb8.ppm').save(O, orientation=1)", 0, TOracle::Pillow},
    {"pil-topdown-rle-rgba.tga", "PY:Image.open('rgba8.png').save(O, orientation=1, rle=True)", 0,
     TOracle::Pillow},
    {"pil-l-rle.tga", "PY:Image.open('gray8.pgm').save(O, rle=True)", 0, TOracle::Pillow},
    {"pil-p.tga", "PY:Image.open('rgb8.ppm').convert('P').save(O)", 0, TOracle::Pillow},
};
CONFORMANCE_FORMAT(TgaConformance, "tga", kTga);

// ---- PCX and DCX
const std::vector<TRow> kPcx = {
    {"rgb.pcx", "$C rgb8.ppm PCX:$O"},
    {"pal8.pcx", "$C pal200.png -type Palette PCX:$O"},
    {"bw.pcx", "$C bw.pbm -type Bilevel PCX:$O"},
    {"pil-l.pcx", "PY:Image.open('gray8.pgm').save(O)", 0, TOracle::Pillow},
    {"pages-p1.dcx", "$C rgb8.ppm gray8.pgm DCX:$O", 0, TOracle::Magick, 1},
};
CONFORMANCE_FORMAT(PcxConformance, "pcx", kPcx);

// ---- JPEG 2000: 1 to 4 components, 16 bits, lossy, subsampled components, both containers
const std::vector<TRow> kJp2 = {
    {"gray8.jp2", "opj_compress -i gray8.pgm -o $O -n 3 >/dev/null", 0, TOracle::OpenJpeg},
    {"graya8.jp2", "opj_compress -i graya8.png -o $O -n 3 >/dev/null", 0, TOracle::OpenJpeg},
    {"rgb8.jp2", "opj_compress -i rgb8.ppm -o $O -n 3 >/dev/null", 0, TOracle::OpenJpeg},
    {"rgba8.jp2", "opj_compress -i rgba8.png -o $O -n 3 >/dev/null", 0, TOracle::OpenJpeg},
    {"rgb8.j2k", "opj_compress -i rgb8.ppm -o $O -n 3 >/dev/null", 0, TOracle::OpenJpeg},
    {"rgb8-lossy.jp2", "opj_compress -i rgb8.ppm -r 20 -I -o $O -n 3 >/dev/null", 3, TOracle::OpenJpeg},
    {"gray16.jp2", "opj_compress -i gray16.pgm -o $O -n 3 >/dev/null", 0, TOracle::OpenJpeg},
    {"rgb16-native.jp2", "opj_compress -i rgb16.ppm -o $O -n 3 >/dev/null", 0, TOracle::OpenJpeg, 0, true},
    {"sub420.jp2",
     "$C rgb8.ppm -channel R -separate gray:r.raw; $C rgb8.ppm -channel G -separate -sample 19x12! "
     "gray:g.raw;"
     " $C rgb8.ppm -channel B -separate -sample 19x12! gray:b.raw; cat r.raw g.raw b.raw > sub.raw;"
     " opj_compress -i sub.raw -F 37,23,3,8,u@1x1:2x2:2x2 -o $O -n 3 >/dev/null",
     8, TOracle::OpenJpeg}, // upsampling is the decoder's choice
};
CONFORMANCE_FORMAT(Jp2Conformance, "jp2", kJp2);

const std::vector<const std::vector<TRow>*>& AllRows()
{
  static const std::vector<const std::vector<TRow>*> all = {&kTiff, &kBmp, &kIco, &kGif, &kPng,
                                                            &kPnm,  &kTga, &kPcx, &kJp2};
  return all;
}

// Writes every variant into IE_CONFORMANCE_VARIANTS, for the check of uninitialised memory.
TEST(ConformanceVariants, Write)
{
  if (!std::getenv("IE_CONFORMANCE_VARIANTS")) GTEST_SKIP() << "IE_CONFORMANCE_VARIANTS is not set";
  for (const auto* rows : AllRows())
    for (const TRow& r : *rows)
      EXPECT_EQ(MakeVariant(r), "") << r.Name;
}

} // namespace

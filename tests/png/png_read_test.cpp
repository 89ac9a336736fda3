// The libpng reader against files ImageMagick and netpbm make at test time: every colour type
// and depth, interlaced or not, with transparency, gamma, resolution and texts, compared pixel
// by pixel with ImageMagick's own decoding; then damaged and hostile files.
#include <gtest/gtest.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/formats/png.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieparams.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "tests/png/png_helpers.h"

namespace {

struct TReadCase
{
  const char* Name;
  const char* Source;  // rgba, rgb, few2, few4, few16, few256, gray2, gray4, gray16, gray256, bw
  const char* Make;    // the tool's command with IN and OUT
  int Depth, ColorType;
};

// PAM sources the cases start from.
std::string Source(const std::string& Kind)
{
  const std::string path = PngScratch("src_" + Kind + ".pam");
  static std::vector<std::string> made;
  if (std::find(made.begin(), made.end(), Kind) != made.end())
    return path;
  made.push_back(Kind);
  const int w = 37, h = 23;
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
std::string Expand(const std::string& Cmd, const std::vector<std::pair<std::string, std::string>>& Values)
{
  std::string out;
  for (size_t p = 0; p < Cmd.size();) {
    bool replaced = false;
    for (const auto& [key, value] : Values)
      if (Cmd.compare(p, key.size(), key) == 0) {
        out += value;
        p += key.size();
        replaced = true;
        break;
      }
    if (!replaced)
      out += Cmd[p++];
  }
  return out;
}

#define IM "/usr/bin/convert IN "
#define CT(t, d) "-define png:color-type=" #t " -define png:bit-depth=" #d " "
const TReadCase kCases[] = {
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
    {"pal8_trns_i", "fewa200", IM CT(3, 8) "-interlace PNG OUT", 8, 3},
    {"graya8", "rgba", IM "-colorspace gray " CT(4, 8) "OUT", 8, 4},
    {"graya16", "rgba", IM "-colorspace gray " CT(4, 16) "OUT", 16, 4},
    {"graya8_i", "rgba", IM "-colorspace gray -interlace PNG " CT(4, 8) "OUT", 8, 4},
    {"rgba8", "rgba", IM "PNG32:OUT", 8, 6},
    {"rgba16", "rgba", IM "PNG64:OUT", 16, 6},
    {"rgba8_i", "rgba", IM "-interlace PNG PNG32:OUT", 8, 6},
    {"rgb_trns", "rgb", "pnmtopng -transparent=rgb:ff/00/1e IN.ppm > OUT", 8, 2},
    {"gray_trns", "gray256", "pnmtopng -transparent=rgb:33/33/33 IN.pgm > OUT", 8, 0},
    {"gray16_trns", "gray256", "pnmdepth 65535 IN.pgm | pnmtopng -force -transparent=rgb:33/33/33 > OUT", 16, 0},
    {"gray1_trns", "gray2", "pnmtopng -transparent=white IN.pgm > OUT", 1, 0},
    {"rgb_gamma_text", "rgb", "pnmtopng -gamma=0.45 -text=TEXT -ztxt=ZTXT -size='2835 3780 1' IN.ppm > OUT", 8, 2},
};

class PngRead : public ::testing::TestWithParam<TReadCase>
{
protected:
  static void SetUpTestSuite()
  {
    IEEnsureInitialized();
    WriteAll(PngScratch("TEXT"), {'T', 'i', 't', 'l', 'e', ' ', 'A', ' ', 'f', 'i', 'r', 's', 't', '\n'});
    WriteAll(PngScratch("ZTXT"), {'C', 'o', 'm', 'm', 'e', 'n', 't', ' ', 'z', 'i', 'p', 'p', 'e', 'd', '\n'});
  }
};

// The netpbm sources some cases need beside the PAM.
void MakeNetpbmSides(const std::string& Pam)
{
  Tool("pamtopnm -assume " + Pam + " > " + Pam + ".ppm");
  Tool("pamtopnm -assume " + Pam + " > " + Pam + ".pgm");
  if (Pam.find("fewa") != std::string::npos || Pam.find("rgba") != std::string::npos) {
    Tool("pamchannel -infile=" + Pam + " 0 1 2 | pamtopnm -assume > " + Pam + ".rgb.ppm");
    Tool("pamchannel -infile=" + Pam + " 3 | pamtopnm -assume > " + Pam + ".alpha.pgm");
  }
}

TEST_P(PngRead, MatchesImageMagickPixelForPixel)
{
  const TReadCase& c = GetParam();
  const std::string in = Source(c.Source);
  MakeNetpbmSides(in);
  const std::string out = PngScratch(std::string(c.Name) + ".png");
  const std::string cmd =
      Expand(c.Make, {{"IN", in}, {"OUT", out}, {"TEXT", PngScratch("TEXT")}, {"ZTXT", PngScratch("ZTXT")}});
  ASSERT_EQ(Tool(cmd), 0) << cmd;
  const std::vector<uint8_t> file = ReadAll(out);
  const TIhdr ih = IhdrOf(file);
  ASSERT_EQ(ih.Depth, c.Depth) << "the tool made another depth: " << cmd;
  ASSERT_EQ(ih.ColorType, c.ColorType) << "the tool made another colour type: " << cmd;
  TRgba want = ReferenceRgba(out);
  ASSERT_FALSE(want.Px.empty());

  for (bool native : {false, true}) {
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    params.ISNATIVEPIXELFORMAT = native;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    ReadPNGStream(&s, &b, params, progress, false);
    ASSERT_FALSE(aborting) << c.Name;
    EXPECT_EQ(params.WIDTH, want.W);
    EXPECT_EQ(params.BITSPERSAMPLE, c.Depth);
    EXPECT_EQ(params.PNG_INTERLACED, ih.Interlace == 1);
    const bool keepsIndexes = native && c.Depth == 8 && (c.ColorType == 3 || c.ColorType == 0);
    if (keepsIndexes) {
      EXPECT_EQ(b.GetPixelFormat(), c.ColorType == 3 ? ie8p : ie8g);
      EXPECT_FALSE(b.GetHasAlphaChannel());  // native mode ignores tRNS
      // Colours still match; transparency is the caller's to apply from the record.
      TRgba got = RgbaOf(b);
      for (size_t i = 3; i < want.Px.size(); i += 4)
        want.Px[i] = 255;
      EXPECT_EQ(FirstDifference(got, want), "") << c.Name << " native";
      continue;
    }
    TRgba got = RgbaOf(b);
    EXPECT_EQ(FirstDifference(got, want), "") << c.Name << (native ? " native" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, PngRead, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// One file read through the component, with the record's fields checked.
class PngReadFields : public ::testing::Test
{
protected:
  void SetUp() override { IEEnsureInitialized(); }
};

TEST_F(PngReadFields, ResolutionTextsAndColourMap)
{
  const std::string in = Source("few16");
  MakeNetpbmSides(in);
  WriteAll(PngScratch("t1"), {'A', 'u', 't', 'h', 'o', 'r', ' ', 'M', 'e', '\n'});
  const std::string out = PngScratch("fields.png");
  ASSERT_EQ(Tool("pnmtopng -ztxt=" + PngScratch("t1") + " -size='3780 2835 1' " + in + ".ppm > " + out), 0);
  // A tEXt before the image data and an iTXt with UTF-8 text after it.
  std::vector<uint8_t> f = ReadAll(out);
  const std::string text = std::string("Description") + '\0' + "long";
  f = InsertChunk(f, MakeChunk("tEXt", std::vector<uint8_t>(text.begin(), text.end())), "IDAT");
  const std::string itxt = std::string("Title") + '\0' + '\0' + '\0' + '\0' + '\0' + "Gr\xC3\xBC\xC3\x9F" "e";
  f = InsertChunk(f, MakeChunk("iTXt", std::vector<uint8_t>(itxt.begin(), itxt.end())), "IEND");
  WriteAll(out, f);
  ASSERT_EQ(Tool("pngcheck " + out), 0);

  TVavevOdIO io(nullptr);
  TIEBitmap b;
  io.SetAttachedIEBitmap(&b);
  io.LoadFromFile(out);
  ASSERT_FALSE(io.Aborting);
  TIOParamsVals& p = *io.Params();
  EXPECT_EQ(p.FILETYPE, ioPNG);
  EXPECT_EQ(p.FILENAME, out);
  EXPECT_EQ(p.DPIX, 96);
  EXPECT_EQ(p.DPIY, 72);
  EXPECT_EQ(p.BITSPERSAMPLE, 4);
  EXPECT_EQ(p.SAMPLESPERPIXEL, 1);
  EXPECT_EQ(p.COLORMAPCOUNT, 16);
  EXPECT_EQ(b.GetPixelFormat(), ie24RGB);
  ASSERT_EQ(p.PNG_TextKeys->Count(), 3);
  EXPECT_EQ(p.PNG_TextKeys->Strings(0), "Author");
  EXPECT_EQ(p.PNG_TextValues->Strings(0), "Me");
  EXPECT_EQ(p.PNG_TextKeys->Strings(1), "Description");
  EXPECT_EQ(p.PNG_TextValues->Strings(1), "long");
  EXPECT_EQ(p.PNG_TextKeys->Strings(2), "Title");
  EXPECT_EQ(p.PNG_TextValues->Strings(2), "Gr\xC3\xBC\xC3\x9F" "e");

  // Parameters alone: the same record, the image untouched.
  TIEBitmap other;
  io.SetAttachedIEBitmap(&other);
  io.ParamsFromFile(out);
  EXPECT_EQ(io.Params()->FILETYPE, ioPNG);
  EXPECT_EQ(io.Params()->WIDTH, 37);
  EXPECT_EQ(other.GetWidth(), 0);
}

TEST_F(PngReadFields, ResolutionWithoutMetreUnitIsTheDefault)
{
  const std::string in = Source("rgb");
  MakeNetpbmSides(in);
  const std::string out = PngScratch("unit0.png");
  ASSERT_EQ(Tool("pnmtopng -size='3000 3000 0' " + in + ".ppm > " + out), 0);
  TVavevOdIO io(nullptr);
  TIEBitmap b;
  io.SetAttachedIEBitmap(&b);
  io.LoadFromFilePNG(out);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->DPIX, gDefaultDPIX);
  EXPECT_EQ(io.Params()->DPIY, gDefaultDPIY);
}

TEST_F(PngReadFields, ProbeLooksAtFourBytesAndKeepsThePosition)
{
  struct
  {
    std::vector<uint8_t> Bytes;
    bool Png;
  } cases[] = {
      {{0x89, 'P', 'N', 'G', 0, 0, 0, 0}, true},
      {{0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5}, true},
      {{0x89, 'P', 'N', 'X', 0x0D, 0x0A, 0x1A, 0x0A}, false},
      {{0x89, 'P', 'N'}, false},
      {{}, false},
  };
  for (auto& c : cases) {
    TMemoryStream m;
    m.WriteBuffer("xy", 2);
    if (!c.Bytes.empty())
      m.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    m.SetPosition(2);
    EXPECT_EQ(IsPNGStream(&m), c.Png);
    EXPECT_EQ(m.Position(), 2);
  }
}

// A valid RGB file made once for the damage cases.
std::vector<uint8_t> GoodFile()
{
  const std::string out = PngScratch("good.png");
  if (ReadAll(out).empty())
    Tool("/usr/bin/convert " + Source("rgb") + " PNG24:" + out);
  return ReadAll(out);
}

struct TReadResult
{
  bool Aborted;
  int Width;
};
TReadResult ReadBytes(const std::vector<uint8_t>& F, TIEBitmap& B)
{
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TReadOnlyMemoryStream s(F.data(), int64_t(F.size()));
  ReadPNGStream(&s, &B, params, progress, false);
  return {aborting, params.WIDTH};
}

TEST_F(PngReadFields, TruncatedFileIsReportedWithTheRowsSoFar)
{
  std::vector<uint8_t> f = GoodFile();
  ASSERT_GT(f.size(), 200u);
  for (size_t cut : {f.size() - 1, f.size() - 13, f.size() / 2, size_t(40), size_t(20), size_t(8)}) {
    TIEBitmap b;
    const TReadResult r = ReadBytes(std::vector<uint8_t>(f.begin(), f.begin() + long(cut)), b);
    EXPECT_TRUE(r.Aborted) << "cut at " << cut;
  }
  // The decoder buffer form says why.
  std::string why;
  TIEBitmap b;
  EXPECT_FALSE(IEPNGDecodeBuffer(f.data(), f.size() / 2, &b, &why));
  EXPECT_NE(why.find("ends early"), std::string::npos) << why;
  EXPECT_TRUE(IEPNGDecodeBuffer(f.data(), f.size(), &b, &why));
  EXPECT_EQ(b.GetWidth(), 37);
}

TEST_F(PngReadFields, CorruptDataAndCrcAbort)
{
  const std::vector<uint8_t> good = GoodFile();
  std::vector<uint8_t> f = good;
  f[30] ^= 0x40;  // IHDR CRC no longer matches
  TIEBitmap b;
  EXPECT_TRUE(ReadBytes(f, b).Aborted);
  f = good;
  f[0] = 'G';  // not a signature
  EXPECT_TRUE(ReadBytes(f, b).Aborted);
  f = good;
  f[24] = 3;  // bit depth 3 does not exist
  std::vector<uint8_t> fixed = MakeChunk("IHDR", std::vector<uint8_t>(f.begin() + 16, f.begin() + 29));
  std::copy(fixed.begin(), fixed.end(), f.begin() + 8);
  EXPECT_TRUE(ReadBytes(f, b).Aborted);
}

TEST_F(PngReadFields, HugeHeaderIsRefusedBeforeAllocation)
{
  std::vector<uint8_t> f = GoodFile();
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{100000, 100000}, {30000, 30000}, {1000000, 1}}) {
    const uint8_t ihdr[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                              uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                              8, 2, 0, 0, 0};
    std::vector<uint8_t> c = MakeChunk("IHDR", std::vector<uint8_t>(ihdr, ihdr + 13));
    std::copy(c.begin(), c.end(), f.begin() + 8);
    TIEBitmap b;
    std::string why;
    EXPECT_FALSE(IEPNGDecodeBuffer(f.data(), f.size(), &b, &why));
    EXPECT_NE(why.find("cannot come from"), std::string::npos) << why;
    EXPECT_EQ(b.GetWidth(), 0);
  }
}

TEST_F(PngReadFields, LoadByContentAndBuffer)
{
  const std::vector<uint8_t> f = GoodFile();
  const std::string noext = PngScratch("picture_without_extension");
  WriteAll(noext, f);
  TVavevOdIO io(nullptr);
  TIEBitmap b;
  io.SetAttachedIEBitmap(&b);
  io.LoadFromFileAuto(noext);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->FILETYPE, ioPNG);
  EXPECT_EQ(b.GetWidth(), 37);
  TIEBitmap c;
  io.SetAttachedIEBitmap(&c);
  io.LoadFromBuffer(f.data(), int32_t(f.size()), 0);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(c.GetHeight(), 23);
}

}  // namespace

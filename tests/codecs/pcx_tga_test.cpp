// PCX/DCX and TGA: files netpbm and ImageMagick write read pixel-exact against ImageMagick's own
// decoding; what we write reads back pixel-exact in ImageMagick and netpbm; the DCX page
// operations; the mended faults (over-long colour maps, growing descriptors, 32/48-bit PCX).
#include "raster_helpers.h"

#include <algorithm>

#include "imaging/formats/iecodecio.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/tga.h"
#include "platform/rtl/exceptions.h"

namespace {

void LoadPcx(const std::vector<uint8_t>& bytes, TLoaded& out)
{
  TMemoryStream m;
  TProgressRec p;
  p.Aborting = &out.Aborted;
  ReadPcxStream(StreamOf(bytes, m), &out.Bitmap, out.Params, int64_t(bytes.size()), p, false);
}

void LoadTga(const std::vector<uint8_t>& bytes, TLoaded& out)
{
  TMemoryStream m;
  TProgressRec p;
  p.Aborting = &out.Aborted;
  ReadTGAStream(StreamOf(bytes, m), &out.Bitmap, out.Params, p, false, out.Alpha, false);
}

std::vector<uint8_t> Write(const std::function<void(TStream*, TProgressRec&)>& Codec, bool& Aborted)
{
  TMemoryStream m;
  std::atomic<bool> aborted{Aborted};
  TProgressRec p;
  p.Aborting = &aborted;
  Codec(&m, p);
  Aborted = aborted;
  return StreamBytes(m);
}

} // namespace

TEST(PCX, ReadsWhatNetpbmAndImageMagickWrite)
{
  const std::string src = Scratch("pcx_src.ppm"), few = Scratch("pcx_few.ppm"), bw = Scratch("pcx_bw.pbm");
  ASSERT_EQ(RunTool(CONVERT " -size 37x23 gradient:red-blue -swirl 90 " + src), 0);
  ASSERT_EQ(RunTool(CONVERT " " + src + " -colors 16 " + few), 0);
  ASSERT_EQ(RunTool(CONVERT " " + src + " -threshold 50% " + bw), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"im24.pcx", CONVERT " " + src + " pcx:-"},
      {"im8.pcx", CONVERT " " + src + " -type Palette pcx:-"},
      {"n24.pcx", "ppmtopcx -24bit " + src},
      {"n8.pcx", "ppmtopcx -8bit " + few},
      {"n4planes.pcx", "ppmtopcx -planes 4 " + few},
      {"n4packed.pcx", "ppmtopcx -packed " + few},
      {"n1.pcx", "ppmtopcx " + bw},
  };
  for (auto& [name, cmd] : cases) {
    SCOPED_TRACE(name);
    const std::string file = Scratch(name);
    ASSERT_EQ(RunTool(cmd + " > " + file), 0);
    TLoaded im;
    LoadPcx(FileBytes(file), im);
    ASSERT_FALSE(im.Aborted);
    // netpbm's own files against netpbm's reader (ImageMagick shows 1-bit PCX inverted).
    std::string ref = file;
    if (name[0] == 'n') {
      ref = file + ".ppm";
      ASSERT_EQ(RunTool("pcxtoppm " + file + " > " + ref), 0);
    }
    EXPECT_EQ(FirstDiff(Widen(im.Bitmap), MagickDecode(ref)), -1);
  }
}

TEST(PCX, WhatWeWriteReadsBackPixelExact)
{
  TIEBitmap pic, few;
  MakePicture(pic, 41, 17); // odd width: even bytes per line with a pad
  MakeFewColours(few, 41, 17);
  struct
  {
    const char* Name;
    TIEBitmap* Source;
    int Bps, Spp;
    TIOPCXCompression Compression;
    bool Exact; // lossless for this source
  } cases[] = {
      {"w24.pcx", &pic, 8, 3, ioPCX_RLE, true},
      {"w24raw.pcx", &pic, 8, 3, ioPCX_UNCOMPRESSED, true},
      {"w32.pcx", &pic, 8, 4, ioPCX_RLE, true},
      {"w48.pcx", &pic, 16, 3, ioPCX_RLE, true},
      {"w8.pcx", &few, 8, 1, ioPCX_RLE, true},
      {"w4.pcx", &few, 4, 1, ioPCX_RLE, true},
      {"w4raw.pcx", &few, 4, 1, ioPCX_UNCOMPRESSED, true},
      {"w1.pcx", &few, 1, 1, ioPCX_RLE, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIOParamsVals params(nullptr);
    params.BITSPERSAMPLE = c.Bps;
    params.SAMPLESPERPIXEL = c.Spp;
    params.PCX_COMPRESSION = c.Compression;
    bool aborted = false;
    const std::vector<uint8_t> bytes =
        Write([&](TStream* s, TProgressRec& p) { WritePcxStream(s, c.Source, params, p); }, aborted);
    ASSERT_FALSE(aborted);
    const std::string file = Scratch(c.Name);
    WriteBytes(file, bytes);
    TLoaded back;
    LoadPcx(bytes, back);
    ASSERT_FALSE(back.Aborted);
    if (c.Bps != 1) {
      EXPECT_EQ(FirstDiff(Widen(back.Bitmap), MagickDecode(file)), -1);
    }
    if (c.Compression == ioPCX_RLE) { // pcxtoppm knows run-length files only
      ASSERT_EQ(RunTool("pcxtoppm " + file + " > " + file + ".ppm"), 0);
      EXPECT_EQ(FirstDiff(MagickDecode(file + ".ppm"), Widen(back.Bitmap)), -1);
    }
    if (c.Exact) {
      EXPECT_EQ(FirstDiff(Widen(back.Bitmap), Widen(*c.Source)), -1);
    }
    EXPECT_EQ(bytes[66] % 2, 0); // bytes per line are even
  }
}

TEST(PCX, RunLengthCodes)
{
  TIEBitmap b(100, 1, ie24RGB);
  b.Fill(0);
  b.SetPixels_ie24RGB(99, 0, CreateRGB(0xC5, 0, 0));
  TIOParamsVals params(nullptr);
  bool aborted = false;
  const std::vector<uint8_t> bytes =
      Write([&](TStream* s, TProgressRec& p) { WritePcxStream(s, &b, params, p); }, aborted);
  // The red line: 99 zeros as runs of 63 and 36, then 0xC5 escaped.
  const std::vector<uint8_t> red(bytes.begin() + 128, bytes.begin() + 134);
  EXPECT_EQ(red, (std::vector<uint8_t>{0xFF, 0, 0xE4, 0, 0xC1, 0xC5}));
}

TEST(PCX, TwoColourPalettesAsNetpbmReadsThem)
{
  // An 8 x 2 one-plane 1-bit file: rows 0xF0 and 0x0F, the two palette entries as given.
  const TRGB black = CreateRGB(0, 0, 0), white = CreateRGB(255, 255, 255);
  struct
  {
    const char* Name;
    TRGB P0, P1;
    bool OneBit;
  } cases[] = {
      {"bw", black, white, true},
      {"wb", white, black, true},
      {"zeroed", black, black, true},
      {"red-blue", CreateRGB(255, 0, 0), CreateRGB(0, 0, 255), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> d(128, 0);
    d[0] = 10, d[1] = 5, d[2] = 1, d[3] = 1;
    IEPut16LE(&d[8], 7);
    IEPut16LE(&d[10], 1);
    d[16] = c.P0.r, d[17] = c.P0.g, d[18] = c.P0.b, d[19] = c.P1.r, d[20] = c.P1.g, d[21] = c.P1.b;
    d[65] = 1;
    IEPut16LE(&d[66], 2);
    d.insert(d.end(), {0xC1, 0xF0, 0x00, 0x0F, 0x00});
    const std::string file = Scratch(std::string("two_") + c.Name + ".pcx");
    WriteBytes(file, d);
    ASSERT_EQ(RunTool("pcxtoppm " + file + " > " + file + ".ppm"), 0);
    TLoaded im;
    LoadPcx(d, im);
    ASSERT_FALSE(im.Aborted);
    EXPECT_EQ(im.Bitmap.GetPixelFormat() == ie1g, c.OneBit);
    EXPECT_EQ(FirstDiff(Widen(im.Bitmap), MagickDecode(file + ".ppm")), -1);
  }
}

TEST(PCX, DamagedFilesAbort)
{
  TIEBitmap pic;
  MakePicture(pic, 30, 20);
  TIOParamsVals params(nullptr);
  bool aborted = false;
  std::vector<uint8_t> good =
      Write([&](TStream* s, TProgressRec& p) { WritePcxStream(s, &pic, params, p); }, aborted);
  auto with = [&](int Offset, uint8_t Value) {
    std::vector<uint8_t> d = good;
    d[size_t(Offset)] = Value;
    return d;
  };
  std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
  std::vector<uint8_t> huge = good;
  huge[8] = huge[9] = huge[10] = huge[11] = 0xFF; // 65536 x 65536 over a few kB
  huge[66] = huge[67] = 0xFF;
  for (const auto& d : {with(0, 9), with(3, 3), with(65, 2), with(66, 2), with(2, 7), truncated, huge}) {
    TLoaded im;
    LoadPcx(d, im);
    EXPECT_TRUE(im.Aborted);
  }
}

TEST(DCX, PagesOfImageMagickAndOurInsertAndDelete)
{
  const std::string a = Scratch("d_a.ppm"), b = Scratch("d_b.ppm"), c = Scratch("d_c.ppm"),
                    dcx = Scratch("m.dcx");
  ASSERT_EQ(RunTool(CONVERT " -size 20x10 gradient:red-blue -depth 8 " + a), 0);
  ASSERT_EQ(RunTool(CONVERT " -size 12x14 gradient:green-white -depth 8 " + b), 0);
  ASSERT_EQ(RunTool(CONVERT " -size 9x9 xc:orange -depth 8 " + c), 0);
  ASSERT_EQ(RunTool(CONVERT " " + a + " " + b + " " + c + " dcx:" + dcx), 0);
  TMemoryStream m;
  StreamOf(FileBytes(dcx), m);
  ASSERT_TRUE(IEDCXTryStream(&m));
  EXPECT_EQ(IEDCXCountStream(&m), 3);
  const std::string pages[] = {a, b, c};
  for (int i = 0; i < 3; i++) {
    TIEBitmap bmp;
    TIOParamsVals params(nullptr);
    params.DCX_IMAGEINDEX = i;
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    m.SetPosition(0);
    IEDCXReadStream(&m, &bmp, params, p, false);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(FirstDiff(Widen(bmp), MagickDecode(pages[i])), -1) << i;
  }
  // Index 5 reads the last page and is brought back to 2.
  TIEBitmap last;
  TIOParamsVals params(nullptr);
  params.DCX_IMAGEINDEX = 5;
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  IEDCXReadStream(&m, &last, params, p, false);
  EXPECT_EQ(params.DCX_IMAGEINDEX, 2);
  EXPECT_EQ(last.GetWidth(), 9);
  // Insert at 1, then ImageMagick sees four pages in our order.
  TIEBitmap pic;
  MakePicture(pic, 15, 6);
  params.DCX_IMAGEINDEX = 1;
  IEDCXInsertStream(&m, &pic, params, p);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(IEDCXCountStream(&m), 4);
  WriteBytes(dcx, StreamBytes(m));
  EXPECT_EQ(FirstDiff(MagickDecode(dcx + "[1]"), Widen(pic)), -1);
  EXPECT_EQ(FirstDiff(MagickDecode(dcx + "[2]"), MagickDecode(b)), -1);
  // An index past the count changes nothing and says so.
  const std::vector<uint8_t> before = StreamBytes(m);
  params.DCX_IMAGEINDEX = 9;
  IEDCXInsertStream(&m, &pic, params, p);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(StreamBytes(m), before);
  // An index that names no page deletes nothing and says so; a real one deletes that page.
  for (int32_t bad : {7, 4, -1}) {
    EXPECT_THROW(IEDCXDeleteStream(&m, bad), EListError) << bad;
    EXPECT_EQ(StreamBytes(m), before) << bad;
  }
  IEDCXDeleteStream(&m, 3);
  EXPECT_EQ(IEDCXCountStream(&m), 3);
  WriteBytes(dcx, StreamBytes(m));
  EXPECT_EQ(FirstDiff(MagickDecode(dcx + "[2]"), MagickDecode(b)), -1);
  // An empty stream becomes a one-page DCX: magic, one offset, zero, the page.
  TMemoryStream empty;
  aborted = false;
  params.DCX_IMAGEINDEX = 0;
  IEDCXInsertStream(&empty, &pic, params, p);
  ASSERT_FALSE(aborted);
  const std::vector<uint8_t> one = StreamBytes(empty);
  EXPECT_EQ(IEGet32LE(one.data()), 987654321u);
  EXPECT_EQ(IEGet32LE(one.data() + 4), 12u);
  EXPECT_EQ(IEGet32LE(one.data() + 8), 0u);
}

TEST(TGA, ReadsWhatImageMagickAndNetpbmWrite)
{
  const std::string src = Scratch("t_src.ppm"), few = Scratch("t_few.ppm"), alpha = Scratch("t_alpha.png");
  ASSERT_EQ(RunTool(CONVERT " -size 33x21 gradient:purple-lime -swirl 90 " + src), 0);
  ASSERT_EQ(RunTool(CONVERT " " + src + " -colors 200 " + few), 0);
  ASSERT_EQ(RunTool(CONVERT " " + src + " -alpha set -channel A -fx 'i/w' +channel " + alpha), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"raw24.tga", CONVERT " " + src + " tga:-"},
      {"rle24.tga", CONVERT " " + src + " -compress RLE tga:-"},
      {"top24.tga", CONVERT " " + src + " -orient TopLeft tga:-"},
      {"toprle.tga", CONVERT " " + src + " -orient TopLeft -compress RLE tga:-"},
      {"map.tga", CONVERT " " + few + " -type Palette tga:-"},
      {"maprle.tga", CONVERT " " + few + " -type Palette -compress RLE tga:-"},
      {"gray.tga", CONVERT " " + src + " -colorspace Gray tga:-"},
      {"alpha.tga", CONVERT " " + alpha + " tga:-"},
      {"alpharle.tga", CONVERT " " + alpha + " -compress RLE tga:-"},
      {"n_rgb.tga", "pamtotga -rgb " + src},
      {"n_rgbnorle.tga", "pamtotga -rgb -norle " + src},
      {"n_cmap.tga", "pamtotga -cmap " + few},
      {"n_mono.tga", "ppmtopgm " + src + " | pamtotga -mono"},
  };
  for (auto& [name, cmd] : cases) {
    SCOPED_TRACE(name);
    const std::string file = Scratch(name);
    ASSERT_EQ(RunTool(cmd + " > " + file), 0);
    TLoaded im;
    LoadTga(FileBytes(file), im);
    ASSERT_FALSE(im.Aborted);
    TRgb16Image ref = MagickDecode(file, true);
    EXPECT_EQ(FirstDiff(Widen(im.Bitmap), ref), -1);
    // Files without an alpha channel are opaque. ImageMagick's alpha of such a TGA is not a
    // reference: on some thread settings (two processors, a thread limit of one) it leaves one
    // pixel's alpha uninitialised.
    if (std::string(name).find("alpha") == std::string::npos) ref.Alpha.assign(ref.Alpha.size(), 65535);
    EXPECT_EQ(AlphaOf(im), ref.Alpha);
  }
}

TEST(TGA, WhatWeWriteReadsBackPixelExact)
{
  TIEBitmap pic, few;
  MakePicture(pic, 35, 13);
  MakeFewColours(few, 35, 13);
  TIEMask mask;
  mask.AllocateBits(35, 13, 8);
  for (int y = 0; y < 13; y++)
    for (int x = 0; x < 35; x++)
      mask.SetPixel(x, y, (x * 7 + y) % 256);
  mask.SetFull(false);
  struct
  {
    const char* Name;
    TIEBitmap* Source;
    int Bps, Spp;
    bool Rle, Gray;
    TIEMask* Mask;
  } cases[] = {
      {"w24.tga", &pic, 8, 3, false, false, nullptr},   {"w24rle.tga", &pic, 8, 3, true, false, nullptr},
      {"w32.tga", &pic, 8, 3, true, false, &mask},      {"w8.tga", &few, 8, 1, true, false, nullptr},
      {"w8raw.tga", &few, 8, 1, false, false, nullptr}, {"w4.tga", &few, 4, 1, true, false, nullptr},
      {"w1.tga", &few, 1, 1, false, false, nullptr},    {"wgray.tga", &pic, 8, 1, true, true, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIOParamsVals params(nullptr);
    params.BITSPERSAMPLE = c.Bps;
    params.SAMPLESPERPIXEL = c.Spp;
    params.TGA_COMPRESSED = c.Rle;
    params.TGA_GRAYLEVEL = c.Gray;
    params.TGA_DESCRIPTOR = "abc";
    bool aborted = false;
    const std::vector<uint8_t> bytes =
        Write([&](TStream* s, TProgressRec& p) { WriteTGAStream(s, c.Source, params, p, c.Mask); }, aborted);
    ASSERT_FALSE(aborted);
    const std::string file = Scratch(c.Name);
    WriteBytes(file, bytes);
    TLoaded back;
    LoadTga(bytes, back);
    ASSERT_FALSE(back.Aborted);
    const TRgb16Image ref = MagickDecode(file, true);
    EXPECT_EQ(FirstDiff(Widen(back.Bitmap), ref), -1);
    EXPECT_EQ(AlphaOf(back), ref.Alpha);
    ASSERT_EQ(RunTool("tgatoppm " + file + " > " + file + ".ppm"), 0);
    EXPECT_EQ(FirstDiff(MagickDecode(file + ".ppm"), Widen(back.Bitmap)), -1);
    if (!c.Gray && c.Bps != 1) {
      EXPECT_EQ(FirstDiff(Widen(back.Bitmap), Widen(*c.Source)), -1);
    }
    // The descriptor goes round unchanged: ID length 4, "abc" and a zero, read back as "abc".
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(back.Params.TGA_DESCRIPTOR, "abc");
    EXPECT_DOUBLE_EQ(back.Params.TGA_GAMMA, 2.2);
  }
}

// 15- and 16-bit colour, in the pixels and in a colour map: each 5-bit level widened by repeating
// its high bits (31 is 255, not 248). Peers scale by 255 / 31, netpbm rounding and ImageMagick
// cutting the fraction: every level is within one of both.
TEST(TGA, FiveBitChannelsReadAsPeersWidenThem)
{
  for (const int type : {2, 10, 1}) {
    for (const int depth : {15, 16}) {
      SCOPED_TRACE(std::to_string(type) + " " + std::to_string(depth));
      // 32 x 3 pixels: row r holds every level of one channel.
      std::vector<uint16_t> words;
      for (int ch = 0; ch < 3; ch++)
        for (int v = 0; v < 32; v++)
          words.push_back(uint16_t(v << (5 * ch)));
      std::vector<uint8_t> f(18, 0);
      f[2] = uint8_t(type);
      IEPut16LE(&f[12], 32);
      IEPut16LE(&f[14], 3);
      f[17] = 0x20; // top row first
      if (type == 1) {
        // The words go into a 96-entry map; the pixels are its indexes.
        f[1] = 1;
        IEPut16LE(&f[5], 96);
        f[7] = uint8_t(depth);
        f[16] = 8;
        for (uint16_t w : words)
          f.insert(f.end(), {uint8_t(w), uint8_t(w >> 8)});
        for (int i = 0; i < 96; i++)
          f.push_back(uint8_t(i));
      } else {
        f[16] = uint8_t(depth);
        for (size_t i = 0; i < words.size(); i++) {
          // Run-length: one raw packet a pixel.
          if (type == 10) f.push_back(0);
          f.insert(f.end(), {uint8_t(words[i]), uint8_t(words[i] >> 8)});
        }
      }
      TLoaded im;
      LoadTga(f, im);
      ASSERT_FALSE(im.Aborted);
      EXPECT_EQ(im.Bitmap.GetPixels(31, 0), (TRGB{255, 0, 0}));
      EXPECT_EQ(im.Bitmap.GetPixels(16, 2), (TRGB{0, 0, 132}));
      EXPECT_EQ(im.Bitmap.GetPixels(3, 1), (TRGB{0, 24, 0}));
      const std::string file = Scratch("five.tga");
      WriteBytes(file, f);
      ASSERT_EQ(RunTool("tgatoppm " + file + " | pamdepth 255 > " + file + ".ppm"), 0);
      EXPECT_LE(MaxDiff(FromBitmap(im.Bitmap), ReadPNM(file + ".ppm")), 1);
      ASSERT_EQ(RunTool(CONVERT " " + file + " -depth 8 " + file + ".im.ppm"), 0);
      EXPECT_LE(MaxDiff(FromBitmap(im.Bitmap), ReadPNM(file + ".im.ppm")), 1);
    }
  }
}

TEST(TGA, MendedFaultsAndDamage)
{
  // A colour map of 300 entries from index 100: entries past 255 are skipped, not written past
  // the palette; the pixels after the map still decode.
  std::vector<uint8_t> d(18, 0);
  d[1] = 1, d[2] = 1;
  IEPut16LE(&d[3], 100);
  IEPut16LE(&d[5], 300);
  d[7] = 24;
  IEPut16LE(&d[12], 2);
  IEPut16LE(&d[14], 1);
  d[16] = 8;
  for (int i = 0; i < 300; i++)
    d.insert(d.end(), {uint8_t(i), uint8_t(i), 200});
  d.insert(d.end(), {100, 255});
  TLoaded im;
  LoadTga(d, im);
  ASSERT_FALSE(im.Aborted);
  EXPECT_EQ(im.Bitmap.GetPixels(0, 0), (TRGB{0, 0, 200}));
  EXPECT_EQ(im.Bitmap.GetPixels(1, 0), (TRGB{155, 155, 200}));
  // Truncated pixel data, an empty size, a bad depth and a huge size over a few bytes abort.
  TIEBitmap pic;
  MakePicture(pic, 20, 20);
  TIOParamsVals params(nullptr);
  params.TGA_COMPRESSED = true;
  bool aborted = false;
  std::vector<uint8_t> good =
      Write([&](TStream* s, TProgressRec& p) { WriteTGAStream(s, &pic, params, p, nullptr); }, aborted);
  std::vector<uint8_t> cut(good.begin(), good.begin() + 300);
  std::vector<uint8_t> empty = good, depth = good, huge = good;
  empty[12] = empty[13] = 0;
  depth[16] = 12;
  huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;
  for (const auto& bad : {cut, empty, depth, huge}) {
    TLoaded b;
    LoadTga(bad, b);
    EXPECT_TRUE(b.Aborted);
  }
  // 15-bit colour reads as 5-5-5; 16 bits in a gray image are a gray byte and an alpha byte.
  struct
  {
    const char* Name;
    uint8_t Type, Depth, Desc;
    std::vector<uint8_t> Pixels;
    TRGB Want[2];
    int Alpha[2]; // -1: no alpha channel
  } bits[] = {
      {"15-bit colour", 2, 15, 0, {0x00, 0x7C, 0xE0, 0x83}, {{0, 0, 255}, {0, 255, 0}}, {-1, -1}},
      {"16-bit gray with alpha",
       3,
       16,
       8,
       {0x40, 0xC0, 0xFF, 0x10},
       {{64, 64, 64}, {255, 255, 255}},
       {0xC0, 0x10}},
      {"16-bit gray, run-length", 11, 16, 8, {0x81, 0x40, 0xC0}, {{64, 64, 64}, {64, 64, 64}}, {0xC0, 0xC0}},
      {"16-bit gray, no alpha bits",
       3,
       16,
       0,
       {0x40, 0xC0, 0xFF, 0x10},
       {{64, 64, 64}, {255, 255, 255}},
       {-1, -1}},
  };
  for (const auto& c : bits) {
    std::vector<uint8_t> f(18 + c.Pixels.size(), 0);
    std::copy(c.Pixels.begin(), c.Pixels.end(), f.begin() + 18);
    f[2] = c.Type;
    IEPut16LE(&f[12], 2);
    IEPut16LE(&f[14], 1);
    f[16] = c.Depth;
    f[17] = c.Desc;
    TLoaded t;
    LoadTga(f, t);
    ASSERT_FALSE(t.Aborted) << c.Name;
    for (int x = 0; x < 2; x++) {
      EXPECT_EQ(t.Bitmap.GetPixels(x, 0), c.Want[x]) << c.Name << " " << x;
      if (c.Alpha[x] < 0)
        EXPECT_EQ(t.Alpha, nullptr) << c.Name;
      else
        EXPECT_EQ(t.Alpha ? t.Alpha->GetPixel(x, 0) : -1, c.Alpha[x]) << c.Name << " " << x;
    }
  }
  // A long descriptor is cut to what the ID length holds.
  params.TGA_DESCRIPTOR = std::string(400, 'x');
  std::vector<uint8_t> longId =
      Write([&](TStream* s, TProgressRec& p) { WriteTGAStream(s, &pic, params, p, nullptr); }, aborted);
  EXPECT_EQ(longId[0], 255);
  // An image of another pixel format is written from a 24-bit copy.
  TIEBitmap gray(5, 4, ie8g);
  gray.Fill(77);
  std::vector<uint8_t> fromGray =
      Write([&](TStream* s, TProgressRec& p) { WriteTGAStream(s, &gray, params, p, nullptr); }, aborted);
  ASSERT_FALSE(aborted);
  TLoaded g;
  LoadTga(fromGray, g);
  EXPECT_EQ(g.Bitmap.GetPixels(3, 3), (TRGB{77, 77, 77}));
}

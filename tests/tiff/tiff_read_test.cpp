// TIFF reader: files libtiff's tools and ImageMagick write at test time, in every compression,
// layout, photometric, depth and byte order, read pixel-exact where lossless; hand-made pages
// for the edge cases and the damaged files no tool writes.
#include "tiff_helpers.h"

#include <zlib.h>

#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/core/tiffdir.h"
#include "imaging/io/ieiohelpers.h"

namespace {

// The RGB test picture as a PPM (odd size, so tiles and strips run past the edges).
std::string SourcePPM(TRgbImage& Im)
{
  static TRgbImage im;
  static std::string path;
  if (path.empty()) {
    TIEBitmap b;
    MakePicture(b, 67, 53);
    path = Scratch("src.ppm");
    WritePPM(b, path);
    im = FromBitmap(b);
  }
  Im = im;
  return path;
}

// A gray ramp with texture.
std::string SourcePGM(std::vector<uint8_t>& Gray, int& W, int& H)
{
  W = 61, H = 37;
  Gray.resize(size_t(W) * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      Gray[size_t(y) * W + x] = uint8_t((x * 4 + y * 3 + ((x ^ y) & 8) * 9) & 255);
  std::string path = Scratch("gray.pgm");
  WritePGM(W, H, Gray, path);
  return path;
}

} // namespace

TEST(TIFFRead, RGBInEveryCompressionLayoutAndByteOrder)
{
  TRgbImage want;
  const std::string src = SourcePPM(want);
  const std::string base = Scratch("rgb_base.tif");
  Tool("ppm2tiff -c none " + src + " " + base);
  const char* variants[] = {
      "-c none",
      "-c lzw",
      "-c lzw:2",
      "-c zip",
      "-c zip:2",
      "-c packbits",
      "-c none -r 5",
      "-c lzw:2 -r 7 -B",
      "-c zip -B",
      "-c packbits -L",
      "-c none -t -w 16 -l 16",
      "-c lzw:2 -t -w 32 -l 16 -B",
      "-c zip -t -w 16 -l 48",
      "-c none -p separate",
      "-c lzw -p separate -r 9",
      "-c zip:2 -p separate -B",
      "-c packbits -p separate -t -w 16 -l 16",
  };
  int n = 0;
  for (const char* v : variants) {
    const std::string out = Scratch("rgb_" + std::to_string(n++) + ".tif");
    Tool(std::string(TIFFCP) + " " + v + " " + base + " " + out);
    TTiffPage page;
    LoadTiff(out, page);
    EXPECT_FALSE(page.Aborted) << v << ": " << page.Error;
    EXPECT_EQ(page.Bitmap.GetPixelFormat(), ie24RGB) << v;
    EXPECT_EQ(MaxDiff(FromBitmap(page.Bitmap), want), 0) << v;
  }
}

TEST(TIFFRead, GrayBothPhotometricsAndEveryDepth)
{
  std::vector<uint8_t> gray;
  int W, H;
  const std::string src = SourcePGM(gray, W, H);
  struct
  {
    const char* Make; // %s = source, %o = output
    int Bits;
  } cases[] = {
      {"ppm2tiff -c none %s %o", 8},
      {"ppm2tiff -c lzw:2 %s %o", 8},
      {CONVERT " %s -define tiff:photometric=min-is-white -compress none %o", 8},
      {CONVERT " %s -define tiff:photometric=min-is-white -compress lzw %o", 8},
      {CONVERT " %s -depth 16 -compress none %o", 16},
      {CONVERT " %s -depth 16 -compress zip -define tiff:endian=msb %o", 16},
      {CONVERT " %s -depth 4 -compress none %o", 4},
      {CONVERT " %s -depth 2 -compress none %o", 2},
      {CONVERT " %s -depth 4 -define tiff:photometric=min-is-white -compress lzw %o", 4},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = Scratch("gray_" + std::to_string(n++) + ".tif");
    std::string cmd = c.Make;
    cmd.replace(cmd.find("%s"), 2, src);
    cmd.replace(cmd.find("%o"), 2, out);
    Tool(cmd);
    // What ImageMagick makes of its own file is the reference (its depth reduction rounds).
    const std::string ref = Scratch("gray_ref.pgm");
    Tool(std::string(CONVERT) + " " + out + " -depth 8 pgm:" + ref);
    const std::vector<uint8_t> want = GrayOf(ReadPNM(ref));
    for (bool native : {false, true}) {
      TTiffPage page;
      LoadTiff(out, page, 0, native);
      ASSERT_FALSE(page.Aborted) << cmd << ": " << page.Error;
      const TIEPixelFormat pf = page.Bitmap.GetPixelFormat();
      std::vector<uint8_t> got(gray.size());
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          uint8_t v;
          if (pf == ie16g) {
            v = uint8_t(page.Bitmap.GetPixels_ie16g(x, y) >> 8);
          } else if (pf == ie8g) {
            v = page.Bitmap.GetPixels_ie8(x, y);
          } else {
            v = page.Bitmap.GetPixels(x, y).g;
          }
          got[size_t(y) * W + x] = v;
        }
      EXPECT_EQ(got, want) << cmd << (native ? " native" : "");
      if (native && c.Bits == 8) {
        EXPECT_EQ(pf, ie8g);
      }
      if (native && c.Bits == 16) {
        EXPECT_EQ(pf, ie16g);
      }
    }
  }
}

TEST(TIFFRead, BilevelInEveryFaxCodingAndFillOrder)
{
  const int W = 203, H = 71;
  std::vector<bool> black(size_t(W) * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      black[size_t(y) * W + x] =
          ((x / 5 + y / 3) % 4 == 0) || (x > 150 && y > 20 && y < 30) || x == 0 || y == H - 1;
  const std::string pbm = Scratch("bw.pbm");
  WritePBM(W, H, black, pbm);
  const std::string base = Scratch("bw_base.tif");
  Tool("ppm2tiff -c none " + pbm + " " + base);
  // Group 3 files as a fax machine sends them (fax2tiff takes raw G3 from pbmtog3).
  const std::string g3 = Scratch("bw.g3"), faxed = Scratch("bw_fax.tif");
  Tool("pbmtog3 -nofixedwidth " + pbm + " > " + g3);
  Tool("fax2tiff -M -1 -X " + std::to_string(W) + " -o " + faxed + " " + g3);
  const char* variants[] = {"-c none",
                            "-c packbits",
                            "-c lzw",
                            "-c zip",
                            "-c g3",
                            "-c g3:2d",
                            "-c g3:2d:fill",
                            "-c g3:1d:fill",
                            "-c g4",
                            "-c g4 -f lsb2msb",
                            "-c g3:2d -f lsb2msb -B",
                            "-c g4 -r 16",
                            "-c g4 -t -w 64 -l 32"};
  std::vector<std::string> files;
  int n = 0;
  for (const char* v : variants) {
    files.push_back(Scratch("bw_" + std::to_string(n++) + ".tif"));
    Tool(std::string(TIFFCP) + " " + v + " " + base + " " + files.back());
  }
  files.push_back(faxed);
  // The same Group 4 data marked BlackIsZero means the inverse picture (as libtiff reads it).
  const std::string inverse = Scratch("bw_g4_mib.tif");
  Tool(std::string(TIFFCP) + " -c g4 " + base + " " + inverse);
  Tool("tiffset -s 262 1 " + inverse);
  {
    TTiffPage page;
    LoadTiff(inverse, page);
    ASSERT_FALSE(page.Aborted) << page.Error;
    int wrong = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        wrong += page.Bitmap.GetPixels_ie1g(x, y) != black[size_t(y) * W + x];
    EXPECT_EQ(wrong, 0);
  }
  for (const std::string& f : files) {
    TTiffPage page;
    LoadTiff(f, page);
    ASSERT_FALSE(page.Aborted) << f << ": " << page.Error;
    // Whole pages, the rows after fax2tiff's end-of-page codes included.
    EXPECT_EQ(page.Params.TIFF_WARNINGTOT, 0) << f << ": " << page.Error;
    ASSERT_EQ(page.Bitmap.GetPixelFormat(), ie1g) << f;
    ASSERT_EQ(page.Bitmap.GetWidth(), W);
    // fax2tiff counts the end-of-page EOLs of the raw fax as blank rows.
    ASSERT_EQ(page.Bitmap.GetHeight(), f == faxed ? H + 6 : H) << f;
    int wrong = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        wrong += page.Bitmap.GetPixels_ie1g(x, y) == black[size_t(y) * W + x];
    EXPECT_EQ(wrong, 0) << f << " " << ToolOutput("tiffinfo " + f);
  }
}

// Colour pages of 4, 2 and 1 bits a sample (67 pixels a row: rows end inside a byte), chunky
// and in planes, read as ImageMagick reads its own files.
TEST(TIFFRead, RGBOfFewBitsASample)
{
  TRgbImage src;
  const std::string ppm = SourcePPM(src);
  int n = 0;
  for (int bits : {4, 2, 1})
    for (const char* layout : {"", " -interlace plane"}) {
      const std::string out = Scratch("rgb_bits_" + std::to_string(n++) + ".tif");
      Tool(std::string(CONVERT) + " " + ppm + " -type TrueColor -depth " + std::to_string(bits) + layout +
           " -compress none " + out);
      const std::string ref = Scratch("rgb_bits_ref.ppm");
      Tool(std::string(CONVERT) + " " + out + " -depth 8 ppm:" + ref);
      TTiffPage page;
      LoadTiff(out, page);
      ASSERT_FALSE(page.Aborted) << bits << layout << ": " << page.Error;
      ASSERT_EQ(page.Params.BITSPERSAMPLE, bits) << layout;
      ASSERT_EQ(page.Params.SAMPLESPERPIXEL, 3) << layout;
      EXPECT_EQ(MaxDiff(FromBitmap(page.Bitmap), ReadPNM(ref)), 0) << bits << layout;
    }
}

TEST(TIFFRead, PaletteAtEightAndFourBits)
{
  TRgbImage pic;
  const std::string src = SourcePPM(pic);
  for (const char* opts :
       {"-colors 200 -type palette", "-colors 16 -type palette", "-colors 2 -type palette"}) {
    const std::string out = Scratch("pal.tif"), ref = Scratch("pal.ppm");
    Tool(std::string(CONVERT) + " " + src + " " + opts + " -compress lzw " + out);
    Tool(std::string(CONVERT) + " " + out + " -depth 8 ppm:" + ref);
    for (bool native : {false, true}) {
      TTiffPage page;
      LoadTiff(out, page, 0, native);
      ASSERT_FALSE(page.Aborted) << opts << ": " << page.Error;
      // ImageMagick rounds 16-bit map entries, the high byte is what the file means.
      EXPECT_LE(MaxDiff(FromBitmap(page.Bitmap), ReadPNM(ref)), 1) << opts;
      EXPECT_EQ(page.Params.TIFF_PHOTOMETINTEPRET, ioTIFF_RGBPALETTE);
      EXPECT_GT(page.Params.COLORMAPCOUNT, 0);
    }
  }
}

TEST(TIFFRead, AlphaAssociatedAndNot)
{
  TRgbImage pic;
  const std::string src = SourcePPM(pic);
  std::vector<uint8_t> a(size_t(pic.W) * pic.H);
  for (int y = 0; y < pic.H; y++)
    for (int x = 0; x < pic.W; x++)
      a[size_t(y) * pic.W + x] = uint8_t(x * 255 / (pic.W - 1));
  const std::string alpha = Scratch("alpha.pgm");
  WritePGM(pic.W, pic.H, a, alpha);
  for (const char* kind : {"unassociated", "associated"}) {
    const std::string out = Scratch(std::string("rgba_") + kind + ".tif");
    Tool(std::string(CONVERT) + " " + src + " " + alpha +
         " -alpha off -compose CopyOpacity -composite -define tiff:alpha=" + kind + " -compress lzw " + out);
    const std::string ref = Scratch("rgba_ref.ppm"), refA = Scratch("rgba_ref_a.pgm");
    Tool(std::string(CONVERT) + " " + out + " -alpha off -depth 8 ppm:" + ref);
    Tool(std::string(CONVERT) + " " + out + " -alpha extract -depth 8 pgm:" + refA);
    TTiffPage page;
    LoadTiff(out, page);
    ASSERT_FALSE(page.Aborted) << page.Error;
    ASSERT_TRUE(page.Alpha);
    const TRgbImage got = FromBitmap(page.Bitmap), want = ReadPNM(ref);
    const std::vector<uint8_t> wantA = GrayOf(ReadPNM(refA));
    int worst = 0;
    for (int y = 0; y < pic.H; y++)
      for (int x = 0; x < pic.W; x++) {
        const size_t i = size_t(y) * pic.W + x;
        EXPECT_EQ(page.Alpha->GetPixel(x, y), wantA[i]);
        // Premultiplied colour comes back only as exactly as its alpha allows.
        if (wantA[i] >= 64)
          for (int k = 0; k < 3; k++)
            worst = std::max(worst, std::abs(got.Rgb[3 * i + k] - want.Rgb[3 * i + k]));
      }
    EXPECT_LE(worst, std::string(kind) == "associated" ? 2 : 0) << kind;
  }
}

TEST(TIFFRead, CMYKEightAndSixteenBits)
{
  TRgbImage pic;
  const std::string src = SourcePPM(pic);
  for (const char* depth : {"8", "16"}) {
    const std::string out = Scratch(std::string("cmyk") + depth + ".tif"), raw = Scratch("cmyk.raw");
    Tool(std::string(CONVERT) + " " + src + " -colorspace CMYK -depth " + depth + " -compress lzw " + out);
    Tool(std::string(CONVERT) + " " + out + " -depth 8 cmyk:" + raw);
    const std::vector<uint8_t> want = FileBytes(raw);
    TTiffPage page;
    LoadTiff(out, page, 0, true);
    ASSERT_FALSE(page.Aborted) << page.Error;
    ASSERT_EQ(page.Bitmap.GetPixelFormat(), ieCMYK);
    int worst = 0;
    for (int y = 0; y < pic.H; y++)
      for (int x = 0; x < pic.W; x++) {
        const TCMYK c = page.Bitmap.GetPixels_ieCMYK(x, y); // stored inverted
        const uint8_t* w = &want[(size_t(y) * pic.W + x) * 4];
        const int d[4] = {255 - c.c - w[0], 255 - c.m - w[1], 255 - c.y - w[2], 255 - c.k - w[3]};
        for (int v : d)
          worst = std::max(worst, std::abs(v));
      }
    // Sixteen-bit samples keep their high byte, ImageMagick rounds.
    EXPECT_LE(worst, std::string(depth) == "8" ? 0 : 1) << depth;
  }
}

TEST(TIFFRead, CIELabAndJpegAgainstLibtiff)
{
  TRgbImage pic;
  const std::string src = SourcePPM(pic);
  const std::string base = Scratch("jbase.tif");
  Tool("ppm2tiff -c none " + src + " " + base);
  struct
  {
    std::string Make;
    int Tolerance;
    bool ImageMagickReference;
  } cases[] = {
      // 8-bit CIELab is lossy and every converter differs a little: ImageMagick is the reference.
      {std::string(CONVERT) + " " + src + " -colorspace Lab -compress none %o", 24, true},
      {std::string(TIFFCP) + " -c jpeg:90 -r 64 " + base + " %o", 0, false},
      {std::string(TIFFCP) + " -c jpeg:90 -r 16 -B " + base + " %o", 0, false},
      {std::string(TIFFCP) + " -c jpeg:90 -t -w 32 -l 32 " + base + " %o", 0, false},
      {std::string(CONVERT) + " " + src + " -compress jpeg -quality 92 %o", 0, false},
      {std::string(CONVERT) + " " + src + " -colorspace gray -compress jpeg %o", 0, false},
      {std::string(CONVERT) + " " + src + " -colorspace CMYK -compress jpeg %o", 0, false},
  };
  int n = 0;
  for (auto& c : cases) {
    const std::string out = Scratch("lj_" + std::to_string(n++) + ".tif"), ref = Scratch("lj_ref.ppm");
    std::string cmd = c.Make;
    cmd.replace(cmd.find("%o"), 2, out);
    Tool(cmd);
    if (c.ImageMagickReference) {
      Tool(std::string(CONVERT) + " " + out + " -depth 8 ppm:" + ref);
    } else {
      // libtiff decodes through the same libjpeg; tiff2rgba gives its RGB.
      const std::string rgba = Scratch("lj_rgba.tif");
      Tool("tiff2rgba -c none " + out + " " + rgba);
      Tool(std::string(CONVERT) + " " + rgba + " -alpha off -depth 8 ppm:" + ref);
    }
    TTiffPage page;
    LoadTiff(out, page);
    ASSERT_FALSE(page.Aborted) << cmd << ": " << page.Error;
    EXPECT_LE(MaxDiff(FromBitmap(page.Bitmap), ReadPNM(ref)), c.Tolerance) << cmd;
  }
}

TEST(TIFFRead, PagesOfAMultiPageFile)
{
  TRgbImage pic;
  const std::string src = SourcePPM(pic);
  std::vector<uint8_t> gray;
  int W, H;
  const std::string pgm = SourcePGM(gray, W, H);
  const std::string a = Scratch("mp_a.tif"), b = Scratch("mp_b.tif"), all = Scratch("mp.tif");
  Tool("ppm2tiff -c lzw " + src + " " + a);
  Tool("ppm2tiff -c zip " + pgm + " " + b);
  Tool(std::string(TIFFCP) + " " + a + " " + b + " " + a + " " + all);
  TMemoryStream m;
  m.LoadFromFile(all);
  EXPECT_EQ(_EnumTIFFImStream(&m), 3);
  TTiffPage page;
  LoadTiff(all, page, 1);
  ASSERT_FALSE(page.Aborted) << page.Error;
  EXPECT_EQ(page.Pages, 3);
  EXPECT_EQ(page.Params.TIFF_IMAGECOUNT, 3);
  EXPECT_EQ(GrayOf(FromBitmap(page.Bitmap)), gray);
  TTiffPage past;
  LoadTiff(all, past, 3);
  EXPECT_TRUE(past.Aborted);
  EXPECT_NE(past.Error.find("no page 3"), std::string::npos) << past.Error;
}

TEST(TIFFRead, TagsIntoTheRecord)
{
  TTiffBuilder b(false);
  BasicPage(b, 4, 2, 8, 1, 1);
  b.SetStrip({0, 64, 128, 255, 1, 2, 3, 4});
  b.AddRational(282, 300, 1);
  b.AddRational(283, 200, 2);
  b.Add(296, 3, {3}); // centimetres
  b.AddAscii(269, "doc");
  b.AddAscii(270, "A description");
  b.AddAscii(305, "Software name");
  b.Add(297, 3, {3, 10});
  b.Add(274, 3, {6});
  TTiffPage page;
  LoadTiffBytes(b.Build(), page, 0, true);
  ASSERT_FALSE(page.Aborted) << page.Error;
  TIOParamsVals& p = page.Params;
  EXPECT_EQ(p.DPIX, 762);
  EXPECT_EQ(p.DPIY, 254);
  EXPECT_DOUBLE_EQ(p.EXIF_XRESOLUTION, 300);
  EXPECT_EQ(p.TIFF_DOCUMENTNAME, "doc");
  EXPECT_EQ(p.TIFF_IMAGEDESCRIPTION, "A description");
  EXPECT_EQ(p.EXIF_SOFTWARE, "Software name");
  EXPECT_EQ(p.TIFF_PAGENUMBER, 3);
  EXPECT_EQ(p.TIFF_PAGECOUNT, 10);
  EXPECT_EQ(p.TIFF_ORIENTATION, 6);
  EXPECT_EQ(p.EXIF_ORIENTATION, 6);
  EXPECT_EQ(page.Bitmap.GetPixels_ie8(3, 0), 255);
  EXPECT_EQ(page.Bitmap.GetPixels_ie8(0, 1), 1);
}

TEST(TIFFRead, EdgeCasesOfTheLayout)
{
  // One sample of one bit that says RGB reads as WhiteIsZero.
  {
    TTiffBuilder b;
    BasicPage(b, 8, 1, 1, 1, 2);
    b.SetStrip({0xF0});
    TTiffPage page;
    LoadTiffBytes(b.Build(), page);
    ASSERT_FALSE(page.Aborted) << page.Error;
    EXPECT_EQ(page.Bitmap.GetPixelFormat(), ie1g);
    EXPECT_FALSE(page.Bitmap.GetPixels_ie1g(0, 0));
    EXPECT_TRUE(page.Bitmap.GetPixels_ie1g(7, 0));
  }
  // Twelve-bit data in sixteen-bit words from "Look@Molli v1.1" shifts by 4.
  {
    TTiffBuilder b;
    BasicPage(b, 2, 1, 16, 1, 1);
    b.SetStrip({0x00, 0x0F, 0x10, 0x00}); // 0x0F00 and 0x0010
    b.AddAscii(305, "Look@Molli v1.1 scanner");
    TTiffPage page;
    LoadTiffBytes(b.Build(), page);
    ASSERT_FALSE(page.Aborted) << page.Error;
    EXPECT_EQ(page.Bitmap.GetPixels(0, 0).g, 0xF0);
    EXPECT_EQ(page.Bitmap.GetPixels(1, 0).g, 0x01);
  }
  // No RowsPerStrip: one strip; without StripByteCounts it reads to the end of the stream.
  {
    TTiffBuilder b;
    BasicPage(b, 3, 2, 8, 1, 1);
    b.Remove(278);
    b.SetStrip({10, 20, 30, 40, 50, 60});
    b.NoByteCounts = true;
    TTiffPage page;
    LoadTiffBytes(b.Build(), page);
    ASSERT_FALSE(page.Aborted) << page.Error;
    EXPECT_EQ(page.Bitmap.GetPixels(0, 0).g, 10);
    EXPECT_EQ(page.Bitmap.GetPixels(2, 1).g, 60);
  }
}

TEST(TIFFRead, DamagedAndHostileFilesFailClearly)
{
  struct TCase
  {
    const char* What;
    std::vector<uint8_t> File;
    const char* Message;
    bool BeforeAllocation = true;
  };
  std::vector<TCase> cases;
  {
    TTiffBuilder b;
    BasicPage(b, 4, 4, 8, 1, 1, 99);
    b.SetStrip(std::vector<uint8_t>(16, 1));
    cases.push_back({"unknown compression", b.Build(), "compression 99"});
  }
  {
    TTiffBuilder b;
    BasicPage(b, 100000, 100000, 8, 3, 2);
    b.SetStrip(std::vector<uint8_t>(64, 1));
    cases.push_back({"decompression bomb", b.Build(), "100000 x 100000"});
  }
  {
    TTiffBuilder b;
    BasicPage(b, 4, 4, 8, 1, 3);
    b.SetStrip(std::vector<uint8_t>(16, 1));
    cases.push_back({"palette without a map", b.Build(), "colour map"});
  }
  {
    std::vector<uint8_t> big = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    cases.push_back({"BigTIFF", big, "BigTIFF"});
  }
  {
    cases.push_back({"not a TIFF", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0}, "\"II\""});
  }
  {
    TTiffBuilder b;
    BasicPage(b, 4, 4, 8, 1, 6);
    b.SetStrip(std::vector<uint8_t>(48, 1));
    cases.push_back({"YCbCr without JPEG", b.Build(), "photometric interpretation 6"});
  }
  {
    TTiffBuilder b;
    BasicPage(b, 4, 4, 32, 1, 1);
    b.Add(339, 3, {3});
    b.SetStrip(std::vector<uint8_t>(64, 1));
    cases.push_back({"floating point", b.Build(), "floating-point"});
  }
  {
    // Within the memory floor, but every row costs a pass through the decoders.
    TTiffBuilder b;
    BasicPage(b, 1, 10000000, 8, 1, 1);
    b.SetStrip(std::vector<uint8_t>(16, 1));
    cases.push_back({"one pixel wide, ten million rows", b.Build(), "rows are more than"});
  }
  {
    TTiffBuilder b;
    BasicPage(b, 64, 200000, 8, 1, 1);
    b.Add(278, 4, {1});
    b.SetStrip(std::vector<uint8_t>(64, 1));
    cases.push_back({"200,000 strips and one offset", b.Build(), "cut into 200000 strips but lists 1"});
  }
  {
    // Strips one byte apart, each claiming 2 KB: the shared bytes count once, so the 108 MB
    // picture is more than 2 KB of Deflate data can make.
    TTiffBuilder b;
    BasicPage(b, 6000, 6000, 8, 1, 1, 8);
    b.Add(278, 4, {94});
    b.SetStrip(std::vector<uint8_t>(2100, 0));
    std::vector<uint32_t> offsets, counts(64, 2048);
    for (uint32_t i = 0; i < 64; i++)
      offsets.push_back(8 + i);
    b.Add(273, 4, offsets);
    b.Add(279, 4, counts);
    cases.push_back({"overlapping Deflate strips", b.Build(), "promises 6000 x 6000"});
  }
  {
    // A two-colour palette page of 16384 x 16384, Deflate at its best ratio (32 KB): widened to
    // 24 bits it is 805 MB, more than the 2048 bytes a byte of data a picture may cost.
    const uint32_t side = 16384;
    std::vector<uint8_t> rows(size_t(side / 8) * side, 0);
    uLongf n = compressBound(uLong(rows.size()));
    std::vector<uint8_t> z(n);
    EXPECT_EQ(compress2(z.data(), &n, rows.data(), uLong(rows.size()), 9), Z_OK);
    z.resize(n);
    TTiffBuilder b;
    BasicPage(b, int(side), int(side), 1, 1, 3, 8);
    std::vector<uint32_t> map(6, 0);
    map[0] = 65535, map[3] = 65535; // red and green
    b.Add(320, 3, map);
    b.SetStrip(z);
    cases.push_back({"two colours widened past what their data pays", b.Build(), "promises 16384 x 16384"});
  }
  for (const TCase& c : cases) {
    TTiffPage page;
    LoadTiffBytes(c.File, page);
    EXPECT_TRUE(page.Aborted) << c.What;
    EXPECT_NE(page.Error.find(c.Message), std::string::npos) << c.What << ": " << page.Error;
    if (c.BeforeAllocation) {
      EXPECT_EQ(page.Bitmap.GetWidth(), 0) << c.What << ": nothing allocated";
    }
  }
}

// Deflate strips whose stream fits the strip exactly, runs past it, ends early, is cut off or
// is damaged: the rows that decode are kept, the rest are blank, and a strip that is not whole
// is counted and named.
TEST(TIFFRead, DeflateStripsOfEveryLength)
{
  const int w = 5, h = 4;
  std::vector<uint8_t> rows(size_t(w) * 6);
  for (size_t i = 0; i < rows.size(); i++)
    rows[i] = uint8_t(10 + 7 * i);
  auto deflated = [&](size_t Rows) {
    uLongf n = compressBound(uLong(Rows * w));
    std::vector<uint8_t> z(n);
    EXPECT_EQ(compress2(z.data(), &n, rows.data(), uLong(Rows * w), 6), Z_OK);
    z.resize(n);
    return z;
  };
  struct TCase
  {
    const char* What;
    std::vector<uint8_t> Strip;
    int GoodRows; // rows equal to the source; the rest read as 0
    bool Whole;
  };
  std::vector<uint8_t> cut = deflated(4);
  cut.resize(cut.size() / 2);
  std::vector<uint8_t> damaged = deflated(4);
  damaged[2] = 0x07; // a last block of the reserved type 3
  const std::vector<TCase> cases = {{"exact", deflated(4), 4, true},
                                    {"longer than the strip", deflated(6), 4, true},
                                    {"two rows", deflated(2), 2, false},
                                    {"cut off", cut, -1, false},
                                    {"damaged", damaged, 0, false}};
  for (const TCase& c : cases) {
    TTiffBuilder b;
    BasicPage(b, w, h, 8, 1, 1, 8);
    b.SetStrip(c.Strip);
    TTiffPage page;
    LoadTiffBytes(b.Build(), page);
    EXPECT_FALSE(page.Aborted) << c.What << ": " << page.Error;
    EXPECT_EQ(page.Params.TIFF_WARNINGTOT, c.Whole ? 0 : 1) << c.What;
    if (!c.Whole) {
      EXPECT_NE(page.Error.find("the Deflate data of strip 0"), std::string::npos)
          << c.What << ": " << page.Error;
    }
    ASSERT_EQ(page.Bitmap.GetWidth(), w) << c.What;
    int good = 0;
    for (int y = 0; y < h; y++) {
      bool same = true, zero = true;
      for (int x = 0; x < w; x++) {
        const uint8_t v = page.Bitmap.GetPixels(x, y).g;
        same = same && v == rows[size_t(y) * w + x];
        zero = zero && v == 0;
      }
      if (same && good == y) good++;
      if (y >= good && c.GoodRows >= 0) {
        EXPECT_TRUE(zero) << c.What << " row " << y;
      }
    }
    if (c.GoodRows >= 0) {
      EXPECT_EQ(good, c.GoodRows) << c.What;
    }
  }
}

TEST(TIFFRead, CyclicChainsAndHugeCountsEnd)
{
  // Two directories pointing at each other.
  TTiffBuilder b;
  BasicPage(b, 2, 1, 8, 1, 1);
  b.SetStrip({1, 2});
  std::vector<uint8_t> f = b.Build();
  const uint32_t ifd = f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24;
  const uint16_t count = uint16_t(f[ifd] | f[ifd + 1] << 8);
  // A second directory: a copy of the first whose next offset points back.
  const size_t second = f.size();
  f.insert(f.end(), f.begin() + ifd, f.begin() + ifd + 2 + count * 12);
  for (uint32_t v : {ifd})
    f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  const size_t link = ifd + 2 + size_t(count) * 12;
  f[link] = uint8_t(second), f[link + 1] = uint8_t(second >> 8), f[link + 2] = 0, f[link + 3] = 0;
  TMemoryStream m;
  m.WriteBuffer(f.data(), int64_t(f.size()));
  m.SetPosition(0);
  EXPECT_EQ(_EnumTIFFImStream(&m), 2);
  // A strip-offset count of four billion costs nothing.
  TTiffBuilder h;
  BasicPage(h, 2, 1, 8, 1, 1);
  h.AddRaw(273, 4, 0xFFFFFFF0u, {0x40, 0, 0, 0});
  h.Add(279, 4, {2});
  TTiffPage page;
  LoadTiffBytes(h.Build(), page);
  EXPECT_TRUE(page.Aborted || page.Bitmap.GetWidth() == 2);
}

TEST(TIFFRead, MetadataBlocksAndExifDirectory)
{
  TRgbImage pic;
  const std::string src = SourcePPM(pic);
  const std::string out = Scratch("meta.tif");
  Tool("ppm2tiff -c none " + src + " " + out);
  Tool("exiftool -overwrite_original -q -Make=Maker -Model=\"Model X\" -DateTimeOriginal=\"2020:01:02 "
       "03:04:05\" "
       "-ExposureTime=0.01 -FNumber=2.8 -ISO=200 -UserComment=\"hello world\" -XPTitle=\"T\u00eftle\" "
       "-IPTC:Keywords=kw " +
       out);
  TTiffPage page;
  LoadTiff(out, page);
  ASSERT_FALSE(page.Aborted) << page.Error;
  TIOParamsVals& p = page.Params;
  EXPECT_TRUE(p.EXIF_HASEXIF);
  EXPECT_EQ(p.EXIF_MAKE, "Maker");
  EXPECT_EQ(p.EXIF_MODEL, "Model X");
  EXPECT_EQ(p.EXIF_DATETIMEORIGINAL, "2020:01:02 03:04:05");
  EXPECT_DOUBLE_EQ(p.EXIF_EXPOSURETIME, 0.01);
  EXPECT_NEAR(p.EXIF_FNUMBER, 2.8, 1e-9);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(0), 200);
  EXPECT_EQ(p.EXIF_USERCOMMENTCODE, std::string("ASCII\0\0\0", 8));
  EXPECT_EQ(p.EXIF_USERCOMMENT, "hello world");
  EXPECT_EQ(p.EXIF_XPTitle, u"T\u00eftle");
  ASSERT_GE(p.IPTC_Info->Count(), 1);
  EXPECT_EQ(MaxDiff(FromBitmap(page.Bitmap), pic), 0);
}

namespace {

// A memory stream that counts the bytes read from it.
class TCountingStream : public TMemoryStream
{
public:
  int64_t BytesRead = 0;
  int64_t Read(void* Buffer, int64_t Count) override
  {
    const int64_t n = TMemoryStream::Read(Buffer, Count);
    BytesRead += std::max<int64_t>(0, n);
    return n;
  }
};

} // namespace

// The decode's buffers follow the file's layout (tile width, samples per pixel), not the
// picture: a small file must not make them gigabytes.
TEST(TIFFRead, BuffersTheDataCannotFillAreRefused)
{
  struct TCase
  {
    const char* What;
    std::vector<uint8_t> File;
  };
  std::vector<TCase> cases;
  {
    TTiffBuilder b;
    BasicPage(b, 1, 1, 8, 1, 1);
    b.Remove(278);
    b.Add(322, 4, {1u << 30});
    b.Add(323, 4, {1});
    b.Add(324, 4, {8});
    b.Add(325, 4, {1});
    b.SetStrip({7});
    cases.push_back({"1 x 1 with tiles 2^30 wide", b.Build()});
  }
  {
    TTiffBuilder b;
    BasicPage(b, 16000000, 1, 8, 64, 1);
    b.SetStrip(std::vector<uint8_t>(64, 1));
    cases.push_back({"16,000,000 x 1 with 64 samples", b.Build()});
  }
  {
    TTiffBuilder b;
    BasicPage(b, 16000000, 1, 1, 64, 1, 32773);
    b.SetStrip(std::vector<uint8_t>(64, 0x81));
    cases.push_back({"64 one-bit samples, each unpacked to a byte", b.Build()});
  }
  for (const TCase& c : cases) {
    EXPECT_LT(c.File.size(), 1000u) << c.What;
    TTiffPage page;
    LoadTiffBytes(c.File, page);
    EXPECT_TRUE(page.Aborted) << c.What;
    EXPECT_NE(page.Error.find("image data can fill"), std::string::npos) << c.What << ": " << page.Error;
    EXPECT_EQ(page.Bitmap.GetWidth(), 0) << c.What;
  }
  // A tile larger than a small image is still read.
  TTiffBuilder b;
  BasicPage(b, 3, 2, 8, 1, 1);
  b.Remove(278);
  b.Add(322, 4, {16});
  b.Add(323, 4, {16});
  std::vector<uint8_t> tile(256, 0);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++)
      tile[size_t(y * 16 + x)] = uint8_t(10 * (y * 3 + x) + 5);
  b.SetStrip(tile);
  b.Add(324, 4, {8});
  b.Add(325, 4, {256});
  TTiffPage page;
  LoadTiffBytes(b.Build(), page, 0, true);
  ASSERT_FALSE(page.Aborted) << page.Error;
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++)
      EXPECT_EQ(static_cast<uint8_t*>(page.Bitmap.GetScanLine(y))[x], 10 * (y * 3 + x) + 5);
}

// Uncompressed gray pages whose image is wider than their data (8 and 16 bits widened to 24):
// the data answers for the file's samples, not for the widening, so they load.
TEST(TIFFRead, GrayPagesLargerOnceWidenedLoad)
{
  constexpr int W = 5000, H = 5000; // 75 MB once 24 bits a pixel, past the 64 MiB floor
  for (int bits : {8, 16}) {
    TTiffBuilder b;
    BasicPage(b, W, H, bits, 1, 1);
    std::vector<uint8_t> strip(size_t(W) * H * bits / 8);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        for (int k = 0; k < bits / 8; k++)
          strip[(size_t(y) * W + x) * (bits / 8) + k] = uint8_t(x + 3 * y);
    b.SetStrip(strip);
    TTiffPage page;
    LoadTiffBytes(b.Build(), page);
    ASSERT_FALSE(page.Aborted) << bits << ": " << page.Error;
    ASSERT_EQ(page.Bitmap.GetPixelFormat(), ie24RGB);
    for (auto [x, y] : {std::pair{0, 0}, {4999, 0}, {1234, 4321}, {4999, 4999}})
      EXPECT_EQ(page.Bitmap.GetPixels(x, y).g, uint8_t(x + 3 * y)) << bits << " at " << x << ", " << y;
  }
}

// Strips whose counts all claim the rest of the file: each is read up to the next strip (or
// what its rows can need), so the reads stay a small multiple of the file.
TEST(TIFFRead, StripsClaimingTheRestOfTheFileReadTheirShare)
{
  const int W = 8, H = 4000;
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets, counts;
  for (int y = 0; y < H; y++) {
    offsets.push_back(uint32_t(8 + data.size()));
    counts.push_back(0x7FFFFFFF);
    data.push_back(W - 1); // PackBits: eight literal bytes
    for (int x = 0; x < W; x++)
      data.push_back(uint8_t(y + x));
  }
  for (int shared = 0; shared < 2; shared++) {
    TTiffBuilder b;
    BasicPage(b, W, H, 8, 1, 1, 32773);
    b.Add(278, 4, {1});
    b.SetStrip(data);
    // Shared: every strip names the first block (all rows then read as row 0).
    b.Add(273, 4, shared ? std::vector<uint32_t>(H, 8) : offsets);
    b.Add(279, 4, counts);
    const std::vector<uint8_t> file = b.Build();
    TCountingStream m;
    m.WriteBuffer(file.data(), int64_t(file.size()));
    m.SetPosition(0);
    TTiffPage page;
    page.Params.ISNATIVEPIXELFORMAT = true;
    TProgressRec p;
    p.Aborting = &page.Aborted;
    m.BytesRead = 0;
    TIFFReadStream(&page.Bitmap, &m, page.Pages, &page.Params, p, false, page.Alpha, true, true, false,
                   &page.Error);
    ASSERT_FALSE(page.Aborted) << page.Error;
    for (int y : {0, 1, 2345, H - 1}) {
      const auto* row = static_cast<uint8_t*>(page.Bitmap.GetScanLine(y));
      for (int x = 0; x < W; x++)
        EXPECT_EQ(row[x], uint8_t((shared ? 0 : y) + x)) << y << " " << x << " " << shared;
    }
    EXPECT_LT(m.BytesRead, int64_t(file.size()) * 16) << "shared " << shared;
  }
}

// Old-style JPEG: a whole stream and strips that are each a whole stream decode; the shapes
// whose data is not one stream in place are refused with the reason, never shown as noise.
TEST(TIFFRead, OldStyleJpegDecodesOrIsRefused)
{
  TIEBitmap pic;
  MakePicture(pic, 16, 16);
  TIEBitmap top, bottom;
  top.Allocate(16, 8, ie24RGB);
  bottom.Allocate(16, 8, ie24RGB);
  for (int y = 0; y < 8; y++) {
    std::memcpy(top.GetScanLine(y), pic.GetScanLine(y), 48);
    std::memcpy(bottom.GetScanLine(y), pic.GetScanLine(y + 8), 48);
  }
  auto jpeg = [](TIEBitmap& b, const char* name) {
    const std::string ppm = Scratch(std::string(name) + ".ppm"), jpg = Scratch(std::string(name) + ".jpg");
    WritePPM(b, ppm);
    Tool("cjpeg -quality 90 -sample 1x1 -outfile " + jpg + " " + ppm);
    return FileBytes(jpg);
  };
  const std::vector<uint8_t> whole = jpeg(pic, "oj_whole"), upper = jpeg(top, "oj_top"),
                             lower = jpeg(bottom, "oj_bottom");
  const std::string wholeRef = Scratch("oj_whole_ref.ppm");
  Tool("djpeg -pnm -outfile " + wholeRef + " " + Scratch("oj_whole.jpg"));
  auto page = [](int Rows) {
    TTiffBuilder b;
    BasicPage(b, 16, 16, 8, 3, 6, 6);
    b.Add(278, 4, {uint32_t(Rows)});
    return b;
  };
  {
    // One whole stream, its strip pointing into it.
    TTiffBuilder b = page(16);
    b.SetStrip(whole);
    b.Add(513, 4, {8});
    b.Add(514, 4, {uint32_t(whole.size())});
    TTiffPage p;
    LoadTiffBytes(b.Build(), p);
    ASSERT_FALSE(p.Aborted) << p.Error;
    EXPECT_LE(MaxDiff(FromBitmap(p.Bitmap), ReadPNM(wholeRef)), 1);
  }
  {
    // A stream per strip.
    std::vector<uint8_t> both = upper;
    if (both.size() & 1) both.push_back(0);
    const uint32_t second = uint32_t(8 + both.size());
    both.insert(both.end(), lower.begin(), lower.end());
    TTiffBuilder b = page(8);
    b.SetStrip(both);
    b.Add(273, 4, {8, second});
    b.Add(279, 4, {uint32_t(upper.size()), uint32_t(lower.size())});
    TTiffPage p;
    LoadTiffBytes(b.Build(), p);
    ASSERT_FALSE(p.Aborted) << p.Error;
    ASSERT_EQ(p.Bitmap.GetHeight(), 16);
    TTiffPage t, u;
    {
      TTiffBuilder one = page(8);
      one.Add(257, 4, {8});
      one.SetStrip(upper);
      LoadTiffBytes(one.Build(), t);
      TTiffBuilder two = page(8);
      two.Add(257, 4, {8});
      two.SetStrip(lower);
      LoadTiffBytes(two.Build(), u);
    }
    ASSERT_FALSE(t.Aborted || u.Aborted) << t.Error << u.Error;
    int diff = 0;
    for (int y = 0; y < 16; y++) {
      const auto* got = static_cast<const uint8_t*>(p.Bitmap.GetScanLine(y));
      const auto* want = static_cast<const uint8_t*>((y < 8 ? t : u).Bitmap.GetScanLine(y % 8));
      for (int i = 0; i < 48; i++)
        diff = std::max(diff, std::abs(got[i] - want[i]));
    }
    EXPECT_LE(diff, 2);
  }
  struct TCase
  {
    const char* What;
    std::vector<uint8_t> File;
    const char* Message;
  };
  std::vector<TCase> cases;
  {
    // Tables in tags, bare scan data in the strip.
    size_t sos = 0;
    for (size_t i = 0; i + 1 < whole.size(); i++)
      if (whole[i] == 0xFF && whole[i + 1] == 0xDA) {
        sos = i + 2 + (whole[i + 2] << 8 | whole[i + 3]);
        break;
      }
    TTiffBuilder b = page(16);
    b.SetStrip(std::vector<uint8_t>(whole.begin() + long(sos), whole.end()));
    b.Add(519, 4, {8, 8, 8});
    b.Add(520, 4, {8, 8, 8});
    b.Add(521, 4, {8, 8, 8});
    b.Add(530, 3, {2, 2});
    cases.push_back({"tables in tags", b.Build(), "JPEGQTables"});
  }
  {
    // The stream's header at the interchange offset, its scan in a strip elsewhere.
    TTiffBuilder b = page(16);
    std::vector<uint8_t> d = whole;
    d.insert(d.end(), whole.begin(), whole.end());
    b.SetStrip(d);
    b.Add(513, 4, {8});
    b.Add(514, 4, {uint32_t(whole.size())});
    b.Add(273, 4, {uint32_t(8 + whole.size() + 300)});
    cases.push_back({"scan elsewhere", b.Build(), "outside its JPEG stream"});
  }
  {
    // One strip's stream standing for the whole page.
    TTiffBuilder b = page(16);
    b.SetStrip(upper);
    b.Add(513, 4, {8});
    b.Add(514, 4, {uint32_t(upper.size())});
    cases.push_back({"a part for the whole", b.Build(), "holds 16 x 8 pixels"});
  }
  {
    // Streams whose frame states 60000 x 60000: refused before a pixel is allocated.
    std::vector<uint8_t> huge = whole;
    for (size_t i = 0; i + 8 < huge.size(); i++)
      if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
        huge[i + 5] = 60000 >> 8, huge[i + 6] = 60000 & 255, huge[i + 7] = 60000 >> 8,
                 huge[i + 8] = 60000 & 255;
        break;
      }
    TTiffBuilder b = page(16);
    b.SetStrip(huge);
    b.Add(513, 4, {8});
    b.Add(514, 4, {uint32_t(huge.size())});
    cases.push_back({"old-style stream far larger than its page", b.Build(), "holds 60000 x 60000 pixels"});
    TTiffBuilder t;
    BasicPage(t, 16, 16, 8, 3, 6, 7);
    t.SetStrip(huge);
    cases.push_back({"JPEG strip far larger than its strip", t.Build(), "more than its 16 x 16"});
  }
  for (const TCase& c : cases) {
    TTiffPage p;
    LoadTiffBytes(c.File, p);
    EXPECT_TRUE(p.Aborted) << c.What;
    EXPECT_NE(p.Error.find(c.Message), std::string::npos) << c.What << ": " << p.Error;
  }
}

namespace {
// The end of the scan header of a JPEG stream (where its scan data begins).
size_t ScanDataAt(const std::vector<uint8_t>& J)
{
  for (size_t i = 2; i + 3 < J.size(); i += 2 + size_t(J[i + 2] << 8 | J[i + 3]))
    if (J[i] == 0xFF && J[i + 1] == 0xDA) return i + 2 + size_t(J[i + 2] << 8 | J[i + 3]);
  return 0;
}

// The bodies of the segments of one marker type before the scan.
std::vector<std::vector<uint8_t>> Segments(const std::vector<uint8_t>& J, uint8_t Marker)
{
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 2; i + 3 < J.size() && J[i + 1] != 0xDA; i += 2 + size_t(J[i + 2] << 8 | J[i + 3]))
    if (J[i + 1] == Marker)
      out.emplace_back(J.begin() + std::ptrdiff_t(i + 4),
                       J.begin() + std::ptrdiff_t(i + 2 + (J[i + 2] << 8 | J[i + 3])));
  return out;
}
} // namespace

// Old-style JPEG as some writers lay it out: the tables and frame header at JPEGInterchangeFormat
// (the tables also in JPEGQTables, JPEGDCTables and JPEGACTables), each strip of 24 rows only
// its own scan, coded anew (YCbCr, chroma halved across). Every strip decodes as the stream it
// was cut from, whether the strips follow the header's scan header or lie elsewhere.
TEST(TIFFRead, OldStyleJpegStripsOfBareScansDecode)
{
  const int W = 40, H = 60, R = 24;
  TIEBitmap pic;
  MakePicture(pic, W, H);
  std::vector<std::vector<uint8_t>> streams;
  std::vector<TRgbImage> refs;
  for (int y0 = 0; y0 < H; y0 += R) {
    const int rows = std::min(R, H - y0);
    TIEBitmap part(W, rows, ie24RGB);
    for (int y = 0; y < rows; y++)
      std::memcpy(part.GetScanLine(y), pic.GetScanLine(y0 + y), size_t(3 * W));
    const std::string name = Scratch("ojs" + std::to_string(y0));
    WritePPM(part, name + ".ppm");
    Tool("cjpeg -quality 85 -sample 2x1 -outfile " + name + ".jpg " + name + ".ppm");
    Tool("djpeg -pnm -outfile " + name + "_ref.ppm " + name + ".jpg");
    streams.push_back(FileBytes(name + ".jpg"));
    refs.push_back(ReadPNM(name + "_ref.ppm"));
  }
  const std::vector<uint8_t>& first = streams[0];
  const size_t scanAt = ScanDataAt(first);
  ASSERT_GT(scanAt, 0u);
  // The header, its frame stating the whole page's height.
  std::vector<uint8_t> header(first.begin(), first.begin() + std::ptrdiff_t(scanAt));
  for (size_t i = 2; i + 8 < header.size(); i++)
    if (header[i] == 0xFF && header[i + 1] == 0xC0) {
      header[i + 5] = uint8_t(H >> 8), header[i + 6] = uint8_t(H);
      break;
    }
  size_t sosAt = 0;
  for (size_t i = 2; i + 1 < header.size(); i++)
    if (header[i] == 0xFF && header[i + 1] == 0xDA) sosAt = i;
  const std::vector<std::vector<uint8_t>> dqt = Segments(first, 0xDB), dht = Segments(first, 0xC4);
  for (const bool contiguous : {true, false}) {
    SCOPED_TRACE(contiguous ? "strips after the scan header" : "header alone, strips elsewhere");
    std::vector<uint8_t> data =
        contiguous ? header : std::vector<uint8_t>(header.begin(), header.begin() + std::ptrdiff_t(sosAt));
    const uint32_t headerSize = uint32_t(data.size());
    std::vector<uint32_t> offsets, counts;
    for (const auto& j : streams) {
      if (!contiguous) data.resize(data.size() + 37, 0x55);
      offsets.push_back(uint32_t(8 + data.size()));
      const size_t at = ScanDataAt(j);
      data.insert(data.end(), j.begin() + std::ptrdiff_t(at), j.end() - 2);
      counts.push_back(uint32_t(j.size() - 2 - at));
    }
    data.insert(data.end(), {0xFF, 0xD9});
    // The tables again, for the tags: table 0 for luma, 1 for both chroma components.
    std::vector<uint32_t> q, dc, ac;
    for (const auto& t : dqt)
      for (size_t i = 0; i + 65 <= t.size(); i += 65) {
        q.push_back(uint32_t(8 + data.size()));
        data.insert(data.end(), t.begin() + std::ptrdiff_t(i + 1), t.begin() + std::ptrdiff_t(i + 65));
      }
    for (const auto& t : dht)
      for (size_t i = 0; i + 17 <= t.size();) {
        size_t n = 0;
        for (int k = 1; k <= 16; k++)
          n += t[i + size_t(k)];
        ((t[i] >> 4) == 0 ? dc : ac).push_back(uint32_t(8 + data.size()));
        data.insert(data.end(), t.begin() + std::ptrdiff_t(i + 1), t.begin() + std::ptrdiff_t(i + 17 + n));
        i += 17 + n;
      }
    ASSERT_EQ(q.size(), 2u);
    ASSERT_EQ(dc.size(), 2u);
    TTiffBuilder b;
    BasicPage(b, W, H, 8, 3, 6, 6);
    b.Add(278, 4, {uint32_t(R)});
    b.SetStrip(data);
    b.Add(273, 4, offsets);
    b.Add(279, 4, counts);
    b.Add(512, 3, {1});
    b.Add(513, 4, {8});
    b.Add(514, 4, {headerSize});
    b.Add(519, 4, {q[0], q[1], q[1]});
    b.Add(520, 4, {dc[0], dc[1], dc[1]});
    b.Add(521, 4, {ac[0], ac[1], ac[1]});
    b.Add(530, 3, {2, 1});
    const std::vector<uint8_t> file = b.Build();
    TTiffPage p;
    LoadTiffBytes(file, p);
    ASSERT_FALSE(p.Aborted) << p.Error;
    ASSERT_EQ(p.Bitmap.GetWidth(), W);
    ASSERT_EQ(p.Bitmap.GetHeight(), H);
    const TRgbImage got = FromBitmap(p.Bitmap);
    for (int y = 0; y < H; y++)
      for (int i = 0; i < 3 * W; i++)
        ASSERT_EQ(got.Rgb[size_t(y * 3 * W + i)], refs[size_t(y / R)].Rgb[size_t((y % R) * 3 * W + i)])
            << "row " << y;
  }
}

namespace {
// The default conversion through a hook of the caller's: the reader then converts every row.
void ForwardedConversion(void* In, TIEColorSpace InSpace, void* Out, TIEColorSpace OutSpace, int32_t Width,
                         TIOParamsVals* Params)
{
  IEDefaultConvertColorFunction(In, InSpace, Out, OutSpace, Width, Params);
}
} // namespace

// Rows no data reaches (strips cut short, a plane or tile outside the stream) look exactly as
// converting zero samples makes them, in every layout: compared with the same file read through
// a caller's conversion hook, which sees every row. The rows with data show it.
TEST(TIFFRead, RowsNoDataReachesLookAsZeroSamplesConvert)
{
  struct Case
  {
    const char* Name;
    int Bits, Samples, Photometric, Extra, Planar, Predictor;
    bool Native, Tiled;
  };
  const Case cases[] = {
      {"gray, 0 is white", 8, 1, 0, -1, 1, 1, false, false},
      {"gray 4 bits", 4, 1, 1, -1, 1, 1, false, false},
      {"gray 16 bits native", 16, 1, 1, -1, 1, 1, true, false},
      {"palette widened", 8, 1, 3, -1, 1, 1, false, false},
      {"rgb with predictor", 8, 3, 2, -1, 1, 2, false, false},
      {"rgb 16 bits", 16, 3, 2, -1, 1, 1, false, false},
      {"rgba unassociated", 8, 4, 2, 2, 1, 1, false, false},
      {"rgba associated", 8, 4, 2, 1, 1, 1, false, false},
      {"rgb planar", 8, 3, 2, -1, 2, 1, false, false},
      {"cmyk", 8, 4, 5, -1, 1, 1, false, false},
      {"cmyk native", 8, 4, 5, -1, 1, 1, true, false},
      {"lab", 8, 3, 8, -1, 1, 1, false, false},
      {"rgb tiles", 8, 3, 2, -1, 1, 1, false, true},
  };
  constexpr int W = 32, H = 16, DataRows = 3, Tile = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTiffBuilder b;
    BasicPage(b, W, H, c.Bits, c.Samples, c.Photometric);
    const int planes = c.Planar == 2 ? c.Samples : 1;
    const int rowW = c.Tiled ? Tile : W;
    const uint32_t rowBytes = uint32_t(rowW * (c.Samples / planes) * c.Bits / 8);
    // Every chunk (plane or tile) has room for all its rows, but counts only DataRows of them;
    // of several chunks, the last lies past the end of the file.
    const int chunks = c.Tiled ? 2 : planes;
    const uint32_t chunkBytes = rowBytes * (c.Tiled ? Tile : H);
    std::vector<uint8_t> data(size_t(chunkBytes) * chunks);
    for (size_t i = 0; i < data.size(); i++)
      data[i] = uint8_t(37 * i + 11);
    std::vector<uint32_t> offsets, counts;
    for (int k = 0; k < chunks; k++) {
      offsets.push_back(k == 0 || k + 1 < chunks ? 8 + uint32_t(k) * chunkBytes : 0x7FFFFF00u);
      counts.push_back(rowBytes * DataRows);
    }
    b.SetStrip(data);
    if (c.Tiled) {
      b.Add(322, 4, {uint32_t(Tile)});
      b.Add(323, 4, {uint32_t(Tile)});
      b.Add(324, 4, offsets);
      b.Add(325, 4, counts);
    } else {
      b.Add(273, 4, offsets);
      b.Add(279, 4, counts);
    }
    if (c.Planar == 2) b.Add(284, 3, {2});
    if (c.Predictor != 1) b.Add(317, 3, {uint32_t(c.Predictor)});
    if (c.Extra >= 0) b.Add(338, 3, {uint32_t(c.Extra)});
    if (c.Photometric == 3) {
      std::vector<uint32_t> map(3 * 256);
      for (size_t i = 0; i < map.size(); i++)
        map[i] = uint32_t((i * 997 + 300) & 0xFFFF);
      b.Add(320, 3, map);
    }
    const std::vector<uint8_t> file = b.Build();
    TTiffPage fast, converted;
    LoadTiffBytes(file, fast, 0, c.Native);
    IEConvertColorFunction = ForwardedConversion;
    LoadTiffBytes(file, converted, 0, c.Native);
    IEConvertColorFunction = IEDefaultConvertColorFunction;
    // A chunk outside the file is missing data: the page fails, its pixels all made all the same.
    // Chunks that end early only make the page not whole.
    EXPECT_EQ(fast.Aborted, chunks > 1) << fast.Error;
    EXPECT_EQ(converted.Aborted, chunks > 1) << converted.Error;
    EXPECT_NE(fast.Error.find(chunks > 1 ? "its data is missing" : "ends before its rows"), std::string::npos)
        << fast.Error;
    ASSERT_EQ(fast.Bitmap.GetPixelFormat(), converted.Bitmap.GetPixelFormat());
    const size_t bytes = size_t(W) * IEBitsPerPixel[fast.Bitmap.GetPixelFormat()] / 8;
    bool dataSeen = false;
    for (int y = 0; y < H; y++) {
      const auto* a = static_cast<const uint8_t*>(fast.Bitmap.GetScanLine(y));
      const auto* e = static_cast<const uint8_t*>(converted.Bitmap.GetScanLine(y));
      ASSERT_EQ(std::memcmp(a, e, bytes), 0) << "row " << y;
      if (y < DataRows)
        dataSeen = dataSeen || std::any_of(a, a + bytes, [&](uint8_t v) { return v != a[bytes - 1]; });
    }
    EXPECT_TRUE(dataSeen);
    ASSERT_EQ(fast.Alpha != nullptr, converted.Alpha != nullptr);
    if (fast.Alpha) {
      EXPECT_EQ(fast.Alpha->Full(), converted.Alpha->Full());
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
          ASSERT_EQ(fast.Alpha->GetPixel(x, y), converted.Alpha->GetPixel(x, y)) << x << ", " << y;
    }
  }
  // Two colours: rows no data reaches are white for 0-is-white and black for 0-is-black, as the
  // bits of a zero row read; the rows with data keep them.
  for (int photometric : {0, 1}) {
    SCOPED_TRACE(photometric);
    TTiffBuilder b;
    BasicPage(b, W, H, 1, 1, photometric);
    std::vector<uint8_t> data(size_t(W / 8) * H, 0x5A);
    b.SetStrip(data);
    b.Add(279, 4, {uint32_t(W / 8 * DataRows)});
    TTiffPage page;
    LoadTiffBytes(b.Build(), page);
    ASSERT_FALSE(page.Aborted) << page.Error;
    EXPECT_EQ(page.Params.TIFF_WARNINGTOT, 1);
    ASSERT_EQ(page.Bitmap.GetPixelFormat(), ie1g);
    for (int y = 0; y < H; y++) {
      const auto* row = static_cast<const uint8_t*>(page.Bitmap.GetScanLine(y));
      const uint8_t expected =
          y < DataRows ? (photometric == 0 ? 0xA5 : 0x5A) : (photometric == 0 ? 0xFF : 0x00);
      for (int i = 0; i < W / 8; i++)
        ASSERT_EQ(row[i], expected) << "row " << y << " byte " << i;
    }
  }
}

// TIFF writer: every kind of page we write passes `tiffinfo -D` without a warning and reads back
// pixel-exact in ImageMagick and in our reader; the record is brought in line with what was
// written; pages are appended and inserted at their index.
#include "tiff_helpers.h"

#include "imaging/core/tiffdir.h"
#include "imaging/io/ieformats.h"

namespace {

// A picture of few colours (a palette holds it exactly).
void MakeFewColours(TIEBitmap& b, int W, int H)
{
  // Both repeats and the left/right split give at most 4 x 2 x 2 = 16 colours, so the picture also
  // fits a 4-bit palette without loss. At width 71 all 16 occur.
  b.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      b.SetPixels_ie24RGB(
          x, y,
          CreateRGB(uint8_t((x / 5 % 4) * 85), uint8_t((y / 3 % 2) * 255), uint8_t(x < W / 2 ? 30 : 220)));
}

// Levels must be at least 2, because the scale divides by Levels - 1. With 16 levels the grays are
// multiples of 17 (0, 17, ... 255), which 4 bits hold exactly, so a lossless 4-bit page can be
// compared with no tolerance.
void MakeGray(TIEBitmap& b, int W, int H, int Levels)
{
  b.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const uint8_t v = uint8_t(((x + y * 3) % Levels) * 255 / (Levels - 1));
      b.SetPixels_ie24RGB(x, y, TRGB{v, v, v});
    }
}

std::vector<uint8_t> WriteTiff(TIEBitmap& b, TIOParamsVals& p, bool* Aborted = nullptr)
{
  // The stream lives only for this call, so the bytes are copied into a vector before it goes. The
  // expected result 1 is the page count of a file started afresh, since append is false.
  TMemoryStream m;
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  EXPECT_EQ(TIFFWriteStream(&m, false, &b, p, pr), 1);
  if (Aborted) *Aborted = aborting;
  EXPECT_FALSE(aborting);
  const auto* d = static_cast<const uint8_t*>(m.Memory());
  return std::vector<uint8_t>(d, d + m.Size());
}

// tiffinfo -D decodes every strip; its complaints, if any.
std::string TiffinfoComplaints(const std::string& f)
{
  // The order of the redirections matters: stderr goes into the pipe first, then stdout is thrown
  // away, so grep sees the diagnostics alone. grep exits with 1 when nothing matches, and "||
  // true" keeps that good case from counting as a failed command.
  return ToolOutput("tiffinfo -D " + f + " 2>&1 >/dev/null | grep -i -E 'warn|error|bad|unknown' || true");
}

TTIFFEnv Directory(TReadOnlyMemoryStream& s, int Index = 0)
{
  TTIFFEnv env;
  int n = 0;
  // A helper that returns a value can't use ASSERT_TRUE, so a failed load is recorded here and the
  // caller still goes on with the env it gets.
  EXPECT_TRUE(TIFFLoadTags(&s, n, Index, env));
  return env;
}

} // namespace

TEST(TIFFWrite, EveryKindReadsBackInImageMagickAndHere)
{
  TIEBitmap pic, few, gray, smooth;
  MakePicture(pic, 71, 45);
  // A gentle ramp for the JPEG rows, where sharp edges would cost accuracy. The largest values are
  // 70 * 3 = 210 and 44 * 5 = 220, so no byte wraps and makes an edge.
  smooth.Allocate(71, 45, ie24RGB);
  for (int y = 0; y < 45; y++)
    for (int x = 0; x < 71; x++)
      smooth.SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 3), uint8_t(y * 5), 128));
  MakeFewColours(few, 71, 45);
  MakeGray(gray, 71, 45, 16);
  // One row is one write request: the source picture, the settings copied into the parameters, and
  // whether the comparison must be exact or only close. Rows that leave out JpegColorspace get the
  // YCbCr default.
  struct TCase
  {
    const char* Name;
    TIEBitmap* Image;
    TIOTIFFCompression Compression;
    int Bits, Samples;
    TIOTIFFPhotometInterpret Photometric;
    bool Lossy;
    TIOJPEGColorspace JpegColorspace = ioJPEG_YCbCr;
  };
  // The picture has to suit the row. Lossless rows with 4 bits or a palette use sources of no more
  // than 16 colours, as any colour lost there would fail the exact comparison.
  const TCase cases[] = {
      {"rgb none", &pic, ioTIFF_UNCOMPRESSED, 8, 3, ioTIFF_RGB, false},
      {"rgb lzw", &pic, ioTIFF_LZW, 8, 3, ioTIFF_RGB, false},
      {"rgb packbits", &pic, ioTIFF_PACKBITS, 8, 3, ioTIFF_RGB, false},
      {"rgb deflate", &pic, ioTIFF_DEFLATE, 8, 3, ioTIFF_RGB, false},
      {"rgb jpeg", &smooth, ioTIFF_JPEG, 8, 3, ioTIFF_RGB, true},
      {"cmyk jpeg", &smooth, ioTIFF_JPEG, 8, 4, ioTIFF_CMYK, true, ioJPEG_CMYK},
      {"gray jpeg", &gray, ioTIFF_JPEG, 8, 1, ioTIFF_BLACKISZERO, true, ioJPEG_GRAYLEV},
      {"palette 8", &few, ioTIFF_LZW, 8, 1, ioTIFF_RGB, false},
      {"palette 4", &few, ioTIFF_PACKBITS, 4, 1, ioTIFF_RGB, false},
      {"gray 4", &gray, ioTIFF_LZW, 4, 1, ioTIFF_RGB, false},
      {"gray 8", &gray, ioTIFF_DEFLATE, 8, 1, ioTIFF_BLACKISZERO, false},
      {"gray 16", &gray, ioTIFF_UNCOMPRESSED, 16, 1, ioTIFF_BLACKISZERO, false},
      {"cmyk", &few, ioTIFF_LZW, 8, 4, ioTIFF_CMYK, false},
  };
  for (const TCase& c : cases) {
    // Fresh parameters for each case, because the writer may change the record to match what it
    // wrote, and that must not leak into the next row.
    TIOParamsVals p(nullptr);
    p.TIFF_COMPRESSION = c.Compression;
    p.BITSPERSAMPLE = c.Bits;
    p.SAMPLESPERPIXEL = c.Samples;
    p.TIFF_PHOTOMETINTEPRET = c.Photometric;
    p.TIFF_JPEGCOLORSPACE = c.JpegColorspace;
    const std::vector<uint8_t> file = WriteTiff(*c.Image, p);
    const std::string f = Scratch("w.tif"), ref = Scratch("w.ppm");
    WriteBytes(f, file);
    EXPECT_EQ(TiffinfoComplaints(f), "") << c.Name;
    // The forced depth of 8 brings the 16-bit gray page back as bytes, so that one comparison
    // serves every row.
    Tool(std::string(CONVERT) + " " + f + " -depth 8 ppm:" + ref);
    const TRgbImage want = FromBitmap(*c.Image), theirs = ReadPNM(ref);
    // CMYK goes through a conversion each way; both use the plain formulas.
    const int slack = c.Photometric == ioTIFF_CMYK ? 2 : 0;
    TTiffPage page;
    LoadTiffBytes(file, page);
    ASSERT_FALSE(page.Aborted) << c.Name << ": " << page.Error;
    if (c.Lossy) {
      // Lossy: ImageMagick and we decode the same data alike, and near the picture on average.
      EXPECT_LE(MaxDiff(FromBitmap(page.Bitmap), theirs), 2) << c.Name;
      // The mean absolute difference per sample must stay under 2. For 71 x 45 pixels of three
      // samples, 9585 in all, the sum has to be below 19170. A few larger errors at edges are
      // allowed, a general colour shift is not.
      long sum = 0;
      for (size_t i = 0; i < want.Rgb.size(); i++)
        sum += std::abs(want.Rgb[i] - theirs.Rgb[i]);
      EXPECT_LT(double(sum) / double(want.Rgb.size()), 2.0) << c.Name;
    } else {
      EXPECT_LE(MaxDiff(theirs, want), slack) << c.Name;
      EXPECT_LE(MaxDiff(FromBitmap(page.Bitmap), want), slack) << c.Name;
    }
  }
}

TEST(TIFFWrite, BilevelInEveryCodingIsReadByLibtiff)
{
  // A width of 203 is 25 whole bytes and 3 bits, so each row ends in a partly used byte. The
  // cleared block at the lower right gives runs of at least 102 equal pixels; fax codes need a
  // make-up code for anything above 63, here 64 + 38.
  TIEBitmap b(203, 57, ie1g);
  for (int y = 0; y < 57; y++)
    for (int x = 0; x < 203; x++)
      b.SetPixels_ie1g(x, y, ((x / 7 + y / 4) % 3) != 0 && !(x > 100 && y > 30));
  // Each pair is a coding and a fill order. Fill order 2 stores the bits of each byte lowest
  // first, and is tried on one two-dimensional Group 3 page and one Group 4 page.
  const std::pair<TIOTIFFCompression, int> kinds[] = {
      {ioTIFF_UNCOMPRESSED, 1}, {ioTIFF_CCITT1D, 1}, {ioTIFF_G3FAX1D, 1},
      {ioTIFF_G3FAX2D, 1},      {ioTIFF_G4FAX, 1},   {ioTIFF_G4FAX, 2},
      {ioTIFF_G3FAX2D, 2},      {ioTIFF_LZW, 1},     {ioTIFF_PACKBITS, 1},
  };
  for (auto [c, fill] : kinds) {
    TIOParamsVals p(nullptr);
    p.TIFF_COMPRESSION = c;
    p.TIFF_FILLORDER = fill;
    p.BITSPERSAMPLE = 1;
    p.SAMPLESPERPIXEL = 1;
    const std::vector<uint8_t> file = WriteTiff(b, p);
    const std::string f = Scratch("bw_w.tif"), ref = Scratch("bw_w.pgm");
    WriteBytes(f, file);
    EXPECT_EQ(TiffinfoComplaints(f), "") << int(c) << "/" << fill;
    Tool(std::string(CONVERT) + " " + f + " -depth 8 pgm:" + ref);
    EXPECT_EQ(MaxDiff(ReadPNM(ref), FromBitmap(b)), 0) << int(c) << "/" << fill;
    TTiffPage page;
    LoadTiffBytes(file, page);
    ASSERT_FALSE(page.Aborted) << page.Error;
    EXPECT_EQ(MaxDiff(FromBitmap(page.Bitmap), FromBitmap(b)), 0) << int(c) << "/" << fill;
  }
}

TEST(TIFFWrite, NativeFormatsAlphaAndSixteenBits)
{
  TIEBitmap pic;
  MakePicture(pic, 33, 21);
  // 48-bit RGB keeps its words.
  TIEBitmap wide(33, 21, ie48RGB);
  // The largest words are 32 * 1999 = 63968, 20 * 3001 = 60020 and 32 * 20 * 7 = 4480, so none
  // wraps. Their low bytes vary independently of the high ones, so a trip through 8 bits would
  // show up as a mismatch.
  for (int y = 0; y < 21; y++)
    for (int x = 0; x < 33; x++)
      wide.SetPixels_ie48RGB(x, y, TRGB48{uint16_t(x * 1999), uint16_t(y * 3001), uint16_t(x * y * 7)});
  TIOParamsVals p48(nullptr);
  p48.TIFF_COMPRESSION = ioTIFF_DEFLATE;
  TTiffPage back48;
  // The native format has to be requested before the load, and the assertion on the pixel format
  // must hold before the 48-bit accessor is used on the result.
  back48.Params.ISNATIVEPIXELFORMAT = true;
  LoadTiffBytes(WriteTiff(wide, p48), back48, 0, true);
  ASSERT_EQ(back48.Bitmap.GetPixelFormat(), ie48RGB);
  for (int y = 0; y < 21; y++)
    for (int x = 0; x < 33; x++)
      ASSERT_EQ(back48.Bitmap.GetPixels_ie48RGB(x, y), wide.GetPixels_ie48RGB(x, y));
  // An alpha channel that is not all opaque goes out as a fourth sample.
  TIEBitmap rgba;
  rgba.Assign(&pic);
  // Alpha runs from 0 to 32 * 7 = 224, so no pixel is fully opaque and the channel can't be
  // dropped as redundant.
  for (int y = 0; y < 21; y++)
    for (int x = 0; x < 33; x++)
      rgba.SetAlpha(x, y, uint8_t(x * 7));
  rgba.GetAlphaChannel()->SyncFull();
  TIOParamsVals pa(nullptr);
  pa.TIFF_COMPRESSION = ioTIFF_LZW;
  const std::vector<uint8_t> fa = WriteTiff(rgba, pa);
  TReadOnlyMemoryStream s(fa.data(), int64_t(fa.size()));
  TTIFFEnv env = Directory(s);
  // Tag 277 is the number of samples per pixel. Its fallback 0 differs from the expected 4, so a
  // missing tag fails. Tag 317, the predictor, falls back to 1, so there an absent tag and an
  // explicit "no predictor" both pass.
  EXPECT_EQ(TIFFReadSingleValDef(env, 277, 0), 4);
  EXPECT_EQ(TIFFReadSingleValDef(env, 317, 1), 1);
  const std::string f = Scratch("rgba_w.tif"), refA = Scratch("rgba_w.pgm");
  WriteBytes(f, fa);
  EXPECT_EQ(TiffinfoComplaints(f), "");
  Tool(std::string(CONVERT) + " " + f + " -alpha extract -depth 8 pgm:" + refA);
  const std::vector<uint8_t> a = GrayOf(ReadPNM(refA));
  // Alpha depends on x alone, so the first row of 33 values stands for the whole picture.
  for (int x = 0; x < 33; x++)
    EXPECT_EQ(a[size_t(x)], uint8_t(x * 7));
  // Native gray and CMYK images.
  TIEBitmap g8(19, 7, ie8g), cmyk(19, 7, ieCMYK);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 19; x++) {
      g8.SetPixels_ie8(x, y, uint8_t(x * 13 + y));
      cmyk.SetPixels_ieCMYK(x, y, TCMYK{uint8_t(x * 13), uint8_t(y * 30), uint8_t(x + y), 200});
    }
  // Both images go through the same loop, and only the sample count differs. The format is
  // asserted first, since GetPixels values can be compared only between bitmaps of one format.
  for (TIEBitmap* img : {&g8, &cmyk}) {
    TIOParamsVals p(nullptr);
    p.BITSPERSAMPLE = 8;
    p.SAMPLESPERPIXEL = img == &g8 ? 1 : 4;
    p.TIFF_COMPRESSION = ioTIFF_PACKBITS;
    TTiffPage back;
    LoadTiffBytes(WriteTiff(*img, p), back, 0, true);
    ASSERT_EQ(back.Bitmap.GetPixelFormat(), img->GetPixelFormat());
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 19; x++)
        ASSERT_EQ(back.Bitmap.GetPixels(x, y), img->GetPixels(x, y));
  }
}

TEST(TIFFWrite, RecordAndTagsFollowWhatIsWritten)
{
  TIEBitmap pic;
  MakePicture(pic, 40, 30);
  // A G4 request for true colour writes an uncompressed page; for one bit, a fax page.
  {
    TIOParamsVals p(nullptr);
    p.TIFF_COMPRESSION = ioTIFF_G4FAX;
    const std::vector<uint8_t> f = WriteTiff(pic, p);
    TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
    EXPECT_EQ(TIFFReadSingleValDef(Directory(s), 259, 0), 1);
  }
  {
    TIOParamsVals p(nullptr);
    p.TIFF_COMPRESSION = ioTIFF_G4FAX;
    p.BITSPERSAMPLE = 1;
    p.SAMPLESPERPIXEL = 1;
    const std::vector<uint8_t> f = WriteTiff(pic, p);
    TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
    TTIFFEnv env = Directory(s);
    // Compression 4 is Group 4 and photometric 0 means white is zero. The fallbacks (0 or 9) are
    // chosen to differ from the expected values, so each check also proves that the tag is
    // present.
    EXPECT_EQ(TIFFReadSingleValDef(env, 259, 0), 4);
    EXPECT_EQ(TIFFReadSingleValDef(env, 262, 9), 0);
    EXPECT_EQ(TIFFReadSingleValDef(env, 266, 0), 1);
    EXPECT_EQ(TIFFReadSingleValDef(env, 284, 0), 1);
    EXPECT_EQ(TIFFReadSingleValDef(env, 327, 9), 0);
    EXPECT_EQ(TIFFReadSingleValDef(env, 293, 9), 0);
  }
  // 1000 x 1000 at 3000 bytes a row: strips of 200 rows.
  {
    TIEBitmap big(1000, 1000, ie24RGB);
    big.Fill(0);
    TIOParamsVals p(nullptr);
    const std::vector<uint8_t> f = WriteTiff(big, p);
    TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
    TTIFFEnv env = Directory(s);
    // A strip of 200 rows takes 200 * 3000 = 600000 bytes, and 1000 / 200 gives 5 strips, hence
    // five entries in the strip offsets, tag 273.
    EXPECT_EQ(TIFFReadSingleValDef(env, 278, 0), 200);
    EXPECT_EQ(TIFFGetDataLength(env, 273), 5);
  }
  // LZW without an encoder installed writes uncompressed; texts carry their NUL.
  {
    TIOParamsVals p(nullptr);
    p.TIFF_COMPRESSION = ioTIFF_LZW;
    p.TIFF_LZWCompFunc = nullptr;
    // The encoder can come from the record or from the global default, so both are cleared. The
    // global is put back straight after the write, before any check, so that later tests still
    // have LZW.
    const TTIFFLZWCompFunc saved = DefTIFF_LZWCOMPFUNC;
    DefTIFF_LZWCOMPFUNC = nullptr;
    p.TIFF_DOCUMENTNAME = "abcd";
    p.TIFF_PAGENAME = "abc";
    const std::vector<uint8_t> f = WriteTiff(pic, p);
    DefTIFF_LZWCOMPFUNC = saved;
    TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
    TTIFFEnv env = Directory(s);
    EXPECT_EQ(TIFFReadSingleValDef(env, 259, 0), 1);
    // Lengths count the closing NUL: 4 + 1 = 5 and 3 + 1 = 4. The two sizes also cover both ways
    // of storing a value, since a TIFF entry holds up to 4 bytes in place and points elsewhere for
    // more. The string read back comes without the NUL.
    EXPECT_EQ(TIFFGetDataLength(env, 269), 5);
    EXPECT_EQ(TIFFGetDataLength(env, 285), 4);
    std::string t;
    TIFFReadString(env, 269, t);
    EXPECT_EQ(t, "abcd");
  }
}

TEST(TIFFWrite, AppendedPagesGoWhereTheIndexSays)
{
  // Pages told apart by their page names.
  TIEBitmap pic;
  MakePicture(pic, 12, 8);
  TMemoryStream m;
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  // Writes one page into the shared stream and returns the number of pages the file then has. The
  // stream is rewound first because the previous write leaves its position elsewhere.
  auto page = [&](const char* name, int index, bool append) {
    TIOParamsVals p(nullptr);
    p.TIFF_PAGENAME = name;
    p.TIFF_IMAGEINDEX = index;
    m.SetPosition(0);
    return TIFFWriteStream(&m, append, &pic, p, pr);
  };
  EXPECT_EQ(page("b", 0, false), 1);
  // An index past the end puts the page last. The order grows as b; then b, c; then a, b, c; then
  // a, b, bb, c, as index 2 places the new page before the one that was there.
  EXPECT_EQ(page("c", 5, true), 2);
  EXPECT_EQ(page("a", 0, true), 3);
  EXPECT_EQ(page("bb", 2, true), 4);
  EXPECT_FALSE(aborting);
  const char* order[] = {"a", "b", "bb", "c"};
  for (int i = 0; i < 4; i++) {
    m.SetPosition(0);
    TTIFFEnv env;
    int n = 0;
    ASSERT_TRUE(TIFFLoadTags(&m, n, i, env));
    std::string name;
    TIFFReadString(env, 285, name);
    EXPECT_EQ(name, order[i]);
  }
  const std::string f = Scratch("append.tif");
  m.SaveToFile(f);
  EXPECT_EQ(ToolOutput("tiffinfo " + f + " | grep -c 'TIFF Directory'"), "4\n");
  EXPECT_EQ(TiffinfoComplaints(f), "");
  // Appending to something that is not a little-endian TIFF writes nothing.
  TMemoryStream be;
  // The length is passed explicitly because the header contains NUL bytes. "MM" marks big-endian
  // order.
  be.WriteBuffer("MM\0*\0\0\0\0", 8);
  be.SetPosition(0);
  TIOParamsVals p(nullptr);
  EXPECT_EQ(TIFFWriteStream(&be, true, &pic, p, pr), 0);
  // The flag was still false after the four good writes, so it was this refused call that set it.
  // The size check shows that the 8 bytes did not grow.
  EXPECT_TRUE(aborting);
  EXPECT_EQ(be.Size(), 8);
}

// Gray below 8 bits takes the nearest level, as ImageMagick reads it back, from an 8- or 16-bit
// gray image, a palette of grays and a 24-bit picture whose pixels are all gray; 1 bit too, where
// the middle gray 127 is nearer black (the threshold at the image's median contrast made it
// white), written plain and as fax codes.
TEST(TIFFWrite, GrayBelowEightBitsRoundsToTheNearestLevel)
{
  for (TIEPixelFormat format : {ie8g, ie16g, ie8p, ie24RGB})
    for (int bits : {1, 2, 4})
      for (TIOTIFFCompression compression : {ioTIFF_UNCOMPRESSED, ioTIFF_G4FAX}) {
        // Group 4 codes one-bit pixels only, so deeper grays are written plain.
        if (bits > 1 && compression != ioTIFF_UNCOMPRESSED) continue;
        TIEBitmap b;
        // One row with a pixel for every gray value: whatever the format, pixel x has gray x, so
        // the expected level can be worked out from x alone.
        b.Allocate(256, 1, format);
        for (int x = 0; x < 256; x++) {
          if (format == ie8g) {
            static_cast<uint8_t*>(b.GetScanLine(0))[x] = uint8_t(x);
          } else if (format == ie8p) {
            // The palette's entries in reverse, so that an index is not its own level.
            b.SetPalette(255 - x, TRGB{uint8_t(x), uint8_t(x), uint8_t(x)});
            static_cast<uint8_t*>(b.GetScanLine(0))[x] = uint8_t(255 - x);
          } else if (format == ie24RGB) {
            b.SetPixels_ie24RGB(x, 0, TRGB{uint8_t(x), uint8_t(x), uint8_t(x)});
          } else {
            // Multiplying by 257 repeats the byte in both halves of the word, so 0 stays 0 and 255
            // becomes 65535, the full 16-bit range.
            static_cast<uint16_t*>(b.GetScanLine(0))[x] = uint16_t(x * 257);
          }
        }
        TIOParamsVals p(nullptr);
        p.BITSPERSAMPLE = bits;
        p.SAMPLESPERPIXEL = 1;
        p.TIFF_PHOTOMETINTEPRET = ioTIFF_BLACKISZERO;
        p.TIFF_COMPRESSION = compression;
        const std::string f = Scratch("gray_round.tif"), ref = Scratch("gray_round.pgm");
        WriteBytes(f, WriteTiff(b, p));
        Tool(std::string(CONVERT) + " " + f + " -depth 8 pgm:" + ref);
        const TRgbImage got = ReadPNM(ref);
        ASSERT_EQ(got.W, 256);
        const int top = (1 << bits) - 1;
        for (int x = 0; x < 256; x++) {
          // Adding 127 before the division rounds to the nearest level. At 1 bit, 127 gives 254 /
          // 255 = 0 and 128 gives 255 / 255 = 1; at 2 bits, 42 gives 253 / 255 = 0 and 43 gives
          // 256 / 255 = 1.
          const int level = (x * top + 127) / 255;
          // 255 divides evenly by 1, 3 and 15, so the level expands to an exact byte, such as 85
          // for level 1 at 2 bits. Only the first of a pixel's three samples is looked at.
          EXPECT_EQ(got.Rgb[size_t(3 * x)], level * 255 / top)
              << x << " at " << bits << " bits from " << int(format) << ", compression " << int(compression);
        }
      }
}

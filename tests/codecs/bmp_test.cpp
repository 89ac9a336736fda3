// BMP: files ImageMagick writes in every header kind and compression read pixel-exact against
// ImageMagick's own decoding; every kind we write reads back pixel-exact in ImageMagick; damaged
// files give an error through the abort flag.
#include "raster_helpers.h"

#include <algorithm>
#include <cstring>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the heap in use (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "imaging/core/iemask.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/bmpcodec.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "tests/support/pipestream.h"

namespace {

void Load(const std::vector<uint8_t>& bytes, TLoaded& out, bool Native = false)
{
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  m.SetPosition(0);
  TProgressRec p;
  p.Aborting = &out.Aborted;
  if (Native) out.Params.ISNATIVEPIXELFORMAT = true;
  BMPReadStream(&m, &out.Bitmap, 0, out.Params, p, false, false, out.Alpha, false);
}

// The codec's message for a file that aborts, for failure output.
std::string Why(const std::vector<uint8_t>& bytes)
{
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  m.SetPosition(0);
  TIEBitmap b;
  TIEBMPInfo info;
  TIEBMPProgress p;
  std::unique_ptr<TIEMask> a;
  std::string error;
  IEBMPRead(&m, &b, 0, info, p, false, false, false, a, false, error);
  return error;
}

} // namespace

TEST(BMP, ReadsWhatImageMagickWrites)
{
  const std::string src = Scratch("src.ppm");
  ASSERT_EQ(RunTool(CONVERT " -size 37x23 gradient:red-blue -swirl 90 " + src), 0);
  // ImageMagick widens 4-bit channels by a shift (15 -> 240); we replicate the bits (15 -> 255,
  // so white stays white), and compare against its values widened the same way.
  struct
  {
    const char* Args;
    const char* Out;
    bool FourBit = false;
  } cases[] = {
      {"", "bmp2:"},                                         // OS/2-style 12-byte core header
      {"", "bmp3:"},                                         // 40-byte header, 24 bits
      {"", "bmp:"},                                          // v5 header, 24 bits
      {"-type Palette", "bmp3:"},                            // 8-bit palette
      {"-type Palette -compress RLE", "bmp3:"},              // RLE8
      {"-colors 16 -type Palette", "bmp3:"},                 // 4-bit palette
      {"-type Bilevel", "bmp3:"},                            // 1 bit
      {"-colors 2 -type Palette", "bmp3:"},                  // 1 bit in two colours
      {"-define bmp:subtype=RGB565", "bmp:"},                // 16-bit bit fields in a v5 header
      {"-define bmp:subtype=RGB555", "bmp:"},                // 16-bit 5-5-5
      {"-alpha set -channel A -fx 'i/w' +channel", "bmp:"},  // 32 bits, alpha mask in the v5 header
      {"-alpha set -channel A -fx 'j/h' +channel", "bmp3:"}, // 32 bits after a 40-byte header
      {"-flip -define bmp:format=bmp3", "bmp3:"},
      {"-alpha set -channel A -fx 'i/w' +channel -define bmp:subtype=ARGB4444",
       "bmp:", true}, // 16 bits with alpha
      {"-alpha set -channel A -fx 'j/h' +channel -define bmp:subtype=ARGB1555", "bmp:"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.Args) + " " + c.Out);
    const std::string bmp = Scratch("im.bmp"), ref = Scratch("im.ppm"), aref = Scratch("im_a.pgm");
    ASSERT_EQ(RunTool(CONVERT " " + src + " " + c.Args + " " + c.Out + bmp), 0);
    ASSERT_EQ(RunTool(CONVERT " " + bmp + " -alpha off -depth 8 ppm:" + ref), 0);
    TLoaded l;
    Load(FileBytes(bmp), l);
    ASSERT_FALSE(l.Aborted) << Why(FileBytes(bmp));
    auto widened = [&](TRgbImage im) {
      if (c.FourBit)
        for (auto& v : im.Rgb)
          v = uint8_t(v | v >> 4);
      return im;
    };
    EXPECT_EQ(MaxDiff(FromBitmap(l.Bitmap), widened(ReadPNM(ref))), 0);
    // A mask comes only with alpha that says something (not all 0, not all 255).
    ASSERT_EQ(RunTool(CONVERT " " + bmp + " -alpha extract -depth 8 pgm:" + aref), 0);
    TRgbImage want = widened(ReadPNM(aref)), got;
    bool says = false;
    for (uint8_t v : want.Rgb)
      says |= v != want.Rgb[0] || (v != 0 && v != 255);
    EXPECT_EQ(l.Alpha != nullptr, says);
    if (l.Alpha) {
      got.W = l.Alpha->Width(), got.H = l.Alpha->Height();
      for (int y = 0; y < got.H; y++)
        for (int x = 0; x < got.W; x++) {
          uint8_t a = uint8_t(l.Alpha->GetPixel(x, y));
          got.Rgb.insert(got.Rgb.end(), {a, a, a});
        }
      EXPECT_EQ(MaxDiff(got, want), 0);
    }
  }
}

TEST(BMP, EveryKindWeWriteReadsInImageMagick)
{
  TIEBitmap pic;
  MakeFewColours(pic, 41, 17);
  struct
  {
    int Bits, Samples;
    TIOBMPVersion Version;
    TIOBMPCompression Compression;
    bool Alpha;
  } cases[] = {
      {8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},     {8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, true},
      {8, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},     {8, 1, ioBMP_BM3, ioBMP_RLE, false},
      {4, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},     {4, 1, ioBMP_BM3, ioBMP_RLE, false},
      {8, 3, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, false}, {8, 1, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, false},
      {8, 3, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, false}, {8, 3, ioBMP_BM, ioBMP_UNCOMPRESSED, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bits << "x" << c.Samples << " v" << int(c.Version) << " c"
                                    << int(c.Compression) << " a" << c.Alpha);
    TIEBitmap b;
    b.Assign(&pic);
    if (c.Alpha)
      for (int y = 0; y < b.GetHeight(); y++)
        for (int x = 0; x < b.GetWidth(); x++)
          b.SetAlpha(x, y, uint8_t(x * 6));
    TIOParamsVals params(nullptr);
    params.BITSPERSAMPLE = c.Bits;
    params.SAMPLESPERPIXEL = c.Samples;
    params.BMP_VERSION = c.Version;
    params.BMP_COMPRESSION = c.Compression;
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    TMemoryStream m;
    BMPWriteStream(&m, &b, params, p);
    ASSERT_FALSE(aborted);
    const std::string bmp = Scratch("ours.bmp"), ref = Scratch("ours.ppm");
    m.SaveToFile(bmp);
    ASSERT_EQ(RunTool(CONVERT " " + bmp + " -alpha off -depth 8 ppm:" + ref), 0);
    EXPECT_EQ(MaxDiff(ReadPNM(ref), FromBitmap(pic)), 0);
    TLoaded l;
    Load(FileBytes(bmp), l);
    ASSERT_FALSE(l.Aborted);
    EXPECT_EQ(MaxDiff(FromBitmap(l.Bitmap), FromBitmap(pic)), 0);
    EXPECT_EQ(l.Alpha != nullptr, c.Alpha);
    if (c.Alpha && l.Alpha) {
      EXPECT_EQ(l.Alpha->GetPixel(10, 3), 60);
    }
  }
}

TEST(BMP, OneBitRowsAndTopDown)
{
  // 2 x 2, 24 bits, bottom-up and its top-down twin.
  auto make = [](bool topDown) {
    std::vector<uint8_t> f = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0};
    int32_t h = topDown ? -2 : 2;
    for (int i = 0; i < 4; i++)
      f.push_back(uint8_t(uint32_t(h) >> (8 * i)));
    f.insert(f.end(), {1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0});
    f.insert(f.end(), 8, 0);
    uint8_t top[8] = {1, 2, 3, 4, 5, 6, 0, 0}, bottom[8] = {7, 8, 9, 10, 11, 12, 0, 0};
    const uint8_t* first = topDown ? top : bottom;
    const uint8_t* second = topDown ? bottom : top;
    f.insert(f.end(), first, first + 8);
    f.insert(f.end(), second, second + 8);
    return f;
  };
  TLoaded a, b;
  Load(make(false), a);
  Load(make(true), b);
  ASSERT_FALSE(a.Aborted);
  ASSERT_FALSE(b.Aborted);
  EXPECT_EQ(MaxDiff(FromBitmap(a.Bitmap), FromBitmap(b.Bitmap)), 0);
  EXPECT_EQ(a.Bitmap.GetPixels_ie24RGB(0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(a.Params.DPIX, 72); // 2835 pixels per metre
}

TEST(BMP, RLEEncodingOfRows)
{
  std::vector<uint8_t> same(600, 7), out(6000);
  int n = IEBMPEncodeRLE8(same.data(), 600, out.data());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n),
            (std::vector<uint8_t>{255, 7, 255, 7, 90, 7, 0, 0}));
  uint8_t three[3] = {1, 2, 3};
  n = IEBMPEncodeRLE8(three, 3, out.data());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n),
            (std::vector<uint8_t>{0, 3, 1, 2, 3, 0, 0, 0}));
  n = IEBMPEncodeRLE4(three, 3, out.data());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n),
            (std::vector<uint8_t>{0, 3, 0x12, 0x30, 0, 0}));
}

TEST(BMP, DamagedFilesAbortWithoutCrash)
{
  TIEBitmap pic;
  MakePicture(pic, 33, 21);
  std::vector<std::vector<uint8_t>> goods;
  for (auto [bits, samples, comp] :
       {std::tuple{8, 3, ioBMP_UNCOMPRESSED}, {8, 1, ioBMP_RLE}, {4, 1, ioBMP_RLE}}) {
    TIOParamsVals params(nullptr);
    params.BITSPERSAMPLE = bits, params.SAMPLESPERPIXEL = samples, params.BMP_COMPRESSION = comp;
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    TMemoryStream m;
    BMPWriteStream(&m, &pic, params, p);
    auto* d = static_cast<uint8_t*>(m.Memory());
    goods.emplace_back(d, d + m.Size());
  }
  for (auto& good : goods)
    for (int pc = 10; pc < 100; pc += 10) {
      SCOPED_TRACE(pc);
      TLoaded l;
      Load(std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() * pc / 100)), l);
      EXPECT_TRUE(l.Aborted);
    }
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> f = goods[0];
    std::copy(bytes.begin(), bytes.end(), f.begin() + long(at));
    return f;
  };
  std::vector<std::vector<uint8_t>> bad = {
      patched(0, {'X', 'M'}),                                        // not a BMP
      patched(18, {0xFF, 0xFF, 0xFF, 0x7F}),                         // absurd width
      patched(22, {0xFF, 0xFF, 0xFF, 0x7F}),                         // absurd height
      patched(18, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}), // both: their byte count overflowed
      patched(18, {0, 0, 0, 0x80}),                                  // negative width
      patched(14, {0xFF, 0xFF, 0, 0}),                               // header longer than the file
      patched(28, {2, 0}),                                           // bit count 2
      patched(30, {5, 0, 0, 0}),                                     // compression 5
      patched(18, {0, 0, 0, 0}),                                     // no columns
      patched(22, {0, 0, 0, 0}),                                     // no rows
      patched(46, {0, 1, 0, 0}),                                     // 256 colours claimed by a 24-bit file
  };
  // Bit fields of zero width, and an RLE run past the row.
  std::vector<uint8_t> bf = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 66, 0,  0, 0, 40, 0, 0,
                             0,   1,   0, 0, 0, 1, 0, 0, 0, 1, 0,  16, 0, 3, 0,  0, 0};
  bf.resize(54, 0);
  bf.insert(bf.end(), {0, 0xF8, 0, 0, 0, 0, 0, 0, 0x1F, 0, 0, 0, 0xFF, 0xFF, 0, 0});
  bad.push_back(bf);
  std::vector<uint8_t> rle = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0,
                              0,   4,   0, 0, 0, 1, 0, 0, 0, 1, 0,  8, 0, 1, 0,  0, 0};
  rle.resize(54, 0);
  rle[46] = 2; // two colours
  rle.insert(rle.end(), 8, 0);
  rle.insert(rle.end(), {0, 2, 0, 200, 5, 1, 0, 1}); // a delta far below the image, then a run
  bad.push_back(rle);
  for (size_t i = 0; i < bad.size(); i++) {
    SCOPED_TRACE(i);
    TLoaded l;
    Load(bad[i], l);
    if (i == bad.size() - 3 || i == bad.size() - 1) {
      EXPECT_FALSE(l.Aborted); // a 24-bit file with a palette, and a delta leaving the image, load
    } else {
      EXPECT_TRUE(l.Aborted);
    }
  }
}

TEST(BMP, PalettesOfOtherImagesComeFromTheQuantizer)
{
  // A picture of many colours: the quantizer's palette, read alike by ImageMagick and by us,
  // and close to the picture.
  TIEBitmap photo;
  MakePicture(photo, 64, 40);
  // Two colours that are not black and white: the two-colour conversion keeps them.
  TIEBitmap two;
  two.Allocate(29, 11, ie24RGB);
  for (int y = 0; y < 11; y++)
    for (int x = 0; x < 29; x++)
      two.SetPixels_ie24RGB(x, y, (x + y) % 3 ? CreateRGB(200, 30, 30) : CreateRGB(250, 240, 20));
  struct
  {
    TIEBitmap* Picture;
    int Bits;
    TIOBMPCompression Compression;
    int Tolerance;
  } cases[] = {{&photo, 8, ioBMP_UNCOMPRESSED, 64},
               {&photo, 8, ioBMP_RLE, 64},
               {&photo, 4, ioBMP_UNCOMPRESSED, 120},
               {&two, 1, ioBMP_UNCOMPRESSED, 0},
               {&two, 4, ioBMP_RLE, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bits << " c" << int(c.Compression));
    TIOParamsVals params(nullptr);
    params.BITSPERSAMPLE = c.Bits;
    params.SAMPLESPERPIXEL = 1;
    params.BMP_COMPRESSION = c.Compression;
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    TMemoryStream m;
    BMPWriteStream(&m, c.Picture, params, p);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(params.COLORMAPCOUNT, 1 << c.Bits);
    const std::string bmp = Scratch("q.bmp"), ref = Scratch("q.ppm");
    m.SaveToFile(bmp);
    ASSERT_EQ(RunTool(CONVERT " " + bmp + " -depth 8 ppm:" + ref), 0);
    EXPECT_LE(MaxDiff(ReadPNM(ref), FromBitmap(*c.Picture)), c.Tolerance);
    TLoaded l;
    Load(FileBytes(bmp), l);
    ASSERT_FALSE(l.Aborted);
    if (c.Bits > 1) { // 1-bit files load as black and white
      EXPECT_EQ(MaxDiff(FromBitmap(l.Bitmap), ReadPNM(ref)), 0);
    }
  }
}

// Pixels no RLE run sets read as 0, in memory and in a temporary file, also over the pixels of
// an image read before into the same bitmap; a tall file-located image decodes only the rows
// its data reaches.
// A 1-bit file shows its palette's two colours: black and white (either way round) as ie1g,
// any other pair (or a palette of one entry, whose index 1 shows black) in colour, and natively
// as ie8p with the file's indexes.
TEST(BMP, OneBitPalettesKeepTheirColours)
{
  auto file = [](const std::vector<TRGB>& Pal) {
    std::vector<uint8_t> f = {'B', 'M', 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40,
                              0,   0,   0, 10, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0};
    f.resize(46, 0);
    f.insert(f.end(), {uint8_t(Pal.size()), 0, 0, 0, 0, 0, 0, 0});
    for (TRGB c : Pal)
      f.insert(f.end(), {c.b, c.g, c.r, 0});
    f[10] = uint8_t(f.size());
    f.insert(f.end(), {0xF0, 0x40, 0, 0, 0x0F, 0x80, 0, 0}); // bottom row, then the top row
    return f;
  };
  const uint8_t rows[2][2] = {{0x0F, 0x80}, {0xF0, 0x40}}; // top row first
  const TRGB black = CreateRGB(0, 0, 0), white = CreateRGB(255, 255, 255);
  const TRGB blue = CreateRGB(0, 0, 255), green = CreateRGB(0, 200, 0);
  struct
  {
    const char* Name;
    std::vector<TRGB> Pal;
    TIEPixelFormat Default;
  } cases[] = {
      {"black-white", {black, white}, ie1g},
      {"white-black", {white, black}, ie1g},
      {"blue-green", {blue, green}, ie24RGB},
      {"blue alone", {blue}, ie24RGB},
  };
  for (const auto& c : cases)
    for (bool native : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (native ? " native" : ""));
      TLoaded l;
      Load(file(c.Pal), l, native);
      ASSERT_FALSE(l.Aborted) << Why(file(c.Pal));
      const TIEPixelFormat want = native && c.Default != ie1g ? ie8p : c.Default;
      ASSERT_EQ(l.Bitmap.GetPixelFormat(), want);
      for (int y = 0; y < 2; y++)
        for (int x = 0; x < 10; x++) {
          const int bit = (rows[y][x >> 3] >> (7 - (x & 7))) & 1;
          EXPECT_EQ(l.Bitmap.GetPixels(x, y), bit < int(c.Pal.size()) ? c.Pal[size_t(bit)] : black)
              << x << "," << y;
          if (want == ie8p) {
            EXPECT_EQ(l.Bitmap.GetPixels_ie8(x, y), bit) << x << "," << y;
          }
        }
    }
}

TEST(BMP, RLEPixelsNoRunSetsAreEntryZero)
{
  auto file = [](int w, int h, std::vector<uint8_t> data) {
    std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0};
    for (int v : {w, h})
      f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    f.insert(f.end(), {1, 0, 8, 0, 1, 0, 0, 0});
    f.resize(54, 0);
    f[46] = 2;
    f.insert(f.end(), {10, 20, 30, 0, 200, 100, 50, 0});
    f.insert(f.end(), data.begin(), data.end());
    return f;
  };
  // Row 0 (the bottom): 3 pixels of colour 1; a delta 1 right and 5 up; 2 pixels; end.
  // Skipped pixels show palette entry 0, in colour and natively alike (one file, one picture).
  const std::vector<uint8_t> sparse = {3, 1, 0, 2, 1, 5, 2, 1, 0, 1};
  const TRGB one = CreateRGB(50, 100, 200), zero = CreateRGB(30, 20, 10);
  for (bool native : {false, true})
    for (bool inFile : {false, true}) {
      SCOPED_TRACE(std::string(native ? "native " : "") + (inFile ? "in a file" : "in memory"));
      TLoaded l;
      l.Bitmap.SetMinFileSize(inFile ? 0 : 1 << 30);
      Load(file(6, 40, {6, 1, 0, 0, 6, 1, 0, 0, 6, 1, 0, 1}), l, native); // fills the bottom rows first
      Load(file(6, 40, sparse), l, native);
      ASSERT_FALSE(l.Aborted);
      ASSERT_EQ(l.Bitmap.Location(), inFile ? ieFile : ieMemory);
      ASSERT_EQ(l.Bitmap.GetPixelFormat(), native ? ie8p : ie24RGB);
      for (int y = 0; y < 40; y++)
        for (int x = 0; x < 6; x++) {
          const bool set = (y == 39 && x < 3) || (y == 34 && (x == 4 || x == 5));
          ASSERT_EQ(l.Bitmap.GetPixels(x, y), set ? one : zero) << x << "," << y;
        }
    }
  TLoaded tall;
  tall.Bitmap.SetMinFileSize(0);
  Load(file(6, 852997, sparse), tall);
  ASSERT_FALSE(tall.Aborted);
  EXPECT_EQ(tall.Bitmap.GetPixels_ie24RGB(0, 852996).r, 50);
  EXPECT_EQ(tall.Bitmap.GetPixels_ie24RGB(5, 852991).r, 50);
  EXPECT_EQ(tall.Bitmap.GetPixels_ie24RGB(5, 0), zero);
}

// A 4-bit file read natively is an image of 16 palette entries, written back at 4 bits with the
// same indexes and palette; a file without rows is refused, its header still read.
TEST(BMP, NativeFourBitRoundTripAndEmptyImages)
{
  const std::string src = Scratch("four.bmp");
  ASSERT_EQ(RunTool(CONVERT " -size 29x13 gradient:red-blue -swirl 90 -colors 16 -type Palette bmp3:" + src),
            0);
  const std::vector<uint8_t> file = FileBytes(src);
  TLoaded l;
  l.Params.ISNATIVEPIXELFORMAT = true;
  Load(file, l);
  ASSERT_FALSE(l.Aborted) << Why(file);
  ASSERT_EQ(l.Params.BITSPERSAMPLE, 4);
  EXPECT_EQ(l.Bitmap.GetPixelFormat(), ie8p);
  EXPECT_EQ(l.Bitmap.GetPaletteLen(), 16);
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  TMemoryStream m;
  BMPWriteStream(&m, &l.Bitmap, l.Params, p);
  ASSERT_FALSE(aborted);
  const auto* out = static_cast<const uint8_t*>(m.Memory());
  auto u32 = [](const uint8_t* b) { return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24); };
  EXPECT_EQ(out[28], 4); // bit count
  const uint32_t inPix = u32(file.data() + 10), outPix = u32(out + 10);
  const size_t rows = ((29 * 4 + 31) / 32) * 4 * 13;
  ASSERT_GE(file.size(), inPix + rows);
  ASSERT_GE(size_t(m.Size()), outPix + rows);
  EXPECT_TRUE(std::equal(file.begin() + inPix, file.begin() + inPix + long(rows), out + outPix));
  for (int i = 0; i < 16; i++) // the colour tables agree entry for entry (blue, green, red)
    EXPECT_TRUE(std::equal(file.begin() + 54 + 4 * i, file.begin() + 57 + 4 * i, out + 54 + 4 * i)) << i;

  std::vector<uint8_t> empty = file;
  std::fill(empty.begin() + 22, empty.begin() + 26, 0);
  TLoaded e;
  Load(empty, e);
  EXPECT_TRUE(e.Aborted);
  EXPECT_NE(Why(empty).find("0 pixels"), std::string::npos) << Why(empty);
}

namespace {
// A pipe-shaped stream that skips forward and notes the heap in use each time it is read.
class TPipeLike : public TPipeStream
{
public:
  explicit TPipeLike(const std::vector<uint8_t>& Data) : TPipeStream(Data.data(), Data.size(), true) {}
  int64_t Read(void* Buffer, int64_t Count) override
  {
#if defined(__SANITIZE_ADDRESS__)
    PeakHeap = std::max(PeakHeap, __sanitizer_get_current_allocated_bytes());
#endif
    return TPipeStream::Read(Buffer, Count);
  }
  size_t PeakHeap = 0;
};

// Reads through a pipe-like stream; the message of a failure, empty on success.
std::string LoadUnsized(const std::vector<uint8_t>& Bytes, TIEBitmap& Out, size_t* PeakHeap = nullptr)
{
  TPipeLike s(Bytes);
  TIEBMPInfo info;
  TIEBMPProgress p;
  std::unique_ptr<TIEMask> a;
  std::string error;
  IEBMPRead(&s, &Out, 0, info, p, false, false, false, a, false, error);
  if (PeakHeap) *PeakHeap = s.PeakHeap;
  return error;
}

// An 8-bit BMP header and grey palette claiming W x H, followed by Data.
std::vector<uint8_t> EightBitFile(int32_t W, int32_t H, uint32_t Compression,
                                  const std::vector<uint8_t>& Data)
{
  std::vector<uint8_t> f(54 + 1024);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
      f[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put32(2, uint32_t(f.size() + Data.size()));
  put32(10, uint32_t(f.size()));
  put32(14, 40);
  put32(18, uint32_t(W));
  put32(22, uint32_t(H));
  f[26] = 1, f[28] = 8;
  put32(30, Compression);
  for (int i = 0; i < 256; i++)
    f[54 + 4 * size_t(i)] = f[55 + 4 * size_t(i)] = f[56 + 4 * size_t(i)] = uint8_t(i);
  f.insert(f.end(), Data.begin(), Data.end());
  return f;
}
} // namespace

// A stream that cannot tell its size still reads whole files (plain and RLE) as a memory stream
// does, and a header claiming more than its data is refused with the heap grown only by the
// bytes that came, not by the 1.2 GB image it claims.
TEST(BMP, StreamsOfUnknownSize)
{
  std::vector<uint8_t> rows(8 * 3);
  for (size_t i = 0; i < rows.size(); i++)
    rows[i] = uint8_t(i * 9);
  const std::vector<uint8_t> rle = {3, 50, 0, 3, 7, 8, 9, 0, 2, 200, 0, 0, 8, 60, 0, 1};
  for (const auto& [file, what] :
       {std::pair{EightBitFile(5, 3, 0, rows), "plain"}, std::pair{EightBitFile(8, 2, 1, rle), "RLE"}}) {
    SCOPED_TRACE(what);
    TLoaded known;
    Load(file, known);
    ASSERT_FALSE(known.Aborted) << Why(file);
    TIEBitmap unsized;
    EXPECT_EQ(LoadUnsized(file, unsized), "");
    EXPECT_EQ(MaxDiff(FromBitmap(known.Bitmap), FromBitmap(unsized)), 0);
  }
  TIEBitmap rowsOnly;
  EXPECT_NE(LoadUnsized(EightBitFile(5, 4, 0, rows), rowsOnly), ""); // a row short

#if defined(__SANITIZE_ADDRESS__)
  // Also when the header's file size claims the bytes the stream cannot vouch for.
  std::vector<uint8_t> claim = EightBitFile(20000, 20000, 0, std::vector<uint8_t>(100000, 1));
  for (const uint8_t fileSize : {uint8_t(0), uint8_t(0x7F)}) {
    if (fileSize) claim[2] = claim[3] = claim[4] = 0xFF, claim[5] = fileSize;
    const size_t before = __sanitizer_get_current_allocated_bytes();
    TIEBitmap huge;
    size_t peak = 0;
    const std::string error = LoadUnsized(claim, huge, &peak);
    EXPECT_NE(error.find("20000 rows"), std::string::npos) << error;
    EXPECT_LT(peak, before + (size_t(16) << 20));
    EXPECT_EQ(huge.GetWidth(), 0);
  }
#endif
}

// Short files give the same outcome from a stream that cannot tell its size as from a memory
// stream: the same rows where the known-size read loads them, the same refusal where it fails,
// whether the header states the file's full size, none, or one too small to be true (RLE data
// past such a size was refused from memory only, as a negative length).
TEST(BMP, ShortFilesReadAlikeFromEveryStream)
{
  std::vector<uint8_t> rows(8 * 3);
  for (size_t i = 0; i < rows.size(); i++)
    rows[i] = uint8_t(i * 9 + 1);
  // Row 0: a run, three literal pixels, a run, end of line; row 1: a run, end of bitmap.
  const std::vector<uint8_t> rle = {3, 50, 0, 3, 7, 8, 9, 0, 2, 200, 0, 0, 8, 60, 0, 1};
  struct TCase
  {
    const char* What;
    std::vector<uint8_t> Whole;
    size_t Cut; // bytes taken off the end
    bool Loads; // what the known-size read does
  };
  const TCase cases[] = {
      {"RLE without its end marker", EightBitFile(8, 2, 1, rle), 2, true},
      {"RLE ending at the last row", EightBitFile(8, 2, 1, rle), 4, true},
      {"RLE ending in the first row", EightBitFile(8, 2, 1, rle), 10, false},
      {"plain, a row short", EightBitFile(5, 3, 0, rows), 8, false},
      {"plain, padding short", EightBitFile(5, 3, 0, rows), 2, false},
  };
  for (const TCase& c : cases) {
    // The header's file size: the whole file's, none, or one that ends inside the headers.
    for (const int headerSize : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.What) + (headerSize == 0 ? ", the header's size the whole file's"
                                          : headerSize == 1
                                              ? ", no size in the header"
                                              : ", a size ending inside the headers, no pixel offset"));
      std::vector<uint8_t> file(c.Whole.begin(), c.Whole.end() - std::ptrdiff_t(c.Cut));
      if (headerSize != 0) std::fill(file.begin() + 2, file.begin() + 6, 0);
      if (headerSize == 2)
        file[2] = 16, std::fill(file.begin() + 10, file.begin() + 14, 0); // data after the palette
      TLoaded known;
      Load(file, known);
      EXPECT_EQ(!known.Aborted, c.Loads) << Why(file);
      TIEBitmap unsized;
      const std::string error = LoadUnsized(file, unsized);
      EXPECT_EQ(error.empty(), c.Loads) << error;
      if (c.Loads && error.empty() && !known.Aborted) {
        EXPECT_EQ(MaxDiff(FromBitmap(known.Bitmap), FromBitmap(unsized)), 0);
      }
    }
  }
}

// An RLE code spends two bytes and paints at most 255 pixels: past the readers' floor, a picture
// larger than its codes can paint is refused before it is allocated (66 KB of end-of-line codes
// made a 16384 x 16384 image), while one its runs do paint loads.
TEST(BMP, RLEPictureIsBoundedByWhatItsCodesCanPaint)
{
  const std::vector<uint8_t> endOfLines(40000, 0); // 20000 end-of-line codes
  const std::vector<uint8_t> forged = EightBitFile(8192, 4096, 1, endOfLines);
  TLoaded refused;
  Load(forged, refused);
  EXPECT_TRUE(refused.Aborted);
  EXPECT_NE(Why(forged).find("cannot"), std::string::npos) << Why(forged);
  // 1000 x 20000 (past the floor), every row four runs and an end of line.
  std::vector<uint8_t> rows;
  for (int y = 0; y < 20000; y++)
    rows.insert(rows.end(), {255, 7, 255, 7, 255, 7, 235, uint8_t(y), 0, 0});
  TLoaded painted;
  Load(EightBitFile(1000, 20000, 1, rows), painted);
  ASSERT_FALSE(painted.Aborted);
  EXPECT_EQ(painted.Bitmap.GetPixels_ie24RGB(999, 19999).r, 0);
  EXPECT_EQ(painted.Bitmap.GetPixels_ie24RGB(0, 0).r, 7);
}

// A read stopped by its progress handler keeps the rows it read; the others are cleared, not
// left with what the image (or reused pixel memory) held before.
TEST(BMP, AnAbortedReadClearsTheRowsItDidNotRead)
{
  std::vector<uint8_t> bright = EightBitFile(64, 40, 0, std::vector<uint8_t>(64 * 40, 200));
  std::vector<uint8_t> dim = EightBitFile(64, 40, 0, std::vector<uint8_t>(64 * 40, 9));
  TLoaded l;
  Load(bright, l);
  ASSERT_FALSE(l.Aborted);
  TMemoryStream m;
  m.WriteBuffer(dim.data(), int64_t(dim.size()));
  m.SetPosition(0);
  TProgressRec p;
  p.Aborting = &l.Aborted;
  p.fOnProgress = [&](TObject*, int32_t per) {
    if (per >= 50) l.Aborted = true;
  };
  BMPReadStream(&m, &l.Bitmap, 0, l.Params, p, false, false, l.Alpha, false);
  ASSERT_TRUE(l.Aborted);
  // Bottom-up rows: the bottom half was read, the top half was not.
  EXPECT_EQ(l.Bitmap.GetPixels(5, 39), CreateRGB(9, 9, 9));
  EXPECT_EQ(l.Bitmap.GetPixels(5, 0), CreateRGB(0, 0, 0));
}

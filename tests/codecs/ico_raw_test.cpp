// Icons and cursors against icoutils and ImageMagick (every image of a multi-size icon, depths
// 1/4/8/24/32 with their AND masks, cursor hot spots), what we write read back by both, the mended
// faults (short cursor palettes, indexes out of range), PNG entries through the PNG decoder; raw pixel
// buffers against ImageMagick's rgb:/gray: and planar layouts.
#include "raster_helpers.h"

#include "imaging/formats/bmpraw.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/ieprobes.h"

namespace {

void LoadIcon(const std::vector<uint8_t>& bytes, TLoaded& out, int Index, bool Cursor = false)
{
  TMemoryStream m;
  TProgressRec p;
  p.Aborting = &out.Aborted;
  out.Params.ICO_IMAGEINDEX = out.Params.CUR_IMAGEINDEX = Index;
  if (Cursor)
    CURReadStream(StreamOf(bytes, m), &out.Bitmap, out.Params, false, p, out.Alpha, false);
  else
    ICOReadStream(StreamOf(bytes, m), &out.Bitmap, out.Params, false, p, out.Alpha, false);
}

// Compares our image with ImageMagick's decoding of the same entry: alpha everywhere, colour
// where the pixel is not fully transparent (there we show the background colour).
void ExpectSameAsMagick(TLoaded& im, const std::string& Path)
{
  const TRgb16Image ref = MagickDecode(Path, true);
  ASSERT_GT(ref.W, 0);
  const std::vector<uint16_t> a = AlphaOf(im);
  EXPECT_EQ(a, ref.Alpha);
  EXPECT_EQ(FirstDiff(Widen(im.Bitmap), ref, [&](size_t px) { return px < a.size() && a[px] == 0; }), -1);
}

} // namespace

TEST(ICO, ReadsEveryImageOfIconsIcotoolAndImageMagickWrite)
{
  const std::string g32 = Scratch("i_g32.png"), a16 = Scratch("i_a16.png"), p48 = Scratch("i_p48.png");
  const std::string c16 = Scratch("i_c16.png"), bw = Scratch("i_bw.png");
  ASSERT_EQ(RunTool(CONVERT " -size 32x32 gradient:blue-yellow -swirl 90 png24:" + g32), 0);
  ASSERT_EQ(RunTool(CONVERT
                    " -size 16x16 gradient:red-green -alpha set -channel A -fx '(i+j)/30' +channel png32:" +
                    a16),
            0);
  ASSERT_EQ(RunTool(CONVERT " -size 48x48 plasma:fractal -seed 3 -colors 200 png8:" + p48), 0);
  ASSERT_EQ(RunTool(CONVERT " " + g32 + " -colors 16 png8:" + c16), 0);
  ASSERT_EQ(RunTool(CONVERT " " + g32 + " -threshold 50% -type Bilevel png:" + bw), 0);
  const std::string multi = Scratch("multi.ico"), depths = Scratch("depths.ico"),
                    magick = Scratch("magick.ico");
  ASSERT_EQ(RunTool("icotool -c -o " + multi + " " + a16 + " " + g32 + " " + p48), 0);
  ASSERT_EQ(RunTool("icotool -c -o " + depths + " -b 1 " + bw + " -b 4 " + c16 + " -b 8 " + p48 + " -b 24 " +
                    g32 + " -b 32 " + a16),
            0);
  ASSERT_EQ(RunTool(CONVERT " " + a16 + " " + g32 + " " + p48 + " ico:" + magick), 0);
  for (const std::string& file : {multi, depths, magick}) {
    const std::vector<uint8_t> bytes = FileBytes(file);
    TMemoryStream m;
    ASSERT_TRUE(ICOTryStream(StreamOf(bytes, m)));
    const int n = _EnumICOImStream(&m);
    ASSERT_GE(n, 3);
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(file + " image " + std::to_string(i));
      TLoaded im;
      LoadIcon(bytes, im, i);
      ASSERT_FALSE(im.Aborted);
      ExpectSameAsMagick(im, file + "[" + std::to_string(i) + "]");
    }
  }
}

TEST(CUR, HotSpotAndPixelsOfIcotoolCursors)
{
  const std::string c16 = Scratch("c_c16.png"), cur = Scratch("c.cur");
  ASSERT_EQ(RunTool(CONVERT " -size 32x32 gradient:blue-yellow -colors 16 png8:" + c16), 0);
  ASSERT_EQ(RunTool("icotool -c --cursor -X 5 -Y 7 -b 4 -o " + cur + " " + c16), 0);
  const std::vector<uint8_t> bytes = FileBytes(cur);
  TMemoryStream m;
  ASSERT_TRUE(CURTryStream(StreamOf(bytes, m)));
  TLoaded im;
  LoadIcon(bytes, im, 0, true);
  ASSERT_FALSE(im.Aborted);
  EXPECT_EQ(im.Params.CUR_XHOTSPOT, 5);
  EXPECT_EQ(im.Params.CUR_YHOTSPOT, 7);
  ExpectSameAsMagick(im, cur);
  // A colour count smaller than the depth needs: the missing entries are black, no index leaves
  // the palette.
  std::vector<uint8_t> shortPal = bytes;
  shortPal[6 + 2] = 3;
  TLoaded s;
  LoadIcon(shortPal, s, 0, true);
  EXPECT_FALSE(s.Aborted);
}

TEST(ICO, WhatWeWriteReadsBackInIcotoolAndImageMagick)
{
  TIEBitmap pic;
  MakeFewColours(pic, 40, 40);
  TIEBitmap* alpha = pic.GetAlphaChannel();
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++)
      alpha->SetPixels_ie8(x, y, x < 8 ? 0 : 255);
  alpha->SetFull(false);
  TIOParamsVals params(nullptr);
  const std::vector<TIOICOSize> sizes = {{16, 16}, {32, 32}, {24, 24}, {40, 40}, {17, 9}};
  const std::vector<int32_t> bits = {4, 8, 24, 32, 1};
  TMemoryStream m;
  m.WriteBuffer("pre", 3); // the icon need not start the stream
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  ICOWriteStream(&m, &pic, params, p, sizes, bits);
  ASSERT_FALSE(aborted);
  std::vector<uint8_t> all = StreamBytes(m);
  const std::vector<uint8_t> bytes(all.begin() + 3, all.end());
  EXPECT_EQ(bytes[6 + 2], 16);   // colour count of the 4-bit image
  EXPECT_EQ(bytes[22 + 2], 255); // and of the 8-bit one
  const std::string file = Scratch("ours.ico");
  WriteBytes(file, bytes);
  ASSERT_EQ(RunTool("icotool -l " + file + " > " + file + ".txt"), 0);
  const std::vector<uint8_t> listed = FileBytes(file + ".txt");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 5);
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    TLoaded im;
    LoadIcon(bytes, im, i);
    ASSERT_FALSE(im.Aborted);
    EXPECT_EQ(im.Bitmap.GetWidth(), sizes[i].Width);
    ExpectSameAsMagick(im, file + "[" + std::to_string(i) + "]");
    if (bits[i] != 1) {
      // The transparent band on the left is transparent in every depth but 1 bit.
      EXPECT_EQ(im.Alpha ? im.Alpha->GetPixel(0, 0) : 255, 0);
    }
  }
  // The 40 x 40 image at 32 bits keeps the colours of the source.
  TLoaded full;
  LoadIcon(bytes, full, 3);
  EXPECT_EQ(FirstDiff(Widen(full.Bitmap), Widen(pic)), -1);
  // icotool extracts every image.
  ASSERT_EQ(RunTool("icotool -x -o " + ScratchDir() + " " + file), 0);
}

TEST(ICO, PngEntriesReadThroughThePngDecoderAndBadIndexesAreErrors)
{
  // A 300 x 40 entry with graded transparency beside a classic 16 x 16 one, as large icons are
  // stored today; the PNG entry equals ImageMagick's decoding of the PNG itself.
  const std::string png = Scratch("p.png"), small = Scratch("p16.png"), ico = Scratch("png.ico");
  ASSERT_EQ(RunTool(CONVERT
                    " -size 300x40 gradient:teal-orange -alpha set -channel A -fx 'i/299' +channel png32:" +
                    png),
            0);
  ASSERT_EQ(RunTool(CONVERT " -size 16x16 xc:navy png24:" + small), 0);
  ASSERT_EQ(RunTool("icotool -c -o " + ico + " " + small + " -r " + png), 0);
  TLoaded im;
  LoadIcon(FileBytes(ico), im, 1);
  ASSERT_FALSE(im.Aborted);
  EXPECT_EQ(im.Bitmap.GetWidth(), 300);
  EXPECT_EQ(im.Bitmap.GetHeight(), 40);
  EXPECT_FALSE(im.Bitmap.GetHasAlphaChannel()); // the transparency comes back as the mask
  ASSERT_TRUE(im.Alpha);
  ExpectSameAsMagick(im, png);
  TLoaded classic;
  LoadIcon(FileBytes(ico), classic, 0);
  ASSERT_FALSE(classic.Aborted);
  EXPECT_EQ(classic.Bitmap.GetWidth(), 16);

  // Parameters alone come from the PNG header without decoding.
  {
    TMemoryStream m;
    TProgressRec p;
    std::atomic<bool> aborted{false};
    p.Aborting = &aborted;
    TIEBitmap b;
    std::unique_ptr<TIEMask> a;
    TIOParamsVals params(nullptr);
    params.ICO_IMAGEINDEX = 1;
    ICOReadStream(StreamOf(FileBytes(ico), m), &b, params, true, p, a, false);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(params.WIDTH, 300);
    EXPECT_EQ(params.HEIGHT, 40);
    EXPECT_EQ(params.SAMPLESPERPIXEL, 4);
  }

  // A PNG entry cut short or damaged is an error, never a half image read as success.
  std::vector<uint8_t> cut = FileBytes(ico);
  cut.resize(cut.size() - 200);
  TLoaded shortened;
  LoadIcon(cut, shortened, 1);
  EXPECT_TRUE(shortened.Aborted);

  TLoaded out;
  LoadIcon(FileBytes(ico), out, 3);
  EXPECT_TRUE(out.Aborted);
  TLoaded neg;
  LoadIcon(FileBytes(ico), neg, -1);
  EXPECT_TRUE(neg.Aborted);
}

TEST(RAW, BuffersImageMagickWritesAndReads)
{
  TIEBitmap pic;
  MakePicture(pic, 13, 7);
  const std::string src = Scratch("raw_src.ppm");
  {
    TMemoryStream m;
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    // Interleaved RGB, 8-bit alignment: exactly what ImageMagick's rgb: reads.
    IERealRAWWriteStream(&m, &pic, params, p);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(m.Size(), 13 * 7 * 3);
    WriteBytes(Scratch("i.rgb"), StreamBytes(m));
    ASSERT_EQ(RunTool(CONVERT " -size 13x7 -depth 8 rgb:" + Scratch("i.rgb") + " " + Scratch("i.ppm")), 0);
    EXPECT_EQ(FirstDiff(MagickDecode(Scratch("i.ppm")), Widen(pic)), -1);
  }
  struct
  {
    const char* Magick; // what ImageMagick writes for the same picture
    TIOBMPRAWChannelOrder Order;
    TIOBMPRAWPlanes Planes;
    int Bps;
    int Header;
  } cases[] = {
      {"-depth 8 rgb:", coRGB, plInterleaved, 8, 0},
      {"-depth 8 bgr:", coBGR, plInterleaved, 8, 16},
      {"-depth 8 -interlace plane rgb:", coRGB, plPlanar, 8, 0},
      {"-depth 16 -endian LSB rgb:", coRGB, plInterleaved, 16, 0},
      {"-depth 16 -endian LSB -interlace plane rgb:", coRGB, plPlanar, 16, 5},
  };
  ASSERT_EQ(RunTool(CONVERT " -size 13x7 gradient:orange-blue -swirl 60 -depth 8 " + src), 0);
  for (auto& c : cases) {
    SCOPED_TRACE(c.Magick);
    const std::string raw = Scratch("m.raw");
    ASSERT_EQ(RunTool(CONVERT " " + src + " " + c.Magick + raw), 0);
    std::vector<uint8_t> bytes(size_t(c.Header), 0xAB);
    const std::vector<uint8_t> body = FileBytes(raw);
    bytes.insert(bytes.end(), body.begin(), body.end());
    TIOParamsVals params(nullptr);
    params.WIDTH = 13, params.HEIGHT = 7, params.BITSPERSAMPLE = c.Bps, params.SAMPLESPERPIXEL = 3;
    params.BMPRAW_ChannelOrder = c.Order;
    params.BMPRAW_Planes = c.Planes;
    params.BMPRAW_DataPosition = c.Header;
    TIEBitmap b;
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    TMemoryStream m;
    IERealRAWLoadStream(StreamOf(bytes, m), &b, params, p);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(FirstDiff(Widen(b), MagickDecode(src)), -1);
    // Written back the same way, the bytes are ImageMagick's.
    TMemoryStream out;
    IERealRAWWriteStream(&out, &b, params, p);
    EXPECT_EQ(StreamBytes(out), body);
    // One byte short of the layout: an error, nothing read.
    bytes.pop_back();
    TIEBitmap shortOne;
    aborted = false;
    IERealRAWLoadStream(StreamOf(bytes, m), &shortOne, params, p);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(shortOne.GetWidth(), 0);
  }
  // Alignment 32: rows of 12 bytes for 3 pixels, the gap written as zeros.
  TIEBitmap small(3, 2, ie24RGB);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++)
      small.SetPixels_ie24RGB(x, y, CreateRGB(200, 200, 200));
  TIOParamsVals params(nullptr);
  params.BMPRAW_RowAlign = 32;
  TMemoryStream m;
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  IERealRAWWriteStream(&m, &small, params, p);
  const std::vector<uint8_t> out = StreamBytes(m);
  ASSERT_EQ(out.size(), 24u);
  EXPECT_EQ(out[9], 0);
  EXPECT_EQ(out[8], 200);
}

namespace {

// A one-image 8 x 2 1-bit icon with the given two palette entries (blue, green, red); the XOR
// rows are 0xF0 and 0x0F, the AND mask clear but for pixel 7 of the top row.
std::vector<uint8_t> TwoColourIcon(TRGB P0, TRGB P1)
{
  std::vector<uint8_t> d(6 + 16 + 40, 0);
  IEPut16LE(&d[2], 1);
  IEPut16LE(&d[4], 1);
  d[6] = 8, d[7] = 2, d[8] = 2;
  IEPut16LE(&d[6 + 4], 1);
  IEPut16LE(&d[6 + 6], 1);
  IEPut32LE(&d[6 + 8], 40 + 8 + 16);
  IEPut32LE(&d[6 + 12], 22);
  IEPut32LE(&d[22], 40);
  IEPut32LE(&d[22 + 4], 8);
  IEPut32LE(&d[22 + 8], 4);
  IEPut16LE(&d[22 + 12], 1);
  IEPut16LE(&d[22 + 14], 1);
  d.insert(d.end(), {P0.b, P0.g, P0.r, 0, P1.b, P1.g, P1.r, 0});
  d.insert(d.end(), {0x0F, 0, 0, 0, 0xF0, 0, 0, 0}); // XOR rows, bottom-up
  d.insert(d.end(), {0x00, 0, 0, 0, 0x01, 0, 0, 0}); // AND rows, bottom-up
  return d;
}

} // namespace

// The embedded bitmap header describes the pixels that follow: a directory that gives another
// size (here 16 x 32 for a whole 16 x 16 image, in either file kind) is overruled by it. A file
// of no images says so.
TEST(ICO, TheBitmapHeaderOverrulesTheDirectoryAndEmptyFilesSaySo)
{
  const std::string png = Scratch("h16.png"), ico = Scratch("h16.ico");
  ASSERT_EQ(RunTool(CONVERT " -size 16x16 gradient:red-navy -swirl 60 png24:" + png), 0);
  ASSERT_EQ(RunTool("icotool -c -b 24 -o " + ico + " " + png), 0);
  std::vector<uint8_t> bytes = FileBytes(ico);
  ASSERT_EQ(bytes[6], 16);
  for (bool cursor : {false, true}) {
    SCOPED_TRACE(cursor ? "cursor" : "icon");
    bytes[7] = 32;                                                               // the directory's height
    if (cursor) bytes[2] = 2, bytes[10] = bytes[11] = bytes[12] = bytes[13] = 0; // type 2, hot spot 0, 0
    TLoaded im;
    LoadIcon(bytes, im, 0, cursor);
    ASSERT_FALSE(im.Aborted);
    EXPECT_EQ(im.Bitmap.GetWidth(), 16);
    EXPECT_EQ(im.Bitmap.GetHeight(), 16);
    EXPECT_EQ(FirstDiff(Widen(im.Bitmap), MagickDecode(png, false), [](size_t) { return false; }), -1);
  }
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    const std::vector<uint8_t> none = {
        0, 0, uint8_t(type), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    TMemoryStream m;
    std::atomic<bool> aborted{false};
    std::string why;
    TProgressRec p;
    p.Aborting = &aborted;
    p.Error = &why;
    TIEBitmap b;
    std::unique_ptr<TIEMask> a;
    TIOParamsVals params(nullptr);
    if (type == 2)
      CURReadStream(StreamOf(none, m), &b, params, false, p, a, false);
    else
      ICOReadStream(StreamOf(none, m), &b, params, false, p, a, false);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(why, type == 2 ? "CUR: the file holds no images" : "ICO: the file holds no images");
  }
}

TEST(ICO, TwoColourPalettesCursorsMarkedAsIconsAndEmptyImages)
{
  // The two palette colours of a 1-bit image are the picture's, also when they are not black
  // and white; ImageMagick reads the same files to the same pixels.
  const TRGB black = CreateRGB(0, 0, 0), white = CreateRGB(255, 255, 255);
  const TRGB red = CreateRGB(200, 0, 0), blue = CreateRGB(0, 0, 180);
  struct
  {
    const char* Name;
    TRGB P0, P1;
    bool OneBit;
  } pals[] = {
      {"black-white", black, white, true},
      {"white-black", white, black, true},
      {"red-blue", red, blue, false},
  };
  for (const auto& c : pals) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> bytes = TwoColourIcon(c.P0, c.P1);
    TLoaded im;
    LoadIcon(bytes, im, 0);
    ASSERT_FALSE(im.Aborted);
    EXPECT_EQ(im.Bitmap.GetPixelFormat() == ie1g, c.OneBit);
    for (int x = 0; x < 7; x++) {
      EXPECT_EQ(im.Bitmap.GetPixels(x, 0), x < 4 ? c.P1 : c.P0) << x;
      EXPECT_EQ(im.Bitmap.GetPixels(x, 1), x < 4 ? c.P0 : c.P1) << x;
    }
    ASSERT_TRUE(im.Alpha);
    EXPECT_EQ(im.Alpha->GetPixel(7, 0), 0);
    const std::string file = Scratch(std::string("two_") + c.Name + ".ico");
    WriteBytes(file, bytes);
    ExpectSameAsMagick(im, file);
  }

  // ImageMagick writes cursors with the icon type in their header.
  const std::string cur = Scratch("magick.cur");
  ASSERT_EQ(RunTool(CONVERT " -size 16x12 gradient:orange-navy " + cur), 0);
  const std::vector<uint8_t> curBytes = FileBytes(cur);
  ASSERT_EQ(IEGet16LE(&curBytes[2]), 1u);
  TLoaded c;
  LoadIcon(curBytes, c, 0, true);
  ASSERT_FALSE(c.Aborted);
  EXPECT_EQ(c.Params.CUR_XHOTSPOT, 0);
  EXPECT_EQ(c.Params.CUR_YHOTSPOT, 0);
  ExpectSameAsMagick(c, cur);
  std::vector<uint8_t> other = curBytes;
  other[2] = 3; // neither icon nor cursor
  TLoaded o;
  LoadIcon(other, o, 0, true);
  EXPECT_TRUE(o.Aborted);

  // Nothing to write, or one size out of range: refused before a byte goes out.
  TIEBitmap empty, pic;
  MakePicture(pic, 20, 20);
  struct
  {
    const char* Name;
    TIEBitmap* Source;
    std::vector<TIOICOSize> Sizes;
  } writes[] = {
      {"empty image", &empty, {{16, 16}}},
      {"second size too large", &pic, {{16, 16}, {300, 300}}},
      {"no sizes", &pic, {}},
  };
  for (auto& w : writes) {
    SCOPED_TRACE(w.Name);
    TIOParamsVals params(nullptr);
    TMemoryStream m;
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    ICOWriteStream(&m, w.Source, params, p, w.Sizes, {});
    EXPECT_TRUE(aborted);
    EXPECT_EQ(m.Size(), 0);
  }
  TIOParamsVals p1(nullptr);
  std::vector<TIEIcoImage> images = {{&pic, &p1}, {&empty, &p1}};
  TMemoryStream m2;
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  ICOWriteStream2(&m2, images, p);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(m2.Size(), 0);
}

// JPEG 2000: files opj_compress makes (lossless and lossy, JP2 and J2K, gray, RGB, 12 and 16 bits,
// tiled, subsampled YCbCr, 1 bit) read exactly or within tolerance; what we write decodes in
// opj_decompress and ImageMagick; the option text and its mapping; damaged input; the I/O rows.
#include "../codecs/codec_helpers.h"

#include <unistd.h>

#include <cmath>
#include <functional>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/ieview.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"

namespace {

// Holds what one read leaves behind. The progress record points at Aborted, so the object must
// outlive the call, and each read takes a fresh one, since Read does not clear a flag set earlier.
struct TRead
{
  std::atomic<bool> Aborted{false};
  TIEBitmap Bitmap;
  TIOParamsVals Params{nullptr};
};

// Runs the reader over bytes in memory. A refusal comes back in r.Aborted and not as a return
// value, so callers check the flag before they look at the bitmap.
void Read(const std::vector<uint8_t>& bytes, TRead& r, bool Preview = false)
{
  TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
  TProgressRec p;
  p.Aborting = &r.Aborted;
  J2KReadStream(&s, &r.Bitmap, r.Params, p, Preview);
}

// Aborted goes in and out: its value seeds the atomic flag the writer sees, and the flag's final
// value is copied back. The params are passed on by reference, so what the writer changes in them
// is visible to the caller.
std::vector<uint8_t> Write(TIEBitmap& b, TIOParamsVals& params, int32_t Format, bool& Aborted)
{
  TMemoryStream m;
  std::atomic<bool> aborted{Aborted};
  TProgressRec p;
  p.Aborting = &aborted;
  J2KWriteStream(&m, &b, params, p, Format);
  Aborted = aborted;
  std::vector<uint8_t> out(size_t(m.Size()));
  // Writing left the position behind the last byte; without the rewind the read below would find
  // nothing.
  m.SetPosition(0);
  m.ReadBuffer(out.data(), int64_t(out.size()));
  return out;
}

// Peak signal-to-noise ratio in decibels over all colour samples; higher is closer. Both pictures
// must have the same size, because the loop indexes b by a's length. When every sample is off by 1
// the mean square error is 1 and the result is 10 * log10(65025), about 48.1.
double Psnr(const TRgbImage& a, const TRgbImage& b)
{
  double se = 0;
  for (size_t i = 0; i < a.Rgb.size(); i++)
    se += std::pow(double(a.Rgb[i]) - b.Rgb[i], 2);
  // Equal pictures have no error to divide by, so they get 99, above every threshold used here.
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.Rgb.size()) / se);
}

// A picture as 8-bit PPM made by ImageMagick, and its pixels.
TRgbImage Source(const std::string& ppm, int W, int H)
{
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with a
  // result cannot do.
  EXPECT_EQ(RunTool(std::string(CONVERT) + " -size " + std::to_string(W) + "x" + std::to_string(H) +
                    " plasma:fractal -seed 3 -depth 8 " + ppm),
            0);
  return ReadPNM(ppm);
}

} // namespace

TEST(JPEG2000, ProbesKeepThePosition)
{
  // The signature box that opens a JP2 file: length 12, type "jP" with two spaces, and four fixed
  // bytes. A bare code stream has no boxes and starts with the SOC marker FF4F and the SIZ marker
  // FF51, so each probe must refuse the other's bytes.
  const uint8_t jp2[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0};
  const uint8_t j2k[] = {0xFF, 0x4F, 0xFF, 0x51, 0};
  TReadOnlyMemoryStream a(jp2, sizeof jp2), b(j2k, sizeof j2k);
  a.SetPosition(0);
  EXPECT_TRUE(J2KTryStreamJP2(&a));
  EXPECT_FALSE(J2KTryStreamJ2K(&a));
  EXPECT_EQ(a.Position(), 0);
  EXPECT_TRUE(J2KTryStreamJ2K(&b));
  EXPECT_FALSE(J2KTryStreamJP2(&b));
  EXPECT_EQ(b.Position(), 0);
}

TEST(JPEG2000, ReadsWhatOpjCompressWrites)
{
  const std::string ppm = Scratch("src.ppm"), pgm = Scratch("src.pgm");
  const TRgbImage rgb = Source(ppm, 67, 45);
  // The gray source is made from the same colour picture, so both share the size 67 x 45.
  ASSERT_EQ(RunTool(std::string(CONVERT) + " " + ppm + " -colorspace gray " + pgm), 0);
  const TRgbImage gray = ReadPNM(pgm);
  struct Case
  {
    // Each row is one opj_compress run: the input, its options and the picture to expect. Tiles of
    // 16 x 16 on 67 x 45 leave a last column 3 wide and a last row 13 high. The option -r asks for
    // a compression ratio and so loses detail, -I picks the irreversible transform, and -d moves
    // the image origin off zero.
    const char* Name;
    std::string In, Opts;
    const TRgbImage* Expect;
    double MinPsnr; // 0: exact
  } cases[] = {
      {"rgb.jp2", ppm, "", &rgb, 0},
      {"rgb.j2k", ppm, "", &rgb, 0},
      {"gray.jp2", pgm, "", &gray, 0},
      {"tiled.j2k", ppm, "-t 16,16 -n 3", &rgb, 0},
      {"rlcp.jp2", ppm, "-p RLCP -n 3", &rgb, 0},
      {"lossy.jp2", ppm, "-r 10", &rgb, 28},
      {"lossy.j2k", pgm, "-r 8 -I", &gray, 28},
      {"origin.j2k", ppm, "-d 5,3", &rgb, 0},
  };
  // A flat picture codes into a few hundred bytes whatever its size: still read.
  {
    // 2000 x 1500 pixels are 9,000,000 bytes as RGB from under 1000 bytes of file. A size limit
    // that looked only at the ratio of the two would refuse this valid picture.
    const std::string flat = Scratch("flat.ppm"), out = Scratch("flat.jp2");
    ASSERT_EQ(RunTool(std::string(CONVERT) + " -size 2000x1500 xc:gray50 " + flat), 0);
    ASSERT_EQ(RunTool("opj_compress -i " + flat + " -o " + out + " >/dev/null"), 0);
    const std::vector<uint8_t> bytes = FileBytes(out);
    EXPECT_LT(bytes.size(), 1000u);
    TRead r;
    Read(bytes, r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Bitmap.GetWidth(), 2000);
    // The last pixel of the last row shows that the whole picture was decoded; gray50 is 127 in 8
    // bits.
    EXPECT_EQ(r.Bitmap.GetPixels(1999, 1499).g, 127);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = Scratch(c.Name);
    ASSERT_EQ(RunTool("opj_compress -i " + c.In + " -o " + out + " " + c.Opts + " >/dev/null"), 0);
    TRead r;
    Read(FileBytes(out), r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Bitmap.GetPixelFormat(), ie24RGB);
    EXPECT_EQ(r.Params.BITSPERSAMPLE, 8);
    // Comparing the address tells the gray cases from the colour ones. The bitmap is 24-bit RGB
    // for both, while the parameters keep the sample count of the file.
    EXPECT_EQ(r.Params.SAMPLESPERPIXEL, c.Expect == &gray ? 1 : 3);
    EXPECT_FALSE(r.Bitmap.GetHasAlphaChannel());
    const TRgbImage got = FromBitmap(r.Bitmap);
    if (c.MinPsnr == 0)
      EXPECT_EQ(MaxDiff(got, *c.Expect), 0);
    else
      EXPECT_GT(Psnr(got, *c.Expect), c.MinPsnr);
  }
}

// opj_compress keeps a picture's opacity as a component of its own: flagged as opacity in a JP2
// file's channel definitions, the last of two or four in a bare code stream. It is the image's
// alpha channel, sample for sample, and the colours stay the colours.
TEST(JPEG2000, OpacityComponentBecomesTheAlphaChannel)
{
  const int W = 40, H = 30;
  const std::string rgba = Scratch("alpha_rgba.png"), graya = Scratch("alpha_gray.png");
  // Without gAMA: opj_compress would turn the samples linear by it.
  ASSERT_EQ(RunTool(std::string(CONVERT) +
                    " -size 40x30 plasma:fractal -seed 5 -alpha set -channel A -fx 'i/w' "
                    "+channel -define png:exclude-chunk=gAMA,cHRM PNG32:" +
                    rgba),
            0);
  // Colour type 4 is gray with alpha, which gives opj_compress two components where the first
  // picture gives four.
  ASSERT_EQ(RunTool(std::string(CONVERT) + " " + rgba +
                    " -colorspace gray -define png:color-type=4 -define png:bit-depth=8 "
                    "-define png:exclude-chunk=gAMA,cHRM " +
                    graya),
            0);
  for (const std::string& png : {rgba, graya}) {
    const std::string raw = png + ".rgba";
    // The reference is the PNG itself as raw bytes, red, green, blue and opacity for each pixel,
    // so it does not depend on any JPEG 2000 decoder.
    ASSERT_EQ(RunTool(std::string(CONVERT) + " " + png + " -depth 8 rgba:" + raw), 0);
    const std::vector<uint8_t> want = FileBytes(raw);
    ASSERT_EQ(want.size(), size_t(W) * H * 4);
    for (const char* ext : {".jp2", ".j2k"}) {
      const std::string out = png + ext;
      SCOPED_TRACE(out);
      ASSERT_EQ(RunTool("opj_compress -i " + png + " -o " + out + " -n 3 >/dev/null"), 0);
      TRead r;
      Read(FileBytes(out), r);
      ASSERT_FALSE(r.Aborted);
      ASSERT_EQ(r.Bitmap.GetWidth(), W);
      // The opacity component is not counted: four components report 3 samples and two report 1.
      EXPECT_EQ(r.Params.SAMPLESPERPIXEL, png == rgba ? 3 : 1);
      ASSERT_TRUE(r.Bitmap.GetHasAlphaChannel());
      TIEBitmap* a = r.Bitmap.GetAlphaChannel();
      int wrong = 0;
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          const uint8_t* w = &want[(size_t(y) * W + x) * 4];
          const TRGB c = r.Bitmap.GetPixels(x, y);
          wrong += a->GetPixels_ie8(x, y) != w[3];
          // The colour under a fully transparent pixel cannot be seen, so it is compared only
          // where the opacity is above zero.
          if (w[3] != 0) wrong += c.r != w[0] || c.g != w[1] || c.b != w[2];
        }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(a->GetPixels_ie8(0, 0), 0); // the left column is transparent
    }
  }
}

TEST(JPEG2000, DeepOneBitAndSubsampledComponents)
{
  const int W = 20, H = 10;
  // 12-bit and 16-bit gray: the top 8 bits of each sample.
  for (int bits : {12, 16}) {
    SCOPED_TRACE(bits);
    std::vector<uint8_t> raw;
    std::vector<int> v;
    for (int i = 0; i < W * H; i++) {
      // 977 is odd, so the 200 samples all differ within 12 or 16 bits. At 12 bits sample 5 is
      // 4885 & 4095 = 789, stored as the bytes 3 and 21, and must be read back as 789 >> 4 = 49.
      const int s = (i * 977) & ((1 << bits) - 1);
      v.push_back(s);
      raw.push_back(uint8_t(s >> 8)); // big-endian 16-bit containers
      raw.push_back(uint8_t(s));
    }
    const std::string in = Scratch("deep.raw"), out = Scratch("deep.j2k");
    WriteBytes(in, raw);
    // Raw input has no header, so -F gives width, height, component count, bits and u for
    // unsigned.
    ASSERT_EQ(RunTool("opj_compress -i " + in + " -o " + out + " -F " + std::to_string(W) + "," +
                      std::to_string(H) + ",1," + std::to_string(bits) + ",u -n 3 >/dev/null"),
              0);
    TRead r;
    Read(FileBytes(out), r);
    ASSERT_FALSE(r.Aborted);
    // The parameters report the precision of the file although the bitmap holds only 8 bits of
    // each sample.
    EXPECT_EQ(r.Params.BITSPERSAMPLE, bits);
    EXPECT_EQ(r.Bitmap.GetPixelFormat(), ie24RGB);
    for (int i = 0; i < W * H; i++)
      ASSERT_EQ(r.Bitmap.GetPixels(i % W, i / W).g, v[size_t(i)] >> (bits - 8)) << i;
  }
  // 1-bit gray: a bilevel image.
  {
    std::vector<uint8_t> raw;
    for (int i = 0; i < W * H; i++)
      raw.push_back(uint8_t((i % W + i / W) % 3 == 0));
    const std::string in = Scratch("bw.raw"), out = Scratch("bw.jp2");
    WriteBytes(in, raw);
    ASSERT_EQ(RunTool("opj_compress -i " + in + " -o " + out + " -F 20,10,1,1,u -n 3 >/dev/null"), 0);
    TRead r;
    Read(FileBytes(out), r);
    ASSERT_FALSE(r.Aborted);
    // Fatal on purpose: the loop below uses the accessor for 1-bit pixels, which fits no other
    // pixel format.
    ASSERT_EQ(r.Bitmap.GetPixelFormat(), ie1g);
    for (int i = 0; i < W * H; i++)
      ASSERT_EQ(r.Bitmap.GetPixels_ie1g(i % W, i / W), raw[size_t(i)] != 0) << i;
  }
  // 4:2:0 YCbCr: each chroma sample covers 2 x 2 pixels.
  {
    // Three planes one after the other: 200 luma samples from 40 to 239, then 50 for each chroma
    // plane, 10 x 5. The slopes keep every value within a byte.
    std::vector<uint8_t> raw;
    for (int i = 0; i < W * H; i++)
      raw.push_back(uint8_t(40 + i));
    for (int i = 0; i < W * H / 4; i++)
      raw.push_back(uint8_t(100 + i * 3));
    for (int i = 0; i < W * H / 4; i++)
      raw.push_back(uint8_t(200 - i * 2));
    const std::string in = Scratch("yuv.raw"), out = Scratch("yuv.j2k");
    WriteBytes(in, raw);
    // A bare code stream names no colour space. The RGB values expected below therefore hold only
    // if the reader takes the subsampled components for YCbCr.
    ASSERT_EQ(RunTool("opj_compress -i " + in + " -o " + out + " -F 20,10,3,8,u@1x1:2x2:2x2 -n 2 >/dev/null"),
              0);
    TRead r;
    Read(FileBytes(out), r);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(r.Bitmap.GetWidth(), W);
    ASSERT_EQ(r.Bitmap.GetHeight(), H);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        // Pixel (3, 5) has luma 40 + 103 = 143 and chroma index 2 * 10 + 1 = 21. The chroma planes
        // start at 200 and 250 and give 163 and 158, so d = 35 and e = 30. Red is 143 + 42 = 185
        // and blue 143 + 62 = 205.
        const int Y = raw[size_t(y * W + x)], k = (y / 2) * (W / 2) + x / 2;
        const int d = raw[size_t(W * H + k)] - 128, e = raw[size_t(W * H * 5 / 4 + k)] - 128;
        const TRGB c = r.Bitmap.GetPixels(x, y);
        ASSERT_EQ(c.r, blimit(Y + int(std::nearbyint(1.402f * e))));
        ASSERT_EQ(c.b, blimit(Y + int(std::nearbyint(1.772f * d))));
        // Green sums two chroma terms, so the way each is rounded can move it by a step; red and
        // blue have one term and must match exactly. For the same pixel the exact green is about
        // 109.5.
        ASSERT_NEAR(c.g, std::clamp(Y - 0.344136 * d - 0.714136 * e, 0.0, 255.0), 1.01);
      }
  }
}

TEST(JPEG2000, PaletteImagesLoadInTheirColours)
{
  // An index image coded by opj_compress, boxed with a palette (pclr) and its mapping (cmap).
  const int W = 6, H = 4;
  const std::string pgm = Scratch("pal-index.pgm"), j2k = Scratch("pal-index.j2k"), jp2 = Scratch("pal.jp2");
  std::string head = "P5\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  std::vector<uint8_t> pgmBytes(head.begin(), head.end());
  for (int i = 0; i < W * H; i++)
    pgmBytes.push_back(uint8_t((i + i / W) % 4));
  WriteBytes(pgm, pgmBytes);
  ASSERT_EQ(RunTool("opj_compress -i " + pgm + " -o " + j2k + " -n 2 >/dev/null"), 0);
  const std::vector<uint8_t> cs = FileBytes(j2k);
  const uint8_t pal[4][3] = {{250, 10, 10}, {10, 200, 30}, {20, 40, 230}, {240, 240, 0}};
  // A JP2 box is a big-endian 32-bit length, a four-letter type and the body. The length counts
  // its own 8 header bytes: the 14 bytes of ihdr make a box of 22.
  auto box = [](const char* Type, const std::vector<uint8_t>& Body) {
    const uint32_t n = uint32_t(Body.size() + 8);
    std::vector<uint8_t> b(n);
    const uint8_t head[8] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),  uint8_t(n),
                             uint8_t(Type[0]), uint8_t(Type[1]), uint8_t(Type[2]), uint8_t(Type[3])};
    std::copy(head, head + 8, b.begin());
    std::copy(Body.begin(), Body.end(), b.begin() + 8);
    return b;
  };
  // Height comes before width. The 1 is the component count, as the code stream holds only
  // indices, and each 7 means 8 bits, because depths are stored less one.
  std::vector<uint8_t> ihdr = {0, 0, 0, uint8_t(H), 0, 0, 0, uint8_t(W), 0, 1, 7, 7, 0, 0};
  std::vector<uint8_t> colr = {1, 0, 0, 0, 0, 0, 16}; // enumerated: sRGB
  // Four entries of three columns, each column 8 bits deep; the twelve colour bytes follow entry
  // by entry.
  std::vector<uint8_t> pclr = {0, 4, 3, 7, 7, 7};
  for (const auto& e : pal)
    pclr.insert(pclr.end(), e, e + 3);
  // Four bytes for each output channel: the component as 16 bits, 1 for "through the palette",
  // then the palette column. Component 0 feeds all three channels through columns 0, 1 and 2.
  std::vector<uint8_t> cmap = {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2};
  std::vector<uint8_t> jp2h;
  for (const auto& b : {box("ihdr", ihdr), box("colr", colr), box("pclr", pclr), box("cmap", cmap)})
    jp2h.insert(jp2h.end(), b.begin(), b.end());
  // The order matters: signature, file type, then the header box, which must come before the code
  // stream it describes. Within the header box ihdr comes first.
  std::vector<uint8_t> file = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  for (const auto& b : {box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}), box("jp2h", jp2h),
                        box("jp2c", cs)})
    file.insert(file.end(), b.begin(), b.end());
  WriteBytes(jp2, file);

  // Even without decoding, the parameters must describe the picture after the palette, 3 samples
  // of 8 bits, and not the single index component.
  TRead preview;
  Read(file, preview, true);
  ASSERT_FALSE(preview.Aborted);
  EXPECT_EQ(preview.Params.SAMPLESPERPIXEL, 3);
  EXPECT_EQ(preview.Params.BITSPERSAMPLE, 8);
  TRead r;
  Read(file, r);
  ASSERT_FALSE(r.Aborted);
  ASSERT_EQ(r.Bitmap.GetWidth(), W);
  EXPECT_EQ(r.Params.SAMPLESPERPIXEL, 3);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      // The same formula that made the indices: at (2, 1) it gives (6 + 2 + 1) % 4 = 1, the colour
      // 10, 200, 30.
      const uint8_t* e = pal[(y * W + x + y) % 4];
      ASSERT_EQ(r.Bitmap.GetPixels(x, y), CreateRGB(e[0], e[1], e[2])) << x << "," << y;
    }
  // OpenJPEG's own tool shows the same colours.
  const std::string ppm = Scratch("pal-out.ppm");
  // The expected colours above rest on boxes built by hand; a second decoder confirms that the
  // boxes mean what the test takes them to mean.
  ASSERT_EQ(RunTool("opj_decompress -i " + jp2 + " -o " + ppm + " >/dev/null"), 0);
  const TRgbImage ref = ReadPNM(ppm);
  ASSERT_EQ(ref.W, W);
  for (int i = 0; i < W * H; i++) {
    const TRGB c = r.Bitmap.GetPixels(i % W, i / W);
    ASSERT_EQ((std::vector<uint8_t>{c.r, c.g, c.b}),
              (std::vector<uint8_t>(ref.Rgb.begin() + 3 * i, ref.Rgb.begin() + 3 * i + 3)))
        << i;
  }
}

TEST(JPEG2000, PreviewFillsParametersOnly)
{
  const std::string ppm = Scratch("pv.ppm"), out = Scratch("pv.jp2");
  Source(ppm, 31, 17);
  ASSERT_EQ(RunTool("opj_compress -i " + ppm + " -o " + out + " -n 3 >/dev/null"), 0);
  TRead r;
  // A small gray bitmap serves as a marker. If a preview allocated or decoded into it, its size or
  // format would no longer match at the end.
  r.Bitmap.Allocate(3, 3, ie8g);
  Read(FileBytes(out), r, true);
  EXPECT_FALSE(r.Aborted);
  EXPECT_EQ(r.Params.WIDTH, 31);
  EXPECT_EQ(r.Params.HEIGHT, 17);
  EXPECT_EQ(r.Params.BITSPERSAMPLE, 8);
  EXPECT_EQ(r.Params.SAMPLESPERPIXEL, 3);
  EXPECT_EQ(r.Bitmap.GetWidth(), 3);
  EXPECT_EQ(r.Bitmap.GetPixelFormat(), ie8g);
}

TEST(JPEG2000, WhatWeWriteDecodesInOpenJPEGAndImageMagick)
{
  TIEBitmap pic;
  MakePicture(pic, 53, 29);
  const TRgbImage want = FromBitmap(pic);
  for (int32_t fmt : {IEJ2K_FORMAT_JP2, IEJ2K_FORMAT_J2K}) {
    SCOPED_TRACE(fmt);
    // Default parameters must give a lossless file, since each decoder below has to return the
    // source without any difference.
    TIOParamsVals params(nullptr);
    bool aborted = false;
    const std::string file = Scratch(fmt == IEJ2K_FORMAT_JP2 ? "ours.jp2" : "ours.j2k");
    WriteBytes(file, Write(pic, params, fmt, aborted));
    ASSERT_FALSE(aborted);
    const std::string a = Scratch("opj.ppm"), b = Scratch("magick.ppm");
    ASSERT_EQ(RunTool("opj_decompress -i " + file + " -o " + a + " >/dev/null"), 0);
    EXPECT_EQ(MaxDiff(ReadPNM(a), want), 0);
    ASSERT_EQ(RunTool(std::string(CONVERT) + " " + file + " -depth 8 " + b), 0);
    EXPECT_EQ(MaxDiff(ReadPNM(b), want), 0);
    TRead r;
    Read(FileBytes(file), r);
    EXPECT_EQ(MaxDiff(FromBitmap(r.Bitmap), want), 0);
  }
  // Gray at 8 and 12 bits: the gray weights, scaled to the precision.
  for (int bits : {8, 12}) {
    TIOParamsVals params(nullptr);
    params.J2000_COLORSPACE = ioJ2000_GRAYLEV;
    params.BITSPERSAMPLE = bits;
    bool aborted = false;
    const std::string file = Scratch("gray.j2k"), a = Scratch("gray.pgm");
    WriteBytes(file, Write(pic, params, IEJ2K_FORMAT_J2K, aborted));
    ASSERT_FALSE(aborted);
    ASSERT_EQ(RunTool("opj_decompress -i " + file + " -o " + a + " >/dev/null"), 0);
    // The stored precision has to be asked of the file itself, because the bitmap read back has 8
    // bits a sample in both cases.
    EXPECT_NE(ToolOutput("opj_dump -i " + file).find("prec=" + std::to_string(bits)), std::string::npos);
    TRead r;
    Read(FileBytes(file), r);
    const int m = (1 << bits) - 1;
    for (int y = 0; y < 29; y++)
      for (int x = 0; x < 53; x++) {
        // Follows a sample through writing and reading. At 12 bits a gray of 100 is stored as
        // int(100 / 255.0 * 4095) = 1605 and read back as 1605 >> 4 = 100.
        const int g = _RGBToGray(pic.GetPixels(x, y));
        ASSERT_EQ(r.Bitmap.GetPixels(x, y).r, int(g / 255.0 * m) >> (bits - 8));
      }
  }
}

TEST(JPEG2000, BilevelImageWritesOneBitGray)
{
  TIEBitmap bw;
  bw.Allocate(19, 7, ie1g);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 19; x++)
      bw.SetPixels_ie1g(x, y, (x * y) % 4 == 1);
  TIOParamsVals params(nullptr);
  bool aborted = false;
  const std::string file = Scratch("bw_ours.jp2"), a = Scratch("bw_ours.pgm");
  WriteBytes(file, Write(bw, params, IEJ2K_FORMAT_JP2, aborted));
  ASSERT_FALSE(aborted);
  // The test sets neither value: the writer takes both from the bilevel bitmap and leaves them in
  // the caller's params.
  EXPECT_EQ(params.BITSPERSAMPLE, 1);
  EXPECT_EQ(params.J2000_COLORSPACE, ioJ2000_GRAYLEV);
  const std::string dump = ToolOutput("opj_dump -i " + file);
  EXPECT_NE(dump.find("numcomps=1"), std::string::npos);
  EXPECT_NE(dump.find("prec=1"), std::string::npos);
  TRead r;
  Read(FileBytes(file), r);
  ASSERT_EQ(r.Bitmap.GetPixelFormat(), ie1g);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 19; x++)
      ASSERT_EQ(r.Bitmap.GetPixels_ie1g(x, y), (x * y) % 4 == 1);
}

TEST(JPEG2000, OptionTextAndRate)
{
  TIOParamsVals params(nullptr);
  params.J2000_RATE = 0.5;
  params.J2000_SCALABLEBY = ioJ2000_Resolution;
  EXPECT_EQ(J2KOptionText(params), "rate=0.5 prg=rlcp");
  params.J2000_SCALABLEBY = ioJ2000_Rate;
  EXPECT_EQ(J2KOptionText(params), "rate=0.5 prg=lrcp");
  // Both a point and a comma are accepted as the decimal mark.
  for (const char* t : {"rate=0.5 prg=rlcp", "rate=0,5 prg=rlcp"}) {
    const TJ2KOptions o = J2KParseOptions(t);
    EXPECT_DOUBLE_EQ(o.Rate, 0.5) << t;
    EXPECT_EQ(o.Order, 1) << t; // RLCP
  }
  // A rate that is not a number is read as 0 and raises no error.
  EXPECT_EQ(J2KParseOptions("rate=x").Rate, 0);

  // A rate of 0.1 makes a code stream of about a tenth of the samples, decoded close to the source.
  TIEBitmap pic;
  MakePicture(pic, 128, 96);
  params.J2000_RATE = 0.1;
  bool aborted = false;
  const std::vector<uint8_t> small = Write(pic, params, IEJ2K_FORMAT_J2K, aborted);
  ASSERT_FALSE(aborted);
  // The picture has 128 * 96 * 3 = 36864 sample bytes, so the target is 3686. The 200 extra bytes
  // leave room for headers; the lower bound of 1843 catches a writer that throws away far more
  // than it was asked to.
  EXPECT_LT(small.size(), 128u * 96 * 3 / 10 + 200);
  EXPECT_GT(small.size(), 128u * 96 * 3 / 20);
  TRead r;
  Read(small, r);
  EXPECT_GT(Psnr(FromBitmap(r.Bitmap), FromBitmap(pic)), 25);
  // The first write used the rate order still set from above. The switch shows that the
  // progression reaches the code stream and not just the option text.
  params.J2000_SCALABLEBY = ioJ2000_Resolution;
  const std::string file = Scratch("rlcp.j2k");
  WriteBytes(file, Write(pic, params, IEJ2K_FORMAT_J2K, aborted));
  EXPECT_NE(ToolOutput("opj_dump -i " + file).find("prg=0x1"), std::string::npos); // RLCP
}

TEST(JPEG2000, DamagedInputAndFailedWritesAbort)
{
  const std::string ppm = Scratch("dmg.ppm"), out = Scratch("dmg.jp2");
  Source(ppm, 40, 30);
  ASSERT_EQ(RunTool("opj_compress -i " + ppm + " -o " + out + " -n 3 >/dev/null"), 0);
  const std::vector<uint8_t> good = FileBytes(out);
  // Four inputs that must be refused: nothing at all, bytes without a signature, a file cut at 40
  // bytes and one cut at half its length. The test relies on their indices being 0 to 3.
  std::vector<std::vector<uint8_t>> bad = {
      {},
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
      std::vector<uint8_t>(good.begin(), good.begin() + 40),
      std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)),
  };
  // Changing every seventh byte from 200 on may or may not leave a picture that decodes. For this
  // entry the only demand is that the read returns.
  std::vector<uint8_t> noise = good;
  for (size_t i = 200; i < noise.size(); i += 7)
    noise[i] ^= 0x5A;
  bad.push_back(noise);
  for (size_t i = 0; i < bad.size(); i++) {
    TRead r;
    // A refused read must leave the caller's image alone, which the width of 2 shows.
    r.Bitmap.Allocate(2, 2, ie8g);
    Read(bad[i], r);
    if (i < 4) {
      EXPECT_TRUE(r.Aborted) << i;
      EXPECT_EQ(r.Bitmap.GetWidth(), 2) << i;
    }
  }
  // A stream that takes no bytes: the failure is reported.
  TIEBitmap pic;
  MakePicture(pic, 16, 16);
  TIOParamsVals params(nullptr);
  uint8_t none[1];
  // The Write helper brings a growing stream of its own, so the writer is called directly here
  // with one that has no room.
  TReadOnlyMemoryStream ro(none, 0);
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  // Either way of reporting counts, an exception or the abort flag, so the catch folds both into
  // one value.
  try {
    J2KWriteStream(&ro, &pic, params, p, IEJ2K_FORMAT_JP2);
  } catch (...) {
    aborted = true;
  }
  EXPECT_TRUE(aborted);
  // Unknown colour space and impossible precision are refused.
  for (int k = 0; k < 2; k++) {
    TIOParamsVals q(nullptr);
    if (k == 0) q.J2000_COLORSPACE = TIOJ2000ColorSpace(7);
    if (k == 1) q.BITSPERSAMPLE = 40;
    bool ab = false;
    // An empty result shows that the refusal comes before the first byte is written, so no partial
    // code stream is left.
    EXPECT_TRUE(Write(pic, q, IEJ2K_FORMAT_J2K, ab).empty());
    EXPECT_TRUE(ab);
  }
}

// A small code stream whose header claims 8192 x 8192 (a 600 MB load) is refused before it is
// decoded: past the 64 MiB floor, the load's cost answers to the stream's bytes.
TEST(JPEG2000, SizeBeyondWhatTheStreamCanMakeIsRefused)
{
  const std::string pgm = Scratch("tiny.pgm"), out = Scratch("tiny.j2k");
  ASSERT_EQ(RunTool(std::string(CONVERT) + " -size 8x8 xc:gray40 " + pgm), 0);
  ASSERT_EQ(RunTool("opj_compress -i " + pgm + " -o " + out + " -n 1 >/dev/null"), 0);
  std::vector<uint8_t> forged = FileBytes(out);
  // The last field changed below starts at 28 and ends at byte 31, so the stream must be longer
  // than that.
  ASSERT_GT(forged.size(), 32u);
  // The offsets below count from a SIZ marker at byte 2: Xsiz at 8, Ysiz at 12, XTsiz at 24 and
  // YTsiz at 28. The tile grows with the image because 8 x 8 tiles would number 1024 * 1024, more
  // than a code stream may hold, and the refusal would then have another cause.
  ASSERT_EQ(forged[2], 0xFF);
  ASSERT_EQ(forged[3], 0x51); // SIZ
  // Xsiz, Ysiz, then XTsiz, YTsiz: one 8192 x 8192 tile.
  for (size_t at : {8u, 12u, 24u, 28u})
    forged[at] = 0, forged[at + 1] = 0, forged[at + 2] = 0x20, forged[at + 3] = 0;
  TRead r;
  Read(forged, r);
  EXPECT_TRUE(r.Aborted);
  EXPECT_NE(r.Bitmap.GetWidth(), 8192);
  // The limit is on the cost of decoding, so a preview of the same bytes still reports the claimed
  // size.
  TRead params;
  Read(forged, params, true);
  EXPECT_EQ(params.Params.WIDTH, 8192) << "the header is still read";
}

TEST(JPEG2000, ComponentRowsAndTemporaryStream)
{
  IEEnsureInitialized();
  TVavevOdIO io(nullptr);
  MakePicture(*io.IEBitmap(), 33, 21);
  const TRgbImage want = FromBitmap(*io.IEBitmap());
  // The extensions jp2 and j2c choose between the boxed file and the bare code stream; the content
  // checks below confirm which one was written.
  const std::string jp2 = Scratch("io.jp2"), j2k = Scratch("io.j2c");
  io.SaveToFile(jp2);
  ASSERT_FALSE(io.Aborting);
  io.SaveToFile(j2k);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(FindFileFormat(jp2, false), ioJP2);
  EXPECT_EQ(FindFileFormat(j2k, false), ioJ2K);
  for (const std::string& f : {jp2, j2k}) {
    TVavevOdIO in(nullptr);
    in.LoadFromFile(f);
    ASSERT_FALSE(in.Aborting);
    EXPECT_EQ(MaxDiff(FromBitmap(*in.IEBitmap()), want), 0);
    EXPECT_EQ(in.Params()->FILETYPE, f == jp2 ? ioJP2 : ioJ2K);
    TVavevOdIO pv(nullptr);
    pv.ParamsFromFile(f);
    EXPECT_EQ(pv.Params()->WIDTH, 33);
  }
  std::string name;
  {
    // The inner scope ends the stream's life: its file exists while the object does and is gone
    // after the destructor. The name is copied out first so that it can still be checked.
    TIETmpStream t;
    name = t.FileName();
    EXPECT_EQ(t.Write("abc", 3), 3);
    EXPECT_EQ(access(name.c_str(), F_OK), 0);
    EXPECT_NE(name.find("vavevod"), std::string::npos);
  }
  EXPECT_NE(access(name.c_str(), F_OK), 0);
}

namespace {
// A view that only holds an image and records the resolution it is told.
class TDpiView : public TIEView
{
public:
  TDpiView() : TIEView(nullptr) {}
  // The image calls are answered from the view's own bitmap, so a load through the component lands
  // in Image, where the test can look at it.
  TIEBitmap* GetIEBitmap() override { return &Image; }
  TIEBitmap* GetAlphaChannel() override { return Image.GetAlphaChannel(); }
  bool GetHasAlphaChannel() override { return Image.GetHasAlphaChannel(); }
  void RemoveAlphaChannel(bool) override { Image.RemoveAlphaChannel(); }
  // Nothing is drawn here, so the paint locks do nothing and report a count of zero.
  void LockPaint() override {}
  int UnLockPaint() override { return 0; }
  int NPUnLockPaint() override { return 0; }
  TIEBitmap Image;
};
} // namespace

TEST(JPEG2000, StreamLoadsGiveTheResolutionToTheView)
{
  IEEnsureInitialized();
  TVavevOdIO out(nullptr);
  MakePicture(*out.IEBitmap(), 16, 12);
  for (const int32_t type : {ioJP2, ioJ2K}) {
    SCOPED_TRACE(type);
    TMemoryStream m;
    out.SaveToStream(&m, type);
    ASSERT_FALSE(out.Aborting);
    // Declared before the component that is attached to it, so it is destroyed after it.
    TDpiView view;
    // Unequal and unusual values: a load that left the view's resolution alone, or mixed up the
    // two axes, would show in the comparisons at the end.
    view.SetDPI(7, 9);
    TVavevOdIO in(nullptr);
    in.SetAttachedVavevOd(&view);
    // The save left the position at the end of the stream, and the load starts from the current
    // position.
    m.SetPosition(0);
    in.LoadFromStreamFormat(&m, type);
    ASSERT_FALSE(in.Aborting);
    EXPECT_EQ(in.Params()->FILETYPE, type);
    EXPECT_EQ(view.Image.GetWidth(), 16);
    EXPECT_GE(in.Params()->DPIX, 2);
    EXPECT_EQ(view.DPIX(), in.Params()->DPIX);
    EXPECT_EQ(view.DPIY(), in.Params()->DPIY);
  }
}

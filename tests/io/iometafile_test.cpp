// Metafile import: a WMF drawn by our player matches ImageMagick's (libwmf's) rendering of it; the same
// picture as an EMF draws the same; the sizes ImportMetafile picks; transparency of what the
// picture leaves unpainted; damaged files end the playback without harm.
#include <gtest/gtest.h>

#include "../codecs/raster_helpers.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/metafile.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"

namespace {

// A WMF of 16-bit words: the placeable header (box 0, 0, W, H at 96 units an inch), the header,
// the records, the end record.
struct TWmf
{
  std::vector<uint16_t> Records;
  int Objects = 0;
  void Add(uint16_t Fn, std::initializer_list<int> Params)
  {
    const uint32_t words = uint32_t(3 + Params.size());
    Records.push_back(uint16_t(words));
    Records.push_back(uint16_t(words >> 16));
    Records.push_back(Fn);
    for (int p : Params) Records.push_back(uint16_t(p));
  }
  std::vector<uint8_t> Bytes(int W, int H) const
  {
    std::vector<uint16_t> w = {0xCDD7, 0x9AC6, 0, 0, 0, uint16_t(W), uint16_t(H), 96, 0, 0, 0};
    uint16_t sum = 0;
    for (int i = 0; i < 10; i++) sum ^= w[size_t(i)];
    w[10] = sum;
    const size_t total = 9 + Records.size() + 3;
    uint32_t largest = 3;
    for (size_t i = 0; i < Records.size(); i += Records[i] | Records[i + 1] << 16)
      largest = std::max<uint32_t>(largest, Records[i] | Records[i + 1] << 16);
    const std::vector<uint16_t> head = {1, 9, 0x300, uint16_t(total), uint16_t(total >> 16), uint16_t(Objects),
                                        uint16_t(largest), uint16_t(largest >> 16), 0};
    w.insert(w.end(), head.begin(), head.end());
    w.insert(w.end(), Records.begin(), Records.end());
    w.insert(w.end(), {3, 0, 0});
    std::vector<uint8_t> out;
    for (uint16_t v : w) out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
    return out;
  }
};

// The test picture: a red rectangle with a black outline, a blue ellipse, a green triangle, over
// a white ground that spans the whole box (libwmf sizes a picture by what it draws).
std::vector<uint8_t> PictureWmf(bool Ground = true)
{
  TWmf m;
  m.Objects = 6;
  m.Add(0x020B, {0, 0});       // window origin
  m.Add(0x020C, {100, 200});   // window extent 200 x 100
  if (Ground) {
    m.Add(0x02FA, {5, 0, 0, 0, 0});               // null pen, slot 0
    m.Add(0x02FC, {0, 0xFFFF, 0x00FF, 0});        // white brush, slot 1
    m.Add(0x012D, {0});
    m.Add(0x012D, {1});
    m.Add(0x041B, {100, 200, 0, 0});
    m.Add(0x01F0, {0});
    m.Add(0x01F0, {1});
  }
  m.Add(0x02FA, {0, 3, 0, 0x0000, 0x0000});  // black pen, 3 wide
  m.Add(0x02FC, {0, 0x00FF, 0x0000, 0});     // red brush
  m.Add(0x012D, {0});
  m.Add(0x012D, {1});
  m.Add(0x041B, {80, 90, 10, 10});  // rectangle 10, 10 - 90, 80
  m.Add(0x02FC, {0, 0x0000, 0x00FF, 0});  // blue brush
  m.Add(0x012D, {2});
  m.Add(0x0418, {90, 190, 20, 110});  // ellipse 110, 20 - 190, 90
  m.Add(0x02FC, {0, 0xFF00, 0x0000, 0});  // green
  m.Add(0x012D, {3});
  m.Add(0x0324, {3, 20, 95, 60, 85, 100, 95});  // a flat triangle
  return m.Bytes(200, 100);
}

// The same picture as an EMF in the pixels of a 1920 x 1080 reference device of 508 x 286 mm,
// its frame (0.01 mm) covering 200 x 100 of them.
std::vector<uint8_t> PictureEmf()
{
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v) {
    uint8_t b[4];
    IEPut32LE(b, v);
    out.insert(out.end(), b, b + 4);
  };
  auto rec = [&](uint32_t type, std::initializer_list<int32_t> v) {
    put(type);
    put(uint32_t(8 + 4 * v.size()));
    for (int32_t x : v) put(uint32_t(x));
  };
  const int32_t fw = int32_t(200.0 * 508 * 100 / 1920), fh = int32_t(100.0 * 286 * 100 / 1080);
  rec(1, {0, 0, 199, 99, 0, 0, fw, fh, 0x464D4520, 0x10000, 0, 0, 4, 0, 0, 0, 1920, 1080, 508, 286});
  rec(38, {1, 0, 3, 0, 0x000000});  // pen
  rec(39, {2, 0, 0x0000FF, 0});     // red brush
  rec(37, {1});
  rec(37, {2});
  rec(43, {10, 10, 90, 80});
  rec(39, {3, 0, 0xFF0000, 0});  // blue
  rec(37, {3});
  rec(42, {110, 20, 190, 90});
  rec(14, {0, 0, 20});
  return out;
}

TRgb16Image Render(const std::vector<uint8_t>& Bytes, const std::string& Name, int W = -1, int H = -1, bool Alpha = false)
{
  const std::string file = Scratch(Name);
  WriteBytes(file, Bytes);
  TVavevOdIO io(nullptr);
  io.SetReBackground(TColor(0xFFFFFF));
  io.ImportMetafile(file, W, H, Alpha);
  EXPECT_FALSE(io.Aborting);
  TRgb16Image im = Widen(*io.IEBitmap());
  if (Alpha && io.IEBitmap()->GetHasAlphaChannel()) {
    TIEBitmap* a = io.IEBitmap()->GetAlphaChannel();
    for (int y = 0; y < im.H; y++)
      for (int x = 0; x < im.W; x++) im.Alpha.push_back(a->GetPixels_ie8(x, y));
  }
  return im;
}

// The share of pixels whose colours differ by more than a quarter of the range.
double Differing(const TRgb16Image& a, const TRgb16Image& b)
{
  if (a.W != b.W || a.H != b.H) return 1;
  size_t n = 0;
  for (size_t i = 0; i < size_t(a.W) * a.H; i++)
    for (int c = 0; c < 3; c++)
      if (std::abs(int(a.Rgb[3 * i + c]) - int(b.Rgb[3 * i + c])) > 16384) {
        n++;
        break;
      }
  return double(n) / (double(a.W) * a.H);
}

uint32_t Rgb8(const TRgb16Image& im, int x, int y)
{
  const uint16_t* p = &im.Rgb[(size_t(y) * im.W + x) * 3];
  return uint32_t(p[0] >> 8) << 16 | uint32_t(p[1] >> 8) << 8 | (p[2] >> 8);
}

}  // namespace

TEST(Metafile, WmfDrawsAsLibwmfDrawsIt)
{
  const std::vector<uint8_t> wmf = PictureWmf();
  const TRgb16Image ours = Render(wmf, "pic.wmf");
  ASSERT_EQ(ours.W, 200);
  ASSERT_EQ(ours.H, 100);
  EXPECT_EQ(Rgb8(ours, 50, 45), 0xFF0000u);   // inside the rectangle
  EXPECT_EQ(Rgb8(ours, 150, 55), 0x0000FFu);  // inside the ellipse
  EXPECT_EQ(Rgb8(ours, 60, 92), 0x00FF00u);   // inside the triangle
  EXPECT_EQ(Rgb8(ours, 100, 5), 0xFFFFFFu);   // background
  EXPECT_EQ(Rgb8(ours, 10, 45), 0x000000u);   // the rectangle's outline
  // ImageMagick draws WMF through libwmf; at 96 dots an inch the picture is 200 x 100 there too.
  const std::string png = Scratch("libwmf.png");
  ASSERT_EQ(RunTool(CONVERT " -density 96 " + Scratch("pic.wmf") + " " + png), 0);
  const TRgb16Image ref = MagickDecode(png);
  // It smooths the edges of shapes and pens; we draw them hard, as GDI does.
  EXPECT_LT(Differing(ours, ref), 0.06);
}

TEST(Metafile, EmfDrawsTheSamePicture)
{
  const TRgb16Image emf = Render(PictureEmf(), "pic.emf");
  ASSERT_EQ(emf.W, 200);
  EXPECT_EQ(Rgb8(emf, 50, 45), 0xFF0000u);
  EXPECT_EQ(Rgb8(emf, 150, 55), 0x0000FFu);
  EXPECT_EQ(Rgb8(emf, 100, 5), 0xFFFFFFu);
  EXPECT_EQ(Rgb8(emf, 10, 45), 0x000000u);
}

TEST(Metafile, SizesAndTransparency)
{
  const std::vector<uint8_t> wmf = PictureWmf();
  const TRgb16Image wide = Render(wmf, "s.wmf", 400, -1);
  EXPECT_EQ(wide.W, 400);
  EXPECT_EQ(wide.H, 200);
  EXPECT_EQ(Rgb8(wide, 100, 90), 0xFF0000u);
  const TRgb16Image exact = Render(wmf, "s.wmf", 50, 70);
  EXPECT_EQ(exact.W, 50);
  EXPECT_EQ(exact.H, 70);
  const TRgb16Image alpha = Render(PictureWmf(false), "s.wmf", -1, -1, true);
  ASSERT_EQ(alpha.Alpha.size(), 200u * 100u);
  EXPECT_EQ(alpha.Alpha[size_t(5) * 200 + 100], 0);    // unpainted
  EXPECT_EQ(alpha.Alpha[size_t(45) * 200 + 50], 255);  // painted
  // Width or height 0 loads nothing and reports nothing; the dispatch imports by extension.
  TVavevOdIO io(nullptr);
  io.ImportMetafile(Scratch("s.wmf"), 0, 10, false);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 0);
  io.LoadFromFile(Scratch("s.wmf"));
  EXPECT_EQ(io.Params()->FILETYPE, ioWMF);
  EXPECT_TRUE(io.IEBitmap()->GetHasAlphaChannel());
}

TEST(Metafile, DamagedFilesEndThePlaybackWithoutHarm)
{
  std::vector<uint8_t> wmf = PictureWmf();
  // Records that claim more than the file holds, a polygon of 30000 points in 6 words, objects
  // past the table, a zero-length record.
  std::vector<std::vector<uint8_t>> bad;
  for (size_t cut : {size_t(60), wmf.size() / 2, wmf.size() - 7}) bad.emplace_back(wmf.begin(), wmf.begin() + long(cut));
  TWmf m;
  m.Objects = 1;
  m.Add(0x0324, {30000, 1, 2});
  m.Add(0x012D, {500});
  m.Add(0x01F0, {65535});
  m.Add(0x0538, {2, 40000, 3, 0, 0});
  m.Add(0x0F43, {0, 0, 0, 100, 100, 0, 0, 50, 50, 0, 0, 40, 0});
  bad.push_back(m.Bytes(100, 100));
  std::vector<uint8_t> zero = wmf;
  zero[40] = zero[41] = zero[42] = zero[43] = 0;
  bad.push_back(zero);
  for (size_t i = 0; i < bad.size(); i++) {
    SCOPED_TRACE(i);
    const std::string file = Scratch("bad.wmf");
    WriteBytes(file, bad[i]);
    TVavevOdIO io(nullptr);
    io.ImportMetafile(file, 64, 64, true);
  }
  // Not a metafile at all: the abort flag.
  WriteBytes(Scratch("not.wmf"), std::vector<uint8_t>(100, 'x'));
  TVavevOdIO io(nullptr);
  io.ImportMetafile(Scratch("not.wmf"), -1, -1, false);
  EXPECT_TRUE(io.Aborting);
}

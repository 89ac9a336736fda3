// Metafile import: a WMF drawn by our player matches ImageMagick's (libwmf's) rendering of it; the same
// picture as an EMF draws the same; the sizes ImportMetafile picks; transparency of what the
// picture leaves unpainted; damaged files end the playback without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "../codecs/raster_helpers.h"
#include "byte_writers.h"
#include "imaging/core/iedib.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/metafile.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "tests/support/polygon_edges.h"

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
    for (int p : Params)
      Records.push_back(uint16_t(p));
  }
  std::vector<uint8_t> Bytes(int W, int H) const
  {
    std::vector<uint16_t> w = {0xCDD7, 0x9AC6, 0, 0, 0, uint16_t(W), uint16_t(H), 96, 0, 0, 0};
    uint16_t sum = 0;
    for (int i = 0; i < 10; i++)
      sum ^= w[size_t(i)];
    w[10] = sum;
    const size_t total = 9 + Records.size() + 3;
    uint32_t largest = 3;
    for (size_t i = 0; i < Records.size(); i += Records[i] | Records[i + 1] << 16)
      largest = std::max<uint32_t>(largest, Records[i] | Records[i + 1] << 16);
    const std::vector<uint16_t> head = {1,
                                        9,
                                        0x300,
                                        uint16_t(total),
                                        uint16_t(total >> 16),
                                        uint16_t(Objects),
                                        uint16_t(largest),
                                        uint16_t(largest >> 16),
                                        0};
    w.insert(w.end(), head.begin(), head.end());
    w.insert(w.end(), Records.begin(), Records.end());
    w.insert(w.end(), {3, 0, 0});
    std::vector<uint8_t> out;
    for (uint16_t v : w)
      out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
    return out;
  }
};

// The test picture: a red rectangle with a black outline, a blue ellipse, a green triangle, over
// a white ground that spans the whole box (libwmf sizes a picture by what it draws).
std::vector<uint8_t> PictureWmf(bool Ground = true)
{
  TWmf m;
  m.Objects = 6;
  m.Add(0x020B, {0, 0});     // window origin
  m.Add(0x020C, {100, 200}); // window extent 200 x 100
  if (Ground) {
    m.Add(0x02FA, {5, 0, 0, 0, 0});        // null pen, slot 0
    m.Add(0x02FC, {0, 0xFFFF, 0x00FF, 0}); // white brush, slot 1
    m.Add(0x012D, {0});
    m.Add(0x012D, {1});
    m.Add(0x041B, {100, 200, 0, 0});
    m.Add(0x01F0, {0});
    m.Add(0x01F0, {1});
  }
  m.Add(0x02FA, {0, 3, 0, 0x0000, 0x0000}); // black pen, 3 wide
  m.Add(0x02FC, {0, 0x00FF, 0x0000, 0});    // red brush
  m.Add(0x012D, {0});
  m.Add(0x012D, {1});
  m.Add(0x041B, {80, 90, 10, 10});       // rectangle 10, 10 - 90, 80
  m.Add(0x02FC, {0, 0x0000, 0x00FF, 0}); // blue brush
  m.Add(0x012D, {2});
  m.Add(0x0418, {90, 190, 20, 110});     // ellipse 110, 20 - 190, 90
  m.Add(0x02FC, {0, 0xFF00, 0x0000, 0}); // green
  m.Add(0x012D, {3});
  m.Add(0x0324, {3, 20, 95, 60, 85, 100, 95}); // a flat triangle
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
    for (int32_t x : v)
      put(uint32_t(x));
  };
  const int32_t fw = int32_t(200.0 * 508 * 100 / 1920), fh = int32_t(100.0 * 286 * 100 / 1080);
  rec(1, {0, 0, 199, 99, 0, 0, fw, fh, 0x464D4520, 0x10000, 0, 0, 4, 0, 0, 0, 1920, 1080, 508, 286});
  rec(38, {1, 0, 3, 0, 0x000000}); // pen
  rec(39, {2, 0, 0x0000FF, 0});    // red brush
  rec(37, {1});
  rec(37, {2});
  rec(43, {10, 10, 90, 80});
  rec(39, {3, 0, 0xFF0000, 0}); // blue
  rec(37, {3});
  rec(42, {110, 20, 190, 90});
  rec(14, {0, 0, 20});
  return out;
}

TRgb16Image Render(const std::vector<uint8_t>& Bytes, const std::string& Name, int W = -1, int H = -1,
                   bool Alpha = false)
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
      for (int x = 0; x < im.W; x++)
        im.Alpha.push_back(a->GetPixels_ie8(x, y));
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

} // namespace

TEST(Metafile, WmfDrawsAsLibwmfDrawsIt)
{
  const std::vector<uint8_t> wmf = PictureWmf();
  const TRgb16Image ours = Render(wmf, "pic.wmf");
  ASSERT_EQ(ours.W, 200);
  ASSERT_EQ(ours.H, 100);
  EXPECT_EQ(Rgb8(ours, 50, 45), 0xFF0000u);  // inside the rectangle
  EXPECT_EQ(Rgb8(ours, 150, 55), 0x0000FFu); // inside the ellipse
  EXPECT_EQ(Rgb8(ours, 60, 92), 0x00FF00u);  // inside the triangle
  EXPECT_EQ(Rgb8(ours, 100, 5), 0xFFFFFFu);  // background
  EXPECT_EQ(Rgb8(ours, 10, 45), 0x000000u);  // the rectangle's outline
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
  EXPECT_EQ(alpha.Alpha[size_t(5) * 200 + 100], 0);   // unpainted
  EXPECT_EQ(alpha.Alpha[size_t(45) * 200 + 50], 255); // painted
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
  for (size_t cut : {size_t(60), wmf.size() / 2, wmf.size() - 7})
    bad.emplace_back(wmf.begin(), wmf.begin() + long(cut));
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

// ---- Pattern brushes, regions, palettes, text advances and EMF+ records ----

namespace {

void PutF(std::vector<uint8_t>& b, float f)
{
  uint32_t u;
  std::memcpy(&u, &f, 4);
  Put32(b, u);
}

// A packed bottom-up DIB: header, colour table (4 bytes an entry, or 2 for palette indexes),
// rows. Value(x, y) is an index for 1-8 bits, 0xRRGGBB for 24 and 32, 5-5-5 for 16.
std::vector<uint8_t> PackedDib(int W, int H, int Bits, const std::vector<uint32_t>& Table,
                               const std::function<uint32_t(int, int)>& Value, bool PaletteIndexes = false)
{
  std::vector<uint8_t> b;
  for (uint32_t v : {40u, uint32_t(W), uint32_t(H)})
    Put32(b, v);
  Put16(b, 1), Put16(b, uint32_t(Bits));
  for (uint32_t v : {0u, 0u, 0u, 0u, uint32_t(Table.size()), 0u})
    Put32(b, v);
  for (uint32_t c : Table)
    PaletteIndexes ? Put16(b, c) : Put32(b, c);
  const size_t row = size_t((W * Bits + 31) / 32 * 4);
  for (int y = H - 1; y >= 0; y--) {
    std::vector<uint8_t> r(row, 0);
    for (int x = 0; x < W; x++) {
      const uint32_t v = Value(x, y);
      if (Bits < 8) r[size_t(x * Bits / 8)] |= uint8_t(v << (8 - Bits - x * Bits % 8));
      if (Bits == 8) r[size_t(x)] = uint8_t(v);
      if (Bits == 16) r[size_t(2 * x)] = uint8_t(v), r[size_t(2 * x + 1)] = uint8_t(v >> 8);
      if (Bits >= 24) {
        uint8_t* p = &r[size_t(x * Bits / 8)];
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
      }
    }
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// WMF parameters from bytes (little-endian words).
std::vector<int> Words(const std::vector<uint8_t>& b)
{
  std::vector<int> w;
  for (size_t i = 0; i < b.size(); i += 2)
    w.push_back(b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0));
  return w;
}

void AddWords(TWmf& m, uint16_t Fn, const std::vector<int>& Params)
{
  const uint32_t words = uint32_t(3 + Params.size());
  m.Records.push_back(uint16_t(words));
  m.Records.push_back(uint16_t(words >> 16));
  m.Records.push_back(Fn);
  for (int p : Params)
    m.Records.push_back(uint16_t(p));
}

// An EMF on a reference device of 96 pixels an inch whose frame is W x H of its pixels, so that
// logical units are output pixels until the picture maps them otherwise.
struct TEmf
{
  std::vector<uint8_t> Body;
  int Records = 0;
  void Add(uint32_t Type, const std::vector<uint8_t>& Data)
  {
    std::vector<uint8_t> d = Data;
    while (d.size() % 4)
      d.push_back(0);
    Put32(Body, Type), Put32(Body, uint32_t(8 + d.size()));
    Body.insert(Body.end(), d.begin(), d.end());
    Records++;
  }
  void Add(uint32_t Type, std::initializer_list<int32_t> V)
  {
    std::vector<uint8_t> d;
    for (int32_t v : V)
      Put32(d, uint32_t(v));
    Add(Type, d);
  }
  std::vector<uint8_t> Bytes(int W, int H) const
  {
    std::vector<uint8_t> h;
    const int32_t fw = int32_t(std::lround(W * 2540.0 / 96)), fh = int32_t(std::lround(H * 2540.0 / 96));
    for (int32_t v : {0, 0, W - 1, H - 1, 0, 0, fw, fh, 0x464D4520, 0x10000})
      Put32(h, uint32_t(v));
    Put32(h, uint32_t(88 + Body.size() + 20));
    Put32(h, uint32_t(Records + 2));
    Put16(h, 64), Put16(h, 0);
    for (int32_t v : {0, 0, 0, 960, 960, 254, 254})
      Put32(h, uint32_t(v));
    std::vector<uint8_t> out;
    Put32(out, 1), Put32(out, 88);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), Body.begin(), Body.end());
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u})
      Put32(out, v);
    return out;
  }
};

// A LOGFONTW record body (index, then the font) of a pixel height and face.
std::vector<uint8_t> EmfFont(uint32_t Index, int Height, const std::string& Face)
{
  std::vector<uint8_t> d;
  for (int32_t v : {int32_t(Index), -Height, 0, 0, 0, 400})
    Put32(d, uint32_t(v));
  for (int i = 0; i < 8; i++)
    d.push_back(i == 3 ? 1 : 0);
  for (size_t i = 0; i < 32; i++)
    Put16(d, i < Face.size() ? uint8_t(Face[i]) : 0);
  return d;
}

// Region data: header and rectangles (left, top, right, bottom).
std::vector<uint8_t> RgnData(const std::vector<std::array<int32_t, 4>>& Rects)
{
  std::vector<uint8_t> d;
  for (uint32_t v : {32u, 1u, uint32_t(Rects.size()), uint32_t(16 * Rects.size()), 0u, 0u, 0u, 0u})
    Put32(d, v);
  for (const auto& r : Rects)
    for (int32_t v : r)
      Put32(d, uint32_t(v));
  return d;
}

// Columns holding ink (not the white ground) between rows Y0 and Y1, as runs (first, last).
std::vector<std::pair<int, int>> InkRuns(const TRgb16Image& im, int Y0, int Y1)
{
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < im.W; x++) {
    bool ink = false;
    for (int y = Y0; y < Y1 && !ink; y++)
      ink = Rgb8(im, x, y) != 0xFFFFFFu;
    if (!ink) continue;
    if (!runs.empty() && runs.back().second == x - 1)
      runs.back().second = x;
    else
      runs.push_back({x, x});
  }
  return runs;
}

constexpr uint32_t kTile[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};

} // namespace

// A picture's own size is what its file claims: a hundred bytes naming a frame of 16000 x 8000
// pixels are drawn at most at 2^21 pixels, the aspect kept; a size asked for is drawn as asked.
TEST(Metafile, AnOwnSizeBeyondTheFilesBytesIsScaledDown)
{
  TEmf e;
  e.Add(39, {1, 0, 0x0000FF, 0}); // a red brush
  e.Add(37, {1});
  e.Add(43, {0, 0, 8000, 8000}); // the left half
  const std::vector<uint8_t> bytes = e.Bytes(16000, 8000);
  ASSERT_LT(bytes.size(), 200u);
  const TRgb16Image own = Render(bytes, "huge.emf", -1, -1, true);
  EXPECT_LE(int64_t(own.W) * own.H, int64_t(1) << 21);
  EXPECT_GT(int64_t(own.W) * own.H, int64_t(1) << 20);
  EXPECT_NEAR(double(own.W) / own.H, 2.0, 0.01);
  EXPECT_EQ(Rgb8(own, own.W / 4, own.H / 2), 0xFF0000u);
  EXPECT_EQ(Rgb8(own, own.W * 3 / 4, own.H / 2), 0xFFFFFFu);
  const TRgb16Image asked = Render(bytes, "huge.emf", 3000, 1500);
  EXPECT_EQ(asked.W, 3000);
  EXPECT_EQ(asked.H, 1500);
}

// The object table has as many slots as the header states, kept only where records put objects:
// a brush made in slot 65000 of 65535 draws, one past the table is not made, and a slot emptied
// again draws nothing of its old object.
TEST(Metafile, ObjectsInTheHighestSlotsOfALargeTable)
{
  TEmf e;
  e.Add(39, {65000, 0, 0x0000FF, 0}); // red, in slot 65000
  e.Add(39, {65535, 0, 0x00FF00, 0}); // green, past the table
  e.Add(37, {65000});
  e.Add(43, {0, 0, 40, 40});
  e.Add(37, {65535});
  e.Add(43, {40, 0, 80, 40}); // still red
  e.Add(40, {65000});         // deleted
  e.Add(37, {65000});         // selects nothing: the brush stays red
  e.Add(43, {0, 40, 40, 80});
  std::vector<uint8_t> bytes = e.Bytes(80, 80);
  bytes[56] = bytes[57] = 0xFF; // 65535 objects
  const TRgb16Image im = Render(bytes, "objects.emf");
  EXPECT_EQ(Rgb8(im, 20, 20), 0xFF0000u);
  EXPECT_EQ(Rgb8(im, 60, 20), 0xFF0000u);
  EXPECT_EQ(Rgb8(im, 20, 60), 0xFF0000u);
  EXPECT_EQ(Rgb8(im, 60, 60), 0xFFFFFFu);
}

// Records that each fill the whole output cost its area whatever their bytes; the records of a
// playback share a budget of pixels, and once it is spent the playback ends as at a bad record.
// Twenty fills of a 1024 x 1024 picture draw to the end (the green corner of the last record);
// two hundred stop before it.
TEST(Metafile, RecordsFillingTheOutputAgainAndAgainEndThePlayback)
{
  for (int fills : {20, 200}) {
    SCOPED_TRACE(fills);
    TEmf e;
    e.Add(39, {1, 0, 0xFF0000, 0}); // blue
    e.Add(37, {1});
    for (int i = 0; i < fills; i++)
      e.Add(43, {0, 0, 1024, 1024});
    e.Add(39, {2, 0, 0x00FF00, 0}); // green
    e.Add(37, {2});
    e.Add(43, {0, 0, 20, 20});
    const TRgb16Image im = Render(e.Bytes(1024, 1024), "fills.emf", 1024, 1024);
    EXPECT_EQ(Rgb8(im, 200, 200), 0x0000FFu);
    EXPECT_EQ(Rgb8(im, 10, 10), fills == 20 ? 0x00FF00u : 0x0000FFu);
  }
}

TEST(Metafile, PatternBrushesTileTheirDibFromTheDeviceOrigin)
{
  // A 4 x 2 tile: colour k at (x + y) mod 4 (mod 2 in one bit) within it; the rectangle starts at (3, 1)
  // so that a tile aligned to the shape instead of the device shows.
  struct TCase
  {
    const char* Name;
    int Bits;
    bool Emf;
  };
  const TCase cases[] = {{"1-bit", 1, false},      {"4-bit", 4, false},   {"8-bit", 8, false},
                         {"16-bit", 16, false},    {"24-bit", 24, false}, {"32-bit", 32, false},
                         {"EMF 24-bit", 24, true}, {"EMF 8-bit", 8, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int colours = c.Bits == 1 ? 2 : 4;
    std::vector<uint32_t> table;
    if (c.Bits <= 8) table.assign(kTile, kTile + colours);
    auto value = [&](int x, int y) -> uint32_t {
      const int k = (x + y) % colours;
      if (c.Bits <= 8) return uint32_t(k);
      if (c.Bits == 16)
        return (kTile[k] >> 19 & 31) << 10 | (kTile[k] >> 11 & 31) << 5 | (kTile[k] >> 3 & 31);
      return kTile[k];
    };
    const std::vector<uint8_t> dib = PackedDib(4, 2, c.Bits, table, value);
    TRgb16Image im;
    if (c.Emf) {
      TEmf m;
      std::vector<uint8_t> d;
      for (uint32_t v :
           {1u, 0u, 32u, 40u + 4u * uint32_t(table.size()), 32u + 40u + 4u * uint32_t(table.size()),
            uint32_t(dib.size() - 40 - 4 * table.size())})
        Put32(d, v);
      d.insert(d.end(), dib.begin(), dib.end());
      m.Add(94, d);
      m.Add(37, {1});
      m.Add(37, {int32_t(0x80000008)}); // null pen
      m.Add(43, {3, 1, 40, 30});
      im = Render(m.Bytes(48, 32), "pat.emf");
    } else {
      TWmf m;
      m.Objects = 2;
      m.Add(0x02FA, {5, 0, 0, 0, 0});
      m.Add(0x012D, {0});
      std::vector<int> p = {5, 0};
      const std::vector<int> w = Words(dib);
      p.insert(p.end(), w.begin(), w.end());
      AddWords(m, 0x0142, p);
      m.Add(0x012D, {1});
      m.Add(0x041B, {30, 40, 1, 3});
      im = Render(m.Bytes(48, 32), "pat.wmf");
    }
    ASSERT_EQ(im.W, 48);
    for (int y = 2; y < 28; y += 3)
      for (int x = 4; x < 38; x += 5)
        ASSERT_EQ(Rgb8(im, x, y), kTile[(x % 4 + y % 2) % colours]) << x << "," << y;
    EXPECT_EQ(Rgb8(im, 44, 10), 0xFFFFFFu); // outside the shape
  }
}

TEST(Metafile, MonochromePatternsTakeTheTextAndBackgroundColours)
{
  // 8 x 8, ones on the diagonal: zeros take the text colour (red), ones the background (blue).
  std::vector<uint8_t> bits;
  for (int y = 0; y < 8; y++)
    bits.push_back(uint8_t(0x80 >> y)), bits.push_back(0);
  TWmf w;
  w.Objects = 2;
  w.Add(0x0209, {0x00FF, 0});      // text colour red
  w.Add(0x0201, {0x0000, 0x00FF}); // background blue
  w.Add(0x02FA, {5, 0, 0, 0, 0});
  w.Add(0x012D, {0});
  std::vector<int> p = {1,          8, 8, 2,
                        1 | 1 << 8, 0, 0}; // type, width, height, bytes a row, planes/bits, pointer
  p.resize(p.size() + 9, 0);               // reserved
  const std::vector<int> rows = Words(bits);
  p.insert(p.end(), rows.begin(), rows.end());
  AddWords(w, 0x01F9, p);
  w.Add(0x012D, {1});
  w.Add(0x041B, {20, 20, 0, 0});
  TEmf e;
  e.Add(24, {0x0000FF});
  e.Add(25, {0xFF0000});
  std::vector<uint8_t> d;
  const std::vector<uint8_t> dib =
      PackedDib(8, 8, 1, {0, 0xFFFFFF}, [](int x, int y) { return uint32_t(x == y); });
  for (uint32_t v : {1u, 2u, 32u, 48u, 80u, uint32_t(dib.size() - 48)})
    Put32(d, v);
  d.insert(d.end(), dib.begin(), dib.end());
  e.Add(93, d);
  e.Add(37, {1});
  e.Add(37, {int32_t(0x80000008)});
  e.Add(43, {0, 0, 20, 20});
  e.Add(24, {0x00FF00}); // the same brush in a new text colour
  e.Add(43, {0, 20, 20, 24});
  const TRgb16Image again = Render(e.Bytes(24, 24), "mono.emf");
  EXPECT_EQ(Rgb8(again, 1, 22), 0x00FF00u);
  EXPECT_EQ(Rgb8(again, 6, 22), 0x0000FFu); // (6, 22): on the diagonal of the tile
  EXPECT_EQ(Rgb8(again, 12, 12), 0x0000FFu);
  EXPECT_EQ(Rgb8(again, 13, 12), 0xFF0000u);
  for (const auto& im : {Render(w.Bytes(24, 24), "mono.wmf"), Render(e.Bytes(24, 24), "mono.emf")}) {
    EXPECT_EQ(Rgb8(im, 3, 3), 0x0000FFu);
    EXPECT_EQ(Rgb8(im, 4, 3), 0xFF0000u);
    EXPECT_EQ(Rgb8(im, 12, 12), 0x0000FFu);
    EXPECT_EQ(Rgb8(im, 13, 12), 0xFF0000u);
  }
}

namespace {

// A WMF region of two bands: rows 10-20 cover columns 10-30 and 50-70, rows 20-40 columns 10-70.
std::vector<int> WmfRegion()
{
  return {0, 6, 0, 0, 0, 2, 8, 10, 10, 70, 40, 4, 10, 20, 10, 30, 50, 70, 4, 2, 20, 40, 10, 70, 2};
}

} // namespace

TEST(Metafile, WmfRegionsFillFramePaintInvertAndClip)
{
  auto picture = [](int Op) {
    TWmf m;
    m.Objects = 4;
    m.Add(0x041B, {80, 80, 0, 0});         // a ground over the box, for libwmf's sizing
    m.Add(0x02FC, {0, 0xFF00, 0x0000, 0}); // green brush, slot 0
    AddWords(m, 0x06FF, WmfRegion());      // region, slot 1
    m.Add(0x02FC, {0, 0x00FF, 0x0000, 0}); // red brush, slot 2
    switch (Op) {
    case 0:
      m.Add(0x0228, {1, 0});
      break; // fill: region, brush
    case 1:
      m.Add(0x0429, {1, 2, 3, 2});
      break; // frame: region, red, height 3, width 2
    case 2:
      m.Add(0x012D, {0}), m.Add(0x012B, {1});
      break; // paint with the selected brush
    case 3:
      m.Add(0x012A, {1});
      break; // invert
    case 4:  // clip, then a red rectangle over everything
      m.Add(0x012C, {1});
      m.Add(0x012D, {2});
      m.Add(0x041B, {80, 80, 0, 0});
      m.Add(0x012C, {3});                    // not a region: the clip goes
      m.Add(0x02FC, {0, 0x0000, 0x00FF, 0}); // blue, slot 3
      m.Add(0x012D, {3});
      m.Add(0x041B, {80, 80, 75, 75});
      break;
    case 5: // filled, then filled again in red after the window halves (the region doubles)
      m.Add(0x0228, {1, 0});
      m.Add(0x020B, {0, 0});
      m.Add(0x020C, {40, 40});
      m.Add(0x0228, {1, 2});
      break;
    }
    return m.Bytes(80, 80);
  };
  const TRgb16Image fill = Render(picture(0), "rgn.wmf");
  EXPECT_EQ(Rgb8(fill, 15, 15), 0x00FF00u);
  EXPECT_EQ(Rgb8(fill, 60, 15), 0x00FF00u);
  EXPECT_EQ(Rgb8(fill, 40, 15), 0xFFFFFFu); // between the first band's runs
  EXPECT_EQ(Rgb8(fill, 40, 30), 0x00FF00u);
  EXPECT_EQ(Rgb8(fill, 72, 30), 0xFFFFFFu);
  const TRgb16Image frame = Render(picture(1), "rgn.wmf");
  EXPECT_EQ(Rgb8(frame, 10, 30), 0xFF0000u);
  EXPECT_EQ(Rgb8(frame, 11, 30), 0xFF0000u);
  EXPECT_EQ(Rgb8(frame, 12, 30), 0xFFFFFFu); // 2 wide at the sides
  EXPECT_EQ(Rgb8(frame, 40, 37), 0xFF0000u);
  EXPECT_EQ(Rgb8(frame, 40, 36), 0xFFFFFFu); // 3 high at the bottom
  EXPECT_EQ(Rgb8(frame, 40, 20), 0xFF0000u); // the gap's lower edge borders the outside
  const TRgb16Image paint = Render(picture(2), "rgn.wmf");
  EXPECT_EQ(Rgb8(paint, 40, 30), 0x00FF00u);
  const TRgb16Image inv = Render(picture(3), "rgn.wmf");
  EXPECT_EQ(Rgb8(inv, 40, 30), 0x000000u);
  EXPECT_EQ(Rgb8(inv, 40, 15), 0xFFFFFFu);
  const TRgb16Image clip = Render(picture(4), "rgn.wmf");
  EXPECT_EQ(Rgb8(clip, 15, 15), 0xFF0000u);
  EXPECT_EQ(Rgb8(clip, 40, 15), 0xFFFFFFu);
  EXPECT_EQ(Rgb8(clip, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(Rgb8(clip, 77, 77), 0x0000FFu); // drawn after the clip went
  const TRgb16Image twice = Render(picture(5), "rgn.wmf");
  EXPECT_EQ(Rgb8(twice, 15, 15), 0x00FF00u); // logical (7, 7): outside the doubled region
  EXPECT_EQ(Rgb8(twice, 25, 25), 0xFF0000u);
  // libwmf (through ImageMagick) fills the same region in the same place.
  WriteBytes(Scratch("rgn.wmf"), picture(0));
  const std::string png = Scratch("rgn_libwmf.png");
  ASSERT_EQ(RunTool(CONVERT " -density 96 " + Scratch("rgn.wmf") + " " + png), 0);
  const TRgb16Image ref = MagickDecode(png);
  ASSERT_EQ(ref.W, 80);
  for (auto [x, y] : {std::pair{15, 15}, {60, 15}, {40, 15}, {40, 30}, {72, 30}})
    EXPECT_EQ(Rgb8(ref, x, y), Rgb8(fill, x, y)) << x << "," << y;
}

TEST(Metafile, EmfRegionsInLogicalAndDeviceUnits)
{
  // The page doubles logical units; painting regions are logical, the clip region is in the
  // reference device's pixels.
  auto picture = [](uint32_t Op) {
    TEmf m;
    m.Add(17, {8}); // anisotropic
    m.Add(9, {50, 50});
    m.Add(11, {100, 100});
    m.Add(39, {1, 0, 0x00FF00, 0});
    std::vector<uint8_t> d;
    const std::vector<uint8_t> rgn = RgnData({{{5, 5, 15, 10}}, {{5, 10, 25, 20}}});
    for (uint32_t v : {0u, 0u, 0u, 0u, uint32_t(rgn.size())})
      Put32(d, v);
    if (Op == 71 || Op == 72) Put32(d, 1);
    if (Op == 72) Put32(d, 2), Put32(d, 1);
    d.insert(d.end(), rgn.begin(), rgn.end());
    if (Op == 74) m.Add(37, {1});
    if (Op != 75) {
      m.Add(Op, d);
    } else {
      std::vector<uint8_t> c;
      const std::vector<uint8_t> clip = RgnData({{{10, 10, 30, 30}}});
      Put32(c, uint32_t(clip.size())), Put32(c, 5);
      c.insert(c.end(), clip.begin(), clip.end());
      m.Add(75, c);
      m.Add(37, {1});
      m.Add(37, {int32_t(0x80000008)});
      m.Add(43, {0, 0, 50, 50}); // all of it, in logical units
      m.Add(30, {0, 0, 12, 50}); // intersect: logical 0-12 is 0-24 on the output
      m.Add(39, {2, 0, 0xFF0000, 0});
      m.Add(37, {2});
      m.Add(43, {0, 0, 50, 50});
    }
    return Render(m.Bytes(100, 100), "rgn.emf");
  };
  const TRgb16Image fill = picture(71);
  EXPECT_EQ(Rgb8(fill, 12, 12), 0x00FF00u); // logical (6, 6)
  EXPECT_EQ(Rgb8(fill, 40, 15), 0xFFFFFFu); // logical (20, 7): beside the upper rectangle
  EXPECT_EQ(Rgb8(fill, 45, 35), 0x00FF00u);
  EXPECT_EQ(Rgb8(fill, 52, 35), 0xFFFFFFu);
  const TRgb16Image frame = picture(72);
  EXPECT_EQ(Rgb8(frame, 10, 30), 0x00FF00u);
  EXPECT_EQ(Rgb8(frame, 20, 30), 0xFFFFFFu);
  EXPECT_EQ(Rgb8(picture(73), 20, 30), 0x000000u);
  EXPECT_EQ(Rgb8(picture(74), 20, 30), 0x00FF00u);
  const TRgb16Image clip = picture(75);
  EXPECT_EQ(Rgb8(clip, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(Rgb8(clip, 12, 12), 0x0000FFu);
  EXPECT_EQ(Rgb8(clip, 27, 27), 0x00FF00u); // past the intersected strip, inside the region
  EXPECT_EQ(Rgb8(clip, 35, 20), 0xFFFFFFu);
}

TEST(Metafile, PaletteIndexesAndPaletteColours)
{
  // Entries red, green, blue; a brush of index 1, one of a palette-relative colour, entries
  // changed after selection, and a DIB whose colour table holds palette indexes.
  TWmf m;
  m.Objects = 4;
  AddWords(m, 0x00F7, {0x300, 3, 0x00FF, 0, 0xFF00, 0, 0x0000, 0x00FF});
  m.Add(0x0234, {0});
  m.Add(0x0035, {});
  m.Add(0x02FA, {5, 0, 0, 0, 0});
  m.Add(0x012D, {1});
  m.Add(0x02FC, {0, 0x0001, 0x0100, 0}); // PALETTEINDEX(1)
  m.Add(0x012D, {2});
  m.Add(0x041B, {20, 20, 0, 0});
  m.Add(0x01F0, {2});
  m.Add(0x02FC, {0, 0x3040, 0x0250, 0}); // PALETTERGB(0x40, 0x30, 0x50)
  m.Add(0x012D, {2});
  m.Add(0x041B, {20, 40, 0, 20});
  AddWords(m, 0x0037, {1, 1, 0xFFFF, 0}); // entry 1 becomes yellow
  m.Add(0x01F0, {2});
  m.Add(0x02FC, {0, 0x0001, 0x0100, 0});
  m.Add(0x012D, {2});
  m.Add(0x041B, {40, 20, 20, 0});
  // StretchDIB with palette indexes: 1-bit, index 0 -> entry 2 (blue), index 1 -> entry 0 (red).
  const std::vector<uint8_t> dib = PackedDib(
      2, 1, 1, {2, 0}, [](int x, int) { return uint32_t(x); }, true);
  std::vector<int> p = {0x0020, 0x00CC, 1, 1, 2, 0, 0, 20, 20, 20, 20};
  const std::vector<int> w = Words(dib);
  p.insert(p.end(), w.begin(), w.end());
  AddWords(m, 0x0F43, p);
  const TRgb16Image im = Render(m.Bytes(40, 40), "pal.wmf");
  EXPECT_EQ(Rgb8(im, 10, 10), 0x00FF00u);
  EXPECT_EQ(Rgb8(im, 30, 10), 0x403050u);
  EXPECT_EQ(Rgb8(im, 10, 30), 0xFFFF00u);
  EXPECT_EQ(Rgb8(im, 25, 30), 0x0000FFu);
  EXPECT_EQ(Rgb8(im, 35, 30), 0xFF0000u);

  TEmf e;
  std::vector<uint8_t> pal;
  Put32(pal, 1), Put16(pal, 0x300), Put16(pal, 2), Put32(pal, 0x0000FF), Put32(pal, 0xFF00FF);
  e.Add(49, pal);
  e.Add(48, {1});
  e.Add(52, {});
  e.Add(39, {2, 0, 0x01000001, 0});
  e.Add(37, {2});
  e.Add(43, {0, 0, 20, 20});
  e.Add(48, {int32_t(0x8000000F)}); // the default palette: index 1 is dark red
  e.Add(39, {3, 0, 0x01000001, 0});
  e.Add(37, {3});
  e.Add(43, {20, 0, 40, 20});
  const TRgb16Image ie = Render(e.Bytes(40, 20), "pal.emf");
  EXPECT_EQ(Rgb8(ie, 10, 10), 0xFF00FFu);
  EXPECT_EQ(Rgb8(ie, 30, 10), 0x800000u);
}

TEST(Metafile, TextFollowsItsAdvancesAndAlignment)
{
  // "III" with advances of 30 logical units: the stems stand 30 pixels apart, in an EMF
  // (EXTTEXTOUTW) and a WMF (EXTTEXTOUT) alike.
  TEmf e;
  e.Add(82, EmfFont(1, 20, "DejaVu Sans"));
  e.Add(37, {1});
  e.Add(18, {1}); // transparent
  std::vector<uint8_t> t;
  for (int32_t v : {0, 0, 0, 0, 1})
    Put32(t, uint32_t(v));
  PutF(t, 1), PutF(t, 1);
  for (int32_t v : {10, 10, 3, 76, 0, 0, 0, 0, 0, 84})
    Put32(t, uint32_t(v));
  for (char c : {'I', 'I', 'I', '\0'})
    Put16(t, uint8_t(c));
  for (int32_t v : {30, 30, 30})
    Put32(t, uint32_t(v));
  e.Add(84, t);
  TWmf w;
  w.Objects = 1;
  std::vector<int> f = {-20, 0, 0, 0, 400, 0, 0, 0, 0};
  const std::string face = "DejaVu Sans";
  std::vector<uint8_t> fb(face.begin(), face.end());
  fb.resize(32, 0);
  const std::vector<int> fw = Words(fb);
  f.insert(f.end(), fw.begin(), fw.end());
  AddWords(w, 0x02FB, f);
  w.Add(0x012D, {0});
  w.Add(0x0102, {1});
  w.Add(0x0A32, {10, 10, 3, 0, 'I' | 'I' << 8, 'I', 30, 30, 30});
  for (const auto& im : {Render(e.Bytes(120, 40), "dx.emf"), Render(w.Bytes(120, 40), "dx.wmf")}) {
    const auto runs = InkRuns(im, 0, 40);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].first - runs[0].first, 30);
    EXPECT_EQ(runs[2].first - runs[1].first, 30);
    EXPECT_LE(std::abs(runs[0].first - 12), 2);
  }
  // Alignment: left of, centred on and right of the reference point x = 60; with the current
  // position, two texts follow each other.
  for (uint32_t align : {0u, 6u, 2u}) {
    SCOPED_TRACE(align);
    TEmf a;
    a.Add(82, EmfFont(1, 20, "DejaVu Sans"));
    a.Add(37, {1});
    a.Add(22, {int32_t(align)});
    std::vector<uint8_t> s;
    for (int32_t v : {0, 0, 0, 0, 1})
      Put32(s, uint32_t(v));
    PutF(s, 1), PutF(s, 1);
    for (int32_t v : {60, 10, 4, 76, 0, 0, 0, 0, 0, 0})
      Put32(s, uint32_t(v));
    for (char c : {'H', 'H', 'H', 'H'})
      Put16(s, uint8_t(c));
    a.Add(84, s);
    const TRgb16Image im = Render(a.Bytes(120, 40), "align.emf");
    const auto runs = InkRuns(im, 0, 40);
    ASSERT_FALSE(runs.empty());
    const int lo = runs.front().first, hi = runs.back().second;
    const int expected = align == 0 ? lo - 61 : align == 2 ? hi - 59 : (lo + hi) / 2 - 60;
    EXPECT_LE(std::abs(expected), 2) << lo << " - " << hi;
  }
  TWmf cp;
  cp.Objects = 1;
  AddWords(cp, 0x02FB, f);
  cp.Add(0x012D, {0});
  cp.Add(0x012E, {1}); // update the current position
  cp.Add(0x0214, {10, 10});
  cp.Add(0x0521, {1, 'H', 10, 10});
  cp.Add(0x0521, {1, 'H', 10, 10});
  const auto runs = InkRuns(Render(cp.Bytes(120, 40), "cp.wmf"), 0, 40);
  ASSERT_EQ(runs.size(), 2u); // side by side, not over each other
  EXPECT_GT(runs[1].first, runs[0].second);
}

namespace {

// EMF+ records wrapped in one comment record.
struct TPlus
{
  std::vector<uint8_t> Records;
  void Add(uint16_t Type, uint16_t Flags, const std::vector<uint8_t>& Data)
  {
    std::vector<uint8_t> d = Data;
    while (d.size() % 4)
      d.push_back(0);
    Put16(Records, Type), Put16(Records, Flags), Put32(Records, uint32_t(12 + d.size())),
        Put32(Records, uint32_t(d.size()));
    Records.insert(Records.end(), d.begin(), d.end());
  }
  void Header(bool Dual)
  {
    Add(0x4001, Dual ? 1 : 0, {0x02, 0x10, 0xC0, 0xDB, 1, 0, 0, 0, 96, 0, 0, 0, 96, 0, 0, 0});
  }
  std::vector<uint8_t> Comment() const
  {
    std::vector<uint8_t> d;
    Put32(d, uint32_t(4 + Records.size()));
    Put32(d, 0x2B464D45);
    d.insert(d.end(), Records.begin(), Records.end());
    return d;
  }
};

std::vector<uint8_t> Floats(std::initializer_list<float> V)
{
  std::vector<uint8_t> d;
  for (float f : V)
    PutF(d, f);
  return d;
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> Parts)
{
  std::vector<uint8_t> d;
  for (const auto& p : Parts)
    d.insert(d.end(), p.begin(), p.end());
  return d;
}
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> V)
{
  std::vector<uint8_t> d;
  for (uint32_t v : V)
    Put32(d, v);
  return d;
}

} // namespace

TEST(Metafile, EmfPlusDualFilesDrawTheirEmfRecords)
{
  TPlus p;
  p.Header(true);
  p.Add(0x400A, 0x8000, Cat({U32s({0xFFFF0000u, 1}), Floats({0, 0, 40, 40})})); // red over all
  TEmf m;
  m.Add(70, p.Comment());
  m.Add(39, {1, 0, 0xFF0000, 0});
  m.Add(37, {1});
  m.Add(43, {0, 0, 40, 40});
  const TRgb16Image im = Render(m.Bytes(40, 40), "dual.emf");
  EXPECT_EQ(Rgb8(im, 20, 20), 0x0000FFu);
}

TEST(Metafile, EmfPlusOnlyFilesDrawTheirEmfPlusRecords)
{
  TPlus p;
  p.Header(false);
  // Objects: a solid green brush (0), a black pen 3 wide (1), a triangle path (2), a horizontal
  // hatch brush red on white (3), a 4 x 2 ARGB bitmap whose left half is transparent (4).
  p.Add(0x4008, 0x0100 | 0, U32s({0xDBC01002u, 0, 0xFF00FF00u}));
  p.Add(0x4008, 0x0200 | 1,
        Cat({U32s({0xDBC01002u, 0, 0, 0}), Floats({3}), U32s({0xDBC01002u, 0, 0xFF000000u})}));
  p.Add(0x4008, 0x0300 | 2,
        Cat({U32s({0xDBC01002u, 3, 0}), Floats({100, 10, 140, 10, 120, 40}), {0, 1, 0x81, 0}}));
  p.Add(0x4008, 0x0100 | 3, U32s({0xDBC01002u, 1, 0, 0xFFFF0000u, 0xFFFFFFFFu}));
  std::vector<uint8_t> px;
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++)
      Put32(px, x < 2 ? 0x00000000u : 0xFFFF0000u);
  p.Add(0x4008, 0x0500 | 4, Cat({U32s({0xDBC01002u, 1, 4, 2, 16, 0x0026200A, 0}), px}));
  p.Add(0x400A, 0, Cat({U32s({0, 1}), Floats({0, 0, 40, 40})}));              // green rectangle
  p.Add(0x400E, 0x8000, Cat({U32s({0xFF0000FFu}), Floats({50, 0, 40, 40})})); // blue ellipse
  p.Add(0x400D, 0x0001, Cat({U32s({2}), Floats({0, 60, 90, 60})}));           // a line with pen 1
  p.Add(0x4014, 0x0002, U32s({0xFFFF00FFu}));                                 // the triangle, magenta
  p.Add(0x4014, 0x8002, U32s({0xFFFF00FFu}));
  p.Add(0x400A, 0, Cat({U32s({3, 1}), Floats({150, 0, 40, 40})})); // hatched
  p.Add(0x401A, 0x0004, Cat({U32s({0, 2}), Floats({0, 0, 4, 2}), Floats({0, 70, 40, 20})}));
  p.Add(0x401A, 0, {}); // an image of an object that is no image: nothing
  TEmf m;
  m.Add(70, p.Comment());
  // An EMF rectangle that EMF+ only files leave out, then one after GetDC that they draw.
  m.Add(39, {1, 0, 0x000000, 0});
  m.Add(37, {1});
  m.Add(43, {100, 60, 120, 80});
  TPlus g;
  g.Add(0x4004, 0, {});
  m.Add(70, g.Comment());
  m.Add(39, {1, 0, 0x000000, 0});
  m.Add(37, {1});
  m.Add(43, {150, 60, 170, 80});
  const TRgb16Image im = Render(m.Bytes(200, 100), "plus.emf");
  EXPECT_EQ(Rgb8(im, 20, 20), 0x00FF00u);
  EXPECT_EQ(Rgb8(im, 70, 20), 0x0000FFu);
  EXPECT_EQ(Rgb8(im, 52, 2), 0xFFFFFFu); // outside the ellipse
  EXPECT_EQ(Rgb8(im, 45, 60), 0x000000u);
  EXPECT_EQ(Rgb8(im, 45, 63), 0xFFFFFFu);
  EXPECT_EQ(Rgb8(im, 120, 20), 0xFF00FFu);
  EXPECT_EQ(Rgb8(im, 102, 30), 0xFFFFFFu); // beside the triangle
  int red = 0, white = 0;
  for (int y = 0; y < 40; y++)
    (Rgb8(im, 170, y) == 0xFF0000u ? red : white)++;
  EXPECT_EQ(red, 5); // one row in eight
  EXPECT_EQ(white, 35);
  EXPECT_EQ(Rgb8(im, 10, 80), 0xFFFFFFu); // the image's transparent half
  EXPECT_EQ(Rgb8(im, 30, 80), 0xFF0000u);
  EXPECT_EQ(Rgb8(im, 110, 70), 0xFFFFFFu);
  EXPECT_EQ(Rgb8(im, 160, 70), 0x000000u);
}

TEST(Metafile, HostileNewRecordsStopCleanly)
{
  // Absurd sizes and counts in the records added for patterns, regions, palettes, text and
  // EMF+: each plays without harm (ASan watches) and draws what it can.
  std::vector<std::vector<uint8_t>> files;
  {
    TWmf m;
    m.Objects = 4;
    AddWords(m, 0x0142, {3, 0, 40, 0, 0x7FFF, 0, 0x7FFF, 0, 1, 24}); // a huge DIB in a few words
    AddWords(m, 0x0142, {3, 1, 40, 0, 2, 0, 2, 0, 1, 8});            // palette indexes, no table
    AddWords(m, 0x01F9, {0, 0x7FFF, 0x7FFF, 0x1000, 0x0101, 0, 0});
    AddWords(m, 0x06FF, {0, 6, 0, 0, 0, 0xFFFF, 0, 0, 0, 0, 0, 0xFFFE, 0, 0});
    AddWords(m, 0x00F7, {0x300, 0xFFFF, 1, 2});
    m.Add(0x0234, {7});
    AddWords(m, 0x0037, {0xFFF0, 0x20, 0, 0});
    m.Add(0x0139, {0xFFFF});
    m.Add(0x0429, {0xFFFF, 0xFFFF, 0, 3});
    m.Add(0x0A32, {10, 10, 0xFFFF, 6, 0, 0});
    files.push_back(m.Bytes(64, 64));
  }
  {
    TEmf m;
    std::vector<uint8_t> d = U32s({1, 0, 32, 0xFFFFFFF0u, 40, 100});
    m.Add(94, d);
    m.Add(94, Cat({U32s({2, 0, 32, 40, 72, 0}), U32s({40, 60000, 60000, 0x00010001, 0, 0, 0, 0, 0, 0})}));
    m.Add(71, Cat({U32s({0, 0, 0, 0, 0xFFFFFF00u, 1}), RgnData({})}));
    m.Add(71, Cat({U32s({0, 0, 0, 0, 32, 1, 32, 1, 0x7FFFFFFF, 0, 0, 0, 0})}));
    m.Add(75, Cat({U32s({64, 2}), RgnData({{{-2000000000, -2000000000, 2000000000, 2000000000}}})}));
    m.Add(49, U32s({1, 0xFFFF0300u}));
    m.Add(50, U32s({1, 0xFFFFFFF0u, 0x40000000u}));
    m.Add(51, U32s({1, 0xFFFFFFFFu}));
    m.Add(84, U32s({0, 0, 0, 0, 1, 0, 0, 10, 10, 0x7FFFFFFF, 76, 0, 0, 0, 0, 0, 0xFFFFFFF0u}));
    m.Add(83, U32s({0, 0, 0, 0, 1, 0, 0, 10, 10, 4, 76, 0, 0, 0, 0, 0, 20, 0x41414141u}));
    m.Add(36, {0x7F000000, 0, 0, 0x7F000000, 0, 0, 2}); // a huge world transform
    m.Add(75, Cat({U32s({48, 5}), RgnData({{{0, 0, 10, 10}}})}));
    TPlus p;
    p.Header(false);
    p.Add(0x4008, 0x8300 | 5, U32s({0xFFFFFFFFu, 1, 2, 3})); // a piece of a 4 GB object
    p.Add(0x4008, 0x0300 | 6, U32s({0xDBC01002u, 0x7FFFFFFF, 0}));
    p.Add(0x4014, 0x8006, U32s({0xFF000000u}));
    p.Add(0x4008, 0x0300 | 7, Cat({U32s({0xDBC01002u, 3, 0x1800}), {0xFF, 0xFF, 0x80}}));
    p.Add(0x4015, 0x0007, U32s({1}));
    p.Add(0x400A, 0, U32s({0, 0x20000000}));
    p.Add(0x400C, 0x8800, Cat({U32s({0xFF000000u, 1000}), {0x80}}));
    p.Add(0x4008, 0x0500 | 8, Cat({U32s({0xDBC01002u, 1, 0x40000, 0x40000, 0x100000, 0x0026200A, 0})}));
    p.Add(0x401A, 0x0008, Cat({U32s({0, 2}), Floats({0, 0, 4, 2}), Floats({0, 0, 40, 20})}));
    p.Add(0x4008, 0x0500 | 9, Cat({U32s({0xDBC01002u, 1, 1, 1, 4, 0, 1, 0x474E5089u, 0x0A1A0A0Du})}));
    p.Add(0x401A, 0x0009, Cat({U32s({0, 2}), Floats({0, 0, 1, 1}), Floats({0, 0, 40, 20})}));
    p.Add(0x401C, 0x8000, U32s({0xFF000000u, 0, 0x7FFFFFFF}));
    p.Add(0x402A, 0, Floats({1e30f, 0, 0, 1e30f, 0, 0}));
    p.Add(0x400E, 0x8000, Cat({U32s({0xFF0000FFu}), Floats({0, 0, 1e9f, 1e9f})}));
    for (int i = 0; i < 5000; i++)
      p.Add(0x4025, 0, U32s({uint32_t(i)}));
    p.Add(0x4026, 0, U32s({0}));
    m.Add(70, p.Comment());
    m.Add(70, U32s({0xFFFFFFF0u, 0x2B464D45u, 0x4001})); // a comment claiming more than it holds
    files.push_back(m.Bytes(64, 64));
  }
  for (size_t i = 0; i < files.size(); i++) {
    SCOPED_TRACE(i);
    const std::string file = Scratch(i ? "hostile.emf" : "hostile.wmf");
    WriteBytes(file, files[i]);
    TVavevOdIO io(nullptr);
    io.ImportMetafile(file, 64, 64, false);
    EXPECT_FALSE(io.Aborting);
    // Every prefix of the file cut at a record boundary or inside one plays too.
    for (size_t cut = 100; cut < files[i].size(); cut += std::max<size_t>(37, files[i].size() / 50)) {
      std::vector<uint8_t> part(files[i].begin(), files[i].begin() + long(cut));
      WriteBytes(file, part);
      TVavevOdIO io2(nullptr);
      io2.ImportMetafile(file, 32, 32, false);
    }
  }
}

TEST(Metafile, EmfPlusImagesStoredAsPngAndJpeg)
{
  // ImageMagick writes an 8 x 4 PNG whose left half is transparent and a blue JPEG; an EMF+
  // only file draws each stretched into a rectangle.
  const std::string png = Scratch("half.png"), jpg = Scratch("blue.jpg");
  ASSERT_EQ(RunTool(CONVERT " -size 8x4 xc:none -fill red -draw 'rectangle 4,0 7,3' png32:" + png), 0);
  ASSERT_EQ(RunTool(CONVERT " -size 8x4 xc:'#0000ff' -quality 95 " + jpg), 0);
  TPlus p;
  p.Header(false);
  p.Add(0x4008, 0x0500 | 0, Cat({U32s({0xDBC01002u, 1, 8, 4, 0, 0x0026200A, 1}), FileBytes(png)}));
  p.Add(0x4008, 0x0500 | 1, Cat({U32s({0xDBC01002u, 1, 8, 4, 0, 0x00021808, 1}), FileBytes(jpg)}));
  p.Add(0x401A, 0x0000, Cat({U32s({0, 2}), Floats({0, 0, 8, 4}), Floats({0, 0, 80, 40})}));
  p.Add(0x401A, 0x0001, Cat({U32s({0, 2}), Floats({0, 0, 8, 4}), Floats({0, 50, 80, 40})}));
  TEmf m;
  m.Add(70, p.Comment());
  const TRgb16Image im = Render(m.Bytes(80, 100), "img.emf");
  EXPECT_EQ(Rgb8(im, 20, 20), 0xFFFFFFu);
  EXPECT_EQ(Rgb8(im, 60, 20), 0xFF0000u);
  const uint32_t c = Rgb8(im, 40, 70);
  EXPECT_LE(c >> 16, 8u);
  EXPECT_LE((c >> 8) & 0xFF, 8u);
  EXPECT_GE(c & 0xFF, 247u);
}

TEST(Metafile, GdiPatternRegionAndAdvanceCallsTakeOddArguments)
{
  // The GDI calls the player leans on, with null arguments, short data and sizes at the limits.
  TIEDibbitmap dib;
  dib.AllocateBits(16, 16, 24);
  HDC dc = dib.Handle();
  const std::vector<uint8_t> tile =
      PackedDib(2, 2, 8, {0x0000FF, 0xFF0000}, [](int x, int y) { return uint32_t((x + y) & 1); });
  EXPECT_EQ(CreateDIBPatternBrushPt(nullptr, DIB_RGB_COLORS, 100), nullptr);
  EXPECT_EQ(CreateDIBPatternBrushPt(tile.data(), DIB_PAL_COLORS, tile.size()), nullptr);
  EXPECT_EQ(CreateDIBPatternBrushPt(tile.data(), DIB_RGB_COLORS, tile.size() - 1),
            nullptr); // the last row cut
  const std::vector<uint8_t> big = U32s({40, 4097, 1, 0x00010001, 0, 0, 0, 0, 2, 0, 0, 0xFFFFFF});
  EXPECT_EQ(CreateDIBPatternBrushPt(big.data(), DIB_RGB_COLORS, big.size() + 1024), nullptr);
  HBRUSH b = CreateDIBPatternBrushPt(tile.data(), DIB_RGB_COLORS, tile.size());
  ASSERT_NE(b, nullptr);
  // A checker from the device origin, through a rectangle fill and a pattern blit alike.
  FillRect(dc, TRect{1, 1, 8, 8}, b);
  SelectObject(dc, b);
  DeleteObject(b); // the context keeps its copy
  PatBlt(dc, 8, 8, 8, 8, PATCOPY);
  for (auto [x, y] : {std::pair{1, 1}, {2, 1}, {5, 6}, {9, 9}, {10, 9}, {15, 12}})
    EXPECT_EQ(GetPixel(dc, x, y), (x + y) & 1 ? COLORREF(0x0000FF) : COLORREF(0xFF0000)) << x << "," << y;
  EXPECT_EQ(ExtCreateRegion(nullptr, 16, nullptr), nullptr);
  const std::vector<uint8_t> many = U32s({32, 1, 0x7FFFFFFF, 0, 0, 0, 0, 0});
  EXPECT_EQ(
      ExtCreateRegion(nullptr, uint32_t(many.size()), reinterpret_cast<const RGNDATAHEADER*>(many.data())),
      nullptr);
  // A rectangle turned by 45 degrees becomes a diamond.
  const std::vector<uint8_t> one = RgnData({{{0, 0, 8, 8}}});
  XFORM turn;
  turn.eM11 = turn.eM22 = float(std::sqrt(0.5)), turn.eM12 = float(std::sqrt(0.5)),
  turn.eM21 = -float(std::sqrt(0.5));
  turn.eDx = 8;
  HRGN diamond =
      ExtCreateRegion(&turn, uint32_t(one.size()), reinterpret_cast<const RGNDATAHEADER*>(one.data()));
  ASSERT_NE(diamond, nullptr);
  EXPECT_TRUE(PtInRegion(diamond, 8, 5));
  EXPECT_FALSE(PtInRegion(diamond, 2, 1));
  EXPECT_FALSE(PaintRgn(nullptr, diamond));
  EXPECT_FALSE(InvertRgn(dc, nullptr));
  EXPECT_FALSE(FrameRgn(dc, diamond, nullptr, 1, 1));
  EXPECT_EQ(ExtSelectClipRgn(dc, nullptr, RGN_AND), RGN_ERROR);
  EXPECT_EQ(GetClipRgn(dc, diamond), 0); // no clip yet
  EXPECT_NE(ExtSelectClipRgn(dc, diamond, RGN_COPY), RGN_ERROR);
  EXPECT_EQ(OffsetClipRgn(dc, 1000000, 0), COMPLEXREGION);
  EXPECT_EQ(ExtSelectClipRgn(dc, nullptr, RGN_COPY), SIMPLEREGION);
  DeleteObject(diamond);
  // Advances: a null array or none is the plain text; more advances than characters are fine.
  const int dx[4] = {5, 5, 5, 5};
  EXPECT_TRUE(ExtTextOut(dc, 0, 0, 0, nullptr, "ab", nullptr, 3));
  EXPECT_TRUE(ExtTextOut(dc, 0, 0, 0, nullptr, "ab", dx, 0));
  EXPECT_TRUE(ExtTextOut(dc, 0, 0, 0, nullptr, "a", dx, 4));
  EXPECT_FALSE(ExtTextOut(nullptr, 0, 0, 0, nullptr, "a", dx, 4));
}

TEST(Metafile, GnuplotEmfWithPatternFillAndText)
{
  // gnuplot's EMF terminal fills with monochrome pattern brushes (no colour table) in the text
  // colour and writes its labels as ANSI text: a solid red box, a blue crosshatched box, a label.
  const std::string script = Scratch("plot.gp"), emf = Scratch("plot.emf");
  const std::string text =
      "set terminal emf size 200,100 noenhanced\nset output '" + emf +
      "'\nunset border; unset tics; unset key; set margins 0,0,0,0\n"
      "set object 1 rect from screen 0.05,0.1 to screen 0.45,0.9 fc rgb '#ff0000' fs solid 1.0 noborder\n"
      "set object 2 rect from screen 0.55,0.1 to screen 0.95,0.9 fc rgb '#0000ff' fs pattern 2 noborder\n"
      "set label 1 'WWW' at screen 0.5,0.5 center\nplot [0:1][0:1] -1\n";
  WriteBytes(script, std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(RunTool("/usr/bin/gnuplot " + script), 0);
  const TRgb16Image im = Render(FileBytes(emf), "plot.emf");
  ASSERT_GE(im.W, 190);
  ASSERT_GE(im.H, 95);
  EXPECT_EQ(Rgb8(im, 45, 50), 0xFF0000u);
  int blue = 0, white = 0, other = 0;
  for (int y = 20; y < 80; y++)
    for (int x = 125; x < 180; x++) {
      const uint32_t c = Rgb8(im, x, y);
      (c == 0x0000FFu ? blue : c == 0xFFFFFFu ? white : other)++;
    }
  EXPECT_GT(blue, 600);
  EXPECT_GT(white, 600);
  EXPECT_EQ(other, 0);
  int dark = 0;
  for (int y = 40; y < 60; y++)
    for (int x = 80; x < 120; x++)
      dark += Rgb8(im, x, y) == 0;
  EXPECT_GT(dark, 20); // the label
}

TEST(Metafile, WidthOneLinesReachingFarOutsidePlotTheirOwnPixels)
{
  // Lines whose ends lie far outside the bitmap light exactly the pixels the line walk names
  // inside it (LineDDA, the end point left out), in every direction.
  TIEDibbitmap dib;
  dib.AllocateBits(40, 30, 24);
  HDC dc = dib.Handle();
  uint32_t seed = 7;
  auto next = [&](int range) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % uint32_t(2 * range + 1)) - range;
  };
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE(round);
    const int range = round % 2 ? 60 : 3000000;
    TPoint p[2] = {{next(range), next(range)}, {next(range), next(range)}};
    PatBlt(dc, 0, 0, 40, 30, WHITENESS);
    Polyline(dc, p, 2);
    std::set<std::pair<int, int>> expected;
    LineDDA(
        p[0].X, p[0].Y, p[1].X, p[1].Y,
        [](int x, int y, LPARAM d) {
          if (x >= 0 && y >= 0 && x < 40 && y < 30)
            reinterpret_cast<std::set<std::pair<int, int>>*>(d)->insert({x, y});
        },
        LPARAM(&expected));
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++)
        ASSERT_EQ(GetPixel(dc, x, y) == 0, expected.count({x, y}) == 1) << x << "," << y;
  }
}

TEST(Metafile, PathFillsAndClipsHaveTheWholePolygonsPixelsInTheOutput)
{
  // A path's figure fills and clips the output with the pixels of the whole polygon there,
  // whatever the reach of its points: far points neither move its edges nor cost their extent.
  // Each case: the figure played, and a figure small enough to make whole with the same edges
  // through the output (the same one, or one sharing them). Where the output cuts the figure,
  // only a pixel whose centre lies on an edge may be settled the other way.
  const int W = 48, H = 24; // a frame of whole hundredths of a millimetre: logical units are pixels exactly
  struct TCase
  {
    std::vector<TPoint> Played, Reference;
    bool Winding;
  };
  std::vector<TCase> cases = {
      {{{3, 2}, {36, 9}, {12, 27}}, {}, false},
      {{{-1500, 17}, {35, 2}, {21, 29}}, {}, false},
      {{{20, -1300}, {1400, 25}, {5, 28}, {-900, -700}}, {}, true},
      {{{18, 0}, {26, 29}, {2, 10}, {38, 10}, {11, 29}}, {}, false}, // a star
      {{{18, 0}, {26, 29}, {2, 10}, {38, 10}, {11, 29}}, {}, true},
      {{{-1000000, -1000000}, {1000000, 1000000}, {1000000, -1000000}},
       {{-100, -100}, {100, 100}, {100, -100}},
       false},
  };
  // Random figures, the later ones reaching far past the output.
  uint32_t seed = 11;
  auto next = [&](int range) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % uint32_t(2 * range + 1)) - range;
  };
  for (int i = 0; i < 12; i++) {
    TCase c{{}, {}, i % 2 == 1};
    for (int k = 0; k < 3 + i % 3; k++)
      c.Played.push_back({20 + next(i < 6 ? 60 : 1800), 15 + next(i < 6 ? 60 : 1800)});
    cases.push_back(c);
  }
  for (size_t i = 0; i < cases.size(); i++) {
    const TCase& c = cases[i];
    for (bool clip : {false, true}) {
      SCOPED_TRACE(std::to_string(i) + (clip ? " clip" : " fill"));
      TEmf m;
      m.Add(39, {1, 0, 0x000000, 0}); // black brush
      m.Add(37, {1});
      m.Add(19, {c.Winding ? 2 : 1});
      m.Add(59, {});
      std::vector<int32_t> poly = {0, 0, 0, 0, int32_t(c.Played.size())};
      for (const TPoint& p : c.Played)
        poly.push_back(p.X), poly.push_back(p.Y);
      std::vector<uint8_t> d;
      for (int32_t v : poly)
        Put32(d, uint32_t(v));
      m.Add(3, d);
      m.Add(60, {});
      if (clip) {
        m.Add(67, {RGN_COPY});
        m.Add(43, {-10, -10, W + 10, H + 10}); // black over everything, through the clip
      } else {
        m.Add(62, {0, 0, 0, 0});
      }
      const std::vector<uint8_t> bytes = m.Bytes(W, H);
      TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
      TIEMetafile meta;
      std::string error;
      ASSERT_TRUE(IELoadMetafile(&s, meta, error)) << error;
      TIEDibbitmap got, want;
      for (TIEDibbitmap* b : {&got, &want}) {
        b->AllocateBits(W, H, 24);
        PatBlt(b->Handle(), 0, 0, W, H, WHITENESS);
      }
      IEPlayMetafile(meta, got.Handle(), W, H);
      const std::vector<TPoint>& ref = c.Reference.empty() ? c.Played : c.Reference;
      HRGN r = CreatePolygonRgn(ref.data(), int(ref.size()), c.Winding ? WINDING : ALTERNATE);
      ASSERT_NE(r, nullptr);
      HBRUSH black = CreateSolidBrush(0);
      FillRgn(want.Handle(), r, black);
      DeleteObject(black);
      DeleteObject(r);
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
          if (GetPixel(got.Handle(), x, y) != GetPixel(want.Handle(), x, y)) {
            ASSERT_LE(EdgeDistance(c.Played, x, y), 0.02) << x << "," << y;
          }
    }
  }
}

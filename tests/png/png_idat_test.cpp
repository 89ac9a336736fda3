// The reader's own walk over the image data (8-bit RGB and RGBA): files made here with every
// row filter, IDAT chunks cut at odd places, texts after the image data, and damage inside the
// data; and the vector unfiltering against the filters' plain definition.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/png.h"
#include "imaging/formats/pngrows.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "tests/png/png_helpers.h"

namespace {

int PaethOf(int A, int B, int C)
{
  const int p = A + B - C, pa = std::abs(p - A), pb = std::abs(p - B), pc = std::abs(p - C);
  return pa <= pb && pa <= pc ? A : pb <= pc ? B : C;
}

// The predictor of byte I of a row, from the filter's definition (Raw and Prev unfiltered).
int Predict(int Filter, const uint8_t* Raw, const uint8_t* Prev, size_t I, int Bpp)
{
  const int a = I >= size_t(Bpp) ? Raw[I - Bpp] : 0, b = Prev[I], c = I >= size_t(Bpp) ? Prev[I - Bpp] : 0;
  switch (Filter) {
  case 1:
    return a;
  case 2:
    return b;
  case 3:
    return (a + b) / 2;
  case 4:
    return PaethOf(a, b, c);
  default:
    return 0;
  }
}

std::vector<uint8_t> Noise(size_t N, uint32_t Seed, int Spread)
{
  std::vector<uint8_t> v(N);
  for (size_t i = 0; i < N; i++) {
    Seed = Seed * 1664525u + 1013904223u;
    // Mostly small steps, as photographs give, with the full range now and then.
    v[i] =
        uint8_t(i % 7 == 0 ? Seed >> 24 : (i > 0 ? v[i - 1] : 128) + int(Seed >> 29) * Spread - 3 * Spread);
  }
  return v;
}

TEST(PngUnfilter, EveryFilterAndPixelSizeUndoesItsFilter)
{
  for (int bpp : {1, 2, 3, 4, 6, 8})
    for (int pixels : {1, 2, 5, 17, 64})
      for (int filter = 0; filter <= 6; filter++) { // 5 and 6 are no filter: the row stays
        const size_t n = size_t(pixels) * bpp;
        const std::vector<uint8_t> prev = Noise(n, 11u + uint32_t(n), 9),
                                   raw = Noise(n, 5u * uint32_t(n) + 3, 17);
        // Canaries on both sides: the kernel touches exactly the row.
        std::vector<uint8_t> row(n + 8, 0xA5);
        for (size_t i = 0; i < n; i++)
          row[4 + i] =
              filter <= 4 ? uint8_t(raw[i] - Predict(filter, raw.data(), prev.data(), i, bpp)) : raw[i];
        IEPngUnfilterRow(filter, row.data() + 4, prev.data(), n, bpp);
        SCOPED_TRACE("bpp " + std::to_string(bpp) + ", " + std::to_string(pixels) + " pixels, filter " +
                     std::to_string(filter));
        EXPECT_EQ(std::vector<uint8_t>(row.begin() + 4, row.end() - 4), raw);
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 4), std::vector<uint8_t>(4, 0xA5));
        EXPECT_EQ(std::vector<uint8_t>(row.end() - 4, row.end()), std::vector<uint8_t>(4, 0xA5));
      }
}

// Extremes the vector Paeth meets: every (a, b, c) corner and tie.
TEST(PngUnfilter, PaethTiesAndExtremes)
{
  const uint8_t values[] = {0, 1, 127, 128, 254, 255};
  for (int bpp : {3, 4}) {
    std::vector<uint8_t> prev, raw;
    for (uint8_t a : values)
      for (uint8_t b : values)
        for (uint8_t c : values)
          // Two pixels per case: the first sets a and c, the second is the one checked.
          for (int pixel = 0; pixel < 2; pixel++)
            for (int k = 0; k < bpp; k++) {
              prev.push_back(pixel == 0 ? c : b);
              raw.push_back(pixel == 0 ? a : uint8_t(a ^ b ^ k));
            }
    std::vector<uint8_t> row(raw.size());
    for (size_t i = 0; i < raw.size(); i++)
      row[i] = uint8_t(raw[i] - Predict(4, raw.data(), prev.data(), i, bpp));
    IEPngUnfilterRow(4, row.data(), prev.data(), row.size(), bpp);
    EXPECT_EQ(row, raw) << "bpp " << bpp;
  }
}

// ---- Files made here ----

std::vector<uint8_t> Be32(uint32_t V)
{
  return {uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)};
}

struct TPngSpec
{
  int W = 0, H = 0, Channels = 3;
  std::vector<uint8_t> Pixels;   // RGB or RGBA rows
  std::vector<size_t> IdatSizes; // the compressed data cut into chunks of these sizes, the rest in one
  bool TextAfterData = false;
  int BadFilterRow = -1;  // this row gets filter byte 9
  size_t CutData = 0;     // drop this many bytes off the end of the compressed data
  bool ExtraIdat = false; // one more IDAT chunk of bytes after the zlib stream
};

std::vector<uint8_t> Build(const TPngSpec& S)
{
  const size_t n = size_t(S.W) * S.Channels;
  std::vector<uint8_t> filtered;
  std::vector<uint8_t> zero(n, 0);
  for (int y = 0; y < S.H; y++) {
    const uint8_t* raw = &S.Pixels[size_t(y) * n];
    const uint8_t* prev = y > 0 ? raw - n : zero.data();
    const int filter = y % 5; // every filter, rows in turn
    filtered.push_back(y == S.BadFilterRow ? 9 : uint8_t(filter));
    for (size_t i = 0; i < n; i++)
      filtered.push_back(uint8_t(raw[i] - Predict(filter, raw, prev, i, S.Channels)));
  }
  uLongf zn = compressBound(uLong(filtered.size()));
  std::vector<uint8_t> z(zn);
  EXPECT_EQ(compress2(z.data(), &zn, filtered.data(), uLong(filtered.size()), 6), Z_OK);
  z.resize(zn - S.CutData);

  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr = Be32(uint32_t(S.W));
  for (uint8_t b : Be32(uint32_t(S.H)))
    ihdr.push_back(b);
  for (uint8_t b : {uint8_t(8), uint8_t(S.Channels == 4 ? 6 : 2), uint8_t(0), uint8_t(0), uint8_t(0)})
    ihdr.push_back(b);
  auto add = [&](const std::vector<uint8_t>& C) { f.insert(f.end(), C.begin(), C.end()); };
  add(MakeChunk("IHDR", ihdr));
  add(MakeChunk("tEXt", {'A', 0, 'b', 'e', 'f', 'o', 'r', 'e'}));
  size_t at = 0;
  for (size_t size : S.IdatSizes) {
    size = std::min(size, z.size() - at);
    add(MakeChunk("IDAT", std::vector<uint8_t>(z.begin() + long(at), z.begin() + long(at + size))));
    at += size;
  }
  if (at < z.size()) add(MakeChunk("IDAT", std::vector<uint8_t>(z.begin() + long(at), z.end())));
  if (S.ExtraIdat) add(MakeChunk("IDAT", {1, 2, 3, 4, 5}));
  if (S.TextAfterData) add(MakeChunk("tEXt", {'B', 0, 'a', 'f', 't', 'e', 'r'}));
  add(MakeChunk("IEND", {}));
  return f;
}

TPngSpec Picture(int W, int H, int Channels)
{
  TPngSpec s;
  s.W = W, s.H = H, s.Channels = Channels;
  s.Pixels = Noise(size_t(W) * H * Channels, uint32_t(W * 31 + H + Channels), 5);
  return s;
}

struct TDecoded
{
  bool Aborted = false;
  TRgba Image;
  std::vector<std::string> Texts;
  std::vector<int> Percents;
};

TDecoded Decode(const std::vector<uint8_t>& F)
{
  TDecoded d;
  TIEBitmap b;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  progress.fOnProgress = [&](TObject*, int Percent) { d.Percents.push_back(Percent); };
  TReadOnlyMemoryStream s(F.data(), int64_t(F.size()));
  ReadPNGStream(&s, &b, params, progress, false);
  d.Aborted = aborting;
  d.Image = RgbaOf(b);
  for (int i = 0; i < params.PNG_TextKeys->Count(); i++)
    d.Texts.push_back(params.PNG_TextKeys->Strings(i) + "=" + params.PNG_TextValues->Strings(i));
  return d;
}

TRgba Expected(const TPngSpec& S, int Rows)
{
  TRgba im;
  im.W = S.W, im.H = S.H;
  im.Px.assign(size_t(S.W) * S.H * 4, 0);
  for (int y = 0; y < Rows; y++)
    for (int x = 0; x < S.W; x++) {
      const uint8_t* p = &S.Pixels[(size_t(y) * S.W + x) * S.Channels];
      uint8_t* o = im.At(x, y);
      o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = S.Channels == 4 ? p[3] : 255;
    }
  return im;
}

// The rows of Got from Rows on are not compared.
std::string FirstDifferenceIn(TRgba Got, TRgba Want, int Rows)
{
  Got.H = Want.H = Rows;
  Got.Px.resize(size_t(Got.W) * Rows * 4);
  Want.Px.resize(size_t(Want.W) * Rows * 4);
  return FirstDifference(Got, Want);
}

class PngIdat : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { IEEnsureInitialized(); }
};

TEST_F(PngIdat, EveryFilterAndChunkCutReadsBack)
{
  struct TCase
  {
    int W, H, Channels;
    std::vector<size_t> Cuts;
  };
  const TCase cases[] = {
      {1, 1, 3, {}},
      {1, 7, 4, {}},
      {37, 23, 3, {8, 1, 1, 0, 300}},
      {37, 23, 4, {9, 5000}},
      {255, 11, 3, {64}},
      {33, 40, 4, {3}}, // a first chunk too short to stand in
      {200, 5, 4, {100000}},
      // Rows over several inflate bands (256 KiB of rows each), the band edges within chunks.
      {1000, 200, 3, {}},
      {700, 130, 4, {8, 70000, 3}},
  };
  for (const TCase& c : cases) {
    TPngSpec s = Picture(c.W, c.H, c.Channels);
    s.IdatSizes = c.Cuts;
    s.TextAfterData = true;
    const TDecoded d = Decode(Build(s));
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + "x" + std::to_string(c.Channels));
    ASSERT_FALSE(d.Aborted);
    TRgba want = Expected(s, c.H), got = d.Image;
    EXPECT_EQ(FirstDifference(got, want), "");
    EXPECT_EQ(d.Texts, (std::vector<std::string>{"A=before", "B=after"}));
    ASSERT_FALSE(d.Percents.empty());
    EXPECT_EQ(d.Percents.back(), 100);
  }
}

TEST_F(PngIdat, ExtraDataAfterTheStreamIsNoError)
{
  TPngSpec s = Picture(20, 9, 4);
  s.ExtraIdat = true;
  s.IdatSizes = {50};
  const TDecoded d = Decode(Build(s));
  EXPECT_FALSE(d.Aborted);
  TRgba want = Expected(s, s.H), got = d.Image;
  EXPECT_EQ(FirstDifference(got, want), "");
}

// Damage in the image data aborts; the rows before it stay, and the message says what failed.
TEST_F(PngIdat, DamageAbortsWithTheRowsBefore)
{
  const int w = 40, h = 30;
  {
    TPngSpec s = Picture(w, h, 3);
    s.BadFilterRow = 12;
    const TDecoded d = Decode(Build(s));
    EXPECT_TRUE(d.Aborted);
    EXPECT_EQ(FirstDifferenceIn(d.Image, Expected(s, h), 12), "");
    std::string why;
    TIEBitmap b;
    const std::vector<uint8_t> f = Build(s);
    EXPECT_FALSE(IEPNGDecodeBuffer(f.data(), f.size(), &b, &why));
    EXPECT_NE(why.find("filter"), std::string::npos) << why;
  }
  {
    TPngSpec s = Picture(w, h, 4);
    s.CutData = 200; // the zlib stream stops short inside the last chunk
    std::string why;
    TIEBitmap b;
    const std::vector<uint8_t> f = Build(s);
    EXPECT_FALSE(IEPNGDecodeBuffer(f.data(), f.size(), &b, &why));
    EXPECT_FALSE(why.empty());
  }
  {
    // A CRC error in the third chunk: the rows the first two held stay.
    TPngSpec s = Picture(w, h, 4);
    s.IdatSizes = {400, 400, 400};
    std::vector<uint8_t> f = Build(s);
    const std::vector<std::string> names = ChunkNames(f);
    size_t at = 8;
    int idat = 0;
    for (const std::string& name : names) {
      const uint32_t len =
          uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
      if (name == "IDAT" && ++idat == 3) {
        f[at + 8 + 10] ^= 1;
        break;
      }
      at += 12 + len;
    }
    const TDecoded d = Decode(f);
    EXPECT_TRUE(d.Aborted);
    EXPECT_EQ(FirstDifferenceIn(d.Image, Expected(s, h), 3), "");
    std::string why;
    TIEBitmap b;
    EXPECT_FALSE(IEPNGDecodeBuffer(f.data(), f.size(), &b, &why));
    EXPECT_NE(why.find("CRC"), std::string::npos) << why;
  }
  {
    // Damage in the second band: the first band's rows and those inflated before it stay.
    TPngSpec s = Picture(900, 200, 3);
    s.BadFilterRow = 150;
    const TDecoded d = Decode(Build(s));
    EXPECT_TRUE(d.Aborted);
    EXPECT_EQ(FirstDifferenceIn(d.Image, Expected(s, 200), 150), "");
  }
  {
    // The file ends inside the image data, and again right after it.
    TPngSpec s = Picture(w, h, 3);
    s.IdatSizes = {300};
    std::vector<uint8_t> f = Build(s);
    for (size_t cut : {size_t(8 + 25 + 20 + 200), f.size() - 12 - 19}) {
      std::string why;
      TIEBitmap b;
      EXPECT_FALSE(IEPNGDecodeBuffer(f.data(), cut, &b, &why));
      EXPECT_NE(why.find("ends early"), std::string::npos) << why;
    }
  }
}

// An abort from the progress event stops the rows there.
TEST_F(PngIdat, AbortFromProgressStops)
{
  TPngSpec s = Picture(30, 50, 4);
  const std::vector<uint8_t> f = Build(s);
  TIEBitmap b;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  int calls = 0;
  progress.fOnProgress = [&](TObject*, int Percent) {
    calls++;
    if (Percent >= 20) aborting = true;
  };
  TReadOnlyMemoryStream m(f.data(), int64_t(f.size()));
  ReadPNGStream(&m, &b, params, progress, false);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(calls, 10); // 2 % a row: the tenth row reports 20
}

} // namespace

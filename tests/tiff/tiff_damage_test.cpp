// TIFF reader against files other programs wrote and files they damaged: fill order 2 over every
// compression, chunks whose data is missing (the page fails) or cut short or damaged (the page
// loads and says so), JPEG tiles that do not fill their place, and old-style JPEG pages charged
// to a load of many pages. Every pixel of a page handed back is written: the bitmaps are filled
// with 0xAB before the read, and the reader reuses their block.
#include "tiff_helpers.h"

#include "imaging/core/tiffdir.h"
#include "imaging/formats/tiflzw.h"

namespace {

// An image of W x H in Format whose rows all hold 0xAB (the reader gets the same block back).
void Stale(TIEBitmap& B, int W, int H, TIEPixelFormat Format)
{
  B.Allocate(W, H, Format);
  for (int y = 0; y < H; y++)
    std::memset(B.GetScanLine(y), 0xAB, size_t(B.GetRowLen()));
}

// Whether rows [Y0, Y1) hold only Value in their first Bytes bytes.
bool RowsHold(TIEBitmap& B, int Y0, int Y1, size_t Bytes, uint8_t Value)
{
  for (int y = Y0; y < Y1; y++) {
    const auto* r = static_cast<const uint8_t*>(B.GetScanLine(y));
    if (std::any_of(r, r + Bytes, [&](uint8_t v) { return v != Value; })) return false;
  }
  return true;
}

// The values of a LONG or SHORT tag of the first page of a TIFF file.
std::vector<int64_t> TagValues(const std::vector<uint8_t>& File, int Tag)
{
  TReadOnlyMemoryStream s(File.data(), int64_t(File.size()));
  TTIFFEnv env;
  int count = 0;
  std::vector<int64_t> v;
  if (TIFFLoadTags(&s, count, 0, env)) TIFFReadArrayIntegers(env, v, Tag);
  return v;
}

std::vector<uint8_t> Lzw(const std::vector<uint8_t>& Data)
{
  TMemoryStream m;
  intptr_t h = 0;
  TIFFLZWCompress(Data.data(), int32_t(Data.size()), &m, h);
  TIFFLZWCompress(nullptr, 0, &m, h);
  const auto* p = static_cast<const uint8_t*>(m.Memory());
  return {p, p + m.Size()};
}

} // namespace

// tiffcp -f lsb2msb stores every byte of the data with its bits reversed, whatever the
// compression: the page reads as the one in the usual order (16-, 4- and 2-bit gray showed noise).
TEST(TIFFDamage, FillOrderTwoReadsAsTheUsualOrder)
{
  const int W = 61, H = 37;
  std::vector<uint8_t> gray(size_t(W) * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      gray[size_t(y) * W + x] = uint8_t((x * 4 + y * 3 + ((x ^ y) & 8) * 9) & 255);
  const std::string pgm = Scratch("fill.pgm");
  WritePGM(W, H, gray, pgm);
  TIEBitmap pic;
  MakePicture(pic, W, H);
  const std::string ppm = Scratch("fill.ppm");
  WritePPM(pic, ppm);
  struct
  {
    const char* Name;
    std::string Make;
    std::vector<const char*> Compressions;
  } bases[] = {
      {"gray16",
       std::string(CONVERT) + " " + pgm + " -depth 16 -compress none ",
       {"none", "lzw", "zip", "packbits", "lzw:2"}},
      {"gray4",
       std::string(CONVERT) + " " + pgm + " -depth 4 -compress none ",
       {"none", "lzw", "zip", "packbits"}},
      {"gray2", std::string(CONVERT) + " " + pgm + " -depth 2 -compress none ", {"none", "lzw", "packbits"}},
      {"rgb8", "ppm2tiff -c none " + ppm + " ", {"none", "zip:2", "lzw:2"}},
  };
  for (const auto& base : bases) {
    const std::string msb = Scratch(std::string("fill_") + base.Name + ".tif");
    Tool(base.Make + msb);
    TTiffPage want;
    LoadTiff(msb, want, 0, true);
    ASSERT_FALSE(want.Aborted) << base.Name << ": " << want.Error;
    for (const char* c : base.Compressions) {
      SCOPED_TRACE(std::string(base.Name) + " " + c);
      const std::string lsb = Scratch("fill_lsb.tif");
      Tool(std::string(TIFFCP) + " -f lsb2msb -c " + c + " " + msb + " " + lsb);
      TTiffPage got;
      LoadTiff(lsb, got, 0, true);
      ASSERT_FALSE(got.Aborted) << got.Error;
      EXPECT_EQ(got.Params.TIFF_FILLORDER, 2);
      EXPECT_EQ(got.Params.TIFF_WARNINGTOT, 0) << got.Error;
      ASSERT_EQ(got.Bitmap.GetPixelFormat(), want.Bitmap.GetPixelFormat());
      const size_t bytes = size_t(W) * IEBitsPerPixel[want.Bitmap.GetPixelFormat()] / 8;
      int wrong = 0;
      for (int y = 0; y < H; y++)
        wrong += std::memcmp(got.Bitmap.GetScanLine(y), want.Bitmap.GetScanLine(y), bytes) != 0;
      EXPECT_EQ(wrong, 0) << "rows differ";
    }
  }
}

// A strip or tile with no data (outside the file, or a byte count of 0) fails the page with the
// reason, every pixel written; a byte count of 0 used to read the rest of the file (here the
// directory) as pixels, and JPEG tiles past the end left the picture as it was allocated.
TEST(TIFFDamage, ChunksWithoutDataFailThePage)
{
  {
    TTiffBuilder b;
    BasicPage(b, 4, 4, 8, 1, 1);
    b.Add(278, 4, {2});
    b.SetStrip({1, 2, 3, 4, 5, 6, 7, 8});
    b.Add(273, 4, {8, 16}); // the second strip would begin at the directory
    b.Add(279, 4, {8, 0});
    TTiffPage page;
    Stale(page.Bitmap, 4, 4, ie8g);
    LoadTiffBytes(b.Build(), page, 0, true);
    EXPECT_TRUE(page.Aborted);
    EXPECT_NE(page.Error.find("strip 1 of the page has a byte count of 0"), std::string::npos) << page.Error;
    ASSERT_EQ(page.Bitmap.GetPixelFormat(), ie8g);
    EXPECT_EQ(page.Bitmap.GetPixels_ie8(3, 1), 8);
    EXPECT_TRUE(RowsHold(page.Bitmap, 2, 4, 4, 0));
  }
  {
    // JPEG in two 256 x 256 tiles of a 300 x 225 page, both past the end of the file.
    TTiffBuilder b;
    BasicPage(b, 300, 225, 8, 3, 6, 7);
    b.Remove(278);
    b.Add(322, 3, {256});
    b.Add(323, 3, {256});
    b.Add(324, 4, {1u << 20, 2u << 20});
    b.Add(325, 4, {5000, 5000});
    TTiffPage page;
    Stale(page.Bitmap, 300, 225, ie24RGB);
    LoadTiffBytes(b.Build(), page);
    EXPECT_TRUE(page.Aborted);
    EXPECT_NE(page.Error.find("tile 0 of the page lies past the end of the file"), std::string::npos)
        << page.Error;
    if (page.Bitmap.GetWidth() > 0) {
      EXPECT_TRUE(RowsHold(page.Bitmap, 0, page.Bitmap.GetHeight(), size_t(page.Bitmap.GetWidth()) * 3, 0));
    }
  }
}

// A JPEG tile whose stream holds fewer pixels than its place: the place is blank, the page loads
// and says so.
TEST(TIFFDamage, JpegTilesSmallerThanTheirPlaceLeaveItBlank)
{
  const std::string jpg = Scratch("tile16.jpg");
  Tool(std::string(CONVERT) + " -size 16x16 xc:#3366CC -quality 95 " + jpg);
  TTiffBuilder b;
  BasicPage(b, 32, 32, 8, 3, 6, 7);
  b.Remove(278);
  b.Add(322, 3, {32});
  b.Add(323, 3, {32});
  b.SetStrip(FileBytes(jpg));
  b.Add(324, 4, {8});
  b.Add(325, 4, {uint32_t(FileBytes(jpg).size())});
  TTiffPage page;
  Stale(page.Bitmap, 32, 32, ie24RGB);
  LoadTiffBytes(b.Build(), page);
  ASSERT_FALSE(page.Aborted) << page.Error;
  EXPECT_EQ(page.Params.TIFF_WARNINGTOT, 1);
  EXPECT_NE(page.Error.find("JPEG data of tile 0 holds 16 x 16 pixels"), std::string::npos) << page.Error;
  EXPECT_GT(page.Bitmap.GetPixels(3, 3).b, 150);
  EXPECT_TRUE(RowsHold(page.Bitmap, 16, 32, 32 * 3, 0));
  for (int y = 0; y < 16; y++)
    EXPECT_TRUE(std::all_of(static_cast<const uint8_t*>(page.Bitmap.GetScanLine(y)) + 16 * 3,
                            static_cast<const uint8_t*>(page.Bitmap.GetScanLine(y)) + 32 * 3,
                            [](uint8_t v) { return v == 0; }))
        << "row " << y;
}

// Fax pages tiffcp wrote, cut short or with a run of bytes zeroed: the rows before the damage are
// kept, the page loads, TIFF_WARNINGTOT counts the strip and the reason names it.
TEST(TIFFDamage, FaxPagesCutShortOrDamagedLoadAndSaySo)
{
  const int W = 203, H = 71;
  std::vector<bool> black(size_t(W) * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      black[size_t(y) * W + x] = ((x / 5 + y / 3) % 4 == 0) || x == 0;
  const std::string pbm = Scratch("dmg.pbm"), base = Scratch("dmg_base.tif");
  WritePBM(W, H, black, pbm);
  Tool("ppm2tiff -c none " + pbm + " " + base);
  struct
  {
    const char* Options;
    int Compression;
  } codings[] = {{"-c g4", 4}, {"-c g3", 3}, {"-c g3:2d", 3}, {"-c g3:1d:fill", 3}};
  for (const auto& coding : codings) {
    const std::string fax = Scratch("dmg_fax.tif");
    Tool(std::string(TIFFCP) + " " + coding.Options + " -r 1000 " + base + " " + fax);
    const std::vector<uint8_t> file = FileBytes(fax);
    const std::vector<int64_t> at = TagValues(file, 273), count = TagValues(file, 279),
                               t4 = TagValues(file, 292);
    ASSERT_EQ(at.size(), 1u);
    const std::vector<uint8_t> data(file.begin() + at[0], file.begin() + at[0] + count[0]);
    std::vector<uint8_t> half(data.begin(), data.begin() + long(data.size() / 2)), zeroed = data;
    std::fill(zeroed.begin() + long(data.size() / 2), zeroed.begin() + long(data.size() / 2) + 24, 0);
    struct
    {
      const char* What;
      const std::vector<uint8_t>* Strip;
      const char* Says; // nullptr: the page is whole
    } cases[] = {
        {"whole", &data, nullptr}, {"cut short", &half, "ends before its rows"}, {"zeroed", &zeroed, ""}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(coding.Options) + ", " + c.What);
      TTiffBuilder b;
      BasicPage(b, W, H, 1, 1, 0, coding.Compression);
      if (!t4.empty()) b.Add(292, 4, {uint32_t(t4[0])});
      b.SetStrip(*c.Strip);
      TTiffPage page;
      Stale(page.Bitmap, W, H, ie1g);
      LoadTiffBytes(b.Build(), page);
      ASSERT_FALSE(page.Aborted) << page.Error;
      ASSERT_EQ(page.Bitmap.GetHeight(), H);
      EXPECT_EQ(page.Params.TIFF_WARNINGTOT, c.Says ? 1 : 0) << page.Error;
      if (c.Says) {
        EXPECT_NE(page.Error.find(std::string("CCITT data of strip 0 ") + c.Says), std::string::npos)
            << page.Error;
      } else {
        EXPECT_EQ(page.Error, "");
      }
      // The rows the data reaches before the damage are the picture's.
      const int good = c.Strip == &data ? H : 10;
      int wrong = 0;
      for (int y = 0; y < good; y++)
        for (int x = 0; x < W; x++)
          wrong += page.Bitmap.GetPixels_ie1g(x, y) == black[size_t(y) * W + x];
      EXPECT_EQ(wrong, 0);
    }
  }
}

// An LZW strip damaged at its start: its rows are blank, the strip after it decodes (a damaged
// strip used to end the read, leaving the rows of every later strip as they were allocated).
TEST(TIFFDamage, DamagedLzwStripKeepsTheOthers)
{
  const int W = 16, H = 4;
  std::vector<uint8_t> rows(size_t(W) * 2);
  for (size_t i = 0; i < rows.size(); i++)
    rows[i] = uint8_t(3 * i + 1);
  std::vector<uint8_t> strips = {0x80, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}; // Clear, then a code never defined
  const std::vector<uint8_t> good = Lzw(rows);
  strips.insert(strips.end(), good.begin(), good.end());
  TTiffBuilder b;
  BasicPage(b, W, H, 8, 1, 1, 5);
  b.Add(278, 4, {2});
  b.SetStrip(strips);
  b.Add(273, 4, {8, 14});
  b.Add(279, 4, {6, uint32_t(good.size())});
  TTiffPage page;
  Stale(page.Bitmap, W, H, ie8g);
  LoadTiffBytes(b.Build(), page, 0, true);
  ASSERT_FALSE(page.Aborted) << page.Error;
  EXPECT_EQ(page.Params.TIFF_WARNINGTOT, 1);
  EXPECT_NE(page.Error.find("LZW data of strip 0 is damaged"), std::string::npos) << page.Error;
  EXPECT_TRUE(RowsHold(page.Bitmap, 0, 2, W, 0));
  for (int y = 2; y < H; y++)
    EXPECT_EQ(std::memcmp(page.Bitmap.GetScanLine(y), &rows[size_t(y - 2) * W], W), 0) << "row " << y;
}

// Pages of a load that all name one small old-style JPEG stream share the load's floor, as strips
// do: forty 2000 x 2000 pages naming 1 KB were each admitted free.
TEST(TIFFDamage, OldStyleJpegPagesShareTheLoadsFloor)
{
  const std::string jpg = Scratch("old64.jpg");
  Tool(std::string(CONVERT) + " -size 64x64 gradient:red-blue -quality 90 " + jpg);
  std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::vector<uint8_t> jpeg = FileBytes(jpg);
  file.insert(file.end(), jpeg.begin(), jpeg.end());
  if (file.size() & 1) file.push_back(0);
  auto put = [&](uint32_t v, int n) {
    for (int k = 0; k < n; k++)
      file.push_back(uint8_t(v >> (8 * k)));
  };
  constexpr int kPages = 40;
  const uint32_t len = uint32_t(jpeg.size());
  const uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3},
                              {273, 4}, {277, 3}, {279, 4}, {513, 4}, {514, 4}};
  const uint32_t values[] = {2000, 2000, 8, 6, 6, 8, 3, len, 8, len};
  const uint32_t first = uint32_t(file.size());
  for (int k = 0; k < 4; k++)
    file[size_t(4 + k)] = uint8_t(first >> (8 * k));
  for (int i = 0; i < kPages; i++) {
    put(10, 2);
    for (int t = 0; t < 10; t++) {
      put(tags[t][0], 2), put(tags[t][1], 2), put(1, 4);
      put(values[t], 4);
    }
    put(i + 1 < kPages ? uint32_t(file.size() + 4) : 0, 4);
  }
  TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
  TTIFFPages pages;
  std::string why;
  int admitted = 0;
  for (; admitted < kPages; admitted++) {
    s.SetPosition(0);
    if (!TIFFAdmitPage(&s, admitted, pages, &why)) break;
  }
  EXPECT_GE(admitted, 1);
  EXPECT_LE(admitted, 8);
  EXPECT_NE(why.find("took what a load may make without data"), std::string::npos) << why;
}

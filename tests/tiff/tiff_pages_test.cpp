// Page editing on a five-page file: delete, extract, insert (also pages of the other byte order),
// the component's insert and replace; libtiff reads every result, and the directories that tags
// point to (EXIF) move with their page.
#include "tiff_helpers.h"

#include "imaging/core/tiffdir.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/sysutils.h"

namespace {

// Page k is a flat gray of value 40 k + 20 (told apart after any edit).
std::string FivePages(const char* Name, const char* Order = "")
{
  std::string list;
  for (int k = 0; k < 5; k++) {
    const std::string pgm = Scratch('p' + std::to_string(k) + ".pgm"),
                      tif = Scratch('p' + std::to_string(k) + ".tif");
    WritePGM(9, 5, std::vector<uint8_t>(45, uint8_t(40 * k + 20)), pgm);
    Tool("ppm2tiff -c " + std::string(k % 2 ? "lzw" : "none") + " " + pgm + " " + tif);
    list += " " + tif;
  }
  const std::string out = Scratch(Name);
  Tool(std::string(TIFFCP) + " " + Order + list + " " + out);
  return out;
}

// The gray value of each page, as libtiff reads them (tiffinfo must take the whole file).
std::vector<int> PageValues(const std::string& File)
{
  EXPECT_EQ(ToolOutput("tiffinfo -D " + File + " 2>&1 >/dev/null | grep -i -E 'warn|error' || true"), "")
      << File;
  std::vector<int> v;
  const int n = std::atoi(ToolOutput("tiffdump " + File + " 2>/dev/null | grep -c '^Directory '").c_str());
  for (int i = 0; i < n; i++) {
    const std::string ref = Scratch("pv.pgm");
    Tool(std::string(CONVERT) + " '" + File + "[" + std::to_string(i) + "]' -depth 8 pgm:" + ref);
    const TRgbImage im = ReadPNM(ref);
    v.push_back(im.Rgb.empty() ? -1 : im.Rgb[0]);
  }
  return v;
}

} // namespace

TEST(TIFFPages, DeleteExtractInsert)
{
  const std::string five = FivePages("five.tif");
  EXPECT_EQ(PageValues(five), (std::vector<int>{20, 60, 100, 140, 180}));
  EXPECT_EQ(EnumTIFFIm(five), 5);

  const std::string del = Scratch("del.tif");
  Tool("cp " + five + " " + del);
  EXPECT_EQ(DeleteTIFFImGroup(del, {0, 2}), 3);
  EXPECT_EQ(PageValues(del), (std::vector<int>{60, 140, 180}));
  EXPECT_EQ(DeleteTIFFIm(del, 2), 2);
  EXPECT_EQ(PageValues(del), (std::vector<int>{60, 140}));

  const std::string one = Scratch("one.tif");
  ExtractTIFFImageFile(five, one, 3);
  EXPECT_EQ(PageValues(one), (std::vector<int>{140}));

  const std::string two = Scratch("two.tif"), ins = Scratch("ins.tif");
  Tool(std::string(TIFFCP) + " " + Scratch("p4.tif") + " " + Scratch("p4.tif") + " " + two);
  InsertTIFFImageFile(five, two, ins, 1);
  EXPECT_EQ(PageValues(ins), (std::vector<int>{20, 180, 180, 60, 100, 140, 180}));
  // The inserted pages are marked as pages of a multi-page image.
  TMemoryStream m;
  m.LoadFromFile(ins);
  TTIFFEnv env;
  int n = 0;
  ASSERT_TRUE(TIFFLoadTags(&m, n, 1, env));
  EXPECT_EQ(TIFFReadSingleValDef(env, 254, 0) & 2, 2);
  // An index past the last page inserts nothing and writes nothing.
  const std::string none = Scratch("none.tif");
  InsertTIFFImageFile(five, two, none, 9);
  EXPECT_FALSE(FileExists(none));
}

TEST(TIFFPages, ComponentInsertAndReplace)
{
  const std::string five = FivePages("five_io.tif");
  TVavevOdIO io(nullptr);
  auto gray = [&](uint8_t v) {
    io.IEBitmap()->Allocate(9, 5, ie24RGB);
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 9; x++)
        io.IEBitmap()->SetPixels_ie24RGB(x, y, TRGB{v, v, v});
  };
  gray(250);
  io.Params()->TIFF_IMAGEINDEX = 2;
  EXPECT_EQ(io.InsertToFileTIFF(five), 6);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(PageValues(five), (std::vector<int>{20, 60, 250, 100, 140, 180}));
  gray(5);
  io.Params()->TIFF_IMAGEINDEX = 4;
  EXPECT_EQ(io.ReplaceFileTIFF(five), 6);
  EXPECT_EQ(PageValues(five), (std::vector<int>{20, 60, 250, 100, 5, 180}));
  // A file that is no TIFF is left alone.
  const std::string junk = Scratch("junk.tif");
  WriteBytes(junk, std::vector<uint8_t>(64, 7));
  EXPECT_EQ(io.InsertToFileTIFF(junk), 0);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(FileBytes(junk), std::vector<uint8_t>(64, 7));
}

TEST(TIFFPages, OtherByteOrderAndSubDirectoriesMoveWithTheirPage)
{
  const std::string little = FivePages("little.tif");
  const std::string big = Scratch("big.tif"), mixed = Scratch("mixed.tif");
  Tool(std::string(TIFFCP) + " -B -c lzw " + Scratch("p1.tif") + " " + big);
  InsertTIFFImageFile(little, big, mixed, 5);
  EXPECT_EQ(PageValues(mixed), (std::vector<int>{20, 60, 100, 140, 180, 60}));
  // Sixteen-bit samples keep the order of their file: such pages are refused.
  const std::string big16 = Scratch("big16.tif"), refused = Scratch("refused.tif");
  Tool(std::string(CONVERT) + " " + Scratch("p2.pgm") + " -depth 16 -define tiff:endian=msb " + big16);
  InsertTIFFImageFile(little, big16, refused, 0);
  EXPECT_FALSE(FileExists(refused));
  // An EXIF directory goes with its page when another page is deleted before it.
  const std::string exif = Scratch("exif2.tif");
  Tool("exiftool -q -o " + Scratch("p3x.tif") + " -Make=MoveMe -ISO=400 " + Scratch("p3.tif"));
  InsertTIFFImageFile(Scratch("p0.tif"), Scratch("p3x.tif"), exif, 1);
  EXPECT_EQ(PageValues(exif), (std::vector<int>{20, 140}));
  EXPECT_EQ(DeleteTIFFIm(exif, 0), 1);
  EXPECT_EQ(ToolOutput("exiftool -s3 -ISO -Make " + exif), "400\nMoveMe\n");
  EXPECT_EQ(PageValues(exif), (std::vector<int>{140}));
}

namespace {

// A one-page file of 8 x H gray whose H one-row strips are given by Offsets and Counts (the
// rows' bytes lie after the header, row y of value y).
std::vector<uint8_t> RowStrips(int H, bool Shared, bool ClaimRest)
{
  TTiffBuilder b;
  BasicPage(b, 8, H, 8, 1, 1);
  b.Add(278, 4, {1});
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets, counts;
  for (int y = 0; y < H; y++) {
    offsets.push_back(Shared ? 8 : uint32_t(8 + data.size()));
    counts.push_back(ClaimRest ? 0x7FFFFFFFu : 8u);
    data.insert(data.end(), 8, uint8_t(y));
  }
  b.SetStrip(data);
  b.Add(273, 4, offsets);
  b.Add(279, 4, counts);
  return b.Build();
}

} // namespace

// Extracting a page copies each block once: strips that share a block, strips that all claim
// the rest of the file and sub-directories that list themselves cost no more than the file.
TEST(TIFFPages, CopiesStayWithinTheSizeOfTheSource)
{
  struct TCase
  {
    const char* What;
    std::vector<uint8_t> File;
    int Row100; // the value of row 100 afterwards
  };
  std::vector<TCase> cases = {{"shared strips claiming the rest", RowStrips(2000, true, true), 0},
                              {"strips claiming the rest", RowStrips(2000, false, true), 100}};
  {
    // A directory whose SubIFDs list itself 40 times.
    std::vector<uint8_t> f = RowStrips(200, false, false);
    const uint32_t ifd = f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24;
    TTiffBuilder b;
    BasicPage(b, 8, 200, 8, 1, 1);
    b.Add(278, 4, {1});
    std::vector<uint8_t> data(f.begin() + 8, f.begin() + ifd);
    b.SetStrip(data);
    std::vector<uint32_t> offsets, counts;
    for (int y = 0; y < 200; y++)
      offsets.push_back(uint32_t(8 + 8 * y)), counts.push_back(8);
    b.Add(273, 4, offsets);
    b.Add(279, 4, counts);
    b.Add(330, 4, std::vector<uint32_t>(40, ifd)); // the directory lands where the first did
    cases.push_back({"self-listing sub-directories", b.Build(), 100});
  }
  for (const TCase& c : cases) {
    TMemoryStream src, out;
    src.WriteBuffer(c.File.data(), int64_t(c.File.size()));
    ASSERT_EQ(_ExtractTIFFImStream(&src, 0, &out), 1) << c.What;
    EXPECT_LE(out.Size(), int64_t(c.File.size()) * 2 + 1024) << c.What;
    const std::string path = Scratch("copied.tif");
    out.SaveToFile(path);
    EXPECT_EQ(ToolOutput("tiffinfo -D " + path + " 2>&1 >/dev/null | grep -i -E 'error' || true"), "")
        << c.What;
    TTiffPage page;
    LoadTiff(path, page, 0, true);
    ASSERT_FALSE(page.Aborted) << c.What << ": " << page.Error;
    EXPECT_EQ(static_cast<uint8_t*>(page.Bitmap.GetScanLine(100))[3], c.Row100) << c.What;
  }
}

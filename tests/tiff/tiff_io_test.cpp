// The component's TIFF operations: loads by extension and by content, the "TIFF" stream
// header, alpha reaching the image, and the format registry's row.
#include "tiff_helpers.h"

#include "imaging/io/ieformats.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/sysutils.h"

namespace {

// Fixture files for every test here: one 40 x 30 picture is stored as a TIFF, as the same bytes
// under another extension, and as a version with alpha. Pic keeps the pixels in memory, so loads
// are compared with the source and not with another decode.
struct TFiles
{
  TRgbImage Pic;
  // These initializers run before the constructor body, which already needs the paths. Odd ends in
  // .dat, so its name does not give the format away.
  std::string Tif = Scratch("io.tif"), Odd = Scratch("io-tiff.dat"), Rgba = Scratch("io-rgba.tif");
  TFiles()
  {
    TIEBitmap b;
    MakePicture(b, 40, 30);
    Pic = FromBitmap(b);
    const std::string ppm = Scratch("io.ppm");
    WritePPM(b, ppm);
    Tool("ppm2tiff -c lzw:2 " + ppm + " " + Tif);
    Tool("cp " + Tif + " " + Odd);
    // Sets one constant alpha of 40% over the whole picture, which is 0.4 * 255 = 102 in 8 bits.
    Tool(std::string(CONVERT) + " " + ppm +
         " -alpha set -channel A -evaluate set 40% +channel -compress zip " + Rgba);
  }
};

// The static is built on the first call, so the tools run once per process. The tests share the
// files and must not write to them.
const TFiles& F()
{
  static TFiles f;
  return f;
}

} // namespace

TEST(TIFFIO, LoadsByExtensionAndByContent)
{
  TVavevOdIO io(nullptr);
  io.LoadFromFile(F().Tif);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->FILETYPE, ioTIFF);
  EXPECT_EQ(io.Params()->FILENAME, F().Tif);
  EXPECT_EQ(MaxDiff(FromBitmap(*io.IEBitmap()), F().Pic), 0);
  EXPECT_EQ(io.Params()->TIFF_COMPRESSION, ioTIFF_LZW);

  TVavevOdIO byContent(nullptr);
  byContent.LoadFromFileAuto(F().Odd);
  EXPECT_FALSE(byContent.Aborting);
  EXPECT_EQ(byContent.Params()->FILETYPE, ioTIFF);
  EXPECT_EQ(MaxDiff(FromBitmap(*byContent.IEBitmap()), F().Pic), 0);

  TMemoryStream m;
  m.LoadFromFile(F().Tif);
  // Nothing rewinds m before LoadFromStream below, so detection has to leave the stream where a
  // load can start.
  EXPECT_EQ(FindStreamFormat(&m), ioTIFF);
  TVavevOdIO fromStream(nullptr);
  fromStream.LoadFromStream(&m);
  EXPECT_FALSE(fromStream.Aborting);
  EXPECT_EQ(MaxDiff(FromBitmap(*fromStream.IEBitmap()), F().Pic), 0);
}

TEST(TIFFIO, StreamHeaderRequiredButAbsent)
{
  TMemoryStream plain;
  plain.LoadFromFile(F().Tif);
  TVavevOdIO io(nullptr);
  io.StreamHeaders = true;
  EXPECT_EQ(io.LoadFromStreamTIFF(&plain), 0);
  EXPECT_TRUE(io.Aborting);
  // The failed load has consumed the bytes where the header should be and does not put them back,
  // hence the rewind before the next load.
  EXPECT_EQ(plain.Position(), IEStreamHeaderSize);
  plain.SetPosition(0);
  TVavevOdIO plainIo(nullptr);
  EXPECT_EQ(plainIo.LoadFromStreamTIFF(&plain), 1);
  EXPECT_FALSE(plainIo.Aborting);
  EXPECT_EQ(MaxDiff(FromBitmap(*plainIo.IEBitmap()), F().Pic), 0);
}

TEST(TIFFIO, AlphaReachesTheImage)
{
  TVavevOdIO io(nullptr);
  io.LoadFromFile(F().Rgba);
  ASSERT_FALSE(io.Aborting) << io.LastErrorText();
  ASSERT_TRUE(io.IEBitmap()->GetHasAlphaChannel());
  const uint8_t a = io.IEBitmap()->GetAlpha(3, 3);
  EXPECT_NEAR(a, 102, 1);
  EXPECT_FALSE(io.IEBitmap()->GetAlphaChannel()->Full());
}

TEST(TIFFIO, FailedLoadSaysWhy)
{
  TTiffBuilder b;
  BasicPage(b, 4, 4, 8, 1, 1, 34676);
  // 4 x 4 pixels of 8 bits take 16 bytes, so the strip is not short and the compression is the
  // reason reported.
  b.SetStrip(std::vector<uint8_t>(16, 0));
  const std::string f = Scratch("io-bad.tif");
  WriteBytes(f, b.Build());
  TVavevOdIO io(nullptr);
  io.LoadFromFile(f);
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastErrorText().find("compression 34676"), std::string::npos) << io.LastErrorText();
}

TEST(TIFFIO, SavesThroughFileAndHeaderedStream)
{
  TVavevOdIO io(nullptr);
  io.LoadFromFile(F().Tif);
  // A file save is read by libtiff and by us.
  const std::string out = Scratch("io-saved.tif");
  // The load left LZW in the parameters, so Deflate is chosen explicitly for the save.
  io.Params()->TIFF_COMPRESSION = ioTIFF_DEFLATE;
  io.SaveToFile(out);
  ASSERT_FALSE(io.Aborting);
  // The order of the redirections sends stderr to the pipe and drops stdout; grep -c prints 0 when
  // nothing matches.
  EXPECT_EQ(ToolOutput("tiffinfo -D " + out + " 2>&1 >/dev/null | grep -ci -E 'warn|error'"), "0\n");
  TVavevOdIO back(nullptr);
  back.LoadFromFile(out);
  EXPECT_EQ(MaxDiff(FromBitmap(*back.IEBitmap()), F().Pic), 0);
  // Two images after headers in one stream, each read back to just behind its data.
  TMemoryStream m;
  io.StreamHeaders = true;
  io.SaveToStreamTIFF(&m);
  io.SaveToStreamTIFF(&m);
  m.WriteBuffer("tail", 4);
  m.SetPosition(0);
  TVavevOdIO reader(nullptr);
  reader.StreamHeaders = true;
  EXPECT_EQ(reader.LoadFromStreamTIFF(&m), 1);
  EXPECT_EQ(MaxDiff(FromBitmap(*reader.IEBitmap()), F().Pic), 0);
  // There is no seek between the loads: the first must stop exactly at the second header, and the
  // second exactly before "tail".
  EXPECT_EQ(reader.LoadFromStreamTIFF(&m), 1);
  EXPECT_FALSE(reader.Aborting);
  EXPECT_EQ(MaxDiff(FromBitmap(*reader.IEBitmap()), F().Pic), 0);
  char tail[4];
  ASSERT_EQ(m.Read(tail, 4), 4);
  EXPECT_EQ(std::string(tail, 4), "tail");
  // Through the registry's writer at a position past other data: a TIFF of its own.
  TMemoryStream after;
  after.WriteBuffer("prefix", 6);
  io.StreamHeaders = false;
  io.SaveToStream(&after, ioTIFF);
  // Skips the 6 bytes of "prefix", so the load starts at the TIFF signature.
  after.SetPosition(6);
  TVavevOdIO plain(nullptr);
  plain.LoadFromStream(&after);
  EXPECT_FALSE(plain.Aborting);
  EXPECT_EQ(MaxDiff(FromBitmap(*plain.IEBitmap()), F().Pic), 0);
}

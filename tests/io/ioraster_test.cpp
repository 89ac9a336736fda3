// The component's operations of the raster formats: LoadFromFile and SaveToFile by extension and
// LoadFromStream by content reach PCX, DCX, TGA, ICO, CUR, PNM and WBMP; a 48-bit image keeps its
// 16 bits in a PPM file; the PCX stream header; DCX pages through the free functions; a failed save
// leaves the old file.
#include <gtest/gtest.h>

#include "../codecs/raster_helpers.h"
#include "../view/view_fixture.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/sysutils.h"

namespace {

TRgb16Image ImageOf(TVavevOdIO& io)
{
  return Widen(*io.IEBitmap());
}

} // namespace

TEST(IORaster, SavesAndLoadsByExtensionAndContent)
{
  struct
  {
    const char* Ext;
    int32_t Type;
    bool Exact; // pixel-exact for a few-colour picture
  } cases[] = {
      {".pcx", ioPCX, true}, {".dcx", ioDCX, true},  {".tga", ioTGA, true},    {".ico", ioICO, false},
      {".ppm", ioPXM, true}, {".pgm", ioPXM, false}, {".wbmp", ioWBMP, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Ext);
    TVavevOdIO io(nullptr);
    MakeFewColours(*io.IEBitmap(), 30, 20);
    const TRgb16Image source = ImageOf(io);
    const std::string file = Scratch(std::string("disp") + c.Ext);
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params()->FILENAME, file);
    ASSERT_GT(MagickDecode(file).W, 0); // ImageMagick reads every one of them
    TVavevOdIO byName(nullptr);
    byName.LoadFromFile(file);
    ASSERT_FALSE(byName.Aborting);
    EXPECT_EQ(byName.Params()->FILETYPE, c.Type);
    if (c.Exact) {
      EXPECT_EQ(FirstDiff(ImageOf(byName), source), -1);
    }
    if (c.Type != ioWBMP) {
      TVavevOdIO byContent(nullptr);
      TFileStream f(file, fmOpenRead);
      byContent.LoadFromStream(&f);
      ASSERT_FALSE(byContent.Aborting);
      EXPECT_EQ(byContent.Params()->FILETYPE, c.Type);
      EXPECT_EQ(FindFileFormat(file, true), c.Type);
    }
  }
}

TEST(IORaster, A48BitImageKeepsSixteenBitsInAPpmFile)
{
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(9, 5, ie48RGB);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 9; x++)
      io.IEBitmap()->SetPixels_ie48RGB(x, y, TRGB48{uint16_t(x * 7001 + 1), uint16_t(y * 13001), 4242});
  const TRgb16Image source = ImageOf(io);
  const std::string file = Scratch("deep.ppm");
  io.SaveToFile(file);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetPixelFormat(), ie48RGB);
  EXPECT_EQ(FirstDiff(MagickDecode(file), source), -1);
  TVavevOdIO back(nullptr);
  back.Params()->ISNATIVEPIXELFORMAT = true;
  back.LoadFromFile(file);
  EXPECT_EQ(back.IEBitmap()->GetPixelFormat(), ie48RGB);
  EXPECT_EQ(FirstDiff(ImageOf(back), source), -1);
  // The stream form writes 8 bits a sample, from a copy: the image keeps its 16.
  TMemoryStream m;
  io.SaveToStreamPXM(&m);
  EXPECT_EQ(io.IEBitmap()->GetPixelFormat(), ie48RGB);
  EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), 2), "P6");
}

TEST(IORaster, PcxStreamHeadersAndDcxPages)
{
  TVavevOdIO io(nullptr);
  MakePicture(*io.IEBitmap(), 21, 9);
  const TRgb16Image pic = ImageOf(io);
  io.StreamHeaders = true;
  TMemoryStream m;
  io.SaveToStreamPCX(&m);
  m.WriteBuffer("tail", 4);
  m.SetPosition(0);
  TVavevOdIO back(nullptr);
  back.StreamHeaders = true;
  back.LoadFromStreamPCX(&m);
  ASSERT_FALSE(back.Aborting);
  EXPECT_EQ(FirstDiff(ImageOf(back), pic), -1);
  char tail[4];
  ASSERT_EQ(m.Read(tail, 4), 4);
  EXPECT_EQ(std::string(tail, 4), "tail");
  // The older four-byte header.
  TMemoryStream old;
  old.WriteBuffer("PCX\0", 4);
  io.StreamHeaders = false;
  io.SaveToStreamPCX(&old);
  old.SetPosition(0);
  back.LoadFromStreamPCX(&old);
  ASSERT_FALSE(back.Aborting);
  EXPECT_EQ(FirstDiff(ImageOf(back), pic), -1);

  // A DCX grows page by page and loses one again.
  const std::string dcx = Scratch("pages.dcx");
  io.SaveToFile(dcx);
  ASSERT_EQ(EnumDCXIm(dcx), 1);
  TVavevOdIO second(nullptr);
  MakeFewColours(*second.IEBitmap(), 11, 11);
  second.Params()->DCX_IMAGEINDEX = 1;
  second.InsertToFileDCX(dcx);
  ASSERT_FALSE(second.Aborting);
  EXPECT_EQ(EnumDCXIm(dcx), 2);
  EXPECT_EQ(FirstDiff(MagickDecode(dcx + "[1]"), ImageOf(second)), -1);
  DeleteDCXIm(dcx, 0);
  EXPECT_EQ(EnumDCXIm(dcx), 1);
  EXPECT_EQ(FirstDiff(MagickDecode(dcx + "[0]"), ImageOf(second)), -1);
}

TEST(IORaster, IconsCursorsAndFailedSaves)
{
  TVavevOdIO io(nullptr);
  MakeFewColours(*io.IEBitmap(), 64, 64);
  const std::string ico = Scratch("default.ico");
  io.SaveToFile(ico); // the default ICO_Sizes: one 64 x 64 image at 8 bits
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(EnumICOIm(ico), 1);
  TVavevOdIO back(nullptr);
  back.LoadFromFile(ico);
  EXPECT_EQ(back.Params()->BITSPERSAMPLE, 8);
  EXPECT_EQ(FirstDiff(ImageOf(back), ImageOf(io)), -1);
  // ".cur" has no writer: refused, nothing written.
  EXPECT_THROW(io.SaveToFile(Scratch("x.cur")), EIEFormatNotAvailable);
  EXPECT_TRUE(io.Aborting);
  EXPECT_FALSE(FileExists(Scratch("x.cur")));
  // A save that fails leaves the file that was there: a TGA wider than its 16-bit field.
  const std::string tga = Scratch("keep.tga");
  io.SaveToFile(tga);
  const std::vector<uint8_t> before = FileBytes(tga);
  io.IEBitmap()->Allocate(70000, 1, ie24RGB);
  io.SaveToFile(tga);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(FileBytes(tga), before);
}

// One icon file from several views, each image at its own component's depth; icotool lists the
// entries as written and ImageMagick reads each back.
TEST(IORaster, IconFileFromSeveralViews)
{
  std::unique_ptr<TCustomControl> f1, f2;
  TVavevOdView* small = PlaceTestView(f1, 40, 40);
  TVavevOdView* large = PlaceTestView(f2, 40, 40);
  MakePicture(*small->GetIEBitmap(), 16, 16);
  MakePicture(*large->GetIEBitmap(), 48, 48);
  large->GetVavevOdIO()->Params()->BITSPERSAMPLE = 8;
  large->GetVavevOdIO()->Params()->SAMPLESPERPIXEL = 3;
  small->GetVavevOdIO()->Params()->BITSPERSAMPLE = 4;
  small->GetVavevOdIO()->Params()->SAMPLESPERPIXEL = 1;
  const std::string ico = Scratch("views.ico");
  IEWriteICOImages(ico, {small, nullptr, large});
  EXPECT_EQ(EnumICOIm(ico), 2);
  const std::string listing = ToolOutput("icotool -l " + ico);
  EXPECT_NE(listing.find("--width=16 --height=16 --bit-depth=4"), std::string::npos) << listing;
  EXPECT_NE(listing.find("--width=48 --height=48 --bit-depth=24"), std::string::npos) << listing;
  EXPECT_EQ(FirstDiff(MagickDecode(ico + "[1]"), Widen(*large->GetIEBitmap())), -1);
  EXPECT_EQ(MagickDecode(ico + "[0]").W, 16);
  // A file that cannot be created raises and leaves nothing behind.
  EXPECT_ANY_THROW(IEWriteICOImages(Scratch("no/such/dir.ico"), {small}));
}

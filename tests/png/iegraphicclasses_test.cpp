// The format graphic classes of the picture framework: registration by extension, loading and
// saving through the I/O component, stored form, clipboard, and the memory stream.
#include <gtest/gtest.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/pngimage.h"
#include "imaging/io/iegraphicclasses.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/streams.h"
#include "tests/png/png_helpers.h"

namespace {

// Drives the graphic classes from file to screen: loading by extension, decoding, the
// length-prefixed stored form, the clipboard, drawing, and the memory stream. Registration changes
// what TPicture finds for an extension, so the fixture registers the formats before each of its
// tests and takes them out afterwards. Picture makes the input files with ImageMagick, and the
// pixel checks turn bitmaps into RGBA and compare them byte by byte. The stream test needs no
// formats and stands outside the fixture.
class GraphicClasses : public ::testing::Test
{
protected:
  void SetUp() override
  {
    IEEnsureInitialized();
    IERegisterFormats();
  }
  void TearDown() override { IEUnregisterFormats(); }
};

// Each call makes a 21 by 13 picture, the size the tests check for, and writes over an earlier one
// of the same extension.
std::string Picture(const char* Ext)
{
  const std::string src = PngScratch("gc_src.pam");
  WritePAM(src, MakeRgba(21, 13, false), "RGB");
  const std::string out = PngScratch(std::string("gc.") + Ext);
  // A .dib holds a whole BMP file here, as Windows programs write it.
  Tool("/usr/bin/convert " + src + " " + (std::string(Ext) == "dib" ? "bmp3:" : "") + out);
  return out;
}

TEST_F(GraphicClasses, PicturesLoadThroughTheClassOfTheirExtension)
{
  struct
  {
    const char* Ext;
    TGraphicClass Class;
  } cases[] = {{"jpg", TIEJpegImage::StaticClass()},
               {"png", TIEPNGImage::StaticClass()},
               {"dib", TIEBMPImage::StaticClass()}};
  for (const auto& c : cases) {
    TPicture pic;
    pic.LoadFromFile(Picture(c.Ext));
    // A null graphic must end the test here, because the next line dereferences it.
    ASSERT_NE(pic.Graphic(), nullptr) << c.Ext;
    EXPECT_EQ(pic.Graphic()->ClassType(), c.Class) << c.Ext;
    EXPECT_EQ(pic.Width(), 21);
    EXPECT_EQ(pic.Height(), 13);
  }
  EXPECT_EQ(TPicture::GraphicClassOfExtension("ico"), nullptr);
  EXPECT_EQ(TPicture::GraphicClassOfExtension("TARGA"), TIETGAImage::StaticClass());
  EXPECT_EQ(TPicture::GraphicClassOfExtension("j2c"), TIEJ2KImage::StaticClass());
  EXPECT_EQ(TIEICOImage().FileType(), 6);
  EXPECT_EQ(TIEGraphicBase().FileType(), 0);
  // Taken out again, PNG goes back to the picture class of its own.
  IEUnregisterFormats();
  // TearDown unregisters again after this test, so IEUnregisterFormats has to bear two calls in a
  // row.
  EXPECT_EQ(TPicture::GraphicClassOfExtension("png"), TPNGObject::StaticClass());
  EXPECT_EQ(TPicture::GraphicClassOfExtension("jpg"), nullptr);
}

TEST_F(GraphicClasses, PixelsMatchTheReaderAndABrokenFileRaises)
{
  const std::string png = Picture("png");
  TIEPNGImage g;
  g.LoadFromFile(png);
  TRgba got = RgbaOf(*g.Bitmap());
  // If the tools fail this image is empty, which FirstDifference reports as a size mismatch.
  TRgba want = ReferenceRgba(png);
  EXPECT_EQ(FirstDifference(got, want), "");
  std::vector<uint8_t> f = ReadAll(png);
  f.resize(f.size() / 2);
  WriteAll(PngScratch("gc_broken.png"), f);
  TIEPNGImage h;
  EXPECT_THROW(h.LoadFromFile(PngScratch("gc_broken.png")), EInvalidGraphic);
}

TEST_F(GraphicClasses, StoredFormAndClipboard)
{
  TIEBMPImage g;
  g.LoadFromFile(Picture("dib"));
  TMemoryStream m;
  g.WriteData(&m);
  m.SetPosition(0);
  int32_t size = 0;
  m.ReadBuffer(&size, 4);
  // The stored form opens with a 32-bit count of the bytes that follow it: a stream of 104 bytes
  // would give 100 here.
  EXPECT_EQ(size, m.Size() - 4);
  m.SetPosition(0);
  TIEBMPImage h;
  h.ReadData(&m);
  EXPECT_EQ(h.GetWidth(), 21);
  TMemoryStream zero;
  const int32_t none = 0;
  zero.WriteBuffer(&none, 4);
  zero.SetPosition(0);
  TIEBMPImage e;
  // A count of zero is a valid stored form and gives an empty picture, not an exception.
  e.ReadData(&zero);
  EXPECT_EQ(e.GetWidth(), 0);

  uint16_t format = 0;
  TClipboardData data;
  HPALETTE pal = nullptr;
  g.SaveToClipboardFormat(format, data, pal);
  EXPECT_EQ(format, CF_DIB);
  TIEPNGImage c;
  c.LoadFromClipboardFormat(format, data, nullptr);
  TRgba a = RgbaOf(*g.Bitmap()), b = RgbaOf(*c.Bitmap());
  EXPECT_EQ(FirstDifference(a, b), "");
  c.LoadFromClipboardFormat(CF_BITMAP, TClipboardData(3, 0), nullptr); // ignored
  EXPECT_EQ(c.GetWidth(), 21);
}

TEST_F(GraphicClasses, AssignAndDraw)
{
  TBitmap eight;
  eight.SetPixelFormat(pf8bit);
  eight.SetSize(5, 4);
  TIEPNGImage g;
  g.Assign(&eight);
  // Assign converts the source bitmap itself, so a caller that still needs its 8-bit form must
  // pass a copy.
  EXPECT_EQ(eight.PixelFormat(), pf24bit);
  EXPECT_EQ(g.GetWidth(), 5);
  TIEPNGImage h;
  h.Assign(&g);
  EXPECT_EQ(h.GetHeight(), 4);
  EXPECT_THROW(h.Assign(static_cast<TPersistent*>(nullptr)), Exception);
  h.Bitmap()->Fill(0);
  h.Bitmap()->SetPixels_ie24RGB(0, 0, CreateRGB(255, 0, 0));
  TBitmap canvas;
  canvas.SetPixelFormat(pf24bit);
  canvas.SetSize(10, 8);
  h.Draw(canvas.Canvas(), TRect{0, 0, 10, 8});
  EXPECT_EQ(canvas.GetPixel(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(canvas.GetPixel(1, 1), RGB(255, 0, 0)); // stretched twice
  // Target pixel (9, 7) comes from source pixel (4, 3), since 9 / 2 = 4 and 7 / 2 = 3, and Fill
  // left that one black.
  EXPECT_EQ(canvas.GetPixel(9, 7), 0);
}

TEST(IEMemStream, ReadsAndNeverWrites)
{
  uint8_t block[6] = {1, 2, 3, 4, 5, 6};
  TIEMemStream s(block, 6);
  uint8_t ten[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(s.Write(ten, 10), 0);
  EXPECT_EQ(block[0], 1);
  s.SetSize(100);
  EXPECT_EQ(s.Size(), 6);
  uint8_t out[6];
  // All six bytes arrive, so the refused Write has not moved the read position either.
  EXPECT_EQ(s.Read(out, 6), 6);
  EXPECT_EQ(out[5], 6);
}

} // namespace

// EXIF: blocks exiftool writes into JPEGs give the fields exiftool prints, with the resolution,
// the orientation and the thumbnail; what we inject or save reads back in exiftool; the block's
// own edge cases.
#include "tiff_helpers.h"

#include "imaging/core/iemarkers.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/formats/ieexif.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/vavevodio.h"

namespace {

struct TCamera
{
  std::string Jpeg = Scratch("camera.jpg");
  TCamera()
  {
    TIEBitmap b;
    MakePicture(b, 96, 64);
    const std::string ppm = Scratch("camera.ppm"), thumb = Scratch("thumb.jpg"), tppm = Scratch("thumb.ppm");
    WritePPM(b, ppm);
    Tool("cjpeg -quality 85 -outfile " + Jpeg + " " + ppm);
    TIEBitmap t;
    MakePicture(t, 32, 24);
    WritePPM(t, tppm);
    Tool("cjpeg -quality 85 -outfile " + thumb + " " + tppm);
    Tool("exiftool -q -overwrite_original -Make=Camera -Model=\"Model 7\" -DateTimeOriginal=\"2021:02:03 "
         "04:05:06\" "
         "-Orientation#=6 -XResolution=300 -YResolution=300 -ResolutionUnit=inches -ExposureTime=0.004 "
         "-FNumber=4 -ISO=800 -ExposureCompensation=-0.7 \"-ThumbnailImage<=" +
         thumb + "\" " + Jpeg);
  }
};

const TCamera& Camera()
{
  static TCamera c;
  return c;
}

std::string Exiftool(const std::string& Args, const std::string& File)
{
  return ToolOutput("exiftool -s3 -n " + Args + " " + File);
}

} // namespace

TEST(EXIF, CameraJpegGivesWhatExiftoolPrints)
{
  TVavevOdIO io(nullptr);
  io.LoadFromFile(Camera().Jpeg);
  ASSERT_FALSE(io.Aborting);
  TIOParamsVals& p = *io.Params();
  EXPECT_TRUE(p.EXIF_HASEXIF);
  EXPECT_EQ(p.EXIF_MAKE, "Camera");
  EXPECT_EQ(p.EXIF_MODEL, "Model 7");
  EXPECT_EQ(p.EXIF_DATETIMEORIGINAL, "2021:02:03 04:05:06");
  EXPECT_EQ(p.EXIF_ORIENTATION, 6);
  EXPECT_EQ(p.TIFF_ORIENTATION, 6);
  EXPECT_EQ(p.DPIX, 300);
  EXPECT_EQ(p.DPIY, 300);
  EXPECT_DOUBLE_EQ(p.EXIF_EXPOSURETIME, 0.004);
  EXPECT_DOUBLE_EQ(p.EXIF_FNUMBER, 4);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(0), 800);
  EXPECT_NEAR(p.EXIF_EXPOSUREBIASVALUE, -0.7, 1e-6);
  // The thumbnail, turned upright as the orientation says.
  ASSERT_TRUE(p.EXIF_Bitmap);
  EXPECT_EQ(p.EXIF_Bitmap->GetWidth(), 24);
  EXPECT_EQ(p.EXIF_Bitmap->GetHeight(), 32);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 96);

  TVavevOdIO turned(nullptr);
  turned.Params()->JPEG_ENABLEADJUSTORIENTATION = true;
  turned.LoadFromFile(Camera().Jpeg);
  EXPECT_EQ(turned.IEBitmap()->GetWidth(), 64);
  EXPECT_EQ(turned.IEBitmap()->GetHeight(), 96);
  // Turned clockwise: the stored top-left pixel is now at the top right.
  EXPECT_EQ(turned.IEBitmap()->GetPixels(63, 0), io.IEBitmap()->GetPixels(0, 0));

  TVavevOdIO thumb(nullptr);
  thumb.Params()->SetJPEG_GetExifThumbnail(true);
  thumb.LoadFromFile(Camera().Jpeg);
  EXPECT_EQ(thumb.IEBitmap()->GetWidth(), 24);
  // A parameters-only read leaves the image alone whatever the orientation option says.
  TVavevOdIO params(nullptr);
  params.IEBitmap()->Allocate(5, 3, ie24RGB);
  params.Params()->JPEG_ENABLEADJUSTORIENTATION = true;
  params.ParamsFromFile(Camera().Jpeg);
  EXPECT_EQ(params.IEBitmap()->GetWidth(), 5);
}

TEST(EXIF, InjectedAndSavedBlocksReadBackInExiftool)
{
  TVavevOdIO io(nullptr);
  io.LoadFromFile(Camera().Jpeg);
  TIOParamsVals& p = *io.Params();
  p.EXIF_MODEL = "Injected";
  p.EXIF_Artist = "Someone";
  p.EXIF_XPTitle = u"Ti\u00dfle";
  p.EXIF_USERCOMMENTCODE = std::string("ASCII\0\0\0", 8);
  p.EXIF_USERCOMMENT = "a comment";
  const std::string target = Scratch("inject.jpg");
  Tool("cp " + Camera().Jpeg + " " + target);
  ASSERT_TRUE(io.InjectJpegEXIF(target));
  EXPECT_EQ(Exiftool("-Make -Model -Artist -ISO -Orientation -XResolution -ExposureCompensation", target),
            "Camera\nInjected\nSomeone\n800\n6\n300\n-0.7\n");
  EXPECT_EQ(ToolOutput("exiftool -s3 -XPTitle -UserComment " + target), "Ti\u00dfle\na comment\n");
  // The thumbnail went along and is a JPEG of its own.
  const std::string thumb = Scratch("inject_thumb.jpg");
  Tool("exiftool -b -ThumbnailImage " + target + " > " + thumb);
  EXPECT_EQ(ToolOutput("identify -format '%w %h' " + thumb), "32 24");
  // The pixels of the JPEG are untouched by the injection.
  TVavevOdIO again(nullptr);
  again.LoadFromFile(target);
  EXPECT_EQ(MaxDiff(FromBitmap(*again.IEBitmap()), FromBitmap(*io.IEBitmap())), 0);
  EXPECT_EQ(again.Params()->EXIF_MODEL, "Injected");
  // A JPEG saved after the fields changed carries the changed block.
  p.EXIF_MODEL = "Saved";
  const std::string saved = Scratch("saved.jpg");
  io.SaveToFile(saved);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(Exiftool("-Model -Make -DateTimeOriginal", saved), "Saved\nCamera\n2021:02:03 04:05:06\n");
}

TEST(EXIF, BlocksAndTheirEdgeCases)
{
  TIOParamsVals p(nullptr);
  p.EXIF_MAKE = "M";
  p.EXIF_ORIENTATION = 6;
  p.TIFF_ORIENTATION = 6;
  p.EXIF_HASEXIF = true;
  void* buf = nullptr;
  int32_t len = 0;
  SaveEXIFToStandardBuffer(&p, buf, len);
  ASSERT_GT(len, 6);
  std::vector<uint8_t> block(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  std::free(buf);
  {
    TReadOnlyMemoryStream s(block.data() + 6, len - 6);
    EXPECT_EQ(_EnumTIFFImStream(&s), 1);
  }
  // With a 160 x 120 thumbnail: a second, old-style JPEG page, turned upright when read.
  p.EXIF_Bitmap = std::make_unique<TIEBitmap>();
  MakePicture(*p.EXIF_Bitmap, 160, 120);
  SaveEXIFToStandardBuffer(&p, buf, len);
  block.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  std::free(buf);
  {
    TReadOnlyMemoryStream s(block.data() + 6, len - 6);
    EXPECT_EQ(_EnumTIFFImStream(&s), 2);
  }
  // The record holds the thumbnail upright; the block stores it as the orientation says.
  TIOParamsVals q(nullptr);
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), len, &q));
  EXPECT_TRUE(q.EXIF_HASEXIF);
  EXPECT_EQ(q.EXIF_MAKE, "M");
  EXPECT_EQ(q.TIFF_ORIENTATION, 6);
  ASSERT_TRUE(q.EXIF_Bitmap);
  EXPECT_EQ(q.EXIF_Bitmap->GetWidth(), 160);
  EXPECT_EQ(q.EXIF_Bitmap->GetHeight(), 120);
  // A block whose first page says 6 over a stored 160 x 120 thumbnail gives it 120 x 160.
  {
    TIOParamsVals upright(nullptr);
    upright.EXIF_HASEXIF = true;
    upright.TIFF_ORIENTATION = 1;
    upright.EXIF_Bitmap = std::make_unique<TIEBitmap>();
    MakePicture(*upright.EXIF_Bitmap, 160, 120);
    SaveEXIFToStandardBuffer(&upright, buf, len);
    TReadOnlyMemoryStream tiff(static_cast<uint8_t*>(buf) + 6, len - 6);
    TIETIFFHandler h;
    ASSERT_TRUE(h.ReadStream(&tiff));
    std::free(buf);
    h.SetValue(0, 274, ttShort, int64_t(6));
    TMemoryStream m;
    m.WriteBuffer("Exif\0\0", 6);
    TMemoryStream t;
    h.WriteStream(&t);
    m.WriteBuffer(t.Memory(), t.Size());
    TIOParamsVals turned(nullptr);
    ASSERT_TRUE(LoadEXIFFromStandardBuffer(m.Memory(), int32_t(m.Size()), &turned));
    EXPECT_EQ(turned.TIFF_ORIENTATION, 6);
    ASSERT_TRUE(turned.EXIF_Bitmap);
    EXPECT_EQ(turned.EXIF_Bitmap->GetWidth(), 120);
    EXPECT_EQ(turned.EXIF_Bitmap->GetHeight(), 160);
  }
  // "Exif" followed by a letter is no block.
  block[4] = 'X';
  TIOParamsVals r(nullptr);
  EXPECT_FALSE(LoadEXIFFromStandardBuffer(block.data(), len, &r));
  EXPECT_FALSE(r.EXIF_HASEXIF);
  // The search for a TIFF header.
  std::vector<uint8_t> d(40, 0);
  const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::memcpy(&d[12], header, 8);
  TReadOnlyMemoryStream s(d.data(), int64_t(d.size()));
  s.SetPosition(0);
  EXPECT_EQ(IESearchEXIFInfo(&s), 12);
  EXPECT_EQ(s.Position(), 0);
  d[16] = 200; // the first directory would lie past the end
  TReadOnlyMemoryStream past(d.data(), int64_t(d.size()));
  EXPECT_EQ(IESearchEXIFInfo(&past), -1);
  // Anywhere in the first 128 KB after the position, across the search's reading blocks too;
  // not past them.
  for (const int64_t at : {0, 4088, 4089, 4092, 8190, 0x20000 - 8, 0x20000 - 7, 0x20000}) {
    std::vector<uint8_t> big(0x20000 + 128, 'I'); // every byte could start a header but one
    std::memcpy(&big[size_t(100 + at)], header, 8);
    TReadOnlyMemoryStream b(big.data(), int64_t(big.size()));
    b.SetPosition(100);
    EXPECT_EQ(IESearchEXIFInfo(&b), at <= 0x20000 - 8 ? at : -1) << at;
    EXPECT_EQ(b.Position(), 100);
  }
}

TEST(EXIF, OrientationTurnsEveryFormat)
{
  // 5 on a 2 x 1 image A B gives A above B; 7 gives B above A.
  for (TIEPixelFormat f : {ie24RGB, ie8g, ie16g, ie48RGB, ieCMYK, ie1g}) {
    for (int o : {5, 7}) {
      TIEBitmap b(2, 1, f);
      b.Fill(0);
      if (f == ie1g) {
        b.SetPixels_ie1g(0, 0, true);
      } else {
        std::memset(b.GetScanLine(0), 200, size_t(IEBitsPerPixel[f] / 8));
      }
      IEAdjustEXIFOrientation(&b, o);
      ASSERT_EQ(b.GetWidth(), 1);
      ASSERT_EQ(b.GetHeight(), 2);
      const int a = o == 5 ? 0 : 1;
      if (f == ie1g) {
        EXPECT_TRUE(b.GetPixels_ie1g(0, a)) << int(f) << "/" << o;
        EXPECT_FALSE(b.GetPixels_ie1g(0, 1 - a));
      } else {
        EXPECT_EQ(static_cast<uint8_t*>(b.GetScanLine(a))[0], 200) << int(f) << "/" << o;
        EXPECT_EQ(static_cast<uint8_t*>(b.GetScanLine(1 - a))[0], 0);
      }
    }
  }
}

// The EXIF we write, in a JPEG or a TIFF, is what exiftool finds nothing wrong with: the tags a
// compressed image's block requires are there, every EXIF directory has its colour space, a page
// its resolution (72 dpi when the image has none), and the thumbnail's directory is marked as a
// reduced image.
TEST(EXIF, WrittenBlocksValidateInExiftool)
{
  struct TCase
  {
    const char* What;
    bool FromCamera;
    int Dpi;
  };
  for (const char* ext : {".jpg", ".tif"}) {
    for (const TCase c :
         {TCase{"camera fields and thumbnail", true, -1}, TCase{"a few fields of our own", false, 0},
          TCase{"our own at 150 dpi", false, 150}}) {
      TVavevOdIO io(nullptr);
      if (c.FromCamera) {
        io.LoadFromFile(Camera().Jpeg);
        ASSERT_FALSE(io.Aborting);
      } else {
        MakePicture(*io.IEBitmap(), 40, 30);
        io.Params()->DPIX = io.Params()->DPIY = c.Dpi;
        io.Params()->EXIF_HASEXIF = true;
        io.Params()->EXIF_MAKE = "Ours";
        io.Params()->EXIF_DATETIME = "2024:05:06 07:08:09";
      }
      const std::string saved = Scratch(std::string("validate") + ext);
      io.SaveToFile(saved);
      ASSERT_FALSE(io.Aborting) << c.What << ext;
      EXPECT_EQ(ToolOutput("exiftool -validate -warning -a -s3 " + saved), "OK\n") << c.What << ext;
      if (c.Dpi > 0) {
        EXPECT_EQ(ToolOutput("exiftool -s3 -XResolution " + saved), "150\n") << ext;
      }
    }
  }
}

// Detection by content and by extension, on files written at test time by ImageMagick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imaging/core/iestartup.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/io/ieformats.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// Writes a small picture with ImageMagick; false when the tool is missing or fails.
static bool Convert(const std::string& Name)
{
  const std::string cmd = "convert -size 17x11 gradient:red-blue " + Name + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0 && FileExists(Name);
}

TEST(IODetect, FilesFromImageMagick)
{
  IEEnsureInitialized();
  struct Case
  {
    const char* Name;
    int32_t Id;
  };
  const Case cases[] = {{"a.jpg", ioJPEG}, {"a.png", ioPNG}, {"a.gif", ioGIF}, {"a.tif", ioTIFF},
                        {"a.bmp", ioBMP},  {"a.pcx", ioPCX}, {"a.tga", ioTGA}, {"a.ppm", ioPXM},
                        {"a.pgm", ioPXM},  {"a.pbm", ioPXM}, {"a.ico", ioICO}, {"a.dcx", ioDCX},
                        {"a.jp2", ioJP2},  {"a.j2k", ioJ2K}};
  for (const Case& c : cases) {
    if (!Convert(c.Name)) {
      ADD_FAILURE() << "convert could not write " << c.Name;
      continue;
    }
    TFileStream f(c.Name, fmOpenRead);
    f.SetPosition(0);
    EXPECT_EQ(FindStreamFormat(&f), c.Id) << c.Name;
    EXPECT_EQ(f.Position(), 0) << c.Name;
    EXPECT_EQ(FindFileFormat(c.Name, true), c.Id) << c.Name;
    EXPECT_EQ(IEExtToFileFormat(ExtractFileExt(c.Name)), c.Id) << c.Name;
    EXPECT_TRUE(IsKnownFormat(c.Name)) << c.Name;
    DeleteFile(c.Name);
  }
}

TEST(IODetect, ExtensionRules)
{
  IEEnsureInitialized();
  ASSERT_TRUE(Convert("b.jpg"));
  RenameFile("b.jpg", "jpeg-named.png");
  EXPECT_EQ(FindFileFormat("jpeg-named.png", true), 0);
  EXPECT_EQ(FindFileFormat("jpeg-named.png", false), ioJPEG);
  DeleteFile("jpeg-named.png");
  ASSERT_TRUE(Convert("c.ico"));
  RenameFile("c.ico", "icon.cur");
  EXPECT_EQ(FindFileFormat("icon.cur", true), ioCUR);
  DeleteFile("icon.cur");
  ASSERT_TRUE(Convert("d.tif"));
  RenameFile("d.tif", "camera.nef");
  EXPECT_EQ(FindFileFormat("camera.nef", false), ioRAW);
  DeleteFile("camera.nef");

  EXPECT_EQ(IEFileFormatGetInfo2(".TiFf")->FileType, ioTIFF);
  EXPECT_EQ(IEFileFormatGetInfo2("tif")->FileType, ioTIFF);
  EXPECT_EQ(IEFileFormatGetInfo2(""), nullptr);
  EXPECT_EQ(IEFileFormatGetExt(ioTGA, 5), "PIX");
  EXPECT_EQ(IEFileFormatGetExt(ioTGA, 6), "");
  EXPECT_EQ(IEFileFormatGetExtCount(ioRAW), 12);
  EXPECT_EQ(IEExtractFileExtLower("dir.v2/file"), "");
  EXPECT_FALSE(IsKnownFormat("x.pdf")); // written only
}

TEST(IODetect, ShortStreamsAndHeadersKeepThePosition)
{
  IEEnsureInitialized();
  // Exactly 13 bytes starting with GIF: too short for the GIF test.
  TMemoryStream gif13;
  gif13.WriteBuffer("GIF89a-------", 13);
  gif13.SetPosition(0);
  EXPECT_EQ(FindStreamFormat(&gif13), 0);
  // Stream headers of 12 bytes.
  TMemoryStream jfif;
  jfif.WriteBuffer("JFIF\0\0\0\0\0\0\0\0\0", 13);
  jfif.SetPosition(0);
  EXPECT_EQ(FindStreamFormat(&jfif), ioJPEG);
  // Every probe on a stream too short for it: no match, position kept.
  for (int64_t n = 0; n < 24; n++) {
    TMemoryStream s;
    const uint8_t bytes[24] = {0x49, 0x49, 0x2A, 0, 8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    s.WriteBuffer(bytes, n);
    s.SetPosition(n / 2);
    for (bool (*probe)(TStream*) : {IsTIFFStream, IsDNGStream, IsPNGStream, ICOTryStream, CURTryStream, TryTGA, TryPXM,
                                    J2KTryStreamJP2, J2KTryStreamJ2K, IEDCXTryStream, IEWMFTryStream,
                                    IEEMFTryStream}) {
      probe(&s);
      EXPECT_EQ(s.Position(), n / 2);
    }
    EXPECT_EQ(JpegTryStream(&s), -1);
    EXPECT_EQ(s.Position(), n / 2);
  }
  // A PNM probe: P7 is not one, 600 comment lines before the magic are too many.
  TStringStream p7("P7 10 10 255\n"), p5("P5 10 10 255\n");
  EXPECT_FALSE(TryPXM(&p7));
  EXPECT_TRUE(TryPXM(&p5));
  std::string many;
  for (int i = 0; i < 600; i++) many += "#c\n";
  TStringStream comments(many + "P5 10 10 255\n");
  EXPECT_FALSE(TryPXM(&comments));
}

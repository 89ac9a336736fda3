// Detection by content and by extension, on files written at test time by ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "tests/core/tempdir.h"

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
  EXPECT_EQ(ExtractFileExtLower("dir.v2/file"), "");
  EXPECT_FALSE(IsKnownFormat("x.pdf")); // written only
}

// The family's other names: .pnm for any portable anymap, .jpx and .jpf for JPEG 2000 files
// with the JP2 box structure. They name the format as their siblings do, so files named so load.
TEST(IODetect, FamilyExtensionsNameTheirFormats)
{
  IEEnsureInitialized();
  TPrivateTempDir dir;
  const std::string ppm = dir.Path + "a.ppm", jp2 = dir.Path + "a.jp2";
  ASSERT_EQ(std::system(("/usr/bin/convert -size 17x11 gradient:red-blue " + ppm + " 2>/dev/null").c_str()),
            0);
  ASSERT_EQ(std::system(("/usr/bin/convert -size 17x11 gradient:red-blue " + jp2 + " 2>/dev/null").c_str()),
            0);
  const struct
  {
    const char* Name;
    const std::string& From;
    int32_t Id;
  } cases[] = {{"a.pnm", ppm, ioPXM}, {"b.PNM", ppm, ioPXM}, {"a.jpx", jp2, ioJP2}, {"a.jpf", jp2, ioJP2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = dir.Path + c.Name;
    ASSERT_TRUE(CopyFileOver(c.From, name));
    EXPECT_EQ(IEExtToFileFormat(ExtractFileExt(name)), c.Id);
    EXPECT_EQ(FindFileFormat(name, true), c.Id);
    EXPECT_TRUE(IsKnownFormat(name));
    TVavevOdIO io(nullptr);
    io.LoadFromFile(name);
    EXPECT_FALSE(io.Aborting) << io.LastErrorText();
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 17);
  }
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
    const uint8_t bytes[24] = {0x49, 0x49, 0x2A, 0, 8, 0, 0, 0, 0, 0, 1, 0,
                               0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0};
    s.WriteBuffer(bytes, n);
    s.SetPosition(n / 2);
    for (bool (*probe)(TStream*) :
         {IsTIFFStream, IsDNGStream, IsPNGStream, ICOTryStream, CURTryStream, TryTGA, TryPXM, J2KTryStreamJP2,
          J2KTryStreamJ2K, IEDCXTryStream, IEWMFTryStream, IEEMFTryStream}) {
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
  for (int i = 0; i < 600; i++)
    many += "#c\n";
  TStringStream comments(many + "P5 10 10 255\n");
  EXPECT_FALSE(TryPXM(&comments));
}

// A stream of Size bytes that all hold Fill, after an optional head, counting what is read.
class TFillStream : public TStream
{
public:
  TFillStream(int64_t Size, uint8_t Fill, std::string Head = {})
      : FSize(Size), FFill(Fill), FHead(std::move(Head))
  {
  }
  int64_t Read(void* Buffer, int64_t Count) override
  {
    const int64_t n = std::max<int64_t>(0, std::min(Count, FSize - FPos));
    auto* out = static_cast<uint8_t*>(Buffer);
    for (int64_t i = 0; i < n; i++) {
      const int64_t at = FPos + i;
      out[i] = at < int64_t(FHead.size()) ? uint8_t(FHead[size_t(at)]) : FFill;
    }
    FPos += n;
    BytesRead += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    FPos = Origin == soBeginning ? Offset : Origin == soCurrent ? FPos + Offset : FSize + Offset;
    return FPos;
  }
  int64_t BytesRead = 0;

private:
  int64_t FSize;
  uint8_t FFill;
  int64_t FPos = 0;
  std::string FHead;
};

// Bytes this process has read through read() and its kin so far.
static int64_t ProcessBytesRead()
{
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// Telling a large file apart reads what a small one does: 3 GB holding no letter or digit (once
// read to the end by the PNM probe, 512 bytes at a time), and the heads of the formats whose
// probes go on reading, followed by gigabytes of filler.
TEST(IODetect, ProbesReadABoundedHeadOfALargeStream)
{
  IEEnsureInitialized();
  const int64_t size = int64_t(3) << 30;
  const int64_t bound = int64_t(16) << 20;
  struct Case
  {
    uint8_t Fill;
    const char* Head;
    size_t HeadSize;
    int32_t Id;
  };
  const Case cases[] = {
      {' ', "", 0, ioUnknown},       {0, "", 0, ioUnknown},
      {0xFF, "", 0, ioUnknown},      {'\n', "#", 1, ioUnknown},
      {' ', "P6", 2, ioUnknown},     {' ', "P6 12 ", 6, ioUnknown},
      {'a', "P6 12 ", 6, ioUnknown}, {0, "II*\0\x08\0\0\0", 8, ioTIFF},
      {0, "MM\0*", 4, -1},           {0, "\0\0\1\0\xff\xff", 6, -1},
  };
  for (const Case& c : cases) {
    TFillStream s(size, c.Fill, std::string(c.Head, c.HeadSize));
    const int32_t id = FindStreamFormat(&s);
    if (c.Id >= 0) {
      EXPECT_EQ(id, c.Id) << int(c.Fill) << " " << c.Head;
    }
    EXPECT_LE(s.BytesRead, bound) << int(c.Fill) << " " << c.Head;
    EXPECT_EQ(s.Position(), 0);
  }
  // The same through a file: a sparse one of 3 GB, named as a PNM image.
  const std::string name = "sparse-3g.ppm";
  ASSERT_EQ(std::system(("truncate -s 3G " + name).c_str()), 0);
  const int64_t before = ProcessBytesRead();
  EXPECT_EQ(FindFileFormat(name, false), ioUnknown);
  EXPECT_LE(ProcessBytesRead() - before, bound);
  DeleteFile(name);
}

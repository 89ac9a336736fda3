// Persistence of the parameter record: stream and file round trips, older versions, hostile
// streams, and the text keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the heap in use (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "imaging/core/ieicc.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/core/iestreamhelpers.h"
#include "imaging/core/iezlib.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "tests/core/tempdir.h"

static void Fill(TIOParamsVals& p)
{
  p.FILENAME = "a.tif";
  p.FILETYPE = 1;
  p.WIDTH = 640;
  p.SetDpi(300);
  p.AllocColorMap(3);
  p.ColorMap[2] = CreateRGB(9, 8, 7);
  p.SetImageIndex(4);
  p.TIFF_FILLORDER = 2;
  p.GIF_Comments->Add("c1");
  p.JPEG_MarkerList->AddMarker(0xE1, "xyz", 3);
  p.J2000_RATE = 0.25;
  p.ICO_Sizes[1] = TIOICOSize{32, 32};
  p.PNG_TextKeys->Add("k");
  p.PNG_TextValues->Add("v");
  p.TGA_AUTHOR = "me";
  p.IPTC_Info->AddStringItem(2, 120, "caption");
  p.PDF_PRODUCER = "prod";
  p.RAW_CAMERA = "cam";
  p.MEDIAFILE_FRAMECOUNT = 12;
  p.BMPRAW_DataPosition = 77;
}

TEST(IOParamsStream, RoundTripThroughStreamAndFile)
{
  TIOParamsVals a(nullptr);
  Fill(a);
  TMemoryStream ms;
  a.SaveToStream(&ms);
  ms.SetPosition(0);
  TIOParamsVals b(nullptr);
  b.LoadFromStream(&ms);
  EXPECT_EQ(ms.Position(), ms.Size());
  for (const char* key : {"FILENAME", "FILETYPE", "WIDTH", "DPIX", "DPIY", "COLORMAPITEM2", "TIFF_IMAGEINDEX",
                          "CUR_IMAGEINDEX", "TIFF_FILLORDER", "J2000_RATE", "TGA_AUTHOR", "PDF_PRODUCER",
                          "RAW_CAMERA", "MEDIAFILE_FRAMECOUNT", "TGA_DATE"}) {
    EXPECT_EQ(b.GetProperty(key), a.GetProperty(key)) << key;
  }
  EXPECT_EQ(b.GIF_Comments->Strings(0), "c1");
  EXPECT_EQ(b.JPEG_MarkerList->GetCount(), 1);
  EXPECT_EQ(b.ICO_Sizes[1].Width, 32);
  EXPECT_EQ(b.PNG_TextValues->Strings(0), "v");
  EXPECT_EQ(b.IPTC_Info->GetStrings(0), "caption");
  EXPECT_EQ(b.BMPRAW_DataPosition, 77);
  // The built-in sRGB output profile has no bytes to store.
  EXPECT_FALSE(b.GetOutputICC()->IsValid());

  const std::string name = "params.bin";
  a.SaveToFile(name);
  TIOParamsVals c(nullptr);
  c.LoadFromFile(name);
  EXPECT_EQ(c.GetProperty("COLORMAPITEM2"), "9,8,7");
  EXPECT_FALSE(FileExists(name + ".tmp-params"));
  DeleteFile(name);
}

// Links planted at the names a saver could guess are never followed: the save goes through a
// file created exclusively, and a failed save leaves the old file and no temporary.
TEST(IOParamsStream, SaveToFileFollowsNoPlantedLink)
{
  TPrivateTempDir dir;
  const std::string name = dir.Path + "params.bin";
  const std::string victim = dir.Path + "victim";
  {
    TFileStream v(victim, fmCreate);
    v.WriteBuffer("keep", 4);
  }
  for (const char* suffix : {".tmp-params", ".tmp", ".part", "~", ".new"})
    ASSERT_EQ(::symlink(victim.c_str(), (name + suffix).c_str()), 0);
  TIOParamsVals a(nullptr);
  Fill(a);
  a.SaveToFile(name);
  EXPECT_EQ(FileSizeOf(victim), 4);
  TIOParamsVals c(nullptr);
  c.LoadFromFile(name);
  EXPECT_EQ(c.GetProperty("COLORMAPITEM2"), "9,8,7");
  EXPECT_EQ(dir.Files().size(), 7u);
}

TEST(IOParamsStream, OlderVersionLeavesAbsentFields)
{
  // A version-3 stream, written row by row: rows of later versions are absent.
  TMemoryStream v3;
  IEWriteInt32LE(&v3, 3);
  SaveStringToStream(&v3, "old.bmp");
  IEWriteInt32LE(&v3, 5);
  for (int i = 0; i < 6; i++)
    IEWriteInt32LE(&v3, 8);
  IEWriteInt32LE(&v3, 0); // no colour map
  uint8_t zero = 0;
  v3.WriteBuffer(&zero, 1); // TIFF_COMPRESSION
  IEWriteInt32LE(&v3, 0);
  v3.WriteBuffer(&zero, 1);
  for (int i = 0; i < 3; i++)
    IEWriteInt32LE(&v3, 0);
  for (int i = 0; i < 3; i++)
    SaveStringToStream(&v3, "");
  IEWriteInt32LE(&v3, 0);
  IEWriteInt32LE(&v3, 0);
  SaveStringToStream(&v3, "GIF87a"); // GIF row
  for (int i = 0; i < 4; i++)
    IEWriteInt32LE(&v3, 0);
  uint8_t gifrest[1 + 3 + 1] = {};
  v3.WriteBuffer(gifrest, 5);
  IEWriteInt32LE(&v3, 0);
  IEWriteInt32LE(&v3, 0);
  v3.WriteBuffer(gifrest, 3);
  IEWriteInt32LE(&v3, 0);
  uint8_t jpeg1[1] = {2};
  v3.WriteBuffer(jpeg1, 1); // JPEG row
  IEWriteInt32LE(&v3, 90);
  v3.WriteBuffer(&zero, 1);
  v3.WriteBuffer(&zero, 1);
  IEWriteInt32LE(&v3, 0);
  v3.WriteBuffer(&zero, 1);
  v3.WriteBuffer(&zero, 1); // JPEG_SCALE (version 1)
  IEWriteInt32LE(&v3, 5);   // PCX row
  uint8_t bytes3[3] = {1, 1, 0};
  v3.WriteBuffer(bytes3, 3);
  IEWriteInt32LE(&v3, 0); // ICO_IMAGEINDEX
  uint8_t rgb[3] = {1, 2, 3};
  v3.WriteBuffer(rgb, 3); // ICO_BACKGROUND
  for (int i = 0; i < 3; i++)
    IEWriteInt32LE(&v3, 0);
  v3.WriteBuffer(rgb, 3); // CUR_BACKGROUND
  v3.WriteBuffer(&zero, 1);
  v3.WriteBuffer(rgb, 3);
  v3.WriteBuffer(&zero, 1);
  IEWriteInt32LE(&v3, 6);  // PNG row
  IEWriteInt32LE(&v3, 11); // TGA_XPOS
  IEWriteInt32LE(&v3, 0);
  v3.WriteBuffer(&zero, 1);
  SaveStringToStream(&v3, "");
  SaveStringToStream(&v3, "");
  double date = 45000;
  v3.WriteBuffer(&date, 8);
  SaveStringToStream(&v3, "");
  v3.WriteBuffer(rgb, 3);
  double one = 1, g = 2.2;
  v3.WriteBuffer(&one, 8);
  v3.WriteBuffer(&g, 8);
  v3.WriteBuffer(&zero, 1);

  TIOParamsVals b(nullptr);
  Fill(b);
  v3.SetPosition(0);
  b.LoadFromStream(&v3);
  EXPECT_EQ(v3.Position(), v3.Size());
  EXPECT_EQ(b.FILENAME, "old.bmp");
  EXPECT_EQ(b.TGA_XPOS, 11);
  EXPECT_EQ(b.ICO_BACKGROUND, CreateRGB(3, 2, 1));
  EXPECT_EQ(b.JPEG_QUALITY, 90);
  // Rows of later versions keep what the record held.
  EXPECT_EQ(b.GIF_Comments->Count(), 1);
  EXPECT_EQ(b.JPEG_MarkerList->GetCount(), 1);
  EXPECT_EQ(b.IMAGEINDEX, 4);
  EXPECT_EQ(b.TIFF_FILLORDER, 2);
  EXPECT_EQ(b.RAW_CAMERA, "cam");
  EXPECT_EQ(b.ICO_Sizes[1].Width, 32);
}

// Any stream carries the record, a decompression filter (which cannot tell its size or go
// back) among them; through one, a truncated record still raises and changes nothing.
TEST(IOParamsStream, ReadsThroughADecompressionFilter)
{
  TIOParamsVals a(nullptr);
  Fill(a);
  TMemoryStream packed;
  {
    TZCompressionStream z(&packed);
    a.SaveToStream(&z);
    SaveStringToStream(&z, "after");
    z.Finish();
  }
  packed.SetPosition(0);
  TZDecompressionStream unz(&packed);
  TIOParamsVals b(nullptr);
  b.LoadFromStream(&unz);
  EXPECT_EQ(b.GetProperty("COLORMAPITEM2"), "9,8,7");
  EXPECT_EQ(b.RAW_CAMERA, "cam");
  EXPECT_EQ(b.IPTC_Info->GetStrings(0), "caption");
  std::string next;
  LoadStringFromStream(&unz, next); // the filter is left right after the record
  EXPECT_EQ(next, "after");

  TMemoryStream whole;
  a.SaveToStream(&whole);
  TMemoryStream cut;
  {
    TZCompressionStream z(&cut);
    z.WriteBuffer(whole.Memory(), whole.Size() - 9);
    z.Finish();
  }
  cut.SetPosition(0);
  TZDecompressionStream unzCut(&cut);
  TIOParamsVals c(nullptr);
  EXPECT_THROW(c.LoadFromStream(&unzCut), EReadError);
  EXPECT_EQ(c.RAW_CAMERA, "");

  // The string forms alone, and a list, through the filter.
  TMemoryStream lists;
  {
    TZCompressionStream z(&lists);
    TStringList l;
    l.Add("one");
    l.Add("two");
    SaveStringListToStream(&z, &l);
    z.Finish();
  }
  lists.SetPosition(0);
  TZDecompressionStream unzList(&lists);
  TStringList l;
  LoadStringListFromStream(&unzList, &l);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Strings(1), "two");
}

TEST(IOParamsStream, DamagedStreamsRaiseAndChangeNothing)
{
  TIOParamsVals a(nullptr);
  Fill(a);
  TMemoryStream ms;
  a.SaveToStream(&ms);
  const auto* bytes = static_cast<const uint8_t*>(ms.Memory());
  // Every truncation raises EReadError and leaves the target untouched.
  for (int64_t cut : {int64_t(0), int64_t(3), int64_t(10), ms.Size() / 2, ms.Size() - 1}) {
    TReadOnlyMemoryStream part(bytes, cut);
    TIOParamsVals b(nullptr);
    b.FILENAME = "keep";
    EXPECT_THROW(b.LoadFromStream(&part), EReadError) << cut;
    EXPECT_EQ(b.FILENAME, "keep");
    EXPECT_EQ(b.COLORMAPCOUNT, 0);
  }
  // Huge lengths: a file name of 2 GB, a colour map of 700 million entries.
  for (int field : {0, 1}) {
    TMemoryStream h;
    IEWriteInt32LE(&h, 26);
    if (field == 0) {
      IEWriteInt32LE(&h, 0x7FFFFFF0);
    } else {
      SaveStringToStream(&h, "");
      for (int i = 0; i < 7; i++)
        IEWriteInt32LE(&h, 1);
      IEWriteInt32LE(&h, 0x30000000);
    }
    h.SetPosition(0);
    TIOParamsVals b(nullptr);
    EXPECT_THROW(b.LoadFromStream(&h), EReadError);
  }
}

TEST(IOParamsKeys, ReadAndWriteForms)
{
  TIOParamsVals p(nullptr);
  EXPECT_EQ(p.GetProperty("jpeg_quality\n"), "80");
  EXPECT_EQ(p.GetProperty("NO_SUCH_KEY"), "INVALID PROPERTY");
  p.SetProperty("NO_SUCH_KEY", "5");

  p.SetProperty("GIF_INTERLACED", "1");
  EXPECT_TRUE(p.GIF_INTERLACED);
  p.SetProperty("GIF_INTERLACED", "2");
  EXPECT_TRUE(p.GIF_INTERLACED);
  p.SetProperty("GIF_INTERLACED", "TRUE");
  EXPECT_FALSE(p.GIF_INTERLACED);
  p.SetProperty("JPEG_ENABLEADJUSTORIENTATION", "t");
  EXPECT_TRUE(p.JPEG_ENABLEADJUSTORIENTATION);

  p.SetProperty("GIF_BACKGROUND", " 10 , 20 , 30 ");
  EXPECT_EQ(p.GIF_BACKGROUND, CreateRGB(10, 20, 30));
  EXPECT_EQ(p.GetProperty("GIF_BACKGROUND"), "10,20,30");
  for (const char* half : {"0,5", "0.5"}) {
    p.SetProperty("J2000_RATE", half);
    EXPECT_EQ(p.J2000_RATE, 0.5);
    EXPECT_EQ(p.GetProperty("J2000_RATE"), "0.5");
  }
  p.SetProperty("SAMPLESPERPIXEL", "many");
  EXPECT_EQ(p.SAMPLESPERPIXEL, 8);
  p.SetProperty("PS_PAPERWIDTH", "x");
  EXPECT_EQ(p.PS_PAPERWIDTH, 595);
  p.SetProperty("GIF_IMAGEINDEX", "3");
  EXPECT_EQ(p.CUR_IMAGEINDEX, 3);
  p.SetProperty("FILENAME", "no");
  EXPECT_EQ(p.FILENAME, "");
  p.SetProperty("EXIF_XRESOLUTION", "72.9");
  EXPECT_EQ(p.DPIX, 72);
  p.SetProperty("TGA_DATE", "2024-02-29");
  EXPECT_EQ(p.GetProperty("TGA_DATE"), "2024-02-29");
  p.SetProperty("TGA_DATE", "not a date");
  EXPECT_EQ(p.GetProperty("TGA_DATE"), "2024-02-29");

  // Colour-map entries outside the map are never touched.
  p.SetProperty("COLORMAPITEM5", "1,2,3");
  EXPECT_EQ(p.GetProperty("COLORMAPITEM5"), "0,0,0");
  p.AllocColorMap(6);
  p.SetProperty("colormapitem5", "1,2,3");
  EXPECT_EQ(p.GetProperty("COLORMAPITEM5"), "1,2,3");
}

// A stream that cannot tell its size (a decompression filter's shape) and notes the heap in use
// each time it is read.
class TUnsizedWatching : public TStream
{
public:
  TUnsizedWatching(const void* Data, int64_t Size) : FData(static_cast<const uint8_t*>(Data)), FSize(Size) {}
  int64_t Read(void* Buffer, int64_t Count) override
  {
#if defined(__SANITIZE_ADDRESS__)
    PeakHeap = std::max(PeakHeap, __sanitizer_get_current_allocated_bytes());
#endif
    const int64_t n = std::max<int64_t>(0, std::min(Count, FSize - FPos));
    std::memcpy(Buffer, FData + FPos, size_t(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override
  {
    return 0;
  }
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    if (Offset != 0 || Origin != soCurrent) throw EReadError("this stream cannot seek");
    return FPos;
  }
  size_t PeakHeap = 0;

private:
  const uint8_t* FData;
  int64_t FSize, FPos = 0;
};

TEST(IOParamsStream, AColourMapNoUnsizedStreamBacksTakesNoMemory)
{
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the heap in use is read from the sanitizer's allocator";
#else
  // The record claims 16 million colours (48 MB) and holds a few bytes of them.
  TMemoryStream h;
  IEWriteInt32LE(&h, 26);
  SaveStringToStream(&h, "");
  for (int i = 0; i < 7; i++)
    IEWriteInt32LE(&h, 1);
  IEWriteInt32LE(&h, 1 << 24);
  for (int i = 0; i < 30; i++)
    IEWriteInt32LE(&h, 0x01020304);
  const size_t before = __sanitizer_get_current_allocated_bytes();
  TUnsizedWatching s(h.Memory(), h.Size());
  TIOParamsVals b(nullptr);
  EXPECT_THROW(b.LoadFromStream(&s), EReadError);
  EXPECT_EQ(b.COLORMAPCOUNT, 0);
  EXPECT_LT(s.PeakHeap, before + (size_t(8) << 20));
#endif
}

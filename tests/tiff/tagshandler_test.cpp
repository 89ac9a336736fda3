// The TIFF tag readers and the whole-file tag handler: what is read, changed and written back,
// in both byte orders; written files read by libtiff.
#include "tiff_helpers.h"

#include "imaging/core/ietagshandler.h"
#include "imaging/io/vavevodio.h"

namespace {

std::vector<uint8_t> StreamBytes(TMemoryStream& m)
{
  const auto* p = static_cast<const uint8_t*>(m.Memory());
  return std::vector<uint8_t>(p, p + m.Size());
}

// A small page written by libtiff, in the byte order asked for.
std::string LibtiffPage(const char* Name, const char* Order)
{
  TIEBitmap b;
  MakePicture(b, 20, 10);
  const std::string ppm = Scratch(std::string(Name) + ".ppm"), tif = Scratch(std::string(Name) + ".tif");
  WritePPM(b, ppm);
  Tool("ppm2tiff -c lzw -r 3 " + ppm + " " + Scratch("lt_tmp.tif"));
  Tool(std::string(TIFFCP) + " " + Order + " " + Scratch("lt_tmp.tif") + " " + tif);
  Tool("tiffset -s 305 'Some software' " + tif);
  return tif;
}

} // namespace

TEST(TIFFHandler, ReadAndWrittenBackInBothByteOrders)
{
  for (const char* order : {"-L", "-B"}) {
    const std::string f = LibtiffPage(order[1] == 'L' ? "le" : "be", order);
    TIETIFFHandler h;
    ASSERT_TRUE(h.ReadFile(f));
    EXPECT_EQ(h.BigEndian(), order[1] == 'B');
    ASSERT_EQ(h.GetPagesCount(), 1);
    const int sw = h.FindTag(0, 305);
    ASSERT_GE(sw, 0);
    EXPECT_EQ(h.GetString(0, sw), std::string("Some software\0", 14));
    EXPECT_EQ(h.GetTagDescription(0, sw), "Software");
    EXPECT_EQ(h.GetIntegerByCode(0, 256, 0), 20);
    EXPECT_EQ(h.GetIntegerByCode(0, 278, 0), 3);
    // Changed values keep the handler's byte order.
    h.SetValue(0, 282, ttRational, 300.0);
    const int xr = h.FindTag(0, 282);
    EXPECT_EQ(xr, h.GetTagsCount(0) - 1); // last until the next sort
    const uint8_t* raw = h.GetValueRAW(0, xr, 0);
    EXPECT_EQ(IEGet32(raw, !h.BigEndian()), 3000000u);
    EXPECT_EQ(IEGet32(raw + 4, !h.BigEndian()), 10000u);
    EXPECT_DOUBLE_EQ(h.GetFloat(0, xr, 0), 300.0);
    h.SetValue(0, 270, ttAscii, std::string("8 chars."));
    const int d = h.FindTag(0, 270);
    EXPECT_EQ(h.GetTagLength(0, d), 9);
    EXPECT_EQ(h.GetString(0, d), std::string("8 chars.\0", 9));
    const uint8_t three[3] = {1, 2, 3}, five[5] = {1, 2, 3, 4, 5};
    h.SetValueRAW(0, 40000, ttByte, 3, three);
    h.SetValueRAW(0, 40001, ttByte, 5, five);
    EXPECT_EQ(h.GetInteger(0, h.FindTag(0, 40001), 4), 5);
    // Written back: tags ascending, the directory at 8, strips after it, a chain of one.
    TMemoryStream out;
    h.WriteStream(&out);
    const std::vector<uint8_t> bytes = StreamBytes(out);
    const bool intel = !h.BigEndian();
    EXPECT_EQ(bytes[0], intel ? 'I' : 'M');
    EXPECT_EQ(IEGet32(&bytes[4], intel), 8u);
    const int n = IEGet16(&bytes[8], intel);
    for (int i = 1; i < n; i++)
      EXPECT_LT(IEGet16(&bytes[10 + 12 * (i - 1)], intel), IEGet16(&bytes[10 + 12 * i], intel));
    EXPECT_EQ(IEGet32(&bytes[10 + 12 * size_t(n)], intel), 0u);
    const std::string w = Scratch("handler_written.tif");
    WriteBytes(w, bytes);
    EXPECT_EQ(ToolOutput("tiffinfo -D " + w + " 2>&1 >/dev/null | grep -ci error"), "0\n");
    TTiffPage a, b;
    LoadTiff(f, a);
    LoadTiff(w, b);
    ASSERT_FALSE(b.Aborted) << b.Error;
    EXPECT_EQ(MaxDiff(FromBitmap(a.Bitmap), FromBitmap(b.Bitmap)), 0);
    EXPECT_EQ(b.Params.TIFF_IMAGEDESCRIPTION, "8 chars.");
  }
}

TEST(TIFFHandler, PagesOfOtherFilesAndOldStyleJpeg)
{
  const std::string le = LibtiffPage("le2", "-L"), be = LibtiffPage("be2", "-B");
  TIETIFFHandler h;
  ASSERT_TRUE(h.ReadFile(le));
  ASSERT_TRUE(h.InsertTIFFFile(be, 0));
  EXPECT_EQ(h.GetPagesCount(), 2);
  EXPECT_EQ(h.GetIntegerByCode(0, 256, 0), 20); // turned into the handler's order
  EXPECT_FALSE(h.InsertTIFFFile(Scratch("no such file.tif"), 0));
  TObject notAnImage;
  EXPECT_FALSE(h.InsertPageAsImage(&notAnImage, 0));
  TVavevOdIO io(nullptr);
  MakePicture(*io.IEBitmap(), 8, 6);
  ASSERT_TRUE(h.InsertPageAsImage(&io, 2));
  EXPECT_EQ(h.GetPagesCount(), 3);
  const std::string w = Scratch("handler_pages.tif");
  h.WriteFile(w);
  EXPECT_EQ(_EnumTIFFImStream(std::make_unique<TFileStream>(w, fmOpenRead).get()), 3);
  EXPECT_EQ(ToolOutput("tiffinfo -D " + w + " 2>&1 >/dev/null | grep -ci error"), "0\n");
  // An old-style JPEG page keeps only its JPEG stream, and gets a strip at its start of scan.
  TIEBitmap pic;
  MakePicture(pic, 16, 16);
  TIOParamsVals p(nullptr);
  p.TIFF_COMPRESSION = ioTIFF_OLDJPEG;
  TMemoryStream m;
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  TIFFWriteStream(&m, false, &pic, p, pr);
  m.SetPosition(0);
  TIETIFFHandler j;
  ASSERT_TRUE(j.ReadStream(&m));
  EXPECT_LT(j.FindTag(0, 273), 0);
  EXPECT_GE(j.FindTag(0, 513), 0);
  TMemoryStream again;
  j.WriteStream(&again);
  const std::vector<uint8_t> bytes = StreamBytes(again);
  const int n = IEGet16(&bytes[8], true);
  const uint8_t* last = &bytes[10 + 12 * size_t(n - 1)];
  EXPECT_EQ(IEGet16(last, true), 273);
  const uint32_t sos = IEGet32(last + 8, true);
  EXPECT_EQ(bytes[sos], 0xFF);
  EXPECT_EQ(bytes[sos + 1], 0xDA);
  EXPECT_EQ(j.GetTagCode(0, 0) < j.GetTagCode(0, 1), true);
  TIETagType t;
  EXPECT_EQ(j.GetValueRAWEx(5, 0, 0, t), nullptr);
  EXPECT_EQ(t, ttUnknown);
  EXPECT_EQ(j.GetTagDescription(0, 999), "Unknown");
}

TEST(TIFFHandler, DescriptionsAndChains)
{
  TTiffBuilder b;
  BasicPage(b, 2, 1, 8, 1, 1);
  b.Add(290, 3, {1});
  b.Add(37500, 7, {1, 2, 3, 4, 5});
  b.SetStrip({1, 2});
  std::vector<uint8_t> f = b.Build();
  // The directory's next offset points to itself: one page.
  const uint32_t ifd = IEGet32(&f[4], true);
  const int n = IEGet16(&f[ifd], true);
  IEPut32(&f[ifd + 2 + size_t(n) * 12], ifd, true);
  TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
  TIETIFFHandler h;
  ASSERT_TRUE(h.ReadStream(&s));
  EXPECT_EQ(h.GetPagesCount(), 1);
  EXPECT_EQ(h.GetTagDescription(0, h.FindTag(0, 290)), "GratResponseUnit");
  EXPECT_EQ(h.GetTagDescription(0, h.FindTag(0, 37500)), "Unknown");
  // The page reader over the same bytes, and a sub-directory reader.
  TReadOnlyMemoryStream s2(f.data(), int64_t(f.size()));
  TIETIFTagsReader r(&s2, 0);
  EXPECT_EQ(r.GetInteger(256), 2);
  EXPECT_EQ(r.TagLength(37500), 5);
  EXPECT_TRUE(r.TagExists(290));
  EXPECT_EQ(r.GetRawData(37500), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  const std::string exif = Scratch("reader_exif.tif");
  b.Remove(37500);
  WriteBytes(exif, b.Build());
  Tool("exiftool -q -overwrite_original -ISO=250 " + exif);
  TIETIFTagsReader page(exif, 0);
  TIETIFTagsReader sub(&page, 34665);
  EXPECT_EQ(sub.GetInteger(34855), 250);
}

// A camera TIFF keeps its EXIF, GPS and interoperability directories when written back, in
// either byte order, and a page inserted from another file keeps its own.
TEST(TIFFHandler, SubDirectoriesAreWrittenWithTheirPage)
{
  for (const char* order : {"-L", "-B"}) {
    const std::string f = LibtiffPage(order[1] == 'L' ? "cam_le" : "cam_be", order);
    Tool("exiftool -q -overwrite_original -ISO=640 -ExposureTime=0.01 -InteropIndex=R98 -GPSLatitude=12.5 "
         "-GPSLatitudeRef=N " +
         f);
    TIETIFFHandler h;
    ASSERT_TRUE(h.ReadFile(f));
    // Another page in front, so every directory moves.
    ASSERT_TRUE(h.InsertTIFFFile(LibtiffPage("cam_other", "-L"), 0));
    ASSERT_EQ(h.GetPagesCount(), 2);
    const std::string w = Scratch("cam_written.tif");
    h.WriteFile(w);
    EXPECT_EQ(ToolOutput("tiffinfo -D " + w + " 2>&1 >/dev/null | grep -ci error"), "0\n") << order;
    EXPECT_EQ(ToolOutput("exiftool -s3 -n -IFD1:ImageWidth -ExifIFD:ISO -ExifIFD:ExposureTime -InteropIndex "
                         "-GPSLatitude " +
                         w),
              "20\n640\n0.01\nR98\n12.5\n")
        << order;
    EXPECT_EQ(
        ToolOutput("exiftool -validate -warning -a -s3 " + w + " | grep -ci -E 'bad|invalid|offset' || true"),
        "0\n")
        << order;
  }
}

// Strips that all name one block, each claiming the rest of the file, are held and written
// once: reading and writing cost no more than the file.
TEST(TIFFHandler, SharedBlocksAreHeldAndWrittenOnce)
{
  TTiffBuilder b;
  BasicPage(b, 8, 3000, 8, 1, 1);
  b.Add(278, 4, {1});
  b.SetStrip(std::vector<uint8_t>(24000, 9));
  b.Add(273, 4, std::vector<uint32_t>(3000, 8));
  b.Add(279, 4, std::vector<uint32_t>(3000, 0x7FFFFFFF));
  const std::vector<uint8_t> f = b.Build();
  TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
  TIETIFFHandler h;
  ASSERT_TRUE(h.ReadStream(&s));
  TMemoryStream out;
  h.WriteStream(&out);
  EXPECT_LE(out.Size(), int64_t(f.size()) * 2);
  const std::string w = Scratch("shared_written.tif");
  out.SaveToFile(w);
  EXPECT_EQ(ToolOutput("tiffinfo -D " + w + " 2>&1 >/dev/null | grep -ci error"), "0\n");
}

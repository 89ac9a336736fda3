// JPEG: files cjpeg writes decode to djpeg's pixels (same DCT method, so exactly); ours decode in
// djpeg; lossless transformations give jpegtran's bytes; the quality estimate; damaged streams
// abort through the flag without a crash.
#include "codec_helpers.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/ieicc.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/iepagesahead.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpegcodec.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/threadpool.h"

namespace {

struct TDecoded
{
  std::atomic<bool> Aborted{false};
  TIEBitmap Bitmap;
  TIOParamsVals Params{nullptr};
};

void Decode(const std::vector<uint8_t>& bytes, TDecoded& out, bool Preview = false)
{
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  m.SetPosition(0);
  TProgressRec p;
  p.Aborting = &out.Aborted;
  ReadJPegStream(&m, nullptr, &out.Bitmap, out.Params, p, Preview, false, true, false, true);
}

std::string SourcePicture()
{
  static std::string src = [] {
    TIEBitmap b;
    MakePicture(b, 123, 77);
    TRgbImage im = FromBitmap(b);
    std::vector<uint8_t> f;
    std::string h = "P6\n123 77\n255\n";
    f.assign(h.begin(), h.end());
    f.insert(f.end(), im.Rgb.begin(), im.Rgb.end());
    WriteBytes(Scratch("pic.ppm"), f);
    return Scratch("pic.ppm");
  }();
  return src;
}

// A mid-grey PGM of w x h in the scratch folder; its path.
std::string FlatPgm(const std::string& Name, int w, int h)
{
  std::vector<uint8_t> pgm;
  const std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  pgm.assign(head.begin(), head.end());
  pgm.resize(pgm.size() + size_t(w) * h, 0x80);
  WriteBytes(Scratch(Name), pgm);
  return Scratch(Name);
}

// The codec's own read of a JPEG held in memory; false with the reason in Error when it refuses.
bool ReadFromMemory(const std::vector<uint8_t>& Bytes, TIEBitmap& Out, std::string& Error)
{
  TMemoryStream m;
  m.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
  m.SetPosition(0);
  TIEJpegReadInfo info{};
  std::atomic<bool> aborting{false};
  return IEJpegRead(&m, nullptr, &Out, info, nullptr, nullptr, &aborting, {}, false, false, false, Error);
}

} // namespace

TEST(JPEG, DecodesWhatCjpegWritesLikeDjpeg)
{
  const char* cases[] = {
      "",     "-progressive",         "-grayscale", "-sample 1x1", "-sample 2x1", "-sample 2x2 -restart 2",
      "-rgb", "-optimize -quality 95"};
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const std::string jpg = Scratch("c.jpg"), ref = Scratch("c.pnm");
    ASSERT_EQ(RunTool(std::string("cjpeg ") + args + " -outfile " + jpg + " " + SourcePicture()), 0);
    ASSERT_EQ(RunTool("djpeg -dct int -pnm -outfile " + ref + " " + jpg), 0);
    TDecoded d;
    Decode(FileBytes(jpg), d);
    ASSERT_FALSE(d.Aborted);
    EXPECT_EQ(MaxDiff(FromBitmap(d.Bitmap), ReadPNM(ref)), 0);
  }
  // Scaled decoding against djpeg -scale.
  const std::string jpg = Scratch("c.jpg"), ref = Scratch("s.pnm");
  ASSERT_EQ(RunTool("cjpeg -outfile " + jpg + " " + SourcePicture()), 0);
  for (auto [scale, denom] : {std::pair{ioJPEG_HALF, 2}, {ioJPEG_QUARTER, 4}, {ioJPEG_EIGHTH, 8}}) {
    ASSERT_EQ(RunTool("djpeg -scale 1/" + std::to_string(denom) + " -pnm -outfile " + ref + " " + jpg), 0);
    TDecoded d;
    d.Params.JPEG_SCALE = scale;
    Decode(FileBytes(jpg), d);
    EXPECT_EQ(MaxDiff(FromBitmap(d.Bitmap), ReadPNM(ref)), 0) << denom;
    EXPECT_EQ(d.Params.JPEG_SCALE_USED, denom);
  }
}

// A large picture is decoded with the other threads making its pages resident ahead of the
// decoder (the floor lowered so that a 3000 x 2000 picture, three pieces, qualifies): the pixels
// are djpeg's at one thread and at three.
TEST(JPEG, PagesMadeResidentAheadLeaveThePixelsAlone)
{
  TIEBitmap src;
  MakePicture(src, 3000, 2000);
  TRgbImage im = FromBitmap(src);
  std::vector<uint8_t> ppm;
  const std::string head = "P6\n3000 2000\n255\n";
  ppm.assign(head.begin(), head.end());
  ppm.insert(ppm.end(), im.Rgb.begin(), im.Rgb.end());
  WriteBytes(Scratch("big.ppm"), ppm);
  const std::string jpg = Scratch("big.jpg"), ref = Scratch("big.pnm");
  ASSERT_EQ(RunTool("cjpeg -quality 90 -outfile " + jpg + " " + Scratch("big.ppm")), 0);
  ASSERT_EQ(RunTool("djpeg -dct int -pnm -outfile " + ref + " " + jpg), 0);
  const TRgbImage want = ReadPNM(ref);
  const int64_t floor = gIEPagesAheadMinBytes;
  gIEPagesAheadMinBytes = 1;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    RtlSetThreadCount(threads);
    TIEBitmap b;
    std::string error;
    EXPECT_TRUE(ReadFromMemory(FileBytes(jpg), b, error)) << error;
    EXPECT_EQ(IEPagesAheadLastStats().Helpers, threads - 1);
    EXPECT_EQ(MaxDiff(FromBitmap(b), want), 0);
  }
  RtlSetThreadCount(0);
  gIEPagesAheadMinBytes = floor;
}

TEST(JPEG, OurFilesDecodeInDjpegAndKeepMarkers)
{
  TIEBitmap pic;
  MakePicture(pic, 64, 48);
  for (auto cs : {ioJPEG_YCbCr, ioJPEG_RGB, ioJPEG_GRAYLEV}) {
    for (bool progressive : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(cs) << " " << progressive);
      TIOParamsVals params(nullptr);
      params.JPEG_COLORSPACE = cs;
      params.JPEG_PROGRESSIVE = progressive;
      params.JPEG_QUALITY = 90;
      params.JPEG_MarkerList = std::make_unique<TIEMarkerList>();
      const char com[] = "made by the test";
      params.JPEG_MarkerList->AddMarker(0xFE, com, sizeof com - 1);
      std::atomic<bool> aborted{false};
      TProgressRec p;
      p.Aborting = &aborted;
      TMemoryStream m;
      WriteJPegStream(&m, &pic, params, p);
      ASSERT_FALSE(aborted);
      const std::string jpg = Scratch("ours.jpg"), ref = Scratch("ours.pnm");
      m.SaveToFile(jpg);
      ASSERT_EQ(RunTool("djpeg -pnm -outfile " + ref + " " + jpg), 0);
      TDecoded d;
      Decode(FileBytes(jpg), d);
      EXPECT_EQ(MaxDiff(FromBitmap(d.Bitmap), ReadPNM(ref)), 0);
      if (cs == ioJPEG_RGB) { // no chroma subsampling: close to the source at quality 90
        EXPECT_LE(MaxDiff(FromBitmap(d.Bitmap), FromBitmap(pic)), 40);
      }
      EXPECT_EQ(d.Params.JPEG_COLORSPACE, cs);
      ASSERT_GE(d.Params.JPEG_MarkerList->IndexOf(0xFE), 0);
      EXPECT_EQ(d.Params.JPEG_MarkerList->GetMarkerLength(d.Params.JPEG_MarkerList->IndexOf(0xFE)),
                int(sizeof com - 1));
    }
  }
  // An empty image writes nothing and aborts.
  TIEBitmap empty;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  TMemoryStream m;
  WriteJPegStream(&m, &empty, params, p);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(m.Size(), 0);
}

TEST(JPEG, LosslessTransformsMatchJpegtran)
{
  const std::string jpg = Scratch("t.jpg"), ref = Scratch("t_ref.jpg");
  ASSERT_EQ(RunTool("cjpeg -outfile " + jpg + " " + SourcePicture()), 0);
  struct
  {
    TIEJpegTransform T;
    const char* Args;
  } cases[] = {{jtHorizFlip, "-flip horizontal"}, {jtVertFlip, "-flip vertical"},
               {jtTranspose, "-transpose"},       {jtTransverse, "-transverse"},
               {jtRotate90, "-rotate 90"},        {jtRotate180, "-rotate 180"},
               {jtRotate270, "-rotate 270"},      {jtCut, "-crop 48x32+16+16"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Args);
    ASSERT_EQ(RunTool(std::string("jpegtran -trim -copy all ") + c.Args + " -outfile " + ref + " " + jpg), 0);
    TMemoryStream in, out;
    in.LoadFromFile(jpg);
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    TRect cut{20, 18, 20 + 44 - 1, 18 + 30 - 1}; // moved onto the 16 x 16 grid: 16,16 48 x 32
    IEJpegLosslessTransform(&in, &out, p, c.T, false, jcCopyAll, cut);
    ASSERT_FALSE(aborted);
    auto* o = static_cast<const uint8_t*>(out.Memory());
    EXPECT_TRUE(std::vector<uint8_t>(o, o + out.Size()) == FileBytes(ref));
  }
  // A cut outside the image is refused.
  TMemoryStream in, out;
  in.LoadFromFile(jpg);
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  TRect cut{-5, 500, 10, 600};
  IEJpegLosslessTransform(&in, &out, p, jtCut, false, jcCopyAll, cut);
  EXPECT_TRUE(aborted);
}

TEST(JPEG, QualityEstimateAndLength)
{
  for (int q : {50, 75, 100}) {
    const std::string jpg = Scratch("q.jpg");
    ASSERT_EQ(RunTool("cjpeg -quality " + std::to_string(q) + " -outfile " + jpg + " " + SourcePicture()), 0);
    TMemoryStream m;
    m.LoadFromFile(jpg);
    int32_t* buf = nullptr;
    int n = IEGetJpegQuality(&m, buf);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(buf[0], q);
    EXPECT_EQ(buf[1], q);
    delete[] buf;
    // The datastream's own length, also with other data after it.
    int64_t size = m.Size();
    m.Seek(0, soEnd);
    m.WriteBuffer("trailing", 8);
    m.SetPosition(0);
    EXPECT_EQ(IEGetJpegLength(&m), size);
    EXPECT_EQ(m.Position(), 0);
  }
}

TEST(JPEG, DamagedStreamsAbort)
{
  const std::string jpg = Scratch("d.jpg");
  ASSERT_EQ(RunTool("cjpeg -outfile " + jpg + " " + SourcePicture()), 0);
  std::vector<uint8_t> good = FileBytes(jpg);
  for (int pc = 10; pc < 100; pc += 10) {
    SCOPED_TRACE(pc);
    TDecoded d;
    Decode(std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() * pc / 100)), d);
    // A cut inside the headers aborts; a cut inside the scan decodes the upper part with warnings,
    // and the code names the warning, not the trace message that follows it at the end.
    EXPECT_TRUE(d.Aborted || d.Params.JPEG_WARNINGTOT > 0);
    if (!d.Aborted) {
      EXPECT_NE(IEJpegMessageText(d.Params.JPEG_WARNINGCODE).find("remature end"), std::string::npos)
          << IEJpegMessageText(d.Params.JPEG_WARNINGCODE);
    }
  }
  // 12 bytes of other data in front are skipped; 100 are not.
  std::vector<uint8_t> lead(12 + good.size(), 0x55);
  std::copy(good.begin(), good.end(), lead.begin() + 12);
  TDecoded a;
  Decode(lead, a);
  EXPECT_FALSE(a.Aborted);
  lead.insert(lead.begin(), 88, 0x55);
  TDecoded b;
  b.Params.JPEG_WARNINGTOT = 5; // left from an earlier read: reset before the probe refuses
  b.Params.JPEG_WARNINGCODE = 118;
  Decode(lead, b);
  EXPECT_TRUE(b.Aborted);
  EXPECT_EQ(b.Params.JPEG_WARNINGTOT, 0);
  EXPECT_EQ(b.Params.JPEG_WARNINGCODE, 0);
  // Absurd dimensions in the frame header.
  std::vector<uint8_t> big = good;
  for (size_t i = 0; i + 9 < big.size(); i++)
    if (big[i] == 0xFF && big[i + 1] == 0xC0) {
      big[i + 5] = big[i + 6] = big[i + 7] = big[i + 8] = 0xFF;
      break;
    }
  TDecoded c;
  Decode(big, c);
  EXPECT_TRUE(c.Aborted);
}

// A frame costs what its stream can fill: a few hundred bytes claiming 20000 x 20000 (1.2 GB of
// pixels, or of progressive coefficients) are refused before anything is allocated, by the reader
// and by the lossless transformations, while a flat image larger than the budget's floor, whose
// stream is small for its size, still decodes.
TEST(JPEG, FrameSizeFollowsTheStream)
{
  const std::string jpg = Scratch("claim.jpg");
  for (const char* mode : {"", "-progressive"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(RunTool(std::string("cjpeg ") + mode + " -outfile " + jpg + " " + SourcePicture()), 0);
    std::vector<uint8_t> claim = FileBytes(jpg);
    bool patched = false;
    for (size_t i = 0; i + 9 < claim.size() && !patched; i++)
      if (claim[i] == 0xFF && (claim[i + 1] == 0xC0 || claim[i + 1] == 0xC2)) {
        claim[i + 5] = 0x4E, claim[i + 6] = 0x20, claim[i + 7] = 0x4E, claim[i + 8] = 0x20; // 20000
        patched = true;
      }
    ASSERT_TRUE(patched);
    std::string error;
    TIEBitmap b;
    EXPECT_FALSE(ReadFromMemory(claim, b, error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_EQ(b.GetWidth(), 0);
    // The lossless transformations keep every coefficient: the same claim is refused there.
    TReadOnlyMemoryStream in(claim.data(), int64_t(claim.size()));
    TMemoryStream out;
    std::atomic<bool> aborted{false};
    error.clear();
    EXPECT_FALSE(
        IEJpegLosslessTransformEx(&in, &out, &aborted, jtRotate90, false, jcCopyAll, TRect{}, error));
    EXPECT_TRUE(aborted);
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_EQ(out.Size(), 0);
  }
  const int side = 4800; // 69 MB as a 24-bit bitmap, above the floor
  const std::string flat = Scratch("flat.jpg");
  ASSERT_EQ(RunTool("cjpeg -progressive -outfile " + flat + " " + FlatPgm("flat.pgm", side, side)), 0);
  TIEBitmap b;
  std::string error;
  EXPECT_TRUE(ReadFromMemory(FileBytes(flat), b, error)) << error;
  EXPECT_EQ(b.GetWidth(), side);
  EXPECT_EQ(b.GetHeight(), side);
}

// Each scan of a progressive stream walks every block of its components, however few bytes it
// has (end-of-band runs): a stream repeating its last scan costs a pass over the frame per copy.
// Up to 100 scans a component are read (libjpeg warns of the repeats and decodes); more are
// refused before the pixels are made.
TEST(JPEG, ScansPerComponentAreBounded)
{
  const std::string jpg = Scratch("scans.jpg");
  ASSERT_EQ(RunTool("cjpeg -grayscale -progressive -outfile " + jpg + " " + FlatPgm("scans.pgm", 256, 256)),
            0);
  const std::vector<uint8_t> file = FileBytes(jpg);
  // The last scan with the Huffman table before it, up to the end of image.
  size_t scan = 0, table = 0;
  for (size_t i = 0; i + 1 < file.size(); i++)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) scan = i;
  for (size_t i = 0; i + 1 < scan; i++)
    if (file[i] == 0xFF && file[i + 1] == 0xC4) table = i;
  ASSERT_GT(table, 0u);
  ASSERT_EQ(file[file.size() - 2], 0xFF);
  const std::vector<uint8_t> last(file.begin() + std::ptrdiff_t(table), file.end() - 2);
  for (int copies : {80, 120}) {
    SCOPED_TRACE(copies);
    std::vector<uint8_t> bytes(file.begin(), file.end() - 2);
    for (int k = 0; k < copies; k++)
      bytes.insert(bytes.end(), last.begin(), last.end());
    bytes.push_back(0xFF), bytes.push_back(0xD9);
    TIEBitmap b;
    std::string error;
    const bool read = ReadFromMemory(bytes, b, error);
    if (copies == 80) {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(b.GetWidth(), 256);
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find("scans"), std::string::npos) << error;
      EXPECT_EQ(b.GetWidth(), 0);
    }
  }
}

namespace {

// A 32 x 16 JPEG at 150 dots an inch whose JFIF segment is followed by 200,000 empty APP5
// segments (800 KB), 50,000 comments, an EXIF segment and the comment "last".
std::vector<uint8_t> FloodedJpeg()
{
  const std::string jpg = Scratch("flood.jpg");
  EXPECT_EQ(RunTool("cjpeg -outfile " + jpg + " " + FlatPgm("flood.pgm", 32, 16)), 0);
  std::vector<uint8_t> file = FileBytes(jpg);
  EXPECT_EQ(file[3], 0xE0); // the JFIF segment: 150 dots an inch
  EXPECT_EQ(std::memcmp(&file[6], "JFIF", 5), 0);
  file[13] = 1, file[14] = 0, file[15] = 150, file[16] = 0, file[17] = 150;
  const size_t afterJfif = 4 + size_t(file[4] << 8 | file[5]);
  std::vector<uint8_t> bytes(file.begin(), file.begin() + std::ptrdiff_t(afterJfif));
  for (int k = 0; k < 200000; k++)
    bytes.insert(bytes.end(), {0xFF, 0xE5, 0x00, 0x02});
  for (int k = 0; k < 50000; k++)
    bytes.insert(bytes.end(), {0xFF, 0xFE, 0x00, 0x03, 'c'});
  const char exif[] = "Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0";
  bytes.insert(bytes.end(), {0xFF, 0xE1, 0x00, uint8_t(2 + sizeof exif - 1)});
  bytes.insert(bytes.end(), exif, exif + sizeof exif - 1);
  bytes.insert(bytes.end(), {0xFF, 0xFE, 0x00, 0x06, 'l', 'a', 's', 't'});
  bytes.insert(bytes.end(), file.begin() + std::ptrdiff_t(afterJfif), file.end());
  return bytes;
}

struct TSegmentCounts
{
  int App5 = 0, Comments = 0, Exifs = 0;
  bool Last = false; // the comment "last"
  void Count(int Type, const void* Data, size_t Length)
  {
    App5 += Type == 0xE5;
    Exifs += Type == 0xE1;
    if (Type == 0xFE) {
      Comments++;
      Last = Last || (Length == 4 && std::memcmp(Data, "last", 4) == 0);
    }
  }
};

// The segments of a datastream up to its first scan.
TSegmentCounts CountSegments(const uint8_t* D, size_t N)
{
  TSegmentCounts c;
  for (size_t p = 2; p + 4 <= N && D[p] == 0xFF && D[p + 1] != 0xDA;) {
    const size_t len = size_t(D[p + 2] << 8 | D[p + 3]);
    c.Count(D[p + 1], D + p + 4, len - 2);
    p += 2 + len;
  }
  return c;
}

} // namespace

// 200,000 empty APP5 segments and 50,000 comments before the frame: the segments libjpeg saved
// were appended by walking its list (minutes); now each type keeps at most 1024 and the rest is
// skipped, while the EXIF, the comment and the JFIF density after the flood still arrive.
TEST(JPEG, FloodsOfSegmentsCostTheirBytesAndKeepWhatIsUsed)
{
  TDecoded d;
  Decode(FloodedJpeg(), d);
  ASSERT_FALSE(d.Aborted);
  EXPECT_EQ(d.Bitmap.GetWidth(), 32);
  EXPECT_EQ(d.Params.DPIX, 150);
  const TIEMarkerList& list = *d.Params.JPEG_MarkerList;
  TSegmentCounts c;
  for (int i = 0; i < list.GetCount(); i++)
    c.Count(list.GetMarkerType(i), list.GetMarkerData(i), list.GetMarkerLength(i));
  EXPECT_EQ(c.App5, 1024);
  EXPECT_EQ(c.Comments, 1024);
  EXPECT_EQ(c.Exifs, 1);
  EXPECT_FALSE(c.Last) << "past the budget of its type";
}

// The lossless transformations copy the same flood within the same budget (libjpeg-turbo's own
// copy took minutes): the call returns, the output holds at most 1024 segments of a type, the
// EXIF segment and the density, and decodes.
TEST(JPEG, TransformsCopyFloodsOfSegmentsWithinTheBudget)
{
  const std::vector<uint8_t> flood = FloodedJpeg();
  for (const TIEJpegCopyMarkers copy : {jcCopyAll, jcCopyComments}) {
    SCOPED_TRACE(int(copy));
    TMemoryStream in, out;
    in.WriteBuffer(flood.data(), int64_t(flood.size()));
    in.SetPosition(0);
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    TRect cut{0, 0, 0, 0};
    IEJpegLosslessTransform(&in, &out, p, jtRotate90, false, copy, cut);
    ASSERT_FALSE(aborted);
    const auto* o = static_cast<const uint8_t*>(out.Memory());
    const TSegmentCounts c = CountSegments(o, size_t(out.Size()));
    EXPECT_EQ(c.App5, copy == jcCopyAll ? 1024 : 0);
    EXPECT_EQ(c.Comments, 1024);
    EXPECT_EQ(c.Exifs, copy == jcCopyAll ? 1 : 0);
    EXPECT_FALSE(c.Last);
    TDecoded d;
    Decode(std::vector<uint8_t>(o, o + out.Size()), d);
    ASSERT_FALSE(d.Aborted);
    EXPECT_EQ(d.Bitmap.GetWidth(), 16);
    EXPECT_EQ(d.Params.DPIX, 150);
  }
}

TEST(JPEG, CMYKFilesMatchImageMagick)
{
  // ImageMagick's CMYK JPEG (Adobe, inverted samples) against its own rendering in RGB.
  const std::string jpg = Scratch("cmyk.jpg"), ref = Scratch("cmyk.ppm"), ours = Scratch("ours_cmyk.jpg");
  ASSERT_EQ(RunTool(CONVERT " " + SourcePicture() + " -colorspace CMYK -quality 95 " + jpg), 0);
  ASSERT_EQ(RunTool(CONVERT " " + jpg + " -colorspace sRGB -depth 8 ppm:" + ref), 0);
  TDecoded d;
  Decode(FileBytes(jpg), d);
  ASSERT_FALSE(d.Aborted);
  EXPECT_TRUE(d.Params.JPEG_COLORSPACE == ioJPEG_CMYK || d.Params.JPEG_COLORSPACE == ioJPEG_YCbCrK);
  EXPECT_EQ(d.Params.SAMPLESPERPIXEL, 4);
  EXPECT_LE(MaxDiff(FromBitmap(d.Bitmap), ReadPNM(ref)), 2);
  // Native: the samples as stored.
  TDecoded n;
  n.Params.ISNATIVEPIXELFORMAT = true;
  Decode(FileBytes(jpg), n);
  ASSERT_EQ(n.Bitmap.GetPixelFormat(), ieCMYK);
  // Ours in CMYK: ImageMagick renders it like our own decoding of it.
  TIOParamsVals params(nullptr);
  params.JPEG_COLORSPACE = ioJPEG_CMYK;
  params.JPEG_QUALITY = 95;
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  TMemoryStream m;
  WriteJPegStream(&m, &d.Bitmap, params, p);
  ASSERT_FALSE(aborted);
  m.SaveToFile(ours);
  ASSERT_EQ(RunTool(CONVERT " " + ours + " -colorspace sRGB -depth 8 ppm:" + ref), 0);
  TDecoded back;
  Decode(FileBytes(ours), back);
  EXPECT_LE(MaxDiff(FromBitmap(back.Bitmap), ReadPNM(ref)), 2);
  EXPECT_LE(MaxDiff(FromBitmap(back.Bitmap), FromBitmap(d.Bitmap)), 48);
}

TEST(JPEG, EmbeddedProfileConvertsWhenColourManagementIsOn)
{
  const std::string icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  const std::string srgb = "/usr/share/color/icc/sRGB.icc";
  if (FileBytes(icc).empty() || FileBytes(srgb).empty()) GTEST_SKIP() << "no ICC profiles installed";
  const std::string jpg = Scratch("icc.jpg"), plain = Scratch("icc_plain.ppm"),
                    conv = Scratch("icc_conv.ppm");
  ASSERT_EQ(RunTool(CONVERT " " + SourcePicture() + " -profile " + icc + " -quality 95 " + jpg), 0);
  ASSERT_EQ(RunTool("djpeg -dct int -pnm -outfile " + plain + " " + jpg), 0);
  ASSERT_EQ(RunTool(CONVERT " " + jpg + " -intent relative -profile " + srgb + " -depth 8 ppm:" + conv), 0);
  struct TReset
  {
    ~TReset() { iegEnableCMS = false; }
  } reset;
  for (bool cms : {false, true}) {
    SCOPED_TRACE(cms);
    iegEnableCMS = cms;
    TDecoded d;
    Decode(FileBytes(jpg), d);
    ASSERT_FALSE(d.Aborted);
    ASSERT_TRUE(d.Params.GetInputICC()->IsValid());
    if (cms) {
      EXPECT_LE(MaxDiff(FromBitmap(d.Bitmap), ReadPNM(conv)), 3);
      EXPECT_GT(MaxDiff(FromBitmap(d.Bitmap), ReadPNM(plain)), 10);
      EXPECT_LT(d.Params.JPEG_MarkerList->IndexOf(0xE2), 0); // the applied profile is not kept
    } else {
      EXPECT_EQ(MaxDiff(FromBitmap(d.Bitmap), ReadPNM(plain)), 0);
      EXPECT_GE(d.Params.JPEG_MarkerList->IndexOf(0xE2), 0);
    }
  }
}

namespace {

struct THookCall
{
  TIEColorSpace In, Out;
  int32_t Width;
  TIOParamsVals* Params;
};
std::vector<THookCall> gHookCalls;

void RecordingHook(void* In, TIEColorSpace InSpace, void* Out, TIEColorSpace OutSpace, int32_t Width,
                   TIOParamsVals* Params)
{
  gHookCalls.push_back({InSpace, OutSpace, Width, Params});
  IEDefaultConvertColorFunction(In, InSpace, Out, OutSpace, Width, Params);
}

} // namespace

TEST(JPEG, RowsToConvertGoThroughTheColourConversionHook)
{
  const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  const std::vector<uint8_t> profile = FileBytes(adobe);
  if (profile.empty()) GTEST_SKIP() << "no ICC profiles installed";
  std::vector<uint8_t> app2(14 + profile.size()); // "ICC_PROFILE\0", chunk 1 of 1, the profile
  std::memcpy(app2.data(), "ICC_PROFILE\0\1\1", 14);
  std::copy(profile.begin(), profile.end(), app2.begin() + 14);
  constexpr int W = 40, H = 24;
  auto encode = [&](TIOJPEGColorspace space, bool withProfile) {
    TIEBitmap pic;
    MakePicture(pic, W, H);
    TIOParamsVals params(nullptr);
    params.JPEG_COLORSPACE = space;
    params.JPEG_QUALITY = 95;
    params.JPEG_MarkerList = std::make_unique<TIEMarkerList>();
    if (withProfile) params.JPEG_MarkerList->AddMarker(0xE2, app2.data(), uint16_t(app2.size()));
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    TMemoryStream m;
    WriteJPegStream(&m, &pic, params, p);
    EXPECT_FALSE(aborted);
    auto* b = static_cast<const uint8_t*>(m.Memory());
    return std::vector<uint8_t>(b, b + m.Size());
  };
  struct TReset
  {
    ~TReset()
    {
      iegEnableCMS = false;
      IEConvertColorFunction = IEDefaultConvertColorFunction;
    }
  } reset;
  // Calls: none, or one per row from the given layout to blue, green, red.
  const struct
  {
    const char* name;
    TIOJPEGColorspace space;
    bool profile, cms;
    int calls;
    TIEColorSpace in;
  } cases[] = {
      {"colour", ioJPEG_YCbCr, false, false, 0, iecmsBGR},
      {"colour, managed, no profile", ioJPEG_YCbCr, false, true, 0, iecmsBGR},
      {"colour, profile, unmanaged", ioJPEG_YCbCr, true, false, 0, iecmsBGR},
      {"colour, managed, profile", ioJPEG_YCbCr, true, true, H, iecmsBGR},
      {"grey, managed, profile", ioJPEG_GRAYLEV, true, true, 0, iecmsBGR},
      {"CMYK", ioJPEG_CMYK, false, false, H, iecmsCMYK},
      // The RGB profile cannot read CMYK: every row falls back to the plain conversion.
      {"CMYK, managed, RGB profile", ioJPEG_CMYK, true, true, H, iecmsCMYK},
  };
  TDecoded plainCMYK;
  Decode(encode(ioJPEG_CMYK, false), plainCMYK);
  ASSERT_FALSE(plainCMYK.Aborted);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = encode(c.space, c.profile);
    iegEnableCMS = c.cms;
    IEConvertColorFunction = RecordingHook;
    gHookCalls.clear();
    TDecoded d;
    Decode(file, d);
    IEConvertColorFunction = IEDefaultConvertColorFunction;
    ASSERT_FALSE(d.Aborted);
    ASSERT_EQ(int(gHookCalls.size()), c.calls);
    for (const THookCall& call : gHookCalls) {
      EXPECT_EQ(call.In, c.in);
      EXPECT_EQ(call.Out, iecmsBGR);
      EXPECT_EQ(call.Width, W);
      EXPECT_EQ(call.Params, &d.Params);
    }
    if (c.space == ioJPEG_CMYK) {
      EXPECT_EQ(MaxDiff(FromBitmap(d.Bitmap), FromBitmap(plainCMYK.Bitmap)), 0);
      // A profile that converted nothing is kept with the markers.
      EXPECT_EQ(d.Params.JPEG_MarkerList->IndexOf(0xE2) >= 0, c.profile);
    }
  }
}

TEST(JPEG, CommentsOnlyAndAllSegmentsTransformsMatchJpegtran)
{
  // A file with JFIF, an APP1, an APP13 and two comments.
  const std::string jpg = Scratch("com.jpg"), ref = Scratch("com_ref.jpg"), tmp = Scratch("com_tmp.jpg");
  TIEBitmap pic;
  MakePicture(pic, 64, 48);
  TIOParamsVals params(nullptr);
  params.JPEG_MarkerList = std::make_unique<TIEMarkerList>();
  params.JPEG_MarkerList->AddMarker(0xE1, "Exif\0\0not really", 16);
  params.JPEG_MarkerList->AddMarker(0xED, "Photoshop 3.0\0", 14);
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  TMemoryStream m;
  WriteJPegStream(&m, &pic, params, p);
  ASSERT_FALSE(aborted);
  m.SaveToFile(tmp);
  ASSERT_EQ(RunTool("wrjpgcom -comment 'first comment' " + tmp + " > " + jpg), 0);
  ASSERT_EQ(RunTool("wrjpgcom -comment 'second' " + jpg + " > " + tmp + " && mv " + tmp + " " + jpg), 0);
  struct
  {
    TIEJpegTransform T;
    const char* Args;
    TIEJpegCopyMarkers Copy;
  } cases[] = {{jtRotate90, "-copy comments -rotate 90", jcCopyComments},
               {jtNone, "-copy comments", jcCopyComments},
               {jtHorizFlip, "-copy comments -flip horizontal", jcCopyComments},
               {jtRotate90, "-copy all -rotate 90", jcCopyAll},
               {jtNone, "-copy all", jcCopyAll}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    ASSERT_EQ(RunTool(std::string("jpegtran -trim ") + c.Args + " -outfile " + ref + " " + jpg), 0);
    TMemoryStream in, out;
    in.LoadFromFile(jpg);
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    TRect cut{0, 0, 0, 0};
    IEJpegLosslessTransform(&in, &out, pr, c.T, false, c.Copy, cut);
    ASSERT_FALSE(ab);
    auto* o = static_cast<const uint8_t*>(out.Memory());
    EXPECT_TRUE(std::vector<uint8_t>(o, o + out.Size()) == FileBytes(ref));
  }
}

namespace {

// The camera RAW reader's way through the decompression steps: its own refill routine hands
// the whole buffer over at once.
struct TWholeBuffer
{
  static inline const std::vector<uint8_t>* Data = nullptr;
  static inline bool Given = false;
  static bool Fill(void* Record)
  {
    static const uint8_t eoi[2] = {0xFF, 0xD9};
    if (Given) {
      IEJPEG_SetNextInput(Record, eoi, 2);
    } else {
      IEJPEG_SetNextInput(Record, Data->data(), Data->size());
      Given = true;
    }
    return true;
  }
};

} // namespace

TEST(JPEG, DecompressionStepsForOtherDecoders)
{
  const std::string jpg = Scratch("w.jpg"), ref = Scratch("w.pnm");
  ASSERT_EQ(RunTool("cjpeg -outfile " + jpg + " " + SourcePicture()), 0);
  ASSERT_EQ(RunTool("djpeg -dct int -pnm -outfile " + ref + " " + jpg), 0);
  const std::vector<uint8_t> bytes = FileBytes(jpg);
  TRgbImage want = ReadPNM(ref);

  TWholeBuffer::Data = &bytes;
  TWholeBuffer::Given = false;
  TMemoryStream unused;
  void* rec = IEJPEG_CreateDecompStruct();
  void* err = IEJPEG_CreateErrMgr(rec);
  IEJPEG_CreateDecompress(rec);
  IEJPEG_SetReadStream(rec, &unused);
  IEJPEG_SetFillInputBuffer(rec, TWholeBuffer::Fill);
  IEJPEG_ReadHeader(rec, true);
  ASSERT_TRUE(IEJPEG_StartDecompress(rec));
  const int w = IEJPEG_GetOutputWidth(rec), h = IEJPEG_GetOutputHeight(rec);
  ASSERT_EQ(w, want.W);
  ASSERT_EQ(h, want.H);
  ASSERT_EQ(IEJPEG_GetOutputComponents(rec), 3);
  auto** rows = static_cast<uint8_t**>(IEJPEG_AllocSArray(rec, 1, unsigned(w * 3), 1));
  TRgbImage got;
  got.W = w, got.H = h;
  while (IEJPEG_GetOutputScanline(rec) < h) {
    ASSERT_EQ(IEJPEG_ReadScanlines(rec, rows, 1), 1);
    for (int x = 0; x < w; x++)
      got.Rgb.insert(got.Rgb.end(), {rows[0][3 * x + 2], rows[0][3 * x + 1], rows[0][3 * x]});
  }
  EXPECT_TRUE(IEJPEG_FinishDecompress(rec));
  IEJPEG_DestroyDecompress(rec);
  IEJPEG_FreeDecompStruct(rec);
  IEJPEG_FreeErrMgr(err);
  EXPECT_EQ(MaxDiff(got, want), 0); // blue, green, red rows

  // A damaged stream reaches the caller as EIEJpegException.
  std::vector<uint8_t> bad(bytes.begin(), bytes.begin() + 2);
  bad.insert(bad.end(), {0xFF, 0xC0, 0x00, 0x03, 0x00});
  TMemoryStream s;
  s.WriteBuffer(bad.data(), int64_t(bad.size()));
  s.SetPosition(0);
  rec = IEJPEG_CreateDecompStruct();
  err = IEJPEG_CreateErrMgr(rec);
  IEJPEG_CreateDecompress(rec);
  IEJPEG_SetReadStream(rec, &s);
  EXPECT_THROW(IEJPEG_ReadHeader(rec, true), EIEJpegException);
  IEJPEG_DestroyDecompress(rec);
  IEJPEG_FreeDecompStruct(rec);
  IEJPEG_FreeErrMgr(err);
}

// Messages are the library's own words for libjpeg's codes 0-123, placeholders shown as "?".
TEST(JPEG, MessageTexts)
{
  const std::pair<int, const char*> cases[] = {
      {0, "Bogus message code ?"},
      {1, "Sorry, there are legal restrictions on arithmetic coding"},
      {47, "Not implemented yet"},
      {53, "Not a JPEG file: starts with ?"},
      {73, ""},
      {74, ""},
      {86, "?"},
      {87, "JFIF APP0 marker: version ?, density ?"},
      {101, "Component ?: ?hx?v q=?"},
      {116, "Corrupt JPEG data: ? extraneous bytes before marker ?"},
      {120, "Premature end of JPEG file"},
      {123, "Application transferred too many scanlines"},
      {124, "Corrupted"},
      {-1, "Corrupted"},
  };
  for (auto [code, text] : cases)
    EXPECT_EQ(IEJpegMessageText(code), text) << code;
}

// IPTC injection replaces the APP13 segment and keeps every other one, the XMP packet (an APP1
// after the EXIF one) among them; exiftool reads all three afterwards.
TEST(JPEG, IptcInjectionKeepsExifAndXmp)
{
  const std::string jpg = Scratch("meta.jpg"), out = Scratch("meta_iptc.jpg"), dump = Scratch("meta.txt");
  ASSERT_EQ(RunTool("cjpeg -outfile " + jpg + " " + SourcePicture()), 0);
  ASSERT_EQ(RunTool("exiftool -q -overwrite_original -EXIF:Artist=Painter -XMP-dc:Subject=Kept "
                    "-IPTC:Caption-Abstract=Old " +
                    jpg),
            0);
  TIEIPTCInfoList iptc;
  iptc.AddStringItem(2, 120, "New caption");
  std::vector<uint8_t> in = FileBytes(jpg);
  TMemoryStream src, dst;
  src.WriteBuffer(in.data(), int64_t(in.size()));
  src.SetPosition(0);
  TProgressRec p;
  ASSERT_TRUE(IEJpegInjectIPTC(&src, &dst, &iptc, p));
  const auto* o = static_cast<const uint8_t*>(dst.Memory());
  WriteBytes(out, std::vector<uint8_t>(o, o + dst.Size()));
  ASSERT_EQ(
      RunTool("exiftool -s -s -s -EXIF:Artist -XMP-dc:Subject -IPTC:Caption-Abstract " + out + " > " + dump),
      0);
  const std::vector<uint8_t> text = FileBytes(dump);
  EXPECT_EQ(std::string(text.begin(), text.end()), "Painter\nKept\nNew caption\n");
}

// JPEG: files cjpeg writes decode to djpeg's pixels (same DCT method, so exactly); ours decode in
// djpeg; lossless transformations give jpegtran's bytes; the quality estimate; damaged streams
// abort through the flag without a crash.
#include "codec_helpers.h"

#include "imaging/core/iemarkers.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/ieiotypes.h"
#include "imaging/io/ieparams.h"

namespace {

struct TDecoded
{
  bool Aborted = false;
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

}  // namespace

TEST(JPEG, DecodesWhatCjpegWritesLikeDjpeg)
{
  const char* cases[] = {"",
                         "-progressive",
                         "-grayscale",
                         "-sample 1x1",
                         "-sample 2x1",
                         "-sample 2x2 -restart 2",
                         "-rgb",
                         "-optimize -quality 95"};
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
      bool aborted = false;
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
      if (cs == ioJPEG_RGB) {  // no chroma subsampling: close to the source at quality 90
        EXPECT_LE(MaxDiff(FromBitmap(d.Bitmap), FromBitmap(pic)), 40);
      }
      EXPECT_EQ(d.Params.JPEG_COLORSPACE, cs);
      ASSERT_GE(d.Params.JPEG_MarkerList->IndexOf(0xFE), 0);
      EXPECT_EQ(d.Params.JPEG_MarkerList->GetMarkerLength(d.Params.JPEG_MarkerList->IndexOf(0xFE)), int(sizeof com - 1));
    }
  }
  // An empty image writes nothing and aborts.
  TIEBitmap empty;
  TIOParamsVals params(nullptr);
  bool aborted = false;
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
  } cases[] = {{jtHorizFlip, "-flip horizontal"}, {jtVertFlip, "-flip vertical"}, {jtTranspose, "-transpose"},
               {jtTransverse, "-transverse"},     {jtRotate90, "-rotate 90"},        {jtRotate180, "-rotate 180"},
               {jtRotate270, "-rotate 270"},      {jtCut, "-crop 48x32+16+16"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Args);
    ASSERT_EQ(RunTool(std::string("jpegtran -trim -copy all ") + c.Args + " -outfile " + ref + " " + jpg), 0);
    TMemoryStream in, out;
    in.LoadFromFile(jpg);
    bool aborted = false;
    TProgressRec p;
    p.Aborting = &aborted;
    TRect cut{20, 18, 20 + 44 - 1, 18 + 30 - 1};  // moved onto the 16 x 16 grid: 16,16 48 x 32
    IEJpegLosslessTransform(&in, &out, p, c.T, false, jcCopyAll, cut);
    ASSERT_FALSE(aborted);
    auto* o = static_cast<const uint8_t*>(out.Memory());
    EXPECT_TRUE(std::vector<uint8_t>(o, o + out.Size()) == FileBytes(ref));
  }
  // A cut outside the image is refused.
  TMemoryStream in, out;
  in.LoadFromFile(jpg);
  bool aborted = false;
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
    // A cut inside the headers aborts; a cut inside the scan decodes the upper part with warnings.
    EXPECT_TRUE(d.Aborted || d.Params.JPEG_WARNINGTOT > 0);
  }
  // 12 bytes of other data in front are skipped; 100 are not.
  std::vector<uint8_t> lead(12, 0x55);
  lead.insert(lead.end(), good.begin(), good.end());
  TDecoded a;
  Decode(lead, a);
  EXPECT_FALSE(a.Aborted);
  lead.insert(lead.begin(), 88, 0x55);
  TDecoded b;
  Decode(lead, b);
  EXPECT_TRUE(b.Aborted);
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

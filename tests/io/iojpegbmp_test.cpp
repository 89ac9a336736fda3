// The component's JPEG and BMP operations against third-party files and readers: loads by
// extension and by content fill the record and decode as the codecs do, saves are read back by
// djpeg and ImageMagick, stream headers round trip, failed saves keep the old file, and an
// asynchronous load reaches a view only through posted messages.
#include <gtest/gtest.h>

#include "imaging/core/iemask.h"

#include <QElapsedTimer>
#include <atomic>
#include <filesystem>
#include <thread>

#include "../codecs/codec_helpers.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/ieview.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/application.h"

namespace {

// A 64 x 48 picture from ImageMagick, turned into a JPEG by cjpeg and by ImageMagick.
struct Files
{
  std::string Ppm = Scratch("io-src.ppm");
  std::string CJpeg = Scratch("io-cjpeg.jpg");
  std::string MJpeg = Scratch("io-magick.jpg");
  std::string Bmp = Scratch("io-magick.bmp");
  bool Ok = false;
  Files()
  {
    Ok = RunTool("convert -size 64x48 gradient:yellow-navy -depth 8 " + Ppm) == 0 &&
         RunTool("cjpeg -quality 75 -outfile " + CJpeg + " " + Ppm) == 0 &&
         RunTool("convert " + Ppm + " -quality 90 -density 150 -units PixelsPerInch -set comment hello " +
                 MJpeg) == 0 &&
         RunTool("convert " + Ppm + " -density 72 -units PixelsPerInch BMP3:" + Bmp) == 0;
  }
};

const Files& F()
{
  static Files f;
  return f;
}

// What the codec itself decodes from a file.
TRgbImage DirectJpeg(const std::string& Name)
{
  TFileStream f(Name, fmOpenRead);
  TIEBitmap b;
  TIOParamsVals p(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  ReadJPegStream(&f, nullptr, &b, p, pr, false, false, true, false, true);
  EXPECT_FALSE(aborting);
  return FromBitmap(b);
}

TRgbImage DirectBmp(const std::string& Name)
{
  TFileStream f(Name, fmOpenRead);
  TIEBitmap b;
  TIOParamsVals p(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  std::unique_ptr<TIEMask> alpha;
  BMPReadStream(&f, &b, 0, p, pr, false, false, alpha, false);
  EXPECT_FALSE(aborting);
  return FromBitmap(b);
}

bool NoPartFilesIn(const std::string& Dir)
{
  for (const auto& e : std::filesystem::directory_iterator(Dir)) {
    if (e.path().filename().string().find(".part") != std::string::npos) {
      return false;
    }
  }
  return true;
}

} // namespace

TEST(IOJpegBmp, LoadsByExtensionAndByContentFillTheRecord)
{
  ASSERT_TRUE(F().Ok) << "convert or cjpeg failed";
  const std::string wrong = Scratch("jpeg-named.bmp");
  std::filesystem::copy_file(F().MJpeg, wrong, std::filesystem::copy_options::overwrite_existing);
  struct Case
  {
    std::string Name;
    bool Auto;
    int32_t Type, Dpi;
    std::string Reference;
  };
  const Case cases[] = {
      {F().CJpeg, false, ioJPEG, 300, F().CJpeg}, // no density in the file: the default
      {F().MJpeg, false, ioJPEG, 150, F().MJpeg},
      {wrong, true, ioJPEG, 150, F().MJpeg}, // by content
      {F().Bmp, false, ioBMP, 72, F().Bmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVavevOdIO io(nullptr);
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { finished++; };
    if (c.Auto) {
      io.LoadFromFileAuto(c.Name);
    } else {
      io.LoadFromFile(c.Name);
    }
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(finished, 1);
    TIOParamsVals& p = *io.Params();
    EXPECT_EQ(p.FILETYPE, c.Type);
    EXPECT_EQ(p.FILENAME, c.Name);
    EXPECT_EQ(p.WIDTH, 64);
    EXPECT_EQ(p.HEIGHT, 48);
    EXPECT_EQ(p.DPIX, c.Dpi);
    EXPECT_EQ(p.DPIY, c.Dpi);
    EXPECT_EQ(p.BITSPERSAMPLE, 8);
    EXPECT_EQ(p.SAMPLESPERPIXEL, 3);
    const TRgbImage direct = c.Type == ioJPEG ? DirectJpeg(c.Reference) : DirectBmp(c.Reference);
    EXPECT_EQ(MaxDiff(FromBitmap(*io.IEBitmap()), direct), 0);
  }
  // The BMP is lossless: exactly ImageMagick's pixels.
  TVavevOdIO io(nullptr);
  io.LoadFromFile(F().Bmp);
  EXPECT_EQ(MaxDiff(FromBitmap(*io.IEBitmap()), ReadPNM(F().Ppm)), 0);
  // Markers and quality of the JPEGs.
  io.LoadFromFile(F().MJpeg);
  ASSERT_NE(io.Params()->JPEG_MarkerList, nullptr);
  EXPECT_GE(io.Params()->JPEG_MarkerList->IndexOf(0xFE), 0);
  EXPECT_EQ(IECalcJpegFileQuality(F().MJpeg), 90);
  EXPECT_EQ(IECalcJpegFileQuality(F().CJpeg), 75);
  DeleteFile(wrong);
}

// A .dib file may be a bare device-independent bitmap (the clipboard's form: the info header
// first, no "BM" file header). It loads as the BMP it came from, also for the parameters alone;
// detection by content does not claim it (its header is no signature), and bytes that are no
// info header are refused.
TEST(IOJpegBmp, BareDIBFilesLoadByTheirExtension)
{
  ASSERT_TRUE(F().Ok) << "convert or cjpeg failed";
  const std::string pal = Scratch("io-dib-pal.bmp"), masks = Scratch("io-dib-565.bmp");
  ASSERT_EQ(RunTool(CONVERT " " + F().Ppm + " -colors 40 -type Palette BMP3:" + pal), 0);
  ASSERT_EQ(RunTool(CONVERT " " + F().Ppm + " -define bmp:subtype=RGB565 BMP:" + masks), 0);
  for (const std::string& bmp : {F().Bmp, pal, masks}) {
    SCOPED_TRACE(bmp);
    const std::vector<uint8_t> whole = FileBytes(bmp);
    ASSERT_GT(whole.size(), 54u);
    const std::string dib = bmp + ".dib";
    WriteBytes(dib, std::vector<uint8_t>(whole.begin() + 14, whole.end()));
    TVavevOdIO io(nullptr);
    io.LoadFromFile(dib);
    ASSERT_FALSE(io.Aborting) << io.LastErrorText();
    EXPECT_EQ(io.Params()->FILETYPE, ioBMP);
    EXPECT_EQ(MaxDiff(FromBitmap(*io.IEBitmap()), DirectBmp(bmp)), 0);
    TVavevOdIO params(nullptr);
    params.ParamsFromFileFormat(dib, ioBMP);
    EXPECT_FALSE(params.Aborting) << params.LastErrorText();
    EXPECT_EQ(params.Params()->WIDTH, 64);
    EXPECT_EQ(params.Params()->HEIGHT, 48);
    TFileStream f(dib, fmOpenRead);
    EXPECT_EQ(FindStreamFormat(&f), ioUnknown);
  }
  const std::string junk = Scratch("io-junk.dib");
  std::vector<uint8_t> bytes(4000);
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = uint8_t(i * 7 + 3);
  WriteBytes(junk, bytes);
  TVavevOdIO io(nullptr);
  io.LoadFromFile(junk);
  EXPECT_TRUE(io.Aborting);
}

TEST(IOJpegBmp, ParamsOnlyReadsAndMissingFiles)
{
  ASSERT_TRUE(F().Ok);
  TVavevOdIO io(nullptr);
  io.ParamsFromFile(F().MJpeg);
  EXPECT_EQ(io.Params()->FILETYPE, ioJPEG);
  EXPECT_EQ(io.Params()->WIDTH, 64);
  EXPECT_EQ(io.Params()->DPIX, 150);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 0);
  io.ParamsFromFile(Scratch("missing.jpg"));
  EXPECT_EQ(io.Params()->FILETYPE, 0);

  // A missing JPEG finishes with the abort flag and passes the error on; a missing BMP passes
  // the error on before anything started.
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { finished++; };
  io.Aborting = false;
  EXPECT_THROW(io.LoadFromFile(Scratch("missing.jpg")), EFOpenError);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finished, 1);
  io.Aborting = false;
  EXPECT_THROW(io.LoadFromFile(Scratch("missing.bmp")), EFOpenError);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(finished, 1);
}

TEST(IOJpegBmp, SavesByExtensionReadBackByThirdParties)
{
  ASSERT_TRUE(F().Ok);
  TVavevOdIO io(nullptr);
  io.LoadFromFile(F().Bmp);
  io.IEBitmap()->SetPixelFormat(ie8p); // a JPEG save converts the image to 24-bit
  io.IEBitmap()->SetPixelFormat(ie24RGB);
  const TRgbImage source = FromBitmap(*io.IEBitmap());

  const std::string bmp = Scratch("saved.bmp"), jpg = Scratch("saved.jpeg"), ref = Scratch("saved.ppm");
  io.SaveToFile(bmp);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->FILENAME, bmp);
  ASSERT_EQ(RunTool("convert " + bmp + " -depth 8 " + ref), 0);
  EXPECT_EQ(MaxDiff(ReadPNM(ref), source), 0);

  io.IEBitmap()->SetPixelFormat(ie8p);
  io.Params()->JPEG_QUALITY = 95;
  io.SaveToFile(jpg);
  EXPECT_FALSE(io.Aborting);
  // Written from a 24-bit copy: the image itself keeps its palette.
  EXPECT_EQ(io.IEBitmap()->GetPixelFormat(), ie8p);
  TIEBitmap written;
  written.Assign(io.IEBitmap());
  written.SetPixelFormat(ie24RGB);
  ASSERT_EQ(RunTool("djpeg -pnm -outfile " + ref + " " + jpg), 0);
  const TRgbImage back = ReadPNM(ref);
  EXPECT_EQ(back.W, 64);
  EXPECT_EQ(back.H, 48);
  EXPECT_LE(MaxDiff(back, FromBitmap(written)), 12);
  EXPECT_EQ(IECalcJpegFileQuality(jpg), 95);
  EXPECT_TRUE(NoPartFilesIn(ScratchDir()));
  DeleteFile(bmp);
  DeleteFile(jpg);
}

TEST(IOJpegBmp, StreamHeadersRoundTripAndKeepFollowingData)
{
  ASSERT_TRUE(F().Ok);
  TVavevOdIO io(nullptr);
  io.LoadFromFile(F().CJpeg);
  const TRgbImage first = FromBitmap(*io.IEBitmap());
  TMemoryStream m;
  m.WriteBuffer("lead", 4);
  io.StreamHeaders = true;
  io.SaveToStream(&m, ioJPEG);
  const int64_t end = m.Position();
  m.WriteBuffer("TAIL", 4);
  uint8_t h[12];
  m.SetPosition(4);
  m.ReadBuffer(h, 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 5), std::string("JFIF\0", 5));
  EXPECT_EQ(h[8] | h[9] << 8 | h[10] << 16 | h[11] << 24, end - 4 - 12);

  TVavevOdIO in(nullptr);
  for (bool detect : {true, false}) {
    m.SetPosition(4);
    if (detect) {
      in.LoadFromStream(&m);
    } else {
      in.LoadFromStreamJpeg(&m); // skips the header whatever StreamHeaders says
    }
    EXPECT_FALSE(in.Aborting);
    EXPECT_EQ(in.Params()->FILETYPE, ioJPEG);
    EXPECT_EQ(m.Position(), end);
    EXPECT_LE(MaxDiff(FromBitmap(*in.IEBitmap()), first), 12);
  }
  // A header that claims more bytes than the stream holds is refused.
  m.SetPosition(4 + 8);
  const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  m.WriteBuffer(huge, 4);
  m.SetPosition(4);
  in.LoadFromStreamJpeg(&m);
  EXPECT_TRUE(in.Aborting);
}

TEST(IOJpegBmp, FailedSavesLeaveTheOldFileIntact)
{
  for (const char* ext : {".jpg", ".bmp"}) {
    SCOPED_TRACE(ext);
    const std::string target = Scratch(std::string("keep") + ext);
    WriteBytes(target, {'g', 'o', 'o', 'd'});
    TVavevOdIO io(nullptr); // an empty image: the codecs refuse it
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { finished++; };
    try {
      io.SaveToFile(target);
    } catch (const Exception&) {
    }
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(FileBytes(target), (std::vector<uint8_t>{'g', 'o', 'o', 'd'}));
    EXPECT_TRUE(NoPartFilesIn(ScratchDir()));
    DeleteFile(target);
  }
}

namespace {
// A view with an image of its own that records the messages its window receives.
struct RecordingView : TIEView
{
  using TIEView::TIEView;
  TIEBitmap* GetIEBitmap() override { return &Image; }
  TIEBitmap* GetAlphaChannel() override { return Image.GetAlphaChannel(); }
  bool GetHasAlphaChannel() override { return Image.GetHasAlphaChannel(); }
  void RemoveAlphaChannel(bool) override { Image.RemoveAlphaChannel(); }
  void LockPaint() override {}
  int UnLockPaint() override { return 0; }
  int NPUnLockPaint() override { return 0; }
  void ImageChange() override { ImageChanges += std::this_thread::get_id() == Gui ? 1 : 1000; }
  void WndProc(TMessage& m) override
  {
    if (m.Msg >= 8024 && m.Msg <= 8028) {
      Received.push_back(m.Msg);
    }
    TIEView::WndProc(m);
  }
  TIEBitmap Image;
  std::vector<uint32_t> Received;
  int ImageChanges = 0;
  std::thread::id Gui = std::this_thread::get_id();
};
} // namespace

TEST(IOJpegBmp, AsyncLoadPostsProgressAndOneFinishToTheView)
{
  ASSERT_TRUE(F().Ok);
  TCustomControl parent(nullptr);
  RecordingView view(nullptr);
  view.SetParent(&parent);
  TVavevOdIO io(nullptr);
  io.SetAttachedVavevOd(&view);
  io.AsyncMode = true;
  std::atomic<int> handlerCalls{0};
  io.OnProgress = [&](TObject*, int) { handlerCalls++; };
  io.OnFinishWork = [&](TObject*) { handlerCalls++; };
  io.LoadFromFile(F().MJpeg);
  io.WaitThreads(false);
  QElapsedTimer t;
  t.start();
  while (std::count(view.Received.begin(), view.Received.end(), 8028u) == 0 && t.elapsed() < 5000) {
    Application->ProcessMessages();
  }
  Application->ProcessMessages();
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(std::count(view.Received.begin(), view.Received.end(), 8028u), 1);
  EXPECT_GE(std::count(view.Received.begin(), view.Received.end(), 8027u), 1);
  EXPECT_EQ(view.Received.back(), 8028u);
  EXPECT_EQ(handlerCalls.load(), 0);                      // never called on the worker: posted instead
  EXPECT_EQ(view.ImageChanges % 1000, view.ImageChanges); // ImageChange only on the GUI thread
  EXPECT_EQ(view.Image.GetWidth(), 64);
  EXPECT_EQ(io.Params()->FILETYPE, ioJPEG);
}

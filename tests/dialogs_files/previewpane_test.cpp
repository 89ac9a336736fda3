// The preview pane of the file dialogs, headless: the label texts, and selections of files that
// ImageMagick, gifsicle, tiffcp, exiftool and opj_compress made, checked against what
// ImageMagick's identify says of them; then files the pane must refuse without blocking.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QFont>
#include <QMouseEvent>
#include <QTextLayout>
#include <QWidget>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/iefiledialogs.h"
#include "imaging/dialogs/iepreviewpane.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"
#include "tests/support/programs.h"

namespace fs = std::filesystem;

namespace {

// Shows each path in turn, as a user moving through a folder, and hands the dialog to Look
// after each selection.
struct SelectHost : TIEFileDialogHost
{
  std::vector<std::string> Paths;
  std::function<void(TOpenVavevOdDialog&, const std::string& Path)> Look;
  std::string Current;

  bool Run(TOpenVavevOdDialog& Dialog, const TIEFileDialogRequest&, TIEFileDialogAnswer&) override
  {
    Dialog.HostInitDone();
    for (const std::string& p : Paths) {
      Current = p;
      Dialog.HostSelectionChange();
      if (Look) {
        Look(Dialog, p);
      }
    }
    Dialog.HostClose();
    return false;
  }
  std::string CurrentPath() override { return Current; }
  std::string NameBoxText() override { return fs::path(Current).filename().string(); }
  void SetNameBoxText(const std::string&) override {}
  void SetDefaultSuffix(const std::string&) override {}
};

class PreviewPane : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    char tmpl[] = "/tmp/ie-pane-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  static void TearDownTestSuite()
  {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  void TearDown() override { IEFileDialogHostFactory = nullptr; }

  static std::string Path(const std::string& Name) { return Dir + "/" + Name; }
  // Runs a shell command in the fixture folder; false when it failed.
  static bool Make(const std::string& Command)
  {
    return std::system(("cd '" + Dir + "' && ( " + Command + " ) >/dev/null 2>&1").c_str()) == 0;
  }

  // Selects each path in a dialog and hands it over after each selection.
  void Select(TOpenVavevOdDialog& D, std::vector<std::string> Paths,
              std::function<void(TOpenVavevOdDialog&, const std::string&)> Look)
  {
    IEFileDialogHostFactory = [Paths, Look] {
      auto h = std::make_unique<SelectHost>();
      h->Paths = Paths;
      h->Look = Look;
      return std::unique_ptr<TIEFileDialogHost>(std::move(h));
    };
    D.Execute();
  }

  static std::string Dir;
};
std::string PreviewPane::Dir;

std::unique_ptr<TIOParamsVals> MakeParams(int32_t Type, int32_t W, int32_t H, int32_t Spp, int32_t Bps)
{
  auto holder = std::make_unique<TIOParamsVals>(nullptr);
  TIOParamsVals& p = *holder;
  p.FILETYPE = Type;
  p.WIDTH = W;
  p.HEIGHT = H;
  p.JPEG_ORIGINALWIDTH = W * 8; // a scaled decode: only JPEG reports the original
  p.JPEG_ORIGINALHEIGHT = H * 8;
  p.SAMPLESPERPIXEL = Spp;
  p.BITSPERSAMPLE = Bps;
  p.SetDpiX(300);
  p.SetDpiY(150);
  return holder;
}

TEST(PreviewPaneTexts, SizesColoursAndMemoryFor64BitFigures)
{
  TOpenVavevOdDialog words(nullptr); // loads the word table
  struct Case
  {
    int64_t Bytes;
    const char* Text;
  } sizes[] = {{0, "0 byte"}, {1023, "1023 byte"}, {1024, "1 KB"}, {3LL << 30, "3145728 KB"}};
  for (const Case& c : sizes) {
    EXPECT_EQ(TIEPreviewPane::SizeText(c.Bytes), c.Text) << c.Bytes;
  }
  // 24-bit rows padded to 32 bits; 1-bit images alone counted at 1 bit.
  EXPECT_EQ(TIEPreviewPane::ImageMemory(1000, 1000, 3, 8) / 1024, 2929);
  EXPECT_EQ(TIEPreviewPane::ImageMemory(100, 50, 1, 1), 800);
  EXPECT_EQ(TIEPreviewPane::ImageMemory(100, 50, 1, 8), TIEPreviewPane::ImageMemory(100, 50, 3, 8));
  EXPECT_EQ(TIEPreviewPane::ImageMemory(30000, 30000, 3, 8), 2700000000LL);
  struct Colours
  {
    int32_t Spp, Bps;
    const char* Text;
  } colours[] = {{1, 1, "2 Colors (1 bit)"},         {1, 8, "256 Colors (8 bit)"},
                 {3, 8, "16777216 Colors (24 bit)"}, {4, 8, "16777216 Colors (32 bit)"},
                 {3, 16, "2^48 Colors (48 bit)"},    {4, 16, "2^64 Colors (64 bit)"}};
  for (const Colours& c : colours) {
    EXPECT_EQ(TIEPreviewPane::ColorsText(c.Spp, c.Bps, msEnglish), c.Text) << c.Spp << "x" << c.Bps;
  }
}

TEST(PreviewPaneTexts, LabelsFromParameters)
{
  TOpenVavevOdDialog d(nullptr);
  // Reading and writing the dialog's settings makes no window.
  d.SetZoomFilter(rfTriangle);
  d.SetPreviewBorderStyle(iepsCropShadow);
  EXPECT_EQ(d.GetZoomFilter(), rfTriangle);
  EXPECT_FALSE(d.Pane().ViewsMade());
  EXPECT_EQ(d.Pane().View()->ZoomFilter(), rfTriangle);
  EXPECT_EQ(d.Pane().View()->BackgroundStyle(), iebsCropShadow);
  d.MsgLanguage = msEnglish;
  TIEPreviewPane& pane = d.Pane();
  auto png = MakeParams(ioPNG, 30000, 30000, 3, 8);
  pane.ShowIOParams(png.get());
  EXPECT_EQ(pane.State().PicLabel1, "30000 x 30000 pixel");
  EXPECT_EQ(pane.State().PicLabel3, "300 x 150 dpi");
  EXPECT_EQ(pane.State().InfoLabel2, "File: 0 byte   Mem: 2636718 KB");
  EXPECT_EQ(pane.State().InfoLabel1, png->GetFileTypeStr());
  // A JPEG decoded small reports its original size.
  auto jpeg = MakeParams(ioJPEG, 750, 500, 3, 8);
  pane.ShowIOParams(jpeg.get());
  EXPECT_EQ(pane.State().PicLabel1, "6000 x 4000 pixel");
  pane.ShowIOParams(nullptr);
  const TIEPreviewPaneState& s = pane.State();
  EXPECT_TRUE(s.PicLabel1.empty() && s.PicLabel2.empty() && s.PicLabel3.empty() && s.InfoLabel1.empty() &&
              s.InfoLabel2.empty());
}

// What identify says of a file's first frame: "%w %h %x %y %z %[channels] %n" (densities in
// whole dpi, 0 when the file stores none).
struct Identified
{
  int W = 0, H = 0, Dx = 0, Dy = 0, Depth = 0, Frames = 0;
  std::string Channels, Text;
  int Bits() const
  {
    const std::string c = Channels;
    const int n = c == "gray"                                  ? 1
                  : c == "graya"                               ? 2
                  : c == "srgb" || c == "rgb"                  ? 3
                  : c == "srgba" || c == "rgba" || c == "cmyk" ? 4
                                                               : 0;
    return n * Depth;
  }
};
Identified Identify(const std::string& File)
{
  Identified r;
  r.Text = TestCommandOutput("identify -format '%w %h %x %y %z %[channels] %n %U\\n' '" + File +
                             "' 2>&1 | head -1");
  std::istringstream in(r.Text);
  double dx = 0, dy = 0;
  std::string units;
  in >> r.W >> r.H >> dx >> dy >> r.Depth >> r.Channels >> r.Frames >> units;
  if (units == "PixelsPerCentimeter") {
    dx *= 2.54;
    dy *= 2.54;
  }
  if (units != "Undefined") {
    r.Dx = int(dx + 0.5);
    r.Dy = int(dy + 0.5);
  }
  return r;
}

TEST_F(PreviewPane, PeerFilesShowTheirSizeFramesAndViewAsIdentifySays)
{
  if (!TestProgramOnPath("convert") || !TestProgramOnPath("gifsicle") || !TestProgramOnPath("tiffcp") ||
      !TestProgramOnPath("opj_compress") || !TestProgramOnPath("cjpeg")) {
    GTEST_SKIP() << "the peer tools are not installed";
  }
  ASSERT_TRUE(Make("convert -size 320x200 gradient:red-blue -units PixelsPerInch -density 150 photo.jpg"));
  ASSERT_TRUE(Make("convert -size 64x48 xc:red -units PixelsPerInch -density 72 r.gif && "
                   "convert -size 64x48 xc:green g.gif && convert -size 64x48 xc:blue b.gif && "
                   "gifsicle --delay 10 --loop r.gif g.gif b.gif > anim.gif"));
  ASSERT_TRUE(Make("convert -size 80x60 xc:gray -units PixelsPerInch -density 96 p1.tif && "
                   "convert -size 80x60 xc:white -density 96 p2.tif && tiffcp p1.tif p2.tif multi.tif"));
  ASSERT_TRUE(Make("convert -size 100x70 gradient: -depth 16 deep.png"));
  ASSERT_TRUE(
      Make("convert -size 90x60 gradient:yellow-black tile.ppm && opj_compress -i tile.ppm -o tile.jp2"));
  ASSERT_TRUE(Make("convert -size 72x40 gradient:red-white -depth 8 ppm:- | cjpeg -quality 80 > cj.jpg"));
  ASSERT_TRUE(Make("convert -size 30x20 xc:red a.pcx && convert -size 30x20 xc:blue b.pcx && convert a.pcx "
                   "b.pcx pages.dcx"));
  // WBMP: its content names no format, so it is known by its extension alone.
  ASSERT_TRUE(Make("convert -size 30x20 pattern:checkerboard -monochrome mono.wbmp"));
  struct Case
  {
    const char* Name;
    bool Multi;
    int Frames;
  } cases[] = {{"photo.jpg", false, 1}, {"r.gif", false, 1},    {"anim.gif", true, 3},
               {"multi.tif", true, 2},  {"p1.tif", false, 1},   {"deep.png", false, 1},
               {"tile.jp2", false, 1},  {"cj.jpg", false, 1},   {"a.pcx", false, 1},
               {"pages.dcx", true, 2},  {"mono.wbmp", false, 1}};
  TOpenVavevOdDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  int events = 0;
  d.OnSelectionChange = [&](TObject*) { ++events; };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    paths.push_back(Path(c.Name));
  }
  size_t i = 0;
  Select(d, paths, [&](TOpenVavevOdDialog& dlg, const std::string& p) {
    const Case& c = cases[i++];
    const TIEPreviewPaneState& s = dlg.Pane().State();
    const Identified id = Identify(p);
    ASSERT_EQ(id.Frames, c.Frames) << p << ": " << id.Text;
    std::string size = std::to_string(id.W) + " x " + std::to_string(id.H) + " pixel";
    if (c.Frames > 1) {
      size += " , " + std::to_string(c.Frames) + " frames";
    }
    EXPECT_EQ(s.PicLabel1, size) << p;
    EXPECT_EQ(dlg.Pane().FrameCount(), c.Frames) << p;
    EXPECT_EQ(s.MultiViewVisible, c.Multi) << p;
    EXPECT_EQ(s.SingleViewVisible, !c.Multi) << p;
    EXPECT_EQ(s.PlayButtonEnabled, c.Multi) << p;
    // ImageMagick's PCX files store no density: each side shows its own default there.
    if (id.Dx > 0 && std::string(c.Name).find("cx") == std::string::npos) {
      EXPECT_EQ(s.PicLabel3, std::to_string(id.Dx) + " x " + std::to_string(id.Dy) + " dpi") << p;
    }
    // GIF frames are palette images whatever identify makes of their colours; a WBMP is two
    // colours whatever depth identify decodes it to.
    if (std::string(c.Name).find(".wbmp") != std::string::npos) {
      EXPECT_EQ(s.PicLabel2, "2 Colors (1 bit)") << p;
    } else if (std::string(c.Name).find(".gif") == std::string::npos) {
      EXPECT_EQ(s.PicLabel2.substr(s.PicLabel2.find('(')), "(" + std::to_string(id.Bits()) + " bit)") << p;
    }
    EXPECT_EQ(dlg.Pane().FileSize(), int64_t(fs::file_size(p))) << p;
    EXPECT_NE(s.InfoLabel2.find("File: "), std::string::npos) << p;
    if (!c.Multi) {
      if (std::string(c.Name).find(".jpg") == std::string::npos) { // a JPEG may decode smaller
        EXPECT_EQ(dlg.Pane().View()->GetIEBitmap()->GetWidth(), id.W) << p;
      }
    } else {
      EXPECT_EQ(dlg.Pane().MView()->GetImageCount(), c.Frames) << p;
    }
  });
  EXPECT_EQ(i, std::size(cases));
  EXPECT_EQ(events, int(std::size(cases)));

  // Without all frames a multi-page TIFF shows its first page and counts its pages.
  TOpenVavevOdDialog one(nullptr);
  one.ShowAllFrames = false;
  Select(one, {Path("multi.tif")}, [](TOpenVavevOdDialog& dlg, const std::string&) {
    EXPECT_TRUE(dlg.Pane().State().SingleViewVisible);
    EXPECT_EQ(dlg.Pane().State().PicLabel1, "80 x 60 pixel , 2 frames");
  });
}

TEST_F(PreviewPane, JpegDecodesSmallOrFromItsExifThumbnailAndReportsItsFullSize)
{
  if (!TestProgramOnPath("convert") || !TestProgramOnPath("exiftool")) {
    GTEST_SKIP() << "ImageMagick or exiftool is not installed";
  }
  ASSERT_TRUE(Make("convert -size 6000x4000 gradient:white-navy -quality 80 big.jpg"));
  ASSERT_TRUE(Make("convert -size 2000x1500 gradient:orange-black -quality 80 thumbed.jpg && "
                   "convert -size 160x120 xc:green thumb.jpg && "
                   "exiftool -q -overwrite_original '-ThumbnailImage<=thumb.jpg' thumbed.jpg"));
  TOpenVavevOdDialog d(nullptr);
  int n = 0;
  Select(d, {Path("big.jpg"), Path("thumbed.jpg")}, [&](TOpenVavevOdDialog& dlg, const std::string&) {
    TIEBitmap* shown = dlg.Pane().View()->GetIEBitmap();
    TIOParamsVals* p = dlg.Pane().View()->GetVavevOdIO()->Params();
    if (n++ == 0) {
      EXPECT_EQ(dlg.Pane().State().PicLabel1, "6000 x 4000 pixel");
      EXPECT_EQ(p->JPEG_SCALE_USED, 8);
      EXPECT_EQ(shown->GetWidth(), 750);
      EXPECT_EQ(shown->GetHeight(), 500);
    } else {
      EXPECT_EQ(dlg.Pane().State().PicLabel1, "2000 x 1500 pixel");
      EXPECT_EQ(shown->GetWidth(), 160);
      EXPECT_EQ(shown->GetHeight(), 120);
    }
  });
  EXPECT_EQ(n, 2);
}

// Bytes this process has read through read() and its kin so far.
int64_t ProcessBytesRead()
{
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      return value;
    }
  }
  return -1;
}

TEST_F(PreviewPane, VideosShowTheirFramesAndA3GiBFileIsSizedIn64Bits)
{
  if (!TestProgramOnPath("ffmpeg") || !TestProgramOnPath("identify") || !TestProgramOnPath("truncate")) {
    GTEST_SKIP() << "ffmpeg, ImageMagick or coreutils is not installed";
  }
  ASSERT_TRUE(
      Make("ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v rawvideo -pix_fmt bgr24 "
           "clip.avi && cp clip.avi huge.avi && truncate -s 3G huge.avi"));
  const Identified id = Identify(Path("clip.avi"));
  ASSERT_GT(id.Frames, 1);
  TOpenVavevOdDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  int n = 0;
  const int64_t readBefore = ProcessBytesRead();
  Select(d, {Path("clip.avi"), Path("huge.avi")}, [&](TOpenVavevOdDialog& dlg, const std::string& p) {
    const TIEPreviewPaneState& s = dlg.Pane().State();
    if (n++ == 0) {
      EXPECT_TRUE(s.MultiViewVisible) << p;
      EXPECT_EQ(s.PicLabel1, std::to_string(id.W) + " x " + std::to_string(id.H) + " pixel , " +
                                 std::to_string(id.Frames) + " frames");
      EXPECT_EQ(dlg.Pane().MView()->GetImageCount(), id.Frames);
    } else {
      // Whether the reader takes the padded file or not, its size is not wrapped.
      EXPECT_EQ(dlg.Pane().FileSize(), int64_t(3) << 30);
      if (!s.InfoLabel2.empty()) {
        EXPECT_NE(s.InfoLabel2.find("File: 3145728 KB"), std::string::npos) << s.InfoLabel2;
      }
    }
  });
  EXPECT_EQ(n, 2);
  // The frame count reads a bounded stretch of the padding after the last chunk, not all of it.
  EXPECT_LT(ProcessBytesRead() - readBefore, int64_t(512) << 20);
  // MPEG and WMV files always take the thumbnail view; their frames come from the media engine.
  ASSERT_TRUE(
      Make("ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=25 -t 0.4 -c:v mpeg1video clip.mpg && "
           "ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=25 -t 0.4 -c:v wmv2 clip.wmv"));
  Select(d, {Path("clip.mpg"), Path("clip.wmv")}, [&](TOpenVavevOdDialog& dlg, const std::string& p) {
    EXPECT_TRUE(dlg.Pane().State().MultiViewVisible) << p;
    EXPECT_GT(dlg.Pane().FrameCount(), 1) << p;
    EXPECT_EQ(dlg.Pane().State().PicLabel1.rfind("64 x 48 pixel , ", 0), 0u)
        << p << ": " << dlg.Pane().State().PicLabel1;
  });
}

// A PNG whose header promises Width x Height pixels, with a valid CRC and no image data.
void WritePngHeader(const std::string& File, uint32_t Width, uint32_t Height)
{
  auto be = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) {
      s += char((v >> (8 * i)) & 0xFF);
    }
  };
  std::string chunk = "IHDR";
  be(chunk, Width);
  be(chunk, Height);
  chunk += std::string("\x08\x02\x00\x00\x00", 5);
  std::string file = "\x89PNG\r\n\x1a\n";
  be(file, 13);
  file += chunk;
  be(file, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()))));
  std::ofstream(File, std::ios::binary) << file;
}

TEST_F(PreviewPane, BadFilesEmptyThePaneAndNeverBlock)
{
  ASSERT_EQ(mkfifo(Path("pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(Path("folder.png"));
  WritePngHeader(Path("huge.png"), 100000, 100000);
  std::ofstream(Path("noise.png"), std::ios::binary) << std::string("\x89PNG\r\n\x1a\n garbage garbage", 24);
  std::ofstream(Path("empty.jpg"), std::ios::binary);
  bool peers = TestProgramOnPath("convert");
  if (peers) {
    ASSERT_TRUE(Make("convert -size 300x200 gradient: good.jpg && head -c 400 good.jpg > cut.jpg && "
                     "convert -size 50x40 xc:red good.tif && head -c 300 good.tif > cut.tif"));
  }
  std::vector<std::string> bad = {
      Path("pipe.jpg"),  Path("folder.png"), "/dev/zero",         Path("huge.png"),
      Path("noise.png"), Path("empty.jpg"),  Path("missing.jpg"), ""};
  if (peers) {
    bad.push_back(Path("cut.tif"));
  }
  std::vector<std::string> paths;
  // Each bad file after a good one, so the pane has something to empty.
  for (const std::string& b : bad) {
    if (peers) {
      paths.push_back(Path("good.jpg"));
    }
    paths.push_back(b);
  }
  TOpenVavevOdDialog d(nullptr);
  int events = 0;
  d.OnSelectionChange = [&](TObject*) { ++events; };
  const auto start = std::chrono::steady_clock::now();
  Select(d, paths, [&](TOpenVavevOdDialog& dlg, const std::string& p) {
    const TIEPreviewPaneState& s = dlg.Pane().State();
    if (p == Path("good.jpg")) {
      EXPECT_EQ(s.PicLabel1, "300 x 200 pixel");
      return;
    }
    EXPECT_TRUE(s.PicLabel1.empty() && s.PicLabel2.empty() && s.InfoLabel1.empty() && s.InfoLabel2.empty())
        << p << ": " << s.PicLabel1;
    EXPECT_FALSE(s.PreviewButtonEnabled) << p;
    EXPECT_FALSE(s.PlayButtonEnabled) << p;
    EXPECT_TRUE(dlg.Pane().View()->GetIEBitmap()->GetWidth() <= 1) << p;
  });
  EXPECT_EQ(events, int(paths.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // A truncated JPEG still shows what could be decoded of it (the decoder's choice); it must
  // neither crash nor hang.
  if (peers) {
    Select(d, {Path("cut.jpg")}, {});
  }
}

TEST_F(PreviewPane, UncheckedPreviewKeepsLabelsFromTheHeaderAlone)
{
  if (!TestProgramOnPath("convert")) {
    GTEST_SKIP() << "ImageMagick is not installed";
  }
  // A JPEG too: its labels read the original size, which the header alone must give; and a
  // WBMP, whose header is found by its extension.
  ASSERT_TRUE(Make("convert -size 120x90 gradient: plain.png && convert -size 120x90 gradient: plain.jpg && "
                   "convert -size 120x90 xc:black plain.wbmp"));
  TOpenVavevOdDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  Select(d, {Path("plain.png"), Path("plain.jpg"), Path("plain.wbmp")},
         [](TOpenVavevOdDialog& dlg, const std::string& p) {
           dlg.Pane().DoCheckPreview(false);
           EXPECT_TRUE(dlg.Pane().State().PicLabel1.empty());
           dlg.HostSelectionChange();
           EXPECT_EQ(dlg.Pane().State().PicLabel1, "120 x 90 pixel") << p;
           EXPECT_TRUE(dlg.Pane().View()->GetIEBitmap()->GetWidth() <= 1);
           EXPECT_FALSE(dlg.Pane().State().PreviewButtonEnabled);
         });
}

TEST_F(PreviewPane, ASelectionArrivingDuringOneIsIgnored)
{
  if (!TestProgramOnPath("convert")) {
    GTEST_SKIP() << "ImageMagick is not installed";
  }
  ASSERT_TRUE(Make("convert -size 40x30 xc:red a.png && convert -size 50x20 xc:blue b.png"));
  TOpenVavevOdDialog d(nullptr);
  int events = 0;
  auto* host = new SelectHost;
  host->Paths = {Path("a.png")};
  // The view's progress comes while the first file loads: a selection change then re-enters.
  d.OnSelectionChange = [&](TObject*) { ++events; };
  int width = 0;
  host->Look = [&](TOpenVavevOdDialog& dlg, const std::string&) {
    width = dlg.Pane().View()->GetIEBitmap()->GetWidth();
  };
  bool reentered = false;
  d.Pane().OnChange = [&] {
    if (d.Pane().InSelectionChange() && !reentered) {
      reentered = true;
      host->Current = Path("b.png");
      d.HostSelectionChange();
      host->Current = Path("a.png");
    }
  };
  IEFileDialogHostFactory = [host] { return std::unique_ptr<TIEFileDialogHost>(host); };
  d.Execute();
  EXPECT_TRUE(reentered);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(width, 40);
}

TEST_F(PreviewPane, LargePreviewShowsACopyOfWhatThePaneLoaded)
{
  if (!TestProgramOnPath("convert")) {
    GTEST_SKIP() << "ImageMagick is not installed";
  }
  ASSERT_TRUE(Make("convert -size 60x30 xc:red small.png && convert -size 400x300 xc:blue wide.png"));
  TOpenVavevOdDialog d(nullptr);
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::string> captions;
  d.Pane().OnLargePreview = [&](TForm& f) {
    EXPECT_EQ(f.Name(), "PreviewForm");
    captions.push_back(f.Caption());
    sizes.emplace_back(f.ClientWidth(), f.ClientHeight());
  };
  Select(d, {Path("small.png"), Path("wide.png")},
         [](TOpenVavevOdDialog& dlg, const std::string&) { dlg.Pane().PreviewClick(); });
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], std::make_pair(100, 100)); // at least 100 pixels each way
  EXPECT_EQ(sizes[1], std::make_pair(400, 300));
  EXPECT_EQ(captions[1], Path("wide.png"));
}

} // namespace

// The frame chosen in one file's thumbnails is that file's: the next file starts at its first
// frame, or the component would load another page than the one the user saw.
TEST_F(PreviewPane, AFrameChosenInOneFileIsNotKeptForTheNext)
{
  if (!TestProgramOnPath("convert") || !TestProgramOnPath("tiffcp")) {
    GTEST_SKIP() << "ImageMagick or libtiff-tools is not installed";
  }
  ASSERT_TRUE(Make("for i in 1 2 3; do convert -size 20x10 xc:gray f$i.tif; done && tiffcp f1.tif f2.tif "
                   "f3.tif three.tif && "
                   "tiffcp f1.tif f2.tif f3.tif other.tif"));
  TOpenVavevOdDialog d(nullptr);
  std::vector<int32_t> frames;
  Select(d, {Path("three.tif"), Path("other.tif")}, [&](TOpenVavevOdDialog& dlg, const std::string&) {
    frames.push_back(dlg.SelectedFrameIndex);
    dlg.Pane().OnMViewSelect(2); // the user picks the third page
  });
  EXPECT_EQ(frames, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(d.SelectedFrameIndex, 2);
}

// A preview zoomed past the pane is dragged to see the rest of the image.
TEST_F(PreviewPane, AZoomedPreviewScrollsWithTheMouse)
{
  if (!TestProgramOnPath("convert")) {
    GTEST_SKIP() << "ImageMagick is not installed";
  }
  ASSERT_TRUE(Make("convert -size 400x300 gradient:red-blue big.png"));
  TOpenVavevOdDialog d(nullptr);
  int viewX = -1;
  Select(d, {Path("big.png")}, [&](TOpenVavevOdDialog& dlg, const std::string&) {
    dlg.Pane().ZoomComboChange(10); // 400%
    TVavevOdView* v = dlg.Pane().View();
    ASSERT_EQ(v->Zoom(), 400);
    const int before = v->ViewX();
    auto send = [&](QEvent::Type Type, int X, Qt::MouseButton Button, Qt::MouseButtons Buttons) {
      const QPointF p(X, 60);
      QMouseEvent e(Type, p, v->Widget()->mapToGlobal(p), Button, Buttons, Qt::NoModifier);
      QApplication::sendEvent(v->Widget(), &e);
    };
    send(QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, 40, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 40, Qt::LeftButton, Qt::NoButton);
    viewX = v->ViewX() - before;
  });
  EXPECT_EQ(viewX, 60);
}

// A file that shows no picture says why, in the dialog's language; a folder or no file says
// nothing. Files of gigabytes holding no letter or digit, whatever their names, cost the pane a
// bounded read (once, the type probe read 3 GB 512 bytes at a time, the dialog frozen).
TEST_F(PreviewPane, BadFilesSayWhyAndLargeOnesCostABoundedRead)
{
  ASSERT_EQ(mkfifo(Path("why.pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(Path("why-folder.png"));
  WritePngHeader(Path("why-bomb.png"), 100000, 100000);
  {
    // A 1-bit BMP of 20000 x 20000 whose rows are all there (zeros, in a sparse file).
    std::string h = "BM";
    auto le = [&h](uint32_t v, int n) {
      for (int i = 0; i < n; ++i)
        h += char((v >> (8 * i)) & 0xFF);
    };
    const uint32_t row = (20000 + 31) / 32 * 4, data = row * 20000;
    le(62 + data, 4), le(0, 4), le(62, 4);
    le(40, 4), le(20000, 4), le(20000, 4), le(1, 2), le(1, 2), le(0, 4), le(data, 4), le(2835, 4),
        le(2835, 4);
    le(2, 4), le(0, 4), le(0, 4), le(0xFFFFFF, 4);
    std::ofstream(Path("why-large.bmp"), std::ios::binary) << h;
    fs::resize_file(Path("why-large.bmp"), 62 + data);
  }
  std::ofstream(Path("why-noise.png"), std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n garbage garbage", 24);
  std::ofstream(Path("why-text.xyz"), std::ios::binary) << "nothing but words, no image at all\n";
  ASSERT_TRUE(Make(
      "truncate -s 3G why-sparse.ppm && truncate -s 3G why-sparse.bin && truncate -s 3G why-sparse.tga"));
  struct Case
  {
    std::string Path;
    TIEPreviewPane::TNotice Notice;
  };
  std::vector<Case> cases = {
      {Path("why.pipe.jpg"), TIEPreviewPane::pnUnreadable},
      {Path("why-folder.png"), TIEPreviewPane::pnNone},
      {Path("why-bomb.png"), TIEPreviewPane::pnDamaged}, // a size its bytes cannot hold
      {Path("why-large.bmp"), TIEPreviewPane::pnTooLarge},
      {Path("why-noise.png"), TIEPreviewPane::pnDamaged},
      {Path("why-text.xyz"), TIEPreviewPane::pnUnknownFormat},
      {Path("why-sparse.ppm"), TIEPreviewPane::pnDamaged},
      {Path("why-sparse.bin"), TIEPreviewPane::pnUnknownFormat},
      {Path("why-sparse.tga"), TIEPreviewPane::pnDamaged},
      {Path("why-missing.jpg"), TIEPreviewPane::pnNone},
  };
  if (TestProgramOnPath("convert")) {
    ASSERT_TRUE(Make("convert -size 50x40 xc:red why.tif && head -c 300 why.tif > why-cut.tif"));
    cases.push_back({Path("why-cut.tif"), TIEPreviewPane::pnDamaged});
  }
  if (geteuid() != 0) { // the superuser reads any file
    std::ofstream(Path("why-locked.png")) << "x";
    chmod(Path("why-locked.png").c_str(), 0);
    cases.push_back({Path("why-locked.png"), TIEPreviewPane::pnUnreadable});
  }
  for (TMsgLanguage lang : {msEnglish, msGerman}) {
    TOpenVavevOdDialog d(nullptr);
    d.MsgLanguage = lang;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
      paths.push_back(c.Path);
    }
    size_t i = 0;
    const int64_t before = ProcessBytesRead();
    Select(d, paths, [&](TOpenVavevOdDialog& dlg, const std::string& p) {
      EXPECT_EQ(dlg.Pane().State().Notice, TIEPreviewPane::NoticeText(cases[i++].Notice, lang)) << p;
    });
    EXPECT_LT(ProcessBytesRead() - before, int64_t(64) << 20);
  }
  EXPECT_EQ(TIEPreviewPane::NoticeText(TIEPreviewPane::pnTooLarge, msGerman), "Zu groß für die Vorschau.");
  EXPECT_EQ(TIEPreviewPane::NoticeText(TIEPreviewPane::pnNone, msGerman), "");
  // Every language of the dialogs has its own four words; msUser has none and speaks English.
  for (int l = msEnglish; l <= msChineseTraditional; ++l) {
    for (auto n : {TIEPreviewPane::pnUnreadable, TIEPreviewPane::pnUnknownFormat, TIEPreviewPane::pnDamaged,
                   TIEPreviewPane::pnTooLarge}) {
      EXPECT_FALSE(TIEPreviewPane::NoticeText(n, TMsgLanguage(l)).empty()) << l;
      if (l != msEnglish) {
        EXPECT_NE(TIEPreviewPane::NoticeText(n, TMsgLanguage(l)), TIEPreviewPane::NoticeText(n, msEnglish))
            << l;
      }
    }
  }
  EXPECT_EQ(TIEPreviewPane::NoticeText(TIEPreviewPane::pnDamaged, msUser),
            TIEPreviewPane::NoticeText(TIEPreviewPane::pnDamaged, msEnglish));
}

// In a language written right to left every line of facts takes that direction (it starts with
// a right-to-left mark, so all lines align alike), and each run of digits, units and Latin names
// is isolated left to right: "859 byte" or "(24 bit)" read as written inside the Farsi
// sentence. Left-to-right languages get no marks.
TEST(PreviewPaneTexts, RightToLeftFactsIsolateTheirNumbersAndLatinRuns)
{
  const std::string rlm = "\u200f", lri = "\u2066", pdi = "\u2069";
  // "" when every ASCII letter or digit of Text lies inside an isolate and Text starts with the
  // mark; else the first byte outside.
  const auto faults = [&](const std::string& Text) -> std::string {
    if (Text.rfind(rlm, 0) != 0) return "no right-to-left mark: " + Text;
    int depth = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
      if (Text.compare(i, lri.size(), lri) == 0) ++depth;
      if (Text.compare(i, pdi.size(), pdi) == 0) --depth;
      if (std::isalnum(static_cast<unsigned char>(Text[i])) && depth != 1)
        return "\"" + Text.substr(i) + "\" outside";
    }
    return depth == 0 ? "" : "unbalanced: " + Text;
  };
  TOpenVavevOdDialog d(nullptr);
  d.MsgLanguage = msFarsi;
  TIEPreviewPane& pane = d.Pane();
  for (int32_t type : {ioPNG, ioJPEG}) {
    auto p = MakeParams(type, 120, 80, 3, 8);
    pane.ShowIOParams(p.get());
    const TIEPreviewPaneState& s = pane.State();
    for (const std::string* t : {&s.PicLabel1, &s.PicLabel2, &s.PicLabel3, &s.InfoLabel1, &s.InfoLabel2})
      EXPECT_EQ(faults(*t), "") << type;
    EXPECT_NE(s.PicLabel2.find(lri + "(24 bit)" + pdi), std::string::npos) << s.PicLabel2;
  }
  // As the toolkit lays the lines out: each run reads left to right (without the marks
  // "(24 bit)" showed as "(bit (24").
  EnsureApplication();
  const auto leftOf = [](const std::string& Text, const std::string& First, const std::string& Last) {
    const QString t = QString::fromStdString(Text);
    QTextLayout layout(t, QFont("DejaVu Sans"));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    const int a = t.indexOf(QString::fromStdString(First)), b = t.indexOf(QString::fromStdString(Last));
    // The caret after each run's first character: before it, the caret stands at the edge the
    // run shares with what precedes it, which is ambiguous inside text of the other direction.
    return a >= 0 && b >= 0 && line.cursorToX(a + 1) < line.cursorToX(b + 1);
  };
  auto deep = MakeParams(ioPNG, 120, 80, 3, 16);
  pane.ShowIOParams(deep.get());
  EXPECT_TRUE(leftOf(pane.State().PicLabel2, "2^", "48")) << pane.State().PicLabel2;
  EXPECT_TRUE(leftOf(pane.State().PicLabel2, "(48", "bit)")) << pane.State().PicLabel2;
  EXPECT_TRUE(leftOf(pane.State().InfoLabel2, "0 ", "byte")) << pane.State().InfoLabel2;
  d.MsgLanguage = msEnglish;
  auto p = MakeParams(ioPNG, 120, 80, 3, 8);
  pane.ShowIOParams(p.get());
  EXPECT_EQ(pane.State().PicLabel2, "16777216 Colors (24 bit)");
}

// A JFIF header of no unit gives only the aspect ratio; its densities still stand as the
// resolution, except 1 x 1 (none at all), which takes the default: the pane shows what the I/O
// component read.
TEST_F(PreviewPane, JfifWithoutUnitShowsItsDensitiesAsTheIOComponentReadsThem)
{
  if (!TestProgramOnPath("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ASSERT_TRUE(Make("convert -size 40x30 gradient:red-blue -units undefined -density 72x72 aspect72.jpg"));
  ASSERT_TRUE(Make("convert -size 40x30 gradient:red-blue -units undefined -density 1x1 aspect1.jpg"));
  // The header as written: JFIF, unit 0.
  for (const char* name : {"aspect72.jpg", "aspect1.jpg"}) {
    std::ifstream in(Path(name), std::ios::binary);
    char head[20] = {};
    in.read(head, sizeof head);
    ASSERT_EQ(std::string(head + 6, 4), "JFIF") << name;
    ASSERT_EQ(head[13], 0) << name;
  }
  struct Case
  {
    const char* Name;
    int Dpi;
  } cases[] = {{"aspect72.jpg", 72}, {"aspect1.jpg", 300}};
  TOpenVavevOdDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  size_t i = 0;
  Select(d, {Path("aspect72.jpg"), Path("aspect1.jpg")}, [&](TOpenVavevOdDialog& dlg, const std::string& p) {
    const Case& c = cases[i++];
    const std::string dpi = std::to_string(c.Dpi);
    EXPECT_EQ(dlg.Pane().State().PicLabel3, dpi + " x " + dpi + " dpi") << p;
    TVavevOdIO io(nullptr);
    TIEBitmap b;
    io.SetAttachedIEBitmap(&b);
    io.LoadFromFile(p);
    EXPECT_EQ(io.Params()->DPIX, c.Dpi) << p;
    EXPECT_EQ(io.Params()->DPIY, c.Dpi) << p;
  });
  EXPECT_EQ(i, 2u);
}

// AVI files and http downloads into the thumbnail view, and the view's images out as an AVI:
// frames, delays and pixels against ffmpeg's own decoding, rates ffprobe reads back, and every
// kind of broken download handled without loading anything.
#include "../codecs/gif_helpers.h"
#include "../mview/mview_fixture.h"
#include "tests/periph/hostile_server.h"
#include "tests/periph/http_server.h"

#include <dirent.h>

#include <chrono>
#include <thread>

#include "imaging/core/ieglobals.h"
#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmio.h"
#include "platform/system/http.h"
#include "platform/ui/application.h"
#include "platform/ui/avidialog.h"
#include "platform/ui/timer.h"

namespace {

// ffmpeg's frames of a video as RGB bytes.
std::vector<uint8_t> FfmpegRgb(const std::string& path)
{
  const std::string out = path + ".rgb";
  RunTool("ffmpeg -v error -y -i " + path + " -f rawvideo -pix_fmt rgb24 " + out);
  return FileBytes(out);
}

double MeanDiff(TVavevOdMView* view, int idx, const std::vector<uint8_t>& rgb, int w, int h)
{
  TIEBitmap b;
  view->CopyToIEBitmap(idx, &b);
  if (b.GetWidth() != w || b.GetHeight() != h) return 1e9;
  const uint8_t* f = rgb.data() + size_t(idx) * w * h * 3;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB c = b.GetPixels_ie24RGB(x, y);
      const uint8_t* t = f + (size_t(y) * w + x) * 3;
      sum += std::abs(c.r - t[0]) + std::abs(c.g - t[1]) + std::abs(c.b - t[2]);
    }
  return sum / (double(w) * h * 3);
}

int FilesIn(const std::string& dir)
{
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

} // namespace

class MIOVideo : public MViewTest
{
protected:
  TVavevOdMIO* mio() { return view->GetVavevOdMIO(); }
  ~MIOVideo() override { AVICompressorDialogHook = nullptr; }
};

TEST_F(MIOVideo, AVIFramesAsFfmpegDecodesThem)
{
  const struct
  {
    const char* Codec;
    double Tolerance;
  } cases[] = {{"rawvideo -pix_fmt bgr24", 0.0}, {"mjpeg -q:v 3", 4.0}, {"mpeg4 -q:v 3", 4.0}};
  for (const auto& c : cases) {
    const std::string path = Scratch(std::string("v") + c.Codec[1] + ".avi");
    ASSERT_EQ(
        RunTool(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=15 -frames:v 7 -c:v ") +
                c.Codec + " " + path),
        0);
    view->Clear();
    mio()->LoadFromFile(path);
    ASSERT_FALSE(mio()->Aborted) << c.Codec << ": " << mio()->LastErrorText();
    ASSERT_EQ(view->GetImageCount(), 7) << c.Codec;
    const std::vector<uint8_t> rgb = FfmpegRgb(path);
    for (int i = 0; i < 7; ++i) {
      EXPECT_LE(MeanDiff(view, i, rgb, 64, 48), c.Tolerance) << c.Codec << " frame " << i;
      EXPECT_EQ(view->GetImageDelayTime(i), 66);
      EXPECT_EQ(mio()->GetParams(i)->GIF_DELAYTIME, 6); // hundredths, as GIF counts
      EXPECT_EQ(mio()->GetParams(i)->FILENAME, path);
    }
  }
  // A view of thumbnails gets each frame at its thumbnail's size, reduced as ffmpeg reduces it,
  // and knows the frame's own size.
  view->Clear();
  view->StoreType = ietThumb;
  view->SetThumbWidth(32);
  view->SetThumbHeight(32);
  const std::string raw = Scratch("va.avi"); // the rawvideo one
  mio()->LoadFromFile(raw);
  ASSERT_EQ(view->GetImageCount(), 7);
  RunTool("ffmpeg -v error -y -i " + raw + " -vf scale=32:24:flags=bilinear -f rawvideo -pix_fmt rgb24 " +
          Scratch("small.rgb"));
  const std::vector<uint8_t> small = FileBytes(Scratch("small.rgb"));
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(view->GetImageOriginalWidth(i), 64);
    EXPECT_EQ(view->GetImageOriginalHeight(i), 48);
    EXPECT_LE(MeanDiff(view, i, small, 32, 24), 3.0) << "thumbnail " << i;
  }
  view->StoreType = ietNormal;
  view->Clear();
  for (int i = 0; i < 7; ++i)
    view->AppendImage();
  // A file that is there but holds no AVI goes to the media engine; a missing one fails at once.
  int finishes = 0;
  mio()->OnFinishWork = [&](TObject*) { ++finishes; };
  mio()->LoadFromFileAVI(Scratch("missing.avi"));
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_EQ(finishes, 1);
  std::FILE* f = std::fopen(Scratch("text.avi").c_str(), "w");
  std::fputs("no video here", f);
  std::fclose(f);
  mio()->LoadFromFileAVI(Scratch("text.avi"));
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_EQ(finishes, 2);
  EXPECT_EQ(view->GetImageCount(), 7);
}

// Video frames cost their images' records as the frames of other files do: a video of more
// tiny frames than its size may hold stops at what their records may take, with the reason,
// through the AVI reader and through the media engine alike.
TEST_F(MIOVideo, TinyVideoFramesStopAtWhatTheirImagesCost)
{
  const int fit = int(IEMIOEntryBudget(0) / IEMIOEntryBytes);
  const std::string path = Scratch("tiny-frames.avi");
  ASSERT_EQ(RunTool("ffmpeg -v error -y -f lavfi -i color=c=red:size=2x2:rate=25 -frames:v " +
                    std::to_string(fit + 20) + " -c:v rawvideo -pix_fmt bgr24 " + path),
            0);
  ASSERT_LT(int64_t(FileBytes(path).size()) * 64, IEMIOEntryBudget(0)) << "the floor decides here";
  for (const bool media : {false, true}) {
    SCOPED_TRACE(media ? "media engine" : "AVI reader");
    view->Clear();
    media ? mio()->LoadFromMediaFile(path) : mio()->LoadFromFileAVI(path);
    EXPECT_TRUE(mio()->Aborted);
    EXPECT_NE(mio()->LastErrorText().find("records past what a source of this size can hold"),
              std::string::npos)
        << mio()->LastErrorText();
    EXPECT_EQ(view->GetImageCount(), fit);
    EXPECT_EQ(mio()->GetParamsCount(), fit);
  }
  view->Clear();
}

TEST_F(MIOVideo, TheImagesSaveAsAnAVIAtImageZerosRate)
{
  for (int i = 0; i < 3; ++i) {
    const int idx = view->AppendImage();
    TIEBitmap b;
    MakeFewColors(b, 32, 24, 40, i + 1);
    view->SetIEBitmap(idx, &b);
  }
  const struct
  {
    int Delay;
    const char* Rate;
  } cases[] = {{125, "8/1"}, {2000, "1/2"}, {0, "1000/1"}, {66, "500/33"}};
  // No codec named: the user is asked in the video compression dialog (answered here).
  IEMIODialogs() = IEMIODefaultDialogHooks();
  int asked = 0;
  AVICompressorDialogHook = [&](const std::vector<std::pair<std::string, std::string>>&,
                                std::string& FourCC) {
    ++asked;
    FourCC = "DIB ";
    return true;
  };
  for (const auto& c : cases) {
    view->SetImageDelayTime(0, c.Delay);
    const std::string path = Scratch("out" + std::to_string(c.Delay) + ".avi");
    mio()->SaveToFile(path);
    ASSERT_FALSE(mio()->Aborted) << mio()->LastErrorText();
    const std::string probe = ToolOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                         "stream=r_frame_rate,nb_read_frames -of csv=p=0 " +
                                         path);
    EXPECT_EQ(probe, std::string(c.Rate) + ",3\n") << c.Delay;
  }
  EXPECT_EQ(asked, 4);
  AVICompressorDialogHook = nullptr;
  IEMIODialogs().SelectCodec = nullptr;
  // Uncompressed frames come back exactly.
  view->SetImageDelayTime(0, 125);
  mio()->SaveToFile(Scratch("exact.avi"));
  const std::vector<uint8_t> rgb = FfmpegRgb(Scratch("exact.avi"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(MeanDiff(view, i, rgb, 32, 24), 0.0) << i;
  // Called by itself after an operation that failed, the save still writes every frame.
  mio()->Aborted = true;
  mio()->SaveToFileAVI(Scratch("direct.avi"), "");
  EXPECT_FALSE(mio()->Aborted) << mio()->LastErrorText();
  EXPECT_EQ(
      ToolOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                 "-of csv=p=0 " +
                 Scratch("direct.avi")),
      "3\n");
  // A cancelled compressor choice writes nothing and says so; so does a frame of another size.
  IEMIODialogs().SelectCodec = [](TVavevOdMIO&, std::string&) { return false; };
  mio()->SaveToFile(Scratch("cancelled.avi"));
  IEMIODialogs().SelectCodec = nullptr;
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_TRUE(FileBytes(Scratch("cancelled.avi")).empty());
  const int idx = view->AppendImage();
  TIEBitmap other(10, 10, ie24RGB);
  view->SetIEBitmap(idx, &other);
  const std::vector<uint8_t> before = FileBytes(Scratch("exact.avi"));
  mio()->SaveToFile(Scratch("exact.avi"));
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_EQ(FileBytes(Scratch("exact.avi")), before);
}

class MIOHttp : public MIOVideo
{
protected:
  TTestHttpServer server;
  THttpLimits saved = IEHttpLimits();
  std::string savedTemp = DefTEMPPATH;
  std::string temp = Scratch("dl/");
  void SetUp() override
  {
    MIOVideo::SetUp();
    IEHttpLimits().MaxBytes = 1 << 20;
    IEHttpLimits().StallTimeoutMs = 700;
    RunTool("mkdir -p " + temp);
    DefTEMPPATH = temp;
  }
  void TearDown() override
  {
    IEHttpLimits() = saved;
    DefTEMPPATH = savedTemp;
  }
};

TEST_F(MIOHttp, DownloadsLoadByContentAndLeaveNoFile)
{
  RunTool(CONVERT " -size 20x16 xc:red " + Scratch("a.gif"));
  RunTool(CONVERT " -size 20x16 xc:blue " + Scratch("b.gif"));
  RunTool("gifsicle " + Scratch("a.gif") + " " + Scratch("b.gif") + " > " + Scratch("ab.gif"));
  RunTool(CONVERT " -size 24x12 gradient:red-blue " + Scratch("g.jpg"));
  const std::vector<uint8_t> gifBytes = FileBytes(Scratch("ab.gif")), jpgBytes = FileBytes(Scratch("g.jpg"));
  const std::string gif(gifBytes.begin(), gifBytes.end()), jpg(jpgBytes.begin(), jpgBytes.end());
  server.Routes["/anim"] = {200, gif, -1, std::string::npos, false, 0, "", "image/gif", false};
  server.Routes["/anim?size=2&name=a%2Fb"] = {200, gif,         -1,   std::string::npos, false, 0,
                                              "",  "image/gif", false};
  server.Routes["/"] = {200, gif, -1, std::string::npos, false, 0, "", "image/gif", false};
  server.Routes["/chunked"] = {200, gif, -2, std::string::npos, false, 0, "", "image/gif", true};
  server.Routes["/photo"] = {200, jpg, -1, std::string::npos, false, 0, "", "image/jpeg", false};
  server.Routes["/odd"] = {200,  jpg, -1, std::string::npos, false, 0, "", "image/../../jpeg; name=x/../y",
                           false};
  struct Case
  {
    const char* Path;
    int Added;
  } cases[] = {{"/anim", 2}, {"/anim?size=2&name=a%2Fb", 2}, {"/chunked", 2}, {"/photo", 1}, {"/odd", 1},
               {"", 2}}; // an address without a path asks for "/"
  for (const Case& c : cases) {
    const int before = view->GetImageCount();
    mio()->LoadFromURL(server.Url(c.Path));
    EXPECT_FALSE(mio()->Aborted) << c.Path << ": " << mio()->LastErrorText();
    EXPECT_EQ(view->GetImageCount() - before, c.Added) << c.Path;
    EXPECT_EQ(FilesIn(temp), 0) << c.Path;
  }
  EXPECT_EQ(view->GetImageWidth(6), 24);
  EXPECT_EQ(view->GetImageCount(), 10);
}

// The download reports its percents only while its length is known; one of unknown length
// (chunked) reports nothing until the frames come, which report their own.
TEST_F(MIOHttp, ADownloadReportsPercentsOnlyWhenItsLengthIsKnown)
{
  TGifBytes g;
  g.Head(1, 1, {{0, 0, 0}, {255, 255, 255}});
  for (int i = 0; i < 2; ++i)
    g.Control(0, false, 1, 0).Image(0, 0, 1, 1, 2, {0x44, 0x01});
  g.Trailer();
  const std::string gif(g.B.begin(), g.B.end());
  server.Routes["/known"] = {200, gif, -1, std::string::npos, false, 0, "", "image/gif", false};
  server.Routes["/chunked"] = {200, gif, -2, std::string::npos, false, 0, "", "image/gif", true};
  for (const char* path : {"/known", "/chunked"}) {
    view->Clear();
    std::vector<int32_t> download; // reported before the first frame was in the view
    mio()->OnProgress = [&](TObject*, int32_t Percent) {
      if (view->GetImageCount() == 0) download.push_back(Percent);
    };
    mio()->LoadFromURL(server.Url(path));
    mio()->OnProgress = nullptr;
    EXPECT_FALSE(mio()->Aborted) << path << ": " << mio()->LastErrorText();
    EXPECT_EQ(view->GetImageCount(), 2) << path;
    if (std::string(path) == "/known") {
      ASSERT_FALSE(download.empty());
      EXPECT_EQ(download.back(), 100);
    } else {
      EXPECT_TRUE(download.empty()) << download.size() << " reports, the first " << download.front();
    }
  }
}

TEST_F(MIOHttp, BrokenDownloadsLoadNothing)
{
  std::string big(2 << 20, 'x');
  server.Routes["/500"] = {500, "oops"};
  server.Routes["/cut"] = {200, std::string(5000, 'G'), -1, 100};
  server.Routes["/big"] = {200, big};
  server.Routes["/stall"] = {200, std::string(5000, 'G'), -1, 50, true};
  server.Routes["/text"] = {200, "hello", -1, std::string::npos, false, 0, "", "text/plain", false};
  // Nothing and a few unknown bytes: refused before the media engine's probe.
  server.Routes["/empty"] = {200, ""};
  server.Routes["/tiny"] = {200, std::string(200, 'v'), -1,   std::string::npos, false, 0,
                            "",  "video/mp4",           false};
  server.StallLimit = std::chrono::milliseconds(3000);
  int finishes = 0;
  mio()->OnFinishWork = [&](TObject*) { ++finishes; };
  const char* paths[] = {"/404", "/500", "/cut", "/big", "/stall", "/text", "/empty", "/tiny"};
  for (const char* p : paths) {
    finishes = 0;
    mio()->LoadFromURL(server.Url(p));
    EXPECT_TRUE(mio()->Aborted) << p;
    EXPECT_FALSE(mio()->LastErrorText().empty()) << p;
    EXPECT_EQ(view->GetImageCount(), 0) << p;
    EXPECT_EQ(finishes, 1) << p;
    EXPECT_EQ(FilesIn(temp), 0) << p;
  }
  EXPECT_NE(mio()->LastErrorText().find("too few for a video"), std::string::npos) << mio()->LastErrorText();
  for (const char* bad : {"ftp://127.0.0.1/x.gif", "http:/x"}) {
    finishes = 0;
    mio()->LoadFromURL(bad);
    EXPECT_TRUE(mio()->Aborted) << bad;
    EXPECT_FALSE(mio()->LastErrorText().empty()) << bad;
    EXPECT_EQ(finishes, 1) << bad;
  }
  EXPECT_EQ(view->GetImageCount(), 0);
}

// A stop the application asks for during the download ends it whatever the server does: from the
// progress handler or a window event it lets run while the length is known (a body of unknown
// length reports no progress), from another thread in any case. Nothing is loaded, no finish step
// runs, and LastErrorText says it was stopped.
TEST_F(MIOHttp, AStopDuringTheDownloadEndsItWhateverTheServerSends)
{
  THostileHttpServer hostile(temp);
  if (!hostile.Running()) GTEST_SKIP() << "python3 is not installed";
  IEHttpLimits().StallTimeoutMs = 15000;
  int finishes = 0, reports = 0;
  mio()->OnFinishWork = [&](TObject*) { ++finishes; };
  TTimer cancel(nullptr);
  cancel.SetInterval(300);
  cancel.OnTimer = [&](TObject*) {
    cancel.SetEnabled(false);
    mio()->Aborted = true;
  };
  enum TStop
  {
    byHandler,
    byWindowEvent,
    byThread
  };
  struct TCase
  {
    const char* Path;
    TStop Stop;
  };
  const TCase cases[] = {{"/drip?length=100000&every=0.05", byHandler},
                         {"/drip?length=100000&every=0.05", byWindowEvent},
                         {"/drip?length=100000&every=0.05", byThread},
                         {"/silent", byThread},
                         {"/drip?every=0.2", byThread}};
  for (const TCase& c : cases) {
    const std::string label = std::string(c.Path) + " stopped " +
                              (c.Stop == byHandler       ? "by the handler"
                               : c.Stop == byWindowEvent ? "by a window event"
                                                         : "by another thread");
    mio()->OnProgress = [&](TObject*, int) {
      if (c.Stop == byWindowEvent)
        Application->ProcessMessages();
      else if (c.Stop == byHandler && ++reports == 3)
        mio()->Aborted = true;
    };
    finishes = reports = 0;
    cancel.SetEnabled(c.Stop == byWindowEvent);
    std::thread stopper;
    if (c.Stop == byThread) {
      stopper = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        mio()->Aborted = true;
      });
    }
    const auto t0 = std::chrono::steady_clock::now();
    mio()->LoadFromURL(hostile.Url(c.Path));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (stopper.joinable()) stopper.join();
    EXPECT_LT(took, 5) << label;
    EXPECT_TRUE(mio()->Aborted) << label;
    EXPECT_NE(mio()->LastErrorText().find("stopped"), std::string::npos)
        << label << ": " << mio()->LastErrorText();
    EXPECT_EQ(finishes, 0) << label;
    EXPECT_EQ(view->GetImageCount(), 0) << label;
    EXPECT_EQ(FilesIn(temp), 0) << label;
  }
}

TEST_F(MIOHttp, ProxyCredentialsReachOnlyTheProxy)
{
  RunTool(CONVERT " -size 8x8 xc:red " + Scratch("p.gif"));
  const std::vector<uint8_t> g = FileBytes(Scratch("p.gif"));
  server.Routes["/p.gif"] = {
      200, std::string(g.begin(), g.end()), -1, std::string::npos, false, 0, "", "image/gif", false};
  mio()->ProxyServer = "127.0.0.1:" + std::to_string(server.Port);
  mio()->ProxyUser = "user";
  mio()->ProxyPassword = "secret";
  mio()->LoadFromFile("HTTP://origin.invalid/p.gif");
  EXPECT_FALSE(mio()->Aborted) << mio()->LastErrorText();
  EXPECT_EQ(view->GetImageCount(), 1);
  const std::string head = server.LastHead();
  EXPECT_NE(head.find("GET http://origin.invalid/p.gif"), std::string::npos) << head;
  EXPECT_NE(head.find("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\nAuthorization:"), std::string::npos) << head;
  // A port that is not a number is port 80; a number is kept.
  const struct
  {
    const char* Url;
    const char* Asked;
  } ports[] = {{"http://origin.invalid:port/p.gif", "GET http://origin.invalid/p.gif "},
               {"http://origin.invalid:/p.gif", "GET http://origin.invalid/p.gif "},
               {"http://origin.invalid:8080/p.gif?a=1:2", "GET http://origin.invalid:8080/p.gif?a=1:2 "}};
  server.Routes["/p.gif?a=1:2"] = server.Routes["/p.gif"];
  for (const auto& p : ports) {
    mio()->LoadFromURL(p.Url);
    EXPECT_FALSE(mio()->Aborted) << p.Url << ": " << mio()->LastErrorText();
    EXPECT_NE(server.LastHead().find(p.Asked), std::string::npos) << server.LastHead();
  }
}

TEST_F(MIOVideo, MediaFilesFrameByFrameWithDelaysInMilliseconds)
{
  // 8 seconds of 4 frames a second: 32 frames of 250 ms.
  const std::string path = Scratch("clip.mkv");
  ASSERT_EQ(
      RunTool("ffmpeg -v error -y -f lavfi -i testsrc2=size=48x32:rate=4 -t 8 -c:v mpeg4 -q:v 2 " + path), 0);
  Fill(1);
  view->SetSelectedItem(0);
  mio()->LoadFromFile(path);
  ASSERT_FALSE(mio()->Aborted) << mio()->LastErrorText();
  ASSERT_EQ(view->GetImageCount(), 33);
  EXPECT_EQ(Tag(32), 0); // the frames went before the selected image
  const std::vector<uint8_t> rgb = FfmpegRgb(path);
  for (int i : {0, 13, 31}) {
    EXPECT_EQ(view->GetImageDelayTime(i), 250);
    EXPECT_LE(MeanDiff(view, i, rgb, 48, 32), 4.0) << i;
  }
  // A file no engine reads: nothing, and the reason.
  std::FILE* f = std::fopen(Scratch("noise.mkv").c_str(), "w");
  std::fputs("not a video at all", f);
  std::fclose(f);
  mio()->LoadFromMediaFile(Scratch("noise.mkv"));
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_FALSE(mio()->LastErrorText().empty());
  EXPECT_EQ(view->GetImageCount(), 33);
  // Frames that each claim to last for ages: the longest delay the view holds.
  for (const char* args :
       {"rate=1/3000000000 -frames:v 2 -c:v mjpeg",
        "rate=1 -frames:v 2 -c:v mjpeg -bsf:v setts=ts=N*40000000000000 -enc_time_base 1/1000"}) {
    const std::string slow = Scratch("slow.mkv");
    ASSERT_EQ(
        RunTool(std::string("ffmpeg -v error -y -f lavfi -i color=c=red:size=16x16:") + args + " " + slow),
        0);
    view->Clear();
    mio()->LoadFromMediaFile(slow);
    ASSERT_GT(view->GetImageCount(), 0) << args << ": " << mio()->LastErrorText();
    EXPECT_EQ(view->GetImageDelayTime(0), INT32_MAX) << args;
  }
}
